/*
 * Drives the NFS-e draft editor, its item dialog and the service lookup through real widgets
 * against a test database. DialogRecorder records the dialogs shown and RecordingNFSeActions
 * records the calls to the NFS-e service. The fixture seeds two customer companies and two
 * catalogue services. editor() builds a shown, active editor whose item dialog is the fixture's
 * one lazily made instance. Modal dialogs are answered through onNextModal, so each answer must be
 * queued before the click that opens the dialog.
 */
#include "NFSeEditorWindow.h"

#include "DialogRecorder.h"
#include "NFSeItemWindow.h"
#include "NFSeRows.h"
#include "RecordingNFSeActions.h"
#include "WidgetDriver.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

using namespace nfsetest;
using widgets::click;
using widgets::find;
using widgets::type;

namespace {

// The message a successful save records. Tests compare whole recorded sequences, so it appears
// once per save.
const ShownDialog saved{"information", "Nota salva com sucesso!", ""};

// Runs work on the next modal dialog once its own event loop runs. A dialog that work
// leaves open fails the test and is closed, so a broken step cannot hang the run.
void onNextModal(std::function<void(QDialog&)> work)
{
    // A zero-delay timer queued before the click fires inside the modal dialog's own exec loop,
    // which is the first loop to run after the click blocks.
    QTimer::singleShot(0, [work] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // ASSERT_NE only returns from this lambda. If no modal is open, the work is skipped and
        // the test goes on with a failure recorded.
        ASSERT_NE(dialog, nullptr);
        // The dialog is made active so that typed keys and focus checks land in it rather than in
        // the window beneath.
        QApplication::setActiveWindow(dialog);
        work(*dialog);
        if (dialog->isVisible()) {
            ADD_FAILURE() << dialog->windowTitle().toStdString() << " left open";
            dialog->reject();
        }
    });
}

