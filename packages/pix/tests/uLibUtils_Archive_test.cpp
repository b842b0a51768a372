// The package's archive format and ZIP extraction, hostile archives included.
#include "uLibUtils.h"

#include "TempDir.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

namespace pix {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Reads the whole file and inflates it as one zlib stream, returning the raw bytes. The test fails
// unless the stream ends with Z_STREAM_END, so a truncated or non-zlib file is reported.
std::string inflateFile(const std::string& path)
{
    TempDir scratch;
    std::ifstream in(path, std::ios::binary);
    const std::string compressed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    z_stream stream{};
    inflateInit(&stream);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char buffer[4096];
    int rc = Z_OK;
    // inflate returns Z_OK while it makes progress, and each pass drains up to 4096 bytes of
    // output. Any other code ends the loop and is reported by the expectation below.
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        // The bytes produced in a pass are the buffer size minus what is left free. For example,
        // with 100 bytes still free, 3996 were produced.
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    EXPECT_EQ(rc, Z_STREAM_END) << "not a complete zlib stream: " << path;
    return out;
}

// Encodes v as four bytes, lowest first, the way the archive stores counts and sizes. For example,
// 5 becomes 05 00 00 00.
std::string le32(std::uint32_t v)
{
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

// Each UTF-16 code unit becomes two bytes, low byte first; for example, u"ç" (U+00E7) gives E7 00.
// This lets the expected archive names be built from u"" literals.
std::string utf16le(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// The expected layout is a file count, then for each file: its name length in UTF-16 units, the
// name, the content length, the content and a zero byte. The folder part of the path is not
// stored.
TEST(Comprimir, WritesCountNamesSizesContentsAndEndMarks)
{
    TempDir dir;
    dir.write("a.txt", "hello");
    fs::create_directory(dir.path() / "sub");
    dir.write("sub/ação.bin", std::string("\0\1\2", 3));
    dir.write("empty", "");
    const std::string archive = dir.file("out.cmp");
    Comprimir(archive, {dir.file("a.txt"), dir.file("sub/ação.bin"), dir.file("empty")});
    // "ação.bin" is 8 UTF-16 units long, though longer in UTF-8, so its length field is 8. The
    // empty file gets length 0 and still has its trailing zero byte.
    const std::string expected = le32(3) + le32(5) + utf16le(u"a.txt") + le32(5) + "hello" + '\0' + le32(8) +
                                 utf16le(u"ação.bin") + le32(3) + std::string("\0\1\2", 3) + '\0' + le32(5) +
                                 utf16le(u"empty") + le32(0) + '\0';
    EXPECT_EQ(inflateFile(archive), expected);
    std::ifstream raw(archive, std::ios::binary);
    EXPECT_EQ(raw.get(), 0x78);  // zlib header
    EXPECT_EQ(raw.get(), 0xDA);  // best compression
}

// With an empty list, only the count 0 is written, and it still forms a complete zlib stream.
TEST(Comprimir, OfNoFilesHoldsOnlyTheCount)
{
    TempDir dir;
    Comprimir(dir.file("none.cmp"), {});
    EXPECT_EQ(inflateFile(dir.file("none.cmp")), le32(0));
}

// The second call reads a.txt and then fails on missing.txt. The archive from the first call must
// survive byte for byte, so output cannot be written over it in place.
TEST(Comprimir, KeepsThePreviousArchiveWhenAFileFails)
{
    TempDir dir;
    dir.write("a.txt", "hello");
    const std::string archive = dir.file("out.cmp");
    Comprimir(archive, {dir.file("a.txt")});
    const std::string before = dir.read("out.cmp");
    try {
        Comprimir(archive, {dir.file("a.txt"), dir.file("missing.txt")});
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Não foi possível abrir o arquivo \"" + dir.file("missing.txt") + "\".");
    }
    EXPECT_EQ(dir.read("out.cmp"), before);
    // The folder should hold only a.txt and out.cmp; a third entry would be a temporary file left
    // behind by the failed call.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // no leftovers
}

// A file of exactly 0x100000000 bytes is one byte past the largest 32-bit value, 0xFFFFFFFF.
// Comprimir must therefore throw, and it must create no archive at all.
TEST(Comprimir, RefusesAFileTheSizeFieldCannotHold)
{
    TempDir dir;
    const std::string big = dir.file("big.bin");
    {
        std::ofstream create(big);
    }
    // Sparse: takes no disk space, and is refused before any byte is read.
    ASSERT_EQ(::truncate(big.c_str(), 0x100000000LL), 0);
    dir.write("small.txt", "x");
    EXPECT_THROW(Comprimir(dir.file("out.cmp"), {dir.file("small.txt"), big}), Error);
    // small.txt comes first in the list and is valid, yet no archive exists afterwards.
    EXPECT_FALSE(fs::exists(dir.file("out.cmp")));
}

// Each test gets two fresh folders: dir holds the archives it builds, and target receives the
// extraction. Anything written outside target lands in dir, where the tests can look for it.
class ZipFixture : public ::testing::Test {
protected:
    struct Entry {
        std::string name;
        std::string content;
        bool symlink = false;
    };

    // Builds in.zip inside dir with libzip, one entry per Entry. A name ending in '/' becomes a
    // folder entry, and symlink marks the entry as a Unix symbolic link whose content is the link
    // target.
    std::string makeZip(const std::vector<Entry>& entries)
    {
        const std::string path = dir.file("in.zip");
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        EXPECT_NE(archive, nullptr);
        for (const auto& e : entries) {
            // With freep 0, the buffer source borrows content instead of owning it. libzip reads
            // the data at zip_close, so entries must outlive that call.
            zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
            const zip_int64_t index =
                e.name.back() == '/' ? zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8)
                                     : zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            // zip_dir_add takes no source, so the source made for a folder entry is freed here.
            // zip_file_add takes ownership of its source when it succeeds.
            if (e.name.back() == '/')
                zip_source_free(source);
            EXPECT_GE(index, 0) << e.name;
            if (e.symlink)
                zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                 static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
        }
        // libzip writes the archive to disk only at zip_close, so a failure here leaves no usable
        // archive.
        EXPECT_EQ(zip_close(archive), 0);
        return path;
    }

    TempDir dir;
    TempDir target;
};

TEST_F(ZipFixture, ExtractsEveryEntryWithItsFolders)
{
    const std::string zip = makeZip({{"a.txt", "alpha"}, {"docs/", ""}, {"docs/b.txt", "beta"},
                                     {"deep/er/c.bin", std::string("\0\xff", 2)}});
    // A return of 1 means success. The folders deep and deep/er are created even though the
    // archive has no folder entries for them.
    EXPECT_EQ(ZipFileDecompress(zip, target.path().string()), 1);
    EXPECT_EQ(target.read("a.txt"), "alpha");
    EXPECT_EQ(target.read("docs/b.txt"), "beta");
    EXPECT_EQ(target.read("deep/er/c.bin"), std::string("\0\xff", 2));
}

// One archive carries every way out of target: .. segments, a backslash path, an absolute path, a
// path through an existing symlink, and a symlink entry. Only good.txt may be written, and the
// call still returns 1.
TEST_F(ZipFixture, WritesNothingOutsideTheTargetFolder)
{
    fs::create_directory(dir.path() / "outside");
    // link points from inside target to the outside folder, so writing link/through-link.txt would
    // put a file outside target.
    fs::create_directory_symlink(dir.path() / "outside", target.path() / "link");
    const std::string zip = makeZip({{"../escaped.txt", "x"},
                                     {"ok/../../escaped2.txt", "x"},
                                     {"..\\escaped3.txt", "x"},
                                     {dir.file("outside/absolute.txt"), "x"},
                                     {"link/through-link.txt", "x"},
                                     {"evil-link", (dir.path() / "outside").string(), true},
                                     {"good.txt", "kept"}});
    EXPECT_EQ(ZipFileDecompress(zip, target.path().string()), 1);
    EXPECT_EQ(target.read("good.txt"), "kept");
    // outside must stay empty, which shows that neither the absolute path nor the path through
    // link was written.
    EXPECT_TRUE(fs::is_empty(dir.path() / "outside"));
    for (const char* name : {"escaped.txt", "escaped2.txt", "escaped3.txt"})
        EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
    // The symlink entry must not be created at all.
    EXPECT_FALSE(fs::exists(target.path() / "evil-link"));
    // Only the planted link and the good file are there.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.path()), fs::directory_iterator()), 2);
}

// A 1 MB archive once unfolded into 1 GiB on disk: an entry that unfolds far beyond its
// compressed size, or an archive past the byte limit, is refused before anything is written.
TEST_F(ZipFixture, RefusesAnArchiveThatUnfoldsPastItsLimits)
{
    // The 4 MiB of zeros compress far beyond the 100 to 1 ratio in the message. The noise bytes
    // barely compress, so their archive passes the ratio check and is caught only by the byte
    // limit.
    const std::string zeros(4 * 1024 * 1024, '\0');
    std::string noise(1500, '\0');
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 7919 + i / 3) % 251);
    const std::string bomb = makeZip({{"a.txt", "alpha"}, {"zeros.bin", zeros}});
    EXPECT_EQ(testsupport::errorOf([&] { ZipFileDecompress(bomb, target.path().string()); }),
              "O arquivo ZIP \"" + bomb + "\" tem a entrada \"zeros.bin\" com taxa de compressão acima de 100 para 1.");
    // a.txt comes before zeros.bin, yet target is still empty, so nothing is written before the
    // whole archive has passed its checks.
    EXPECT_TRUE(fs::is_empty(target.path()));

    // The settings are global, so the saved copy is restored at the end for the other tests.
    const TUtilSettings saved = GetUtilSettings();
    TUtilSettings small = saved;
    // Two 1500-byte entries unfold to 3000 bytes. They are refused as a whole at a limit of 2000
    // and accepted at exactly 3000, so a total equal to the limit passes.
    small.maxZipBytes = 2000;
    SetUtilSettings(small);
    const std::string big = makeZip({{"a.bin", noise}, {"b.bin", noise}});
    EXPECT_EQ(testsupport::errorOf([&] { ZipFileDecompress(big, target.path().string()); }),
              "O arquivo ZIP \"" + big + "\" passa do limite de 2000 bytes descompactados.");
    EXPECT_TRUE(fs::is_empty(target.path()));
    small.maxZipBytes = 3000;
    SetUtilSettings(small);
    EXPECT_EQ(ZipFileDecompress(big, target.path().string()), 1);
    EXPECT_EQ(target.read("b.bin"), noise);
    SetUtilSettings(saved);
}

