/*
 * Drives the certificate-settings window (TFrmCertificado) through its widgets against a test
 * database, and checks both what the form shows and the certificado row it writes. SetUp points
 * the key-file environment variable into a temporary directory. Each window is then built from the
 * installation settings file in that same directory, and stored() reads rows back through secrets
 * built from those settings, so passwords are compared as typed. DialogRecorder answers every
 * dialog: a test queues answers before the click that opens one, then compares the list of dialogs
 * shown.
 */
#include "NFSeIssuerWindow.h"

#include "DbTest.h"
#include "Fixtures.h"
#include "DialogRecorder.h"
#include "WidgetDriver.h"
#include "QtPrinters.h"
#include "TempDir.h"

#include "common/SecretProtection.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <cstdlib>

namespace {

using widgets::click;
using widgets::find;
using widgets::type;

class CertificadoWindowTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // Set before any window opens, so the window and stored() both look for the password key
        // inside the temporary directory; TearDown unsets it so the next test starts without it.
        setenv("CARVOMEL_KEY_FILE", m_dir.file("user.key").c_str(), 1);
    }
    void TearDown() override { unsetenv("CARVOMEL_KEY_FILE"); }

    // The scope's first member is the user's reseller and the second the main reseller, as
    // open({fixtures::r1, fixtures::master}) below shows; the default acts as a user of the main
    // reseller.
    std::unique_ptr<TFrmCertificado> open(const ResellerScope& scope = {fixtures::master, fixtures::master})
    {
        // The installation settings as the program reads them at start-up.
        auto w = std::make_unique<TFrmCertificado>(
            db(), m_dialogs, InstallationSettings::loadFile(QString::fromStdString(m_dir.file("Carvomel.ini"))),
            scope);
        w->show();
        // Lets the window finish what it does on showing, such as loading the stored row, before
        // the test reads any widget.
        QCoreApplication::processEvents();
        return w;
    }
    static QString text(QWidget& w, const char* name) { return find<QLineEdit>(w, name)->text(); }
    // The row as the NFS-e side reads it, passwords through the installation's key.
    QStringList stored()
    {
        // Built from the same ini file the window read, so reveal() uses the key the window used
        // to protect the passwords.
        const auto secrets = CertificadoSecrets::fromSettings(
            InstallationSettings::loadFile(QString::fromStdString(m_dir.file("Carvomel.ini"))));
        QStringList out;
        QSqlQuery q = db().select("SELECT * FROM certificado ORDER BY id");
        // Each row becomes one pipe-joined string in the column order path|certificate
        // password|serial|environment|SSL|TLS|SMTP|port|e-mail|mail password, so one comparison
        // checks a whole row and a second row would show up as a second entry.
        while (q.next())
            out << QStringList{q.value("caminho_certificado").toString(),
                               secrets.reveal(q.value("senha_certificado").toString()),
                               q.value("serie_certificado").toString(), q.value("tipo_ambiente").toString(),
                               q.value("emailssl").toString(), q.value("emailtls").toString(),
                               q.value("smtp").toString(), q.value("porta").toString(), q.value("email").toString(),
                               secrets.reveal(q.value("senha").toString())}
                       .join('|');
        return out;
    }

    // Holds the key file and Carvomel.ini for the life of the fixture.
    testsupport::TempDir m_dir;
    DialogRecorder m_dialogs;
};

} // namespace

