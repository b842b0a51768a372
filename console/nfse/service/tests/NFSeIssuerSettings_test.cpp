/*
 * Tests IssuerSettings, which loads and saves the one certificado row against the test database
 * and protects both passwords with a CertificadoSecrets key. Each test points the key-file
 * environment variable into its own temporary folder. storedRevealed reads the rows back, decodes
 * the passwords with a given key and tags whether the certificate password was stored protected.
 * Some tests route the connection through a TcpProxy that cuts it on a chosen statement; these
 * check that a save after a lost answer or a failed commit still leaves exactly one row with a
 * known id. Other tests cover older plain passwords, a wrong or missing key, values too long once
 * protected, and making, storing and reusing the key in the ini file.
 */
#include "NFSeIssuerSettings.h"

#include "DbTest.h"
#include "TcpProxy.h"
#include "QtPrinters.h"
#include "TempDir.h"
#include "TestHelpers.h"

#include "common/IniFile.h"
#include "common/SecretProtection.h"

#include <cstdlib>

// Lets gtest print a CertificadoRow in failure messages. Both passwords appear only as their
// lengths, so a failing test never shows them. Empty optionals print as NULL, and the two mail
// flags are streamed back to back as bools.
void PrintTo(const CertificadoRow& r, std::ostream* os)
{
    auto n = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("NULL"); };
    *os << "{" << n(r.id) << ", " << r.caminho_certificado.toStdString() << ", [senha " << r.senha_certificado.size()
        << "], " << r.serie_certificado.toStdString() << ", " << n(r.tipo_ambiente) << ", " << r.emailssl << r.emailtls
        << ", " << r.smtp.toStdString() << ", " << n(r.porta) << ", " << r.email.toStdString() << ", [senha "
        << r.senha.size() << "]}";
}

namespace {

class IssuerSettingsTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // The last argument 1 replaces any value already set, so every test finds its key file
        // inside its own m_dir.
        setenv("CARVOMEL_KEY_FILE", m_dir.file("user.key").c_str(), 1);
    }
    void TearDown() override { unsetenv("CARVOMEL_KEY_FILE"); }

    QString iniPath() const { return QString::fromStdString(m_dir.file("Carvomel.ini")); }
    // The stored row with the two passwords replaced by what the given key reads.
    QStringList storedRevealed(const CertificadoSecrets& secrets)
    {
        // Lists one string per stored row, ordered by id, so a test can compare the whole table
        // with a single QStringList.
        QStringList out;
        QSqlQuery q = db().select(QStringLiteral("SELECT * FROM certificado ORDER BY id"));
        while (q.next()) {
            // A stored mail password is either empty or carries the protected prefix; a plain one
            // fails the test here, whatever the key reveals.
            EXPECT_TRUE(q.value("senha").toString().isEmpty() || q.value("senha").toString().startsWith("enc:v1:"));
            // Fields are joined by '|' in a fixed order, and the two mail flags are concatenated.
            // For example, emailssl 'S' with emailtls 'N' gives "SN". NULL tipo_ambiente and porta
            // print as "NULL". The tenth field is "protected" or "plain", chosen by the stored
            // certificate password's prefix.
            out << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10")
                       .arg(q.value("caminho_certificado").toString(),
                            secrets.reveal(q.value("senha_certificado").toString()),
                            q.value("serie_certificado").toString(),
                            q.value("tipo_ambiente").isNull() ? "NULL" : q.value("tipo_ambiente").toString(),
                            q.value("emailssl").toString() + q.value("emailtls").toString(),
                            q.value("smtp").toString(),
                            q.value("porta").isNull() ? "NULL" : q.value("porta").toString(),
                            q.value("email").toString(), secrets.reveal(q.value("senha").toString()))
                       .arg(q.value("senha_certificado").toString().startsWith("enc:v1:") ? "protected" : "plain");
        }
        return out;
    }

    testsupport::TempDir m_dir;
    // Each fixture gets a newly made key, so values written by one test are never read with
    // another test's key.
    CertificadoSecrets m_secrets{QString::fromStdString(common::newSecretKeyText())};
};

