#include "uWeb.h"

#include "CompanyBatchBar.h"
#include "CompanyListPage.h"
#include "CompanyRecordPage.h"
#include "settings/ConfigMysql.h"

#include "BillingAnswers.h"
#include "DbTest.h"
#include "Fixtures.h"
#include "DialogRecorder.h"
#include "FakeHttpServer.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "TcpProxy.h"
#include "TempDir.h"
#include "TestHelpers.h"
#include "WidgetDriver.h"

#include <nlohmann/json.hpp>

#include <atomic>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTabWidget>
#include <QTableView>
#include <QTest>


using testsupport::FakeResponse;
using testsupport::RecordedRequest;

namespace {

using fixtures::master;
const QDate today(2026, 1, 20);

using testsupport::bankAccepts;

// The console against fake EFI, bank, CNPJ and postal-code services, a user logged in.
class RecordTabTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        m_server.setHandler([this](const RecordedRequest& r) {
            if (r.path == "/v1/authorize" || r.path == "/oauth/token")
                return FakeResponse(200, R"({"access_token": "tok"})");
            if (r.path.rfind("/ws/", 0) == 0)
                return FakeResponse(200, R"({"cep": "64000-100", "logradouro": "Rua Nova", "bairro": "Fatima",
                                            "localidade": "Teresina", "uf": "PI", "ibge": "2211001"})");
            if (r.path == "/v1/charge/one-step" && m_efiFails)
                return FakeResponse(500, "{}");
            if (r.path == "/v1/charge/one-step") {
                const auto body = nlohmann::json::parse(r.body);
                const int id = 7000 + ++m_charges;
                return FakeResponse(200, nlohmann::json{{"data",
                    {{"barcode", "1"}, {"pix", {{"qrcode", "P"}, {"qrcode_image", "I"}}},
                     {"link", "https://pay.exemplo.com.br/l"},
                     {"pdf", {{"charge", "https://download.exemplo.com.br/" + std::to_string(id) + ".pdf"}}},
                     {"expire_at", body.at("payment").at("banking_billet").at("expire_at")}, {"charge_id", id},
                     {"status", "waiting"}, {"total", body.at("items").at(0).at("value")}}}}.dump());
            }
            if (r.path == "/cobrancas/v2/boletos")
                return FakeResponse(201, bankAccepts(r.body));
            if (r.path.find("/cancel") != std::string::npos || r.path.find("/billet/resend") != std::string::npos)
                return FakeResponse(200, R"({"code": 200})");
            return FakeResponse(404, "{}");
        });
        const DbSettings s = consoleDatabase();
        const QString folder = QString::fromStdString(m_dir.path().string());
        ConfigMysqlFile::write(ConfigMysqlFile::pathIn(folder), {s.host, s.database, s.user, s.password, s.port});
        const std::string url = m_server.baseUrl();
        m_dir.write("Carvomel.ini", "[Representative]\nMasterCnpj=" + master.toStdString() + "\n[Lookups]\nBrasilAPI=" +
                                        url + "\nViaCEP=" + url + "\nReceitaWS=" + url + "\n[EFI]\nApiUrl=" + url +
                                        "\nClientId=id\nClientSecret=secret\n[BoletoBB]\nOAuthUrl=" + url +
                                        "/oauth/token\nApiUrl=" + url +
                                        "\nClientId=c\nClientSecret=s\nDeveloperKey=k\nConvenio=1234567\n"
                                        "[Http]\nTimeoutMs=3000\n" + databaseIniSection(s));
        std::filesystem::create_directories(m_dir.path() / "boleto" / "gerados");
        fixtures::insertCompany(db(), {.cnpj = "12345678000190", .razao = "FARMACIA BOA VIDA", .fantasia = "BOA VIDA",
                                       .numero = "10", .cep = "64000100", .email = "a@b.com.br",
                                       .fone = "86999123456", .vencimento = "2026-01-31", .selecao = "N",
                                       .vlmensal = "150.50", .tipoplano = "MENSAL", .reseller = master});
        m_form = std::make_unique<TForm1>(m_dialogs, folder);
        m_form->setToday([] { return today; });
        m_form->setLoginRunner([](TForm1&) { return std::optional<LoginResult>({master, "0", "ana.souza"}); });
        m_form->resize(1400, 900);
        m_form->show();
        QCoreApplication::processEvents();
    }

    // Where the console's connections go.
    virtual DbSettings consoleDatabase() const { return settings(); }

    void openFirstCompany() { openCompanyAt(0); }
    void openCompanyAt(int row)
    {
        auto* grid = widgets::find<QTableView>(*m_form, "DBGrid3");
        const QModelIndex index =
            m_form->QryConsulta().index(row, m_form->QryConsulta().record().indexOf("razao"));
        grid->scrollTo(index);
        const QPoint at = grid->visualRect(index).center();
        // A double click is a click followed by the double-click event, as on screen.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
    }
    QString edit(const char* name) { return widgets::find<QLineEdit>(*m_form, name)->text(); }
    int gridRows(const char* grid) { return widgets::find<QTableView>(*m_form, grid)->model()->rowCount(); }
    int openBoletoRows() { return gridRows("DBGrid2"); }
    void selectOpenBoleto(int row)
    {
        auto* grid = widgets::find<QTableView>(*m_form, "DBGrid2");
        grid->setCurrentIndex(grid->model()->index(row, 3));
    }

    testsupport::FakeHttpServer m_server;
    testsupport::TempDir m_dir;
    testsupport::ScopedEnv m_keyFile{"CARVOMEL_KEY_FILE", m_dir.file("key/secret.key")};
    testsupport::ScopedEnv m_home{"CARVOMEL_HOME", m_dir.path().string()};
    DialogRecorder m_dialogs;
    std::unique_ptr<TForm1> m_form;
    int m_charges = 0;
    std::atomic<bool> m_efiFails = false;
};