TEST_F(CertificadoWindowTest, SavesTheFirstRowOfAnEmptyTableThenUpdatesIt)
{
    auto w = open();
    EXPECT_EQ(w->windowTitle(), "Configurações de Certificado");
    // Queued before the click: the certificate picker opened by EdtSerieCertBtn returns this
    // serial.
    m_dialogs.answerCertificate("0A1B2C3D");
    type(*w, "EdtSenhaCert", "senha cert");
    click(*w, "EdtSerieCertBtn");
    // The picker gets the typed password to open the store's PKCS#12 files.
    EXPECT_EQ(m_dialogs.lastCertificatePassword(), "senha cert");
    click(*w, "RbProducao");
    type(*w, "EdtSmtp", "smtp.zantor.com.br");
    type(*w, "EdtPorta", "5a8-7");  // only the digits stay
    type(*w, "EdtEmail", "nfse@zantor.com.br");
    type(*w, "EdtSenhaEmail", "senha mail");
    click(*w, "ChkTLS");
    // The field rejected the letter and the dash as they were typed, leaving 587.
    EXPECT_EQ(text(*w, "EdtPorta"), "587");
    EXPECT_EQ(find<QLineEdit>(*w, "EdtSenhaCert")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(find<QLineEdit>(*w, "EdtSenhaEmail")->echoMode(), QLineEdit::Password);

    click(*w, "BtnSalvar");
    // The path is empty because no file was picked; RbProducao is stored as 1, and with only
    // ChkTLS ticked emailssl is N and emailtls S.
    EXPECT_EQ(stored(), QStringList{"|senha cert|0A1B2C3D|1|N|S|smtp.zantor.com.br|587|nfse@zantor.com.br|senha mail"});
    click(*w, "RbHomologacao");
    click(*w, "BtnSalvar");
    // Still one row after the second save, with only the environment changed to 0, so the second
    // save updated the row the first one inserted.
    EXPECT_EQ(stored(), QStringList{"|senha cert|0A1B2C3D|0|N|S|smtp.zantor.com.br|587|nfse@zantor.com.br|senha mail"});
    const std::vector<ShownDialog> expected = {{"selectCertificate", "", ""},
                                               {"information", "Configurações Salvas Com Sucesso!", ""},
                                               {"information", "Configurações Salvas Com Sucesso!", ""}};
    EXPECT_EQ(m_dialogs.shown(), expected);
}

TEST_F(CertificadoWindowTest, ShowsTheStoredRowAndPickersChangeOnlyWhenAnswered)
{
    // Inserted before open(), so the window loads it on showing: tipo_ambiente 1 checks RbProducao
    // and emailssl S ticks ChkSSL.
    db().exec("INSERT INTO certificado (caminho_certificado, senha_certificado, serie_certificado, tipo_ambiente, "
              "emailssl, emailtls, smtp, porta, email, senha) VALUES ('/c/velho.pfx', 'antiga', 'ABC', 1, 'S', 'N', "
              "'smtp.x', 25, 'a@x', 'mail')");
    auto w = open();
    EXPECT_EQ(text(*w, "EdtCaminhoCert"), "/c/velho.pfx");
    EXPECT_EQ(text(*w, "EdtSenhaCert"), "antiga");
    EXPECT_TRUE(find<QRadioButton>(*w, "RbProducao")->isChecked());
    EXPECT_TRUE(find<QCheckBox>(*w, "ChkSSL")->isChecked());
    EXPECT_FALSE(find<QCheckBox>(*w, "ChkTLS")->isChecked());

    // Cancelled pickers keep what was there.
    click(*w, "EdtSerieCertBtn");
    click(*w, "EdtCaminhoCertBtn");
    EXPECT_EQ(text(*w, "EdtSerieCert"), "ABC");
    EXPECT_EQ(text(*w, "EdtCaminhoCert"), "/c/velho.pfx");
    // A new file clears the serial, which selects the certificate that signs.
    m_dialogs.answerFileName("/c/novo.pfx");
    click(*w, "EdtCaminhoCertBtn");
    EXPECT_EQ(text(*w, "EdtCaminhoCert"), "/c/novo.pfx");
    EXPECT_EQ(text(*w, "EdtSerieCert"), "");
    const ShownDialog fileDialog{"openFile", "Certificados Digitais (*.pfx);;Todos os Arquivos (*.*)", ""};
    // Three dialogs: the cancelled certificate picker, the cancelled file picker and the answered
    // file picker, both file pickers with the same filter.
    EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{{"selectCertificate", "", ""}, fileDialog, fileDialog}));

    // Leaving drops the edit; the next showing reads the row again.
    click(*w, "BtnSair");
    EXPECT_FALSE(w->isVisible());
    w->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(text(*w, "EdtCaminhoCert"), "/c/velho.pfx");
    EXPECT_EQ(text(*w, "EdtSerieCert"), "ABC");
    // The new path and cleared serial never reached the table, since nothing was saved before
    // Sair.
    EXPECT_EQ(stored(), QStringList{"/c/velho.pfx|antiga|ABC|1|S|N|smtp.x|25|a@x|mail"});
}

TEST_F(CertificadoWindowTest, UnreadablePasswordsShowTheErrorAndSavingStaysOff)
{
    // The certificate password is protected with a newly generated key instead of the
    // installation's key file, so the window cannot reveal it on loading.
    db().exec("INSERT INTO certificado (senha_certificado, senha) VALUES (:s, '')",
              {{":s", QString::fromStdString(common::protectSecretWithKey("x", common::newSecretKeyText()))}});
    auto w = open();
    // The error is shown while the window opens, before the test touches anything.
    EXPECT_EQ(m_dialogs.shown(),
              (std::vector<ShownDialog>{{"error", "Chave de proteção das senhas do certificado não configurada.", ""}}));
    // Fault caught: saving the empty form would insert a second row beside the unread one.
    EXPECT_FALSE(find<QPushButton>(*w, "BtnSalvar")->isEnabled());
}

// The certificate and the mail account are the vendor's: another reseller's user may
// neither read them (the passwords) nor save over them, also by calling the handler.
TEST_F(CertificadoWindowTest, OnlyTheMastersUsersLoadAndSaveTheRow)
{
    {
        // The inner block destroys the master's window before another reseller's user opens one.
        auto master = open();
        type(*master, "EdtSmtp", "smtp.zantor.com.br");
        type(*master, "EdtSenhaEmail", "senha mail");
        click(*master, "BtnSalvar");
    }
    const QStringList before = stored();
    m_dialogs.clear();
    auto w = open({fixtures::r1, fixtures::master});
    // The stored SMTP host and mail password are not loaded into this user's form.
    EXPECT_EQ(text(*w, "EdtSmtp"), "");
    EXPECT_EQ(text(*w, "EdtSenhaEmail"), "");
    EXPECT_FALSE(find<QPushButton>(*w, "BtnSalvar")->isEnabled());
    type(*w, "EdtSmtp", "smtp.intruso.com");
    // Calling the handler directly gets past the disabled button; the handler refuses on its own.
    w->BtnSalvarClick();
    const ShownDialog refused{"error", "Somente usuários do representante principal podem alterar as configurações "
                                       "do certificado.", ""};
    // One refusal comes from opening the window, since the dialogs were cleared just before, and
    // one from the direct call; the row is unchanged.
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({refused, refused}));
    EXPECT_EQ(stored(), before);
}
