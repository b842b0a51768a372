#include "common/WholeFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace common {

namespace {

// Why a write failed, as the user can act on it; empty where the system's words
// (in the detail) are all there is.
std::string reasonOf(int error)
{
    switch (error) {
    case ENOSPC:
        return "disco cheio";
    case EDQUOT:
        return "cota de disco esgotada";
    case EFBIG:
        return "arquivo maior que o permitido";
    case EACCES:
    case EPERM:
        return "sem permissão de gravação";
    case EROFS:
        return "disco somente para leitura";
    case EISDIR:
        return "já existe uma pasta com esse nome";
    case ENOENT:
    case ENOTDIR:
        return "pasta não encontrada";
    case EIO:
        return "erro de gravação no disco";
    default:
        return {};
    }
}

[[noreturn]] void fail(const std::string& path, const char* step, int error)
{
    const std::string reason = reasonOf(error);
    throw Error("Não foi possível gravar o arquivo \"" + path + "\"" + (reason.empty() ? "" : ": " + reason) + ".",
                path + ": " + step + ": " + std::strerror(error));
}

// A name of its own for each writer, also for two threads of one process.
std::string tempNameFor(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    return path + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

} // namespace

void writeWholeFile(const std::string& path, std::string_view bytes, unsigned mode)
{
    std::string temp;
    int fd = -1;
    // A name left by a process that died with it is passed over.
    for (int tries = 0; fd < 0 && tries < 8; ++tries) {
        temp = tempNameFor(path);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            fail(path, "open", errno);
    }
    if (fd < 0)
        fail(path, "open", EEXIST);
    const auto abandon = [&](const char* step, int error) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp.c_str());
        fail(path, step, error);
    };
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            abandon("write", n < 0 ? errno : ENOSPC);
        written += static_cast<std::size_t>(n);
    }
    // A file system that allocates late (delayed allocation, a network share) reports a
    // full disk only here: the data is on the disk before the file takes the name.
    if (::fsync(fd) != 0)
        abandon("fsync", errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        abandon("close", errno);
    if (std::rename(temp.c_str(), path.c_str()) != 0)
        abandon("rename", errno);
}

} // namespace common