// The console with every connection of its own through a proxy, which stops and
// starts the database server as far as the console can tell.
class RecordTabServerGoneTest : public RecordTabTest {
protected:
    void TearDown() override
    {
        m_form.reset();
        RecordTabTest::TearDown();
    }
    DbSettings consoleDatabase() const override { return settingsThrough(m_proxy.port()); }
    void stopServer()
    {
        m_proxy.refuseNewConnections(true);
        m_proxy.dropConnections();
    }
    void startServer() { m_proxy.refuseNewConnections(false); }

    testsupport::TcpProxy m_proxy{settings().host.toStdString(), settings().port};
};

} // namespace

TEST_F(RecordTabTest, OpensEditsSavesAndStartsANewCompany)
{
    openFirstCompany();
    EXPECT_EQ(widgets::find<QTabWidget>(*m_form, "PageControl1")->currentWidget()->objectName(), "TabDadosEmpresa");
    EXPECT_EQ(edit("edtRazao"), "FARMACIA BOA VIDA");
    EXPECT_EQ(edit("edt_valor_mensal"), "150,50");
    EXPECT_EQ(edit("EdtVencimento"), "31/01/2026");

    widgets::type(*m_form, "edtRazao", "FARMACIA BOA VIDA LTDA");
    widgets::type(*m_form, "edt_valor_mensal", "1.250,00");
    widgets::click(*m_form, "Button2");
    EXPECT_EQ(rows("SELECT razao, vlmensal FROM empresa"), QStringList({"FARMACIA BOA VIDA LTDA|1250.00"}));
    EXPECT_EQ(m_form->QryConsulta().value(0, "razao").toString(), "FARMACIA BOA VIDA LTDA");

    // Letters in a money edit: the usual "Erro:" box naming the text, nothing written.
    widgets::type(*m_form, "edt_valor_mensal", "abc");
    widgets::click(*m_form, "Button2");
    EXPECT_EQ(m_dialogs.shown().back(), (ShownDialog{"error", "Erro:'abc' não é um valor válido", ""}));
    EXPECT_EQ(rows("SELECT vlmensal FROM empresa"), QStringList({"1250.00"}));

    widgets::click(*m_form, "SpeedButton6");
    for (const char* name : {"edtCodigo", "edtCNPJ", "edtRazao", "edt_valor_mensal", "edtEmail"})
        EXPECT_EQ(edit(name), "") << name;
    EXPECT_EQ(edit("edtCadastro"), "20/01/2026");
    widgets::type(*m_form, "edtCNPJ", "98765432000198");
    // The lookup menu: ReceitaWS, then the postal code of the answer.
    m_server.setHandler([base = m_server.baseUrl()](const RecordedRequest& r) {
        if (r.path.rfind("/ws/", 0) == 0)
            return FakeResponse(200, R"({"cep": "64000-100", "logradouro": "Rua Nova", "bairro": "Fatima",
                                        "localidade": "Teresina", "uf": "PI", "ibge": "2211001"})");
        return FakeResponse(200, R"({"status": "OK", "nome": "NOVA FARMACIA", "fantasia": "NOVA", "logradouro": "R",
            "numero": "1", "bairro": "B", "municipio": "TERESINA", "uf": "PI", "cep": "64000100",
            "email": "n@nova.com.br", "complemento": null, "telefone": "86999123456"})");
    });
    widgets::find<QAction>(*m_form, "ReceitasWS1")->trigger();
    EXPECT_EQ(edit("edtRazao"), "NOVA FARMACIA");
    EXPECT_EQ(edit("edtEndereco"), "Rua Nova");
    EXPECT_EQ(edit("EdtCodIbge"), "2211001");
    widgets::click(*m_form, "Button2");
    widgets::click(*m_form, "Button2");  // the second save updates the same company
    // Stored active, so the refreshed list shows it, and the second save keeps it so.
    EXPECT_EQ(rows("SELECT razao, ativo, cnpj_representante FROM empresa ORDER BY codigo"),
              QStringList({"FARMACIA BOA VIDA LTDA|S|" + master, "NOVA FARMACIA|S|" + master}));
    EXPECT_EQ(m_form->QryConsulta().rowCount(), 2);
}

