/*
 * Drives the holiday register window (TFrmCadFeriado) and the holiday download that runs at login.
 * The first fixture opens the window on the test database with a user level ("0" by default).
 * Through state() it checks which browsing controls are enabled and whether the edit panel shows
 * as Novo, Alterar, Cancelar, Salvar and Excluir are used. The second fixture writes the database
 * settings and an ini naming the holiday service into a temporary folder. It then runs the main
 * form's login with a runner that answers at once, so the download happens with no dialog.
 */
#include "CadastroFeriados.h"

#include "settings/ConfigMysql.h"
#include "DbTest.h"
#include "Fixtures.h"
#include "DialogRecorder.h"
#include "FakeHttpServer.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestHelpers.h"
#include "WidgetDriver.h"
#include "uWeb.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <cstdlib>

namespace {

using widgets::click;
using widgets::find;
using widgets::type;

class HolidayWindowTest : public DbTest {
protected:
    std::unique_ptr<TFrmCadFeriado> open(const QString& nivel = "0")
    {
        auto w = std::make_unique<TFrmCadFeriado>(db(), m_dialogs, nivel);
        w->show();
        QCoreApplication::processEvents();
        return w;
    }

    // Which of the browsing controls are enabled, and whether the edit panel shows.
    static QString state(QWidget& w)
    {
        QString out;
        for (const char* name : {"BtnNovo", "BtnAlterar", "BtnExcluir", "BtnSair"})
            out += find<QWidget>(w, name)->isEnabled() ? '1' : '0';
        out += find<QTableView>(w, "DBGridEh1")->isEnabled() ? '1' : '0';
        out += find<QGroupBox>(w, "PnlCadastro")->isVisible() ? " panel" : " -";
        return out;
    }
    QStringList stored() { return rows("SELECT data_feriado, descricao FROM feriados ORDER BY codigo"); }

    DialogRecorder m_dialogs;
};

TEST_F(HolidayWindowTest, NovoEditsInThePanelUntilSaved)
{
    auto w = open();
    EXPECT_EQ(state(*w), "11111 -");
    click(*w, "BtnNovo");
    EXPECT_EQ(state(*w), "00000 panel");
    w->BtnNovoClick();  // a second press does nothing
    EXPECT_TRUE(w->isEditing());

    type(*w, "EditDescricao", "Natal");
    click(*w, "BtnSalvar");  // no date: refused, still editing
    EXPECT_EQ(m_dialogs.shown(),
              std::vector<ShownDialog>({{"error", "O campo Data Feriado deve ser preenchido.", ""}}));
    EXPECT_EQ(state(*w), "00000 panel");
    // Dates are typed as ddMMyyyy digits; 31/02 is refused with an error and nothing is stored.
    type(*w, "KyDBDateEdit1", "31022026");
    click(*w, "BtnSalvar");
    EXPECT_EQ(m_dialogs.shown().back(), (ShownDialog{"error", "'31/02/2026' não é uma data válida", ""}));
    EXPECT_EQ(stored(), QStringList());

    type(*w, "KyDBDateEdit1", "25122026");
    click(*w, "BtnSalvar");
    EXPECT_EQ(state(*w), "11111 -");
    // Stored as yyyy-MM-dd, while the window's query gives the date as dd/MM/yyyy.
    EXPECT_EQ(stored(), QStringList({"2026-12-25|Natal"}));
    EXPECT_EQ(w->QryFeriados().rowCount(), 1);
    EXPECT_EQ(w->QryFeriados().index(0, w->QryFeriados().record().indexOf("data_feriado")).data().toString(),
              "25/12/2026");
}

TEST_F(HolidayWindowTest, AlterarChangesTheCurrentRowAndCancelarLeavesItAlone)
{
    db().exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-01', 'Ano Novo')");
    auto w = open();
    // Alterar fills the panel from the current row, here the only one.
    click(*w, "BtnAlterar");
    EXPECT_EQ(find<QLineEdit>(*w, "KyDBDateEdit1")->text(), "01/01/2026");
    type(*w, "EditDescricao", "Confraternizacao Universal");
    click(*w, "BtnCancelar");
    EXPECT_EQ(state(*w), "11111 -");
    // Cancelar dropped the typed description and left the row as it was.
    EXPECT_EQ(stored(), QStringList({"2026-01-01|Ano Novo"}));

    click(*w, "BtnAlterar");
    type(*w, "EditDescricao", "Confraternizacao Universal");
    click(*w, "BtnSalvar");
    EXPECT_EQ(stored(), QStringList({"2026-01-01|Confraternizacao Universal"}));
    EXPECT_TRUE(m_dialogs.shown().empty());
}

TEST_F(HolidayWindowTest, ExcluirAsksFirst)
{
    db().exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-01-01', 'Ano Novo')");
    auto w = open();
    // Answered No, the row stays.
    m_dialogs.answerNext(false);
    click(*w, "BtnExcluir");
    EXPECT_EQ(stored().size(), 1);
    m_dialogs.answerNext(true);
    click(*w, "BtnExcluir");
    EXPECT_EQ(stored(), QStringList());
    const ShownDialog question{"confirmation", "Deseja Realmente Excluir o Resgistro?", ""};
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({question, question}));

