#pragma once
// The one place where the shared helpers' errors become the package's, so a host catches
// only quibeno types: a request that did not complete says the authorizer could not be
// reached, anything else keeps its text; the detail is kept.
#include "common/Error.h"

#include <utility>

namespace quibeno::detail {

[[noreturn]] void rethrowAsQuibenoError(const common::Error& error);

// Runs action and hands on its result; a common::Error it raises comes out as ours.
template <class Action>
decltype(auto) translatingCommonErrors(Action&& action)
{
    try {
        return std::forward<Action>(action)();
    } catch (const common::Error& error) {
        rethrowAsQuibenoError(error);
    }
}

} // namespace quibeno::detail
