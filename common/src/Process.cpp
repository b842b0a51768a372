/*
 * Starts external programs with posix_spawn and reports how they ended. The internal spawn builds
 * the argument vector and file actions for both entry points. runProcess either blocks in waitpid
 * or polls it, enforcing an optional time limit and calling an optional callback between polls.
 * resultOf turns the wait status into a ProcessResult.
 */
#include "common/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace common {

namespace {

pid_t spawn(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    if (argv.empty() || argv[0].empty())
        throw Error("Nenhum programa informado.", "empty argv");
    // The pointers borrow argv's strings, so argv must outlive the spawn call.
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    if (options.stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, STDOUT_FILENO);
    pid_t pid = 0;
    // posix_spawnp searches PATH and posix_spawn takes argv[0] as a path. Both return an error
    // number rather than setting errno, hence strerror(rc).
    int rc = options.searchPath ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                                : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw Error("Não foi possível executar " + argv[0] + ".", std::strerror(rc));
    return pid;
}

ProcessResult resultOf(int status)
{
    ProcessResult result;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

} // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    const pid_t pid = spawn(argv, options);
    int status = 0;
    // With no limit and no callback, a blocking waitpid is enough; it is retried only when a
    // signal interrupts it.
    if (!options.timeLimit && !options.whileWaiting) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return resultOf(status);
    }
    const auto deadline = options.timeLimit ? std::chrono::steady_clock::now() + *options.timeLimit
                                            : std::chrono::steady_clock::time_point::max();
    // Backoff when only a limit is set: 1, 2, 4, ... 32 ms, then capped at 50 ms.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return resultOf(status);
        if (done < 0 && errno != EINTR)
            throw Error("Falha ao aguardar " + argv[0] + ".", std::strerror(errno));
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ProcessResult result = resultOf(status);
            result.timedOut = true;
            return result;
        }
        if (options.whileWaiting) {
            std::this_thread::sleep_for(options.pollInterval);
            options.whileWaiting();
            continue;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

pid_t startDetached(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    const pid_t pid = spawn(argv, options);
    // The detached thread only reaps the child; its exit status is discarded.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

} // namespace common
