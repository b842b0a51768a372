#include "rules/CompanyList.h"

#include "core/BrFormat.h"
#include "DbTest.h"
#include "QtPrinters.h"

#include "connection/RowSet.h"

namespace {

const QString master = QStringLiteral("00000000000191");
const QString r1 = QStringLiteral("11111111000111");
const QString r2 = QStringLiteral("22222222000122");

struct Company {
    Company(QString razao, QString cnpj, QString fantasia, QString cidade, QString uf, QVariant representante,
            QVariant ativo = QStringLiteral("S"), QVariant boletos = 0, QString plano = QStringLiteral("MENSAL"),
            QVariant vencimento = {}, QString data = QStringLiteral("2025-01-01"), QVariant vlmensal = {},
            QVariant selecao = QStringLiteral("N"))
        : razao(razao), cnpj(cnpj), fantasia(fantasia), cidade(cidade), uf(uf), representante(representante),
          ativo(ativo), boletos(boletos), plano(plano), vencimento(vencimento), data(data), vlmensal(vlmensal),
          selecao(selecao)
    {
    }
    QString razao, cnpj, fantasia, cidade, uf;
    QVariant representante, ativo, boletos;
    QString plano;
    QVariant vencimento;
    QString data;
    QVariant vlmensal, selecao;
};

class CompanyListTest : public DbTest {
protected:
    int insert(const Company& c)
    {
        db().exec("INSERT INTO empresa (cnpj, razao, fantasia, endereco, bairro, cidade, uf, cep, data, vencimento, "
                  "ativo, selecao, vlmensal, tipoplano, boletosabertos, cnpj_representante) VALUES (:cnpj, :razao, "
                  ":fantasia, 'RUA', 'CENTRO', :cidade, :uf, '64000000', :data, :venc, :ativo, :sel, :vl, :plano, "
                  ":bol, :rep)",
                  {{":cnpj", c.cnpj}, {":razao", c.razao}, {":fantasia", c.fantasia}, {":cidade", c.cidade},
                   {":uf", c.uf}, {":data", c.data}, {":venc", c.vencimento}, {":ativo", c.ativo},
                   {":sel", c.selecao}, {":vl", c.vlmensal}, {":plano", c.plano}, {":bol", c.boletos},
                   {":rep", c.representante}});
        return db().scalar("SELECT LAST_INSERT_ID()").toInt();
    }

    // Companies chosen so that each filter keeps a different subset.
    void insertSample()
    {
        insert({"ALFA FARMA", "12345678000190", "ALFA", "TERESINA", "PI", r1, "S", 0, "MENSAL", "2026-04-01",
                "2025-01-10"});
        insert({"BETA DROGARIA", "98765432000110", "BETA 12", "SAO PAULO", "SP", r2, "S", 2, "SEMESTRAL",
                "2026-04-15", "2025-02-01"});
        insert({"12 DE MAIO FARMACIA", "55555555000155", "MAIO", "CAXIAS", "MA", QVariant(), "S", 1, "ANUAL",
                "2026-05-01", "2025-03-01"});
        insert({"DELTA SAUDE", "66666666000166", "100% SAUDE", "PICOS12", "PI", r1, "S", 0, "MENSAL", QVariant(),
                "2025-04-01"});
        insert({"GAMA 12 LTDA", "77777777000177", "G_MA", "PARNAIBA", "PI", master, "S", 0, "SEMESTRAL",
                "2026-06-01", "2025-05-01"});
        insert({"EPSILON CANCELADA", "33333333000133", "EPS", "TERESINA", "PI", r1, "N"});
        insert({"FOXTROT CANCELADA", "44444444000144", "FOX", "TERESINA", "PI", r2, "N"});
        insert({"HOTEL SEM FLAG", "88888888000188", "HOT", "TERESINA", "PI", r1, QVariant()});
    }

