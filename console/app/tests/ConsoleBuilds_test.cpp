// The main window of the two builds side by side, offscreen, on the real MariaDB and
// fake outside services: what each shows, how its money edits and messages behave,
// and the older build's start with its own login dialog.
#include "uWeb.h"

#include "settings/ConfigMysql.h"
#include "uCNPJRepresentante.h"

#include "DbTest.h"
#include "DialogRecorder.h"
#include "FakeHttpServer.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestHelpers.h"
#include "WidgetDriver.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSqlRecord>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <map>

using testsupport::FakeResponse;
using testsupport::RecordedRequest;

namespace {

const QString master = QStringLiteral("00000000000191");
const QString r1 = QStringLiteral("11111111000111");
const QDate today(2026, 1, 20);

// Fixture for each test: a fake HTTP server, a temp folder holding the database config file and
// the ini file, and one company for each of two resellers, all built again for every test.
class ConsoleBuildsTest : public DbTest {
protected:
    void SetUp() override
    {
        // Runs first because the later inserts use db().
        DbTest::SetUp();
        m_server.setHandler([](const RecordedRequest& r) {
            // rfind(prefix, 0) == 0 is a starts-with test, so the handler routes on path prefixes;
            // holiday lookups get an empty list.
            if (r.path.rfind("/api/feriados/", 0) == 0)
                return FakeResponse(200, "[]");
            // Postal-code lookups answer one fixed address; the older-build CNPJ test checks that
            // its street "Rua Nova" never reaches the form.
            if (r.path.rfind("/ws/", 0) == 0)
                return FakeResponse(200, R"({"cep": "64000-100", "logradouro": "Rua Nova", "bairro": "Fatima",
                                            "localidade": "Teresina", "uf": "PI", "ibge": "2211001"})");
            // Registry lookups answer one fixed company, whatever CNPJ the path carries.
            if (r.path.rfind("/v1/cnpj/", 0) == 0)
                return FakeResponse(200, R"({"status": "OK", "nome": "NOVA FARMACIA", "fantasia": "NOVA",
                    "logradouro": "R", "numero": "1", "bairro": "B", "municipio": "TERESINA", "uf": "PI",
                    "cep": "64000100", "email": "n@nova.com.br", "complemento": null, "telefone": "86999123456"})");
            // Any other path gets 404 with an empty object.
            return FakeResponse(404, "{}");
        });
        const DbSettings s = settings();
        // Writes the test database's credentials to the file at the path ConfigMysqlFile::pathIn
        // gives for the same folder the forms are started with.
        ConfigMysqlFile::write(ConfigMysqlFile::pathIn(folder()), {s.host, s.database, s.user, s.password, s.port});
        // The default ini has no [OlderBuild] section; the test of "Novo" without a reseller for
        // new companies depends on that.
        writeIni();
        // Both companies get the same fixed values from insert, including vlmensal 150.50, which
        // the login test reads back as "150,50".
        insert("FARMACIA DO MASTER", "12345678000190", master);
        insert("FARMACIA DO R1", "22345678000190", r1);
    }

    QString folder() const { return QString::fromStdString(m_dir.path().string()); }

    // Carvomel.ini pointing at the fake services, with further sections.
    void writeIni(const std::string& extra = {})
    {
        // One base URL serves all three lookups; only the path tells the handler which answer to
        // give.
        const std::string url = m_server.baseUrl();
        // Each call rewrites the whole file, so a test that adds a section must call it before
        // start() and repeat everything else; extra goes after the database section.
        m_dir.write("Carvomel.ini", "[Representative]\nMasterCnpj=" + master.toStdString() + "\n[Lookups]\nBrasilAPI=" +
                                        url + "\nViaCEP=" + url + "\nReceitaWS=" + url + "\n[Http]\nTimeoutMs=3000\n" +
                                        databaseIniSection() + extra);
    }

    // Only the CNPJ, razao and reseller vary; the bound placeholders carry them.
    void insert(const QString& razao, const QString& cnpj, const QString& reseller)
    {
        db().exec("INSERT INTO empresa (cnpj, razao, fantasia, endereco, numero, bairro, cidade, uf, cep, email, fone, "
                  "data, vencimento, ativo, selecao, vlmensal, vladesao, codibge, tipoplano, cnpj_representante) VALUES "
                  "(:cnpj, :razao, 'F', 'RUA A', '10', 'CENTRO', 'TERESINA', 'PI', '64000100', 'a@b.com.br', "
                  "'86999123456', '2025-01-01', '2026-01-31', 'S', 'N', 150.50, 300, '2211001', 'MENSAL', :rep)",
                  {{":cnpj", cnpj}, {":razao", razao}, {":rep", reseller}});
    }

    // A shown, active main window of the build; loginRunner: the login answers with
    // the reseller and level given, otherwise the build's own dialog runs.
    std::unique_ptr<TForm1> start(const ConsoleEdition& edition, const QString& reseller, const QString& nivel,
                                  bool injectLogin = true)
    {
        // Dialogs go to m_dialogs, which tests read with shown() and reset with clear().
        auto form = std::make_unique<TForm1>(m_dialogs, folder(), edition);
        // A fixed day, so the registration date the form fills can be compared as text.
        form->setToday([] { return today; });
        // Quit requests only raise m_quits; the login test expects it to stay 0.
        form->setQuit([this] { ++m_quits; });
        // With injectLogin false no runner is set, and the build's own login dialog runs.
        if (injectLogin)
            form->setLoginRunner([reseller, nivel](TForm1&) { return std::optional<LoginResult>({reseller, nivel, "admin"}); });
        form->resize(1400, 900);
        form->show();
        QCoreApplication::processEvents();  // FormShow runs from the message loop
        // Focus checks need the window to be active. EXPECT rather than ASSERT still returns the
        // form when activation fails.
        QApplication::setActiveWindow(form.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        return form;
    }

    // The razao of each row of the listing query, in query order.
    static QStringList listed(TForm1& form)
    {
        QStringList out;
        for (int row = 0; row < form.QryConsulta().rowCount(); ++row)
            out << form.QryConsulta().value(row, "razao").toString();
        return out;
    }
    // The titles of a grid's shown columns, in their order on screen.
    static QStringList headers(TForm1& form, const char* grid)
    {
        auto* view = widgets::find<QTableView>(form, grid);
        QStringList out;
        // Walks visual positions and maps each to its logical column, so moved columns come out in
        // screen order and hidden ones are skipped.
        for (int visual = 0; visual < view->horizontalHeader()->count(); ++visual) {
            const int logical = view->horizontalHeader()->logicalIndex(visual);
            if (!view->isColumnHidden(logical))
                out << view->model()->headerData(logical, Qt::Horizontal).toString();
        }
        return out;
    }
    // Clicks and then double-clicks the razao cell of the first listed row, which the money test
    // relies on to open FARMACIA DO MASTER in the edit form.
    static void openFirstCompany(TForm1& form)
    {
        auto* grid = widgets::find<QTableView>(form, "DBGrid3");
        const QModelIndex index = form.QryConsulta().index(0, form.QryConsulta().record().indexOf("razao"));
        const QPoint at = grid->visualRect(index).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
    }
    // Counts recorded requests whose path starts with prefix; tests call clearRequests()
    // beforehand to count only their own.
    int requestsTo(const std::string& prefix) const
    {
        int count = 0;
        for (const auto& r : m_server.requests())
            count += r.path.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    // Members are built in declaration order, so m_dir exists before m_keyFile and m_home read its
    // paths.
    testsupport::FakeHttpServer m_server;
    testsupport::TempDir m_dir;
    // The key file and the home folder both point inside the temp folder.
    testsupport::ScopedEnv m_keyFile{"CARVOMEL_KEY_FILE", m_dir.file("key/secret.key")};
    testsupport::ScopedEnv m_home{"CARVOMEL_HOME", m_dir.path().string()};
    DialogRecorder m_dialogs;
    int m_quits = 0;
};

// Starts each build with the same login (master, level "1") and compares menus, widgets, button
// texts, grid headers, listing and holiday requests at once.
TEST_F(ConsoleBuildsTest, EachBuildShowsItsOwnWindow)
{
    using Shape = std::map<std::string, QString>;
    const auto shapeOf = [&](TForm1& form) {
        Shape shape;
        // menuBar() would make an empty bar where there is none.
        const auto* bar = form.findChild<QMenuBar*>();
        QStringList menu;
        // Collects only the menu action names that exist, so a missing one drops out of the joined
        // text.
        for (const char* name : {"Usurios1", "Feriados1", "Reajuste1", "NFSe1", "Certificado1"})
            if (form.findChild<QAction*>(name))
                menu << name;
        // "bar:" only when a menu bar exists and holds actions; otherwise "no bar:".
        shape["menu"] = QString(bar && !bar->actions().isEmpty() ? "bar:" : "no bar:") + menu.join(',');
        QStringList present;
        for (const char* name : {"BtnEmitirNFSe", "CbxEstados", "edtCNPJRepresentante", "EdtCodIbge", "PopupMenu1"})
            if (form.findChild<QObject*>(name))
                present << name;
        shape["present"] = present.join(',');
        // Button texts differ between the builds, e.g. "Nova Empresa" in the current one and
        // "Novo" in the older.
        for (const char* name : {"btnFiltros", "SpeedButton5", "SpeedButton6", "btnMultiBoletoEFI"})
            shape[name] = widgets::find<QPushButton>(form, name)->text();
        shape["DBGrid3"] = headers(form, "DBGrid3").join(',');
        shape["DBGrid2"] = headers(form, "DBGrid2").join(',');
        // The login's level "1" restricts only where access levels exist.
        shape["lblTotClientes hidden"] = widgets::find<QLabel>(form, "lblTotClientes")->isHidden() ? "yes" : "no";
        shape["listed"] = listed(form).join(',');
        // Counted since clearRequests() in the loop: one holiday request in the current build,
        // none in the older.
        shape["holiday requests"] = QString::number(requestsTo("/api/feriados/"));
        return shape;
    };
    struct Case {
        const char* name;
        const ConsoleEdition& edition;
        Shape expected;
    };
    // Worked case: with the master's login, the current build lists both companies and hides
    // lblTotClientes, while the older lists only the master's own company and shows the label.
    const std::vector<Case> cases = {
        {"current", ConsoleEdition::current(),
         {{"menu", "bar:Usurios1,Feriados1,Reajuste1,NFSe1,Certificado1"},
          {"present", "BtnEmitirNFSe,CbxEstados,edtCNPJRepresentante,EdtCodIbge,PopupMenu1"},
          {"btnFiltros", "Filtros"},
          {"SpeedButton5", "Relarórios"},
          {"SpeedButton6", "Nova Empresa"},
          {"btnMultiBoletoEFI", "Gerar Boletos"},
          {"DBGrid3", "[],CNPJ/CPF,Fantasia,Razão,vencimento,Dt.Cadastro,Cidade,UF,Valor R$,Bol."},
          {"DBGrid2", "N. Doc.,Dt.Emissão,Vencimento,Valor Bol,Tipo Bol.,Pdf boleto"},
          {"lblTotClientes hidden", "yes"},
          {"listed", "FARMACIA DO MASTER,FARMACIA DO R1"},
          {"holiday requests", "1"}}},
        {"older", ConsoleEdition::older(),
         {{"menu", "no bar:"},
          {"present", ""},
          {"btnFiltros", "Gerar Filtros"},
          {"SpeedButton5", "Relatorios"},
          {"SpeedButton6", "Novo"},
          {"btnMultiBoletoEFI", "Gerar Boleto"},
          {"DBGrid3", "[],CNPJ/CPF,Fantasia,Razão,vencimento,Dt.Cadastro,Cidade,Valor R$,Bol."},
          {"DBGrid2", "N.Documento,Data Processamento,Vencimento,Valor,pdf"},
          {"lblTotClientes hidden", "no"},
          {"listed", "FARMACIA DO MASTER"},
          {"holiday requests", "0"}}},
    };
    for (const auto& c : cases) {
        // Clears the requests so the holiday count belongs to this build alone.
        m_server.clearRequests();
        auto form = start(c.edition, master, "1");
        EXPECT_EQ(shapeOf(*form), c.expected) << c.name;
        // Neither build may raise a dialog while starting.
        EXPECT_TRUE(m_dialogs.shown().empty()) << c.name;
    }
}

// Types amounts into the monthly value edit and leaves it, then saves, checking the text shown,
// the dialogs, the focus and the stored value for each build.
TEST_F(ConsoleBuildsTest, MoneyEditsAndMessagesOfEachBuild)
{
    struct Exit {
        QString typed;
        QString shown;  // the edit's text once left
        std::vector<ShownDialog> dialogs;
    };
    struct Case {
        const char* name;
        const ConsoleEdition& edition;
        std::vector<Exit> exits;
        QString saved;  // the edit's text after it was entered and left once more
        ShownDialog savedMessage;
    };
    // Worked cases: the current build leaves every text as typed and shows no error; the older one
    // turns "123,5" into "123,50" and "1234,56" into "1.234,56", and rejects "12a" with an error
    // dialog.
    const std::vector<Case> cases = {
        {"current", ConsoleEdition::current(),
         {{"123,5", "123,5", {}}, {"1.234,56", "1.234,56", {}}, {"12a", "12a", {}}, {"1234,56", "1234,56", {}}},
         "1234,56",
         {"information", "Cadastro Atualizado!", ""}},
        {"older", ConsoleEdition::older(),
         {{"123,5", "123,50", {}},
          {"1.234,56", "1.234,56", {}},
          {"12a", "12a", {{"error", "'12a' não é um valor válido", ""}}},
          {"1234,56", "1.234,56", {}}},
         "1.234,56",
         // No message dialog component: the platform's plain box, same text.
         {"message", "Cadastro Atualizado!", ""}},
    };
    for (const auto& c : cases) {
        // Resets the amount, since the previous case saved 1234.56.
        db().exec("UPDATE empresa SET vlmensal = 150.50");
        auto form = start(c.edition, master, "0");
        openFirstCompany(*form);
        auto* mensal = widgets::find<QLineEdit>(*form, "edt_valor_mensal");
        auto* anual = widgets::find<QLineEdit>(*form, "edtVlAnual");
        // Each exit types a new text, then moves focus to edtVlAnual, which triggers the edit's
        // leave handling.
        for (const Exit& exit : c.exits) {
            // Cleared per exit so each check sees only that exit's dialogs.
            m_dialogs.clear();
            mensal->setFocus(Qt::TabFocusReason);
            widgets::type(*form, "edt_valor_mensal", exit.typed);
            anual->setFocus(Qt::TabFocusReason);
            EXPECT_EQ(mensal->text(), exit.shown) << c.name << " " << exit.typed.toStdString();
            EXPECT_EQ(m_dialogs.shown(), exit.dialogs) << c.name << " " << exit.typed.toStdString();
            // A text that is no number keeps the cursor for correcting it.
            EXPECT_EQ(QApplication::focusWidget(), exit.dialogs.empty() ? anual : mensal)
                << c.name << " " << exit.typed.toStdString();
        }
        // Entered and left again, the shown thousands must not break the value.
        mensal->setFocus(Qt::TabFocusReason);
        // Leaves again without typing; in the older build "1.234,56" has to be read back as the
        // same value.
        anual->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(mensal->text(), c.saved) << c.name;
        m_dialogs.clear();
        // Button2 saves the opened company and shows the build's confirmation.
        widgets::click(*form, "Button2");
        EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>{c.savedMessage}) << c.name;
        // Both builds store 1234.56: the last text typed was "1234,56", whatever grouping the edit
        // showed afterwards.
        EXPECT_EQ(rows("SELECT vlmensal FROM empresa WHERE razao = 'FARMACIA DO MASTER'"), QStringList{"1234.56"})
            << c.name;
    }
}

