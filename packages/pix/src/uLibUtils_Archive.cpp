// The package's own archive writer (zlib) and ZIP extraction (libzip) of the utility unit.
#include "uLibUtils.h"

#include "Utf16.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace pix {

namespace fs = std::filesystem;

namespace {

constexpr size_t chunkSize = 1048576;

[[noreturn]] void fileError(const std::string& what, const std::string& path, int error)
{
    throw Error(what + " \"" + path + "\".", std::strerror(error));
}

// Deflates everything written into an open file descriptor (zlib format, RFC 1950).
class DeflateWriter {
public:
    DeflateWriter(int fd, const std::string& path) : m_fd(fd), m_path(path), m_out(chunkSize)
    {
        if (deflateInit(&m_stream, Z_BEST_COMPRESSION) != Z_OK)
            throw Error("Não foi possível iniciar a compressão.");
    }
    ~DeflateWriter() { deflateEnd(&m_stream); }
    DeflateWriter(const DeflateWriter&) = delete;
    DeflateWriter& operator=(const DeflateWriter&) = delete;

    void write(const void* data, size_t size) { run(data, size, Z_NO_FLUSH); }
    void writeUint32(std::uint32_t value)
    {
        const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                        static_cast<unsigned char>(value >> 16),
                                        static_cast<unsigned char>(value >> 24)};
        write(bytes, 4);
    }
    void finish() { run(nullptr, 0, Z_FINISH); }

private:
    void run(const void* data, size_t size, int flush)
    {
        m_stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        m_stream.avail_in = static_cast<uInt>(size);
        int rc = Z_OK;
        do {
            m_stream.next_out = m_out.data();
            m_stream.avail_out = static_cast<uInt>(m_out.size());
            rc = deflate(&m_stream, flush);
            if (rc == Z_STREAM_ERROR)
                throw Error("Falha na compressão de \"" + m_path + "\".");
            const size_t produced = m_out.size() - m_stream.avail_out;
            for (size_t done = 0; done < produced;) {
                const ssize_t n = ::write(m_fd, m_out.data() + done, produced - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    fileError("Não foi possível gravar o arquivo", m_path, errno);
                done += static_cast<size_t>(n);
            }
        } while (m_stream.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }

    int m_fd;
    std::string m_path;
    std::vector<Bytef> m_out;
    z_stream m_stream{};
};

void writeArchive(int fd, const std::string& tempPath, const std::vector<std::string>& files)
{
    DeflateWriter out(fd, tempPath);
    out.writeUint32(static_cast<std::uint32_t>(files.size()));
    std::vector<char> buffer(chunkSize);
    for (const auto& path : files) {
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            fileError("Não foi possível abrir o arquivo", path, errno);
        struct stat info {};
        if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
            const int error = errno ? errno : EINVAL;
            ::close(in);
            fileError("Não foi possível ler o arquivo", path, error);
        }
        // The size field holds 32 bits: a larger file would be recorded with a wrong
        // size and every later record would be misread.
        if (static_cast<std::uint64_t>(info.st_size) > 0xFFFFFFFFull) {
            ::close(in);
            throw Error("O arquivo \"" + path + "\" é grande demais para o arquivo compactado (4 GiB ou mais).");
        }
        const std::u16string name = detail::toUtf16(fs::path(path).filename().string());
        out.writeUint32(static_cast<std::uint32_t>(name.size()));
        std::string nameBytes;
        for (char16_t c : name) {
            nameBytes += static_cast<char>(c & 0xFF);
            nameBytes += static_cast<char>(c >> 8);
        }
        out.write(nameBytes.data(), nameBytes.size());
        out.writeUint32(static_cast<std::uint32_t>(info.st_size));
        std::uint64_t copied = 0;
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                const int error = errno;
                ::close(in);
                fileError("Não foi possível ler o arquivo", path, error);
            }
            if (n == 0)
                break;
            out.write(buffer.data(), static_cast<size_t>(n));
            copied += static_cast<std::uint64_t>(n);
        }
        ::close(in);
        // The recorded size must match the bytes written (the file may have changed).
        if (copied != static_cast<std::uint64_t>(info.st_size))
            throw Error("O arquivo \"" + path + "\" mudou durante a compressão.");
        const unsigned char endMark = 0;
        out.write(&endMark, 1);
    }
    out.finish();
}

// The entry's place inside the target folder, or nothing when it would lead outside it.
std::optional<fs::path> entryTarget(const fs::path& root, std::string name)
{
    for (auto& c : name)
        if (c == '\\')
            c = '/';
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos)
        return std::nullopt;
    if (name.size() >= 2 && name[1] == ':')  // a drive letter
        return std::nullopt;
    fs::path relative;
    size_t from = 0;
    while (from <= name.size()) {
        size_t end = name.find('/', from);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(from, end - from);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            relative /= part;
        from = end + 1;
    }
    if (relative.empty())
        return std::nullopt;
    return root / relative;
}

