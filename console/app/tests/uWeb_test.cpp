/*
 * Drives the main window, TForm1, over the test database from its start through its tabs, grids,
 * edits and menus. Each test gets a temporary installation folder named by CARVOMEL_HOME.
 * configure() writes its Config_Mysql and Carvomel.ini. start() builds and shows the window with a
 * fixed today, a counted quit and a login runner that answers at once with a reseller and a level.
 * A test that skips configure sees a window without settings, whose login never runs. The checks
 * read the window's grid models, labels and focus, the database through rows(), and the boxes a
 * DialogRecorder collected, which also answers questions from its queue.
 */
#include "uWeb.h"

#include "CompanyBatchBar.h"
#include "CompanyListPage.h"
#include "ReajusteClientes.h"

#include "rules/AccessLevel.h"
#include "settings/ConfigMysql.h"
#include "DbTest.h"
#include "Fixtures.h"
#include "DialogRecorder.h"
#include "WidgetDriver.h"
#include "efi/EFIBoletoPrint.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestHelpers.h"

#include "common/IniFile.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include "connection/RowSet.h"
#include <QSqlRecord>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <map>

namespace {

using fixtures::master;
using fixtures::r1;
using fixtures::r2;
// A fixed day for every window and readjustment window, so due dates, date filters and
// anniversaries give the same results on any run.
const QDate today(2026, 4, 10);

class MainWindowTest : public DbTest {
protected:

    // Returns the installation folder as the QString the window and ConfigMysqlFile take.
    QString folder() const { return QString::fromStdString(m_dir.path().string()); }

    // extraIni: further sections of Carvomel.ini.
    void configure(const std::string& extraIni = {})
    {
        const DbSettings s = settings();
        // The window's own connection reads this file, so it reaches the database the fixture
        // inserts into.
        ConfigMysqlFile::write(ConfigMysqlFile::pathIn(folder()), {s.host, s.database, s.user, s.password, s.port});
        // The holiday download after the login finds nobody listening, at once.
        m_dir.write("Carvomel.ini", "[Representative]\nMasterCnpj=" + master.toStdString() +
                                        "\n[Lookups]\nBrasilAPI=http://127.0.0.1:" +
                                        std::to_string(testsupport::freeLoopbackPort()) + "\n" +
                                        databaseIniSection() + extraIni);
    }

    // Adds an active company of the reseller with a 10.00 fee by default. An empty vencimento
    // leaves no due date, and an ativo of "N" or a null one lets tests see cancelled and unflagged
    // companies.
    void insert(const QString& razao, const QString& cnpj, const QString& uf, const QString& rep,
                const QVariant& vencimento = {}, const QString& vlmensal = "10.00", const QString& ativo = "S")
    {
        fixtures::insertCompany(db(), {.cnpj = cnpj, .razao = razao, .fantasia = "", .endereco = "RUA",
                                       .cidade = "CIDADE", .uf = uf, .vencimento = vencimento, .ativo = ativo,
                                       .selecao = "N", .vlmensal = vlmensal, .tipoplano = "MENSAL",
                                       .boletosabertos = 0, .reseller = rep});
    }

    // A shown main window whose login answers with the given reseller and level.
    std::unique_ptr<TForm1> start(const QString& representante, const QString& nivel)
    {
        auto form = std::make_unique<TForm1>(m_dialogs, folder());
        form->setToday([] { return today; });
        // Replaces ending the program with a counter, so a test can see that quitting was asked
        // for.
        form->setQuit([this] { ++m_quits; });
        // Counts logins, so a test can tell whether the window ran its login at all.
        form->setLoginRunner([this, representante, nivel](TForm1&) {
            ++m_logins;
            return std::optional<LoginResult>({representante, nivel, "admin"});
        });
        form->resize(1400, 800);
        form->show();
        QCoreApplication::processEvents();  // FormShow runs from the message loop
        return form;
    }

    template <class W>
    static W* find(TForm1& form, const char* name)
    {
        return widgets::find<W>(form, name);
    }
    // Returns the text of a named label.
    static QString text(TForm1& form, const char* label) { return find<QLabel>(form, label)->text(); }

    static QStringList listed(TForm1& form) { return rows(form.QryConsulta(), {"razao", "selecao"}); }

    // Scrolls before the click, since visualRect is empty for a row outside the viewport.
    static void clickCell(TForm1& form, int row, const QString& field)
    {
        auto* grid = find<QTableView>(form, "DBGrid3");
        const QModelIndex index = form.QryConsulta().index(row, form.QryConsulta().record().indexOf(field));
        grid->scrollTo(index);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
    }