// Every field is set. emailssl true and emailtls false show as "SN" in storedRevealed, and both
// passwords are non-ASCII or contain blanks, so protecting and revealing them round-trips real
// text.
CertificadoRow filled()
{
    CertificadoRow row;
    row.caminho_certificado = "/home/zantor/certificados/emissor.pfx";
    row.senha_certificado = "s3nh@ çertificado";
    row.serie_certificado = "0A1B2C3D";
    row.tipo_ambiente = 1;
    row.emailssl = true;
    row.emailtls = false;
    row.smtp = "smtp.zantor.com.br";
    row.porta = 465;
    row.email = "nfse@zantor.com.br";
    row.senha = "senha do e-mail";
    return row;
}

} // namespace

// The new row's id was read with a SELECT LAST_INSERT_ID() of its own; when the
// connection dropped there, the read was repeated on a new connection and gave 0, and
// the next "Salvar" updated id 0: nothing written, nothing said.
TEST_F(IssuerSettingsTest, TheNewRowsIdComesFromTheInsertItself)
{
    testsupport::TcpProxy proxy(DbTest::settings().host.toStdString(), DbTest::settings().port);
    DbConnection conn(DbTest::settingsThrough(proxy.port()));
    // Any statement carrying this text makes the proxy drop the connection. The save below must
    // still succeed and set edited.id, which is only possible if the id is taken from the insert's
    // own result.
    proxy.cutOn("LAST_INSERT_ID");
    IssuerSettings settings(conn);
    CertificadoRow edited = filled();
    settings.save(edited, m_secrets);
    EXPECT_EQ(edited.id, db().scalar("SELECT id FROM certificado").toInt());
    edited.smtp = "smtp2.zantor.com.br";
    // The second save must update the row found by that id. A single row with the new smtp proves
    // it neither inserted again nor updated a wrong id.
    settings.save(edited, m_secrets);
    EXPECT_EQ(storedRevealed(m_secrets),
              QStringList{"/home/zantor/certificados/emissor.pfx|s3nh@ çertificado|0A1B2C3D|1|SN|"
                          "smtp2.zantor.com.br|465|nfse@zantor.com.br|senha do e-mail|protected"});
}

TEST_F(IssuerSettingsTest, FirstSaveInsertsTheRowAndLaterSavesUpdateIt)
{
    IssuerSettings settings(db());
    CertificadoRow row = settings.load(m_secrets);
    // On an empty table, load gives a default CertificadoRow, with no id and every optional empty.
    EXPECT_EQ(row, CertificadoRow{});

    CertificadoRow edited = filled();
    settings.save(edited, m_secrets);
    ASSERT_TRUE(edited.id.has_value());
    EXPECT_EQ(storedRevealed(m_secrets),
              QStringList{"/home/zantor/certificados/emissor.pfx|s3nh@ çertificado|0A1B2C3D|1|SN|"
                          "smtp.zantor.com.br|465|nfse@zantor.com.br|senha do e-mail|protected"});

    // Fault caught: a second save of a new row inserting a second certificado row.
    edited.tipo_ambiente = 0;
    edited.porta = std::nullopt;
    edited.emailssl = false;
    edited.senha.clear();
    settings.save(edited, m_secrets);
    EXPECT_EQ(storedRevealed(m_secrets),
              QStringList{"/home/zantor/certificados/emissor.pfx|s3nh@ çertificado|0A1B2C3D|0|NN|"
                          "smtp.zantor.com.br|NULL|nfse@zantor.com.br||protected"});

    // Loading after the save returns exactly the edited row, id included, so save and load agree
    // on every field.
    EXPECT_EQ(settings.load(m_secrets), edited);
}

