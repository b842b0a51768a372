/*
 * Drives the annual readjustment window through its edits, buttons and grids over the test
 * database, with today fixed at 10/03/2026. A search lists the current reseller's companies whose
 * start-date anniversary falls between the two dates. The percentage and new-value edits then
 * follow the current row, and "BtnReajustar" raises the fee of every marked company, writes a log
 * row and reloads the list unmarked. Boxes go to a DialogRecorder, so each test checks exactly
 * which ones appeared. The user level is given when the window is opened, and level "1" is refused
 * on readjusting.
 */
#include "ReajusteClientes.h"

#include "DbTest.h"
#include "Fixtures.h"
#include "DialogRecorder.h"
#include "WidgetDriver.h"
#include "QtPrinters.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace {

using fixtures::master;
using fixtures::r1;
using fixtures::r2;

class ReajusteWindowTest : public DbTest {
protected:
    // The CNPJ is derived from the name, so each company gets a distinct one. vlanual starts at
    // 0.00 so that a recomputed yearly fee is visible. Returns the new company's codigo.
    int insert(const QString& razao, const QString& data, const QString& vlmensal, const QString& rep = r1)
    {
        return fixtures::insertCompany(db(), {.cnpj = "CNPJ " + razao, .razao = razao, .data = data,
                                              .vlmensal = vlmensal, .vlanual = "0.00", .reseller = rep});
    }

    // Opens the window for r1 at level "0" by default. Today is fixed, so the default date range
    // and the searches never depend on the day the test runs.
    std::unique_ptr<TFrmRajusteAnual> open(const QString& nivel = "0", const QString& reseller = r1)
    {
        auto window = std::make_unique<TFrmRajusteAnual>(db(), m_dialogs, ResellerScope{reseller, master}, nivel);
        window->setToday([] { return QDate(2026, 3, 10); });
        window->show();
        return window;
    }

    template <class W>
    static W* find(QWidget& window, const char* name)
    {
        return widgets::find<W>(window, name);
    }
    static QLineEdit* edit(QWidget& window, const char* name) { return find<QLineEdit>(window, name); }
    static void click(QWidget& window, const char* name) { widgets::click(window, name); }
    // Clicking a cell makes its row the current one, which the percentage and new-value edits
    // follow. There is no scrolling here, as the few rows all fit.
    static void clickCell(TFrmRajusteAnual& window, int row, ReadjustmentTableModel::Column column)
    {
        auto* grid = find<QTableView>(window, "DBGridEh1");
        const QRect cell = grid->visualRect(window.qryEmpresasReajuste().index(row, static_cast<int>(column)));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // Clicks the check box of a row's mark.
    static void toggleMark(TFrmRajusteAnual& window, int row)
    {
        auto* grid = find<QTableView>(window, "DBGridEh1");
        // Column 0 holds the mark.
        const QRect cell = grid->visualRect(window.qryEmpresasReajuste().index(row, 0));
        // The check box is drawn at the left of the cell, vertically centred.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 10, cell.center().y()));
    }

    // Returns one "mark|razao|vlmensal" string per row: "x" when marked, a space otherwise, and
    // "NULL" for a missing fee. wire() gives the fee with a point, such as "200.00".
    static QStringList listed(TFrmRajusteAnual& window)
    {
        QStringList out;
        for (const auto& row : window.qryEmpresasReajuste().rows())
            out << QString("%1|%2|%3").arg(row.selected ? "x" : " ", row.razao,
                                           row.vlmensal ? row.vlmensal->wire() : QString("NULL"));
        return out;
    }

    DialogRecorder m_dialogs;
};

TEST_F(ReajusteWindowTest, ShowsTheWindowOfThirtyDaysAndSearchesIt)
{
    insert("ALFA", "2020-03-15", "200.00");
    insert("BETA", "2026-03-15", "100.00");  // same year: no anniversary yet
    // A company of another reseller is outside the scope and never listed.
    insert("GAMA", "2020-03-15", "100.00", r2);
    auto window = open();
    EXPECT_EQ(edit(*window, "DateAnualIni")->text(), "10/03/2026");
    // The range ends 30 days after today: 10/03 plus 21 days is 31/03, and 9 more days give 09/04.
    EXPECT_EQ(edit(*window, "DateAnualFim")->text(), "09/04/2026");
    // Nothing is listed yet, so the percentage cannot be typed.
    EXPECT_FALSE(edit(*window, "EdtPercentual")->isEnabled());

    click(*window, "SpeedButton1");
    // Only ALFA is listed: its anniversary 15/03 is inside the range, BETA has had none since
    // 2026, and GAMA belongs to r2. Listing a row enables both edits.
    EXPECT_EQ(listed(*window), QStringList({" |ALFA|200.00"}));
    EXPECT_TRUE(edit(*window, "EdtPercentual")->isEnabled());
    EXPECT_TRUE(edit(*window, "EdtValor")->isEnabled());
    EXPECT_TRUE(m_dialogs.shown().empty());

    edit(*window, "DateAnualFim")->clear();
    click(*window, "SpeedButton1");
    // An empty end date is refused with a message, and no search runs.
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({{"message", "Informe o período inicial e final para a consulta.", ""}}));
    EXPECT_EQ(listed(*window), QStringList({" |ALFA|200.00"}));  // nothing searched

