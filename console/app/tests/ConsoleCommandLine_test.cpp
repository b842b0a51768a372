// The console's program run with the options that open no window: --protect on a
// terminal and from a pipe, and --help. The program itself runs, its input a pseudo
// terminal or a pipe, so what the user sees there is what the test reads.
#include "common/SecretProtection.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
    int status = -1;           // the exit status; -1 when it had to be killed
    std::string out;           // the standard output
    std::string terminal;      // what the terminal showed (pseudo-terminal runs)
    std::string err;           // the error output (pipe runs)
};

// Reads what fd holds now into text, without waiting; false at its end.
bool drain(int fd, std::string& text)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            continue;
        }
        return n < 0 && errno == EAGAIN;
    }
}

class ConsoleProcess {
public:
    // stdinFd and stderrFd are the child's; its standard output is a pipe of ours.
    ConsoleProcess(const std::vector<std::string>& args, int stdinFd, int stderrFd)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        m_out = out[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
        std::vector<std::string> all{CARVOMEL_CONSOLE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0)
            throw std::runtime_error("posix_spawn");
        ::fcntl(m_out, F_SETFL, O_NONBLOCK);
    }
    ~ConsoleProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
    }
    ConsoleProcess(const ConsoleProcess&) = delete;
    ConsoleProcess& operator=(const ConsoleProcess&) = delete;

    // Reads the child's output and the extra fd until until(text of extra) holds or the
    // time is up.
    template <class Until>
    bool readUntil(int extra, std::string& extraText, Until until, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        const auto end = Clock::now() + limit;
        while (!until(extraText)) {
            if (Clock::now() > end)
                return false;
            pollfd fds[2] = {{m_out, POLLIN, 0}, {extra, POLLIN, 0}};
            ::poll(fds, extra >= 0 ? 2 : 1, 100);
            drain(m_out, m_run.out);
            if (extra >= 0)
                drain(extra, extraText);
        }
        return true;
    }

    // Waits for the end of the child, reading its output and extra; kills it when it
    // does not end in time (a console window opened instead of the option's run).
    Outcome finish(int extra, std::string& extraText)
    {
        const auto end = Clock::now() + std::chrono::seconds(20);
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            pollfd fds[2] = {{m_out, POLLIN, 0}, {extra, POLLIN, 0}};
            ::poll(fds, extra >= 0 ? 2 : 1, done == m_pid ? 0 : 50);
            drain(m_out, m_run.out);
            if (extra >= 0)
                drain(extra, extraText);
            if (done == m_pid) {
                m_pid = -1;
                m_run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (Clock::now() > end) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                m_pid = -1;
                break;
            }
        }
        return m_run;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    Outcome m_run;
};

// The program with its input from a pipe holding input, its error output to a pipe.
Outcome runPiped(const std::vector<std::string>& args, const std::string& input)
{
    int in[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    ConsoleProcess process(args, in[0], err[1]);
    ::close(in[0]);
    ::close(err[1]);
    if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("write");
    ::close(in[1]);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    std::string errText;
    Outcome run = process.finish(err[0], errText);
    ::close(err[0]);
    run.err = errText;
    return run;
}

class ConsoleCommandLineTest : public ::testing::Test {
protected:
    testsupport::TempDir m_dir;
    testsupport::ScopedEnv m_keyFile{"CARVOMEL_KEY_FILE", m_dir.file("secret.key")};
    testsupport::ScopedEnv m_home{"CARVOMEL_HOME", m_dir.path().string()};
};

// On a terminal the program used to print no prompt and echo the secret as it was typed.
TEST_F(ConsoleCommandLineTest, ProtectPromptsAndDoesNotEchoOnATerminal)
{
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ConsoleProcess process({"--protect"}, slave, slave);
    ::close(slave);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    std::string terminal;
    // Typed only once the prompt shows: the echo is switched off before it.
    ASSERT_TRUE(process.readUntil(master, terminal, [](const std::string& t) {
        return t.find("Valor a proteger: ") != std::string::npos;
    })) << "no prompt; the terminal showed: " << terminal;
    const std::string typed = "s3gredo-do-banco\n";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    const Outcome run = process.finish(master, terminal);
    ::close(master);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(terminal.find("s3gredo"), std::string::npos) << "echoed: " << terminal;
    EXPECT_EQ(terminal, "Valor a proteger: \r\n") << "the prompt, then the line the hidden Enter did not end";
    ASSERT_EQ(run.out.rfind("enc:v1:", 0), 0u) << run.out;
    ASSERT_EQ(run.out.back(), '\n');
    EXPECT_EQ(common::unprotectSecret(run.out.substr(0, run.out.size() - 1)), "s3gredo-do-banco");
}

TEST_F(ConsoleCommandLineTest, ProtectTakesAPipedValueAndRefusesAnEmptyOne)
{
    const Outcome piped = runPiped({"--protect"}, "chave da api\r\n");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "Valor a proteger: ");
    ASSERT_FALSE(piped.out.empty());
    EXPECT_EQ(common::unprotectSecret(piped.out.substr(0, piped.out.size() - 1)), "chave da api");

    // An empty value came out as a protected empty password, with status 0.
    for (const std::string input : {"\n", "", "\r\n"}) {
        const Outcome empty = runPiped({"--protect"}, input);
        EXPECT_EQ(empty.status, 1) << "input: " << testing::PrintToString(input);
        EXPECT_EQ(empty.out, "") << "input: " << testing::PrintToString(input);
        EXPECT_EQ(empty.err, "Valor a proteger: Nenhum valor informado: nada foi protegido.\n")
            << "input: " << testing::PrintToString(input);
    }
}

// --help used to open the console.
TEST_F(ConsoleCommandLineTest, HelpPrintsTheOptionsAndEnds)
{
    for (const std::string option : {"--help", "-h"}) {
        const Outcome run = runPiped({option}, "");
        EXPECT_EQ(run.status, 0) << option;
        EXPECT_EQ(run.err, "") << option;
        EXPECT_EQ(run.out.rfind("Uso: carvomel [opção]\nSem opção, abre o console.\n", 0), 0u) << run.out;
        for (const char* shown : {"  --protect ", "  --setup --server SERVIDOR [--port PORTA] --database BANCO",
                                  "  --help, -h ", "CARVOMEL_DB_PASSWORD", "CARVOMEL_HOME"})
            EXPECT_NE(run.out.find(shown), std::string::npos) << option << ": " << shown;
    }
}

} // namespace
