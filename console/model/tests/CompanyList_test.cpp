/*
 * Runs CompanyList's statement builders and database actions against a test database seeded
 * through fixtures, and checks which empresa rows each one reaches. Every call takes a
 * ResellerScope built from a caller's reseller CNPJ and the master one. A reseller's scope limits
 * listing, marking, clearing and deleting to its own companies, while the master's reaches all of
 * them, and an empty or unset scope reaches none. listStatement returns SQL with bound parameters,
 * which razoes runs to read the razao column. Deleting is also checked against open boletos,
 * issued notes, unanswered outside calls and another console's claim.
 */
#include "rules/CompanyList.h"
#include "outside/OutsideCalls.h"

#include "core/BrFormat.h"
#include "DbTest.h"
#include "Fixtures.h"
#include "QtPrinters.h"
#include "TestHelpers.h"

#include "connection/RowSet.h"

namespace {

using fixtures::master;
using fixtures::r1;
using fixtures::r2;

// Adds three helpers on DbTest: insert for one company with only the fields the scope and mark
// tests vary, insertSample for a fixed set of eight companies, and razoes to run a Statement.
class CompanyListTest : public DbTest {
protected:
    // A company with a CNPJ, a legal name and a reseller; a marked one with mark "S".
    int insert(const QString& razao, const QString& cnpj, const QVariant& reseller, const QVariant& selecao = "N",
               const QVariant& ativo = "S")
    {
        // selecao defaults to unmarked "N" and ativo to active "S". Passing QVariant() stores
        // NULL, as the "X|NULL" row of the toggle test shows.
        return fixtures::insertCompany(db(), {.cnpj = cnpj, .razao = razao, .cidade = "X", .ativo = ativo,
                                              .selecao = selecao, .reseller = reseller});
    }

    // Companies chosen so that each filter keeps a different subset.
    void insertSample()
    {
        using fixtures::insertCompany;
        // The five active rows differ in plan, open-boleto count, state, due date and reseller,
        // and the third one has no reseller. "12" appears in a different column of several rows,
        // and "%" and "_" each appear in exactly one fantasia, for the search cases.
        insertCompany(db(), {.cnpj = "12345678000190", .razao = "ALFA FARMA", .fantasia = "ALFA", .cidade = "TERESINA",
                             .uf = "PI", .data = "2025-01-10", .vencimento = "2026-04-01", .selecao = "N",
                             .tipoplano = "MENSAL", .boletosabertos = 0, .reseller = r1});
        insertCompany(db(), {.cnpj = "98765432000110", .razao = "BETA DROGARIA", .fantasia = "BETA 12",
                             .cidade = "SAO PAULO", .uf = "SP", .data = "2025-02-01", .vencimento = "2026-04-15",
                             .selecao = "N", .tipoplano = "SEMESTRAL", .boletosabertos = 2, .reseller = r2});
        insertCompany(db(), {.cnpj = "55555555000155", .razao = "12 DE MAIO FARMACIA", .fantasia = "MAIO",
                             .cidade = "CAXIAS", .uf = "MA", .data = "2025-03-01", .vencimento = "2026-05-01",
                             .selecao = "N", .tipoplano = "ANUAL", .boletosabertos = 1});
        insertCompany(db(), {.cnpj = "66666666000166", .razao = "DELTA SAUDE", .fantasia = "100% SAUDE",
                             .cidade = "PICOS12", .uf = "PI", .data = "2025-04-01", .selecao = "N",
                             .tipoplano = "MENSAL", .boletosabertos = 0, .reseller = r1});
        insertCompany(db(), {.cnpj = "77777777000177", .razao = "GAMA 12 LTDA", .fantasia = "G_MA",
                             .cidade = "PARNAIBA", .uf = "PI", .data = "2025-05-01", .vencimento = "2026-06-01",
                             .selecao = "N", .tipoplano = "SEMESTRAL", .boletosabertos = 0, .reseller = master});
        // Two inactive rows have ativo "N" and feed cancelledStatement. The third has a NULL
        // ativo, so it appears in neither the active list nor the cancelled list.
        for (const auto& [razao, cnpj, fantasia, reseller, ativo] :
             std::vector<std::tuple<QString, QString, QString, QString, QVariant>>{
                 {"EPSILON CANCELADA", "33333333000133", "EPS", r1, "N"},
                 {"FOXTROT CANCELADA", "44444444000144", "FOX", r2, "N"},
                 {"HOTEL SEM FLAG", "88888888000188", "HOT", r1, QVariant()}})
            insertCompany(db(), {.cnpj = cnpj, .razao = razao, .fantasia = fantasia, .ativo = ativo, .selecao = "N",
                                 .tipoplano = "MENSAL", .boletosabertos = 0, .reseller = reseller});
    }

