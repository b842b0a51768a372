/*
 * Drives the NFS-e list window (TFrmConsultaNFSe) against a test database, with service calls
 * recorded by RecordingNFSeActions. The tests cover listing, filtering, editing, cancelling,
 * printing and mailing. SetUp creates two companies belonging to different resellers, and each
 * test seeds notes with note(). open() replaces the window's editor launcher with one that logs
 * the draft and presses Sair at once, so m_edited shows which notes were opened. listAndSelect
 * presses Consultar and puts the grid on a note by id, which the action buttons then use. Dialog
 * answers are queued on m_dialogs before the click that needs them.
 */
#include "NFSeListWindow.h"

#include "NFSeEditorWindow.h"
#include "NFSeServiceActionsFixture.h"

#include "DialogRecorder.h"
#include "NFSeRows.h"
#include "PdfText.h"
#include "RecordingNFSeActions.h"
#include "WidgetDriver.h"
#include "core/Errors.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTableView>

using namespace nfsetest;
using testsupport::CityReply;
using widgets::click;
using widgets::find;
using widgets::type;

namespace {

// Every cancellation that gets past the checks shows these two dialogs in this order: first the
// reason prompt, then the confirmation.
const ShownDialog cancelInput{"input", NFSeList::cancelPrompt(), "Cancelamento"};
const ShownDialog cancelQuestion{"confirmation", "Confirma o cancelamento?", ""};

class ConsultaNFSeTest : public NFSeDbTest {
protected:
    void SetUp() override
    {
        NFSeDbTest::SetUp();
        // m_alfa belongs to r1 and m_beta to r2, so a user scoped to r1 sees only ALFA's notes.
        m_alfa = company("ALFA FARMA", "12345678000190", r1);
        m_beta = company("BETA DROGARIA", "98765432000110", r2);
    }

    std::unique_ptr<TFrmConsultaNFSe> open(const ResellerScope& scope = {master, master})
    {
        auto w = std::make_unique<TFrmConsultaNFSe>(db(), m_dialogs, scope, m_nfse);
        // The editor is not left open: the runner logs the draft's id, with " editing" for a draft
        // that is being edited (as the drafts from Novo are), then closes it so the test goes on.
        w->setEditorRunner([this](TFrmCadNFSe& editor) {
            m_edited << QString::number(editor.draft().id()) + (editor.draft().isEditing() ? " editing" : "");
            editor.show();
            QCoreApplication::processEvents();
            click(editor, "BtnSair");
        });
        w->show();
        QCoreApplication::processEvents();
        return w;
    }

    // Lists everything and puts the grid on the note of that id.
    void listAndSelect(TFrmConsultaNFSe& w, int id)
    {
        click(w, "BtnConsultar");
        // Rows come in the query's order, so the note is found by id; column 0 holds the tick box
        // (see the mail test), so the current index goes on column 1.
        const auto& rows = w.qryNFSe().rows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].id == id)
                find<QTableView>(w, "DBGrid1")->setCurrentIndex(w.qryNFSe().index(int(i), 1));
    }

    QStringList listed(TFrmConsultaNFSe& w)
    {
        QStringList out;
        // One "id|situacao" entry per row in the grid's order, for comparing the whole list at
        // once.
        for (const auto& row : w.qryNFSe().rows())
            out << QString::number(row.id) + "|" + row.situacao;
        return out;
    }

    DialogRecorder m_dialogs;
    RecordingNFSeActions m_nfse;
    // Filled by the editor runner set up in open().
    QStringList m_edited;
    int m_alfa = 0;
    int m_beta = 0;
};

} // namespace

TEST_F(ConsultaNFSeTest, ListsOnlyOnConsultarWithTheTypedTextInUpperCase)
{
    note({1, m_alfa, "AUTORIZADA", "2026-03-01 10:00:00"});
    note({2, m_beta, "ERRO", "2026-03-02 10:00:00"});
    note({3, m_alfa, "DIGITACAO"});
    // Scoped to r1, so BETA's note 2 is never listed; notes come newest first, with the undated
    // draft last.
    auto w = open({r1, master});
    EXPECT_EQ(w->windowTitle(), "Consulta NFSe");
    EXPECT_EQ(w->qryNFSe().rowCount(), 0);  // showing does not load
    EXPECT_EQ(find<QComboBox>(*w, "CbxSituacao")->currentText(), "Todos");

    click(*w, "BtnConsultar");
    EXPECT_EQ(listed(*w), QStringList({"1|AUTORIZADA", "3|DIGITACAO"}));
    type(*w, "EdtPesquisa", "alfa");
    // The search box upper-cases while typing.
    EXPECT_EQ(find<QLineEdit>(*w, "EdtPesquisa")->text(), "ALFA");
    // The situation filter at index 1 drops the draft, since the ALFA text alone keeps both of
    // ALFA's notes.
    find<QComboBox>(*w, "CbxSituacao")->setCurrentIndex(1);
    EXPECT_EQ(listed(*w), QStringList({"1|AUTORIZADA", "3|DIGITACAO"}));  // not until Consultar
    click(*w, "BtnConsultar");
    EXPECT_EQ(listed(*w), QStringList({"1|AUTORIZADA"}));
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>());
}