    // Declared first, since the ScopedEnv members below read its paths.
    testsupport::TempDir m_dir;
    testsupport::ScopedEnv m_keyFile{"CARVOMEL_KEY_FILE", m_dir.file("key/secret.key")};
    // The main window's data layer reads its own settings from the installation folder.
    testsupport::ScopedEnv m_home{"CARVOMEL_HOME", m_dir.path().string()};
    DialogRecorder m_dialogs;
    // The number of times the login runner ran, and the number of times the window asked to quit.
    int m_logins = 0;
    int m_quits = 0;
};

TEST_F(MainWindowTest, WithoutSettingsOnlyGravarWorks)
{
    // Without configure there is no Config_Mysql, so no login runs, nothing is listed, and the
    // search gives no error.
    insert("ALFA", "1", "PI", r1);
    auto form = start(r1, "0");
    EXPECT_EQ(m_logins, 0);
    QTest::mouseClick(find<QPushButton>(*form, "Button5"), Qt::LeftButton);
    EXPECT_EQ(form->QryConsulta().rowCount(), 0);
    EXPECT_TRUE(m_dialogs.shown().empty());

    // The edits take the test database's host, name and user, so only the password differs from
    // the current settings.
    const DbSettings s = settings();
    find<QLineEdit>(*form, "lblServidor")->setText(s.host);
    find<QLineEdit>(*form, "lblDatabase")->setText(s.database);
    find<QLineEdit>(*form, "lblUsuario")->setText(s.user);
    // The saved file must carry the new password, with the port read back as 3306.
    find<QLineEdit>(*form, "lblSenha")->setText("senha nova");
    QTest::mouseClick(find<QPushButton>(*form, "Button6"), Qt::LeftButton);
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({{"information", "Concluido!", ""}}));
    EXPECT_EQ(ConfigMysqlFile::read(form->arquivo()), (ConfigMysql{s.host, s.database, s.user, "senha nova", 3306}));
    EXPECT_EQ(form->arquivo(), folder() + "/Config_Mysql.ini");
    EXPECT_EQ(m_logins, 0) << "the login waits for the next start";
    // The live connection takes the new settings at once.
    EXPECT_EQ(form->conexao().settings().password, "senha nova");
}

// "Gravar" hands the connection new settings, which closes it; the cancelled grid
// painted next used to read that closed connection's cursor and crash.
TEST_F(MainWindowTest, SavingTheSettingsLeavesTheListsReadable)
{
    configure();
    insert("ATIVA", "1", "PI", r1);
    insert("CANCELADA", "11222333000181", "PI", r1, {}, "1.00", "N");
    auto form = start(r1, "0");
    auto* tabs = find<QTabWidget>(*form, "PageControl1");
    tabs->setCurrentWidget(find<QWidget>(*form, "TabConfiguraBanco"));
    // Retyping the real password keeps the reconnected connection usable for the grids that
    // follow.
    widgets::type(*form, "lblSenha", settings().password);
    widgets::click(*form, "Button6");
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({{"information", "Concluido!", ""}}));

    // The cancelled companies' tab, whose grid is painted next.
    tabs->setCurrentWidget(find<QWidget>(*form, "TabCancelados"));
    auto* grid = find<QTableView>(*form, "dbg_clientes_cancelados");
    // Painting every visible cell reads the cancelled rows after the connection got its new
    // settings.
    grid->grab();  // paints every visible cell
    const int razao = form->QryInativos().record().indexOf("razao");
    EXPECT_EQ(grid->model()->index(0, razao).data().toString(), "CANCELADA");
    tabs->setCurrentIndex(0);
    EXPECT_EQ(listed(*form), QStringList({"ATIVA|N"}));
}

TEST_F(MainWindowTest, AFailedWriteKeepsTheConnectionSettings)
{
    // The folder does not exist, so writing Config_Mysql fails.
    TForm1 form(m_dialogs, folder() + "/pasta-inexistente");
    const DbSettings before = form.conexao().settings();
    find<QLineEdit>(form, "lblServidor")->setText("outro");
    QTest::mouseClick(find<QPushButton>(form, "Button6"), Qt::LeftButton);
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].kind, "error");
    // After the error, the connection keeps its previous host.
    EXPECT_EQ(form.conexao().settings().host, before.host);
}

TEST_F(MainWindowTest, StartsWithTheListCountSumAndCounter)
{
    configure();
    // The boleto counter shows in edtNrBoleto after start.
    db().exec("UPDATE numero_boleto_generator SET nboleto = 321");
    insert("BETA", "2", "SP", r1, {}, "1234.56");
    insert("ALFA", "1", "PI", r1, {}, "0.10");
    // This company has no active flag at all.
    insert("SEM FLAG", "4", "PI", r1, {}, "5.00", QString());
    insert("OUTRA", "3", "PI", r2);
    // Cancelled companies go to QryInativos, not to the list.
    insert("CANCELADA", "5", "PI", r1, {}, "1.00", "N");
    auto form = start(r1, "0");
    // The login ran once, and its reseller became the window's.
    EXPECT_EQ(m_logins, 1);
    EXPECT_EQ(form->sCNPJRepresentante(), r1);
    // UpdateAtivos ran before the list: the company without a flag is listed.
    EXPECT_EQ(listed(*form), QStringList({"ALFA|N", "BETA|N", "SEM FLAG|N"}));
    EXPECT_EQ(text(*form, "lblTotClientes"), "3");
    // The sum of the three listed fees, 1234.56 + 0.10 + 5.00 = 1239.66, is shown with a point for
    // thousands and a comma for decimals.
    EXPECT_EQ(text(*form, "lbl_valormensal"), "1.239,66");
    EXPECT_EQ(find<QLineEdit>(*form, "edtNrBoleto")->text(), "321");
    EXPECT_EQ(form->QryInativos().rowCount(), 1);
    EXPECT_TRUE(m_dialogs.shown().empty());
}

