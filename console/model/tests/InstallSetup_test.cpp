#include "settings/InstallSetup.h"

#include "DbTest.h"
#include "settings/InstallationSettings.h"
#include "rules/Login.h"
#include "QtPrinters.h"
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>

namespace {

class InstallSetupTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        setenv("CARVOMEL_KEY_FILE", m_dir.file("key/secret.key").c_str(), 1);
    }
    void TearDown() override { unsetenv("CARVOMEL_KEY_FILE"); }

    SetupRequest request(const QString& masterCnpj, const QString& password)
    {
        const DbSettings s = settings();
        return {{s.host, s.database, s.user, s.password, s.port}, masterCnpj, password, {}};
    }
    QString folder() const { return QString::fromStdString(m_dir.path().string()); }
    testsupport::TempDir m_dir;
};

TEST_F(InstallSetupTest, WritesBothFilesAndTheAdministratorOnce)
{
    const auto first = InstallSetup::run(folder(), request("12.345.678/0001-90", "Só eu sei"));
    EXPECT_EQ(first.masterCnpj, "12345678000190");
    EXPECT_TRUE(first.administratorCreated);
    EXPECT_EQ(first.generatedPassword, "");

    EXPECT_EQ(ConfigMysqlFile::read(ConfigMysqlFile::pathIn(folder())), request("", "").database);
    const auto installed = InstallationSettings::loadFile(folder() + "/Carvomel.ini");
    const DbSettings data = installed.database();
    EXPECT_EQ(QStringList({data.host, QString::number(data.port), data.database, data.user, data.password}),
              QStringList({settings().host, QString::number(settings().port), settings().database, settings().user,
                           settings().password}));
    EXPECT_EQ(installed.masterRepresentativeCnpj(), "12345678000190");
    // The folder the bank run's PDFs go to (one folder per due date below it).
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.path() / "boleto" / "gerados"));
    for (const char* file : {"Config_Mysql.ini", "Carvomel.ini"}) {
        if (!settings().password.isEmpty()) {
            EXPECT_EQ(m_dir.read(file).find(settings().password.toStdString()), std::string::npos) << file;
        }
    }

    EXPECT_EQ(rows("SELECT nome, usuario, senha, token, cnpj_representante, tipo_permissao FROM usuarios"),
              QStringList({"Administrador|admin|" + Login::md5("Só eu sei") + "|0|12345678000190|0"}));

    // A second run keeps the master from Carvomel.ini and adds no second administrator.
    const auto second = InstallSetup::run(folder(), request("", "outra"));
    EXPECT_EQ(second.masterCnpj, "12345678000190");
    EXPECT_FALSE(second.administratorCreated);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM usuarios"), QStringList({"1"}));
}

TEST_F(InstallSetupTest, GeneratesAPasswordWhenNoneIsGiven)
{
    const auto result = InstallSetup::run(folder(), request("", ""));
    EXPECT_EQ(result.masterCnpj, InstallSetup::defaultMasterCnpj);
    ASSERT_EQ(result.generatedPassword.size(), 20);
    const auto users = Login::usuarios(db(), result.masterCnpj);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(Login::check(users[0], result.generatedPassword, result.masterCnpj),
              (LoginResult{result.masterCnpj, "0", QString::fromLatin1(InstallSetup::administratorLogin)}));
    EXPECT_NE(InstallSetup::generatePassword(), InstallSetup::generatePassword());
}

TEST_F(InstallSetupTest, AnUnreachableDatabaseLeavesTheSetUpUndone)
{
    SetupRequest r = request("12345678000190", "x");
    r.database.servidor = "127.0.0.1";
    r.database.porta = 1;  // nothing listens there
    EXPECT_THROW(InstallSetup::run(folder(), r), DbError);
    // Without Config_Mysql.ini the next run of the set-up starts over.
    EXPECT_FALSE(ConfigMysqlFile::exists(ConfigMysqlFile::pathIn(folder())));
}

TEST_F(InstallSetupTest, RefusesAMasterCnpjThatIsNotFourteenDigits)
{
    EXPECT_THROW(InstallSetup::run(folder(), request("123", "x")), ValidationError);
    EXPECT_FALSE(ConfigMysqlFile::exists(ConfigMysqlFile::pathIn(folder())));
}

} // namespace
