/*
 * Tests common::IniFile against in-memory text and a temporary file. The tests cover lookup that
 * ignores case for sections and keys, edits that keep unrelated lines in place, and saving with
 * owner-only permissions followed by reloading.
 */
#include "common/IniFile.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(IniFile, ReadsSectionsAndKeysWithoutCase)
{
    // Both CRLF and LF line endings appear, and the blanks around the value are trimmed. The value
    // is split at the first '=' only, so "Senha=a=b" reads back as "a=b".
    const auto ini = common::IniFile::parse("; comment\r\n[BD]\r\nSERVIDOR = 10.0.0.1 \r\nSenha=a=b\r\n[Outro]\nx=1\n");
    EXPECT_EQ(ini.value("bd", "servidor"), "10.0.0.1");
    EXPECT_EQ(ini.value("BD", "SENHA"), "a=b");
    EXPECT_EQ(ini.value("BD", "USUARIO", "none"), "none");
    EXPECT_FALSE(ini.find("Outro", "y").has_value());
}

TEST(IniFile, KeepsOtherLinesWhenWritingBack)
{
    auto ini = common::IniFile::parse("; keep me\n[BD]\nSERVIDOR=a\n[X]\nk=v\n");
    ini.setValue("BD", "SERVIDOR", "b");
    ini.setValue("BD", "DATABASE", "c");
    ini.setValue("Novo", "k", "v2");
    // A new key goes at the end of its own section, before [X]. A section that did not exist is
    // added at the end of the text.
    EXPECT_EQ(ini.text(), "; keep me\n[BD]\nSERVIDOR=b\nDATABASE=c\n[X]\nk=v\n[Novo]\nk=v2\n");
    // A value with a line break would split into a second line on save, so setValue refuses it.
    EXPECT_THROW(ini.setValue("BD", "a", "line\nbreak"), common::Error);
}

TEST(IniFile, SavesAtomicallyWithTheGivenMode)
{
    testsupport::TempDir dir;
    common::IniFile ini;
    ini.setValue("BD", "SENHA", "x");
    ini.save(dir.file("c.ini"));
    EXPECT_EQ(dir.read("c.ini"), "[BD]\nSENHA=x\n");
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("c.ini").c_str(), &info), 0);
    // Only the permission bits are compared: 0600 is read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(common::IniFile::load(dir.file("c.ini")).value("bd", "senha"), "x");
    // A missing file loads as an empty document instead of raising.
    EXPECT_FALSE(common::IniFile::load(dir.file("missing.ini")).hasSection("BD"));
}