// An insert whose answer was lost leaves the row stored and the window without its id;
// the next "Salvar" inserted a second row while signing kept reading the first.
TEST_F(IssuerSettingsTest, ASaveAfterALostAnswerKeepsTheOneRow)
{
    const QString stored = "/home/zantor/certificados/emissor.pfx|s3nh@ çertificado|0A1B2C3D|1|SN|"
                           "smtp2.zantor.com.br|465|nfse@zantor.com.br|senha do e-mail|protected";
    IssuerSettings settings(db());
    CertificadoRow lost = filled();
    settings.save(lost, m_secrets);
    CertificadoRow again = filled();  // what the window still holds: no id
    again.smtp = "smtp2.zantor.com.br";
    // again has no id, as if the first save's answer never arrived. The save must find the stored
    // row, take its id and update it instead of inserting a second one.
    settings.save(again, m_secrets);
    EXPECT_EQ(again.id, lost.id);
    EXPECT_EQ(storedRevealed(m_secrets), QStringList{stored});

    // Cut after the insert ran, before its commit: nothing stays, and the next save
    // makes the one row.
    db().exec("DELETE FROM certificado");
    testsupport::TcpProxy proxy(DbTest::settings().host.toStdString(), DbTest::settings().port);
    DbConnection conn(DbTest::settingsThrough(proxy.port()));
    IssuerSettings cut(conn);
    CertificadoRow first = filled();
    first.smtp = "smtp2.zantor.com.br";
    // The cut falls after the insert has run but before it is committed, so the database rolls it
    // back.
    proxy.cutOn("COMMIT");
    EXPECT_THROW(cut.save(first, m_secrets), DbError);
    // Exactly one cut proves the failure came from the COMMIT and not from an earlier statement.
    EXPECT_EQ(proxy.cuts(), 1);
    // A failed save must leave the id unset. Otherwise the next save would update a row that was
    // never kept.
    EXPECT_EQ(first.id, std::nullopt);
    cut.save(first, m_secrets);
    // Two more saves give one row: the first inserts, and the second finds that row by the id it
    // was given.
    cut.save(first, m_secrets);
    EXPECT_EQ(storedRevealed(m_secrets), QStringList{stored});
    EXPECT_EQ(first.id, db().scalar("SELECT id FROM certificado").toInt());
}

TEST_F(IssuerSettingsTest, PlainPasswordsOfAnOlderRowAreReadAndStoredProtectedOnSave)
{
    // Older data: plain passwords, a NULL path and emailssl, emailtls 'S', and tipo_ambiente 2.
    db().exec("INSERT INTO certificado (id, caminho_certificado, senha_certificado, serie_certificado, tipo_ambiente, "
              "emailssl, emailtls, smtp, porta, email, senha) VALUES (7, NULL, 'antiga123', 'ABC', 2, NULL, 'S', "
              "'smtp.x', 587, 'a@x', 'mail123')");
    IssuerSettings settings(db());
    // Reading plain values needs no key at all.
    CertificadoRow row = settings.load(CertificadoSecrets(QString()));
    CertificadoRow expected;
    expected.id = 7;
    expected.senha_certificado = "antiga123";
    expected.serie_certificado = "ABC";
    expected.tipo_ambiente = 2;  // neither environment: kept as found
    expected.emailtls = true;
    expected.smtp = "smtp.x";
    expected.porta = 587;
    expected.email = "a@x";
    expected.senha = "mail123";
    EXPECT_EQ(row, expected);

    settings.save(row, m_secrets);
    // After the save, the NULL emailssl is stored as 'N' (hence "NS") and both passwords are
    // protected.
    EXPECT_EQ(storedRevealed(m_secrets), QStringList{"|antiga123|ABC|2|NS|smtp.x|587|a@x|mail123|protected"});
    // No stored value still contains either plain password in any position.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM certificado WHERE senha_certificado LIKE '%antiga%' OR senha LIKE '%mail%'"),
              QStringList{"0"});
}

TEST_F(IssuerSettingsTest, PasswordsUnderAnotherKeyOrWithoutKeyAreAClearError)
{
    IssuerSettings settings(db());
    CertificadoRow row = filled();
    settings.save(row, m_secrets);

    const CertificadoSecrets other(QString::fromStdString(common::newSecretKeyText()));
    // A value protected under another key is a read error, not wrong text handed back as a
    // password.
    EXPECT_EQ(testsupport::errorOf([&] { settings.load(other); }),
              "Não foi possível ler o valor protegido com a chave configurada.");
    // With no key at all, the error names the missing configuration instead of a failed read.
    EXPECT_EQ(testsupport::errorOf([&] { settings.load(CertificadoSecrets(QString())); }),
              "Chave de proteção das senhas do certificado não configurada.");
}

