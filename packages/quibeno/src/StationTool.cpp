/*
 * Runs the station tool with its output sent to a file, and reads and writes that tool's files.
 * Each file is opened through openOwnerOnly or with O_NOFOLLOW, and an Fd closes every descriptor
 * when its scope ends. readTextFile turns a UTF-16 file with a byte-order mark into UTF-8 using
 * fromUtf16 and appendCodePoint.
 */
#include "StationTool.h"

#include "uClass.FPopular.WSDL.h"

#include "common/Process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quibeno {

namespace {

// Owns one descriptor and closes it once. Copying is deleted so that two owners can never close
// the same number.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

int openOwnerOnly(const std::string& path)
{
    // O_NOFOLLOW refuses a symbolic link at the final path component, and O_TRUNC empties an
    // existing file. The 0600 mode is applied only when the file is created, which is why fchmod
    // follows.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A file left by an older run may be readable by others: narrow it before writing.
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        // errno is saved before close runs, because close may overwrite it.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw Error("Não foi possível criar o arquivo " + path + ".", std::strerror(error));
    }
    return fd;
}

// Encodes cp as UTF-8 in one to four bytes. For example, 0xE9 becomes 0xC3 (0xC0|3) followed by
// 0xA9 (0x80|0x29).
void appendCodePoint(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes 16-bit units from start onward, in the byte order given. A trailing odd byte is dropped
// by the loop condition.
std::string fromUtf16(const std::string& bytes, size_t start, bool bigEndian)
{
    std::string out;
    auto unit = [&](size_t at) -> char16_t {
        const auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    for (size_t at = start; at + 1 < bytes.size(); at += 2) {
        char32_t cp = unit(at);
        // A high unit followed by a low unit forms a pair. For example, D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, and the extra 2 skips the low unit.
        if (cp >= 0xD800 && cp < 0xDC00 && at + 3 < bytes.size()) {
            const char16_t low = unit(at + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            }
        }
        appendCodePoint(out, cp);
    }
    return out;
}

} // namespace

StationToolRun ExecutaComando(const std::vector<std::string>& argv, const std::string& outputPath,
                              std::chrono::milliseconds timeLimit)
{
    // The output file is created and truncated before the tool starts, so output from an earlier
    // run never remains. It is closed when output leaves scope, after the wait.
    Fd output(openOwnerOnly(outputPath));
    common::ProcessOptions options;
    options.searchPath = false;
    options.timeLimit = timeLimit;
    options.stdoutFd = output.get();
    StationToolRun run;
    try {
        const auto result = common::runProcess(argv, options);
        run.started = true;
        // A run that hit timeLimit counts as started but not finished. exitCode is still copied
        // from the result.
        run.finished = !result.timedOut;
        run.exitCode = result.exitCode;
    } catch (const common::Error&) {
        // A tool that cannot be started yields no identifier, as one that writes nothing.
    }
    return run;
}

void writeOwnerOnlyFile(const std::string& path, const std::string& text)
{
    Fd file(openOwnerOnly(path));
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
        // A write interrupted by a signal is retried. Partial writes loop until every byte is
        // written.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Error("Não foi possível gravar o arquivo " + path + ".", std::strerror(errno));
        written += static_cast<size_t>(n);
    }
}

std::string readTextFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        throw Error("Não foi possível ler o arquivo " + path + ".", std::strerror(errno));
    }
    Fd file(fd);
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error("Não foi possível ler o arquivo " + path + ".", std::strerror(errno));
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    // rfind(prefix, 0) == 0 tests whether the bytes start with the prefix. The UTF-8 mark is
    // stripped, and FF FE selects little-endian UTF-16.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0)
        return bytes.substr(3);
    if (bytes.rfind("\xFF\xFE", 0) == 0)
        return fromUtf16(bytes, 2, false);
    if (bytes.rfind("\xFE\xFF", 0) == 0)
        return fromUtf16(bytes, 2, true);
    return bytes;
}

std::string trimBlanks(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    // For "  ab \n", first is 2 and the last non-blank is at 3, so the length 2 gives "ab".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace quibeno