// Every existing component between root and target is a real folder, not a link that
// could carry the write elsewhere.
bool staysInside(const fs::path& root, const fs::path& target)
{
    fs::path current = root;
    const fs::path relative = target.lexically_relative(root);
    for (auto it = relative.begin(); it != relative.end(); ++it) {
        current /= *it;
        std::error_code error;
        const auto status = fs::symlink_status(current, error);
        if (!fs::exists(status))
            return true;  // the rest is created as plain folders
        if (fs::is_symlink(status))
            return false;
    }
    return true;
}

bool isSymlinkEntry(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Bytes ZipFileDecompress may still write; every entry counts what it really unfolds to,
// whatever its header declares.
struct ZipBudget {
    std::string archive;
    std::uint64_t left;

    void spend(std::uint64_t bytes)
    {
        if (bytes > left)
            throw Error("O arquivo ZIP \"" + archive + "\" passa do limite de " +
                        std::to_string(GetUtilSettings().maxZipBytes) + " bytes descompactados.");
        left -= bytes;
    }
};

constexpr std::uint64_t smallEntry = 1024 * 1024;

[[noreturn]] void ratioError(const std::string& path, const std::string& entry, std::uint32_t ratio)
{
    throw Error("O arquivo ZIP \"" + path + "\" tem a entrada \"" + entry + "\" com taxa de compressão acima de " +
                std::to_string(ratio) + " para 1.");
}

// Refuses, before anything is written, an archive whose entries declare more than the
// budget or unfold far beyond their compressed size.
void checkDeclaredSizes(zip_t* archive, zip_int64_t count, const std::string& path, const TUtilSettings& settings)
{
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_COMP_SIZE))
            continue;
        total += stat.size;
        if (stat.size > smallEntry && stat.size / std::max<std::uint64_t>(stat.comp_size, 1) >= settings.maxZipRatio)
            ratioError(path, stat.name ? stat.name : "", settings.maxZipRatio);
    }
    if (total > settings.maxZipBytes)
        throw Error("O arquivo ZIP \"" + path + "\" passa do limite de " + std::to_string(settings.maxZipBytes) +
                    " bytes descompactados.");
}

// What one extraction has put on disk: each entry is written to a file of its own beside
// its target and takes the target's place only once every entry came out whole, so a
// refused archive neither leaves part of itself behind nor truncates a file it would
// have replaced. Folders it had to make are removed again with it.
class ExtractionOutput {
public:
    ExtractionOutput() = default;
    ExtractionOutput(const ExtractionOutput&) = delete;
    ExtractionOutput& operator=(const ExtractionOutput&) = delete;
    ~ExtractionOutput()
    {
        if (!m_done)
            discard();
    }

    // Makes the folders down to folder that do not exist yet, one level at a time.
    void makeFolders(const fs::path& folder)
    {
        fs::path current;
        for (const auto& part : folder) {
            current /= part;
            std::error_code error;
            if (fs::create_directory(current, error))
                m_folders.push_back(current);
            else if (error)
                throw Error("Não foi possível criar a pasta \"" + current.string() + "\".", error.message());
        }
    }

    // A new file beside target that takes its place in commit(); the caller writes to
    // the descriptor and closes it. Its name does not grow with the entry's, which may
    // already be as long as a name can be.
    int stage(const fs::path& target)
    {
        for (unsigned attempt = 0;; ++attempt) {
            const std::string stagedPath =
                (target.parent_path() / (".zip-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(m_staged.size()) + "-" + std::to_string(attempt) + ".part"))
                    .string();
            const int fd = ::open(stagedPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd >= 0) {
                m_staged.push_back({stagedPath, target});
                return fd;
            }
            if (errno != EEXIST || attempt >= 100)
                fileError("Não foi possível gravar o arquivo", target.string(), errno);
        }
    }

    // Every staged file into its place, in the archive's order (a later entry of the
    // same name wins, as it would when written in place).
    void commit()
    {
        for (; m_placed < m_staged.size(); ++m_placed) {
            const Staged& file = m_staged[m_placed];
            if (::rename(file.staged.c_str(), file.target.c_str()) != 0)
                fileError("Não foi possível gravar o arquivo", file.target.string(), errno);
        }
        m_done = true;
    }

private:
    struct Staged {
        std::string staged;
        fs::path target;
    };

    void discard()
    {
        for (size_t i = m_placed; i < m_staged.size(); ++i)
            ::unlink(m_staged[i].staged.c_str());
        // Deepest first; a folder that still holds something (it was not ours alone) stays.
        for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) {
            std::error_code error;
            fs::remove(*it, error);
        }
    }

    std::vector<Staged> m_staged;
    size_t m_placed = 0;  // staged files already in their place
    std::vector<fs::path> m_folders;
    bool m_done = false;
};

// The entry's sizes as its headers declare them; a size the headers do not give is
// left unchecked here (the archive's budget still counts every byte).
struct DeclaredSize {
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> compressed;
};

DeclaredSize declaredSize(zip_t* archive, zip_uint64_t index)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    DeclaredSize declared;
    if (zip_stat_index(archive, index, 0, &stat) != 0)
        return declared;
    if (stat.valid & ZIP_STAT_SIZE)
        declared.size = stat.size;
    if (stat.valid & ZIP_STAT_COMP_SIZE)
        declared.compressed = stat.comp_size;
    return declared;
}

