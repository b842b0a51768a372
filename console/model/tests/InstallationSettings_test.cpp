#include "settings/InstallationSettings.h"

#include "TempDir.h"
#include "common/SecretProtection.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

#include <functional>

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

// A time-out of 0 is "no time-out" to the transport but no time at all to a call's
// duration: another console would take a call still in flight for one never sent. A
// time-out that is not a positive number, or a negative margin, is refused where it is
// read, naming the key; an absent or empty key keeps the default.
TEST(InstallationSettings, RefusesATimeOutThatIsNotAPositiveNumber)
{
    struct Case {
        std::string ini;
        std::function<qint64(const InstallationSettings&)> read;
        std::string error;  // empty: read as the value given
        qint64 value;
    };
    const auto http = [](const InstallationSettings& s) { return qint64(s.http().timeoutMs); };
    const auto bank = [](const InstallationSettings& s) { return qint64(s.bankTimeoutMs()); };
    const auto nfse = [](const InstallationSettings& s) { return qint64(s.nfseTimeoutMs()); };
    const auto margin = [](const InstallationSettings& s) {
        return qint64(s.callMargin(std::chrono::milliseconds(300000)).count());
    };
    const auto positive = [](const std::string& key, const std::string& text) {
        return "Configuração inválida em Carvomel.ini: " + key +
               " deve ser um número inteiro positivo de milissegundos, e está \"" + text + "\". Nada foi enviado.";
    };
    const std::vector<Case> cases = {
        {"[Http]\nTimeoutMs=0\n", http, positive("[Http] TimeoutMs", "0"), 0},
        {"[Http]\nTimeoutMs=-1\n", http, positive("[Http] TimeoutMs", "-1"), 0},
        {"[Http]\nTimeoutMs=trinta\n", http, positive("[Http] TimeoutMs", "trinta"), 0},
        {"[Http]\nTimeoutMs=\n", http, "", 30000},
        {"[Http]\nTimeoutMs=1500\n", http, "", 1500},
        {"[BoletoBB]\nTimeoutMs=0\n", bank, positive("[BoletoBB] TimeoutMs", "0"), 0},
        {"[BoletoBB]\nTimeoutMs=-30000\n", bank, positive("[BoletoBB] TimeoutMs", "-30000"), 0},
        {"", bank, "", 30000},
        {"[NFSe]\nTimeOutMs=0\n", nfse, positive("[NFSe] TimeOutMs", "0"), 0},
        {"[NFSe]\nTimeOutMs=99999999999\n", nfse, positive("[NFSe] TimeOutMs", "99999999999"), 0},
        {"", nfse, "", 120000},
        {"[Http]\nCallMarginMs=-1\n", margin,
         "Configuração inválida em Carvomel.ini: [Http] CallMarginMs deve ser um número inteiro de milissegundos, zero "
         "ou mais, e está \"-1\". Nada foi enviado.",
         0},
        {"[Http]\nCallMarginMs=0\n", margin, "", 0},
        {"", margin, "", 300000},
    };
    for (const Case& c : cases) {
        const InstallationSettings settings(common::IniFile::parse(c.ini));
        std::string error;
        qint64 value = 0;
        try {
            value = c.read(settings);
        } catch (const ValidationError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.ini;
        if (c.error.empty()) {
            EXPECT_EQ(value, c.value) << c.ini;
        }
    }
}