    QStringList razoes(const Statement& s)
    {
        QStringList out;
        // Rows are read in the order the statement returns them, so each expected list is compared
        // in order; the cases list them sorted by razao.
        QSqlQuery q = db().select(s.sql, s.params);
        while (q.next())
            out << q.value(QStringLiteral("razao")).toString();
        return out;
    }
};

TEST_F(CompanyListTest, EachFilterAndScopeKeepsItsRows)
{
    insertSample();
    using F = CompanyFilter;
    struct Case {
        const char* name;
        CompanyFilter filter;
        QString representante;
        QStringList expected;
    };
    // with builds a default CompanyFilter and applies one change to it, so each case states only
    // what differs from the default.
    const auto with = [](auto change) { CompanyFilter f; change(f); return f; };
    const QStringList all = {"12 DE MAIO FARMACIA", "ALFA FARMA", "BETA DROGARIA", "DELTA SAUDE", "GAMA 12 LTDA"};
    // "12" matches at the start of cnpj ("12345678000190") and razao ("12 DE MAIO"), and anywhere
    // in fantasia ("BETA 12") or cidade ("PICOS12"). GAMA 12 LTDA stays out because its "12" is
    // inside the razao, not at its start. A masked CNPJ is reduced to digits before it is
    // compared. "%", "_" and a quote match only as literal text.
    const std::vector<Case> cases = {
        {"master sees every active company, also without a reseller", {}, master, all},
        {"reseller sees only its own", {}, r1, {"ALFA FARMA", "DELTA SAUDE"}},
        {"reseller's filter edit cannot widen its scope", with([](F& f) { f.resellerFilter = r2; }), r1,
         {"ALFA FARMA", "DELTA SAUDE"}},
        {"master narrows with the reseller filter", with([](F& f) { f.resellerFilter = " " + r2 + " "; }), master,
         {"BETA DROGARIA"}},
        {"hidden reseller filter is ignored",
         with([](F& f) { f.resellerFilter = r2; f.mayFilterReseller = false; }), master, all},
        {"12: prefix of cnpj and razao, inside fantasia and cidade", with([](F& f) { f.search = "12"; }), master,
         {"12 DE MAIO FARMACIA", "ALFA FARMA", "BETA DROGARIA", "DELTA SAUDE"}},
        // Typed as the list shows it: the column holds the digits.
        {"a masked CNPJ", with([](F& f) { f.search = "12.345.678/0001-90"; }), master, {"ALFA FARMA"}},
        {"the start of a masked CNPJ", with([](F& f) { f.search = "98.765."; }), master, {"BETA DROGARIA"}},
        {"a masked CNPJ out of the scope", with([](F& f) { f.search = "98.765.432/0001-10"; }), r1, {}},
        {"percent is literal", with([](F& f) { f.search = "%"; }), master, {"DELTA SAUDE"}},
        {"underscore is literal", with([](F& f) { f.search = "_"; }), master, {"GAMA 12 LTDA"}},
        {"a quote is only text", with([](F& f) { f.search = "' OR '1'='1"; }), master, {}},
        {"open boletos", with([](F& f) { f.boletos = F::Boletos::Abertos; }), master,
         {"12 DE MAIO FARMACIA", "BETA DROGARIA"}},
        {"no boletos", with([](F& f) { f.boletos = F::Boletos::SemBoletos; }), master,
         {"ALFA FARMA", "DELTA SAUDE", "GAMA 12 LTDA"}},
        {"plan mensal", with([](F& f) { f.plano = F::Plano::Mensal; }), master, {"ALFA FARMA", "DELTA SAUDE"}},
        {"plan semestral", with([](F& f) { f.plano = F::Plano::Semestral; }), master,
         {"BETA DROGARIA", "GAMA 12 LTDA"}},
        {"plan anual", with([](F& f) { f.plano = F::Plano::Anual; }), master, {"12 DE MAIO FARMACIA"}},
        {"due dates, both bounds included",
         with([](F& f) { f.inicio = "01/04/2026"; f.fim = "15/04/2026"; }), master,
         {"ALFA FARMA", "BETA DROGARIA"}},
        {"the same day in both edits", with([](F& f) { f.inicio = "01/04/2026"; f.fim = "01/04/2026"; }), master,
         {"ALFA FARMA"}},
        {"only one date filled adds nothing", with([](F& f) { f.inicio = "01/04/2026"; f.fim = "  /  /    "; }),
         master, all},
        {"registration dates", with([](F& f) {
             // Cadastro switches the range to the registration date. The bounds 01/02/2025 and
             // 01/03/2025 are both included, keeping BETA (2025-02-01) and MAIO (2025-03-01).
             f.dateKind = F::DateKind::Cadastro; f.inicio = "01/02/2025"; f.fim = "01/03/2025"; }),
         master, {"12 DE MAIO FARMACIA", "BETA DROGARIA"}},
        {"state", with([](F& f) { f.estado = "PI - PIAUÍ"; }), master, {"ALFA FARMA", "DELTA SAUDE", "GAMA 12 LTDA"}},
        {"state within a reseller", with([](F& f) { f.estado = "SP - SÃO PAULO"; }), r1, {}},
        {"TODOS adds nothing", with([](F& f) { f.estado = "TODOS"; }), r2, {"BETA DROGARIA"}},
    };
    // The second member of each scope is always master, so only the first member decides the
    // reach.
    for (const auto& c : cases)
        EXPECT_EQ(razoes(CompanyList::listStatement(c.filter, {c.representante, master})), c.expected) << c.name;
}

// Before the login nobody is in scope. An empty reseller CNPJ used to be compared as
// text and so reached every company stored with an empty reseller.
TEST_F(CompanyListTest, AScopeNeverSetReachesNoCompany)
{
    // Stored without a reseller, as older rows are.
    const int active = insert("SEM REVENDA", "12345678000190", "");
    // Both rows carry an empty reseller, one active and one cancelled. An empty scope must not
    // match them as equal text.
    insert("SEM REVENDA CANCELADA", "98765432000110", "", "N", "N");
    // Never set, and set to an empty reseller (the text of an edit left empty).
    for (const ResellerScope& none : {ResellerScope(), ResellerScope(QStringLiteral(""), QStringLiteral(""))}) {
        // For both empty scopes, the lists return nothing, and the mark, set and delete calls
        // change nothing; the final rows check confirms this.
        EXPECT_EQ(razoes(CompanyList::listStatement({}, none)), QStringList());
        EXPECT_EQ(razoes(CompanyList::cancelledStatement(none)), QStringList());
        CompanyList::toggleMark(db(), none, active, "N");
        CompanyList::setMarks(db(), none, {"12345678000190"}, true);
        CompanyList::deleteCompany(db(), none, active);
    }
    // Both rows still exist and are unmarked. Neither the toggle nor setMarks marked them, and the
    // delete removed nothing.
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY codigo"),
              QStringList({"SEM REVENDA|N", "SEM REVENDA CANCELADA|N"}));
}