// Writes the entry's bytes to out, counting what it really unfolds to as it goes: headers
// can lie about sizes, and the checks made from them before extracting would then let a
// small archive fill the disk. A chunk past any limit is refused before it is written.
void extractEntry(zip_t* archive, zip_uint64_t index, const std::string& name, int out, const fs::path& target,
                  std::vector<char>& buffer, ZipBudget& budget, const TUtilSettings& settings)
{
    const DeclaredSize declared = declaredSize(archive, index);
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (!entry)
        throw Error("Não foi possível ler \"" + target.filename().string() + "\" do arquivo ZIP.",
                    zip_strerror(archive));
    struct EntryCloser {
        zip_file_t* entry;
        ~EntryCloser() { zip_fclose(entry); }
    } closer{entry};
    std::uint64_t written = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
        if (n < 0)
            throw Error("Não foi possível ler \"" + target.filename().string() + "\" do arquivo ZIP.",
                        zip_file_strerror(entry));
        if (n == 0)
            break;
        const std::uint64_t after = written + static_cast<std::uint64_t>(n);
        if (declared.size && after > *declared.size)
            throw Error("O arquivo ZIP \"" + budget.archive + "\" tem a entrada \"" + name +
                        "\" maior do que o tamanho declarado de " + std::to_string(*declared.size) + " bytes.");
        if (declared.compressed && after > smallEntry &&
            after / std::max<std::uint64_t>(*declared.compressed, 1) >= settings.maxZipRatio)
            ratioError(budget.archive, name, settings.maxZipRatio);
        budget.spend(static_cast<std::uint64_t>(n));
        for (zip_int64_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                fileError("Não foi possível gravar o arquivo", target.string(), errno);
            done += w;
        }
        written = after;
    }
}

} // namespace

void Comprimir(const std::string& ArquivoCompacto, const std::vector<std::string>& Arquivos)
{
    // Written beside the archive and renamed over it at the end, so the previous archive
    // stays whole until the new one is complete.
    std::string tempPath = ArquivoCompacto + ".XXXXXX";
    const int fd = ::mkstemp(tempPath.data());
    if (fd < 0)
        fileError("Não foi possível criar o arquivo", ArquivoCompacto, errno);
    try {
        writeArchive(fd, tempPath, Arquivos);
        if (::fsync(fd) != 0)
            fileError("Não foi possível gravar o arquivo", ArquivoCompacto, errno);
        ::fchmod(fd, 0644);
    } catch (...) {
        ::close(fd);
        ::unlink(tempPath.c_str());
        throw;
    }
    ::close(fd);
    if (::rename(tempPath.c_str(), ArquivoCompacto.c_str()) != 0) {
        const int error = errno;
        ::unlink(tempPath.c_str());
        fileError("Não foi possível criar o arquivo", ArquivoCompacto, error);
    }
}

std::int32_t ZipFileDecompress(const std::string& FZipfile, const std::string& APath)
{
    std::error_code error;
    if (!fs::exists(FZipfile, error))
        throw Error("Não encontrei: " + FZipfile);
    int code = 0;
    zip_t* archive = zip_open(FZipfile.c_str(), ZIP_RDONLY, &code);
    if (!archive) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, code);
        const std::string detail = zip_error_strerror(&zipError);
        zip_error_fini(&zipError);
        throw Error("Não foi possível abrir o arquivo ZIP \"" + FZipfile + "\".", detail);
    }
    struct Closer {
        zip_t* archive;
        ~Closer() { zip_discard(archive); }
    } closer{archive};

    const fs::path root = fs::weakly_canonical(fs::absolute(APath));
    ExtractionOutput output;
    output.makeFolders(root);
    std::vector<char> buffer(chunkSize);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    const TUtilSettings settings = GetUtilSettings();
    checkDeclaredSizes(archive, count, FZipfile, settings);
    ZipBudget budget{FZipfile, settings.maxZipBytes};
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
        if (!rawName)
            continue;
        const std::string name = rawName;
        const auto target = entryTarget(root, name);
        // Entries that would land outside the folder, directly or through a link, are not written.
        if (!target || isSymlinkEntry(archive, index) || !staysInside(root, *target))
            continue;
        const bool isFolder = name.back() == '/' || name.back() == '\\';
        output.makeFolders(isFolder ? *target : target->parent_path());
        if (isFolder)
            continue;
        const int out = output.stage(*target);
        try {
            extractEntry(archive, index, name, out, *target, buffer, budget, settings);
        } catch (...) {
            ::close(out);
            throw;
        }
        if (::close(out) != 0)
            fileError("Não foi possível gravar o arquivo", target->string(), errno);
    }
    output.commit();
    return 1;
}

} // namespace pix