// With the reseller for new companies set, "Novo" and a CNPJ lookup fill the form straight from
// the registry answer.
TEST_F(ConsoleBuildsTest, OlderBuildLooksTheCnpjUpAtOnce)
{
    // Written before start() so the form reads the section.
    writeIni("[OlderBuild]\nNewCompanyResellerCnpj=" + r1.toStdString() + "\n");
    auto form = start(ConsoleEdition::older(), master, "0");
    widgets::click(*form, "SpeedButton6");
    widgets::type(*form, "edtCNPJ", "98765432000110");
    // BitBtn1 starts the registry lookup of the CNPJ typed.
    widgets::click(*form, "BitBtn1");
    // The first registry's answer as it came: no postal-code lookup after it replaces
    // the street ("Rua Nova") or fills the IBGE code.
    EXPECT_EQ(widgets::find<QLineEdit>(*form, "edtRazao")->text(), "NOVA FARMACIA");
    // "R" is the registry's street; "Rua Nova" would mean the postal-code answer had replaced it.
    EXPECT_EQ(widgets::find<QLineEdit>(*form, "edtEndereco")->text(), "R");
    // Exactly one request for this CNPJ.
    EXPECT_EQ(requestsTo("/v1/cnpj/98765432000110"), 1);
    EXPECT_TRUE(m_dialogs.shown().empty());
}

