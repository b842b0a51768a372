/*
 * Tests common::runProcess, which takes an argument vector and ProcessOptions and returns a result
 * carrying exitCode and timedOut. The tests check that arguments arrive without a shell touching
 * them and that a time limit ends a long child. They also check that standard output can go to a
 * descriptor the caller owns, that the whileWaiting hook runs during the wait, and that a missing
 * program or an empty vector raises common::Error.
 */
#include "common/Process.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

TEST(Process, PassesArgumentsWithoutAShell)
{
    testsupport::TempDir dir;
    // A shell would expand the $ and run the ;: the argument must arrive untouched.
    const std::string hostile = "a b; touch hacked $HOME";
    common::ProcessOptions options;
    options.workingDirectory = dir.path().string();
    // The "sh" argument fills $0, so the hostile text becomes $1. It is written quoted into
    // out.txt inside the working directory.
    auto result = common::runProcess({"/bin/sh", "-c", "printf '%s' \"$1\" > out.txt", "sh", hostile}, options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(dir.read("out.txt"), hostile);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "hacked"));
}

TEST(Process, ReportsExitCodeAndKillsPastTheLimit)
{
    EXPECT_EQ(common::runProcess({"/bin/sh", "-c", "exit 3"}).exitCode, 3);
    common::ProcessOptions options;
    options.timeLimit = std::chrono::milliseconds(200);
    const auto start = std::chrono::steady_clock::now();
    auto result = common::runProcess({"/bin/sleep", "30"}, options);
    EXPECT_TRUE(result.timedOut);
    // The 10-second bound only shows that the 30-second sleep was cut short, with slack left for a
    // slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Process, SendsStandardOutputToTheGivenDescriptor)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("out.txt");
    // O_CLOEXEC would keep the descriptor out of other children. The test still expects this child
    // to get it as standard output.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    common::ProcessOptions options;
    options.stdoutFd = fd;
    auto result = common::runProcess({"/bin/echo", "dna"}, options);
    ::close(fd);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(dir.read("out.txt"), "dna\n");
}

TEST(Process, CallsTheWaitingHookUntilTheProcessEnds)
{
    // A host's message pump must keep running while a command it started runs.
    int calls = 0;
    common::ProcessOptions options;
    options.whileWaiting = [&] { ++calls; };
    // With a 1 ms poll interval over a child that lives about 0.2 s, the hook gets many chances to
    // run.
    options.pollInterval = std::chrono::milliseconds(1);
    auto result = common::runProcess({"/bin/sh", "-c", "sleep 0.2; exit 4"}, options);
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_GT(calls, 0);
}

TEST(Process, MissingProgramRaises)
{
    EXPECT_THROW(common::runProcess({"/nao/existe"}), common::Error);
    // An empty vector has no program to start, so it raises as well.
    EXPECT_THROW(common::runProcess({}), common::Error);
}
