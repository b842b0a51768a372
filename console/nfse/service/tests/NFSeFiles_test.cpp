#include "NFSeFiles.h"

#include "QtPrinters.h"
#include "TempDir.h"
#include "TestHelpers.h"

#include <QDir>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace {

TEST(NFSeFiles, NoteFileIsUtf8WithBomAndCrLfOnEveryLine)
{
    struct Case { QString xml; QByteArray bytes; };
    const std::vector<Case> cases = {
        {QStringLiteral("<a>\n<b>ç</b>\n</a>"), "\xEF\xBB\xBF<a>\r\n<b>\xC3\xA7</b>\r\n</a>\r\n"},
        // A final line break makes no empty last line; CR LF and a lone CR end lines too.
        {QStringLiteral("<a>\r\n<b/>\r</a>\n"), "\xEF\xBB\xBF<a>\r\n<b/>\r\n</a>\r\n"},
        {QStringLiteral("<a/>"), "\xEF\xBB\xBF<a/>\r\n"},
        {QStringLiteral("<a>\n\n</a>"), "\xEF\xBB\xBF<a>\r\n\r\n</a>\r\n"},
        {QString(), "\xEF\xBB\xBF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NFSeFiles::noteFileBytes(c.xml), c.bytes) << c.xml.toStdString();
}

TEST(NFSeFiles, FileNamesTakeDigitsOnly)
{
    const QString home = QStringLiteral("/inst");
    EXPECT_EQ(NFSeFiles::xmlPath(home, QStringLiteral("2603150930120")), QStringLiteral("/inst/XMLs/2603150930120-nfse.xml"));
    EXPECT_EQ(NFSeFiles::pdfPath(home, QStringLiteral("260315093012")), QStringLiteral("/inst/XMLs/PDF/260315093012-nfse.pdf"));
    // A stored number that is not the console's own stamp must not name a path.
    for (const char* bad : {"", "../../etc/passwd", "12/34", "12 34", "١٢٣", "123456789012345678901", "12a"}) {
        EXPECT_FALSE(NFSeFiles::isRpsNumber(QString::fromUtf8(bad))) << bad;
        EXPECT_EQ(testsupport::errorOf([&] { NFSeFiles::xmlPath(home, QString::fromUtf8(bad)); }),
                  "Número do RPS inválido para nome de arquivo: \"" + std::string(bad) + "\".")
            << bad;
    }
}

TEST(NFSeFiles, WritesThroughATemporaryFileAndReplacesWhole)
{
    testsupport::TempDir dir;
    const QString path = QString::fromStdString(dir.file("XMLs/PDF/1-nfse.xml"));
    NFSeFiles::writeAtomically(path, "first, longer content");
    NFSeFiles::writeAtomically(path, "second");
    EXPECT_EQ(dir.read("XMLs/PDF/1-nfse.xml"), "second");
    // Nothing else stays in the folder (no temporary file left over).
    EXPECT_EQ(QDir(QString::fromStdString(dir.file("XMLs/PDF"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("1-nfse.xml")});
}

// Note files were written 0644: customer data readable by every local user.
TEST(NFSeFiles, OnlyTheConsolesUserMayReadANoteFile)
{
    testsupport::TempDir dir;
    const auto modeOf = [&](const char* name) {
        struct stat info{};
        EXPECT_EQ(::stat(dir.file(name).c_str(), &info), 0) << name;
        return info.st_mode & 0777;
    };
    NFSeFiles::writeAtomically(QString::fromStdString(dir.file("XMLs/1-nfse.xml")), "<nota/>");
    EXPECT_EQ(modeOf("XMLs/1-nfse.xml"), 0600u);
    // An older file left readable by all is replaced by one that is not.
    std::filesystem::permissions(dir.file("XMLs/1-nfse.xml"), std::filesystem::perms(0644));
    NFSeFiles::writeAtomically(QString::fromStdString(dir.file("XMLs/1-nfse.xml")), "<nota/>");
    EXPECT_EQ(modeOf("XMLs/1-nfse.xml"), 0600u);
}

} // namespace