// The older build told a missing reseller of new companies only at "Gravar", after the
// whole company was typed; the fix needs a restart, which lost the typing.
TEST_F(ConsoleBuildsTest, OlderBuildTellsAMissingResellerOfNewCompaniesAtNovo)
{
    // Started with the default ini, whose missing [OlderBuild] section leaves the reseller for new
    // companies unset.
    auto form = start(ConsoleEdition::older(), master, "0");
    auto* tabs = widgets::find<QTabWidget>(*form, "PageControl1");
    widgets::click(*form, "SpeedButton6");
    EXPECT_EQ(m_dialogs.shown(),
              std::vector<ShownDialog>({{"error",
                                         "CNPJ do representante das novas empresas não configurado: preencha "
                                         "[OlderBuild] NewCompanyResellerCnpj em Carvomel.ini e abra o console de novo.",
                                         ""}}));
    // Tab 0 is the listing; the edit form is tab 1.
    EXPECT_EQ(tabs->currentIndex(), 0) << "no empty form to type into";

    // Set, and the console started again: "Novo" opens the empty record.
    form.reset();
    // Clears the first form's error so the second start is checked on its own.
    m_dialogs.clear();
    writeIni("[OlderBuild]\nNewCompanyResellerCnpj=" + r1.toStdString() + "\n");
    // A new form, which reads the rewritten ini.
    form = start(ConsoleEdition::older(), master, "0");
    tabs = widgets::find<QTabWidget>(*form, "PageControl1");
    widgets::click(*form, "SpeedButton6");
    EXPECT_TRUE(m_dialogs.shown().empty());
    EXPECT_EQ(tabs->currentIndex(), 1);
    // The registration date comes from the injected today, as dd/MM/yyyy.
    EXPECT_EQ(widgets::find<QLineEdit>(*form, "edtCadastro")->text(), today.toString("dd/MM/yyyy"));
}

