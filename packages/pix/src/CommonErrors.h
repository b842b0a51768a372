#pragma once
// The one place where the shared helpers' errors become the package's, so a host catches
// only pix types: a request that did not complete is an HttpError without a status,
// anything else a pix::Error; the user's text and the detail are kept.
#include "common/Error.h"

#include <utility>

namespace pix::detail {

[[noreturn]] void rethrowAsPixError(const common::Error& error);

// Runs action and hands on its result; a common::Error it raises comes out as ours.
template <class Action>
decltype(auto) translatingCommonErrors(Action&& action)
{
    try {
        return std::forward<Action>(action)();
    } catch (const common::Error& error) {
        rethrowAsPixError(error);
    }
}

} // namespace pix::detail