// Types into an edit and leaves it with Enter, as a user fills the dialog.
void typeAndEnter(QWidget& root, const char* name, const QString& text)
{
    auto* edit = find<QLineEdit>(root, name);
    // Focus is set first so that the Return key event reaches this edit and triggers the dialog's
    // leave-the-field handling, such as the code lookup.
    edit->setFocus();
    type(root, name, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

class CadastroNFSeTest : public NFSeDbTest {
protected:
    void SetUp() override
    {
        NFSeDbTest::SetUp();
        m_alfa = company("ALFA FARMA", "12345678000190", r1);
        m_beta = company("BETA DROGARIA", "98765432000110", r2);
        // Only the second company gets a fantasia of its own, so the picker test can match it by
        // fantasia ("boa vid") and not by razao.
        db().exec("UPDATE empresa SET fantasia = 'FARMACIA BOA VIDA' WHERE codigo = :c", {{":c", m_beta}});
        service("01.07", "SUPORTE TECNICO EM INFORMATICA");
        service("08.02", "TREINAMENTO");
    }

    // The default scope is {master, master}. Passing another scope lets a test narrow which
    // customers the editor may see.
    std::unique_ptr<TFrmCadNFSe> editor(NFSeDraft draft, const ResellerScope& scope = {master, master})
    {
        // The item dialog is handed in as a factory that returns the fixture's one instance, so
        // every editor in a test shares it and its remembered last value.
        auto w = std::make_unique<TFrmCadNFSe>(db(), m_dialogs, scope, m_nfse,
                                               [this]() -> TFrmEditarItemServ& { return item(); }, std::move(draft));
        w->show();
        QApplication::setActiveWindow(w.get());
        // Processing events after activation lets the window lay out and take focus before a test
        // types into it.
        QCoreApplication::processEvents();
        return w;
    }
    TFrmEditarItemServ& item()
    {
        if (!m_item)
            m_item = std::make_unique<TFrmEditarItemServ>(db(), m_dialogs);
        return *m_item;
    }

    // "Incluir Serviço" answered with a code, a quantity and a value.
    void addLine(TFrmCadNFSe& w, const QString& codigo, const QString& quantidade, const QString& valor)
    {
        // The answer is queued first because the click on "BtnIncluirItemServ" blocks in the item
        // dialog's exec until the dialog closes.
        onNextModal([=](QDialog& d) {
            typeAndEnter(d, "EdtCodigo", codigo);
            typeAndEnter(d, "EdtQuantidade", quantidade);
            typeAndEnter(d, "EdtValor", valor);
            click(d, "BtnSalvarServico");
        });
        click(w, "BtnIncluirItemServ");
    }

    // The customer picker: what it offers for the typed text, and the choice of its first row.
    QStringList offered(TFrmCadNFSe& w, const QString& typed)
    {
        type(w, "LpCbxRazao", typed);
        QTableView* list = w.pickerList();
        EXPECT_EQ(list->objectName(), "LpCbxRazaoLista");
        EXPECT_TRUE(list->isVisible());
        // Every offered row shows whole under the titles.
        EXPECT_GE(list->height(), list->horizontalHeader()->height() +
                                      list->model()->rowCount() * list->verticalHeader()->defaultSectionSize());
        QStringList out;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            out << list->model()->index(row, 1).data().toString();
        return out;
    }
    void choose(TFrmCadNFSe& w, const QString& typed)
    {
        offered(w, typed);
        QTableView* popup = w.pickerList();
        // Down moves onto the first offered row and Return takes it, as a keyboard user would.
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
    }

    static QString text(QWidget& w, const char* name) { return find<QLineEdit>(w, name)->text(); }
    static bool mayTransmit(QWidget& w) { return find<QPushButton>(w, "BtnTransmitir")->isEnabled(); }
    static QStringList grid(QWidget& w)
    {
        auto* view = find<QTableView>(w, "DBGridItens");
        QStringList out;
        for (int r = 0; r < view->model()->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < view->model()->columnCount(); ++c)
                cells << view->model()->index(r, c).data().toString();
            out << cells.join('|');
        }
        return out;
    }

    DialogRecorder m_dialogs;
    RecordingNFSeActions m_nfse;
    std::unique_ptr<TFrmEditarItemServ> m_item;
    int m_alfa = 0;
    int m_beta = 0;
};

} // namespace