TEST_F(IssuerSettingsTest, PasswordTooLongForItsColumnOnceProtectedIsRefused)
{
    IssuerSettings settings(db());
    CertificadoRow row = filled();
    settings.save(row, m_secrets);

    // Fault caught: a protected value cut by the column can never be read again.
    struct Case { QString CertificadoRow::*field; int length; const char* error; };
    // For each password, one length is refused and a length ten characters shorter is accepted: 80
    // and 70 for the mail password, 160 and 150 for the certificate password.
    const std::vector<Case> cases = {
        {&CertificadoRow::senha, 80, "Senha do e-mail longa demais."},
        {&CertificadoRow::senha_certificado, 160, "Senha do certificado longa demais."},
    };
    for (const auto& c : cases) {
        const QStringList before = storedRevealed(m_secrets);
        CertificadoRow changed = row;
        // changed.*(c.field) writes the field named by the pointer to member, so one loop covers
        // both passwords.
        changed.*(c.field) = QString(c.length, 'x');
        EXPECT_EQ(testsupport::errorOf([&] { settings.save(changed, m_secrets); }), c.error);
        // A refused save leaves the stored row exactly as before.
        EXPECT_EQ(storedRevealed(m_secrets), before) << c.error;
        changed.*(c.field) = QString(c.length - 10, 'x');
        EXPECT_NO_THROW(settings.save(changed, m_secrets)) << c.error;
    }
}

TEST_F(IssuerSettingsTest, KeyIsMadeOnceKeptProtectedInTheSettingsAndReused)
{
    // An unrelated section is written first, to check that adding the key keeps the rest of the
    // file.
    m_dir.write("Carvomel.ini", "[Http]\nTimeoutMs=5000\n");
    // The settings are read before the key exists, as the console does at start-up.
    const InstallationSettings startUp = InstallationSettings::loadFile(iniPath());
    const CertificadoSecrets made = CertificadoSecrets::fromSettingsCreatingKey(iniPath());
    const auto ini = common::IniFile::load(m_dir.file("Carvomel.ini"));
    EXPECT_EQ(ini.value("Http", "TimeoutMs"), "5000");
    const std::string storedKey = ini.value("NFSe", "CertificadoKey");
    // The key itself is stored in its protected form, never in plain text.
    EXPECT_TRUE(common::isProtected(storedKey)) << storedKey;

    const QString stored = made.protect("segredo");
    // The settings the console read at start-up, before the key was made, reach it.
    EXPECT_EQ(CertificadoSecrets::fromSettings(startUp).reveal(stored), "segredo");
    // A later start (or another console given the same key) reads what this one wrote.
    EXPECT_EQ(CertificadoSecrets::fromSettingsCreatingKey(iniPath()).reveal(stored), "segredo");
    EXPECT_EQ(CertificadoSecrets(QString::fromStdString(common::unprotectSecret(storedKey))).reveal(stored), "segredo");
    // A second call finds the key already present and leaves it untouched instead of making a new
    // one.
    EXPECT_EQ(common::IniFile::load(m_dir.file("Carvomel.ini")).value("NFSe", "CertificadoKey"), storedKey);

    // The key copied in plain text to a second console reads the same values and is
    // protected there from its first save on.
    testsupport::TempDir second;
    const std::string plainKey = common::unprotectSecret(storedKey);
    // The plain key is written into a second ini file, as it would be when copied by hand.
    second.write("Carvomel.ini", "[NFSe]\nCertificadoKey=" + plainKey + "\n");
    const QString secondIni = QString::fromStdString(second.file("Carvomel.ini"));
    EXPECT_EQ(CertificadoSecrets::fromSettingsCreatingKey(secondIni).reveal(stored), "segredo");
    const std::string rewritten = common::IniFile::load(second.file("Carvomel.ini")).value("NFSe", "CertificadoKey");
    // Reading the plain key also rewrites it protected, and it still unprotects to the same plain
    // key.
    EXPECT_TRUE(common::isProtected(rewritten)) << rewritten;
    EXPECT_EQ(common::unprotectSecret(rewritten), plainKey);
}
