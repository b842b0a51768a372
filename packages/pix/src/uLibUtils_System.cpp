// Facts about the user, the machine and its processes, folders, process start and
// printing of the utility unit, on Linux: /proc, /sys, uname and posix_spawn stand
// for the Windows calls.
#include "uLibUtils.h"

#include "Utf16.h"

#include "common/Process.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace pix {

TPrinter* defaultPrinter();  // PixHost.cpp

namespace fs = std::filesystem;

namespace {

std::string readFirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Major, minor and patch of the kernel release ("6.1.0-18-amd64").
std::vector<std::string> releaseNumbers()
{
    utsname name{};
    if (::uname(&name) != 0)
        return {};
    std::vector<std::string> numbers(1);
    for (const char* p = name.release; *p; ++p) {
        if (*p >= '0' && *p <= '9')
            numbers.back() += *p;
        else if (*p == '.' && !numbers.back().empty())
            numbers.emplace_back();
        else
            break;
    }
    if (numbers.back().empty())
        numbers.pop_back();
    return numbers;
}

// Splits a command line into arguments the way Windows programs read theirs:
// blanks separate, double quotes group, \" is a literal quote.
std::vector<std::string> splitCommandLine(const std::string& line)
{
    std::vector<std::string> args;
    std::string current;
    bool inQuotes = false, hasArg = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
            current += '"';
            hasArg = true;
            ++i;
        } else if (c == '"') {
            inQuotes = !inQuotes;
            hasArg = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            if (hasArg)
                args.push_back(current);
            current.clear();
            hasArg = false;
        } else {
            current += c;
            hasArg = true;
        }
    }
    if (hasArg)
        args.push_back(current);
    return args;
}

std::u16string upperCase(const std::string& text)
{
    auto wide = detail::toUtf16(text);
    for (auto& c : wide)
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
            c = static_cast<char16_t>(c - 0x20);
    return wide;
}

bool sameAsciiCaseless(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

std::vector<pid_t> processIds()
{
    std::vector<pid_t> ids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return ids;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && id > 0)
            ids.push_back(static_cast<pid_t>(id));
    }
    ::closedir(proc);
    return ids;
}

// The executable of a process; empty when the process may not be inspected.
std::string executableOf(pid_t id)
{
    std::error_code error;
    const auto path = fs::read_symlink("/proc/" + std::to_string(id) + "/exe", error);
    return error ? std::string() : path.string();
}

std::string firstArgumentOf(pid_t id)
{
    std::ifstream in("/proc/" + std::to_string(id) + "/cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    return first;
}

} // namespace

std::string GetNetUserName()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    const std::string name = found->pw_name;
    // The name is read into 50 characters with its terminator.
    return detail::toUtf16(name).size() < 50 ? name : std::string();
}

std::string GetNetComputerName()
{
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    // The computer name is the host name's first label and holds at most 15 characters.
    std::string name = buffer;
    name = name.substr(0, name.find('.'));
    return name.size() <= 15 ? name : std::string();
}

std::string GetSOComputer()
{
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        std::string value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

std::string GetSOVersao()
{
    const auto numbers = releaseNumbers();
    return numbers.size() >= 2 ? numbers[0] + numbers[1] : std::string();
}

std::string GetSOCompilacao()
{
    const auto numbers = releaseNumbers();
    return numbers.size() >= 3 ? std::to_string(std::stol(numbers[2])) : std::string();
}

std::string GetSOInformacaoAdicionais()
{
    // There are no service packs; the kernel's build text says what was added instead.
    utsname name{};
    return ::uname(&name) == 0 ? std::string(name.version) : std::string();
}

std::string GetVersaoExe()
{
    const auto version = GetHostHooks().version;
    return version ? version() : std::string();
}

std::string ObterVersaoLocal()
{
    std::string rest = GetVersaoExe();
    std::string parts[3];
    for (auto& part : parts) {
        part = ExLeft(rest, u'.');
        rest = ExRight(rest, u'.');
    }
    return parts[0] + "." + parts[1] + "." + parts[2] + "." + StrZero(rest, 2, u'0');
}

std::string MacAdress()
{
    // The first physical adapter by name; virtual ones (loopback, bridges, tunnels) have
    // no device link.
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/sys/class/net", error))
        if (fs::exists(entry.path() / "device"))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        std::string address = readFirstLine("/sys/class/net/" + name + "/address");
        if (address.size() != 17 || address == "00:00:00:00:00:00")
            continue;
        for (auto& c : address)
            c = c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return address;
    }
    return {};
}

std::string GetIP(const std::string& Host)
{
    std::string name = Host;
    if (name.empty()) {
        char buffer[HOST_NAME_MAX + 1] = {};
        if (::gethostname(buffer, sizeof buffer - 1) != 0)
            return "Host desconhecido.";
        name = buffer;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || !result)
        return "Host desconhecido.";
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    ::freeaddrinfo(result);
    return text;
}

bool RemoteConnection()
{
    // A session reached from another machine: the secure shell marks it.
    const char* connection = std::getenv("SSH_CONNECTION");
    return connection && *connection;
}