TEST_F(MainWindowTest, FiltersByStateAndKeepsTheListOnAnImpossibleDate)
{
    configure();
    // The master lists every company, including r1's and one with no reseller.
    insert("ALFA", "1", "PI", master);
    insert("BETA", "2", "SP", r1);
    insert("GAMA", "3", "PI", QString());
    auto form = start(master, "0");
    EXPECT_EQ(listed(*form), QStringList({"ALFA|N", "BETA|N", "GAMA|N"}));

    find<QComboBox>(*form, "CbxEstados")->setCurrentText("PI - PIAUÍ");
    EXPECT_EQ(form->QryConsulta().rowCount(), 3) << "choosing a state does not search by itself";
    // The chosen state takes effect only when "Pesquisar" is clicked.
    QTest::mouseClick(find<QPushButton>(*form, "Button5"), Qt::LeftButton);
    EXPECT_EQ(listed(*form), QStringList({"ALFA|N", "GAMA|N"}));
    EXPECT_EQ(text(*form, "lblTotClientes"), "2");
    // Two listed companies at 10.00 each give 20,00.
    EXPECT_EQ(text(*form, "lbl_valormensal"), "20,00");

    // 31/02 does not exist, so the range is refused with an error, the list stays as it was, and
    // "Pesquisar" stays enabled.
    QTest::keyClicks(find<QLineEdit>(*form, "edt_inicio"), "31022026");
    QTest::keyClicks(find<QLineEdit>(*form, "edt_fim"), "01032026");
    QTest::keyClick(find<QLineEdit>(*form, "edt_fim"), Qt::Key_Return);
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({{"error", "'31/02/2026' não é uma data válida", ""}}));
    EXPECT_EQ(listed(*form), QStringList({"ALFA|N", "GAMA|N"}));
    EXPECT_TRUE(find<QPushButton>(*form, "Button5")->isEnabled());
}

// An impossible date used to trap the user: leaving the search edit searched again,
// the error box took the focus, its closing re-activated the window, which put the
// cursor back in the search edit, and the next click anywhere failed once more.
TEST_F(MainWindowTest, AnImpossibleDateIsReportedOnceAndLeftToTheUserToCorrect)
{
    configure();
    // Due dates of 28/02 and 15/03, so a corrected range from 28/02 to 01/03 keeps only ALFA.
    insert("ALFA", "1", "PI", r1, "2026-02-28");
    insert("BETA", "2", "PI", r1, "2026-03-15");
    auto form = start(r1, "0");
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    widgets::click(*form, "btnFiltros");
    widgets::type(*form, "edt_inicio", "31022026");
    widgets::type(*form, "edt_fim", "01032026");
    auto* inicio = find<QLineEdit>(*form, "edt_inicio");
    // The cursor starts in the search edit, away from the bad date.
    find<QLineEdit>(*form, "MaskEdit3")->setFocus();

    widgets::click(*form, "Button5");
    const ShownDialog invalid{"error", "'31/02/2026' não é uma data válida", ""};
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({invalid}));
    EXPECT_TRUE(inicio->hasFocus()) << "the cursor waits in the date to correct";
    // Reactivating the window must not move the cursor out of the date.
    form->FormActivate();  // the window is active again once the error box closed
    EXPECT_TRUE(inicio->hasFocus());

    // Moving about does not search again, so nothing is reported again.
    find<QLineEdit>(*form, "edtCNPJRepresentante")->setFocus();
    // Switching tabs away and back does not search again.
    find<QTabWidget>(*form, "PageControl1")->setCurrentIndex(3);
    find<QTabWidget>(*form, "PageControl1")->setCurrentIndex(0);
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({invalid}));

    // With a valid start date the search runs and no new box appears. A later activation puts the
    // cursor back in the search edit.
    widgets::type(*form, "edt_inicio", "28022026");
    widgets::click(*form, "Button5");
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({invalid}));
    EXPECT_EQ(listed(*form), QStringList({"ALFA|N"}));
    form->FormActivate();
    EXPECT_TRUE(find<QLineEdit>(*form, "MaskEdit3")->hasFocus());
}

