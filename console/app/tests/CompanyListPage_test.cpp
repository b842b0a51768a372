#include "CompanyListPage.h"

#include "CompanyBatchBar.h"

#include "DbTest.h"
#include "DialogRecorder.h"
#include "Fixtures.h"
#include "QtPrinters.h"
#include "WidgetDriver.h"

#include <QApplication>
#include <QCheckBox>
#include <QSqlRecord>
#include <QTableView>
#include <QTest>

#include <memory>

namespace {

using fixtures::master;
using fixtures::r1;

// The list tab on its own, logged in as r1, shown as a window of its own.
class CompanyListPageTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        m_session.loggedIn = true;
        m_session.cnpjRepresentante = r1;
        m_session.nivelUsuario = QStringLiteral("0");
        m_session.masterCnpj = master;
        m_session.today = [] { return QDate(2026, 4, 10); };
    }

    void insert(const char* razao, const char* cnpj, const char* selecao = "N")
    {
        fixtures::insertCompany(db(), {.cnpj = cnpj, .razao = razao, .selecao = selecao, .vlmensal = "10.00",
                                       .tipoplano = "MENSAL", .boletosabertos = 0, .reseller = r1});
    }

    std::unique_ptr<CompanyListPage> showPage()
    {
        auto page = std::make_unique<CompanyListPage>(db(), m_dialogs, m_session);
        page->resize(1000, 600);
        page->show();
        page->Button5Click();
        QCoreApplication::processEvents();
        return page;
    }

    static QCheckBox& headerBox(CompanyListPage& page) { return *widgets::find<QCheckBox>(page, "CheckBoxSelecao"); }

    static void clickRow(CompanyListPage& page, int row)
    {
        auto* grid = widgets::find<QTableView>(page, "DBGrid3");
        const QModelIndex index = page.QryConsulta().index(row, page.QryConsulta().record().indexOf("razao"));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
    }

    QStringList marks() { return rows("SELECT razao, selecao FROM empresa ORDER BY razao"); }

    DialogRecorder m_dialogs;
    ConsoleSession m_session;
};

// Its grid's header handlers ran on while the page's members were destroyed and read
// the list model that was already gone.
TEST_F(CompanyListPageTest, ClosesWhenShownAsAWindowOfItsOwn)
{
    insert("ALFA", "11222333000181");
    auto page = showPage();
    ASSERT_EQ(page->QryConsulta().rowCount(), 1);
    page.reset();
    SUCCEED();
}

// After a run cleared every mark the box stayed ticked, so the next click unticked it
// and cleared marks that were no longer there: nothing happened.
TEST_F(CompanyListPageTest, HeaderBoxFollowsTheMarksAfterEveryRefresh)
{
    insert("ALFA", "11222333000181");
    insert("BETA", "22333444000190");
    insert("GAMA", "33444555000100");
    auto page = showPage();
    QCheckBox& box = headerBox(*page);
    EXPECT_FALSE(box.isChecked());

    QTest::mouseClick(&box, Qt::LeftButton);
    EXPECT_EQ(marks(), QStringList({"ALFA|S", "BETA|S", "GAMA|S"}));
    EXPECT_TRUE(box.isChecked());

    // "Gerar Boletos" answered No clears every mark and refreshes the list.
    page->batchBar().btnMultiBoletoEFIClick();
    EXPECT_EQ(marks(), QStringList({"ALFA|N", "BETA|N", "GAMA|N"}));
    EXPECT_FALSE(box.isChecked());

    clickRow(*page, 1);
    QTest::mouseClick(&box, Qt::LeftButton);
    EXPECT_EQ(marks(), QStringList({"ALFA|N", "BETA|S", "GAMA|S"}));
    EXPECT_TRUE(box.isChecked()) << "some marked: as the user left it";

    // Marks set from another console count at the next refresh as well.
    db().exec("UPDATE empresa SET selecao = 'S'");
    QTest::mouseClick(&box, Qt::LeftButton);
    EXPECT_EQ(marks(), QStringList({"ALFA|N", "BETA|N", "GAMA|N"}));
    EXPECT_FALSE(box.isChecked());
    db().exec("UPDATE empresa SET selecao = 'S'");
    page->Button5Click();
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(m_dialogs.shown(),
              std::vector<ShownDialog>({{"confirmation", "Deseja emitir boleto para clientes selecionados?", ""}}));
}

} // namespace
