/*
 * Makes a folder act as a full disk in one of two ways, chosen by whether the constructor can
 * mount a 64 KiB tmpfs over it. When mounted, fill() writes a filler file until no byte is left,
 * and empty() deletes that file. Otherwise fill() lowers the process's file-size limit to 0, and
 * empty() restores the saved limit and the SIGXFSZ handler. The destructor empties before
 * detaching the mount.
 */
#include "FullDisk.h"

#include <csignal>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr const char* fillerName = ".ocupado";

// These are process-wide, like the limit and the signal disposition they save, so they live
// outside the object.
rlimit g_savedLimit{};
void (*g_savedSignal)(int) = nullptr;

} // namespace

FullDisk::FullDisk(std::filesystem::path folder) : m_folder(std::move(folder))
{
    std::filesystem::create_directories(m_folder);
    // What the folder holds goes on the small disk too (an installation's Carvomel.ini).
    const std::filesystem::path held = m_folder.string() + ".antes";
    // The tmpfs hides what the folder held, so the contents wait in a sibling folder. They are
    // copied onto the mount only if mounting succeeds, and the sibling is removed either way.
    std::filesystem::copy(m_folder, held, std::filesystem::copy_options::recursive);
    m_mounted = ::mount("tmpfs", m_folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") == 0;
    if (m_mounted)
        std::filesystem::copy(held, m_folder, std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(held);
}

FullDisk::~FullDisk()
{
    empty();
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

void FullDisk::fill()
{
    if (!m_mounted) {
        // A write past the limit raises SIGXFSZ, which would end the process: ignored,
        // the write fails with EFBIG instead.
        if (!m_limited) {
            ::getrlimit(RLIMIT_FSIZE, &g_savedLimit);
            g_savedSignal = std::signal(SIGXFSZ, SIG_IGN);
            rlimit none = g_savedLimit;
            // Only the soft limit drops; the hard limit stays, so empty() can raise the soft limit
            // back without privilege.
            none.rlim_cur = 0;
            if (::setrlimit(RLIMIT_FSIZE, &none) != 0)
                throw std::runtime_error(std::string("full disk: no file size limit: ") + std::strerror(errno));
            m_limited = true;
        }
        return;
    }
    const std::string filler = (m_folder / fillerName).string();
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("full disk: cannot create " + filler);
    // Pages first, then single bytes: until the last one no longer fits.
    char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    while (::write(fd, block, 1) > 0) {
    }
    // errno is taken before close can change it; only ENOSPC shows that the tmpfs itself filled
    // up.
    const int error = errno;
    ::close(fd);
    if (error != ENOSPC)
        throw std::runtime_error(std::string("full disk: filling ended with ") + std::strerror(error));
}

void FullDisk::empty()
{
    if (m_limited) {
        ::setrlimit(RLIMIT_FSIZE, &g_savedLimit);
        std::signal(SIGXFSZ, g_savedSignal);
        m_limited = false;
    }
    if (m_mounted)
        std::filesystem::remove(m_folder / fillerName);
}

std::string FullDisk::reason() const
{
    return m_mounted ? "disco cheio" : "arquivo maior que o permitido";
}

} // namespace testsupport