    // A search that found nobody said nothing: the grid just stayed empty.
    m_dialogs.clear();
    // All anniversaries fall in March, so a May range finds nobody. The grid empties, the edits
    // are disabled again, and a message says so.
    edit(*window, "DateAnualIni")->setText("01/05/2026");
    edit(*window, "DateAnualFim")->setText("31/05/2026");
    click(*window, "SpeedButton1");
    EXPECT_TRUE(listed(*window).isEmpty());
    EXPECT_FALSE(edit(*window, "EdtPercentual")->isEnabled());
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({{"message",
        "Nenhum cliente encontrado no período informado.", ""}}));
}

TEST_F(ReajusteWindowTest, PercentageAndNewValueFollowTheCurrentCompany)
{
    insert("ALFA", "2020-03-15", "200.00");
    insert("BETA", "2020-03-16", "95.00");
    auto window = open();
    click(*window, "SpeedButton1");

    // The new value comes from the current row: 200,00 × 1,05 = 210,00, shown with a comma.
    QTest::keyClicks(edit(*window, "EdtPercentual"), "5");
    EXPECT_EQ(edit(*window, "EdtValor")->text(), "210,00");
    // The typed percentage is left as typed, not rewritten from the value.
    EXPECT_EQ(edit(*window, "EdtPercentual")->text(), "5");  // not fed back

    clickCell(*window, 1, ReadjustmentTableModel::Column::Razao);  // BETA: recomputed from its fee
    // Moving to BETA recomputes with its own fee: 95,00 × 1,05 = 99,75.
    EXPECT_EQ(edit(*window, "EdtValor")->text(), "99,75");

    edit(*window, "EdtValor")->clear();
    // Typing the value derives the percentage: 100 / 95 = 1,05263…, which gives 5,26 after
    // rounding to two places.
    QTest::keyClicks(edit(*window, "EdtValor"), "100,00");
    EXPECT_EQ(edit(*window, "EdtPercentual")->text(), "5,26");
    EXPECT_EQ(edit(*window, "EdtValor")->text(), "100,00");
}

TEST_F(ReajusteWindowTest, ReadjustsTheMarkedCompaniesAndReloadsUnmarked)
{
    const int alfa = insert("ALFA", "2020-03-15", "200.00");
    insert("BETA", "2020-03-16", "95.00");
    insert("GAMA", "2020-03-17", "10.00");
    insert("DELTA", "2020-03-18", "50.00");
    auto window = open();
    click(*window, "SpeedButton1");
    // Marks ALFA, BETA and GAMA. DELTA stays unmarked to show it is left alone.
    for (const int row : {0, 1, 2})
        toggleMark(*window, row);
    ASSERT_EQ(listed(*window), QStringList({"x|ALFA|200.00", "x|BETA|95.00", "x|GAMA|10.00", " |DELTA|50.00"}));

    QTest::keyClicks(edit(*window, "EdtPercentual"), "10");
    click(*window, "BtnReajustar");

    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({{"message", "3 cliente(s) reajustado(s) com sucesso!", ""}}));
    // 10% is applied to each marked fee, giving 220.00, 104.50 and 11.00, and the reload clears
    // every mark.
    EXPECT_EQ(listed(*window), QStringList({" |ALFA|220.00", " |BETA|104.50", " |GAMA|11.00", " |DELTA|50.00"}));
    // vlanual becomes twelve times the new monthly fee (220 × 12 = 2640, 104,50 × 12 = 1254, 11 ×
    // 12 = 132). DELTA keeps its 0.00.
    EXPECT_EQ(rows("SELECT vlmensal, vlanual FROM empresa ORDER BY codigo"),
              QStringList({"220.00|2640.00", "104.50|1254.00", "11.00|132.00", "50.00|0.00"}));
    // The log grid shows the current (first) company's readjustment.
    ASSERT_EQ(window->qryLogReajuste().rowCount(), 1);
    EXPECT_EQ(window->qryLogReajuste().value(0, "codigo").toInt(), alfa);
    // Column 7 of the log holds the new fee, shown with a comma.
    EXPECT_EQ(window->qryLogReajuste().data(window->qryLogReajuste().index(0, 7)).toString(), "220,00");

    m_dialogs.clear();
    // The reload cleared the marks, so a second click has nothing to readjust.
    click(*window, "BtnReajustar");  // nothing marked any more
    EXPECT_EQ(m_dialogs.shown(),
              std::vector<ShownDialog>({{"message", "Nenhum cliente foi selecionado para o reajuste.", ""}}));
}

