// "Emitir NFSe" of the company list, driven through the main window as a user does:
// marks clicked in the grid, the button clicked, the questions answered.
#include "uWeb.h"

#include "CompanyListPage.h"
#include "NFSeIssuerSettings.h"
#include "NFSeBatch.h"

#include "Aguardando.h"
#include "DbTest.h"
#include "Fixtures.h"
#include "DialogRecorder.h"
#include "FakeNfseCity.h"
#include "NfseIssuerRow.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "SmtpSink.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestHelpers.h"
#include "WidgetDriver.h"
#include "settings/ConfigMysql.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QSqlRecord>
#include <QTableView>

#include <filesystem>

namespace {

using fixtures::master;
using fixtures::r1;
using fixtures::r2;
const QString key = QStringLiteral("MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=");

// Each test runs the real main window against a temporary installation folder, a fake city NFS-e
// service and an SMTP sink. The issue and the mailing go end to end, and their traces can be
// checked in the database, in m_city and in m_sink. m_dir is declared before the ScopedEnv members
// because their initialisers read its paths.
class EmitirNFSeTest : public DbTest {
protected:
    // The order matters. DbTest::SetUp opens the test database first. The folder then gets
    // Config_Mysql for the window's own connection and Carvomel.ini with both NFS-e URLs aimed at
    // m_city. Last, the issuer row is saved with its mail server at the sink's port.
    void SetUp() override
    {
        DbTest::SetUp();
        const QString folder = QString::fromStdString(m_dir.path().string());
        const DbSettings s = settings();
        // The window connects through this file, so it sees the companies the tests insert through
        // db().
        ConfigMysqlFile::write(ConfigMysqlFile::pathIn(folder), {s.host, s.database, s.user, s.password, s.port});
        testsupport::prepareNfseFolder(m_dir.path());
        // The holiday download after the login finds nobody listening, at once.
        m_dir.write("Carvomel.ini",
                    "[Representative]\nMasterCnpj=" + master.toStdString() + "\n[Lookups]\nBrasilAPI=http://127.0.0.1:" +
                        std::to_string(testsupport::freeLoopbackPort()) + "\n" + databaseIniSection() +
                        "[Issuer]\nCnpj=12345678000195\nInscricaoMunicipal=998877\nRazaoSocial=ZANTOR SISTEMAS LTDA\n"
                        "[NFSe]\nUrlHomologacao=" + m_city.url() + "\nUrlProducao=" + m_city.url() +
                        "\nTimeOutMs=5000\nCertificadoKey=" + key.toStdString() + "\n[Mail]\nRetryPauseMs=0\n");
        // The issuer row's mail settings name m_sink's port, so every note e-mail lands in
        // m_sink.messages().
        CertificadoRow row = testsupport::nfseIssuerRow(QStringLiteral("notas@zantor.com.br"), m_sink.port());
        IssuerSettings(db()).save(row, CertificadoSecrets(key));
    }

    // Adds a company of the given reseller with every field an issue and a mail need filled in.
    // Passing selecao "S" marks it before the window opens; the default "N" leaves it unmarked.
    void insert(const QString& razao, const QString& representante, const QString& selecao = QStringLiteral("N"))
    {
        fixtures::insertCompany(db(), {.razao = razao, .fantasia = "FANTASIA", .numero = "10", .cep = "64000100",
                                       .codibge = "2211001", .email = "cliente@exemplo.com.br", .fone = "86999990000",
                                       .selecao = selecao, .vlmensal = 100, .tipoplano = "MENSAL",
                                       .boletosabertos = 0, .reseller = representante});
    }

    // Builds the main window with a login runner that answers at once with the reseller, level "0"
    // and user "admin", so no login dialog appears. Processing events once lets the login and the
    // first list load finish before the test goes on.
    std::unique_ptr<TForm1> start(const QString& representante)
    {
        auto form = std::make_unique<TForm1>(m_dialogs, QString::fromStdString(m_dir.path().string()));
        form->setLoginRunner([representante](TForm1&) { return std::optional<LoginResult>({representante, "0", "admin"}); });
        form->resize(1400, 800);
        form->show();
        QCoreApplication::processEvents();  // FormShow runs from the message loop
        return form;
    }

    // Scrolling comes first because visualRect gives an empty rect for a row outside the viewport,
    // and the click would then miss the mark cell.
    static void clickMark(TForm1& form, int row)
    {
        auto* grid = widgets::find<QTableView>(form, "DBGrid3");
        const QModelIndex index = form.QryConsulta().index(row, form.QryConsulta().record().indexOf("selecao"));
        grid->scrollTo(index);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
    }

    // Returns one "razao|selecao" string per listed row, in the grid's order.
    static QStringList listed(TForm1& form) { return rows(form.QryConsulta(), {"razao", "selecao"}); }

