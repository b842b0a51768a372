#pragma once
// For the fakes that run as programs until they are told to stop: SIGINT and SIGTERM
// are blocked before any server thread starts (threads inherit the mask), so only
// waitForStopSignal takes them and the program can say what it received before it ends.
#include <csignal>

namespace testsupport {

inline sigset_t blockStopSignals()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    return stop;
}

inline void waitForStopSignal(const sigset_t& stop)
{
    int signal = 0;
    sigwait(&stop, &signal);
}

} // namespace testsupport
