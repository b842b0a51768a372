#pragma once
// Small helpers several test binaries share.
#include <functional>
#include <string>

namespace testsupport {

// what() of the exception the action throws, or "(no error)": lets a test compare the
// whole message with EXPECT_EQ.
std::string errorOf(const std::function<void()>& action);

// A loopback port that nothing listens on at the moment of the call.
int freeLoopbackPort();

} // namespace testsupport