// The sum was left out on entering the tab, and kept describing rows no longer listed.
TEST_F(MainWindowTest, EnteringTheListTabRebuildsTheListAndItsSum)
{
    configure();
    insert("A", "1", "PI", r1);
    auto form = start(r1, "0");
    // Away from the search edit, whose leaving would search (with the sum) by itself.
    find<QTableView>(*form, "DBGrid3")->setFocus();
    // A row added behind the window's back, absent from the list until the list is rebuilt.
    insert("B", "2", "PI", r1);  // from another console
    auto* tabs = find<QTabWidget>(*form, "PageControl1");
    // Leaving for tab 2 changes nothing. Coming back to tab 0 rebuilds the list, the count and the
    // sum.
    tabs->setCurrentIndex(2);
    EXPECT_EQ(listed(*form), QStringList({"A|N"}));
    tabs->setCurrentIndex(0);
    EXPECT_EQ(listed(*form), QStringList({"A|N", "B|N"}));
    EXPECT_EQ(text(*form, "lblTotClientes"), "2");
    EXPECT_EQ(text(*form, "lbl_valormensal"), "20,00");
}

// Every masked edit of the window takes what is typed after a click into it while it
// is empty, wherever the click fell; a click right of the blanks used to drop the digits.
TEST_F(MainWindowTest, EveryMaskedEditTakesTheDigitsTypedAfterAClick)
{
    configure();
    auto form = start(master, "0");
    widgets::click(*form, "btnFiltros");
    auto* tabs = find<QTabWidget>(*form, "PageControl1");
    struct Case {
        int tab;
        const char* edit;
        QString typed;
        QString shown;
    };
    const std::vector<Case> cases = {{0, "edtCNPJRepresentante", "12345678000199", "12.345.678/0001-99"},
                                     {0, "edt_inicio", "01042026", "01/04/2026"},
                                     {0, "edt_fim", "30042026", "30/04/2026"},
                                     {1, "EdtVencimento", "31012026", "31/01/2026"}};
    // Counting every masked edit of the window makes the test fail when one is added without a
    // case here.
    int masked = 0;
    for (QLineEdit* edit : form->findChildren<QLineEdit*>())
        masked += edit->inputMask().isEmpty() ? 0 : 1;
    EXPECT_EQ(masked, int(cases.size())) << "a masked edit this test does not know of";
    for (const Case& c : cases) {
        tabs->setCurrentIndex(c.tab);
        auto* edit = find<QLineEdit>(*form, c.edit);
        // Clicks near the right edge of the empty edit, to the right of its blanks, before typing.
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() - 6, edit->height() / 2));
        QTest::keyClicks(edit, c.typed);
        EXPECT_EQ(edit->text(), c.shown) << c.edit;
    }
}

TEST_F(MainWindowTest, MarksToggleByCellAndFromTheCurrentRowByTheHeaderBox)
{
    configure();
    for (const char* name : {"A", "B", "C", "D", "E", "F"})
        insert(name, QString("cnpj-") + name, "PI", r1);
    insert("X", "cnpj-X", "PI", r2);
    auto form = start(r1, "0");

    // A click on the mark cell toggles the mark; a click on the name does not.
    clickCell(*form, 1, "selecao");
    EXPECT_EQ(listed(*form), QStringList({"A|N", "B|S", "C|N", "D|N", "E|N", "F|N"}));
    clickCell(*form, 1, "razao");
    EXPECT_EQ(listed(*form), QStringList({"A|N", "B|S", "C|N", "D|N", "E|N", "F|N"}));
    clickCell(*form, 1, "selecao");
    EXPECT_EQ(listed(*form), QStringList({"A|N", "B|N", "C|N", "D|N", "E|N", "F|N"}));

    clickCell(*form, 4, "razao");  // the fifth row becomes the current one
    // The header box marks from the current row to the end, E and F here, and the grid's current
    // row returns to the first.
    QTest::mouseClick(find<QCheckBox>(*form, "CheckBoxSelecao"), Qt::LeftButton);
    EXPECT_EQ(listed(*form), QStringList({"A|N", "B|N", "C|N", "D|N", "E|S", "F|S"}));
    EXPECT_EQ(find<QTableView>(*form, "DBGrid3")->currentIndex().row(), 0);
    // The other reseller's company stays unmarked.
    EXPECT_EQ(rows("SELECT selecao FROM empresa WHERE razao = 'X'"), QStringList({"N"}));

    // Closing the window clears the reseller's own marks, never another reseller's.
    db().exec("UPDATE empresa SET selecao = 'S' WHERE razao = 'X'");
    // X is marked from outside, so closing can be seen to leave it alone.
    form->close();
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY razao"),
              QStringList({"A|N", "B|N", "C|N", "D|N", "E|N", "F|N", "X|S"}));
}