// A new company saved once showed its "Ativo" box unticked, so the second "Gravar"
// cancelled it; the due date it was given and the amount it was read as stayed hidden
// behind what was typed ("1.250" was stored as 1,25).
TEST_F(RecordTabTest, AfterSavingTheRecordShowsWhatWasStored)
{
    widgets::click(*m_form, "SpeedButton6");
    widgets::type(*m_form, "edtCNPJ", "ABC12345678901");
    widgets::type(*m_form, "edtRazao", "NOVA FARMACIA");
    widgets::type(*m_form, "edtEmail", "n@nova.com.br");
    widgets::type(*m_form, "edt_valor_mensal", "1.250");
    widgets::type(*m_form, "EdtVencimento", "31/02/2026");
    m_dialogs.clear();
    widgets::click(*m_form, "Button2");
    EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{
                                     {"error",
                                      "Erro:CNPJ inválido: \"ABC12345678901\". Informe os 14 dígitos de um CNPJ com "
                                      "os dígitos verificadores corretos.",
                                      ""}}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM empresa"), QStringList{"1"});

    // An impossible due date is refused as when editing; it used to be stored as today.
    widgets::type(*m_form, "edtCNPJ", "98765432000198");
    m_dialogs.clear();
    widgets::click(*m_form, "Button2");
    EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{{"error", "Erro:'31/02/2026' não é uma data válida", ""}}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM empresa"), QStringList{"1"});
    EXPECT_EQ(edit("EdtVencimento"), "31/02/2026");

    // Left unfilled, a new company's due date is today.
    widgets::type(*m_form, "EdtVencimento", "");
    widgets::click(*m_form, "Button2");
    const QString codigo = rows("SELECT codigo FROM empresa WHERE cnpj = '98765432000198'").value(0);
    EXPECT_EQ(edit("edtCodigo"), codigo);
    EXPECT_TRUE(widgets::find<QCheckBox>(*m_form, "ckbAtivo")->isChecked());
    EXPECT_EQ(edit("EdtVencimento"), "20/01/2026");
    EXPECT_EQ(edit("edt_valor_mensal"), "1.250,00");

    widgets::type(*m_form, "edtFone", "86999990000");
    widgets::click(*m_form, "Button2");
    EXPECT_EQ(rows("SELECT codigo, fone, ativo, vlmensal, vencimento FROM empresa WHERE cnpj = '98765432000198'"),
              QStringList{codigo + "|86999990000|S|1250.00|2026-01-20"});

    // A typed amount that is no Brazilian amount is refused; the edit keeps it for correcting.
    widgets::type(*m_form, "edt_valor_mensal", "12.3.4");
    m_dialogs.clear();
    widgets::click(*m_form, "Button2");
    EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{{"error", "Erro:'12.3.4' não é um valor válido", ""}}));
    EXPECT_EQ(edit("edt_valor_mensal"), "12.3.4");
    EXPECT_EQ(rows("SELECT vlmensal FROM empresa WHERE cnpj = '98765432000198'"), QStringList{"1250.00"});
}