// Runs the older build's own login dialog, driven by a timer, and checks what the logged-in form
// then lists.
TEST_F(ConsoleBuildsTest, OlderBuildStartsLogsInThroughItsDialogAndLists)
{
    // A user of the master reseller with an MD5 password and tipo_permissao 1, which the older
    // build ignores, as NivelUsuario() shows below.
    db().exec("INSERT INTO usuarios (nome, usuario, senha, token, cnpj_representante, tipo_permissao) VALUES "
              "('Ana', 'ana', :senha, '0', :master, 1)",
              {{":senha", Login::md5("segredo")}, {":master", master}});
    std::map<std::string, QString> dialogShape;
    // The dialog runs modally inside FormShow; it is worked from the message loop.
    QTimer driver;
    // Polls every 10 ms for the modal dialog.
    driver.setInterval(10);
    // Each tick looks for the modal login dialog and returns until one is up.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TfrmCNPJRepresentante*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped first, so the dialog is driven once only.
        driver.stop();
        dialogShape["caption"] = dialog->windowTitle();
        dialogShape["info"] = widgets::find<QLabel>(*dialog, "lblInfo")->text();
        QStringList absent;
        for (const char* name : {"lblTitulo", "imgLogin", "btnInfo", "btnFechar2"})
            if (!dialog->findChild<QWidget*>(name))
                absent << name;
        dialogShape["absent"] = absent.join(',');
        auto* cnpj = widgets::find<QLineEdit>(*dialog, "edtCNPJRepre");
        cnpj->setFocus();
        cnpj->setCursorPosition(0);
        QTest::keyClicks(cnpj, master);
        dialog->edtCNPJRepreExit();  // leaving the edit lists the reseller's users
        auto* users = widgets::find<QComboBox>(*dialog, "LcbxUsuario");
        // Picks the user by its text from the list the reseller's exit filled.
        users->setCurrentIndex(users->findText("ana"));
        widgets::find<QLineEdit>(*dialog, "EdtSenha")->insert("segredo");
        // Logging in closes the modal dialog, which lets start() return.
        widgets::click(*dialog, "btnEntrar");
    });
    // Started before start(), because start() does not return while the modal dialog is up inside
    // FormShow.
    driver.start();
    // injectLogin false; the empty reseller and level are not used.
    auto form = start(ConsoleEdition::older(), {}, {}, false);
    EXPECT_EQ(dialogShape, (std::map<std::string, QString>{
                               {"caption", "Carvomel"},
                               {"info", "O arquivo Config_Mysql precisa estar preenchido com as informações do "
                                        "servidor e na mesma pasta desse executável"},
                               {"absent", "lblTitulo,imgLogin,btnInfo,btnFechar2"}}));
    EXPECT_EQ(m_quits, 0);
    // The checks below only make sense once logged in.
    ASSERT_TRUE(form->isLoggedIn());
    EXPECT_EQ(form->sCNPJRepresentante(), master);
    EXPECT_EQ(form->NivelUsuario(), "") << "the older build has no access levels";
    // The master gets no wider view in the older build.
    EXPECT_EQ(listed(*form), QStringList{"FARMACIA DO MASTER"});
    // One listed company gives a total of "1" and its vlmensal 150.50 as "150,50".
    EXPECT_EQ(widgets::find<QLabel>(*form, "lblTotClientes")->text(), "1");
    EXPECT_EQ(widgets::find<QLabel>(*form, "lbl_valormensal")->text(), "150,50");
    EXPECT_TRUE(m_dialogs.shown().empty());
}

} // namespace