    m_dialogs.answerNext(true);
    // With no row left, the error is the last dialog shown.
    click(*w, "BtnExcluir");  // the list is empty now
    EXPECT_EQ(m_dialogs.shown().back(),
              (ShownDialog{"error", "Não é possível excluir: não há registro selecionado.", ""}));
}

// The download runs after the login, before the lists.
class HolidayDownloadAtLoginTest : public DbTest {
protected:

    void login(const std::string& holidayService)
    {
        const DbSettings s = settings();
        const QString folder = QString::fromStdString(m_dir.path().string());
        // Writes the connection settings into the folder, so the form logs in to the test
        // database.
        ConfigMysqlFile::write(ConfigMysqlFile::pathIn(folder), {s.host, s.database, s.user, s.password, s.port});
        // The holiday service's base URL comes from [Lookups]; the short timeouts keep the
        // unreachable-service test quick.
        m_dir.write("Carvomel.ini", "[Representative]\nMasterCnpj=" + fixtures::master.toStdString() +
                                        "\n[Lookups]\nBrasilAPI=" + holidayService +
                                        "\n[Http]\nConnectTimeoutMs=2000\nTimeoutMs=3000\n" + databaseIniSection());
        TForm1 form(m_dialogs, folder);
        // Stands in for the login dialog and returns a master user of level "0" at once.
        form.setLoginRunner([](TForm1&) { return std::optional<LoginResult>({fixtures::master, "0", "admin"}); });
        form.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(form.isLoggedIn());
    }

    testsupport::TempDir m_dir;
    // Members are set up in declaration order, so m_dir exists before its paths are read here and
    // in m_home.
    testsupport::ScopedEnv m_keyFile{"CARVOMEL_KEY_FILE", m_dir.file("key/secret.key")};
    // The main window's data layer reads its own settings from the installation folder.
    testsupport::ScopedEnv m_home{"CARVOMEL_HOME", m_dir.path().string()};
    DialogRecorder m_dialogs;
};

TEST_F(HolidayDownloadAtLoginTest, AddsTheYearsHolidaysAfterTheLogin)
{
    testsupport::FakeHttpServer server;
    // One queued reply with one holiday.
    server.enqueue(testsupport::FakeResponse(200, R"([{"date":"2026-04-21","name":"Tiradentes"}])"));
    login(server.baseUrl());
    // The request asks for the current year as the database reports it.
    EXPECT_EQ(server.lastRequest().path, "/api/feriados/v1/" + db().scalar("SELECT YEAR(NOW())").toString().toStdString());
    EXPECT_EQ(rows("SELECT data_feriado, descricao FROM feriados"), QStringList({"2026-04-21|Tiradentes"}));
    EXPECT_TRUE(m_dialogs.shown().empty());
}

TEST_F(HolidayDownloadAtLoginTest, AnUnreachableServiceShowsNothing)
{
    // Nothing listens on that port, yet login still succeeds (login() checks it) with no dialog
    // and no rows.
    login("http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()));
    EXPECT_TRUE(m_dialogs.shown().empty());
    EXPECT_EQ(rows("SELECT * FROM feriados"), QStringList());
}

} // namespace
