#include "GridModel.h"

#include "DbTest.h"
#include "Fixtures.h"
#include "DialogRecorder.h"
#include "QtPrinters.h"

#include <QDate>
#include <QCoreApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

namespace {

using GridModelTest = DbTest;

// Walks the header in visual order and maps each position to its logical column, skipping hidden
// ones. The result is the titles as the user reads them left to right, so a column that was moved
// shows up where it was moved to.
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
    // Valor, Razão, Data is not the table's field order, so the view must move sections. The other
    // fields of SELECT * are expected hidden.
    model.setColumns({{"valormes", "Valor"}, {"razao", "Razão"}, {"datasituacao", "Data"}});
    model.setFormat("valormes", GridModel::Format::Money4);
    model.setFormat("datasituacao", GridModel::Format::Date);
    QTableView view;
    bindGrid(&view, &model);
    // ":f" binds to the named placeholder in the query.
    model.open(db(), "SELECT * FROM ControleVendas WHERE formapagamento = :f ORDER BY razao",
               {{":f", "BOLETO EFI"}});
    EXPECT_EQ(shownHeaders(view), QStringList({"Valor", "Razão", "Data"}));

    db().exec("UPDATE ControleVendas SET valormes = 1000000 WHERE razao = 'BETA'");
    // Runs the same query again; the chosen columns must keep their titles and order afterwards.
    model.refresh(db());
    EXPECT_EQ(shownHeaders(view), QStringList({"Valor", "Razão", "Data"}));
    QStringList cells;
    for (int row = 0; row < model.rowCount(); ++row)
        for (const char* field : {"valormes", "datasituacao"})
            cells << model.index(row, model.record().indexOf(field)).data().toString();
    // ALFA sorts first. Money4 shows 1234.5 as "1.234,5000": dot thousands, comma decimals, four
    // places. The date shows day/month/year. BETA's NULL date shows as an empty cell.
    EXPECT_EQ(cells, QStringList({"1.234,5000", "01/04/2026", "1.000.000,0000", ""}));
    // value() bypasses the display format and returns the field's raw value.
    EXPECT_EQ(model.value(0, "valormes").toString(), QString("1234.5000")) << "the raw value stays exact";
}

TEST_F(GridModelTest, AFailedOpenKeepsThePreviousRows)
{
    db().exec("INSERT INTO feriados (data_feriado, descricao) VALUES ('2026-04-21', 'Tiradentes')");
    GridModel model;
    model.open(db(), "SELECT * FROM feriados");
    // A query that fails throws DbError and leaves the model holding its earlier result.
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
    // A connection of the test's own, so closing it leaves the fixture's db() untouched.
    DbConnection own(settings());
    GridModel model;
    model.setFormat("data_feriado", GridModel::Format::Date);
    model.open(own, "SELECT data_feriado, descricao FROM feriados ORDER BY data_feriado");
    // Closing the connection and then giving it fresh settings must not touch the rows already
    // loaded. They are read only after both steps.
    own.close();
    own.setSettings(settings());
    QStringList cells;
    // Reading the rows in reverse order as well rules out a forward-only cursor behind the rows.
    for (int row = model.rowCount() - 1; row >= 0; --row)
        cells << model.index(row, 0).data().toString() + "|" + model.value(row, "descricao").toString();
    EXPECT_EQ(cells, QStringList({"25/12/2026|Natal", "21/04/2026|Tiradentes"}));
    // record() holds a QDate, not the formatted text.
    EXPECT_EQ(model.record(1).value("data_feriado"), QVariant(QDate(2026, 12, 25)));
}