    testsupport::TempDir m_dir;
    // Points the key file into the temporary folder, next to everything else the window reads.
    testsupport::ScopedEnv m_keyFile{"CARVOMEL_KEY_FILE", m_dir.file("key/secret.key")};
    testsupport::ScopedEnv m_home{"CARVOMEL_HOME", m_dir.path().string()};
    testsupport::ScopedEnv m_store{"CARVOMEL_CERT_STORE", (m_dir.path() / "certificados").string()};
    testsupport::FakeNfseCity m_city;
    testsupport::SmtpSink m_sink;
    // Records every box the window shows and hands out the answers queued with answerNext. A
    // question with nothing queued is taken as No, which the second test relies on.
    DialogRecorder m_dialogs;
};

// A reseller marks two of its companies, issues their notes and mails them; its other
// company and another reseller's marked company are left alone.
TEST_F(EmitirNFSeTest, TheButtonIssuesAndMailsTheMarkedCompaniesThenClearsTheMarks)
{
    insert("ALFA LTDA", r1);
    insert("BETA LTDA", r1);
    insert("GAMA LTDA", r1);
    // This company is already marked but belongs to another reseller. It shows that only r1's
    // marks are issued and that r1's window does not list it.
    insert("OUTRA REVENDA LTDA", r2, "S");
    auto form = start(r1);
    // Rows 0 and 2 are ALFA and GAMA; BETA stays unmarked.
    clickMark(*form, 0);
    clickMark(*form, 2);
    ASSERT_EQ(listed(*form), QStringList({"ALFA LTDA|S", "BETA LTDA|N", "GAMA LTDA|S"}));

    // Two Yes answers: the first confirms the issue, the second the mailing of the authorised
    // notes.
    m_dialogs.answerNext(true);
    m_dialogs.answerNext(true);
    widgets::click(*form, "BtnEmitirNFSe");

    // The order proves that the summary counts both notes before the mailing question is asked,
    // and that both mails went out.
    EXPECT_EQ(m_dialogs.shown(),
              (std::vector<ShownDialog>{
                  {"confirmation", "Deseja emitir NFSe para os clientes selecionados?", {}},
                  {"information", "Processo de Emissão Finalizado!\r\n2 Notas Emitidas com Sucesso.", {}},
                  {"confirmation",
                   "Emissão concluída! Deseja enviar o XML e PDF por e-mail para os clientes com nota Autorizada?", {}},
                  {"information", "2 e-mail(s) de NFS-e enviado(s) com sucesso!", {}}}));
    // Ordering by id lists the notes in the order they were issued.
    EXPECT_EQ(rows("SELECT e.razao, n.situacao FROM nfse_emitidas n JOIN empresa e ON e.codigo = n.fk_empresa "
                   "ORDER BY n.id"),
              QStringList({"ALFA LTDA|AUTORIZADA", "GAMA LTDA|AUTORIZADA"}));
    std::vector<std::string> subjects;
    for (const auto& mail : m_sink.messages())
        subjects.push_back(mail.subject);
    // One mail goes out per authorised note, and none for BETA or for the other reseller's
    // company.
    EXPECT_EQ(subjects, (std::vector<std::string>{"Nota Fiscal de Serviço Eletrônica - ALFA LTDA",
                                                  "Nota Fiscal de Serviço Eletrônica - GAMA LTDA"}));
    // After the batch the reloaded list shows every mark cleared.
    EXPECT_EQ(listed(*form), QStringList({"ALFA LTDA|N", "BETA LTDA|N", "GAMA LTDA|N"}));
    // The other reseller's mark survives the batch.
    EXPECT_EQ(rows("SELECT selecao FROM empresa WHERE cnpj_representante = :r", {{":r", r2}}), QStringList({"S"}));
    // Once the batch ends, the company list is usable again and the waiting window is gone.
    EXPECT_TRUE(form->listaEmpresas().isEnabled());
    EXPECT_EQ(FrmAguardar, nullptr);
}

TEST_F(EmitirNFSeTest, NoAtTheFirstQuestionChangesNothing)
{
    insert("ALFA LTDA", r1, "S");
    auto form = start(r1);
    // No answer is queued, so the question is declined. m_city receiving nothing shows that no
    // request reached the service.
    widgets::click(*form, "BtnEmitirNFSe");
    EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{
                                     {"confirmation", "Deseja emitir NFSe para os clientes selecionados?", {}}}));
    EXPECT_EQ(m_city.receivedCount(), 0u);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM nfse_emitidas"), QStringList({"0"}));
    EXPECT_EQ(listed(*form), QStringList({"ALFA LTDA|S"}));
}

// A failure of the issue reaches the error box after the list is refreshed; the mailing
// question is not asked, and the company it never issued keeps its mark.
TEST_F(EmitirNFSeTest, AFailedIssueIsShownAfterTheListIsRefreshed)
{
    insert("ALFA LTDA", r1, "S");
    // With no certificate row, the issue fails before any request is sent.
    db().exec("DELETE FROM certificado");
    auto form = start(r1);
    // Only one answer is queued, because the failure stops the run before the mailing question.
    m_dialogs.answerNext(true);
    widgets::click(*form, "BtnEmitirNFSe");
    EXPECT_EQ(m_dialogs.shown(),
              (std::vector<ShownDialog>{{"confirmation", "Deseja emitir NFSe para os clientes selecionados?", {}},
                                        {"error", "Atenção: Nenhum certificado configurado no banco de dados!", {}}}));
    // The mark stays because that company got no note, and the list is enabled again.
    EXPECT_EQ(listed(*form), QStringList({"ALFA LTDA|S"}));
    EXPECT_TRUE(form->listaEmpresas().isEnabled());
}

} // namespace