// "Gravar" (or a run) reads the list again, which left it without a current row: the
// navigator then moved from the first row, and "Atualizar" opened the list's first
// company, whose next "Gravar" changed the wrong company.
TEST_F(RecordTabTest, TheNavigatorMovesFromTheOpenCompanyAfterTheListIsReadAgain)
{
    for (const auto& [cnpj, razao] : std::vector<std::pair<QString, QString>>{
             {"11222333000181", "ALFA"}, {"11444777000161", "CASA"}, {"98765432000198", "ZETA"}})
        fixtures::insertCompany(db(), {.cnpj = cnpj, .razao = razao, .email = "a@b.com.br", .vencimento = "2026-01-31",
                                       .selecao = "N", .vlmensal = "10.00", .reseller = master});
    widgets::click(*m_form, "Button5");
    // ALFA, CASA, FARMACIA BOA VIDA, ZETA
    openCompanyAt(2);
    ASSERT_EQ(edit("edtRazao"), "FARMACIA BOA VIDA");
    widgets::type(*m_form, "edtFone", "86988887777");
    widgets::click(*m_form, "Button2");
    widgets::click(*m_form, "nbRefresh");
    EXPECT_EQ(edit("edtRazao"), "FARMACIA BOA VIDA");
    EXPECT_EQ(edit("edtFone"), "86988887777");
    widgets::click(*m_form, "Button2");
    widgets::click(*m_form, "nbNext");
    EXPECT_EQ(edit("edtRazao"), "ZETA");
    widgets::click(*m_form, "Button2");
    widgets::click(*m_form, "nbPrior");
    EXPECT_EQ(edit("edtRazao"), "FARMACIA BOA VIDA");
    widgets::click(*m_form, "nbPrior");
    EXPECT_EQ(edit("edtRazao"), "CASA");
    EXPECT_EQ(rows("SELECT razao, fone FROM empresa ORDER BY razao"),
              QStringList({"ALFA|NULL", "CASA|NULL", "FARMACIA BOA VIDA|86988887777", "ZETA|"}));

    // A company the list does not show (a new one the search leaves out) is read again
    // as stored by "Atualizar".
    widgets::type(*m_form, "MaskEdit3", "ZETA");
    widgets::click(*m_form, "Button5");
    widgets::click(*m_form, "SpeedButton6");
    widgets::type(*m_form, "edtCNPJ", "11.555.666/0001-22");
    widgets::type(*m_form, "edtRazao", "NOVA");
    widgets::type(*m_form, "edtEmail", "n@nova.com.br");
    widgets::click(*m_form, "Button2");
    db().exec("UPDATE empresa SET fone = '8633334444' WHERE razao = 'NOVA'");
    widgets::click(*m_form, "nbRefresh");
    EXPECT_EQ(edit("edtRazao"), "NOVA");
    EXPECT_EQ(edit("edtFone"), "8633334444");
}