TEST_F(MainWindowTest, LeavingTheSearchEditForTheGridKeepsTheClick)
{
    configure();
    insert("A", "1", "PI", r1);
    insert("B", "2", "PI", r1);
    auto form = start(r1, "0");
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    auto* search = find<QLineEdit>(*form, "MaskEdit3");
    search->setFocus();
    ASSERT_TRUE(search->hasFocus());

    // Leaving the edit searches again before the grid gets the click; the click must
    // still reach the check cell of the refreshed list.
    clickCell(*form, 1, "selecao");
    EXPECT_EQ(listed(*form), QStringList({"A|N", "B|S"}));

    // Typed text is upper case and is searched when the edit is left.
    search->setFocus();
    // Lower-case input is shown in upper case.
    QTest::keyClicks(search, "b");
    EXPECT_EQ(search->text(), "B");
    // Clicking into the grid leaves the edit, which searches for "B". The click still lands on the
    // refreshed row, and its mark survives.
    clickCell(*form, 0, "razao");
    EXPECT_EQ(listed(*form), QStringList({"B|S"}));
}

// Enter in the search edit moves on as Tab does, to "Pesquisar"; that leaving was taken
// for a click on the button, and nothing searched.
TEST_F(MainWindowTest, EnterInTheSearchEditSearches)
{
    configure();
    insert("ALFA", "12345678000190", "PI", r1);
    insert("BETA", "98765432000110", "PI", r1);
    auto form = start(r1, "0");
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    auto* search = find<QLineEdit>(*form, "MaskEdit3");
    search->setFocus();
    QTest::keyClicks(search, "98765432000110");
    // Enter searches by the typed CNPJ and moves the cursor to the grid.
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(listed(*form), QStringList({"BETA|N"}));
    EXPECT_EQ(text(*form, "lblTotClientes"), "1");
    EXPECT_TRUE(find<QTableView>(*form, "DBGrid3")->hasFocus()) << "the search leaves the cursor in the grid";
    EXPECT_TRUE(m_dialogs.shown().empty());
}

// After a message box no window manager may hand the activation back: the window was
// activated by the user's next click, the activation put the cursor in the search edit,
// the double click's second press left that edit and searched halfway through it, and
// the first double click on a company opened nothing.
TEST_F(MainWindowTest, AClickThatActivatesTheWindowKeepsTheCursorWhereItFell)
{
    configure();
    insert("ALFA", "12345678000190", "PI", r1);
    insert("BETA", "98765432000110", "PI", r1);
    auto form = start(r1, "0");
    auto* grid = find<QTableView>(*form, "DBGrid3");
    auto* search = find<QLineEdit>(*form, "MaskEdit3");
    const QPoint at =
        grid->visualRect(form->QryConsulta().index(1, form->QryConsulta().record().indexOf("razao"))).center();
    QWidget box;  // the message box, gone and not handing the activation back
    box.show();
    QApplication::setActiveWindow(&box);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));

    // The press arrives while another window is active, and the activation follows it.
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, at);
    QApplication::setActiveWindow(form.get());  // what the press asked for arrives
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, at);
    // The cursor stays in the grid the press fell on, instead of going to the search edit.
    EXPECT_TRUE(grid->hasFocus());
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, at);
    // The double click opens BETA on tab 1 with its name filled in.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(find<QTabWidget>(*form, "PageControl1")->currentIndex(), 1);
    EXPECT_EQ(find<QLineEdit>(*form, "edtRazao")->text(), "BETA");

    // Activated without a click (a message box that hands it back), the window still
    // puts the cursor in the search edit.
    find<QTabWidget>(*form, "PageControl1")->setCurrentIndex(0);
    // Activation without any click, after the other window hides.
    QWidget otherBox;
    otherBox.show();
    QApplication::setActiveWindow(&otherBox);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&otherBox));
    otherBox.hide();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_TRUE(search->hasFocus());
    EXPECT_TRUE(m_dialogs.shown().empty());
}

TEST_F(MainWindowTest, DeleteAsksAndRemovesOnlyOnYes)
{
    configure();
    insert("A", "1", "PI", r1);
    insert("B", "2", "PI", r1);
    auto form = start(r1, "0");
    auto* grid = find<QTableView>(*form, "DBGrid3");
    clickCell(*form, 1, "razao");

    // No answer is queued, so the first Delete is declined and both companies stay.
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(rows("SELECT razao FROM empresa ORDER BY razao"), QStringList({"A", "B"}));
    m_dialogs.answerNext(true);
    // Answered Yes, the current row B is deleted, the list reloads, and the sum drops to 10,00.
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(rows("SELECT razao FROM empresa"), QStringList({"A"}));
    EXPECT_EQ(listed(*form), QStringList({"A|N"}));
    EXPECT_EQ(text(*form, "lbl_valormensal"), "10,00");
    const ShownDialog question{"confirmation", "Tem Certeza de que deseja excluir cliente", "Confirmação"};
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({question, question}));
}

