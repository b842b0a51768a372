/*
 * Checks FeeReadjustment against a real database through DbTest. search lists active companies
 * whose registration anniversary falls inside a date window under a reseller scope. newValueText
 * and percentText turn typed text into a new fee or a percentage, and applicablePercent parses the
 * percentage to apply. readjust raises the marked rows' fees and writes reajuste_log. Tests seed
 * companies, mark rows returned by search, call readjust and read both tables back as text. The
 * connection tests route a second DbConnection through a TcpProxy that cuts or silences the link
 * at a chosen statement, while db() checks what really reached the database.
 */
#include "rules/FeeReadjustment.h"

#include "DbTest.h"
#include "Fixtures.h"
#include "TcpProxy.h"
#include "TestHelpers.h"
#include "QtPrinters.h"

namespace {

using fixtures::asMaster;
using fixtures::asR1;
using fixtures::master;
using fixtures::r1;
using fixtures::r2;

class FeeReadjustmentTest : public DbTest {
protected:
    // The CNPJ is built from razao so log rows can be told apart. vlanual is fixed at 1.00, so an
    // untouched row still shows 1.00 and every log row's old annual fee is 1.00.
    int insert(const QString& razao, const QString& data, const QVariant& vlmensal = QStringLiteral("100.00"),
               const QString& rep = r1, const QVariant& ativo = QStringLiteral("S"))
    {
        return fixtures::insertCompany(db(), {.cnpj = "CNPJ " + razao, .razao = razao, .data = data,
                                              .vencimento = "2026-05-10", .ativo = ativo, .vlmensal = vlmensal,
                                              .vlanual = "1.00", .reseller = rep});
    }

    QStringList names(const std::vector<ReadjustmentRow>& rows)
    {
        QStringList out;
        for (const auto& row : rows)
            out << row.razao;
        return out;
    }

