#pragma once
// Starting programs with an argument vector (never through a shell).
#include "common/Error.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace common {

struct ProcessResult {
    int exitCode = -1;      // exit status, or -1 when ended by a signal
    int signal = 0;         // signal that ended it, 0 otherwise
    bool timedOut = false;  // the limit passed and the process was killed
};

struct ProcessOptions {
    std::string workingDirectory;                        // empty: the caller's
    std::optional<std::chrono::milliseconds> timeLimit;  // none: wait without limit
    bool searchPath = true;                              // look argv[0] up in PATH
    int stdoutFd = -1;  // when >= 0: becomes the child's standard output (the caller keeps it)
    // Called every pollInterval while runProcess waits (a host's message pump, for one).
    std::function<void()> whileWaiting;
    std::chrono::milliseconds pollInterval{10};
};

// Starts argv[0] with argv and waits for it (killing it with SIGKILL when the time
// limit passes; the child is always reaped). Throws common::Error when it cannot start.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts argv[0] and returns its pid without waiting; the child is reaped by a
// detached waiter so it never stays a zombie. Throws common::Error when it cannot start.
pid_t startDetached(const std::vector<std::string>& argv, const ProcessOptions& options = {});

} // namespace common