TEST_F(CompanyListTest, DateFilterIsBoundAsYearMonthDayWithCommas)
{
    CompanyFilter f;
    f.inicio = "01/04/2026";
    f.fim = "30/04/2026";
    const Statement s = CompanyList::listStatement(f, {r1, master});
    // Only the two date parameters are kept, so the other filter parameters do not affect the
    // comparison.
    SqlParams dates;
    for (const auto& p : s.params)
        if (p.first == ":inicio" || p.first == ":fim")
            dates.push_back(p);
    // The dd/MM/yyyy edits are bound in the yyyy,MM,dd form that BrFormat::dateCommas writes.
    EXPECT_EQ(dates, SqlParams({{":inicio", "2026,04,01"}, {":fim", "2026,04,30"}}));
}

TEST_F(CompanyListTest, AnImpossibleDateIsAConversionError)
{
    CompanyFilter f;
    f.inicio = "31/02/2026";
    f.fim = "01/03/2026";
    try {
        // The impossible start date throws while the statement is being built, with BrFormat's own
        // message.
        CompanyList::listStatement(f, {master, master});
        FAIL() << "no error";
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.message(), "'31/02/2026' não é uma data válida");
    }
}

TEST_F(CompanyListTest, CancelledListFollowsTheScopeOnly)
{
    insertSample();
    // Only ativo "N" rows are listed, split by reseller. An empty representante gets no rows even
    // though master is given as the second member.
    const std::vector<std::pair<QString, QStringList>> cases = {
        {master, {"EPSILON CANCELADA", "FOXTROT CANCELADA"}},
        {r1, {"EPSILON CANCELADA"}},
        {r2, {"FOXTROT CANCELADA"}},
        {"", {}},
    };
    for (const auto& [representante, expected] : cases)
        EXPECT_EQ(razoes(CompanyList::cancelledStatement({representante, master})), expected) << representante.toStdString();
}