// A second company with another's CNPJ was saved without a word, and then every open
// boleto showed twice in both records, the new one showing the other's boletos.
TEST_F(RecordTabTest, ASecondCompanyWithTheSameCnpjIsAskedForAndListsOnlyItsOwnBoletos)
{
    const int farma = fixtures::insertCompany(db(), {.cnpj = "11222333000181", .razao = "FARMA UM",
                                                     .email = "f@um.com.br", .vencimento = "2026-01-31",
                                                     .selecao = "N", .vlmensal = "10.00", .reseller = master});
    for (const char* numero : {"1000", "1001", "1002"})
        fixtures::insertBankBoleto(db(), {.numero = numero, .cnpj = "11222333000181"});
    widgets::click(*m_form, "SpeedButton6");
    widgets::type(*m_form, "edtCNPJ", "11222333000181");
    widgets::type(*m_form, "edtRazao", "FARMA UM FILIAL");
    widgets::type(*m_form, "edtEmail", "filial@um.com.br");
    const ShownDialog question{"confirmation",
                               "O CNPJ 11.222.333/0001-81 já está cadastrado na empresa FARMA UM (código " +
                                   QString::number(farma) + "). Deseja gravar esta empresa com o mesmo CNPJ?",
                               "Confirmação"};
    m_dialogs.clear();
    m_dialogs.answerNext(false);
    widgets::click(*m_form, "Button2");
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({question}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM empresa WHERE cnpj = '11222333000181'"), QStringList({"1"}));

    m_dialogs.clear();
    m_dialogs.answerNext(true);
    widgets::click(*m_form, "Button2");
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({question, {"information", "Cadastro Atualizado!", ""}}));
    EXPECT_EQ(rows("SELECT razao FROM empresa WHERE cnpj = '11222333000181' ORDER BY codigo"),
              QStringList({"FARMA UM", "FARMA UM FILIAL"}));
    // Saved again with the CNPJ it holds: nothing to ask.
    m_dialogs.clear();
    widgets::click(*m_form, "Button2");
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({{"information", "Cadastro Atualizado!", ""}}));

    widgets::type(*m_form, "MaskEdit3", "FARMA UM");
    widgets::click(*m_form, "Button5");
    openCompanyAt(0);
    ASSERT_EQ(edit("edtRazao"), "FARMA UM");
    EXPECT_EQ(openBoletoRows(), 3);
    openCompanyAt(1);
    ASSERT_EQ(edit("edtRazao"), "FARMA UM FILIAL");
    EXPECT_EQ(openBoletoRows(), 0);
}

// A reseller typed another company's CNPJ into its open record and, without "Gravar",
// billed it through EFI: the charge went out under that CNPJ. Both runs now refuse.
TEST_F(RecordTabTest, BothRunsRefuseWhileTheRecordHasUnsavedChanges)
{
    openFirstCompany();
    widgets::type(*m_form, "edtCNPJ", "98765432000110");
    widgets::click(*m_form, "Button10");
    for (const char* button : {"btnBoletoEFI", "Button12"}) {
        m_dialogs.clear();
        widgets::click(*m_form, button);
        EXPECT_EQ(m_dialogs.shown(),
                  (std::vector<ShownDialog>{{"error",
                                             "A empresa tem alterações não gravadas. Clique em \"Gravar\" antes de "
                                             "gerar boletos.",
                                             ""}}))
            << button;
    }
    EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM efiboleto) + (SELECT COUNT(*) FROM boletobb)"), QStringList({"0"}));
}

