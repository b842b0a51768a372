#pragma once
// A folder on a disk that is full, for tests of files written for the user. Where the
// test may mount one (as root), a 64 KiB tmpfs is mounted over the folder, holding a
// copy of what the folder held, and fill() takes its last free byte: a write fails with
// "No space left on device", also a small one that a buffered file flushes only when it
// is closed. Elsewhere fill() sets the process's file size limit to 0 instead, so that
// every write to a file fails (EFBIG) at the same layer. Never a skip: one of the two
// always holds. The mount goes, and the limit is lifted, on destruction.
#include <filesystem>
#include <string>

namespace testsupport {

class FullDisk {
public:
    explicit FullDisk(std::filesystem::path folder);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    const std::filesystem::path& folder() const { return m_folder; }
    bool mounted() const { return m_mounted; }
    // From now on nothing more fits.
    void fill();
    // Room again.
    void empty();
    // How the console tells this failure to the user ("disco cheio" on the full tmpfs).
    std::string reason() const;

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
    bool m_limited = false;
};

} // namespace testsupport
