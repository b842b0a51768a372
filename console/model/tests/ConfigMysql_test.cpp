/*
 * Tests ConfigMysqlFile, which reads and writes the [BD] section of Config_Mysql.ini, and its
 * conversion to DbSettings. SetUp points CARVOMEL_KEY_FILE at a key inside the temporary folder,
 * so protected passwords in each test use that key.
 */
#include "settings/ConfigMysql.h"

#include "QtPrinters.h"
#include "TempDir.h"

#include "common/IniFile.h"
#include "common/SecretProtection.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ConfigMysqlTest : public ::testing::Test {
protected:
    // The variable is set before each test and removed after it, so the key location does not leak
    // into other tests.
    void SetUp() override { setenv("CARVOMEL_KEY_FILE", m_dir.file("key/secret.key").c_str(), 1); }
    void TearDown() override { unsetenv("CARVOMEL_KEY_FILE"); }
    QString path() const { return QString::fromStdString(m_dir.file("Config_Mysql.ini")); }
    testsupport::TempDir m_dir;
};

TEST_F(ConfigMysqlTest, ReadsEveryStateOfTheFile)
{
    struct Case {
        const char* name;
        std::string text;  // empty: no file
        ConfigMysql expected;
    };
    // The ConfigMysql fields are host, database, user, password and port. The "[bd]" case shows
    // that section and key names match regardless of case, and any port that is missing or
    // unreadable becomes 3306.
    const std::vector<Case> cases = {
        {"missing", "", {}},
        {"only server", "[BD]\nSERVIDOR=db.local\n", {"db.local", "", "", "", 3306}},
        {"plain password of an older installation",
         "[BD]\nSERVIDOR=10.0.0.5\nDATABASE=zantorsi_carvomel\nSENHA=Só p@ss\nUSUARIO=zantorsi_carvomel\n",
         {"10.0.0.5", "zantorsi_carvomel", "zantorsi_carvomel", "Só p@ss", 3306}},
        {"protected password and a port",
         "[bd]\nservidor=h\nSENHA=" + common::protectSecret("s3gr3d0") + "\nPORTA=33062\n",
         {"h", "", "", "s3gr3d0", 33062}},
        {"invalid port falls back", "[BD]\nPORTA=abc\n", {"", "", "", "", 3306}},
    };
    for (const auto& c : cases) {
        // The file is removed first, so each case starts from its own text or from no file at all.
        std::remove(path().toStdString().c_str());
        if (!c.text.empty())
            m_dir.write("Config_Mysql.ini", c.text);
        EXPECT_EQ(ConfigMysqlFile::exists(path()), !c.text.empty()) << c.name;
        EXPECT_EQ(ConfigMysqlFile::read(path()), c.expected) << c.name;
    }
}

TEST_F(ConfigMysqlTest, WritesThePasswordProtectedAndKeepsOtherLines)
{
    // A plain password found in an older file must leave the file protected after "Gravar".
    m_dir.write("Config_Mysql.ini", "; nota\n[BD]\nSENHA=antiga\n[Outro]\nX=1\n");
    const ConfigMysql config{"srv", "base", "usr", "nova senha", 3306};
    ConfigMysqlFile::write(path(), config);

    const std::string text = m_dir.read("Config_Mysql.ini");
    EXPECT_EQ(text.find("antiga"), std::string::npos);
    EXPECT_EQ(text.find("nova senha"), std::string::npos);
    // The written password is stored behind an enc:v1: prefix, and neither the old nor the new
    // plain text remains in the file.
    EXPECT_NE(text.find("SENHA=enc:v1:"), std::string::npos) << text;
    EXPECT_NE(text.find("; nota"), std::string::npos) << text;
    EXPECT_NE(text.find("[Outro]\nX=1"), std::string::npos) << text;
    EXPECT_EQ(text.find("PORTA"), std::string::npos) << "the default port adds no key";
    EXPECT_EQ(ConfigMysqlFile::read(path()), config);
}

TEST_F(ConfigMysqlTest, CreatesAMissingFileWithTheFourKeys)
{
    ConfigMysqlFile::write(path(), {"s", "d", "u", "p", 3306});
    const auto ini = common::IniFile::load(path().toStdString());
    for (const char* key : {"SERVIDOR", "DATABASE", "USUARIO", "SENHA"})
        EXPECT_TRUE(ini.find("BD", key)) << key;
}

TEST_F(ConfigMysqlTest, AnUnwritableFolderIsAnError)
{
    // The folder cannot be created under /proc, so write must report an Error and not fail
    // silently.
    EXPECT_THROW(ConfigMysqlFile::write(QStringLiteral("/proc/no-such/Config_Mysql.ini"), {}), Error);
}

TEST_F(ConfigMysqlTest, AppliesTheSettingsToTheConnection)
{
    const DbSettings s = ConfigMysqlFile::toDbSettings({"srv", "base", "usr", "pw", 3307});
    EXPECT_EQ(QStringList({s.host, s.database, s.user, s.password, QString::number(s.port)}),
              QStringList({"srv", "base", "usr", "pw", "3307"}));
}

} // namespace