// Writes a ZIP archive by hand, each entry deflated, with the uncompressed size its
// headers (local and central) declare given apart from its real content.
struct RawEntry {
    std::string name;
    std::string content;
    // This value is written into both headers as the uncompressed size, independent of
    // content.size(), so an entry can claim less than it really unfolds to.
    std::uint32_t declaredSize;
};

// Deflates with no zlib or gzip wrapper (windowBits -15), since ZIP entries hold raw deflate data.
// deflateBound sizes the output so that a single Z_FINISH call completes the stream.
std::string rawDeflate(const std::string& in)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // The buffer is cut to total_out, the number of bytes deflate actually produced.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Lays out every local header followed by its data, then the central directory, then the end
// record, all little-endian.
void writeRawZip(const std::string& path, const std::vector<RawEntry>& entries)
{
    const auto u16 = [](std::string& s, unsigned v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    };
    const auto u32 = [&](std::string& s, std::uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    std::string zip, central;
    for (const auto& e : entries) {
        const std::string data = rawDeflate(e.content);
        // The CRC is taken over the real content, so the declared size is the only field that
        // disagrees with the data.
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size())));
        // The offset is taken before this entry is appended, which is exactly where its local
        // header begins; the central record points there.
        const auto offset = static_cast<std::uint32_t>(zip.size());
        // Version, flags, method 8 (deflate), time and date, CRC, sizes, name length.
        const auto common = [&](std::string& s) {
            u16(s, 20);
            u16(s, 0);
            u16(s, 8);
            u16(s, 0);
            u16(s, 0x21);
            u32(s, crc);
            u32(s, static_cast<std::uint32_t>(data.size()));
            u32(s, e.declaredSize);
            u16(s, static_cast<unsigned>(e.name.size()));
        };
        u32(zip, 0x04034b50);
        common(zip);
        // In the local header, the extra field length (0) follows the name length and comes before
        // the name.
        u16(zip, 0);
        zip += e.name + data;
        u32(central, 0x02014b50);
        // The central record has a "version made by" field ahead of the fields it shares with the
        // local header.
        u16(central, 20);
        common(central);
        for (int i = 0; i < 4; ++i)  // extra and comment lengths, disk, internal attributes
            u16(central, 0);
        // External attributes are 0 and are followed by the local header offset recorded above.
        u32(central, 0);
        u32(central, offset);
        central += e.name;
    }
    // The end record needs the central directory's offset and size. That is why central is built
    // apart and appended only after all local entries.
    const auto centralOffset = static_cast<std::uint32_t>(zip.size());
    zip += central;
    u32(zip, 0x06054b50);
    // Both disk numbers are 0, the entry count is written twice, and the trailing comment length
    // is 0.
    u16(zip, 0);
    u16(zip, 0);
    u16(zip, static_cast<unsigned>(entries.size()));
    u16(zip, static_cast<unsigned>(entries.size()));
    u32(zip, static_cast<std::uint32_t>(central.size()));
    u32(zip, centralOffset);
    u16(zip, 0);
    std::ofstream(path, std::ios::binary) << zip;
}