// At 1366x768 titles were clipped and CNPJs cut off while the grid left empty space
// on its right.
TEST_F(GridModelTest, ColumnsFitTheirTitlesAndTextsAndTheLastOneFillsTheGrid)
{
    // The second company has an 11-digit CNPJ and no vlmensal, so its cells come out as the CPF
    // form and an empty value.
    fixtures::insertCompany(db(), {.razao = "ALFA", .data = "2026-12-16 09:05:00", .vlmensal = "1234.5"});
    fixtures::insertCompany(db(), {.cnpj = "12345678901", .razao = "B", .data = "2026-01-02"});
    GridModel model;
    model.setColumns({{"cnpj", "CNPJ/CPF"}, {"uf", "UF"}, {"vlmensal", "Valor Mensal do Cliente em R$"},
                      {"data", "Dt.Cadastro"}});
    model.setFormat("cnpj", GridModel::Format::Cnpj);
    model.setFormat("vlmensal", GridModel::Format::Plain2);
    model.setFormat("data", GridModel::Format::DateTime);
    QTableView view;
    view.resize(1366, 400);
    bindGrid(&view, &model);
    view.show();
    model.open(db(), "SELECT * FROM empresa ORDER BY razao");

    QStringList cells;
    for (int row = 0; row < model.rowCount(); ++row)
        for (const char* field : {"cnpj", "vlmensal", "data"})
            cells << model.index(row, model.record().indexOf(field)).data().toString();
    // Cnpj formats 14 digits as 11.222.333/0001-81 and 11 digits as 123.456.789-01. Plain2 shows
    // 1234.5 as "1234,50", with no thousands separator. DateTime gives a date-only value a time of
    // 00:00:00.
    EXPECT_EQ(cells, QStringList({"11.222.333/0001-81", "1234,50", "16/12/2026 09:05:00", "123.456.789-01", "",
                                  "02/01/2026 00:00:00"}));
    QHeaderView* header = view.horizontalHeader();
    int shownWidth = 0;
    for (const char* field : {"cnpj", "uf", "vlmensal", "data"}) {
        const int column = model.record().indexOf(field);
        // QTableView redeclares sizeHintForColumn as protected. Calling it through the public
        // QAbstractItemView declaration still reaches the table's override.
        EXPECT_GE(view.columnWidth(column), static_cast<QAbstractItemView&>(view).sizeHintForColumn(column)) << field;
        // Each column must be at least as wide as both its widest cell and its title.
        EXPECT_GE(view.columnWidth(column), header->sectionSizeHint(column)) << field;
        shownWidth += view.columnWidth(column);
    }
    // The hidden fields take no width, so the four shown columns together must span the viewport
    // exactly.
    EXPECT_EQ(shownWidth, view.viewport()->width()) << "the last column reaches the right edge";

    // A narrower grid (the filter pane opened) takes the stretch back: no scrolling.
    view.resize(view.width() - 400, 400);
    // Lets the view handle the resize before the scroll bar is read.
    QCoreApplication::processEvents();
    // A maximum of 0 means the columns gave back width to fit, rather than making the grid scroll
    // sideways.
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
}

TEST(RunAction, ShowsTheUserTextOfAnyFailureAndReportsIt)
{
    DialogRecorder dialogs;
    // A callable that does not throw makes runAction return true and shows nothing.
    EXPECT_TRUE(runAction(dialogs, [] {}));
    // Only DbError's first text reaches the box; the "[2003] detalhe" text is not shown.
    EXPECT_FALSE(runAction(dialogs, [] { throw DbError("Servidor fora do ar", "[2003] detalhe"); }));
    // Any other std::exception shows its what() text.
    EXPECT_FALSE(runAction(dialogs, [] { throw std::runtime_error("outra falha"); }));
    EXPECT_EQ(dialogs.shown(), std::vector<ShownDialog>({{"error", "Servidor fora do ar", ""},
                                                         {"error", "outra falha", ""}}));
}

// A run that failed because the server was gone, then the list's refresh and the
// panel's after it, each showed the same box: three boxes for one click, the last ones
// still on screen when the server was back.
TEST(RunAction, TheStepsOfOneActionTellEachFailureOnce)
{
    const QString gone = "Não foi possível conectar ao servidor do banco de dados (127.0.0.1:3306).";
    DialogRecorder dialogs;
    // One ActionSteps spans the steps of a single action and remembers the causes it has already
    // shown.
    ActionSteps steps(dialogs);
    QStringList after;
    // An error box, plus a callback that collects each failure's message to count what the window
    // does after a failure.
    const FailureDisplay display{FailureDisplay::Box::Error, {}, [&](const Error& e) { after << e.message(); }};
    struct Step {
        const char* name;
        QString failure;  // empty: the step works
        bool repeated;
    };
    const std::vector<Step> script = {
        {"a run stopped, its cause first", gone + "\n\nA geração de boletos parou em ALFA.", false},
        {"the refresh, same cause", gone, true},
        {"a step that works", {}, false},
        {"another cause", "A tabela empresa não existe no banco de dados; o banco precisa ser atualizado.", false},
        {"the same cause again", gone, true},
    };
    for (const Step& step : script) {
        const bool worked = steps.run(
            [&] {
                if (!step.failure.isEmpty())
                    throw DbError(step.failure, "[2003] detalhe");
            },
            display);
        EXPECT_EQ(worked, step.failure.isEmpty()) << step.name;
        // After a step that works, lastFailureRepeated is false.
        EXPECT_EQ(steps.lastFailureRepeated(), step.repeated) << step.name;
    }
    // Five steps produce four failures but only two boxes: steps 1 and 4, the first time each
    // cause appears.
    EXPECT_EQ(dialogs.shown(),
              std::vector<ShownDialog>({{"error", gone + "\n\nA geração de boletos parou em ALFA.", ""},
                                        {"error", "A tabela empresa não existe no banco de dados; o banco precisa "
                                                  "ser atualizado.", ""}}));
    // What the window does after a failure it does for a repeated one too.
    EXPECT_EQ(after.size(), 4);

    // Another action tells it again.
    EXPECT_FALSE(ActionSteps(dialogs).run([&] { throw DbError(gone); }));
    EXPECT_EQ(dialogs.shown().back(), (ShownDialog{"error", gone, ""}));
}

} // namespace
