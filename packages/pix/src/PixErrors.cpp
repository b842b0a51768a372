#include "PixErrors.h"

namespace pix {

// Out-of-line destructors anchor the type information in the library, so a host
// catches the same types the package throws.
Error::Error(const std::string& message, std::string detail)
    : std::runtime_error(message), m_detail(std::move(detail)) {}
Error::~Error() = default;
ConversionError::~ConversionError() = default;
Abort::Abort() : Error("Operation aborted") {}
Abort::~Abort() = default;

} // namespace pix