    QStringList razoes(const Statement& s)
    {
        QStringList out;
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
    const auto with = [](auto change) { CompanyFilter f; change(f); return f; };
    const QStringList all = {"12 DE MAIO FARMACIA", "ALFA FARMA", "BETA DROGARIA", "DELTA SAUDE", "GAMA 12 LTDA"};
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
             f.dateKind = F::DateKind::Cadastro; f.inicio = "01/02/2025"; f.fim = "01/03/2025"; }),
         master, {"12 DE MAIO FARMACIA", "BETA DROGARIA"}},
        {"state", with([](F& f) { f.estado = "PI - PIAUÍ"; }), master, {"ALFA FARMA", "DELTA SAUDE", "GAMA 12 LTDA"}},
        {"state within a reseller", with([](F& f) { f.estado = "SP - SÃO PAULO"; }), r1, {}},
        {"TODOS adds nothing", with([](F& f) { f.estado = "TODOS"; }), r2, {"BETA DROGARIA"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(razoes(CompanyList::listStatement(c.filter, {c.representante, master})), c.expected) << c.name;
}

// Before the login nobody is in scope. An empty reseller CNPJ used to be compared as
// text and so reached every company stored with an empty reseller.
TEST_F(CompanyListTest, AScopeNeverSetReachesNoCompany)
{
    const int active = insert({"SEM REVENDA", "12345678000190", "SR", "TERESINA", "PI", "", "S", 0, "MENSAL",
                               "2026-04-01", "2025-01-10", "10.00", "N"});
    insert({"SEM REVENDA CANCELADA", "98765432000110", "SRC", "TERESINA", "PI", "", "N"});
    db().exec("UPDATE empresa SET cnpj_representante = ''");  // stored without a reseller, as older rows are
    // Never set, and set to an empty reseller (the text of an edit left empty).
    for (const ResellerScope& none : {ResellerScope(), ResellerScope(QStringLiteral(""), QStringLiteral(""))}) {
        EXPECT_EQ(razoes(CompanyList::listStatement({}, none)), QStringList());
        EXPECT_EQ(razoes(CompanyList::cancelledStatement(none)), QStringList());
        CompanyList::toggleMark(db(), none, active, "N");
        CompanyList::setMarks(db(), none, {"12345678000190"}, true);
        CompanyList::deleteCompany(db(), none, active);
    }
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY codigo"),
              QStringList({"SEM REVENDA|N", "SEM REVENDA CANCELADA|N"}));
}

TEST_F(CompanyListTest, DateFilterIsBoundAsYearMonthDayWithCommas)
{
    CompanyFilter f;
    f.inicio = "01/04/2026";
    f.fim = "30/04/2026";
    const Statement s = CompanyList::listStatement(f, {r1, master});
    SqlParams dates;
    for (const auto& p : s.params)
        if (p.first == ":inicio" || p.first == ":fim")
            dates.push_back(p);
    EXPECT_EQ(dates, SqlParams({{":inicio", "2026,04,01"}, {":fim", "2026,04,30"}}));
}

TEST_F(CompanyListTest, AnImpossibleDateIsAConversionError)
{
    CompanyFilter f;
    f.inicio = "31/02/2026";
    f.fim = "01/03/2026";
    try {
        CompanyList::listStatement(f, {master, master});
        FAIL() << "no error";
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.message(), "'31/02/2026' não é uma data válida");
    }
}

TEST_F(CompanyListTest, CancelledListFollowsTheScopeOnly)
{
    insertSample();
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
    for (const auto& [razao, vl] : std::vector<std::pair<QString, QVariant>>{
             {"A", "0.10"}, {"B", "0.20"}, {"C", QVariant()}, {"D", "1234.56"}, {"E", "999999.99"}})
        insert({razao, razao, razao, "X", "PI", r1, "S", 0, "MENSAL", QVariant(), "2025-01-01", vl});
    RowSet model;
    const Statement s = CompanyList::listStatement({}, {r1, master});
    db().selectInto(model, s.sql, s.params);
    // 0.1 + 0.2 in doubles would show rounding noise on larger sums; cents do not.
    EXPECT_EQ(BrFormat::money(CompanyList::sumMensal(model)), "1.001.234,85");
}

TEST_F(CompanyListTest, ACellClickTogglesOnlyAMarkInScope)
{
    const int s = insert({"S", "1", "", "X", "PI", r1, "S", 0, "MENSAL", QVariant(), "2025-01-01", QVariant(), "S"});
    const int n = insert({"N", "2", "", "X", "PI", r1, "S", 0, "MENSAL", QVariant(), "2025-01-01", QVariant(), "N"});
    const int x = insert({"X", "3", "", "X", "PI", r1, "S", 0, "MENSAL", QVariant(), "2025-01-01", QVariant(), QVariant()});
    const int other = insert({"O", "4", "", "X", "PI", r2, "S", 0, "MENSAL", QVariant(), "2025-01-01", QVariant(), "N"});
    const ResellerScope scope{r1, master};
    CompanyList::toggleMark(db(), scope, s, "S");
    CompanyList::toggleMark(db(), scope, n, "N");
    CompanyList::toggleMark(db(), scope, x, "");
    CompanyList::toggleMark(db(), scope, other, "N");
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY codigo"),
              QStringList({"S|N", "N|S", "X|NULL", "O|N"}));
    CompanyList::toggleMark(db(), scope, n, "S");
    EXPECT_EQ(rows("SELECT selecao FROM empresa WHERE codigo = :c", {{":c", n}}), QStringList({"N"}));
}