TEST_F(CadastroNFSeTest, ComposesANewDraftSavesItThenTransmitsIt)
{
    db().exec("UPDATE empresa SET fantasia = 'SÃO JOÃO' WHERE codigo = :c", {{":c", m_alfa}});
    auto w = editor(NFSeDraft::create(db()));
    EXPECT_EQ(w->windowTitle(), "Emissao de NFS-e");
    EXPECT_EQ(text(*w, "EdtCodigo"), "1");
    EXPECT_FALSE(mayTransmit(*w));

    // The picker filters on razao, fantasia and CNPJ as the user types, accents aside
    // as the database compares.
    EXPECT_EQ(offered(*w, "boa vid"), QStringList({"BETA DROGARIA"}));
    EXPECT_EQ(offered(*w, "9876543"), QStringList({"BETA DROGARIA"}));
    EXPECT_EQ(offered(*w, "sao joao"), QStringList({"ALFA FARMA"}));
    // A single "a" matches both companies, and both come back in razao order.
    EXPECT_EQ(offered(*w, "a"), QStringList({"ALFA FARMA", "BETA DROGARIA"}));
    choose(*w, "alfa");
    EXPECT_EQ(text(*w, "LpCbxRazao"), "ALFA FARMA");
    const QStringList header = {text(*w, "EdtCNPJ"),   text(*w, "EdtCEP"),     text(*w, "EdtEndereco"),
                                text(*w, "EdtNumero"), text(*w, "EdtBairro"),  text(*w, "EdtMunicipio"),
                                text(*w, "EdtUF"),     text(*w, "EdtIBGE"),    text(*w, "EdtEmail"),
                                text(*w, "EdtContato")};
    // Choosing the customer fills every header field from its stored address and contact.
    EXPECT_EQ(header, QStringList({"12345678000190", "64000000", "RUA A", "10", "CENTRO", "TERESINA", "PI",
                                   "2211001", "cliente@exemplo.com.br", "8632220000"}));

    addLine(*w, "01.07", "3", "33,33");
    addLine(*w, "08.02", "1", "100");
    // Worked numbers: 3 × 33,33 = 99,99 with ISS at 5,00% giving 4,9995, and 1 × 100 = 100,00 with
    // ISS 5,0000. The total is 199,99, and the ISS total 9,9995 is shown rounded as 10,00.
    EXPECT_EQ(grid(*w), QStringList({"01.07|SUPORTE TECNICO EM INFORMATICA|3,00|33,33|99,99|5,00|4,9995",
                                     "08.02|TREINAMENTO|1,00|100,00|100,00|5,00|5,0000"}));
    EXPECT_EQ(text(*w, "EdtTotalServicos"), "199,99");
    EXPECT_EQ(text(*w, "EdtTotalISS"), "10,00");
    // Adding lines writes nothing to the database. Both the note and its lines wait for "Salvar".
    EXPECT_EQ(notes(), QStringList());  // kept in the window until saved
    EXPECT_FALSE(mayTransmit(*w));

    click(*w, "BtnSalvar");
    // Stored note rows read as id|customer|total|situacao, with a dot as the decimal mark, unlike
    // the grid's Brazilian commas.
    EXPECT_EQ(notes(), QStringList({QString("1|%1|199.99|DIGITACAO").arg(m_alfa)}));
    EXPECT_EQ(lines(), QStringList({"1|01.07|SUPORTE TECNICO EM INFORMATICA|3|33.3300|99.99|5|4.9995",
                                    "1|08.02|TREINAMENTO|1|100.0000|100.00|5|5.0000"}));
    EXPECT_TRUE(mayTransmit(*w));

    // The recorded service does nothing by itself. This hook plays the service authorising the
    // note, so the editor re-reads it afterwards.
    m_nfse.onTransmit = [&](int id) {
        db().exec("UPDATE nfse_emitidas SET situacao = 'AUTORIZADA' WHERE id = :id", {{":id", id}});
    };
    click(*w, "BtnTransmitir");
    EXPECT_EQ(m_nfse.calls, QStringList({"TransmitirNota(1)"}));
    EXPECT_FALSE(mayTransmit(*w));  // an authorised note is not sent twice
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({saved}));
}

TEST_F(CadastroNFSeTest, TransmitSavesPendingLinesFirstAndAFailedNoteMayBeSentAgain)
{
    // A stored note in situacao ERRO with one line of 10.00. Opened as stored, it counts as saved.
    note({5, m_alfa, "ERRO", "2026-03-01 10:00:00", {}, {}, {}, {}, "10.00"});
    line(5, "01.07", "SUPORTE", "10.00");
    auto w = editor(NFSeDraft::open(db(), {master, master}, 5));
    EXPECT_EQ(text(*w, "LpCbxRazao"), "ALFA FARMA");
    EXPECT_EQ(text(*w, "EdtTotalServicos"), "10,00");
    EXPECT_TRUE(mayTransmit(*w));  // opened as stored: no "Salvar" needed first

    addLine(*w, "08.02", "2", "5");
    QStringList storedAtTransmission;
    // The lines are captured at the moment of transmission to show that the unsaved line (2 × 5 =
    // 10,00) was written first, which brings the total to 20.00.
    m_nfse.onTransmit = [&](int id) {
        storedAtTransmission = lines();
        db().exec("UPDATE nfse_emitidas SET situacao = 'ERRO' WHERE id = :id", {{":id", id}});
    };
    click(*w, "BtnTransmitir");
    EXPECT_EQ(storedAtTransmission, QStringList({"5|01.07|SUPORTE|1|10.0000|10.00|5|0.5000",
                                                 "5|08.02|TREINAMENTO|2|5.0000|10.00|5|0.5000"}));
    EXPECT_EQ(notes(), QStringList({QString("5|%1|20.00|ERRO").arg(m_alfa)}));
    // The save made by "BtnTransmitir" records the same saved message once, with no separate
    // "Salvar" click.
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({saved}));
    EXPECT_TRUE(mayTransmit(*w));
    click(*w, "BtnTransmitir");
    // A note left in ERRO may be transmitted again, and each transmission reaches the service.
    EXPECT_EQ(m_nfse.calls, QStringList({"TransmitirNota(5)", "TransmitirNota(5)"}));
}

