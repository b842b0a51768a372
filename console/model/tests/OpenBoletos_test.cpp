/*
 * Runs the open-boleto actions from start to finish against the test schema and the fake services.
 * Each test inserts companies, EFI charges and bank boletos, and reads the list the grids show
 * through the controller's MensalidadeSistema. It then calls view, remove or settle on an
 * OpenBoletos built with a reseller scope. Outcomes are checked in the tables, in what the opener
 * and renderer collected, and in the requests the fake server received.
 */
#include "rules/OpenBoletos.h"

#include "connection/DataSource.h"

#include "BillingFixture.h"
#include "QtPrinters.h"
#include "TestHelpers.h"

#include "connection/RowSet.h"

using fixtures::insertBankBoleto;
using fixtures::insertEfiCharge;
using testsupport::errorOf;
using testsupport::FakeResponse;
using namespace billingtest;

namespace {

// Fixture that turns the controller's open-boleto query into the rows the actions take.
class OpenBoletosTest : public BillingTest {
protected:
    // The open-boleto list of a company as the grids show it.
    std::vector<OpenBoletoRow> listOf(const QString& cnpj)
    {
        // The data source must be attached and the CNPJ set before GetBoletoAberto, whose result
        // fills m_source. A scope set on MensalidadeSistema also filters this list, and it stays
        // as the last test left it.
        m_controller->MensalidadeSistema()->DataSet(m_source);
        m_controller->MensalidadeSistema()->This().ID_CNPJ(cnpj);
        m_controller->MensalidadeSistema()->GetBoletoAberto();
        // static_cast: the data set is taken to be a RowSet without a check.
        auto& model = static_cast<RowSet&>(*m_source.dataSet());
        std::vector<OpenBoletoRow> out;
        for (int i = 0; i < model.rowCount(); ++i)
            out.push_back(OpenBoletoRow::fromRecord(model.record(i)));
        return out;
    }
    // Receives the data set of every listOf call; each call refills it.
    TDataSource m_source;
};

} // namespace

TEST_F(OpenBoletosTest, ViewOpensTheEfiLinkAndPrintsABankBoletoFromTheDatabase)
{
    insertCompany("12345678000190", "FARMACIA BOA VIDA");
    insertEfiCharge(db(), {.numero = 5001, .cnpj = "12345678000190"});
    insertBankBoleto(db(), {.numero = "1000", .cnpj = "12345678000190"});
    // Two rows: the EFI charge first and the bank boleto second, an order the indexes below rely
    // on.
    const auto list = listOf("12345678000190");
    ASSERT_EQ(list.size(), 2u);
    OpenBoletos actions(*m_controller, db(), scope());
    actions.view(list[0]);  // 5001, the EFI charge
    actions.view(list[1]);
    // The EFI row only opens its stored PDF link; the bank row is rendered, and printed holds its
    // document number.
    EXPECT_EQ(m_opener.opened, QStringList({"https://download.exemplo.com.br/5001.pdf"}));
    EXPECT_EQ(m_renderer->printed, QStringList({"1000"}));
    // Only the EFI token and no bank call: the stored boleto is printed as it is.
    for (const auto& r : m_server.requests())
        EXPECT_TRUE(r.path.rfind("/cobrancas", 0) != 0 && r.path != "/oauth/token") << r.path;

    // A link that is not https is never handed to the desktop.
    db().exec("UPDATE efiboleto SET pdf = 'file:///etc/passwd'");
    // errorOf returns "(no error)" when nothing is thrown, so this only requires that view fail;
    // the list is read again after the UPDATE.
    EXPECT_NE(errorOf([&] { actions.view(listOf("12345678000190")[0]); }), "(no error)");
    // Still only the one link opened before.
    EXPECT_EQ(m_opener.opened.size(), 1);
}

// The slip of a company whose CNPJ has letters showed the CPF of its digits.
TEST_F(OpenBoletosTest, ViewStopsAtACnpjWithLettersBeforePrinting)
{
    insertCompany("ABC12345678901", "FARMACIA BOA VIDA");
    insertBankBoleto(db(), {.numero = "1000", .cnpj = "ABC12345678901"});
    OpenBoletos actions(*m_controller, db(), scope());
    EXPECT_EQ(errorOf([&] { actions.view(listOf("ABC12345678901").at(0)); }),
              "CNPJ inválido: \"ABC12345678901\". Informe os 14 dígitos de um CNPJ com os dígitos verificadores "
              "corretos.");
    // The CNPJ is checked before rendering: the renderer received nothing.
    EXPECT_TRUE(m_renderer->printed.isEmpty());
}