TEST_F(CompanyListTest, TheHeaderBoxMarksTheGivenCompaniesInOneStatement)
{
    for (const char* cnpj : {"1", "2", "2", "3", "4"})
        insert({QString("R") + cnpj, cnpj, "", "X", "PI", r1, "S"});
    insert({"OTHER", "3", "", "X", "PI", r2, "S"});
    const ResellerScope scope{r1, master};

    CompanyList::setMarks(db(), scope, {"2", "3"}, true);
    // Every row with a listed CNPJ, and only within the scope.
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY codigo"),
              QStringList({"R1|N", "R2|S", "R2|S", "R3|S", "R4|N", "OTHER|N"}));
    CompanyList::setMarks(db(), scope, {"3"}, false);
    EXPECT_EQ(rows("SELECT selecao FROM empresa WHERE cnpj = '3' ORDER BY codigo"), QStringList({"N", "N"}));

    CompanyList::setMarks(db(), {master, master}, {"3", "4"}, true);
    // Closing a reseller's console used to clear every reseller's marks.
    CompanyList::clearMarks(db(), scope);
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY codigo"),
              QStringList({"R1|N", "R2|N", "R2|N", "R3|N", "R4|N", "OTHER|S"}));
    CompanyList::clearMarks(db(), {master, master});
    EXPECT_EQ(rows("SELECT DISTINCT selecao FROM empresa"), QStringList({"N"}));
}

// A batch run ends by clearing marks: a reseller's run must not clear the marks another
// reseller set for a run of its own; the master's clears them all, null marks included.
TEST_F(CompanyListTest, ClearingAfterARunTouchesOnlyTheScope)
{
    insert({"R1 MARCADA", "1", "", "X", "PI", r1, "S", 0, "MENSAL", QVariant(), "2025-01-01", QVariant(), "S"});
    insert({"R1 CANCELADA", "2", "", "X", "PI", r1, "N", 0, "MENSAL", QVariant(), "2025-01-01", QVariant(), "S"});
    insert({"R2 MARCADA", "3", "", "X", "PI", r2, "S", 0, "MENSAL", QVariant(), "2025-01-01", QVariant(), "S"});
    insert({"SEM REPRESENTANTE", "4", "", "X", "PI", QVariant(), "S", 0, "MENSAL", QVariant(), "2025-01-01",
            QVariant(), "S"});
    insert({"NULA", "5", "", "X", "PI", master, "S", 0, "MENSAL", QVariant(), "2025-01-01", QVariant(), QVariant()});

    CompanyList::clearMarks(db(), {r1, master});
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY codigo"),
              QStringList({"R1 MARCADA|N", "R1 CANCELADA|N", "R2 MARCADA|S", "SEM REPRESENTANTE|S", "NULA|NULL"}));
    CompanyList::clearMarks(db(), {master, master});
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY codigo"),
              QStringList({"R1 MARCADA|N", "R1 CANCELADA|N", "R2 MARCADA|N", "SEM REPRESENTANTE|N", "NULA|N"}));
}

TEST_F(CompanyListTest, DeletesOnlyInScopeAndReportsARefusal)
{
    const int mine = insert({"MINE", "1", "", "X", "PI", r1, "S"});
    const int theirs = insert({"THEIRS", "2", "", "X", "PI", r2, "S"});
    CompanyList::deleteCompany(db(), {r1, master}, theirs);
    CompanyList::deleteCompany(db(), {r1, master}, mine);
    EXPECT_EQ(rows("SELECT razao FROM empresa"), QStringList({"THEIRS"}));

    db().exec("CREATE TRIGGER empresa_guard BEFORE DELETE ON empresa FOR EACH ROW "
              "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'empresa com boletos'");
    try {
        CompanyList::deleteCompany(db(), {master, master}, theirs);
        ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(e.message(), "Não foi possivel excluir empresa, tente novamente!\nErro:empresa com boletos");
    }
    db().exec("DROP TRIGGER empresa_guard");
    EXPECT_EQ(rows("SELECT razao FROM empresa"), QStringList({"THEIRS"}));
}

TEST_F(CompanyListTest, StartUpStatements)
{
    insertSample();
    CompanyList::updateAtivos(db());
    EXPECT_EQ(rows("SELECT ativo, COUNT(*) FROM empresa GROUP BY ativo ORDER BY ativo"),
              QStringList({"N|2", "S|6"}));
    EXPECT_EQ(CompanyList::boletoCounter(db()), "0");
    db().exec("UPDATE numero_boleto_generator SET nboleto = 4711");
    EXPECT_EQ(CompanyList::boletoCounter(db()), "4711");
}

} // namespace