// Once authorised in the editor the note is shown as it is: its lines, customer and
// "Salvar" no longer take a change (saving was refused by the database only after the
// user had typed it), and it is not sent again.
TEST_F(CadastroNFSeTest, AnAuthorisedNoteTakesNoChange)
{
    note({5, m_alfa, "DIGITACAO", {}, {}, {}, {}, {}, "10.00"});
    line(5, "01.07", "SUPORTE", "10.00");
    auto w = editor(NFSeDraft::open(db(), {master, master}, 5));
    // Lists every control that still accepts a change. Columns 2 to 6 of the first line are
    // editable, while code and description (columns 0 and 1) never are.
    const auto enabled = [&] {
        QStringList out;
        for (const char* name : {"BtnIncluirItemServ", "BtnExlcuirItemServ", "BtnSalvar", "BtnTransmitir"})
            if (find<QPushButton>(*w, name)->isEnabled())
                out << name;
        if (!find<QLineEdit>(*w, "LpCbxRazao")->isReadOnly())
            out << "LpCbxRazao";
        if (find<QWidget>(*w, "LpCbxRazaoBtn")->isEnabled())
            out << "LpCbxRazaoBtn";
        auto* view = find<QTableView>(*w, "DBGridItens");
        for (int column = 0; column < view->model()->columnCount(); ++column)
            if (view->model()->flags(view->model()->index(0, column)) & Qt::ItemIsEditable)
                out << QString("coluna %1").arg(column);
        return out;
    };
    EXPECT_EQ(enabled(), QStringList({"BtnIncluirItemServ", "BtnExlcuirItemServ", "BtnSalvar", "BtnTransmitir",
                                      "LpCbxRazao", "LpCbxRazaoBtn", "coluna 2", "coluna 3", "coluna 4", "coluna 5",
                                      "coluna 6"}));

    m_nfse.onTransmit = [&](int id) {
        db().exec("UPDATE nfse_emitidas SET situacao = 'AUTORIZADA' WHERE id = :id", {{":id", id}});
    };
    click(*w, "BtnTransmitir");
    EXPECT_EQ(enabled(), QStringList());
    auto* view = find<QTableView>(*w, "DBGridItens");
    // The model itself refuses the edit, not only the view, so programmatic changes are blocked as
    // well.
    EXPECT_FALSE(view->model()->setData(view->model()->index(0, 4), "80,00"));
    EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid(*w), QStringList({"01.07|SUPORTE|1,00|10,00|10,00|5,00|0,5000"}));
    // The note was opened unchanged, so transmitting it saved nothing and showed no message.
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>());
    EXPECT_EQ(m_nfse.calls, QStringList({"TransmitirNota(5)"}));
}

TEST_F(CadastroNFSeTest, SavingWithoutACustomerWritesNothing)
{
    auto w = editor(NFSeDraft::create(db()));
    addLine(*w, "01.07", "1", "10");
    click(*w, "BtnSalvar");
    // The customer check runs before any write: neither the note nor its lines are stored.
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({{"error", "Selecione o cliente (Razao) da nota.", ""}}));
    EXPECT_EQ(notes(), QStringList());
    EXPECT_EQ(lines(), QStringList());
    EXPECT_EQ(grid(*w).size(), 1);  // still there to be saved with a customer
}