TEST_F(OpenBoletosTest, DeleteRemovesABankRowAndCancelsAnEfiChargeUnlessTheApiRefuses)
{
    insertCompany("12345678000190", "FARMACIA BOA VIDA");
    insertEfiCharge(db(), {.numero = 5001, .cnpj = "12345678000190"});
    insertBankBoleto(db(), {.numero = "1000", .cnpj = "12345678000190"});
    OpenBoletos actions(*m_controller, db(), scope());

    // A refused cancel (HTTP 400) surfaces the service's body as the error and leaves the charge
    // row in place.
    m_routes["PUT /v1/charge/5001/cancel"] = FakeResponse(400, R"({"error_description": "cobranca paga"})");
    EXPECT_EQ(errorOf([&] { actions.remove(listOf("12345678000190")[0]); }), R"({"error_description": "cobranca paga"})");
    EXPECT_EQ(rows("SELECT numero_cobranca FROM efiboleto"), QStringList({"5001"}));

    m_routes["PUT /v1/charge/5001/cancel"] = FakeResponse(200, R"({"code": 200})");
    // Once the cancel succeeds the charge row goes and the company's boletosabertos reads 1, for
    // the bank boleto still open.
    EXPECT_EQ(actions.remove(listOf("12345678000190")[0]), "Cobrança cancelada com sucesso!");
    EXPECT_EQ(rows("SELECT numero_cobranca FROM efiboleto"), QStringList());
    EXPECT_EQ(rows("SELECT boletosabertos FROM empresa"), QStringList({"1"}));

    // With the charge gone, index 0 is now the bank boleto: removing it returns an empty message,
    // deletes the boletobb row and brings boletosabertos to 0.
    EXPECT_EQ(actions.remove(listOf("12345678000190")[0]), "");
    EXPECT_EQ(rows("SELECT numerodocumento FROM boletobb"), QStringList());
    EXPECT_EQ(rows("SELECT boletosabertos FROM empresa"), QStringList({"0"}));
}

TEST_F(OpenBoletosTest, ActionsReachOnlyTheRowsOfTheResellersCompanies)
{
    // A master's company, so reseller r1 must reach none of its rows, though the list below was
    // read before r1's scope was used.
    insertCompany("12345678000190", "ALHEIA");  // the master's
    insertBankBoleto(db(), {.numero = "1000", .cnpj = "12345678000190"});
    insertEfiCharge(db(), {.numero = 5001, .cnpj = "12345678000190"});
    const auto list = listOf("12345678000190");
    OpenBoletos actions(*m_controller, db(), scope(r1));
    for (const OpenBoletoRow& row : list) {
        // Both remove and view refuse, each with its own message.
        EXPECT_EQ(errorOf([&] { actions.remove(row); }), "Boleto não encontrado.");
        EXPECT_EQ(errorOf([&] { actions.view(row); }), "Empresa do boleto não encontrada.");
    }
    EXPECT_EQ(errorOf([&] { actions.settle(list[0], QDate(2026, 2, 1)); }), "Boleto não encontrado.");
    // Both rows survive unpaid: one bank boleto and one EFI charge with valorpago 0.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM boletobb UNION ALL SELECT COUNT(*) FROM efiboleto WHERE valorpago = 0"),
              QStringList({"1", "1"}));
    // The refusals come before any service is called.
    EXPECT_EQ(m_server.requestCount(), 0u);
}

TEST_F(OpenBoletosTest, SettleWritesChargePaymentAndDueDateTogetherOnlyOnce)
{
    insertCompany("12345678000190", "FARMACIA BOA VIDA");
    // The due date that settling moves on; nextDueDate takes 28 Feb 2026 to 30 Mar 2026, as the
    // rules test below checks.
    db().exec("UPDATE empresa SET vencimento = '2026-02-28'");
    insertEfiCharge(db(), {.numero = 5001, .cnpj = "12345678000190"});
    const OpenBoletoRow row = listOf("12345678000190").at(0);
    OpenBoletos actions(*m_controller, db(), scope());
    actions.settle(row, QDate(2026, 2, 20));

    // The charge is marked paid and valorpago takes its total, 150.50.
    EXPECT_EQ(rows("SELECT status, vencimento, total, valorpago FROM efiboleto"),
              QStringList({"paid|2026-02-10|150.50|150.50"}));
    // The sale record takes the settle date passed in, and valormes keeps four decimals
    // (150.5000).
    EXPECT_EQ(rows("SELECT cnpjcliente, razao, datasituacao, formapagamento, numeroboleto, valormes FROM ControleVendas"),
              QStringList({"12345678000190|FARMACIA BOA VIDA|2026-02-20|BOLETO EFI|5001|150.5000"}));
    // Due date moved and boletosabertos back to 0; the charge leaves the open list.
    EXPECT_EQ(rows("SELECT vencimento, boletosabertos FROM empresa"), QStringList({"2026-03-30|0"}));
    EXPECT_TRUE(listOf("12345678000190").empty());

    // The same row again (a list loaded before the settle): nothing changes.
    EXPECT_EQ(errorOf([&] { actions.settle(row, QDate(2026, 2, 21)); }),
              "Este boleto já foi liquidado ou não está mais em aberto; nada foi alterado.");
    // The refused second settle wrote no second sale and did not move the due date again.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ControleVendas"), QStringList({"1"}));
    EXPECT_EQ(rows("SELECT vencimento FROM empresa"), QStringList({"2026-03-30"}));
}