TEST_F(RecordTabTest, BillsThroughEfiAndTheBankThenViewsSettlesAndDeletes)
{
    openFirstCompany();
    widgets::click(*m_form, "Button10");
    EXPECT_TRUE(widgets::find<QWidget>(*m_form, "PnlQtdBoletos")->isVisible());
    widgets::type(*m_form, "EdtQtdBoletos", "3");
    m_dialogs.clear();
    widgets::click(*m_form, "btnBoletoEFI");
    EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{
                                     {"openDocument", "https://download.exemplo.com.br/7001.pdf", ""},
                                     {"openDocument", "https://download.exemplo.com.br/7002.pdf", ""},
                                     {"openDocument", "https://download.exemplo.com.br/7003.pdf", ""},
                                     {"information", "Boleto(s) gerado(s) com sucesso", ""}}));
    EXPECT_EQ(edit("EdtVencimento"), "31/01/2026");
    EXPECT_FALSE(widgets::find<QWidget>(*m_form, "PnlQtdBoletos")->isVisible());
    EXPECT_EQ(openBoletoRows(), 3);

    widgets::click(*m_form, "Button10");
    widgets::type(*m_form, "EdtQtdBoletos", "1");
    widgets::type(*m_form, "EdtVencimento", "10/02/2026");
    m_dialogs.clear();
    m_dialogs.answerNext(true);
    widgets::click(*m_form, "Button12");
    EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{
                                     {"confirmation", "Gerar boleto para FARMACIA BOA VIDA com vencimento 31/01/2026?", ""},
                                     {"preview", "Boletos", ""}}));
    EXPECT_EQ(rows("SELECT numerodocumento, vencimento FROM boletobb"), QStringList({"1|2026-02-10"}));
    EXPECT_EQ(edit("edtNrBoleto"), "1");
    EXPECT_EQ(openBoletoRows(), 4);

    // The list is ordered by number: the three EFI charges first, the bank boleto last.
    m_dialogs.clear();
    selectOpenBoleto(3);
    widgets::click(*m_form, "SpeedButton1");
    EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{{"preview", "Boletos", ""}}));
    selectOpenBoleto(0);
    widgets::click(*m_form, "btnLiquidar");
    EXPECT_EQ(rows("SELECT numero_cobranca FROM efiboleto WHERE status = 'paid'"), QStringList({"7003"}));
    EXPECT_EQ(rows("SELECT vencimento, boletosabertos FROM empresa"), QStringList({"2026-02-28|3"}));
    EXPECT_EQ(openBoletoRows(), 3);
    // The record shows the moved due date, so a save keeps it.
    EXPECT_EQ(edit("EdtVencimento"), "28/02/2026");
    widgets::click(*m_form, "Button2");
    EXPECT_EQ(rows("SELECT vencimento FROM empresa"), QStringList({"2026-02-28"}));
    m_dialogs.answerNext(true);
    selectOpenBoleto(0);
    widgets::click(*m_form, "SpeedButton2");
    EXPECT_EQ(m_dialogs.shown().back(), (ShownDialog{"warning", "Cobrança cancelada com sucesso!", ""}));
    EXPECT_EQ(rows("SELECT numero_cobranca FROM efiboleto ORDER BY numero_cobranca"), QStringList({"7001", "7003"}));
    EXPECT_EQ(openBoletoRows(), 2);

    // The charge-number search on the tab "Boletos" shows its row in the same columns.
    auto* search = widgets::find<QLineEdit>(*m_form, "edtPesquisaBoleto");
    search->setText("7003");
    QTest::keyClick(search, Qt::Key_Return);
    auto* boletos = widgets::find<QTableView>(*m_form, "DbgBoletos");
    ASSERT_EQ(boletos->model()->rowCount(), 1);
    EXPECT_EQ(boletos->model()->headerData(3, Qt::Horizontal).toString(), "Numero Documento");
    EXPECT_EQ(boletos->model()->index(0, 3).data().toString(), "7003");
}