TEST_F(CompanyListTest, SumsTheMonthlyFeesOfEveryRowExactly)
{
    // 0.10 + 0.20 + 1234.56 + 999999.99 = 1001234.85, and row C's NULL fee adds nothing.
    for (const auto& [razao, vl] : std::vector<std::pair<QString, QVariant>>{
             {"A", "0.10"}, {"B", "0.20"}, {"C", QVariant()}, {"D", "1234.56"}, {"E", "999999.99"}})
        fixtures::insertCompany(db(), {.cnpj = razao, .razao = razao, .vlmensal = vl, .reseller = r1});
    RowSet model;
    const Statement s = CompanyList::listStatement({}, {r1, master});
    // sumMensal reads the fees from the RowSet that selectInto filled, not from the database.
    db().selectInto(model, s.sql, s.params);
    // 0.1 + 0.2 in doubles would show rounding noise on larger sums; cents do not.
    EXPECT_EQ(BrFormat::money(CompanyList::sumMensal(model)), "1.001.234,85");
}

TEST_F(CompanyListTest, ACellClickTogglesOnlyAMarkInScope)
{
    // toggleMark takes the mark the cell shows and writes the other one, so S becomes N and N
    // becomes S. An empty shown mark leaves the NULL row NULL, and r2's row is outside the scope.
    const int s = insert("S", "1", r1, "S");
    const int n = insert("N", "2", r1, "N");
    const int x = insert("X", "3", r1, QVariant());
    const int other = insert("O", "4", r2, "N");
    const ResellerScope scope{r1, master};
    CompanyList::toggleMark(db(), scope, s, "S");
    CompanyList::toggleMark(db(), scope, n, "N");
    CompanyList::toggleMark(db(), scope, x, "");
    CompanyList::toggleMark(db(), scope, other, "N");
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY codigo"),
              QStringList({"S|N", "N|S", "X|NULL", "O|N"}));
    // A second click with the mark now shown turns n back to N.
    CompanyList::toggleMark(db(), scope, n, "S");
    EXPECT_EQ(rows("SELECT selecao FROM empresa WHERE codigo = :c", {{":c", n}}), QStringList({"N"}));
}