// An entry whose headers declared 100 bytes unfolded to whatever its data held: the
// checks made from the headers passed, 512 MiB were written before the archive's limit
// stopped it, and the partial file stayed. What is written is now counted against the
// declared size as it comes, and a refused archive leaves nothing behind.
TEST_F(ZipFixture, RefusesAnEntryThatUnfoldsPastWhatItsHeadersDeclare)
{
    const TUtilSettings saved = GetUtilSettings();
    TUtilSettings small = saved;
    // The 2 MiB lie.bin is over 64 KiB but declares only 100 bytes, so any check based on declared
    // sizes passes. It can only be refused by counting bytes as they inflate.
    small.maxZipBytes = 64 * 1024;
    SetUtilSettings(small);
    // kept.txt already exists, and the archive's first entry, which is valid, would replace it.
    // After the refusal it must still hold its old text.
    target.write("kept.txt", "as it was");
    const std::string zip = dir.file("lying.zip");
    writeRawZip(zip, {{"kept.txt", "replaced", 8},
                      {"docs/first.txt", "first", 5},
                      {"docs/lie.bin", std::string(2 * 1024 * 1024, '\0'), 100}});
    EXPECT_EQ(testsupport::errorOf([&] { ZipFileDecompress(zip, target.path().string()); }),
              "O arquivo ZIP \"" + zip + "\" tem a entrada \"docs/lie.bin\" maior do que o tamanho declarado de 100 bytes.");
    // The file it would have replaced is untouched; nothing else is there.
    EXPECT_EQ(target.read("kept.txt"), "as it was");
    // Only kept.txt remains, so the docs folder made for the later entries has been removed as
    // well.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.path()), fs::directory_iterator()), 1);

    // The same archive with honest headers still comes out whole.
    small.maxZipBytes = 4 * 1024 * 1024;
    // 4 MiB is larger than everything the honest archive holds.
    SetUtilSettings(small);
    const std::string honest = dir.file("honest.zip");
    writeRawZip(honest, {{"kept.txt", "replaced", 8}, {"docs/first.txt", "first", 5}});
    // The extraction goes into the same target, so kept.txt is overwritten with the archive's
    // content.
    EXPECT_EQ(ZipFileDecompress(honest, target.path().string()), 1);
    EXPECT_EQ(target.read("kept.txt"), "replaced");
    EXPECT_EQ(target.read("docs/first.txt"), "first");
    SetUtilSettings(saved);
}