TEST_F(ConsultaNFSeTest, AlterarOpensDraftsAndFailedNotesAsStoredNow)
{
    // Stored in lower case with spaces, the note still counts as ERRO and its editor opens.
    note({1, m_alfa, " erro ", "2026-03-01 10:00:00"});
    note({2, m_alfa, "AUTORIZADA", "2026-03-02 10:00:00"});
    auto w = open();
    listAndSelect(*w, 1);
    click(*w, "BtnAlterar");
    EXPECT_EQ(m_edited, QStringList({"1"}));  // as stored: nothing to save before "Transmitir"

    listAndSelect(*w, 2);
    // An authorised note is refused: the first of the two information dialogs.
    click(*w, "BtnAlterar");
    // Listed as an error, authorised since by another console.
    listAndSelect(*w, 1);
    db().exec("UPDATE nfse_emitidas SET situacao = 'AUTORIZADA' WHERE id = 1");
    // The window reads the situation again at the click instead of trusting the listed row, so
    // this note, now AUTORIZADA, is refused too and m_edited stays {"1"}.
    click(*w, "BtnAlterar");
    EXPECT_EQ(m_edited, QStringList({"1"}));
    const ShownDialog refused{"information", "Apenas notas em DIGITAÇÃO ou com ERRO podem ser alteradas.", ""};
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({refused, refused}));
}

TEST_F(ConsultaNFSeTest, NovoOpensANewDraftThatIsNotStoredUntilSaved)
{
    auto w = open();
    click(*w, "BtnNovo");
    click(*w, "BtnNovo");
    // Each draft takes its own number; the ones left unsaved leave gaps.
    EXPECT_EQ(m_edited, QStringList({"1 editing", "2 editing"}));
    // Neither draft was written to nee_emitidas, as the runner left without saving.
    EXPECT_EQ(notes(), QStringList());
    // Consultar was never pressed, so with no row selected Alterar, Cancelar and Imprimir show
    // nothing and call nothing.
    click(*w, "BtnAlterar");  // an empty list: nothing happens
    click(*w, "BtnCancelar");
    click(*w, "BtnImprimir");
    EXPECT_EQ(m_edited.size(), 2);
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>());
    EXPECT_EQ(m_nfse.calls, QStringList());
}

TEST_F(ConsultaNFSeTest, CancelarAsksTheReasonAndConfirmsBeforeTheService)
{
    struct Case {
        const char* name;
        const char* situacao;
        std::optional<QString> typed;  // none: the dialog's cancel button
        bool confirm;
        QStringList calls;
        std::vector<ShownDialog> shown;
    };
    // Each case gives note 1's situation, the reason-prompt answer and the confirmation answer,
    // then the service calls and dialogs expected. A cancelled prompt sends reason "2", " 4 " is
    // sent trimmed, a blank answer stops after the prompt, "No" stops after the question, and
    // CANCELADA is refused before any prompt. The lower-case "cancelada" row is not taken as
    // cancelled and reaches the service.
    const std::vector<Case> cases = {
        {"dialog cancelled gives 2", "AUTORIZADA", std::nullopt, true, {"CancelarNota(1, \"2\")"},
         {cancelInput, cancelQuestion}},
        {"answer trimmed", "cancelada", QString(" 4 "), true, {"CancelarNota(1, \"4\")"},
         {cancelInput, cancelQuestion}},
        {"blank answer stops", "AUTORIZADA", QString("  "), true, {}, {cancelInput}},
        {"No at the question", "AUTORIZADA", QString("1"), false, {}, {cancelInput, cancelQuestion}},
        {"already cancelled", "CANCELADA", QString("1"), true, {},
         {{"information", "Esta nota já consta como cancelada.", ""}}},
    };
    for (const auto& c : cases) {
        // Table, recorded calls and recorder are reset, so each case is checked on its own; the
        // fresh DialogRecorder also drops any answers left unused.
        db().exec("DELETE FROM nfse_emitidas");
        note({1, m_alfa, c.situacao, "2026-03-01 10:00:00", {}, "<CompNfse/>"});
        m_nfse.calls.clear();
        m_dialogs = DialogRecorder();
        if (c.typed)
            m_dialogs.answerInput(*c.typed);
        else
            m_dialogs.cancelInput();
        // Queued even where the flow stops before the question; an unused answer changes nothing.
        m_dialogs.answerNext(c.confirm);
        auto w = open();
        listAndSelect(*w, 1);
        click(*w, "BtnCancelar");
        EXPECT_EQ(m_nfse.calls, c.calls) << c.name;
        EXPECT_EQ(m_dialogs.shown(), c.shown) << c.name;
    }
}

