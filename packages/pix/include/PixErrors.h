#pragma once
// The package's failures. what() is the Portuguese sentence the host shows unchanged;
// detail() carries what a developer needs (status, address without secrets).
#include "PixExport.h"

#include <stdexcept>
#include <string>

namespace pix {

class PIX_API Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::string detail = {});
    ~Error() override;
    const std::string& detail() const noexcept { return m_detail; }

private:
    std::string m_detail;
};

// A text that was read as an integer (or a hexadecimal byte) is not one.
class PIX_API ConversionError : public Error {
public:
    using Error::Error;
    ~ConversionError() override;
};

// The operation ends after the user has already been told why; hosts do not show it.
class PIX_API Abort : public Error {
public:
    Abort();
    ~Abort() override;
};

} // namespace pix
