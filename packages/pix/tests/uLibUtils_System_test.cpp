// Machine facts, folders, starting and finding processes, and line printing.
#include "uLibUtils.h"

#include "TempDir.h"
#include "common/Process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pix {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Path of the helper program supplied at build time; the helper writes what it sees to the file
// named by PIX_HELPER_OUT, as the process tests read back.
const std::string helper = PIX_TEST_HELPER;

bool isNumber(const std::string& text)
{
    // Empty text is excluded, and digits only means no sign or separator is accepted.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool isIpv4(const std::string& text)
{
    // inet_pton returns 1 only for valid dotted IPv4 text.
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Six upper-case hexadecimal pairs joined by "-".
bool isMacAddress(const std::string& text)
{
    // 17 characters are six pairs of two plus five separators.
    if (text.size() != 17)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Positions 2, 5, 8, 11 and 14 must be '-'; lower-case hex digits are rejected.
        const bool separator = i % 3 == 2;
        const char c = text[i];
        if (separator ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Restores the host hooks a test replaced.
class HooksGuard {
public:
    // Saves the hooks at construction and restores them in the destructor, which also runs when an
    // ASSERT ends the test early.
    HooksGuard() : m_saved(GetHostHooks()) {}
    ~HooksGuard() { SetHostHooks(m_saved); }

private:
    THostHooks m_saved;
};

class ProcessTest : public ::testing::Test {
protected:
    // Overwrites any inherited value so the helper writes into this test's folder.
    void SetUp() override { setenv("PIX_HELPER_OUT", out.c_str(), 1); }
    void TearDown() override { unsetenv("PIX_HELPER_OUT"); }
    // Empty when the helper never ran or never wrote, so a failed start reads as "".
    std::string written() const { return fs::exists(out) ? dir.read("out.txt") : std::string(); }

    TempDir dir;
    // Declared after dir because members are built in declaration order, and dir must exist before
    // its file path is taken.
    std::string out = dir.file("out.txt");
};

TEST(MachineFacts, AreTheCurrentUsersAndWellFormed)
{
    // Compared with the name of the effective user.
    EXPECT_EQ(GetNetUserName(), getpwuid(geteuid())->pw_name);
    EXPECT_LE(GetNetComputerName().size(), 15u);
    EXPECT_TRUE(isNumber(GetSOVersao()) && GetSOVersao().size() >= 2) << GetSOVersao();
    EXPECT_TRUE(isNumber(GetSOCompilacao())) << GetSOCompilacao();
    const std::string mac = MacAdress();
    // An empty result is allowed, since a machine may have no address to report.
    EXPECT_TRUE(mac.empty() || isMacAddress(mac)) << mac;
    EXPECT_EQ(GetSysDir(), "/usr/bin");
}

TEST(HostHooks, AnEmptyCallbackMeansTheDefault)
{
    // Hosts (and fixtures) reset with {}; a callback kept from before could point at
    // something already gone.
    HooksGuard guard;
    int shown = 0;
    THostHooks hooks;
    hooks.messageBox = [&](const std::string&, TMsgDlgType) { ++shown; };
    hooks.version = [] { return std::string("9.9.9.9"); };
    SetHostHooks(hooks);
    HostMessageBox("um", TMsgDlgType::mtInformation);
    // Empty hooks make HostMessageBox print the text and a newline to stderr, and an empty version
    // callback gives an empty version.
    SetHostHooks({});
    testing::internal::CaptureStderr();
    HostMessageBox("dois", TMsgDlgType::mtInformation);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "dois\n");
    // Only the call made before the reset reached the callback.
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(GetVersaoExe(), "");
}

// ObterVersaoLocal pads the fourth part to two digits; an empty version still gives three dots and
// "00".
TEST(HostVersion, IsWrittenWithATwoDigitBuild)
{
    HooksGuard guard;
    struct Case {
        const char* version;
        const char* local;
    };
    for (const Case& c : std::vector<Case>{{"1.2.3.4", "1.2.3.04"}, {"2.1.0.15", "2.1.0.15"},
                                           {"2.1.0.5", "2.1.0.05"}, {"", "...00"}}) {
        // Starting from the current hooks changes only the version callback.
        THostHooks hooks = GetHostHooks();
        const std::string version = c.version;
        // The lambda copies the string, since the loop's variables end with each pass.
        hooks.version = [version] { return version; };
        SetHostHooks(hooks);
        EXPECT_EQ(GetVersaoExe(), c.version);
        EXPECT_EQ(ObterVersaoLocal(), c.local) << c.version;
    }
}

TEST(GetIP, ResolvesToTheFirstIpv4Address)
{
    // GetIP resolves a name, passes an address through, gives this machine's address for empty
    // text, and returns a message instead of throwing for an unknown host.
    EXPECT_EQ(GetIP("localhost"), "127.0.0.1");
    EXPECT_EQ(GetIP("127.0.0.9"), "127.0.0.9");
    EXPECT_TRUE(isIpv4(GetIP(""))) << GetIP("");
    EXPECT_EQ(GetIP("nao-existe.invalid"), "Host desconhecido.");
}

TEST(Folders, FollowTheProcessAndTheEnvironment)
{
    TempDir dir;
    // The working directory belongs to the whole process, so it is restored after the check.
    const auto before = fs::current_path();
    fs::current_path(dir.path());
    // Compared with the canonical path, as the result is the resolved directory.
    EXPECT_EQ(GetExeDir(), fs::canonical(dir.path()).string());
    fs::current_path(before);

    // The value is copied, because setenv may invalidate the pointer getenv returned.
    const char* saved = std::getenv("TMPDIR");
    const std::string keep = saved ? saved : "";
    setenv("TMPDIR", "/var/tmp", 1);
    // A trailing slash is added; with no TMPDIR the result falls back to /tmp/.
    EXPECT_EQ(GetTemporaryDir(), "/var/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(GetTemporaryDir(), "/tmp/");
    if (saved)
        setenv("TMPDIR", keep.c_str(), 1);
}

TEST_F(ProcessTest, ExecAppStartsTheFileItselfWithoutArguments)
{
    EXPECT_TRUE(ExecApp(helper, 1, true));
    // The helper runs in the caller's working directory and receives no arguments.
    EXPECT_EQ(written(), "cwd=" + fs::current_path().string() + "\n");
    EXPECT_FALSE(ExecApp(dir.file("missing"), 1, true));
    // Not searched along the path.
    EXPECT_FALSE(ExecApp("sh", 1, true));
}

TEST_F(ProcessTest, ExecProcessPassesParametersWithoutAShellAndReportsTheExitCode)
{
    // Parameters split on spaces with double quotes grouping words; ';' and $HOME reach the helper
    // literally, so no shell interprets them, and it runs in its own folder.
    EXPECT_TRUE(ExecProcess(helper, "plain \"two words; $HOME\" exit=0", 1, "Título", true));
    EXPECT_EQ(written(), "cwd=" + fs::path(helper).parent_path().string() + "\nplain\ntwo words; $HOME\nexit=0\n");
    // A non-zero exit code gives false.
    EXPECT_FALSE(ExecProcess(helper, "exit=3", 1, "", true));
    EXPECT_FALSE(ExecProcess(dir.file("missing"), "", 1, "", true));
    // Without waiting the process is still running, so its exit code is not 0 yet.
    EXPECT_FALSE(ExecProcess(helper, "sleep=50", 1, "", false));
}

TEST_F(ProcessTest, ExecutarCommandPumpsTheHostWhileWaiting)
{
    HooksGuard guard;
    int pumped = 0;
    THostHooks hooks = GetHostHooks();
    hooks.processMessages = [&] { ++pumped; };
    SetHostHooks(hooks);
    // Surrounding spaces are trimmed and the first word is the program; pumped above zero shows
    // the host hook ran while the 200 ms sleep was awaited.
    ExecutarCommand("  " + helper + " sleep=200 \"a b\"  ");
    EXPECT_GT(pumped, 0);
    EXPECT_EQ(written(), "cwd=" + fs::current_path().string() + "\nsleep=200\na b\n");
    try {
        // A failed start raises Error with the system's message text.
        ExecutarCommand(dir.file("missing") + " x");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "No such file or directory");
    }
}

TEST(ProcessSearch, FindsARunningProgramByNameWhateverTheCase)
{
    TempDir dir;
    // A copy under a mixed-case name gives a process name no other program uses.
    const std::string copy = dir.file("Pix_Helper_Copy");
    fs::copy_file(helper, copy);
    fs::permissions(copy, fs::perms::owner_all);
    const pid_t pid = common::startDetached({copy, "sleep=20000"});
    // The process is listed once the kernel has replaced the spawning image.
    bool listed = false;
    // Polls up to 500 times every 10 ms, about five seconds.
    for (int i = 0; i < 500 && !listed; ++i) {
        listed = IsProcessRunning("pix_helper_copy");
        if (!listed)
            usleep(10000);
    }
    EXPECT_TRUE(listed);
    EXPECT_TRUE(IsProcessRunning(copy));
    EXPECT_TRUE(VerificarSeAplicaticoEstarRodandoPeloNomeDoExecutavel("PIX_HELPER_COPY"));
    ::kill(pid, SIGKILL);
    EXPECT_FALSE(IsProcessRunning("no_such_program_here"));
    EXPECT_FALSE(VerificarSeAplicaticoEstarRodandoPeloNomeDoExecutavel("no_such_program_here"));
}

// Records each call as a string; only "Tg" has a height, 20, every other text gets -1.
class FakePrinter : public TPrinter {
public:
    std::vector<std::string> calls;
    int pageHeight = 100;
    bool failOnText = false;
    void BeginDoc() override { calls.push_back("begin"); }
    void EndDoc() override { calls.push_back("end"); }
    void NewPage() override { calls.push_back("page"); }
    int PageHeight() const override { return pageHeight; }
    int TextHeight(const std::string& text) const override { return text == "Tg" ? 20 : -1; }
    void TextOut(int x, int y, const std::string& text) override
    {
        if (failOnText)
            throw Error("Impressora sem papel.");
        calls.push_back(std::to_string(x) + "," + std::to_string(y) + ":" + text);
    }
};

TEST(ImprimirImpressoraSpooler, PrintsLinesDownThePageAndEndsTheDocument)
{
    FakePrinter printer;
    SetDefaultPrinter([&] { return &printer; });
    // x stays at 30 and y starts at 50 on each page.
    ImprimirImpressoraSpooler({"um", "dois", "três", "quatro"});
    // y: 50, 75, 100, then 125 > page height 100 starts a new page.
    EXPECT_EQ(printer.calls, (std::vector<std::string>{"begin", "30,50:um", "30,75:dois", "30,100:três", "page",
                                                       "30,50:quatro", "end"}));
    printer.calls.clear();
    // An empty list still begins and ends a document.
    ImprimirImpressoraSpooler({});
    EXPECT_EQ(printer.calls, (std::vector<std::string>{"begin", "end"}));
    printer.calls.clear();
    // When TextOut throws, the error reaches the caller and "end" is still recorded, so the
    // document is closed.
    printer.failOnText = true;
    EXPECT_THROW(ImprimirImpressoraSpooler({"x"}), Error);
    EXPECT_EQ(printer.calls, (std::vector<std::string>{"begin", "end"}));
    // With no printer the routine throws instead of printing.
    SetDefaultPrinter(nullptr);
    EXPECT_THROW(ImprimirImpressoraSpooler({"x"}), Error);
}

TEST(TestLPT, IsFalseWithoutSuchAPort)
{
    EXPECT_FALSE(TestLPT(0));
    EXPECT_FALSE(TestLPT(200));
}

} // namespace
} // namespace pix
