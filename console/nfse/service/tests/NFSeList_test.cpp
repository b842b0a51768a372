/*
 * Tests the NFS-e list. listStatement builds a bound query from a search text, a state filter and
 * a reseller scope, and NFSeListModel loads the result, formats it for the grid and keeps row
 * marks only in memory. readNote fetches one note by id for an action and refuses notes outside
 * the scope. Static rules decide whether a state may be edited or counts as cancelled, and how a
 * cancel reason is read. Pending external calls are shown beside a note's state and on its draft.
 */
#include "NFSeList.h"
#include "NFSeDraft.h"

#include "NFSeRows.h"
#include "TestHelpers.h"

#include <QSet>

#include <algorithm>

using namespace nfsetest;
using NFSeList::Situacao;

namespace {

class NFSeListTest : public NFSeDbTest {
protected:
    // Six notes of three companies; the dates give the order 5, 2, 1, 3, 6 and then
    // the draft 4, which was never transmitted.
    void insertSample()
    {
        const int alfa = company("ALFA FARMA", "12345678000190", r1);
        const int beta = company("BETA DROGARIA", "98765432000110", r2);
        // GAMA belongs to the master, so only the master's scope reaches note 6.
        const int gama = company("GAMA LTDA", "55555555000155", master);
        note({1, alfa, "AUTORIZADA", "2026-03-01 10:00:00", "ABC123", "<CompNfse/>", "260301100000", 1, "1234.50"});
        note({2, alfa, "erro", "2026-03-05 08:00:00"});
        note({3, beta, "CANCELADA", "2026-02-01 09:00:00", "XYZ987"});
        note({4, alfa, "DIGITACAO"});
        note({5, beta, "AUTORIZADA", "2026-03-05 08:00:00", "QWE555"});
        note({6, gama, "Cancelada", "2026-01-01 12:00:00", "12345"});
    }

    // Returns the listed ids in the model's order, so each comparison checks both which notes
    // appear and their order.
    std::vector<int> listed(const QString& busca, Situacao situacao, const ResellerScope& scope)
    {
        NFSeListModel model;
        model.load(db(), NFSeList::listStatement(busca, situacao, scope));
        std::vector<int> ids;
        for (const auto& row : model.rows())
            ids.push_back(row.id);
        return ids;
    }
};

} // namespace

TEST_F(NFSeListTest, ListsByScopeTextAndStateWithUnsentNotesLast)
{
    insertSample();
    const std::vector<int> order = {5, 2, 1, 3, 6, 4};
    // all is every sample note; each filter's expected set below is a subset of it.
    const QSet<int> all(order.begin(), order.end());
    struct Scope { const char* name; ResellerScope scope; QSet<int> reaches; };
    const std::vector<Scope> scopes = {{"master", {master, master}, all},
                                       {"r1", {r1, master}, {1, 2, 4}},
                                       {"r2", {r2, master}, {3, 5}},
                                       {"no master set", {r1, ""}, {1, 2, 4}}};
    struct Text { const char* busca; QSet<int> matches; };
    const std::vector<Text> texts = {{"", all},
                                     {"   ", all},           // blanks: no text condition
                                     {"alfa", {1, 2, 4}},     // razao, any case
                                     {"98765", {3, 5}},       // cnpj
                                     {"xyz", {3}},            // verification code
                                     {"123", {1, 2, 4, 6}},  // cnpj of ALFA and code of note 6
                                     {"%", {}},               // a wild card is only text
                                     {"' OR '1'='1", {}}};
    struct State { Situacao situacao; QSet<int> matches; };
    // Drafts match no state but "Todos"; the state is compared in upper case.
    const std::vector<State> states = {{Situacao::Todos, all},
                                       {Situacao::Autorizadas, {1, 5}},
                                       {Situacao::Erro, {2}},
                                       {Situacao::Canceladas, {3, 6}}};
    // Every combination of scope, text and state is checked: 4 × 8 × 4 = 128 cases.
    for (const auto& scope : scopes)
        for (const auto& text : texts)
            for (const auto& state : states) {
                std::vector<int> expected;
                // The expected list is the fixed order filtered by all three sets. For example, r2
                // with "98765" and Autorizadas keeps only note 5.
                std::copy_if(order.begin(), order.end(), std::back_inserter(expected), [&](int id) {
                    return scope.reaches.contains(id) && text.matches.contains(id) && state.matches.contains(id);
                });
                // A failing case names its scope, text and state in the message.
                EXPECT_EQ(listed(text.busca, state.situacao, scope.scope), expected)
                    << scope.name << " | " << text.busca << " | " << int(state.situacao);
            }
}