std::string GetTemporaryDir()
{
    std::string dir;
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp)
        dir = tmp;
    else
        dir = "/tmp";
    if (dir.back() != '/')
        dir += '/';
    return detail::toUtf16(dir).size() <= 260 ? dir : std::string();
}

std::string GetExeDir()
{
    std::error_code error;
    const auto current = fs::current_path(error);
    return error ? std::string() : current.string();
}

std::string GetSysDir() { return "/usr/bin"; }

bool ExecApp(const std::string& AFileName, std::uint16_t /*SW*/, bool WaitProcess)
{
    common::ProcessOptions options;
    options.searchPath = false;  // the file itself, never a namesake along the path
    try {
        if (WaitProcess)
            common::runProcess({AFileName}, options);
        else
            common::startDetached({AFileName}, options);
        return true;
    } catch (const common::Error&) {
        return false;
    }
}

bool ExecProcess(const std::string& FileName, const std::string& Params, std::uint16_t /*WindowState*/,
                 const std::string& /*ProcessName*/, bool Wait)
{
    std::vector<std::string> argv{FileName};
    for (auto& arg : splitCommandLine(Params))
        argv.push_back(std::move(arg));
    common::ProcessOptions options;
    options.workingDirectory = fs::path(FileName).parent_path().string();
    try {
        if (!Wait) {
            // A process just started is still running, so its exit code is not 0 yet.
            common::startDetached(argv, options);
            return false;
        }
        return common::runProcess(argv, options).exitCode == 0;
    } catch (const common::Error&) {
        return false;
    }
}

void ExecutarCommand(const std::string& AComando)
{
    const auto argv = splitCommandLine(detail::toUtf8(detail::trim(detail::toUtf16(AComando))));
    if (argv.empty())
        throw Error(std::strerror(ENOENT));
    common::ProcessOptions options;
    options.whileWaiting = [] { HostProcessMessages(); };
    options.pollInterval = std::chrono::milliseconds(10);
    try {
        common::runProcess(argv, options);
    } catch (const common::Error& e) {
        throw Error(e.detail().empty() ? e.what() : e.detail());
    }
}

void AppRestart()
{
    std::error_code error;
    const auto self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        throw Error("Não foi possível reiniciar o programa.", error.message());
    // The host is asked to end only once the new instance runs.
    common::ProcessOptions options;
    options.searchPath = false;
    try {
        common::startDetached({self.string()}, options);
    } catch (const common::Error& e) {
        throw Error("Não foi possível reiniciar o programa.", e.detail());
    }
    const auto terminate = GetHostHooks().terminate;
    if (terminate)
        terminate();
}

bool IsProcessRunning(const std::string& exeFileName)
{
    for (pid_t id : processIds()) {
        const std::string comm = readFirstLine("/proc/" + std::to_string(id) + "/comm");
        for (const std::string& full : {executableOf(id), firstArgumentOf(id)}) {
            if (full.empty())
                continue;
            if (sameAsciiCaseless(full, exeFileName) ||
                sameAsciiCaseless(fs::path(full).filename().string(), exeFileName))
                return true;
        }
        if (!comm.empty() && sameAsciiCaseless(comm, exeFileName))
            return true;
    }
    return false;
}

bool VerificarSeAplicaticoEstarRodandoPeloNomeDoExecutavel(const std::string& ANome)
{
    const auto wanted = upperCase(ANome);
    for (pid_t id : processIds()) {
        const std::string exe = executableOf(id);
        if (exe.empty())
            continue;  // a process we may not open
        auto base = detail::trim(detail::toUtf16(fs::path(exe).filename().string()));
        base = base.substr(0, base.find(u'\0'));
        if (upperCase(detail::toUtf8(base)) == wanted)
            return true;
    }
    return false;
}

void ImprimirImpressoraSpooler(const std::vector<std::string>& ATexto)
{
    TPrinter* printer = defaultPrinter();
    if (!printer)
        throw Error("Nenhuma impressora padrão instalada.");
    printer->BeginDoc();
    try {
        const int lineHeight = printer->TextHeight("Tg");
        int y = 50;
        for (const auto& line : ATexto) {
            if (printer->PageHeight() < y) {
                printer->NewPage();
                y = 50;
            }
            printer->TextOut(30, y, line);
            y += lineHeight + 5;
        }
    } catch (...) {
        printer->EndDoc();
        throw;
    }
    printer->EndDoc();
}

bool TestLPT(std::uint8_t Port)
{
    if (Port == 0)
        return false;
    const std::string device = "/dev/parport" + std::to_string(Port - 1);
    const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char status = 0;
    bool ok = ::ioctl(fd, PPCLAIM) == 0;
    if (ok) {
        ok = ::ioctl(fd, PPRSTATUS, &status) == 0;
        ::ioctl(fd, PPRELEASE);
    }
    ::close(fd);
    // Exactly "not busy" and "selected" (the status register's 0x80 and 0x10).
    return ok && status == 0x90;
}

} // namespace pix