TEST_F(MainWindowTest, PaintsDueRowsBlue)
{
    configure();
    // Rows due today and yesterday are blue, while rows due tomorrow or with no due date are not.
    // A row is blue when it is due on or before today.
    insert("A HOJE", "1", "PI", r1, today.toString(Qt::ISODate));
    insert("B AMANHA", "2", "PI", r1, today.addDays(1).toString(Qt::ISODate));
    insert("C ONTEM", "3", "PI", r1, today.addDays(-1).toString(Qt::ISODate));
    insert("D SEM", "4", "PI", r1);
    auto form = start(r1, "0");
    const GridModel& model = form->QryConsulta();
    QStringList blue;
    for (int row = 0; row < model.rowCount(); ++row)
        blue << (model.index(row, 0).data(Qt::ForegroundRole) == QVariant(QColor(Qt::blue)) ? "blue" : "-");
    EXPECT_EQ(blue, QStringList({"blue", "-", "blue", "-"}));
    const int venc = model.record().indexOf("vencimento");
    // Due dates show as dd/MM/yyyy.
    EXPECT_EQ(model.index(0, venc).data().toString(), "10/04/2026");
    const int sel = model.record().indexOf("selecao");
    // selecao "N" is shown as an unchecked box.
    EXPECT_EQ(model.index(0, sel).data(Qt::CheckStateRole), QVariant(Qt::Unchecked));
}

// Names of every widget and action with its visibility and availability.
std::map<QString, std::pair<bool, bool>> controlStates(TForm1& form)
{
    std::map<QString, std::pair<bool, bool>> states;
    for (auto* w : form.findChildren<QWidget*>())
        if (!w->objectName().isEmpty())
            states[w->objectName()] = {w->isHidden(), w->isEnabled()};
    for (auto* a : form.findChildren<QAction*>())
        if (!a->objectName().isEmpty())
            states[a->objectName()] = {!a->isVisible(), a->isEnabled()};
    return states;
}

TEST_F(MainWindowTest, CarregarNivelRestrictsOnlyLevelOne)
{
    const std::map<QString, QString> restricted = {
        {"Label22", "hidden"},        {"lblTotClientes", "hidden"}, {"Label18", "hidden"},
        {"edtCNPJRepresentante", "hidden"}, {"btnMultiBoletoEFI", "hidden"}, {"BtnEmitirNFSe", "hidden"},
        {"Label24", "hidden"},        {"lbl_valormensal", "hidden"}, {"Button10", "disabled"},
        {"EdtVencimento", "disabled"}, {"Usurios1", "disabled"},     {"Reajuste1", "disabled"},
        {"Feriados1", "disabled"}};
    for (const QString nivel : {"1", "0", "-1", ""}) {
        // The window is never shown, so no login runs and only CarregarNivel changes its controls.
        TForm1 form(m_dialogs, folder());
        const auto before = controlStates(form);
        form.CarregarNivel(nivel);
        const auto after = controlStates(form);
        std::map<QString, QString> changed;
        for (const auto& [name, state] : after) {
            // Only controls that became hidden, or else became disabled, count as changed.
            // Controls the call showed or enabled are ignored.
            if (state.first && !before.at(name).first)
                changed[name] = "hidden";
            else if (!state.second && before.at(name).second)
                changed[name] = "disabled";
        }
        // Level "1" gives exactly the restricted set; "0", "-1" and an empty level change nothing.
        const std::map<QString, QString> expected = nivel == "1" ? restricted : std::map<QString, QString>();
        EXPECT_EQ(changed, expected) << nivel.toStdString();
    }
}

TEST_F(MainWindowTest, ASupervisorIsRefusedByTheHandlersToo)
{
    configure();
    insert("A", "1", "PI", master);
    insert("B", "2", "PI", r1);
    auto form = start(master, "1");
    int created = 0;
    // The factory counts creations, so a refusal can be seen to create nothing.
    form->setMenuWindow("Usurios1", [&] { ++created; return new QDialog(form.get()); });

    // The edit is hidden at this level, so its text must not narrow the search, and both companies
    // stay listed.
    find<QLineEdit>(*form, "edtCNPJRepresentante")->setText(r1);  // hidden, so it must not narrow
    QTest::mouseClick(find<QPushButton>(*form, "Button5"), Qt::LeftButton);
    EXPECT_EQ(listed(*form), QStringList({"A|N", "B|N"}));

    EXPECT_FALSE(find<QAction>(*form, "Usurios1")->isEnabled());
    // Calling the handlers directly bypasses the hidden buttons and the disabled action, so each
    // handler must refuse on its own.
    form->listaEmpresas().batchBar().btnMultiBoletoEFIClick();
    form->listaEmpresas().batchBar().BtnEmitirNFSeClick();
    form->openMenuWindow("Usurios1");
    const ShownDialog refused{"error", "Acesso não permitido para o seu nível de usuário.", ""};
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({refused, refused, refused}));
    EXPECT_EQ(created, 0);
}