TEST_F(CadastroNFSeTest, SairDropsWhatWasNotSavedAndDeletingNeedsAYes)
{
    note({5, m_alfa, "DIGITACAO", {}, {}, {}, {}, {}, "10.00"});
    line(5, "01.07", "GUARDADA", "10.00");
    {
        // This scope destroys the first editor before the note is reopened, so the second editor
        // reads only what the database holds.
        auto w = editor(NFSeDraft::open(db(), {master, master}, 5));
        addLine(*w, "08.02", "1", "7");
        find<QTableView>(*w, "DBGridItens")->setCurrentIndex(find<QTableView>(*w, "DBGridItens")->model()->index(0, 0));
        // answerNext(true) answers the next confirmation Yes. An unanswered confirmation counts as
        // No, as the later click shows.
        m_dialogs.answerNext(true);
        click(*w, "BtnExlcuirItemServ");
        // The stored line is deleted only in the window. "Sair" then drops both that deletion and
        // the added line, as the stored lines show.
        EXPECT_EQ(grid(*w), QStringList({"08.02|TREINAMENTO|1,00|7,00|7,00|5,00|0,3500"}));
        click(*w, "BtnSair");
        EXPECT_EQ(w->result(), QDialog::Accepted);
        EXPECT_FALSE(w->isVisible());
    }
    EXPECT_EQ(lines(), QStringList({"5|01.07|GUARDADA|1|10.0000|10.00|5|0.5000"}));

    auto w = editor(NFSeDraft::open(db(), {master, master}, 5));
    auto* view = find<QTableView>(*w, "DBGridItens");
    view->setCurrentIndex(view->model()->index(0, 0));
    click(*w, "BtnExlcuirItemServ");  // answered No
    EXPECT_EQ(grid(*w).size(), 1);
    m_dialogs.answerNext(true);
    click(*w, "BtnExlcuirItemServ");
    // With the only line deleted, both totals fall to zero, and saving then stores the note with
    // no lines and a total of 0.00.
    EXPECT_EQ(text(*w, "EdtTotalServicos"), "0,00");
    EXPECT_EQ(text(*w, "EdtTotalISS"), "0,00");
    click(*w, "BtnSalvar");
    EXPECT_EQ(lines(), QStringList());
    EXPECT_EQ(notes(), QStringList({QString("5|%1|0.00|DIGITACAO").arg(m_alfa)}));
    const ShownDialog question{"confirmation", "Deseja realmente excluir este serviço?", ""};
    // Three confirmations were asked: Yes in the first editor, then No and Yes in the second. They
    // are followed by the one save.
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({question, question, question, saved}));
}

TEST_F(CadastroNFSeTest, ATypedCellStaysAsTypedAndTheTotalsFollow)
{
    auto w = editor(NFSeDraft::create(db()));
    addLine(*w, "01.07", "1", "100");
    auto* view = find<QTableView>(*w, "DBGridItens");
    // The value column (4) takes a typed amount, and the total follows it to 80,00.
    EXPECT_TRUE(view->model()->setData(view->model()->index(0, 4), "80,00"));
    EXPECT_FALSE(view->model()->setData(view->model()->index(0, 2), "dois"));
    // A value with two commas is refused as a whole rather than read with the extra separators
    // dropped.
    EXPECT_FALSE(view->model()->setData(view->model()->index(0, 3), "12,3,4"));  // once 123,40
    EXPECT_FALSE(view->model()->setData(view->model()->index(0, 1), "OUTRA"));  // the description is read-only
    EXPECT_EQ(grid(*w), QStringList({"01.07|SUPORTE TECNICO EM INFORMATICA|1,00|100,00|80,00|5,00|5,0000"}));
    EXPECT_EQ(text(*w, "EdtTotalServicos"), "80,00");
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({{"error", "'dois' não é um valor válido", ""},
                                                           {"error", "'12,3,4' não é um valor válido", ""}}));
}