TEST_F(OpenBoletosTest, SettleThatFailsHalfwayWritesNothing)
{
    insertCompany("12345678000190", "FARMACIA BOA VIDA");
    insertEfiCharge(db(), {.numero = 5001, .cnpj = "12345678000190"});
    const OpenBoletoRow row = listOf("12345678000190").at(0);
    // Hiding ControleVendas makes one of settle's writes fail, so the checks below show whether
    // the others were undone.
    db().exec("RENAME TABLE ControleVendas TO ControleVendas_fora");
    OpenBoletos actions(*m_controller, db(), scope());
    const std::string error = errorOf([&] { actions.settle(row, QDate(2026, 2, 20)); });
    // The table is restored straight after the call, so the rest of this test and later tests see
    // the schema unchanged.
    db().exec("RENAME TABLE ControleVendas_fora TO ControleVendas");
    EXPECT_NE(error, "(no error)");
    EXPECT_EQ(rows("SELECT status, valorpago FROM efiboleto"), QStringList({"waiting|0.00"}));
    // Charge still waiting and unpaid, and the company's due date still the fixture's.
    EXPECT_EQ(rows("SELECT vencimento FROM empresa"), QStringList({"2026-01-31"}));

    insertBankBoleto(db(), {.numero = "1000", .cnpj = "12345678000190"});
    const auto bank = listOf("12345678000190");
    // back() is the bank boleto, listed after the EFI charge; only EFI rows may be settled here.
    EXPECT_EQ(errorOf([&] { actions.settle(bank.back(), QDate(2026, 2, 20)); }),
              "Somente boletos EFI podem ser liquidados por aqui.");
}

