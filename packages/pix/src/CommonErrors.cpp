/*
 * Turns a shared-helper error into ours: a transport failure becomes HttpError with status 0,
 * anything else pix::Error.
 */
#include "CommonErrors.h"

#include "Pix.h"

namespace pix::detail {

void rethrowAsPixError(const common::Error& error)
{
    if (dynamic_cast<const common::TransportError*>(&error))
        throw HttpError(error.what(), error.detail(), 0, {});
    throw Error(error.what(), error.detail());
}

} // namespace pix::detail