TEST_F(CompanyListTest, TheHeaderBoxMarksTheGivenCompaniesInOneStatement)
{
    // CNPJ "2" is inserted twice to show that every row with a listed CNPJ is marked, not just the
    // first one.
    for (const char* cnpj : {"1", "2", "2", "3", "4"})
        insert(QString("R") + cnpj, cnpj, r1);
    // OTHER shares CNPJ "3" but belongs to r2, so r1's setMarks must leave it alone.
    insert("OTHER", "3", r2);
    const ResellerScope scope{r1, master};

    CompanyList::setMarks(db(), scope, {"2", "3"}, true);
    // Every row with a listed CNPJ, and only within the scope.
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY codigo"),
              QStringList({"R1|N", "R2|S", "R2|S", "R3|S", "R4|N", "OTHER|N"}));
    // Unmarking "3" under r1 resets R3; OTHER was never marked, so both rows show N.
    CompanyList::setMarks(db(), scope, {"3"}, false);
    EXPECT_EQ(rows("SELECT selecao FROM empresa WHERE cnpj = '3' ORDER BY codigo"), QStringList({"N", "N"}));

    // The master's scope marks OTHER along with R3 and R4. r1's clear then resets only r1's rows
    // and leaves OTHER marked.
    CompanyList::setMarks(db(), {master, master}, {"3", "4"}, true);
    // Closing a reseller's console used to clear every reseller's marks.
    CompanyList::clearMarks(db(), scope);
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY codigo"),
              QStringList({"R1|N", "R2|N", "R2|N", "R3|N", "R4|N", "OTHER|S"}));
    // The master's clear resets every row, leaving N as the only distinct value.
    CompanyList::clearMarks(db(), {master, master});
    EXPECT_EQ(rows("SELECT DISTINCT selecao FROM empresa"), QStringList({"N"}));
}

// A batch run ends by clearing marks: a reseller's run must not clear the marks another
// reseller set for a run of its own; the master's clears them all, null marks included.
TEST_F(CompanyListTest, ClearingAfterARunTouchesOnlyTheScope)
{
    insert("R1 MARCADA", "1", r1, "S");
    insert("R1 CANCELADA", "2", r1, "S", "N");
    insert("R2 MARCADA", "3", r2, "S");
    insert("SEM REPRESENTANTE", "4", QVariant(), "S");
    insert("NULA", "5", master, QVariant());

    // r1's clear also resets its cancelled row. It leaves the row without a reseller and the
    // master's NULL mark untouched.
    CompanyList::clearMarks(db(), {r1, master});
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY codigo"),
              QStringList({"R1 MARCADA|N", "R1 CANCELADA|N", "R2 MARCADA|S", "SEM REPRESENTANTE|S", "NULA|NULL"}));
    // The master's clear sets every mark to N, including the NULL one.
    CompanyList::clearMarks(db(), {master, master});
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY codigo"),
              QStringList({"R1 MARCADA|N", "R1 CANCELADA|N", "R2 MARCADA|N", "SEM REPRESENTANTE|N", "NULA|N"}));
}