TEST(OpenBoletosRules, NextDueDateAfterASettle)
{
    struct Case { QDate from, to; };
    // The cases pin the rule. A day of 28 or later moves to the 30th of the next month, or to that
    // month's last day when it is shorter (31 Jan 2026 gives 28 Feb). This holds whether or not
    // the day ends its month (28 Feb 2028, a leap year, also gives 30 Mar). Earlier days keep
    // their number (15 Jun gives 15 Jul).
    const std::vector<Case> cases = {
        {QDate(2026, 2, 28), QDate(2026, 3, 30)}, {QDate(2028, 2, 29), QDate(2028, 3, 30)},
        {QDate(2028, 2, 28), QDate(2028, 3, 30)}, {QDate(2026, 1, 31), QDate(2026, 2, 28)},
        {QDate(2026, 4, 30), QDate(2026, 5, 30)}, {QDate(2026, 6, 15), QDate(2026, 7, 15)},
        {QDate(2026, 2, 27), QDate(2026, 3, 27)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OpenBoletos::nextDueDate(c.from), c.to) << c.from.toString().toStdString();
}

TEST_F(OpenBoletosTest, ChargeNumberSearchStaysInTheResellersScope)
{
    // r1 owns PROPRIA; ALHEIA is given no reseller. Both hold a charge 5001, so the search must
    // tell them apart by scope, not by number.
    insertCompany("11111111000111", "PROPRIA", "N", r1);
    insertCompany("22222222000122", "ALHEIA");
    insertEfiCharge(db(), {.numero = 5001, .cnpj = "11111111000111"});
    insertEfiCharge(db(), {.numero = 5001, .cnpj = "22222222000122"});
    insertEfiCharge(db(), {.numero = 5002, .cnpj = "22222222000122"});
    struct Case { QString who; int numero; QStringList found; };
    // Each found row reads razao|number|value in wire form|bank. r1 finds no 5002 because only
    // ALHEIA holds it; master finds both 5001s.
    const std::vector<Case> cases = {{r1, 5001, {"PROPRIA|5001|150.50|EFI"}},
                                     {r1, 5002, {}},
                                     {master, 5001, {"PROPRIA|5001|150.50|EFI", "ALHEIA|5001|150.50|EFI"}}};
    for (const auto& c : cases) {
        const Statement s = OpenBoletos::searchStatement(c.numero, scope(c.who));
        QSqlQuery q = db().select(s.sql, s.params);
        QStringList found;
        while (q.next()) {
            const OpenBoletoRow row = OpenBoletoRow::fromRecord(q.record());
            found << q.value("razao").toString() + "|" + row.numeroDocumento + "|" + row.valorDocumento.wire() + "|" +
                         row.banco;
        }
        EXPECT_EQ(found, c.found) << c.who.toStdString() << " " << c.numero;
    }
    // chargeNumber turns the typed number into an integer and refuses text with any non-digit,
    // naming the text.
    EXPECT_EQ(errorOf([] { OpenBoletos::chargeNumber("50a1"); }), "'50a1' não é um valor inteiro válido");
}

TEST_F(OpenBoletosTest, ACnpjHeldByAnyoneElsesCompanyOpensItsBoletosToNoReseller)
{
    const QString cnpj = "12345678000190";
    struct Case {
        const char* what;
        QVariant secondOwner;  // owner of a second company with the same CNPJ
        QString secondAtivo;
        QStringList resellers;  // who try to reach the boletos
        bool reached;
    };
    // In every case r1 owns a first company with the CNPJ, and the second company decides the
    // outcome. Only when r1 also owns the second are the boletos reached. Any other owner closes
    // them to every reseller tried: another reseller (even with the company cancelled), no
    // reseller, or master.
    const std::vector<Case> cases = {
        {"another reseller's company", r2, "S", {r1, r2}, false},
        {"another reseller's cancelled company", r2, "N", {r1, r2}, false},
        {"a company without a reseller", QVariant(), "S", {r1}, false},
        {"the master's company", master, "S", {r1}, false},
        {"the reseller's own second company", r1, "S", {r1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty tables, so the companies and boletos of the previous case do
        // not count.
        for (const char* table : {"empresa", "boletobb", "efiboleto"})
            db().exec(QString("DELETE FROM %1").arg(table));
        insertCompany(cnpj, "FARMACIA BOA VIDA", "N", r1);
        fixtures::insertCompany(db(), {.cnpj = cnpj, .razao = "FARMACIA BOA VIDA", .ativo = c.secondAtivo,
                                       .reseller = c.secondOwner});
        insertBankBoleto(db(), {.numero = "1000", .cnpj = cnpj});
        insertEfiCharge(db(), {.numero = 5001, .cnpj = cnpj});
        // The full list is read under the master's scope. The loop below narrows the controller's
        // scope for each reseller, and this line widens it again at the start of the next case.
        m_controller->MensalidadeSistema()->Scope(scope(master));
        const auto all = listOf(cnpj);
        ASSERT_EQ(all.size(), 2u);

        for (const QString& who : c.resellers) {
            SCOPED_TRACE(who.toStdString());
            m_controller->MensalidadeSistema()->Scope(scope(who));
            // Both the grid list and the charge-number search come back empty for a reseller that
            // is not reached.
            EXPECT_EQ(listOf(cnpj).size(), c.reached ? 2u : 0u);
            const Statement search = OpenBoletos::searchStatement(5001, scope(who));
            EXPECT_EQ(rows(search.sql, search.params).size(), c.reached ? 1 : 0);
            if (c.reached)
                continue;
            OpenBoletos actions(*m_controller, db(), scope(who));
            for (const OpenBoletoRow& row : all) {
                EXPECT_EQ(errorOf([&] { actions.view(row); }), "Boleto não encontrado.");
                EXPECT_EQ(errorOf([&] { actions.remove(row); }), "Boleto não encontrado.");
            }
            EXPECT_EQ(errorOf([&] { actions.settle(all[0], QDate(2026, 2, 1)); }), "Boleto não encontrado.");
            // The bank service's own delete, past the window's check.
            m_controller->MensalidadeSistema()->This().CODIGO(all[1].codigo);
            // The bank service's Delete is called directly on the bank row, past the actions'
            // checks; the rows checked after the loop show that it also deleted nothing.
            m_controller->MensalidadeSistema()->Delete();
        }
        // Both boletos remain, still unpaid, after every attempt by every reseller.
        EXPECT_EQ(rows("SELECT numerodocumento, valorpago FROM boletobb UNION ALL "
                       "SELECT numero_cobranca, valorpago FROM efiboleto"),
                  QStringList({"1000|0.00", "5001|0.00"}));
        // No link was opened, nothing was printed and no service was called in any case.
        EXPECT_TRUE(m_opener.opened.isEmpty());
        EXPECT_TRUE(m_renderer->printed.isEmpty());
        EXPECT_EQ(m_server.requestCount(), 0u);
    }
}
