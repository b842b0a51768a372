#include "settings/InstallationSettings.h"

#include "TempDir.h"
#include "common/SecretProtection.h"

#include <gtest/gtest.h>

namespace {

// Points CARVOMEL_HOME at a folder for one test and puts the old value back.
class HomeGuard {
public:
    explicit HomeGuard(const std::string& folder) : m_old(qgetenv("CARVOMEL_HOME"))
    {
        qputenv("CARVOMEL_HOME", QByteArray::fromStdString(folder));
    }
    ~HomeGuard()
    {
        if (m_old.isEmpty())
            qunsetenv("CARVOMEL_HOME");
        else
            qputenv("CARVOMEL_HOME", m_old);
    }

private:
    QByteArray m_old;
};

} // namespace

TEST(InstallationSettings, ReadsTheDatabaseSectionFromTheHomeFolderAndUnprotectsThePassword)
{
    testsupport::TempDir home;
    qputenv("CARVOMEL_KEY_FILE", QByteArray::fromStdString(home.file("secret.key")));
    home.write("Carvomel.ini", "[Database]\nServer = db.local\nPort=3307\nSchema=vendas\nUser=app\nPassword=" +
                                   common::protectSecret("s3gr3d0") + "\n[Lookups]\nBrasilAPI=http://127.0.0.1:9/\n");
    HomeGuard guard(home.path().string());

    const InstallationSettings settings = InstallationSettings::load();
    const DbSettings db = settings.database();
    EXPECT_EQ(db.host, "db.local");
    EXPECT_EQ(db.port, 3307);
    EXPECT_EQ(db.database, "vendas");
    EXPECT_EQ(db.user, "app");
    EXPECT_EQ(db.password, "s3gr3d0");
    // A trailing slash would double the one every lookup path starts with.
    EXPECT_EQ(settings.brasilApiUrl(), "http://127.0.0.1:9");
    qunsetenv("CARVOMEL_KEY_FILE");
}

TEST(InstallationSettings, MissingFileGivesTheDefaults)
{
    testsupport::TempDir home;
    HomeGuard guard(home.path().string());

    const InstallationSettings settings = InstallationSettings::load();
    EXPECT_EQ(settings.database().port, 3306);
    EXPECT_EQ(settings.firebirdUser(), "SYSDBA");
    EXPECT_EQ(settings.firebirdPassword(), "");
    EXPECT_EQ(settings.fallbackCep(), "64000000");
    EXPECT_EQ(settings.fallbackPhone().size(), 11);
    EXPECT_EQ(settings.receitaWsUrl(), "https://receitaws.com.br");
    EXPECT_GT(settings.http().timeoutMs, 0);
    const common::SmtpOptions mail = settings.mail();
    EXPECT_EQ(mail.caBundle, "");
    EXPECT_EQ(mail.connectTimeoutMs, 10000);
    EXPECT_EQ(mail.timeoutMs, 120000);
    EXPECT_EQ(mail.retryPauseMs, 2000);
    EXPECT_EQ(mail.maxAttachmentBytes, 20u * 1024 * 1024);
    EXPECT_EQ(mail.attempts, 3);
}

TEST(InstallationSettings, ReadsTheMailSection)
{
    const InstallationSettings settings(common::IniFile::parse(
        "[Mail]\nCaBundle=/etc/carvomel/ca.pem\nConnectTimeoutMs=3000\nTimeoutMs=60000\nRetryPauseMs=500\n"
        "MaxAttachmentBytes=1048576\n"));
    const common::SmtpOptions mail = settings.mail();
    EXPECT_EQ(mail.caBundle, "/etc/carvomel/ca.pem");
    EXPECT_EQ(mail.connectTimeoutMs, 3000);
    EXPECT_EQ(mail.timeoutMs, 60000);
    EXPECT_EQ(mail.retryPauseMs, 500);
    EXPECT_EQ(mail.maxAttachmentBytes, 1048576u);
}