TEST_F(ConsultaNFSeTest, ACancelledRowShowsItsNewStateAtOnceAndARefusalKeepsIt)
{
    note({1, m_alfa, "AUTORIZADA", "2026-03-01 10:00:00", {}, "<CompNfse/>"});
    note({2, m_alfa, "AUTORIZADA", "2026-03-02 10:00:00", {}, "<CompNfse/>"});
    // The callback acts as the service: note 1 becomes CANCELADA in the database, and note 2
    // throws the city's message.
    m_nfse.onCancel = [&](int id) {
        if (id == 2)
            throw Error("Código: E79\r\nMensagem: Nota já cancelada\r\nCorreção: ");
        db().exec("UPDATE nfse_emitidas SET situacao = 'CANCELADA' WHERE id = :id", {{":id", id}});
    };
    auto w = open();
    m_dialogs.answerNext(true);
    listAndSelect(*w, 1);
    click(*w, "BtnCancelar");
    // Row 1 shows CANCELADA right after the click, without Consultar, and the order is kept.
    EXPECT_EQ(listed(*w), QStringList({"2|AUTORIZADA", "1|CANCELADA"}));

    m_dialogs.clear();
    m_dialogs.answerNext(true);
    // Row 0 is note 2, the newer of the two.
    find<QTableView>(*w, "DBGrid1")->setCurrentIndex(w->qryNFSe().index(0, 1));
    click(*w, "BtnCancelar");
    EXPECT_EQ(listed(*w), QStringList({"2|AUTORIZADA", "1|CANCELADA"}));
    // The thrown message is shown as an error after the usual prompt and question, and note 2
    // keeps AUTORIZADA.
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({cancelInput, cancelQuestion,
                                                          {"error", "Código: E79\r\nMensagem: Nota já cancelada\r\n"
                                                                    "Correção: ", ""}}));
}

TEST_F(ConsultaNFSeTest, ActionsReadTheirNoteInsideTheScope)
{
    note({1, m_alfa, "ERRO", "2026-03-01 10:00:00", {}, "<Rps/>"});
    auto w = open({r1, master});
    listAndSelect(*w, 1);
    click(*w, "BtnImprimir");
    // Printing passes the note's stored XML and situation to the service.
    EXPECT_EQ(m_nfse.calls, QStringList({"ImprimirNota(1, \"<Rps/>\", \"ERRO\")"}));

    // The company went to another reseller after the list was loaded.
    db().exec("UPDATE empresa SET cnpj_representante = :r2", {{":r2", r2}});
    click(*w, "BtnImprimir");
    click(*w, "BtnAlterar");
    m_dialogs.answerNext(true);
    click(*w, "BtnCancelar");
    const ShownDialog gone{"error", "NFS-e não encontrada.", ""};
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({gone, gone, gone}));
    EXPECT_EQ(m_nfse.calls.size(), 1);
    EXPECT_EQ(m_edited, QStringList());
}