// Any reseller's user could open the issuer settings and replace the certificate that
// signs every note. The menu stays at every level; only the master's users open it.
TEST_F(MainWindowTest, OnlyTheMastersUsersOpenTheIssuerSettings)
{
    configure();
    auto form = start(r1, "0");
    int created = 0;
    // r1 at level "0" sees the action enabled, yet opening is refused because r1 is not the master
    // reseller.
    form->setMenuWindow("Certificado1", [&] { ++created; return new QDialog(form.get()); });
    EXPECT_TRUE(find<QAction>(*form, "Certificado1")->isEnabled());
    form->openMenuWindow("Certificado1");
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({{"error", "Somente usuários do representante principal "
                                                                     "podem alterar as configurações do certificado.",
                                                            ""}}));
    EXPECT_EQ(created, 0);
}

TEST_F(MainWindowTest, AMenuWindowIsCreatedOnceAndShownModally)
{
    configure();
    auto form = start(master, "0");
    int created = 0;
    QDialog* window = nullptr;
    form->setMenuWindow("Usurios1", [&] { ++created; return window = new QDialog(form.get()); });
    // Triggered twice, to see whether the window is made anew.
    for (int i = 0; i < 2; ++i) {
        bool wasModal = false;
        // The timer fires inside the window's modal loop, checks that the window is the active
        // modal widget, and accepts it so that trigger() returns.
        QTimer::singleShot(0, [&] {
            wasModal = QApplication::activeModalWidget() == window && window;
            if (window)
                window->accept();
        });
        find<QAction>(*form, "Usurios1")->trigger();
        EXPECT_TRUE(wasModal) << i;
    }
    // The second trigger reuses the window the first one made.
    EXPECT_EQ(created, 1);
}

// A readjustment raised the fees while the list behind it, and its "Total:", kept the old ones.
TEST_F(MainWindowTest, TheListAndItsSumFollowAReadjustment)
{
    configure();
    // A start date of 15/04 lies inside the readjustment window's default range from today.
    fixtures::insertCompany(db(), {.cnpj = "1", .razao = "A", .data = "2020-04-15", .ativo = "S",
                                   .vlmensal = "100.00", .reseller = r1});
    auto form = start(r1, "0");
    ASSERT_EQ(text(*form, "lbl_valormensal"), "100,00");
    TFrmRajusteAnual* window = nullptr;
    // A real readjustment window over the main window's connection, dialogs, scope and level, with
    // the same fixed today.
    form->setMenuWindow("Reajuste1", [&] {
        window = new TFrmRajusteAnual(form->conexao(), form->KyMsgDlg1(), form->scope(), form->NivelUsuario(),
                                      form.get());
        window->setToday([] { return today; });
        return window;
    });
    // Runs inside the modal loop: search, mark the only row, type 10%, readjust and close.
    QTimer::singleShot(0, [&] {
        ASSERT_NE(window, nullptr);
        widgets::click(*window, "SpeedButton1");
        auto* grid = widgets::find<QTableView>(*window, "DBGridEh1");
        const QRect mark = grid->visualRect(window->qryEmpresasReajuste().index(0, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(mark.left() + 10, mark.center().y()));
        QTest::keyClicks(widgets::find<QLineEdit>(*window, "EdtPercentual"), "10");
        widgets::click(*window, "BtnReajustar");
        window->accept();
    });
    find<QAction>(*form, "Reajuste1")->trigger();
    // 100.00 plus 10% is 110.00, in the database, in the reloaded list and in the sum.
    EXPECT_EQ(rows("SELECT vlmensal FROM empresa"), QStringList({"110.00"}));
    EXPECT_EQ(rows(form->QryConsulta(), {"razao", "vlmensal"}), QStringList({"A|110.00"}));
    EXPECT_EQ(text(*form, "lbl_valormensal"), "110,00");
}

TEST_F(MainWindowTest, EveryLevelOpensTheNFSeList)
{
    // The NFS-e menu stays at every level; the list's actions check the scope of their rows.
    configure();
    // Level "1", which loses other menus, still opens the NFS-e list without any box.
    auto form = start(master, "1");
    QDialog* window = nullptr;
    form->setMenuWindow("NFSe1", [&] { return window = new QDialog(form.get()); });
    QTimer::singleShot(0, [&] {
        if (window)
            window->accept();
    });
    EXPECT_TRUE(find<QAction>(*form, "NFSe1")->isEnabled());
    find<QAction>(*form, "NFSe1")->trigger();
    EXPECT_NE(window, nullptr);
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>());
}

TEST_F(MainWindowTest, LeavingTheLoginEndsTheProgramBeforeAnyList)
{
    configure();
    insert("A", "1", "PI", r1);
    // Built without start(), so it has no fixed today and a login that gives nothing back.
    auto form = std::make_unique<TForm1>(m_dialogs, folder());
    form->setQuit([this] { ++m_quits; });
    // An empty result stands for leaving the login: the window asks to quit once, stays logged out
    // and loads no list.
    form->setLoginRunner([](TForm1&) { return std::optional<LoginResult>(); });
    form->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_quits, 1);
    EXPECT_FALSE(form->isLoggedIn());
    EXPECT_EQ(form->QryConsulta().rowCount(), 0);
}

} // namespace