// The hidden "Gerar Boleto" of the list tab bills the marked companies through the bank;
// No clears the marks all the same.
TEST_F(RecordTabTest, HiddenMarkedBankRunBillsTheMarkedAndShowsTheLastNumber)
{
    EXPECT_FALSE(widgets::find<QWidget>(*m_form, "Panel8")->isVisible());
    db().exec("UPDATE empresa SET selecao = 'S'");
    m_form->listaEmpresas().fnc_consulta();
    m_dialogs.answerNext(false);
    m_form->listaEmpresas().batchBar().SpeedButton4Click();
    EXPECT_EQ(rows("SELECT selecao FROM empresa"), QStringList({"N"}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM boletobb"), QStringList({"0"}));

    db().exec("UPDATE empresa SET selecao = 'S'");
    m_form->listaEmpresas().fnc_consulta();
    m_dialogs.clear();
    m_dialogs.answerNext(true);
    m_form->listaEmpresas().batchBar().SpeedButton4Click();
    EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{
                                     {"confirmation", "Gerar boleto para clientes selecionados?", ""},
                                     {"preview", "Boletos", ""}}));
    EXPECT_EQ(rows("SELECT numerodocumento, vencimento FROM boletobb"), QStringList({"1|2026-01-31"}));
    EXPECT_EQ(rows("SELECT selecao, boletosabertos FROM empresa"), QStringList({"N|1"}));
    EXPECT_EQ(edit("edtNrBoleto"), "1");
}