TEST_F(ConsultaNFSeTest, EnviarEmailMailsTheMarkedAuthorisedNotesAndSaysWhatWasLeft)
{
    // GAMA has no e-mail; note 1 (ALFA) and note 2 (GAMA) are authorised and note 3 (ALFA) is not;
    // by date they list as rows 0, 1 and 2.
    const int semEmail = company("GAMA LTDA", "3", r1, "");
    note({1, m_alfa, "AUTORIZADA", "2026-03-03 10:00:00", {}, "<CompNfse>1</CompNfse>", "100", 1});
    note({2, semEmail, "AUTORIZADA", "2026-03-02 10:00:00", {}, "<CompNfse>2</CompNfse>", "200", 1});
    note({3, m_alfa, "ERRO", "2026-03-01 10:00:00", {}, "<Rps/>", "300", 1});
    auto w = open();
    click(*w, "BtnEnviarEmail");  // empty list: not even the question
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>());

    click(*w, "BtnConsultar");
    // Nothing ticked: said so, not asked, nothing sent (once "0 e-mail(s) ... com sucesso!").
    click(*w, "BtnEnviarEmail");
    EXPECT_EQ(m_dialogs.shown(),
              std::vector<ShownDialog>({{"information",
                                         "Nenhuma nota selecionada. Marque na coluna \"Selecione\" as notas "
                                         "autorizadas que deseja enviar por e-mail.",
                                         ""}}));
    EXPECT_EQ(m_nfse.calls, QStringList());
    m_dialogs.clear();

    auto* grid = find<QTableView>(*w, "DBGrid1");
    // Ticks the first row through the grid model's check state in column 0, the "Selecione"
    // column.
    grid->model()->setData(grid->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    const ShownDialog question{"confirmation",
                               "Deseja gerar o PDF e enviar por e-mail as notas autorizadas selecionadas?", ""};
    click(*w, "BtnEnviarEmail");  // answered No
    m_dialogs.answerNext(true);
    click(*w, "BtnEnviarEmail");  // no sender configured
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>(
                                     {question, question,
                                      {"warning", "Configuração de e-mail não encontrada na tabela certificado.", ""}}));

    // A certificado row holding only a sender address is enough to get past the configuration
    // check.
    db().exec("INSERT INTO certificado (email) VALUES ('nfse@zantor.com.br')");
    for (int row = 0; row < 3; ++row)
        grid->model()->setData(grid->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
    m_dialogs.clear();
    m_dialogs.answerNext(true);
    click(*w, "BtnEnviarEmail");
    // Of the three ticked rows only note 1 is mailed; the summary lists the others in grid order,
    // GAMA for its missing e-mail and ALFA's note 3 for not being authorised.
    EXPECT_EQ(m_nfse.calls, QStringList({"EnviarEmail(1, \"cliente@exemplo.com.br\")"}));
    EXPECT_EQ(m_dialogs.shown(),
              std::vector<ShownDialog>({question,
                                        {"warning", "1 e-mail(s) enviado(s) com sucesso.\r\n\r\nATENÇÃO! Ocorreram os "
                                                    "seguintes avisos/erros:\r\nCliente: GAMA LTDA\r\nErro: Cliente sem "
                                                    "e-mail cadastrado.\r\n\r\nCliente: ALFA FARMA\r\nErro: A nota "
                                                    "selecionada não está AUTORIZADA.\r\n\r\n", ""}}));
    // After sending, the grid is usable again, back on row 0, and every tick is cleared.
    EXPECT_TRUE(grid->isEnabled());
    EXPECT_EQ(grid->currentIndex().row(), 0);
    for (const auto& row : w->qryNFSe().rows())
        EXPECT_FALSE(row.selec_virtual) << row.id;

    grid->model()->setData(grid->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    m_dialogs.clear();
    m_dialogs.answerNext(true);
    click(*w, "BtnEnviarEmail");
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>(
                                     {question, {"information", "1 e-mail(s) de NFS-e enviado(s) com sucesso!", ""}}));
}

// The list window with the console's real actions, against the fake city.
TEST_F(NFSeServiceActionsTest, TheListWindowCancelsThroughTheService)
{
    note({7, m_alfa, "DIGITACAO"});
    // The saved draft is transmitted, and it is the AUTORIZADA note found at row 0 below, while
    // note 7 stays a draft.
    const int id = savedDraft();
    actions().TransmitirNota(id);
    m_dialogs.clear();

    TFrmConsultaNFSe w(db(), m_dialogs, {r1, master}, actions());
    w.show();
    QCoreApplication::processEvents();
    widgets::click(w, "BtnConsultar");
    auto* grid = widgets::find<QTableView>(w, "DBGrid1");
    ASSERT_EQ(w.qryNFSe().rows().back().id, 7);  // the draft, never sent, comes last

    // A draft has no XML to cancel: the service says so and the row stays.
    m_dialogs.answerNext(true);
    // Row 1 is note 7.
    grid->setCurrentIndex(w.qryNFSe().index(1, 1));
    widgets::click(w, "BtnCancelar");
    EXPECT_EQ(m_dialogs.shown().back(), (ShownDialog{"error", "XML da nota não encontrado no banco de dados.", ""}));
    EXPECT_EQ(w.qryNFSe().rows()[1].situacao, "DIGITACAO");

    // The city refuses: the row keeps its state.
    m_city.enqueue(CityReply::rejected({{"E79", "Nota já cancelada", ""}}));
    m_dialogs.answerNext(true);
    grid->setCurrentIndex(w.qryNFSe().index(0, 1));
    widgets::click(w, "BtnCancelar");
    EXPECT_EQ(m_dialogs.shown().back(), (ShownDialog{"error", "Código: E79\r\nMensagem: Nota já cancelada\r\nCorreção: ", ""}));
    EXPECT_EQ(w.qryNFSe().rows()[0].situacao, "AUTORIZADA");

    // With no rejection queued, the second attempt on the same row succeeds.
    m_dialogs.answerNext(true);
    widgets::click(w, "BtnCancelar");
    EXPECT_EQ(w.qryNFSe().rows()[0].situacao, "CANCELADA");  // at once, without "Consultar"
    widgets::click(w, "BtnImprimir");
    EXPECT_EQ(m_dialogs.shown().back(), (ShownDialog{"preview", "NFS-e 1001", ""}));
    // The printed PDF carries the new situation.
    EXPECT_TRUE(pdfText(m_dialogs.lastPreviewPdf()).contains("CANCELADA"));
}