TEST_F(NFSeListTest, TheScopeAndTheStateAreBoundNotWritten)
{
    const Statement s = NFSeList::listStatement("x", Situacao::Erro, {r1, master});
    // The reseller and the state are absent from the SQL text, so they can only reach the query as
    // bound values.
    EXPECT_FALSE(s.sql.contains(r1));
    EXPECT_FALSE(s.sql.contains("'ERRO'"));
    EXPECT_FALSE(s.sql.contains("xml_autorizado"));  // the largest column is read per action
    // The search text is wrapped in % on both sides and bound. Erro is bound as the upper-case
    // "ERRO".
    const SqlParams expected = {{":representante", r1}, {":busca", "%x%"}, {":situacao", "ERRO"}};
    EXPECT_EQ(s.params, expected);
}

TEST_F(NFSeListTest, TheGridShowsFormattedRowsAndKeepsMarksOnlyInMemory)
{
    insertSample();
    NFSeListModel model;
    model.load(db(), NFSeList::listStatement("ALFA", Situacao::Autorizadas, {master, master}));
    ASSERT_EQ(model.rowCount(), 1);
    QStringList shown;
    // Column 0 is the mark, so the loop starts at 1 and pairs each header with that column's shown
    // value.
    for (int c = 1; c < model.columnCount(); ++c)
        shown << model.headerData(c, Qt::Horizontal).toString() + "=" + model.index(0, c).data().toString();
    // The date shows as dd/MM/yyyy hh:mm:ss, 1234.50 shows as 1.234,50, and environment 1 shows as
    // Produção.
    EXPECT_EQ(shown, QStringList({"Cod. Seq.=1", "Cliente=" + QString::number(model.rows()[0].fk_empresa),
                                  "Razão=ALFA FARMA", "Num. RPS=260301100000", "Série RPS=1",
                                  "Data Emissão=01/03/2026 10:00:00", "Valor Serviço=1.234,50",
                                  "Situação=AUTORIZADA", "Protocolo=", "Chave Acesso=ABC123", "Tipo Ambiente=Produção"}));
    // The environment by its name, not its code (a raw "2" was shown); sorted by the code.
    db().exec("UPDATE nfse_emitidas SET tipo_ambiente = 2 WHERE id = 1");
    model.reloadRow(db(), {master, master}, 1);
    EXPECT_EQ(model.index(0, NFSeListModel::TipoAmbiente).data().toString(), "Homologação");
    // The edit role keeps the raw code, so sorting by this column follows the number rather than
    // the shown name.
    EXPECT_EQ(model.index(0, NFSeListModel::TipoAmbiente).data(Qt::EditRole), QVariant(2));
    // The database is reset to 1, but the model still holds 2 until the next reload.
    db().exec("UPDATE nfse_emitidas SET tipo_ambiente = 1 WHERE id = 1");
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Selecione");

    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    // The mark is set through the check-state role of column 0.
    EXPECT_EQ(model.index(0, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);

    // A row read again after an action keeps its mark and shows the new state.
    db().exec("UPDATE nfse_emitidas SET situacao = 'CANCELADA' WHERE id = 1");
    model.reloadRow(db(), {master, master}, 1);
    // reloadRow replaces the row's data from the database but keeps its mark.
    EXPECT_TRUE(model.rows()[0].selec_virtual);
    EXPECT_EQ(model.rows()[0].situacao, "CANCELADA");

    // Nothing of the mark reached the database, and a new search starts unmarked.
    model.load(db(), NFSeList::listStatement("ALFA", Situacao::Todos, {master, master}));
    EXPECT_EQ(model.rowCount(), 3);
    for (const auto& row : model.rows())
        EXPECT_FALSE(row.selec_virtual) << row.id;
}

TEST_F(NFSeListTest, AnActionReadsItsNoteByIdInsideTheScope)
{
    insertSample();
    const NFSeList::Note one = NFSeList::readNote(db(), {r1, master}, 1, true);
    EXPECT_EQ(one.xml_autorizado, "<CompNfse/>");
    EXPECT_EQ(one.razao, "ALFA FARMA");
    // The email comes from the company helper's default address.
    EXPECT_EQ(one.email, "cliente@exemplo.com.br");
    EXPECT_EQ(one.numero_rps, "260301100000");
    EXPECT_EQ(one.tipo_ambiente, 1);
    // Passing false leaves the XML column unread, so xml_autorizado is empty.
    EXPECT_EQ(NFSeList::readNote(db(), {master, master}, 1, false).xml_autorizado, "");
    // Another reseller's note, and one that is gone, are out of reach.
    EXPECT_EQ(testsupport::errorOf([&] { NFSeList::readNote(db(), {r2, master}, 1, true); }),
              "NFS-e não encontrada.");
    EXPECT_EQ(testsupport::errorOf([&] { NFSeList::readNote(db(), {master, master}, 99, true); }),
              "NFS-e não encontrada.");
}

TEST(NFSeListRules, EditAndCancelChecks)
{
    struct Case { const char* situacao; bool editable; bool cancelled; };
    // mayEdit ignores case and surrounding blanks, while isCancelled only accepts the exact
    // upper-case "CANCELADA". An empty state allows neither.
    const std::vector<Case> cases = {{"DIGITACAO", true, false}, {"ERRO", true, false},   {" erro ", true, false},
                                     {"AUTORIZADA", false, false}, {"CANCELADA", false, true},
                                     {"cancelada", false, false},  // goes on to the reason dialog
                                     {"", false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(NFSeList::mayEdit(c.situacao), c.editable) << c.situacao;
        EXPECT_EQ(NFSeList::isCancelled(c.situacao), c.cancelled) << c.situacao;
    }
    // cancelReason trims its input and gives nullopt for blanks only.
    EXPECT_EQ(NFSeList::cancelReason(" 4 "), std::optional<QString>("4"));
    EXPECT_EQ(NFSeList::cancelReason("   "), std::nullopt);
    EXPECT_EQ(NFSeList::cancelPrompt(), "1 - Erro na emissão\r\n2 - Serviço não prestado\r\n3 - Erro de assinatura\r\n"
                                        "4 - Duplicidade da nota\r\n5 - Erro de processamento");
}

// A transmission left unanswered shows beside the note's state (which keeps its four
// values) and on the editor's status line, so nobody sends it again on a guess.
TEST_F(NFSeListTest, AnUnansweredCallShowsBesideTheStateAndInTheEditor)
{
    insertSample();
    // Both of these calls leave estado at its default and count as unanswered: an emission for
    // note 2 and a cancellation for note 1.
    db().exec(QStringLiteral("INSERT INTO chamada_externa (tipo, referencia, fk_empresa, fk_nfse, resumo, console, usuario)"
                             " VALUES ('NFSE_EMISSAO', '2603051200000', 1, 2, 'NFS-e 2', 'outro (1)', 'u'),"
                             " ('NFSE_CANCELAMENTO', '1001 (pedido 1)', 1, 1, 'NFS-e 1001', 'outro (1)', 'u')"));
    // This call is marked FEITA, so note 4 shows no pending call.
    db().exec(QStringLiteral("INSERT INTO chamada_externa (tipo, referencia, fk_empresa, fk_nfse, resumo, estado, console,"
                             " usuario) VALUES ('NFSE_EMISSAO', '2603051200001', 1, 4, 'NFS-e 4', 'FEITA', 'outro', 'u')"));
    NFSeListModel model;
    model.load(db(), NFSeList::listStatement({}, Situacao::Todos, {master, master}));
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row)
        shown << model.index(row, NFSeListModel::Situacao).data().toString() + "|" +
                     model.index(row, NFSeListModel::Situacao).data(Qt::EditRole).toString();
    // The display role adds "(PENDENTE: ...)" with the call's reference, worded by its kind. The
    // edit role keeps the bare state. Rows follow the order 5, 2, 1, 3, 6, 4.
    EXPECT_EQ(shown, (QStringList{"AUTORIZADA|AUTORIZADA", "erro (PENDENTE: consultar o RPS 2603051200000)|erro",
                                  "AUTORIZADA (PENDENTE: consultar o cancelamento da NFS-e 1001 (pedido 1))|AUTORIZADA",
                                  "CANCELADA|CANCELADA", "Cancelada|Cancelada", "DIGITACAO|DIGITACAO"}));

    EXPECT_EQ(NFSeDraft::open(db(), {master, master}, 2).pendingCall(),
              QStringLiteral("Sem resposta da prefeitura para o RPS 2603051200000: ela será consultada na prefeitura "
                             "antes de qualquer novo envio."));
    // A draft without a pending call gives an empty text.
    EXPECT_EQ(NFSeDraft::open(db(), {master, master}, 4).pendingCall(), QString());
}