// Both grids showed the CNPJ as its bare digits, unlike every other list of the console.
TEST_F(ReajusteWindowTest, ShowsCnpjsMasked)
{
    // Stored as 14 bare digits, to see how the grids show it.
    fixtures::insertCompany(db(), {.cnpj = "12345678000190", .razao = "ALFA", .data = "2020-03-15",
                                   .vlmensal = "200.00", .vlanual = "0.00", .reseller = r1});
    auto window = open();
    click(*window, "SpeedButton1");
    const int cnpj = static_cast<int>(ReadjustmentTableModel::Column::Cnpj);
    auto& empresas = window->qryEmpresasReajuste();
    // The display role shows the masked form, while the edit role still returns the bare digits.
    EXPECT_EQ(empresas.data(empresas.index(0, cnpj)).toString(), "12.345.678/0001-90");
    EXPECT_EQ(empresas.data(empresas.index(0, cnpj), Qt::EditRole).toString(), "12345678000190");
    toggleMark(*window, 0);
    QTest::keyClicks(edit(*window, "EdtPercentual"), "10");
    click(*window, "BtnReajustar");
    ASSERT_EQ(window->qryLogReajuste().rowCount(), 1);
    auto& log = window->qryLogReajuste();
    // The log grid masks the CNPJ the same way.
    EXPECT_EQ(log.data(log.index(0, log.record().indexOf("cnpj"))).toString(), "12.345.678/0001-90");
}

// A percentage that is no number is told; zero, a negative one or none does nothing.
TEST_F(ReajusteWindowTest, DoesNothingWithoutAPositivePercentageOrForASupervisor)
{
    insert("ALFA", "2020-03-15", "200.00");
    // nivel is the user level, percent is the text typed, and shown lists the boxes expected.
    struct Case { const char* nivel; const char* percent; std::vector<ShownDialog> shown; };
    // Level "1" is refused even with a valid percentage. The three silent cases must show no box
    // at all.
    const std::vector<Case> cases = {
        {"0", "-5", {}},
        {"0", "abc", {{"error", "O percentual \"abc\" não é um número. Informe-o como 5 ou 5,26.", ""}}},
        {"0", "0", {}},
        {"0", "", {}},
        {"1", "10", {{"error", "Acesso não permitido para o seu nível de usuário.", ""}}},
    };
    for (const auto& c : cases) {
        m_dialogs.clear();
        // A new window is opened per case, so no case sees another's edits or marks.
        auto window = open(c.nivel);
        click(*window, "SpeedButton1");
        toggleMark(*window, 0);
        edit(*window, "EdtPercentual")->setText(c.percent);
        click(*window, "BtnReajustar");
        EXPECT_EQ(m_dialogs.shown(), c.shown) << c.nivel << " / " << c.percent;
        // The fee and the log are checked after every case. Since no case may write, the counts
        // hold across the whole loop.
        EXPECT_EQ(rows("SELECT vlmensal FROM empresa"), QStringList({"200.00"})) << c.percent;
        EXPECT_EQ(rows("SELECT COUNT(*) FROM reajuste_log"), QStringList({"0"})) << c.percent;
    }
}

} // namespace