TEST_F(CadastroNFSeTest, TheItemDialogChecksInOrderAndLooksCodesUp)
{
    TFrmEditarItemServ& d = item();
    EXPECT_EQ(d.windowTitle(), "Incluir Serviço");
    // Preparar resets the dialog for a new line before it is shown.
    d.Preparar();
    d.show();
    QApplication::setActiveWindow(&d);
    QCoreApplication::processEvents();
    // An empty value and a zero quantity make each check fail in turn as the steps fill the fields
    // one by one.
    type(d, "EdtValor", "");
    type(d, "EdtQuantidade", "0");
    struct Step { const char* field; const char* typed; const char* message; const char* focus; };
    // Each step fills one more field. The expected message and focus show which check, taken in
    // order, fails first.
    const std::vector<Step> steps = {
        {nullptr, nullptr, "Informe o código do serviço!", "EdtCodigo"},
        // An unknown code is refused on leaving it, so the description stays empty.
        {"EdtCodigo", "99.99", "A descrição do serviço não pode ficar em branco!", "EdtCodigo"},
        {"EdtCodigo", "01.07", "Informe uma quantidade válida!", "EdtQuantidade"},
        {"EdtQuantidade", "2", "Informe um valor válido!", "EdtValor"},
        // Read the Brazilian way only: "12,3,4" once went out as 123,40.
        {"EdtValor", "12,3,4", "Informe um valor válido!", "EdtValor"},
    };
    for (const auto& s : steps) {
        m_dialogs.clear();
        if (s.field) {
            typeAndEnter(d, s.field, s.typed);
        }
        click(d, "BtnSalvarServico");
        // back() is used because a step's Enter may record its own message first, such as the
        // not-found notice for 99.99.
        EXPECT_EQ(m_dialogs.shown().back(), (ShownDialog{"information", s.message, ""})) << s.message;
        EXPECT_EQ(QApplication::focusWidget(), find<QWidget>(d, s.focus)) << s.message;
    }
    m_dialogs.clear();
    typeAndEnter(d, "EdtCodigo", "99.99");
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({{"information", ServiceCatalog::notFoundMessage, ""}}));
    EXPECT_EQ(text(d, "EdtDescricao"), "");
    EXPECT_EQ(QApplication::focusWidget(), find<QWidget>(d, "EdtCodigo"));

    // A code padded with spaces is still found. The form hands back the text as typed, spaces
    // included.
    typeAndEnter(d, "EdtCodigo", " 01.07 ");
    EXPECT_EQ(text(d, "EdtDescricao"), "SUPORTE TECNICO EM INFORMATICA");
    EXPECT_EQ(QApplication::focusWidget(), find<QWidget>(d, "EdtQuantidade"));  // Enter moves on like Tab
    type(d, "EdtValor", "12,5");
    click(d, "BtnSalvarServico");
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.form(), (ServiceItemForm{" 01.07 ", "SUPORTE TECNICO EM INFORMATICA", "2", "12,5"}));

    // The next line starts with quantity 1 and the value entered last.
    d.Preparar();
    // Preparar clears code and description and sets quantity 1, but keeps the value from the last
    // line.
    EXPECT_EQ(d.form(), (ServiceItemForm{"", "", "1", "12,5"}));
}