TEST_F(MainWindowTest, TheDataLayerOpensDocumentsThroughTheWindowsDialogsWhileItLives)
{
    TEFIBoleto entity;
    entity.PDF("https://download.exemplo.com.br/pdf/v1/abc.pdf");
    // No dialogs are passed to the print model; it reaches them through the main window while one
    // exists.
    TModelEFIBoletoPrint print(entity, EfiSettings{}, common::HttpSettings{});
    {
        TForm1 form(m_dialogs, folder());
        // While the window exists, the PDF link goes to its recorder as an openDocument request.
        print.print();
        EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{
                                         {"openDocument", "https://download.exemplo.com.br/pdf/v1/abc.pdf", ""}}));
    }
    // Without the window there is nobody left to ask, rather than a dangling one.
    EXPECT_EQ(testsupport::errorOf([&] { print.print(); }), "Não foi possível abrir o PDF do boleto.");
}

TEST_F(MainWindowTest, TheOpenBoletoGridShowsTheBillingListOfTheLoggedInResellersCompanies)
{
    // Without the scope given after the login, a reseller would see another's boletos.
    configure();
    insert("ALFA", "11111111000191", "PI", r1);
    // A boleto for ALFA's CNPJ, which belongs to r1.
    fixtures::insertBankBoleto(db(), {.numero = "1234", .vencimento = "2026-05-10", .valor = "1234.56",
                                      .cnpj = "11111111000191"});
    struct Case {
        QString reseller;
        QStringList rows;  // numerodocumento|valordocumento as shown
    };
    // The master and r1 see the boleto; r2 sees none.
    const std::vector<Case> cases = {{master, {"1234|1.234,56"}}, {r1, {"1234|1.234,56"}}, {r2, {}}};
    for (const auto& c : cases) {
        // A new window per reseller, each taking its scope from its own login.
        auto form = start(c.reseller, "0");
        ASSERT_NE(form->FController(), nullptr);
        auto* grid = find<QTableView>(*form, "DbgBoletos");
        // The grid stays empty until a company is chosen.
        EXPECT_EQ(grid->model()->rowCount(), 0) << "before a company is opened";

        // Choosing the company by CNPJ and asking for its open boletos fills the grid through
        // DsBoletos.
        form->FController()->MensalidadeSistema()->This().ID_CNPJ("11111111000191");
        form->FController()->MensalidadeSistema()->GetBoletoAberto();
        // The RowSet gives the column positions of the two fields read below.
        const auto* rows = qobject_cast<const RowSet*>(form->DsBoletos().dataSet());
        ASSERT_NE(rows, nullptr);
        QStringList shown;
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            shown << grid->model()->index(row, rows->record().indexOf("numerodocumento")).data().toString() + "|" +
                         grid->model()->index(row, rows->record().indexOf("valordocumento")).data().toString();
        EXPECT_EQ(shown, c.rows) << c.reseller.toStdString();
        EXPECT_TRUE(m_dialogs.shown().empty()) << c.reseller.toStdString();
    }
}

TEST_F(MainWindowTest, BoletosArePrintedThroughTheDialogsPrintPreview)
{
    // A BoletoBB section gives the printer the bank and assignor data.
    configure("[BoletoBB]\nConvenio=1234567\nVariacaoCarteira=35\nNome=ZANTOR SISTEMAS LTDA\n"
              "CnpjCpf=11222333000181\nAgencia=3064\nConta=12345\n");
    auto form = start(master, "0");
    const MensalidadeSistemaPtr boletos = form->FController()->MensalidadeSistema();
    // Configured before the fields are filled.
    boletos->ConfiguraBoleto();
    // The fee of 14990 cents is 149,90.
    boletos->This()
        .NUMERODOCUMENTO("1234")
        .DATAPROCESSAMENTO(today)
        .DATADOCUMENTO(today)
        .VENCIMENTO(QDate(2026, 5, 10))
        .VALORDOCUMENTO(Money::fromCents(14990))
        .ESPECIEDOC("DS")
        .ESPECIEMOD("R$")
        .CARTEIRA("17")
        .ID_CNPJ("11111111000191")
        .RAZAO("ALFA")
        .ENDERECO("RUA")
        .NUMERO("1")
        .BAIRRO("CENTRO")
        .CIDADE("CIDADE")
        .UF("PI")
        .CEP("64000000")
        .BANCO("BANCO DO BRASIL");
    // Printing goes to the recorder as a preview titled "Boletos".
    boletos->PreencheBoleto().ImprimeBoleto();
    EXPECT_EQ(m_dialogs.shown(), (std::vector<ShownDialog>{{"preview", "Boletos", ""}}));
    // The preview carries a real PDF, which starts with the %PDF signature.
    EXPECT_TRUE(m_dialogs.lastPreviewPdf().startsWith("%PDF"));
}