    QStringList fees() { return rows("SELECT razao, vlmensal, vlanual FROM empresa ORDER BY codigo"); }
    // data_log prints only as IS NOT NULL, giving 1, so a timestamp is required without pinning
    // its value.
    QStringList log()
    {
        return rows("SELECT codigo, razao, cnpj, vlmensal, vlanual, data, novo_valor, data_log IS NOT NULL"
                    " FROM reajuste_log ORDER BY id");
    }
};

TEST_F(FeeReadjustmentTest, ListsAnniversariesInsideTheWindow)
{
    insert("ANTES 2020", "2020-03-15 08:30:00");
    insert("MESMO ANO", "2026-03-15");
    insert("FORA 10/04", "2019-04-10");
    insert("BORDA INICIO", "2024-03-10");
    insert("BORDA FIM", "2024-04-09");
    insert("PRIMEIRO ANO", "2025-03-20");
    insert("INATIVA", "2020-03-15", "100.00", r1, "N");
    insert("SEM FLAG", "2020-03-15", "100.00", r1, QVariant());
    insert("OUTRO REV", "2020-03-15", "100.00", r2);

    struct Case {
        const char* name;
        ReadjustmentSearch search;
        ResellerScope scope;
        QStringList expected;
    };
    // The window runs from 10/03 to 09/04/2026. FORA 10/04 misses it by one day and the two BORDA
    // rows sit on its ends. MESMO ANO is registered in 2026 itself, so it has no anniversary yet.
    // INATIVA and SEM FLAG are excluded by ativo N and NULL, and OUTRO REV appears only under the
    // master scope.
    const QDate from(2026, 3, 10), to(2026, 4, 9);
    // First year only keeps PRIMEIRO ANO alone, since it was registered in 2025 and 2026 is its
    // first anniversary. A window whose start falls after its end within one year lists nothing.
    const std::vector<Case> cases = {
        {"every earlier year", {from, to, false}, asR1,
         {"ANTES 2020", "BORDA INICIO", "BORDA FIM", "PRIMEIRO ANO"}},
        {"first year only", {from, to, true}, asR1, {"PRIMEIRO ANO"}},
        {"master reaches every reseller", {from, to, false}, asMaster,
         {"ANTES 2020", "BORDA INICIO", "BORDA FIM", "PRIMEIRO ANO", "OUTRO REV"}},
        {"reversed window in one year lists nothing", {to, from, false}, asMaster, {}},
    };
    for (const auto& c : cases) {
        const auto found = FeeReadjustment::search(db(), c.search, c.scope);
        EXPECT_EQ(names(found), c.expected) << c.name;
        for (const auto& row : found)
            EXPECT_FALSE(row.selected) << c.name << ": rows load unmarked";
    }
}

TEST_F(FeeReadjustmentTest, LoadsWholeRows)
{
    const int codigo = insert("ALFA", "2020-03-15 08:30:00", "1234.50");
    const auto found = FeeReadjustment::search(db(), {QDate(2026, 3, 1), QDate(2026, 3, 31)}, asR1);
    // The time of day in data is dropped. vlmensal 1234.50 loads as 123450 cents and the fixed
    // vlanual 1.00 as 100 cents, with selected false.
    const std::vector<ReadjustmentRow> expected = {{false, codigo, "ALFA", "CNPJ ALFA", Money::fromCents(123450),
                                                    Money::fromCents(100), QDate(2020, 3, 15), QDate(2026, 5, 10)}};
    EXPECT_EQ(found, expected);
}

TEST_F(FeeReadjustmentTest, WindowOverTheYearEndWraps)
{
    insert("DEZEMBRO 2025", "2025-12-28");  // anniversary 28/12/2026
    insert("JANEIRO 2026", "2026-01-05");   // anniversary 05/01/2027
    insert("JANEIRO 2027", "2027-01-05");   // registered inside the window itself
    insert("NOVEMBRO", "2020-11-30");
    insert("FEVEREIRO", "2020-02-01");
    insert("DEZEMBRO 2020", "2020-12-25");
    // This window crosses into 2027, so a December date takes its anniversary in 2026 and a
    // January date in 2027. JANEIRO 2027 is registered inside the window, and NOVEMBRO and
    // FEVEREIRO fall outside it, so none of those three is listed.
    const ReadjustmentSearch search{QDate(2026, 12, 20), QDate(2027, 1, 15), false};
    EXPECT_EQ(names(FeeReadjustment::search(db(), search, asR1)),
              QStringList({"DEZEMBRO 2025", "JANEIRO 2026", "DEZEMBRO 2020"}));
    // With first year only, DEZEMBRO 2020 drops out, because 2026 is not its first anniversary.
    const ReadjustmentSearch firstYear{QDate(2026, 12, 20), QDate(2027, 1, 15), true};
    EXPECT_EQ(names(FeeReadjustment::search(db(), firstYear, asR1)), QStringList({"DEZEMBRO 2025", "JANEIRO 2026"}));
}

TEST_F(FeeReadjustmentTest, CouplesPercentageAndNewValue)
{
    struct Case {
        std::int64_t fee;
        const char* typed;
        std::optional<QString> newValue;  // from the typed percentage
        std::optional<QString> percent;   // from the typed new value
    };
    // Fee 200,00 with typed 5 gives 210,00, while 5 read as a new value is (5 − 200) / 200 =
    // −97,50 %. Fee 0 gives 0,00 both ways without dividing by zero. 3,33 at −10 % is 2,997,
    // rounded to 3,00, and −10 as a new value is (−10 − 3,33) / 3,33 = −400,30 %. 1,00 with 0,005
    // yields −99,00, the same as (0,01 − 1) / 1, so the typed new value is rounded to cents first.
    const std::vector<Case> cases = {
        {20000, "5", "210,00", "-97,50"},
        {9500, "100,00", "190,00", "5,26"},
        {0, "100,00", "0,00", "0,00"},
        {20000, "abc", "200,00", "-100,00"},  // no number counts as 0
        {20000, "  ", std::nullopt, std::nullopt},
        {100000, "1.234,56", "13.345,60", "23,46"},
        {100, "0,005", "1,00", "-99,00"},     // 1,00 + 0,005 % rounds back to 1,00
        {333, "-10", "3,00", "-400,30"},
    };
    for (const auto& c : cases) {
        const Money fee = Money::fromCents(c.fee);
        EXPECT_EQ(FeeReadjustment::newValueText(fee, c.typed), c.newValue) << c.fee << " / " << c.typed;
        EXPECT_EQ(FeeReadjustment::percentText(fee, c.typed), c.percent) << c.fee << " / " << c.typed;
    }
}

TEST_F(FeeReadjustmentTest, AppliesOnlyAPositiveNumber)
{
    struct Case { const char* text; std::optional<std::int64_t> millionths; };
    // Percentages are held in millionths: 5,26 is 5 260 000, and 0,0000005 rounds up to 1. Zero,
    // negative and blank text give no percent rather than an error.
    const std::vector<Case> cases = {
        {"5", 5'000'000}, {"5,26", 5'260'000}, {" 10,5 ", 10'500'000}, {"0,0000005", 1},
        {"1.150,00", 1'150'000'000}, {"0", std::nullopt}, {"-5", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // Text that is not a number throws, naming the trimmed text. A dot is accepted only as
        // thousands grouping, as in 1.150,00, so 5.26 and 1.15,0 are refused.
        const auto percent = FeeReadjustment::applicablePercent(c.text);
        EXPECT_EQ(percent ? std::optional(percent->millionths()) : std::nullopt, c.millionths) << c.text;
    }
    // No number: told, naming what was typed (it used to do nothing without a word).
    for (const char* text : {"abc", "5.26", "1.15,0", " 5 % "})
        EXPECT_EQ(testsupport::errorOf([&] { FeeReadjustment::applicablePercent(text); }),
                  "O percentual \"" + QString(text).trimmed().toStdString() +
                      "\" não é um número. Informe-o como 5 ou 5,26.")
            << text;
}

TEST_F(FeeReadjustmentTest, RaisesMarkedFeesAndLogsTheOldValues)
{
    const int a = insert("ALFA", "2020-03-15 10:00:00", "200.00");
    const int b = insert("BETA", "2021-03-16", "95.00");
    const int c = insert("GAMA", "2022-03-17", QVariant());
    insert("DELTA", "2023-03-18", "50.00");
    auto found = FeeReadjustment::search(db(), {QDate(2026, 3, 1), QDate(2026, 3, 31)}, asR1);
    ASSERT_EQ(found.size(), 4u);
    // Three of the four rows are marked, and the unmarked DELTA must keep its fee.
    found[0].selected = found[1].selected = found[2].selected = true;

    // readjust returns how many companies it changed.
    EXPECT_EQ(FeeReadjustment::readjust(db(), asR1, found, *FeeReadjustment::applicablePercent("5,26")), 3);

    // 200,00 + 5,26 % = 210,52; 95,00 + 5,26 % = 99,997 rounded to 100,00, and the
    // annual fee is twelve rounded monthly fees (not 12 × 99,997).
    EXPECT_EQ(fees(), QStringList({"ALFA|210.52|2526.24", "BETA|100.00|1200.00", "GAMA|0.00|0.00",
                                   "DELTA|50.00|1.00"}));
    // GAMA's NULL monthly fee is raised as 0,00 and logged with its old value as NULL. Each log
    // row keeps the old fees and date beside the new monthly value.
    EXPECT_EQ(log(), QStringList({QString::number(a) + "|ALFA|CNPJ ALFA|200.00|1.00|2020-03-15|210.52|1",
                                  QString::number(b) + "|BETA|CNPJ BETA|95.00|1.00|2021-03-16|100.00|1",
                                  QString::number(c) + "|GAMA|CNPJ GAMA|NULL|1.00|2022-03-17|0.00|1"}));
    // Done rows are unmarked and show their new fees, so "Reajustar" again does nothing.
    for (const auto& row : found)
        EXPECT_FALSE(row.selected) << row.razao.toStdString();
    // The in-memory rows take the new fees: 210,52 monthly and 12 × 210,52 = 2526,24 annual.
    EXPECT_EQ(found[0].vlmensal, Money::fromCents(21052));
    EXPECT_EQ(found[0].vlanual, Money::fromCents(252624));
    // Every row is now unmarked, so a second run changes nothing and adds no log row.
    EXPECT_EQ(FeeReadjustment::readjust(db(), asR1, found, *FeeReadjustment::applicablePercent("5,26")), 0);
    EXPECT_EQ(log().size(), 3);
}

TEST_F(FeeReadjustmentTest, SkipsCompaniesOutsideTheScope)
{
    insert("ALFA", "2020-03-15", "200.00");
    auto found = FeeReadjustment::search(db(), {QDate(2026, 3, 1), QDate(2026, 3, 31)}, asR1);
    ASSERT_EQ(found.size(), 1u);
    found[0].selected = true;
    // After the search the company moves to r2. readjust checks the scope again against the
    // database, so the r1 run changes and logs nothing.
    db().exec("UPDATE empresa SET cnpj_representante = :rep", {{":rep", r2}});

    EXPECT_EQ(FeeReadjustment::readjust(db(), asR1, found, Percent::fromMillionths(10'000'000)), 0);
    EXPECT_EQ(fees(), QStringList({"ALFA|200.00|1.00"}));
    EXPECT_TRUE(log().isEmpty());
}

TEST_F(FeeReadjustmentTest, AFailureKeepsEarlierCompaniesAndNoHalfDoneOne)
{
    insert("ALFA", "2020-03-15", "200.00");
    insert("BETA", "2021-03-16", "100.00");
    auto found = FeeReadjustment::search(db(), {QDate(2026, 3, 1), QDate(2026, 3, 31)}, asR1);
    for (auto& row : found)
        row.selected = true;
    // BETA's fee change fails after its log row was written (DECIMAL(15,2) overflow in
    // vlanual); the log row must go with it.
    db().exec("UPDATE empresa SET vlmensal = '1000000000000.00' WHERE razao = 'BETA'");

    // BETA's annual fee would reach 1,1 × 10¹² × 12 ≈ 1,32 × 10¹³. readjust throws DbError, yet
    // ALFA's raise to 220,00 and 2640,00 stays with its one log row, and only ALFA is unmarked.
    EXPECT_THROW(FeeReadjustment::readjust(db(), asR1, found, Percent::fromMillionths(10'000'000)), DbError);
    EXPECT_EQ(fees(), QStringList({"ALFA|220.00|2640.00", "BETA|1000000000000.00|1.00"}));
    EXPECT_EQ(log().size(), 1);
    EXPECT_FALSE(found[0].selected);
    EXPECT_TRUE(found[1].selected);
}

// The connection dropped while the fee change was prepared: the change used to be
// sent again in autocommit on a new connection, the commit "succeeded" with the log
// row gone, and the readjustment was reported as done.
TEST_F(FeeReadjustmentTest, AConnectionLostMidwayReadjustsNothingAndSaysSo)
{
    insert("ALFA", "2020-03-15", "200.00");
    auto found = FeeReadjustment::search(db(), {QDate(2026, 3, 1), QDate(2026, 3, 31)}, asR1);
    found[0].selected = true;
    testsupport::TcpProxy proxy(DbTest::settings().host.toStdString(), DbTest::settings().port);
    // Only this connection passes through the proxy; db() stays direct, so the checks read what
    // really landed.
    DbConnection conn(DbTest::settingsThrough(proxy.port()));
    // The link is cut when the fee UPDATE goes out. Nothing may remain written, and the row stays
    // marked for a retry.
    proxy.cutOn("UPDATE empresa SET vlmensal");
    EXPECT_EQ(testsupport::errorOf([&] {
                  FeeReadjustment::readjust(conn, asR1, found, Percent::fromMillionths(5'000'000));
              }),
              "A conexão com o banco de dados foi perdida no meio da operação; nada foi gravado. Tente novamente.");
    EXPECT_EQ(proxy.cuts(), 1);
    EXPECT_EQ(fees(), QStringList({"ALFA|200.00|1.00"}));
    EXPECT_EQ(log().size(), 0);
    EXPECT_TRUE(found[0].selected);
}

// The COMMIT's answer lost: the English driver text used to reach the user, the row
// stayed selected and the retry raised the fee a second time (100 -> 110 -> 121). Now
// a landed readjustment is done and unmarked, one that did not land says so, and the
// retry raises it once.
TEST_F(FeeReadjustmentTest, ALostCommitAnswerNeverRaisesAFeeTwice)
{
    struct Case {
        const char* name;
        bool landed;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"landed", true, "(no error)"},
        {"did not land", false,
         "A conexão com o banco de dados foi perdida ao confirmar a gravação, e o banco de dados não a concluiu: "
         "nada foi gravado. Tente novamente."},
    };
    for (const Case& c : cases) {
        // Each case starts from empty tables, so its single company and log row are counted alone.
        db().exec("DELETE FROM empresa");
        db().exec("DELETE FROM reajuste_log");
        insert("ALFA", "2020-03-15", "100.00");
        auto found = FeeReadjustment::search(db(), {QDate(2026, 3, 1), QDate(2026, 3, 31)}, asR1);
        found[0].selected = true;
        testsupport::TcpProxy proxy(DbTest::settings().host.toStdString(), DbTest::settings().port);
        DbConnection conn(DbTest::settingsThrough(proxy.port()));
        // In the landed case the database commits but its answer never arrives, so readjust must
        // learn the commit took effect, report no error and unmark the row. In the other case the
        // link is cut at COMMIT, the error is raised and the row stays marked.
        if (c.landed)
            proxy.swallowAnswerTo("COMMIT");
        else
            proxy.cutOn("COMMIT");
        EXPECT_EQ(testsupport::errorOf([&] {
                      FeeReadjustment::readjust(conn, asR1, found, Percent::fromMillionths(10'000'000));
                  }),
                  c.error)
            << c.name;
        EXPECT_EQ(proxy.cuts(), 1) << c.name;
        EXPECT_EQ(found[0].selected, !c.landed) << c.name;
        // The user runs it again.
        FeeReadjustment::readjust(conn, asR1, found, Percent::fromMillionths(10'000'000));
        // Either way the retry leaves a single raise, from 100,00 to 110,00 with 1320,00 annual,
        // and one log row. An unmarked row is skipped, and a marked one is raised once.
        EXPECT_EQ(fees(), QStringList({"ALFA|110.00|1320.00"})) << c.name;
        EXPECT_EQ(log().size(), 1) << c.name;
    }
}

TEST_F(FeeReadjustmentTest, LogListStaysInsideTheScope)
{
    const int mine = insert("ALFA", "2020-03-15", "200.00");
    const int other = insert("BETA", "2020-03-15", "200.00", r2);
    // Log rows are inserted straight into reajuste_log, one per company, without going through
    // readjust.
    for (const int codigo : {mine, other})
        db().exec("INSERT INTO reajuste_log (codigo, razao, novo_valor) VALUES (:c, 'X', '1.00')", {{":c", codigo}});
    const auto count = [&](int codigo, const ResellerScope& scope) {
        // logStatement returns the SQL and parameters that list one company's log under a scope.
        // Under r1 the r2 company's rows stay hidden, while the master sees them.
        const Statement s = FeeReadjustment::logStatement(codigo, scope);
        QSqlQuery q = db().select(s.sql, s.params);
        int n = 0;
        while (q.next())
            ++n;
        return n;
    };
    EXPECT_EQ(count(mine, asR1), 1);
    EXPECT_EQ(count(other, asR1), 0);
    EXPECT_EQ(count(other, asMaster), 1);
}

} // namespace