TEST_F(CadastroNFSeTest, TheLookupHandsBackTheChosenService)
{
    TFrmEditarItemServ& d = item();
    d.Preparar();
    d.show();
    QApplication::setActiveWindow(&d);
    QCoreApplication::processEvents();
    // The lookup starts with both catalogue services, then filters on each change of the typed
    // text.
    onNextModal([this](QDialog& lookup) {
        EXPECT_EQ(lookup.windowTitle(), "Consultar Serviços");
        auto* grid = find<QTableView>(lookup, "DBGridEh1");
        EXPECT_EQ(grid->model()->rowCount(), 2);
        type(lookup, "EdtPesquisaServ", "xyz");
        EXPECT_EQ(grid->model()->rowCount(), 0);
        click(lookup, "BtnCarregar");
        // "Carregar" on an empty result shows the nothing-chosen notice and leaves the lookup
        // open, so the same queued work can go on searching.
        EXPECT_EQ(m_dialogs.shown().back(), (ShownDialog{"information", "Nenhum serviço selecionado!", ""}));
        type(lookup, "EdtPesquisaServ", "trein");
        ASSERT_EQ(grid->model()->rowCount(), 1);
        const QPoint cell = grid->visualRect(grid->model()->index(0, 2)).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell);
        // The double click goes through BtnCarregarClick, which accepts with the current row's
        // code and description.
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell);
    });
    click(d, "BtnConsultarServico");
    // Tests get no window manager, so the item dialog is made active again by hand before its
    // focus is checked.
    QApplication::setActiveWindow(&d);  // as the window manager does when the lookup closes
    EXPECT_EQ(text(d, "EdtCodigo"), "08.02");
    EXPECT_EQ(text(d, "EdtDescricao"), "TREINAMENTO");
    // After a chosen service, focus moves on to the quantity.
    EXPECT_EQ(QApplication::focusWidget(), find<QWidget>(d, "EdtQuantidade"));

    // Shown again, the lookup starts from the whole list and no choice; Cancelar keeps the fields.
    onNextModal([](QDialog& lookup) {
        EXPECT_EQ(find<QLineEdit>(lookup, "EdtPesquisaServ")->text(), "");
        EXPECT_EQ(find<QTableView>(lookup, "DBGridEh1")->model()->rowCount(), 2);
        click(lookup, "BtnCancelar");
    });
    click(d, "BtnConsultarServico");
    EXPECT_EQ(text(d, "EdtCodigo"), "08.02");
    // The lookup was cancelled, so the choice that FormShow cleared stays empty and the item's
    // fields keep the earlier service.
    EXPECT_EQ(d.consulta()->ResultadoSelecao.Codigo, "");
}

// A description longer than the grid once opened the lookup scrolled to its end: the
// codes and the start of every description were out of view.
TEST_F(CadastroNFSeTest, TheLookupOpensAtTheCodesWithLongDescriptions)
{
    // A description far wider than the grid, so that the grid has a horizontal scroll range.
    service("17.01", "ASSESSORIA OU CONSULTORIA DE QUALQUER NATUREZA, NAO CONTIDA EM OUTROS ITENS DESTA LISTA; "
                     "ANALISE, EXAME, PESQUISA, COLETA, COMPILACAO E FORNECIMENTO DE DADOS E INFORMACOES DE "
                     "QUALQUER NATUREZA, INCLUSIVE CADASTRO E SIMILARES");
    TFrmEditarItemServ& d = item();
    d.Preparar();
    d.show();
    QApplication::setActiveWindow(&d);
    QCoreApplication::processEvents();
    // Both an empty search and a filtered one go through DefinirConsulta, so each must leave the
    // grid at its left edge.
    for (const QString& typed : {QString(), QStringLiteral("assessoria")}) {
        onNextModal([&](QDialog& lookup) {
            // Events are processed so that the grid lays out and its scroll range is known before
            // it is checked.
            QCoreApplication::processEvents();
            auto* grid = find<QTableView>(lookup, "DBGridEh1");
            type(lookup, "EdtPesquisaServ", typed);
            QCoreApplication::processEvents();
            ASSERT_GT(grid->model()->rowCount(), 0);
            EXPECT_GT(grid->horizontalScrollBar()->maximum(), 0) << "the description is wider than the grid";
            EXPECT_EQ(grid->horizontalScrollBar()->value(), 0) << typed.toStdString();
            // columnAt(0) is the column at the view's left edge, which must be the codes.
            EXPECT_EQ(grid->model()->headerData(grid->columnAt(0), Qt::Horizontal).toString(), "Codigo Serviço");
            EXPECT_EQ(grid->currentIndex().row(), 0);
            click(lookup, "BtnCancelar");
        });
        click(d, "BtnConsultarServico");
    }
}