// The folder an extraction had to make goes again when the archive is refused.
TEST_F(ZipFixture, ARefusedArchiveRemovesTheFoldersItMade)
{
    const std::string zip = dir.file("lying.zip");
    // a/b/c.txt makes the extraction create folders a and a/b. a/lie.bin declares 10 bytes but
    // unfolds to 300 KiB.
    writeRawZip(zip, {{"a/b/c.txt", "c", 1}, {"a/lie.bin", std::string(300 * 1024, 'x'), 10}});
    const fs::path fresh = target.path() / "new";
    // fresh does not exist before the call, so the extraction has to create it too.
    EXPECT_THROW(ZipFileDecompress(zip, fresh.string()), Error);
    // target must be empty afterwards: new, a and a/b are removed along with the file.
    EXPECT_TRUE(fs::is_empty(target.path()));
}

// A missing path gives its own message. A file that starts with the ZIP signature letters "PK" but
// is not a ZIP must still throw Error.
TEST_F(ZipFixture, FailsForAMissingOrBrokenArchive)
{
    const std::string missing = dir.file("missing.zip");
    try {
        ZipFileDecompress(missing, target.path().string());
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Não encontrei: " + missing);
    }
    dir.write("broken.zip", "PK this is not a zip archive");
    EXPECT_THROW(ZipFileDecompress(dir.file("broken.zip"), target.path().string()), Error);
}

} // namespace
} // namespace pix