// What is shown beside a list used to keep describing the list as it was: "Total:" after
// a save, the payments after a settle, and the tab "Boletos" after the marked-company
// run billed the company it showed.
TEST_F(RecordTabTest, WhatIsShownWithAListFollowsIt)
{
    EXPECT_EQ(widgets::find<QLabel>(*m_form, "lbl_valormensal")->text(), "150,50");
    openFirstCompany();
    widgets::type(*m_form, "edt_valor_mensal", "200,00");
    widgets::click(*m_form, "Button2");
    EXPECT_EQ(widgets::find<QLabel>(*m_form, "lbl_valormensal")->text(), "200,00");

    widgets::click(*m_form, "Button10");
    widgets::click(*m_form, "btnBoletoEFI");
    ASSERT_EQ(gridRows("DbgBoletos"), 1);
    ASSERT_EQ(gridRows("DBGrid1"), 0);
    selectOpenBoleto(0);
    widgets::click(*m_form, "btnLiquidar");
    EXPECT_EQ(gridRows("DbgBoletos"), 0);
    EXPECT_EQ(gridRows("DBGrid1"), 1) << "the settle's payment";

    db().exec("UPDATE empresa SET selecao = 'S'");
    m_form->listaEmpresas().fnc_consulta();
    m_dialogs.clear();
    m_dialogs.answerNext(true);
    widgets::click(*m_form, "btnMultiBoletoEFI");
    ASSERT_EQ(m_dialogs.shown().back(), (ShownDialog{"information", "Boleto(s) gerado(s) com sucesso", ""}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM efiboleto WHERE valorpago = 0"), QStringList({"1"}));
    EXPECT_EQ(gridRows("DbgBoletos"), 1);
    EXPECT_EQ(openBoletoRows(), 1);
}

// A charge whose answer never came blocks the company's next runs. Without the line the
// record gave no hint of it: the user saw an error once and then runs that skip the
// company. It shows right after the failed run and whenever the company is opened.
TEST_F(RecordTabTest, TheRecordNamesAChargeWhoseAnswerNeverCame)
{
    m_efiFails = true;
    openFirstCompany();
    auto* line = widgets::find<QLabel>(*m_form, "lblChamadaPendente");
    EXPECT_FALSE(line->isVisible());
    widgets::click(*m_form, "Button10");
    widgets::click(*m_form, "btnBoletoEFI");
    const QStringList pending = rows("SELECT referencia, resumo, DATE_FORMAT(criada, '%d/%m/%Y %T'), console, usuario"
                                     " FROM chamada_externa WHERE estado = 'PENDENTE'");
    ASSERT_EQ(pending.size(), 1);
    const QStringList call = pending.front().split(u'|');
    // The user by the login; it used to be the reseller's CNPJ ("usuário 00000000000191").
    EXPECT_EQ(call[4], "ana.souza");
    const QString expected = QStringLiteral("Chamada sem resposta: a cobrança EFI %1 (%2), de %3, no console %4 "
                                            "(usuário %5). Antes de qualquer nova cobrança desta empresa, ela será "
                                            "conferida com o serviço.")
                                 .arg(call[0], call[1], call[2], call[3], call[4]);
    EXPECT_EQ(line->text(), expected);
    EXPECT_TRUE(line->isVisible());

    widgets::click(*m_form, "SpeedButton6");
    EXPECT_FALSE(line->isVisible()) << "a new company has no pending charge";
    widgets::click(*m_form, "Button3");
    openFirstCompany();
    EXPECT_EQ(line->text(), expected);
    EXPECT_TRUE(line->isVisible());
}

// The list says which companies of the user's scope wait for a check, and stops saying
// it once the charge is settled; it follows the list, not only a search.
TEST_F(RecordTabTest, TheListNamesCompaniesWithChargesAwaitingACheck)
{
    auto* line = widgets::find<QLabel>(*m_form, "lblCobrancasPendentes");
    EXPECT_FALSE(line->isVisible());
    db().exec("INSERT INTO chamada_externa (tipo, referencia, fk_empresa, resumo, console, usuario)"
              " SELECT 'EFI_COBRANCA', 'C1-L-x', codigo, 'R$ 150,50', 'caixa-2', 'ana' FROM empresa");
    m_form->listaEmpresas().refreshList();
    EXPECT_EQ(line->text(), "1 empresa(s) com cobrança pendente de conferência: BOA VIDA.");
    EXPECT_TRUE(line->isVisible());

    db().exec("UPDATE chamada_externa SET estado = 'FEITA'");
    m_form->listaEmpresas().refreshList();
    EXPECT_FALSE(line->isVisible());
}

// With the server stopped, a run failed with "Não foi possível conectar..." and the
// list's refresh after it, then the open boletos' refresh, showed the same box again:
// boxes still waiting on screen when the server was back read as the next action
// failing. One click tells the failure once; the first action afterwards works.
TEST_F(RecordTabServerGoneTest, ARunWithTheServerGoneTellsItOnceAndTheNextActionWorks)
{
    db().exec("UPDATE empresa SET selecao = 'S'");
    m_form->listaEmpresas().fnc_consulta();
    struct Case {
        const char* name;
        std::function<void()> click;
        QString question;  // asked before the run, answered Yes; empty: none
        QString error;     // its one box
    };
    // The proxy takes a new connection and drops it at once: the driver's "lost
    // connection", where a stopped server refuses it ("Não foi possível conectar...").
    const QString lost = "A conexão com o banco de dados foi perdida.";
    const std::vector<Case> cases = {
        {"Gerar Boletos of the list (EFI)", [&] { widgets::click(*m_form, "btnMultiBoletoEFI"); },
         "Deseja emitir boleto para clientes selecionados?",
         lost + "\n\nA geração de boletos parou em FARMACIA BOA VIDA. Boletos gerados antes: 0."},
        {"the hidden bank run of the list", [&] { m_form->listaEmpresas().batchBar().SpeedButton4Click(); },
         "Gerar boleto para clientes selecionados?", lost},
        {"EFI of the record",
         [&] {
             widgets::click(*m_form, "Button10");
             widgets::click(*m_form, "btnBoletoEFI");
         },
         "", lost},
        {"Banco Brasil of the record",
         [&] {
             widgets::click(*m_form, "Button10");
             widgets::click(*m_form, "Button12");
         },
         "", lost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The open company's boletos are shown, and read again after a run.
        openFirstCompany();
        m_dialogs.clear();
        stopServer();
        if (!c.question.isEmpty())
            m_dialogs.answerNext(true);
        c.click();
        std::vector<ShownDialog> expected;
        if (!c.question.isEmpty())
            expected.push_back({"confirmation", c.question, ""});
        expected.push_back({"error", c.error, ""});
        EXPECT_EQ(m_dialogs.shown(), expected);

        startServer();
        m_dialogs.clear();
        widgets::click(*m_form, "Button5");
        EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>());
        EXPECT_EQ(rows(m_form->QryConsulta(), {"razao", "selecao"}), QStringList({"FARMACIA BOA VIDA|S"}));
    }
    EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM efiboleto) + (SELECT COUNT(*) FROM boletobb) + "
                   "(SELECT COUNT(*) FROM chamada_externa)"),
              QStringList({"0"}));
}
