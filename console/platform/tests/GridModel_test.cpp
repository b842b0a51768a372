#include "GridModel.h"

#include "DbTest.h"
#include "DialogRecorder.h"
#include "QtPrinters.h"

#include <QDate>
#include <QHeaderView>
#include <QTableView>

namespace {

using GridModelTest = DbTest;

QStringList shownHeaders(QTableView& view)
{
    QStringList titles;
    QHeaderView* header = view.horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!view.isColumnHidden(logical))
            titles << view.model()->headerData(logical, Qt::Horizontal).toString();
    }
    return titles;
}

TEST_F(GridModelTest, ShowsTheChosenColumnsInOrderAfterEveryRefresh)
{
    db().exec("INSERT INTO ControleVendas (cnpjcliente, razao, datasituacao, formapagamento, numeroboleto, valormes) "
              "VALUES ('1', 'ALFA', '2026-04-01', 'BOLETO EFI', '77', 1234.5), ('2', 'BETA', NULL, 'BOLETO EFI', "
              "'78', NULL)");
    GridModel model;
    model.setColumns({{"valormes", "Valor"}, {"razao", "Razão"}, {"datasituacao", "Data"}});
    model.setFormat("valormes", GridModel::Format::Money4);
    model.setFormat("datasituacao", GridModel::Format::Date);
    QTableView view;
    bindGrid(&view, &model);
    model.open(db(), "SELECT * FROM ControleVendas WHERE formapagamento = :f ORDER BY razao",
               {{":f", "BOLETO EFI"}});
    EXPECT_EQ(shownHeaders(view), QStringList({"Valor", "Razão", "Data"}));

    db().exec("UPDATE ControleVendas SET valormes = 1000000 WHERE razao = 'BETA'");
    model.refresh(db());
    EXPECT_EQ(shownHeaders(view), QStringList({"Valor", "Razão", "Data"}));
    QStringList cells;
    for (int row = 0; row < model.rowCount(); ++row)
        for (const char* field : {"valormes", "datasituacao"})
            cells << model.index(row, model.record().indexOf(field)).data().toString();
    EXPECT_EQ(cells, QStringList({"1.234,5000", "01/04/2026", "1.000.000,0000", ""}));
    EXPECT_EQ(model.value(0, "valormes").toString(), QString("1234.5000")) << "the raw value stays exact";
}

TEST_F(GridModelTest, AFailedOpenKeepsThePreviousRows)
{
    db().exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-04-21', 'Tiradentes')");
    GridModel model;
    model.open(db(), "SELECT * FROM feriados");
    EXPECT_THROW(model.open(db(), "SELECT * FROM tabela_que_nao_existe"), DbError);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.value(0, "descricao").toString(), "Tiradentes");
}

// A grid painted after its connection was closed or replaced read the driver's
// cursor of that connection and crashed in the client library.
TEST_F(GridModelTest, KeepsItsRowsWhenTheConnectionCloses)
{
    db().exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-04-21', 'Tiradentes'), "
              "('2026-12-25', 'Natal')");
    DbConnection own(settings());
    GridModel model;
    model.setFormat("data_feriado", GridModel::Format::Date);
    model.open(own, "SELECT data_feriado, descricao FROM feriados ORDER BY data_feriado");
    own.close();
    own.setSettings(settings());
    QStringList cells;
    for (int row = model.rowCount() - 1; row >= 0; --row)
        cells << model.index(row, 0).data().toString() + "|" + model.value(row, "descricao").toString();
    EXPECT_EQ(cells, QStringList({"25/12/2026|Natal", "21/04/2026|Tiradentes"}));
    EXPECT_EQ(model.record(1).value("data_feriado"), QVariant(QDate(2026, 12, 25)));
}

TEST(RunAction, ShowsTheUserTextOfAnyFailureAndReportsIt)
{
    DialogRecorder dialogs;
    EXPECT_TRUE(runAction(dialogs, [] {}));
    EXPECT_FALSE(runAction(dialogs, [] { throw DbError("Servidor fora do ar", "[2003] detalhe"); }));
    EXPECT_FALSE(runAction(dialogs, [] { throw std::runtime_error("outra falha"); }));
    EXPECT_EQ(dialogs.shown(), std::vector<ShownDialog>({{"error", "Servidor fora do ar", ""},
                                                         {"error", "outra falha", ""}}));
}

} // namespace