TEST_F(CompanyListTest, DeletesOnlyInScopeAndReportsARefusal)
{
    const int mine = insert("MINE", "1", r1);
    const int theirs = insert("THEIRS", "2", r2);
    // Deleting another reseller's company under r1 does nothing and throws nothing.
    CompanyList::deleteCompany(db(), {r1, master}, theirs);
    CompanyList::deleteCompany(db(), {r1, master}, mine);
    EXPECT_EQ(rows("SELECT razao FROM empresa"), QStringList({"THEIRS"}));

    // The trigger makes the server refuse every delete with SQLSTATE 45000. The DbError message
    // wraps the server's text after a fixed prefix.
    db().exec("CREATE TRIGGER empresa_guard BEFORE DELETE ON empresa FOR EACH ROW "
              "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'empresa com boletos'");
    try {
        CompanyList::deleteCompany(db(), {master, master}, theirs);
        ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(e.message(), "Não foi possivel excluir empresa, tente novamente!\nErro:empresa com boletos");
    }
    db().exec("DROP TRIGGER empresa_guard");
    // After the refused delete, THEIRS is still stored.
    EXPECT_EQ(rows("SELECT razao FROM empresa"), QStringList({"THEIRS"}));
}

// A deleted company left its open boletos without a company and its notes vanished
// from the note list (which joins on the company), so they could no longer be printed,
// cancelled or mailed; a call for it could land after it was gone.
TEST_F(CompanyListTest, RefusesToDeleteACompanyWithOpenBoletosOrIssuedNotes)
{
    const std::string openBoletos =
        "Não é possível excluir a empresa: ela tem boletos em aberto. Exclua ou liquide os boletos antes.";
    const std::string issuedNotes =
        "Não é possível excluir a empresa: ela tem notas fiscais (NFS-e) emitidas, que deixariam de aparecer na "
        "consulta de notas. Para que ela deixe a lista, desmarque \"Ativo\" no cadastro.";
    int noteId = 0;
    // note adds one nfse_emitidas row per call, with increasing ids, for the given company,
    // situacao and RPS number.
    const auto note = [&](int codigo, const QVariant& situacao, const QVariant& rps) {
        db().exec("INSERT INTO nfse_emitidas (id, fk_empresa, numero_rps, situacao) VALUES (:id, :e, :rps, :s)",
                  {{":id", ++noteId}, {":e", codigo}, {":rps", rps}, {":s", situacao}});
    };
    // The resumo and the creation time stored here reappear in the pending message, with the time
    // rewritten as dd/MM/yyyy HH:mm:ss.
    const auto call = [&](int codigo, const char* tipo, const char* referencia, const char* estado) {
        db().exec("INSERT INTO chamada_externa (tipo, referencia, fk_empresa, resumo, estado, criada, console, usuario)"
                  " VALUES (:tipo, :ref, :empresa, 'R$ 99,90, vencimento 10/01/2027', :estado, '2026-12-16 14:05:09',"
                  " 'caixa-2 (4242)', 'ana')",
                  {{":tipo", tipo}, {":ref", referencia}, {":empresa", codigo}, {":estado", estado}});
    };
    // Another console's run holds the company while its charge is on the way.
    DbConnection otherConsole(settings());
    // The claim stays held from its own case until the "settled calls" case resets it, so only the
    // in-flight case meets it.
    std::optional<Claim> othersClaim;
    struct Case {
        const char* what;
        std::function<void(int codigo, const QString& cnpj)> add;
        std::string error;  // "(no error)" when the company is deleted
    };
    // The charge row or the note of a call for a deleted company had no company to land on.
    const std::string pending = "A empresa não pode ser excluída agora: %1 (R$ 99,90, vencimento 10/01/2027), de "
                                "16/12/2026 14:05:09, ainda não teve resposta do serviço. Essa chamada é conferida com "
                                "o serviço antes da próxima cobrança ou nota fiscal desta empresa; tente de novo depois "
                                "disso.";
    const auto pendingError = [&](const char* call) { return QString::fromStdString(pending).arg(call).toStdString(); };
    // The cases run in order on a fresh company each time, and their order matters because
    // othersClaim carries over from one case to the next.
    const std::vector<Case> cases = {
        {"a charge whose answer never came",
         [&](int codigo, const QString&) { call(codigo, "EFI_COBRANCA", "C9-L-x", "PENDENTE"); },
         pendingError("a cobrança EFI C9-L-x")},
        {"a note whose issue is unanswered",
         [&](int codigo, const QString&) { call(codigo, "NFSE_EMISSAO", "900001", "PENDENTE"); },
         pendingError("a emissão do RPS 900001")},
        {"a charge in flight at another console",
         [&](int codigo, const QString&) {
             // The claim is taken through a second connection, as another console would take it,
             // on this case's company.
             othersClaim.emplace(*Claim::take(otherConsole, Claim::Target::Company, codigo));
         },
         "A empresa não pode ser excluída agora: outro console está gerando um boleto ou uma nota fiscal desta "
         "empresa neste momento. Tente de novo em instantes."},
        {"settled calls", [&](int codigo, const QString&) {
             // Releasing the claim first means this company is blocked by nothing but its own
             // calls.
             othersClaim.reset();
             // A FEITA or NAO_ENVIADA call does not block the delete; only the PENDENTE calls
             // above do.
             call(codigo, "EFI_COBRANCA", "C9-L-y", "FEITA");
             call(codigo, "BB_REGISTRO", "000777", "NAO_ENVIADA");
         }, "(no error)"},
        {"an open bank boleto", [&](int, const QString& cnpj) { fixtures::insertBankBoleto(db(), {.cnpj = cnpj}); },
         openBoletos},
        {"an open EFI charge", [&](int, const QString& cnpj) { fixtures::insertEfiCharge(db(), {.cnpj = cnpj}); },
         openBoletos},
        {"an authorised note", [&](int codigo, const QString&) { note(codigo, "AUTORIZADA", "202601050001"); },
         issuedNotes},
        {"a cancelled note", [&](int codigo, const QString&) { note(codigo, "CANCELADA", "202601050002"); },
         issuedNotes},
        {"a note the city refused", [&](int codigo, const QString&) { note(codigo, "ERRO", "202601050003"); },
         issuedNotes},
        {"paid boletos and a draft",
         [&](int codigo, const QString& cnpj) {
             // A paid bank boleto, a paid EFI charge and a DIGITACAO note without an RPS do not
             // block, unlike the open boletos and the AUTORIZADA, CANCELADA and ERRO notes.
             fixtures::insertBankBoleto(db(), {.valorpago = "150.50", .cnpj = cnpj});
             fixtures::insertEfiCharge(db(), {.cnpj = cnpj, .valorpago = "150.50"});
             note(codigo, "DIGITACAO", QVariant());
         },
         "(no error)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own CNPJ from the counter, so boletos and charges, which are tied by
        // CNPJ, reach only that company.
        const QString cnpj = QString::number(++n);
        const int codigo = insert(c.what, cnpj, r1);
        c.add(codigo, cnpj);
        EXPECT_EQ(testsupport::errorOf([&] { CompanyList::deleteCompany(db(), {r1, master}, codigo); }), c.error)
            << c.what;
        // A successful delete leaves 0 rows with that codigo, and a refusal leaves 1.
        EXPECT_EQ(rows("SELECT COUNT(*) FROM empresa WHERE codigo = :c", {{":c", codigo}}),
                  QStringList{c.error == "(no error)" ? "0" : "1"})
            << c.what;
    }
}

TEST_F(CompanyListTest, StartUpStatements)
{
    insertSample();
    // updateAtivos keeps the two "N" rows and turns HOTEL SEM FLAG's NULL ativo into "S", which
    // gives 6 active rows.
    CompanyList::updateAtivos(db());
    EXPECT_EQ(rows("SELECT ativo, COUNT(*) FROM empresa GROUP BY ativo ORDER BY ativo"),
              QStringList({"N|2", "S|6"}));
    // boletoCounter returns nboleto from numero_boleto_generator as text, "0" on a fresh database.
    EXPECT_EQ(CompanyList::boletoCounter(db()), "0");
    db().exec("UPDATE numero_boleto_generator SET nboleto = 4711");
    EXPECT_EQ(CompanyList::boletoCounter(db()), "4711");
}

} // namespace
