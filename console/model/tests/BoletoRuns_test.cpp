#include "rules/BankBoletoRuns.h"
#include "rules/EfiBoletoRuns.h"

#include "BillingFixture.h"
#include "QtPrinters.h"
#include "TcpProxy.h"
#include "TestHelpers.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QScopeGuard>
#include <QSqlRecord>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using testsupport::errorOf;
using testsupport::FakeResponse;
using testsupport::RecordedRequest;

using namespace billingtest;

class BoletoRunsTest : public BillingTest {};


TEST_F(BoletoRunsTest, OpenCompanyRunChainsDueDatesOpensEachPdfAndPutsTheTypedDateBack)
{
    const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA", "S");
    const int other = insertCompany("55666777000188", "OUTRA", "S");
    const CompanyForm edits = CompanyRecord::fromRow(record(codigo));
    QString vencimento = "31/01/2026";
    EfiBoletoRuns runs(*m_controller->BoletoEFI(), db(), scope());
    std::vector<std::pair<int, int>> progress;
    runs.setProgress([&](int done, int total) { progress.emplace_back(done, total); });
    EXPECT_EQ(runs.runOpenCompany(edits, 3, EfiBoletoRuns::compra, vencimento), 3);

    EXPECT_EQ(vencimento, "31/01/2026");
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(rows("SELECT numero_cobranca, vencimento, total, tipoboleto, fk_cnpj, fk_empresa FROM efiboleto "
                   "ORDER BY codigo"),
              QStringList({"5001|2026-01-31|150.50|Compra/Serviço|12345678000190|" + QString::number(codigo),
                           "5002|2026-02-28|150.50|Compra/Serviço|12345678000190|" + QString::number(codigo),
                           "5003|2026-03-28|150.50|Compra/Serviço|12345678000190|" + QString::number(codigo)}));
    // A fee of 150.50 is 15050 cents; each charge carries its own reference, recorded
    // before it was sent and done with its row.
    const auto charges = requestsTo("/v1/charge/one-step");
    ASSERT_EQ(charges.size(), 3u);
    const QStringList references = rows("SELECT referencia FROM chamada_externa WHERE estado = 'FEITA' ORDER BY id");
    ASSERT_EQ(references.size(), 3);
    for (size_t i = 0; i < charges.size(); ++i) {
        const auto body = nlohmann::json::parse(charges[i].body);
        EXPECT_EQ(body.at("items").at(0).at("value"), 15050);
        EXPECT_EQ(body.at("payment").at("banking_billet").at("customer").at("name"), "FARMACIA BOA VIDA");
        EXPECT_EQ(body.at("metadata").at("custom_id"), references[int(i)].toStdString());
        EXPECT_TRUE(references[int(i)].startsWith("crv-" + QString::number(codigo) + "-C-")) << references[int(i)].toStdString();
    }
    EXPECT_EQ(m_opener.opened, QStringList({"https://download.exemplo.com.br/5001.pdf",
                                            "https://download.exemplo.com.br/5002.pdf",
                                            "https://download.exemplo.com.br/5003.pdf"}));
    EXPECT_EQ(rows("SELECT codigo, boletosabertos, selecao FROM empresa ORDER BY codigo"),
              QStringList({QString::number(codigo) + "|3|N", QString::number(other) + "|NULL|N"}));
}

// A reseller typed another reseller's customer's CNPJ into its own open record and,
// without "Gravar", billed it: the charge went out under that CNPJ. The runs bill what
// is stored and refuse while billing data differ from it.
TEST_F(BoletoRunsTest, OpenCompanyRunRefusesUnsavedBillingDataAndRecordsNeverSaved)
{
    const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA", "N", r1);
    const CompanyForm stored = CompanyRecord::fromRow(record(codigo));
    const std::string unsaved = "A empresa tem alterações não gravadas. Clique em \"Gravar\" antes de gerar boletos.";
    const std::string notSaved = "Abra ou grave uma empresa antes de gerar boletos.";
    struct Case {
        const char* name;
        std::function<void(CompanyForm&)> edit;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"CNPJ typed", [](CompanyForm& f) { f.cnpj = "99888777000166"; }, unsaved},
        {"payer name", [](CompanyForm& f) { f.razao = "OUTRO NOME"; }, unsaved},
        {"e-mail", [](CompanyForm& f) { f.email = "x@y.com.br"; }, unsaved},
        {"monthly fee", [](CompanyForm& f) { f.vlMensal = "200,00"; }, unsaved},
        {"never saved", [](CompanyForm& f) { f.codigo.clear(); }, notSaved},
        {"another reseller's code", [&](CompanyForm& f) {
             f.codigo = QString::number(insertCompany("77000111000122", "ALHEIA", "N", r2)); }, notSaved},
        // The due-date edit is the run's first due date, and blanks around a text are no change.
        {"due date and blanks", [](CompanyForm& f) { f.vencimento = "15/02/2026"; f.razao += "  "; }, "(no error)"},
    };
    for (const Case& c : cases) {
        CompanyForm edits = stored;
        c.edit(edits);
        QString vencimento = "31/01/2026";
        EfiBoletoRuns runs(*m_controller->BoletoEFI(), db(), scope(r1));
        EXPECT_EQ(errorOf([&] { runs.runOpenCompany(edits, 1, EfiBoletoRuns::licenca, vencimento); }), c.error)
            << c.name;
        // The bank button's check is the same rule.
        EXPECT_EQ(errorOf([&] { CompanyRecord::savedForBilling(db(), scope(r1), edits); }), c.error) << c.name;
    }
    EXPECT_EQ(requestsTo("/v1/charge/one-step").size(), 1u);
    EXPECT_EQ(rows("SELECT fk_cnpj FROM efiboleto"), QStringList({"12345678000190"}));
}

TEST_F(BoletoRunsTest, OpenCompanyRunStopsAtAFailureWithTheFailedDueDate)
{
    const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA", "S");
    const CompanyForm edits = CompanyRecord::fromRow(record(codigo));
    m_failCharge = 2;
    QString vencimento = "31/01/2026";
    EfiBoletoRuns runs(*m_controller->BoletoEFI(), db(), scope());
    const std::string error = errorOf([&] { runs.runOpenCompany(edits, 3, EfiBoletoRuns::licenca, vencimento); });
    // EFI's failure is no refusal: the charge stays to be checked before another.
    const QStringList pending = rows("SELECT referencia FROM chamada_externa WHERE estado = 'PENDENTE'");
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(error, "FARMACIA BOA VIDA: a EFI respondeu com o status HTTP 500. A cobrança EFI " + pending[0].toStdString() +
                         " ficou sem confirmação; ela será conferida na EFI antes de qualquer nova cobrança desta "
                         "empresa.");
    EXPECT_EQ(vencimento, "28/02/2026");
    EXPECT_EQ(rows("SELECT vencimento FROM efiboleto"), QStringList({"2026-01-31"}));
    // Nothing after the loop ran: no count, the marks stay.
    EXPECT_EQ(rows("SELECT boletosabertos, selecao FROM empresa"), QStringList({"NULL|S"}));
}

// The run's first charge was made by EFI and its answer lost; pressing "EFI" again
// made two new charges, the first for the due date EFI already had a charge for.
TEST_F(BoletoRunsTest, OpenCompanyRunRetriedCountsTheChargeEfiMadeAsTheOneOfItsDueDate)
{
    const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA", "S");
    const CompanyForm edits = CompanyRecord::fromRow(record(codigo));
    m_loseAnswer = 1;
    QString vencimento = "31/01/2026";
    EfiBoletoRuns runs(*m_controller->BoletoEFI(), db(), scope());
    EXPECT_NE(errorOf([&] { runs.runOpenCompany(edits, 2, EfiBoletoRuns::licenca, vencimento); }), "(no error)");
    EXPECT_EQ(vencimento, "31/01/2026");

    EXPECT_EQ(runs.runOpenCompany(edits, 2, EfiBoletoRuns::licenca, vencimento), 2);
    EXPECT_FALSE(runs.declined());
    EXPECT_EQ(requestsTo("/v1/charge/one-step").size(), 2u);
    EXPECT_EQ(rows("SELECT numero_cobranca, vencimento FROM efiboleto ORDER BY codigo"),
              QStringList({"5001|2026-01-31", "5002|2026-02-28"}));
    EXPECT_EQ(m_opener.opened, QStringList({"https://download.exemplo.com.br/5001.pdf",
                                            "https://download.exemplo.com.br/5002.pdf"}));
    EXPECT_EQ(rows("SELECT estado FROM chamada_externa ORDER BY id"), QStringList({"FEITA", "FEITA"}));
}

// A console lost the answer of a charge EFI made; before the re-run the company's CNPJ
// was corrected (the lookup by the payer's current document missed the charge and a
// second one was made), or EFI holds the charge with another amount (it was stored
// with EFI's amount and nobody was told). EFI's list gives no payer, so the charge's
// own detail is read: a payer there other than the one sent blocks, and a detail that
// cannot be read cannot tell (before, the payer was read from the list alone, and every
// lost charge blocked its company for good).
TEST_F(BoletoRunsTest, AMarkedRunSettlesALostChargeByItsReferenceAndOnlyAsItWasSent)
{
    enum class Change { CnpjCorrected, AnotherAmount, AnotherPayer, DetailUnreadable };
    struct Case {
        const char* name;
        Change change;
        std::string blocked;  // what the report says after "A FARMACIA: "; empty when stored
    };
    const std::string differs = ", mas diferente do que foi enviado: enviado R$ 150,50, vencimento 31/01/2026, pagador "
                                "11111111000111; na EFI ";
    const std::string checkAtEfi = " Confira a cobrança na EFI; nenhuma nova cobrança desta empresa será feita enquanto "
                                   "isso.";
    const std::vector<Case> cases = {
        {"the CNPJ corrected since", Change::CnpjCorrected, ""},
        {"EFI holds another amount", Change::AnotherAmount,
         differs + "R$ 158,27, vencimento 31/01/2026, pagador 11111111000111. Nada foi gravado." + checkAtEfi},
        {"EFI holds another payer", Change::AnotherPayer,
         differs + "R$ 150,50, vencimento 31/01/2026, pagador 99888777000166. Nada foi gravado." + checkAtEfi},
        {"the charge's detail cannot be read", Change::DetailUnreadable,
         " (R$ 150,50, vencimento 31/01/2026, 11111111000111, A FARMACIA, de (when)) chegou ao serviço: A consulta da "
         "cobrança 5001 na EFI falhou: a EFI respondeu com o status HTTP 503. Nada foi enviado de novo; confira no "
         "serviço antes de repetir."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* table : {"empresa", "efiboleto", "chamada_externa"})
            db().exec(QStringLiteral("DELETE FROM %1").arg(table));
        m_server.clearRequests();
        m_routes.clear();
        m_chargeCount = 0;
        const int codigo = insertCompany("11111111000111", "A FARMACIA", "S");
        m_loseAnswer = 1;
        EfiBoletoRuns runs(*m_controller->BoletoEFI(), db(), scope());
        EXPECT_EQ(runs.runMarked({row(codigo)}), 0);
        m_loseAnswer = 0;
        const QStringList pending = rows("SELECT referencia FROM chamada_externa WHERE estado = 'PENDENTE'");
        ASSERT_EQ(pending.size(), 1);
        // EFI's own record of the charge, as its detail gives it.
        auto detail = nlohmann::json::parse(m_charges.detail(5001).second);
        switch (c.change) {
        case Change::CnpjCorrected:
            db().exec("UPDATE empresa SET cnpj = '11222333000181' WHERE codigo = :c", {{":c", codigo}});
            break;
        case Change::AnotherAmount: {
            const auto [status, listed] = m_charges.list({{"charge_type", "billet"}, {"begin_date", "2026-01-01"},
                                                          {"end_date", "2026-01-01"}});
            auto answer = nlohmann::json::parse(listed);
            for (auto& charge : answer["data"])
                if (charge["custom_id"] == pending[0].toStdString())
                    charge["total"] = 15827;
            m_routes["GET /v1/charges"] = FakeResponse(status, answer.dump());
            detail["data"]["total"] = 15827;
            m_routes["GET /v1/charge/5001"] = FakeResponse(200, detail.dump());
            break;
        }
        case Change::AnotherPayer:
            detail["data"]["customer"]["juridical_person"]["cnpj"] = "99888777000166";
            m_routes["GET /v1/charge/5001"] = FakeResponse(200, detail.dump());
            break;
        case Change::DetailUnreadable:
            m_routes["GET /v1/charge/5001"] = FakeResponse(503, R"({"error": "indisponivel"})");
            break;
        }

        EXPECT_EQ(runs.runMarked({row(codigo)}), c.blocked.empty() ? 1 : 0);
        EXPECT_EQ(requestsTo("/v1/charge/one-step").size(), 1u);
        EXPECT_EQ(requestsTo("/v1/charge/5001").size(), 1u);
        if (c.blocked.empty()) {
            EXPECT_EQ(runs.report().text(), "Boleto(s) gerado(s) com sucesso");
            EXPECT_EQ(rows("SELECT numero_cobranca, total, fk_cnpj FROM efiboleto"),
                      QStringList({"5001|150.50|11222333000181"}));
            EXPECT_EQ(rows("SELECT estado FROM chamada_externa"), QStringList({"FEITA"}));
            EXPECT_EQ(rows("SELECT selecao FROM empresa"), QStringList({"N"}));
        } else {
            const QString when = rows("SELECT DATE_FORMAT(criada, '%d/%m/%Y %H:%i:%s') FROM chamada_externa")
                                     .value(0);
            const QString start = c.change == Change::DetailUnreadable
                                      ? "Não foi possível saber se a cobrança EFI " + pending[0]
                                      : "A EFI tem a cobrança 5001 com a referência " + pending[0];
            EXPECT_EQ(runs.report().text().toStdString(),
                      ("Boleto(s) gerado(s) com sucesso\n\nNão cobradas agora, porque uma cobrança anterior ficou sem "
                       "confirmação:\nA FARMACIA: " + start + QString::fromStdString(c.blocked).replace("(when)", when))
                          .toStdString());
            EXPECT_EQ(rows("SELECT COUNT(*) FROM efiboleto"), QStringList({"0"}));
            EXPECT_EQ(rows("SELECT estado FROM chamada_externa"), QStringList({"PENDENTE"}));
            EXPECT_EQ(rows("SELECT selecao FROM empresa"), QStringList({"S"}));
        }
    }
}

TEST_F(BoletoRunsTest, QuantityIsAWholeNumberWithinBounds)
{
    struct Case { const char* text; const char* error; int value; };
    const std::vector<Case> cases = {{"3", "(no error)", 3},   {" 0 ", "(no error)", 0}, {"-2", "(no error)", -2},
                                     {"abc", "'abc' não é um valor inteiro válido", 0},
                                     {"1,5", "'1,5' não é um valor inteiro válido", 0},
                                     {"121", "A quantidade de boletos deve ser de no máximo 120.", 0}};
    for (const auto& c : cases) {
        int value = 0;
        EXPECT_EQ(errorOf([&] { value = EfiBoletoRuns::quantity(c.text); }), c.error) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// A charge left without an answer used to stop the run without saying so: the other
// marked companies were not tried. Now only its company waits for the check.
TEST_F(BoletoRunsTest, MarkedRunGoesOnPastAnUnansweredChargeAndTheReRunBillsEachOnce)
{
    const int a = insertCompany("11111111000111", "A FARMACIA", "S");
    const int b = insertCompany("22222222000122", "B FARMACIA", "S");
    const int c = insertCompany("33333333000133", "C FARMACIA", "S");
    const int d = insertCompany("44444444000144", "D FARMACIA", "s");  // lower case: no mark
    // The list as the window loaded it before the run; it is not reloaded in between.
    const std::vector<CompanyRow> list = {row(a), row(b), row(c), row(d)};

    m_failCharge = 2;
    EfiBoletoRuns runs(*m_controller->BoletoEFI(), db(), scope());
    EXPECT_EQ(runs.runMarked(list), 2);
    const QStringList pending = rows("SELECT referencia FROM chamada_externa WHERE estado = 'PENDENTE'");
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(runs.report().text(),
              "Boleto(s) gerado(s) com sucesso\n\nCobranças desta geração ainda sem confirmação (as empresas "
              "continuam marcadas):\nB FARMACIA: B FARMACIA: a EFI respondeu com o status HTTP 500. A cobrança EFI " +
                  pending[0] +
                  " ficou sem confirmação; ela será conferida na EFI antes de qualquer nova cobrança desta empresa.");
    EXPECT_EQ(rows("SELECT razao, selecao, boletosabertos FROM empresa ORDER BY codigo"),
              QStringList({"A FARMACIA|N|1", "B FARMACIA|S|NULL", "C FARMACIA|N|1", "D FARMACIA|N|NULL"}));

    // The re-run, once B's unconfirmed charge can no longer arrive, asks EFI for it
    // first: not there, so B is charged.
    DbTest::ageOutsideCalls(db());
    m_failCharge = 0;
    EXPECT_EQ(runs.runMarked(list), 1);
    EXPECT_EQ(runs.report().text(), "Boleto(s) gerado(s) com sucesso");
    const auto lookups = requestsTo("/v1/charges");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].params.find("custom_id")->second, pending[0].toStdString());
    EXPECT_EQ(lookups[0].params.count("customer_document"), 0u);
    EXPECT_EQ(rows("SELECT fk_cnpj, vencimento, tipoboleto FROM efiboleto ORDER BY fk_cnpj"),
              QStringList({"11111111000111|2026-01-31|Licença Softwere", "22222222000122|2026-01-31|Licença Softwere",
                           "33333333000133|2026-01-31|Licença Softwere"}));
    EXPECT_EQ(rows("SELECT selecao, boletosabertos FROM empresa ORDER BY codigo"),
              QStringList({"N|1", "N|1", "N|1", "N|NULL"}));
    EXPECT_EQ(rows("SELECT estado, COUNT(*) FROM chamada_externa GROUP BY estado ORDER BY estado"),
              QStringList({"FEITA|3", "NAO_ENVIADA|1"}));
    EXPECT_EQ(requestsTo("/v1/charge/one-step").size(), 4u);
    // Each billed company was mailed once, after its charge.
    EXPECT_EQ(requestsTo("/v1/charge/5001/billet/resend").size(), 1u);
    EXPECT_EQ(requestsTo("/v1/charge/5003/billet/resend").size(), 1u);
    EXPECT_EQ(requestsTo("/v1/charge/5004/billet/resend").size(), 1u);
}

// A failure that is no unanswered charge stops the run; the user is told where, and
// which marked companies were never tried.
TEST_F(BoletoRunsTest, MarkedRunThatStopsNamesWhereAndTheCompaniesLeftUntried)
{
    const int a = insertCompany("11111111000111", "A FARMACIA", "S");
    const int b = insertCompany("22222222000122", "B FARMACIA", "S");
    const int c = insertCompany("33333333000133", "C FARMACIA", "S");
    const int d = insertCompany("44444444000144", "D FARMACIA", "N");
    const int e = insertCompany("55555555000155", "E FARMACIA", "S");
    db().exec("UPDATE empresa SET email = 'sem-arroba' WHERE codigo = :b", {{":b", b}});
    fixtures::insertEfiCharge(db(), {.numero = 4001, .vencimento = "2026-01-31", .cnpj = "11111111000111"});
    EfiBoletoRuns runs(*m_controller->BoletoEFI(), db(), scope());
    EXPECT_EQ(errorOf([&] { runs.runMarked({row(a), row(b), row(c), row(d), row(e)}); }),
              "Informe o Email\n\nA geração de boletos parou em B FARMACIA; não foram tentadas, e continuam marcadas: "
              "C FARMACIA, E FARMACIA. Boletos gerados antes: 0.\n\nNão cobradas agora, porque já têm boleto em "
              "aberto com o mesmo vencimento:\nA FARMACIA: o boleto EFI 4001 (R$ 150,50, vencimento 31/01/2026)");
    EXPECT_EQ(requestsTo("/v1/charge/one-step").size(), 0u);
    EXPECT_EQ(rows("SELECT selecao FROM empresa ORDER BY codigo"), QStringList({"S", "S", "S", "N", "S"}));
}

TEST_F(BoletoRunsTest, MarkedRunReachesOnlyTheResellersCompaniesAndClearsOnlyTheirMarks)
{
    const int own = insertCompany("11111111000111", "PROPRIA", "S", r1);
    const int foreign = insertCompany("22222222000122", "ALHEIA", "S");
    EfiBoletoRuns runs(*m_controller->BoletoEFI(), db(), scope(r1));
    EXPECT_EQ(runs.runMarked({row(own), row(foreign)}), 1);
    EXPECT_EQ(rows("SELECT fk_cnpj FROM efiboleto"), QStringList({"11111111000111"}));
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY codigo"), QStringList({"PROPRIA|N", "ALHEIA|S"}));
}

// Marking a company again and pressing "Gerar Boletos" made a second charge for a due
// date that already had an open boleto; a bank boleto counts as much as an EFI charge.
TEST_F(BoletoRunsTest, MarkedRunSkipsACompanyWhoseDueDateHasAnOpenBoletoAndNamesIt)
{
    const int a = insertCompany("11111111000111", "A FARMACIA", "S");
    const int b = insertCompany("22222222000122", "B FARMACIA", "S");
    const int c = insertCompany("33333333000133", "C FARMACIA", "S");
    const int d = insertCompany("44444444000144", "D FARMACIA", "S");
    fixtures::insertEfiCharge(db(), {.numero = 4001, .vencimento = "2026-01-31", .total = "99.90",
                                     .cnpj = "11111111000111"});
    fixtures::insertBankBoleto(db(), {.numero = "777", .vencimento = "2026-01-31", .cnpj = "22222222000122"});
    // Paid, or due on another date: no reason to skip.
    fixtures::insertEfiCharge(db(), {.numero = 4002, .vencimento = "2026-01-31", .cnpj = "33333333000133",
                                     .valorpago = "150.50"});
    fixtures::insertEfiCharge(db(), {.numero = 4003, .vencimento = "2026-02-28", .cnpj = "44444444000144"});

    EfiBoletoRuns runs(*m_controller->BoletoEFI(), db(), scope());
    EXPECT_EQ(runs.runMarked({row(a), row(b), row(c), row(d)}), 2);
    EXPECT_EQ(runs.report().text(),
              "Boleto(s) gerado(s) com sucesso\n\nNão cobradas agora, porque já têm boleto em aberto com o mesmo "
              "vencimento:\nA FARMACIA: o boleto EFI 4001 (R$ 99,90, vencimento 31/01/2026)\nB FARMACIA: o boleto "
              "bancário 777 (R$ 150,50, vencimento 31/01/2026)");
    EXPECT_EQ(rows("SELECT fk_cnpj FROM efiboleto WHERE numero_cobranca > 5000 ORDER BY fk_cnpj"),
              QStringList({"33333333000133", "44444444000144"}));
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY codigo"),
              QStringList({"A FARMACIA|S", "B FARMACIA|S", "C FARMACIA|N", "D FARMACIA|N"}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM chamada_externa"), QStringList({"2"}));
}

TEST_F(BoletoRunsTest, OpenCompanyRunAsksBeforeADueDateThatHasAnOpenBoletoNamingIt)
{
    const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA", "S");
    fixtures::insertBankBoleto(db(), {.numero = "777", .vencimento = "2026-01-31", .cnpj = "12345678000190"});
    fixtures::insertEfiCharge(db(), {.numero = 4001, .vencimento = "2026-03-28", .total = "99.90",
                                     .cnpj = "12345678000190"});
    const CompanyForm edits = CompanyRecord::fromRow(record(codigo));
    const QString question =
        "A empresa FARMACIA BOA VIDA já tem boleto em aberto com o mesmo vencimento:\no boleto bancário 777 "
        "(R$ 150,50, vencimento 31/01/2026)\no boleto EFI 4001 (R$ 99,90, vencimento 28/03/2026)\n\nDeseja gerar "
        "outro boleto para esses vencimentos assim mesmo?";
    struct Case {
        const char* name;
        std::optional<bool> answer;  // none: no one to ask
        int created;
    };
    for (const Case& c : std::vector<Case>{{"no one to ask", std::nullopt, 0}, {"no", false, 0}, {"yes", true, 3}}) {
        QStringList asked;
        QString vencimento = "31/01/2026";
        EfiBoletoRuns runs(*m_controller->BoletoEFI(), db(), scope());
        if (c.answer)
            runs.setConfirm([&](const QString& q) {
                asked << q;
                return *c.answer;
            });
        EXPECT_EQ(runs.runOpenCompany(edits, 3, EfiBoletoRuns::licenca, vencimento), c.created) << c.name;
        EXPECT_EQ(runs.declined(), c.created == 0) << c.name;
        EXPECT_EQ(asked, c.answer ? QStringList({question}) : QStringList()) << c.name;
        EXPECT_EQ(vencimento, "31/01/2026") << c.name;
        EXPECT_EQ(requestsTo("/v1/charge/one-step").size(), size_t(c.created)) << c.name;
        // A declined run leaves the marks and the count alone.
        EXPECT_EQ(rows("SELECT selecao FROM empresa"), QStringList({c.created ? "N" : "S"})) << c.name;
    }
    EXPECT_EQ(rows("SELECT numero_cobranca, vencimento FROM efiboleto ORDER BY codigo"),
              QStringList({"4001|2026-03-28", "5001|2026-01-31", "5002|2026-02-28", "5003|2026-03-28"}));
}

TEST_F(BoletoRunsTest, BankRunDrawsNumbersRegistersStoresPrintsAndSaves)
{
    std::filesystem::create_directories(m_home.dir().path() / "boleto" / "gerados");
    const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA");
    db().exec("UPDATE numero_boleto_generator SET nboleto = 999");
    QString vencimento = "10/01/2026";
    QString counter;
    BankBoletoRun run(*m_controller->MensalidadeSistema(), db(), scope());
    EXPECT_EQ(BankBoletoRun::question(row(codigo)), "Gerar boleto para FARMACIA BOA VIDA com vencimento 31/01/2026?");
    EXPECT_EQ(run.run(row(codigo), 3, vencimento, counter), 3);

    EXPECT_EQ(vencimento, "10/03/2026");
    EXPECT_EQ(counter, "1002");
    EXPECT_EQ(rows("SELECT nboleto FROM numero_boleto_generator"), QStringList({"1002"}));
    EXPECT_EQ(rows("SELECT numerodocumento, vencimento, valordocumento, banco, fk_cnpj FROM boletobb ORDER BY codigo"),
              QStringList({"1000|2026-01-10|150.50|BANCO DO BRASIL|12345678000190",
                           "1001|2026-02-10|150.50|BANCO DO BRASIL|12345678000190",
                           "1002|2026-03-10|150.50|BANCO DO BRASIL|12345678000190"}));
    EXPECT_EQ(rows("SELECT boletosabertos FROM empresa"), QStringList({"3"}));
    EXPECT_EQ(m_renderer->printed, QStringList({"1000,1001,1002"}));
    EXPECT_EQ(m_renderer->written, QStringList({"1000", "1001", "1002"}));
    // The request carries the payment limit and the slip's message lines.
    const auto body = nlohmann::json::parse(requestsTo("/cobrancas/v2/boletos").front().body);
    EXPECT_EQ(body.at("indicadorAceiteTituloVencido"), "S");
    EXPECT_EQ(body.at("numeroDiasLimiteRecebimento"), 90);
    EXPECT_EQ(body.at("mensagemBloquetoOcorrencia"),
              "A ZANTOR SISTEMAS AGRADECE A PREFERENCIA REFERENTE AO SUPORTE MENSAL E LOCAÇÃO\u00A0DO\u00A0SISTEMA");
    EXPECT_EQ(body.at("jurosMora"), nlohmann::json({{"tipo", 1}, {"valor", 0.07}}));
    EXPECT_TRUE(static_cast<TModelMensalidadeSistema&>(*m_controller->MensalidadeSistema()).component().titles().empty());
}

TEST_F(BoletoRunsTest, AFailedRegistrationKeepsItsNumberAndRecordsWhatBecameOfIt)
{
    const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA");
    const std::string unconfirmed = " O boleto 2 de FARMACIA BOA VIDA ficou sem confirmação do banco; ele será conferido "
                                    "no banco antes de qualquer novo registro desta empresa.";
    struct Case {
        const char* name;
        FakeResponse second;
        std::string error;
        QString call;     // what the record of the failed registration says
        QString counter;  // after the run
    };
    const std::vector<Case> cases = {
        // Nothing was made at the bank: the number goes back (its record lets go of it).
        {"refused", FakeResponse(400, R"({"erros":[{"codigo":"1","mensagem":"Pagador inválido."}]})"),
         "Pagador inválido.", "2/(id)|RECUSADA|Pagador inválido.", "1"},
        // Registered, but the answer is unusable: the number stays taken and the
        // bank's query settles it before anything is sent for the company again.
        {"unreadable", FakeResponse(201, R"({"numero":"x"})"),
         "Resposta inválida do Banco do Brasil: falta o campo \"linhaDigitavel\"." + unconfirmed, "2|PENDENTE|NULL", "2"},
        {"other codes",
         FakeResponse(201, R"({"numero":"1","linhaDigitavel":"1","codigoBarraNumerico":"2","qrCode":{"emv":"E"}})"),
         "O código de barras devolvido pelo Banco do Brasil para o boleto 2 não confere com o calculado." + unconfirmed,
         "2|PENDENTE|NULL", "2"},
        // A 5xx is no refusal: the bank may have made the title before failing.
        {"bank failure", FakeResponse(504, R"({"erros":[{"codigo":"9","mensagem":"Tempo esgotado."}]})"),
         "O Banco do Brasil respondeu com erro (HTTP 504) ao registro do boleto 2: Tempo esgotado." + unconfirmed,
         "2|PENDENTE|NULL", "2"},
    };
    for (const auto& c : cases) {
        db().exec("DELETE FROM boletobb");
        db().exec("DELETE FROM chamada_externa");
        db().exec("UPDATE numero_boleto_generator SET nboleto = 0");
        m_renderer->printed.clear();
        {
            std::lock_guard lock(m_mutex);
            m_bankAnswers = {FakeResponse(0), c.second};
        }
        QString vencimento = "10/01/2026";
        QString counter;
        BankBoletoRun run(*m_controller->MensalidadeSistema(), db(), scope());
        EXPECT_EQ(errorOf([&] { run.run(row(codigo), 3, vencimento, counter); }), c.error) << c.name;
        EXPECT_EQ(rows("SELECT numerodocumento FROM boletobb"), QStringList({"1"})) << c.name;
        // A number the bank may hold is never drawn again.
        EXPECT_EQ(rows("SELECT nboleto FROM numero_boleto_generator"), QStringList({c.counter})) << c.name;
        EXPECT_EQ(counter, c.counter) << c.name;
        EXPECT_EQ(rows("SELECT IF(referencia = CONCAT('2/', id), '2/(id)', referencia), estado, resultado "
                       "FROM chamada_externa ORDER BY id"),
                  QStringList({"1|FEITA|boleto 1 registrado", c.call}))
            << c.name;
        EXPECT_EQ(vencimento, "10/02/2026") << c.name;
        EXPECT_TRUE(m_renderer->printed.isEmpty()) << c.name;
        EXPECT_TRUE(static_cast<TModelMensalidadeSistema&>(*m_controller->MensalidadeSistema()).component().titles().empty())
            << c.name;
    }
}

// "ABC12345678901" lost its letters and was registered at the bank as the CPF
// 123.456.789-01. The run stops before the bank with the record's message, and the
// number drawn goes back.
TEST_F(BoletoRunsTest, BankRunStopsAtACnpjWithLettersBeforeTheBank)
{
    const int codigo = insertCompany("ABC12345678901", "FARMACIA BOA VIDA");
    QString vencimento = "10/01/2026";
    QString counter;
    BankBoletoRun run(*m_controller->MensalidadeSistema(), db(), scope());
    EXPECT_EQ(errorOf([&] { run.run(row(codigo), 1, vencimento, counter); }),
              "CNPJ inválido: \"ABC12345678901\". Informe os 14 dígitos de um CNPJ com os dígitos verificadores "
              "corretos.");
    EXPECT_TRUE(requestsTo("/cobrancas/v2/boletos").empty());
    EXPECT_EQ(rows("SELECT COUNT(*) FROM boletobb"), QStringList({"0"}));
    EXPECT_EQ(rows("SELECT nboleto FROM numero_boleto_generator"), QStringList({"0"}));
    EXPECT_TRUE(m_renderer->printed.isEmpty());
}

// An outcome left unknown (the row not written after the bank registered the title, a
// console gone between its intent and the call) is settled by the bank's query of the
// boleto's number before anything else is registered for the company: found, it is
// stored as if answered; not there, the run goes on; no answer, the company stays
// blocked and the message names the boleto. Before, the re-run registered again.
TEST_F(BoletoRunsTest, AnUnknownRegistrationIsSettledByTheBanksQueryBeforeAnythingIsSentAgain)
{
    std::filesystem::create_directories(m_home.dir().path() / "boleto" / "gerados");
    const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA");
    struct Case {
        const char* name;
        std::function<void()> fault;  // before the first run
        std::string firstError;       // its start
        FakeResponse query;           // of boleto 1; status 0: the bank's own answer
        std::string secondError;      // "(when)" stands for the moment of the intent
        QStringList boletos;          // numerodocumento|vencimento|valordocumento|qrcode_emv at the end
        QStringList calls;
        size_t registrations;         // registration requests the bank got in both runs
    };
    const auto cutRow = [this] {
        db().exec("CREATE TRIGGER boletobb_fora BEFORE INSERT ON boletobb FOR EACH ROW "
                  "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'disco cheio'");
    };
    const std::string notStored = "O boleto 1 de FARMACIA BOA VIDA foi registrado no banco, mas a gravação não se confirmou: ";
    const auto diedBeforeTheCall = [this, codigo] {
        // A number no earlier case registered: the fake bank remembers its titles.
        db().exec("UPDATE numero_boleto_generator SET nboleto = 9");
        const auto claim = Claim::take(db(), Claim::Target::Company, codigo);
        OutsideCalls(db(), {"outro console", "x"})
            .recordIntent(*claim, CallKind::BankRegistration, "9", {codigo, std::nullopt}, "R$ 150,50",
                          CallDuration{});
        DbTest::ageOutsideCalls(db());  // long ago: it can no longer arrive
    };
    const std::vector<Case> cases = {
        // Found, it is the run's boleto of its due date: not registered a second time.
        {"row not written, found at the bank", cutRow, notStored, FakeResponse(0), "(no error)",
         {"1|2026-01-10|150.50|00020101EMV"}, {"1|FEITA"}, 1},
        {"row not written, the bank holds another amount and due date", cutRow, notStored,
         FakeResponse(200, R"({"numeroTituloCliente":"00012345670000000171","dataVencimentoTituloCobranca":"28.02.2027",)"
                           R"("valorOriginalTituloCobranca":999.99,"valorPagoSacado":0})"),
         "O Banco do Brasil tem o boleto 1 com R$ 999,99 e vencimento 28/02/2027, mas o registro enviado foi de R$ "
         "150,50 com vencimento 10/01/2026; nada foi gravado. Confira o boleto no banco; nenhum novo registro desta "
         "empresa será feito enquanto isso.",
         {}, {"1|PENDENTE"}, 1},
        {"row not written, the query fails", cutRow, notStored, FakeResponse(503, "indisponivel"),
         "Não foi possível saber se o registro do boleto 1 no banco (R$ 150,50, vencimento 10/01/2026, "
         "12345678000190, FARMACIA BOA VIDA, de (when)) chegou ao serviço: O Banco do Brasil respondeu à "
         "consulta do boleto 1 com o status HTTP 503. Nada foi enviado de novo; confira no serviço antes de repetir.",
         {}, {"1|PENDENTE"}, 1},
        {"gone before the call, not at the bank", diedBeforeTheCall, "(no error)", FakeResponse(0), "(no error)",
         {"10|2026-01-10|150.50|00020101EMV", "11|2026-01-10|150.50|00020101EMV"},
         {"9|NAO_ENVIADA", "10|FEITA", "11|FEITA"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db().exec("DELETE FROM chamada_externa");
        db().exec("UPDATE numero_boleto_generator SET nboleto = 0");
        m_server.clearRequests();
        {
            std::lock_guard lock(m_mutex);
            if (c.query.status != 0)
                m_routes["GET /cobrancas/v2/boletos/00012345670000000171"] = c.query;
            else
                m_routes.erase("GET /cobrancas/v2/boletos/00012345670000000171");
        }
        BankBoletoRun run(*m_controller->MensalidadeSistema(), db(), scope());
        run.setConfirm([](const QString&) { return true; });  // a boleto of the first run is open
        QString vencimento = "10/01/2026";
        QString counter;
        c.fault();
        const std::string first = errorOf([&] { run.run(row(codigo), 1, vencimento, counter); });
        db().exec("DROP TRIGGER IF EXISTS boletobb_fora");
        EXPECT_EQ(first.substr(0, c.firstError.size()), c.firstError);
        vencimento = "10/01/2026";
        int made = 0;
        const std::string second = errorOf([&] { made = run.run(row(codigo), 1, vencimento, counter); });
        EXPECT_EQ(made, c.boletos.isEmpty() ? 0 : 1);
        const QString when =
            rows("SELECT DATE_FORMAT(criada, '%d/%m/%Y %H:%i:%s') FROM chamada_externa WHERE referencia = '1'").value(0);
        EXPECT_EQ(QString::fromStdString(second), QString::fromStdString(c.secondError).replace("(when)", when));
        EXPECT_EQ(rows("SELECT numerodocumento, vencimento, valordocumento, qrcode_emv FROM boletobb ORDER BY codigo"),
                  c.boletos);
        EXPECT_EQ(rows("SELECT referencia, estado FROM chamada_externa ORDER BY id"), c.calls);
        EXPECT_EQ(requestsTo("/cobrancas/v2/boletos").size(), c.registrations);
        db().exec("DELETE FROM boletobb");
    }
}

TEST_F(BoletoRunsTest, MarkedBankRunThatStopsHalfwayLeavesOnlyTheUnbilledMarkedAndTheReRunBillsEachOnce)
{
    std::filesystem::create_directories(m_home.dir().path() / "boleto" / "gerados");
    const int a = insertCompany("11111111000111", "A FARMACIA", "S");
    const int b = insertCompany("22222222000122", "B FARMACIA", "S");
    const int c = insertCompany("33333333000133", "C FARMACIA", "N");
    db().exec("UPDATE empresa SET vencimento = '2026-02-10' WHERE codigo = :b", {{":b", b}});
    const std::vector<CompanyRow> list = {row(a), row(b), row(c)};
    {
        std::lock_guard lock(m_mutex);
        m_bankAnswers = {FakeResponse(0),
                         FakeResponse(400, R"({"erros":[{"codigo":"1","mensagem":"Pagador inválido."}]})")};
    }
    QString counter;
    BankBoletoRun run(*m_controller->MensalidadeSistema(), db(), scope());
    EXPECT_EQ(errorOf([&] { run.runMarked(list, counter); }), "Pagador inválido.");
    EXPECT_EQ(counter, "2");
    EXPECT_TRUE(m_renderer->printed.isEmpty());
    EXPECT_EQ(rows("SELECT razao, selecao, boletosabertos FROM empresa ORDER BY codigo"),
              QStringList({"A FARMACIA|N|1", "B FARMACIA|S|NULL", "C FARMACIA|N|NULL"}));

    // The list is not reloaded: A's mark in it is stale, the database's is not.
    EXPECT_EQ(run.runMarked(list, counter), 1);
    EXPECT_EQ(counter, "3");
    // Each at its own next due date; the bank's name is not set by this run.
    EXPECT_EQ(rows("SELECT numerodocumento, vencimento, fk_cnpj, COALESCE(banco, '') FROM boletobb ORDER BY codigo"),
              QStringList({"1|2026-01-31|11111111000111|", "3|2026-02-10|22222222000122|"}));
    EXPECT_EQ(m_renderer->printed, QStringList({"3"}));
    EXPECT_EQ(rows("SELECT selecao, boletosabertos FROM empresa ORDER BY codigo"),
              QStringList({"N|1", "N|1", "N|NULL"}));
}

TEST_F(BoletoRunsTest, MarkedBankRunOfAResellerBillsAndUnmarksOnlyItsOwn)
{
    std::filesystem::create_directories(m_home.dir().path() / "boleto" / "gerados");
    const int own = insertCompany("11111111000111", "PROPRIA", "S", r1);
    const int foreign = insertCompany("22222222000122", "ALHEIA", "S");
    m_controller->MensalidadeSistema()->Scope(scope(r1));
    QString counter;
    BankBoletoRun run(*m_controller->MensalidadeSistema(), db(), scope(r1));
    EXPECT_EQ(run.runMarked({row(own), row(foreign)}, counter), 1);
    EXPECT_EQ(rows("SELECT fk_cnpj FROM boletobb"), QStringList({"11111111000111"}));
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY codigo"), QStringList({"PROPRIA|N", "ALHEIA|S"}));
    run.declineMarked();
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY codigo"), QStringList({"PROPRIA|N", "ALHEIA|S"}));
}

TEST_F(BoletoRunsTest, ANumberDrawnByAnotherConsoleIsNeverTakenBack)
{
    db().exec("UPDATE numero_boleto_generator SET nboleto = 7");
    EXPECT_FALSE(BoletoCounter::giveBack(db(), 6));
    EXPECT_TRUE(BoletoCounter::giveBack(db(), 7));
    EXPECT_EQ(BoletoCounter::current(db()), 6);
}

TEST_F(BoletoRunsTest, TwoConsolesDrawingAtOnceNeverGetTheSameNumber)
{
    constexpr int draws = 40;
    std::vector<int> first, second;
    auto console = [this](std::vector<int>& numbers) {
        auto service = TModelMensalidadeSistema::New(m_home.settings());
        for (int i = 0; i < draws; ++i)
            numbers.push_back(service->GeraNumeroBoleto());
    };
    std::thread a(console, std::ref(first));
    std::thread b(console, std::ref(second));
    a.join();
    b.join();
    std::set<int> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    EXPECT_EQ(all.size(), 2u * draws);
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), 2 * draws);
}

TEST_F(BoletoRunsTest, CounterEditTakesOnlyAWholeNumberNotBelowTheCounter)
{
    struct Case { const char* text; const char* error; int counter; };
    const std::vector<Case> cases = {
        {"25", "(no error)", 25},
        {" 30 ", "(no error)", 30},
        {"30", "(no error)", 30},
        {"29", "O número do boleto não pode ser menor que o atual (30): números já usados se repetiriam.", 30},
        {"3a", "O número do boleto deve ser um número inteiro.", 30},
        {"", "O número do boleto deve ser um número inteiro.", 30},
        {"99999999999", "O número do boleto deve ser um número inteiro.", 30},
    };
    db().exec("UPDATE numero_boleto_generator SET nboleto = 20");
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { BoletoCounter::set(db(), c.text); }), c.error) << c.text;
        EXPECT_EQ(BoletoCounter::current(db()), c.counter) << c.text;
    }
}

// The bank made the title and answered 504: the call stays to be settled by the query,
// and pressing again at once stores the title the query finds as the run's boleto of
// that due date. Before, the 504 read as a refusal and the second press registered a
// second title.
TEST_F(BoletoRunsTest, ABankFailureIsSettledByTheQueryAndPressingAgainRegistersNoSecondTitle)
{
    std::filesystem::create_directories(m_home.dir().path() / "boleto" / "gerados");
    const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA");
    for (const int status : {500, 502, 503, 504}) {
        SCOPED_TRACE(status);
        for (const char* table : {"boletobb", "chamada_externa"})
            db().exec(QString("DELETE FROM %1").arg(table));
        db().exec("UPDATE numero_boleto_generator SET nboleto = :n", {{":n", status}});
        m_server.clearRequests();
        m_renderer->printed.clear();
        m_renderer->written.clear();
        {
            std::lock_guard lock(m_mutex);
            m_bankAnswers = {FakeResponse(status, "<html>erro</html>", "text/html")};
        }
        const QString numero = QString::number(status + 1);
        BankBoletoRun run(*m_controller->MensalidadeSistema(), db(), scope());
        QString vencimento = "10/01/2026";
        QString counter;
        EXPECT_EQ(errorOf([&] { run.run(row(codigo), 1, vencimento, counter); }),
                  QString("O Banco do Brasil respondeu com erro (HTTP %1) ao registro do boleto %2. O boleto %2 de "
                          "FARMACIA BOA VIDA ficou sem confirmação do banco; ele será conferido no banco antes de "
                          "qualquer novo registro desta empresa.")
                      .arg(status)
                      .arg(numero)
                      .toStdString());
        // The intent keeps what was sent, which the query's title is held to.
        EXPECT_EQ(rows("SELECT referencia, estado, valor, vencimento, documento FROM chamada_externa"),
                  QStringList({numero + "|PENDENTE|150.50|2026-01-10|12345678000190"}));

        vencimento = "10/01/2026";
        int made = 0;
        EXPECT_EQ(errorOf([&] { made = run.run(row(codigo), 1, vencimento, counter); }), "(no error)");
        EXPECT_EQ(made, 1);
        EXPECT_EQ(requestsTo("/cobrancas/v2/boletos").size(), 1u);
        EXPECT_EQ(rows("SELECT numerodocumento, vencimento, valordocumento FROM boletobb"),
                  QStringList({numero + "|2026-01-10|150.50"}));
        EXPECT_EQ(rows("SELECT referencia, estado FROM chamada_externa"), QStringList({numero + "|FEITA"}));
        // The title found is the run's: printed and saved with it.
        EXPECT_EQ(m_renderer->printed, QStringList({numero}));
        EXPECT_EQ(m_renderer->written, QStringList({numero}));
    }
}

// The open-company run sets the counter back after a failure. A number the bank plainly
// refused names nothing outside: it goes back and is drawn again, its refused record
// keeping the bank's reason. Before, such numbers were left as gaps.
TEST_F(BoletoRunsTest, ANumberTheBankRefusedIsDrawnAgain)
{
    std::filesystem::create_directories(m_home.dir().path() / "boleto" / "gerados");
    const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA");
    db().exec("UPDATE numero_boleto_generator SET nboleto = 6");
    {
        std::lock_guard lock(m_mutex);
        m_bankAnswers = {FakeResponse(400, R"({"erros":[{"codigo":"1","mensagem":"Pagador inválido."}]})")};
    }
    BankBoletoRun run(*m_controller->MensalidadeSistema(), db(), scope());
    QString vencimento = "10/01/2026";
    QString counter;
    EXPECT_EQ(errorOf([&] { run.run(row(codigo), 1, vencimento, counter); }), "Pagador inválido.");
    EXPECT_EQ(counter, "6");
    EXPECT_EQ(BoletoCounter::current(db()), 6);

    vencimento = "10/01/2026";
    EXPECT_EQ(run.run(row(codigo), 1, vencimento, counter), 1);
    EXPECT_EQ(counter, "7");
    EXPECT_EQ(rows("SELECT numerodocumento FROM boletobb"), QStringList({"7"}));
    EXPECT_EQ(rows("SELECT IF(referencia = CONCAT('7/', id), '7/(id)', referencia), estado, resultado "
                   "FROM chamada_externa ORDER BY id"),
              QStringList({"7/(id)|RECUSADA|Pagador inválido.", "7|FEITA|boleto 7 registrado"}));
    const auto registrations = requestsTo("/cobrancas/v2/boletos");
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(registrations[1].body).at("numeroTituloCliente"), "00012345670000000177");
}

// The database fails as the intent is recorded, and again as the drawn number is given
// back. The user reads the first failure, the run's title leaves the list, and the next
// run does not register it. Before, the give-back's error escaped the handler, the list
// kept the title and the next run registered it with no intent and no row.
TEST_F(BoletoRunsTest, AFailedGiveBackHidesNeitherTheFailureNorSkipsTheCleanUp)
{
    std::filesystem::create_directories(m_home.dir().path() / "boleto" / "gerados");
    const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA");
    db().exec("CREATE TRIGGER intencao_fora BEFORE INSERT ON chamada_externa FOR EACH ROW "
              "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'banco fora'");
    db().exec("CREATE TRIGGER contador_fora BEFORE UPDATE ON numero_boleto_generator FOR EACH ROW "
              "BEGIN IF NEW.nboleto < OLD.nboleto THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'contador fora'; "
              "END IF; END");
    BankBoletoRun run(*m_controller->MensalidadeSistema(), db(), scope());
    QString vencimento = "10/01/2026";
    QString counter;
    const std::string error = errorOf([&] { run.run(row(codigo), 1, vencimento, counter); });
    EXPECT_EQ(error, "banco fora");
    EXPECT_EQ(counter, "1");
    EXPECT_TRUE(static_cast<TModelMensalidadeSistema&>(*m_controller->MensalidadeSistema()).component().titles().empty());

    db().exec("DROP TRIGGER intencao_fora");
    db().exec("DROP TRIGGER contador_fora");
    vencimento = "10/01/2026";
    EXPECT_EQ(run.run(row(codigo), 1, vencimento, counter), 1);
    const auto registrations = requestsTo("/cobrancas/v2/boletos");
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(registrations[0].body).at("numeroTituloCliente"), "00012345670000000172");
    EXPECT_EQ(rows("SELECT numerodocumento FROM boletobb"), QStringList({"2"}));
    EXPECT_EQ(m_renderer->printed, QStringList({"2"}));
}

// The return file cannot be written: the boletos the bank registered are stored and
// printed all the same, and the user is told about the file beside them.
TEST_F(BoletoRunsTest, AReturnFileThatCannotBeWrittenDoesNotStopTheRun)
{
    std::filesystem::create_directories(m_home.dir().path() / "boleto" / "gerados");
    std::filesystem::create_directories(m_home.dir().path() / "RetornoRegistro.txt" / "x");
    const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA");
    BankBoletoRun run(*m_controller->MensalidadeSistema(), db(), scope());
    QString vencimento = "10/01/2026";
    QString counter;
    EXPECT_EQ(run.run(row(codigo), 2, vencimento, counter), 2);
    EXPECT_EQ(rows("SELECT numerodocumento FROM boletobb ORDER BY codigo"), QStringList({"1", "2"}));
    EXPECT_EQ(rows("SELECT estado, COUNT(*) FROM chamada_externa GROUP BY estado"), QStringList({"FEITA|2"}));
    EXPECT_EQ(m_renderer->printed, QStringList({"1,2"}));
    ASSERT_EQ(run.notices().size(), 2);
    const QString file = QString::fromStdString((m_home.dir().path() / "RetornoRegistro.txt").string());
    EXPECT_EQ(run.notices()[0], "O boleto 1 de FARMACIA BOA VIDA foi registrado no banco, mas o arquivo de retorno não "
                                "foi gravado: Não foi possível gravar o arquivo \"" + file +
                                    "\": já existe uma pasta com esse nome.");
}

// A due date that already has an open boleto of the company (EFI or bank) gets no
// second one without a word: the open-company run asks first, naming it, and registers
// nothing on a no; the marked run leaves the company marked and names the boleto.
TEST_F(BoletoRunsTest, BankRunsAskOrSkipWhereTheDueDateHasAnOpenBoleto)
{
    std::filesystem::create_directories(m_home.dir().path() / "boleto" / "gerados");
    const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA", "S");
    const int other = insertCompany("22222222000122", "B FARMACIA", "S");
    fixtures::insertEfiCharge(db(), {.numero = 5001, .vencimento = "2026-02-10", .total = "99.90", .cnpj = "12345678000190"});
    const std::string question = "A empresa FARMACIA BOA VIDA já tem boleto em aberto com o mesmo vencimento:\n"
                                 "o boleto EFI 5001 (R$ 99,90, vencimento 10/02/2026)\n\n"
                                 "Deseja gerar outro boleto para esse vencimento assim mesmo?";
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        QStringList asked;
        BankBoletoRun run(*m_controller->MensalidadeSistema(), db(), scope());
        run.setConfirm([&](const QString& q) { asked << q; return yes; });
        QString vencimento = "10/01/2026";
        QString counter;
        EXPECT_EQ(run.run(row(codigo), 2, vencimento, counter), yes ? 2 : 0);
        EXPECT_EQ(asked, QStringList({QString::fromStdString(question)}));
        EXPECT_EQ(run.declined(), !yes);
        EXPECT_EQ(vencimento, yes ? "10/02/2026" : "10/01/2026");
        EXPECT_EQ(rows("SELECT numerodocumento, vencimento FROM boletobb ORDER BY codigo"),
                  yes ? QStringList({"1|2026-01-10", "2|2026-02-10"}) : QStringList());
    }
    EXPECT_EQ(requestsTo("/cobrancas/v2/boletos").size(), 2u);

    // The marked run bills each company at its next due date: give one the EFI boleto's.
    db().exec("UPDATE empresa SET vencimento = '2026-02-10' WHERE codigo = :c", {{":c", codigo}});
    QString counter;
    BankBoletoRun marked(*m_controller->MensalidadeSistema(), db(), scope());
    EXPECT_EQ(marked.runMarked({row(codigo), row(other)}, counter), 1);
    EXPECT_EQ(marked.report().text(),
              "Boletos não gerados agora para estas empresas, porque já têm boleto em aberto com o mesmo vencimento:\n"
              "FARMACIA BOA VIDA: o boleto EFI 5001 (R$ 99,90, vencimento 10/02/2026)");
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY codigo"),
              QStringList({"FARMACIA BOA VIDA|S", "B FARMACIA|N"}));
    EXPECT_EQ(rows("SELECT fk_cnpj FROM boletobb WHERE numerodocumento = '3'"), QStringList({"22222222000122"}));
}

// One console, a slow bank: the registration outlasts the console's time-out and the
// user presses again at once. The query by number finds nothing yet (the bank is still
// making the title), which cannot mean "not sent" while the call may still arrive: the
// company stays blocked and no second title goes out. Once the bank has made it, the
// next press stores it as the run's boleto. Before, the second press registered a
// second title. The wait is the registration's own: its token and title requests at
// the bank's time-out, and the installation's margin.
TEST_F(BoletoRunsTest, ASlowBanksTitleIsNotTakenAsNeverSentWhileItMayStillArrive)
{
    std::filesystem::create_directories(m_home.dir().path() / "boleto" / "gerados");
    const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA");
    ModelTestHome slow({{"BoletoBB/OAuthUrl", m_server.baseUrl() + "/oauth/token"},
                        {"BoletoBB/ApiUrl", m_server.baseUrl()},
                        {"BoletoBB/ClientId", "client-id"},
                        {"BoletoBB/ClientSecret", "client-secret"},
                        {"BoletoBB/DeveloperKey", "devkey"},
                        {"BoletoBB/Convenio", "1234567"},
                        {"BoletoBB/TimeoutMs", "300"},
                        {"Http/CallMarginMs", "5000"}});
    std::filesystem::create_directories(slow.dir().path() / "boleto" / "gerados");
    auto service = TModelMensalidadeSistema::New(slow.settings());
    service->setRenderer(m_renderer);
    service->Scope({master, master});

    std::mutex bankMutex;
    std::condition_variable finish;
    bool finished = false;  // the bank may end the registration it is making
    m_server.setHandler([&](const RecordedRequest& r) {
        if (r.path == "/oauth/token")
            return FakeResponse(200, R"({"access_token": "tok"})");
        if (r.method == "POST" && r.path == "/cobrancas/v2/boletos") {
            std::unique_lock lock(bankMutex);
            finish.wait_for(lock, std::chrono::seconds(30), [&] { return finished; });
            m_bankTitles.registered(r.body);
            return FakeResponse(201, bankAccepts(r.body));
        }
        const auto [status, body] = m_bankTitles.query(r.path, r.params);
        return FakeResponse(status, body);
    });
    const auto release = [&] {
        std::lock_guard lock(bankMutex);
        finished = true;
        finish.notify_all();
    };
    const auto releasedAtTheEnd = qScopeGuard(release);

    BankBoletoRun run(*service, db(), scope());
    QString vencimento = "10/01/2026";
    QString counter;
    const std::string first = errorOf([&] { run.run(row(codigo), 1, vencimento, counter); });
    EXPECT_NE(first.find("O boleto 1 de FARMACIA BOA VIDA ficou sem confirmação do banco"), std::string::npos) << first;

    // At once: the bank has not made the title yet.
    vencimento = "10/01/2026";
    const std::string second = errorOf([&] { run.run(row(codigo), 1, vencimento, counter); });
    EXPECT_EQ(second, stillInFlight(CallKind::BankRegistration, 2 * 300 + 5000));
    EXPECT_EQ(requestsTo("/cobrancas/v2/boletos").size(), 1u);
    EXPECT_EQ(rows("SELECT referencia, estado FROM chamada_externa"), QStringList({"1|PENDENTE"}));

    release();
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         m_bankTitles.size() == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    vencimento = "10/01/2026";
    int made = 0;
    EXPECT_EQ(errorOf([&] { made = run.run(row(codigo), 1, vencimento, counter); }), "(no error)");
    EXPECT_EQ(made, 1);
    EXPECT_EQ(requestsTo("/cobrancas/v2/boletos").size(), 1u);
    EXPECT_EQ(rows("SELECT numerodocumento, vencimento FROM boletobb"), QStringList({"1|2026-01-10"}));
    EXPECT_EQ(rows("SELECT referencia, estado FROM chamada_externa"), QStringList({"1|FEITA"}));
}

// The bank's token came, then the title could not even connect (the bank went down):
// it provably never left, so the registration is recorded as not sent, the company is
// free and keeps its mark, and the user reads the network failure. The next run with
// the bank up registers it once. Before, the call stayed pending ("ficou sem
// confirmação") and blocked the company until the bank's query could settle it.
TEST_F(BoletoRunsTest, ABankTitleThatNeverLeftLeavesTheCompanyFreeAndMarked)
{
    std::filesystem::create_directories(m_home.dir().path() / "boleto" / "gerados");
    const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA", "S");
    testsupport::TcpProxy bank("127.0.0.1", m_server.port());
    const std::string address = "http://127.0.0.1:" + std::to_string(bank.port());
    ModelTestHome down({{"BoletoBB/OAuthUrl", address + "/oauth/token"},
                        {"BoletoBB/ApiUrl", address},
                        {"BoletoBB/ClientId", "client-id"},
                        {"BoletoBB/ClientSecret", "client-secret"},
                        {"BoletoBB/DeveloperKey", "devkey"},
                        {"BoletoBB/Convenio", "1234567"}});
    std::filesystem::create_directories(down.dir().path() / "boleto" / "gerados");
    auto service = TModelMensalidadeSistema::New(down.settings());
    service->setRenderer(m_renderer);
    service->Scope({master, master});
    // The token is given; by the time the title connects, nothing listens there.
    m_beforeToken = [&bank] { bank.stopListening(); };

    QString counter;
    BankBoletoRun run(*service, db(), scope());
    const std::string refused = "Banco do Brasil: Não foi possível conectar a 127.0.0.1:" + std::to_string(bank.port()) +
                                ": conexão recusada.";
    EXPECT_EQ(errorOf([&] { run.runMarked({row(codigo)}, counter); }), refused);
    m_beforeToken = nullptr;
    EXPECT_EQ(requestsTo("/cobrancas/v2/boletos").size(), 0u);
    EXPECT_EQ(rows("SELECT referencia, estado, resultado FROM chamada_externa"),
              QStringList({"1|NAO_ENVIADA|" + QString::fromStdString(refused)}));
    EXPECT_EQ(rows("SELECT selecao FROM empresa"), QStringList({"S"}));

    BankBoletoRun again(*m_controller->MensalidadeSistema(), db(), scope());
    EXPECT_EQ(again.runMarked({row(codigo)}, counter), 1);
    EXPECT_EQ(requestsTo("/cobrancas/v2/boletos").size(), 1u);
    // The number that never left stays unused: no number ever names two titles.
    EXPECT_EQ(rows("SELECT numerodocumento, vencimento FROM boletobb"), QStringList({"2|2026-01-31"}));
    EXPECT_EQ(rows("SELECT referencia, estado FROM chamada_externa ORDER BY id"),
              QStringList({"1|NAO_ENVIADA", "2|FEITA"}));
    EXPECT_EQ(rows("SELECT selecao FROM empresa"), QStringList({"N"}));
}

// The bank's token left its connection open; A's title went out on it, the bank made
// it and closed the connection unanswered, and went away. libcurl's reconnect was
// refused, and the title was recorded as never sent: the next run registered A again,
// 4 titles for 3 companies. It is an unknown outcome, settled by the bank's query.
TEST_F(BoletoRunsTest, ATitleTheBankMadeOnAReusedConnectionIsNeverTakenAsNotSent)
{
    std::filesystem::create_directories(m_home.dir().path() / "boleto" / "gerados");
    const int a = insertCompany("11111111000111", "A FARMACIA", "S");
    const int b = insertCompany("22222222000122", "B FARMACIA", "S");
    const int c = insertCompany("33333333000133", "C FARMACIA", "S");
    testsupport::TcpProxy bank("127.0.0.1", m_server.port());
    const std::string address = "http://127.0.0.1:" + std::to_string(bank.port());
    ModelTestHome gone({{"BoletoBB/OAuthUrl", address + "/oauth/token"},
                        {"BoletoBB/ApiUrl", address},
                        {"BoletoBB/ClientId", "client-id"},
                        {"BoletoBB/ClientSecret", "client-secret"},
                        {"BoletoBB/DeveloperKey", "devkey"},
                        {"BoletoBB/Convenio", "1234567"}});
    std::filesystem::create_directories(gone.dir().path() / "boleto" / "gerados");
    auto service = TModelMensalidadeSistema::New(gone.settings());
    service->setRenderer(m_renderer);
    service->Scope({master, master});
    m_onRequest = [&bank](const RecordedRequest& r) {
        if (r.path == "/cobrancas/v2/boletos")
            bank.stopListening();
    };
    {
        std::lock_guard lock(m_mutex);
        m_bankAnswers = {FakeResponse().dropped()};  // made, and nothing comes back
    }

    QString counter;
    BankBoletoRun run(*service, db(), scope());
    EXPECT_EQ(errorOf([&] { run.runMarked({row(a), row(b), row(c)}, counter); }),
              "Banco do Brasil: Falha na comunicação com " + address +
                  "/cobrancas/v2/boletos: o servidor fechou a conexão sem responder. O boleto 1 de A FARMACIA ficou "
                  "sem confirmação do banco; ele será conferido no banco antes de qualquer novo registro desta "
                  "empresa.");
    m_onRequest = nullptr;
    EXPECT_EQ(rows("SELECT referencia, estado FROM chamada_externa"), QStringList({"1|PENDENTE"}));
    EXPECT_EQ(m_bankTitles.size(), 1u);

    BankBoletoRun again(*m_controller->MensalidadeSistema(), db(), scope());
    EXPECT_EQ(errorOf([&] { again.runMarked({row(a), row(b), row(c)}, counter); }), "(no error)");
    // A's title is the one the bank made; one each.
    EXPECT_EQ(requestsTo("/cobrancas/v2/boletos").size(), 3u);
    EXPECT_EQ(m_bankTitles.size(), 3u);
    EXPECT_EQ(rows("SELECT numerodocumento, fk_cnpj FROM boletobb ORDER BY numerodocumento"),
              QStringList({"1|11111111000111", "2|22222222000122", "3|33333333000133"}));
    EXPECT_EQ(rows("SELECT selecao FROM empresa ORDER BY codigo"), QStringList({"N", "N", "N"}));
}

// Console A's registration was still at the bank when A's session was cut; by the time
// console B looked (the call past its age) the bank's query had no such title, so B
// took it as not sent and registered another. Then A's answer came: both titles exist
// at the bank, both rows stay, the late call is marked as the duplicate of B's, and A's
// run names both. Before, A's rows were rolled back and its title was never stored.
TEST_F(BoletoRunsTest, ALateBankAnswerAfterASecondTitleKeepsBothAndNamesThem)
{
    std::filesystem::create_directories(m_home.dir().path() / "boleto" / "gerados");
    const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA");
    const CompanyRow company = row(codigo);
    holdCalls(1);

    std::string aError;
    int aMade = 0;
    QStringList aNotices;
    std::thread a([&] {
        // Console A: a connection and a service of its own.
        DbConnection aDb(DbTest::settings());
        auto service = TModelMensalidadeSistema::New(m_home.settings());
        service->setRenderer(std::make_shared<RecordingRenderer>());
        service->Scope({master, master});
        BankBoletoRun run(*service, aDb, scope());
        QString vencimento = "10/01/2026";
        QString counter;
        aError = errorOf([&] { aMade = run.run(company, 1, vencimento, counter); });
        aNotices = run.notices();
    });
    const auto joined = qScopeGuard([&] {
        releaseCalls();
        if (a.joinable())
            a.join();
    });
    ASSERT_TRUE(eventually([&] { return requestsTo("/cobrancas/v2/boletos").size() == 1; }));
    const qint64 holder = claimHolder(codigo);
    ASSERT_NE(holder, 0);
    db().exec("KILL :id", {{":id", holder}});
    ASSERT_TRUE(eventually([&] { return claimHolder(codigo) == 0; }));
    DbTest::ageOutsideCalls(db());

    BankBoletoRun b(*m_controller->MensalidadeSistema(), db(), scope());
    QString vencimento = "10/01/2026";
    QString counter;
    EXPECT_EQ(errorOf([&] { EXPECT_EQ(b.run(company, 1, vencimento, counter), 1); }), "(no error)");
    EXPECT_EQ(b.notices(), QStringList());
    releaseCalls();
    a.join();

    const PendingCall late = storedCall(CallKind::BankRegistration, "DUPLICADA");
    const PendingCall other = storedCall(CallKind::BankRegistration, "FEITA");
    ASSERT_NE(late.id, 0);
    ASSERT_NE(other.id, 0);
    EXPECT_EQ(aError, "(no error)");
    EXPECT_EQ(aMade, 1);
    const DuplicateCall duplicate{late, other};
    EXPECT_EQ(aNotices, QStringList({"FARMACIA BOA VIDA: " + duplicate.text()}));
    EXPECT_EQ(rows("SELECT referencia, duplicada_com FROM chamada_externa WHERE id = :id", {{":id", late.id}}),
              QStringList({"1|" + QString::number(other.id)}));
    EXPECT_EQ(rows("SELECT numerodocumento, vencimento FROM boletobb ORDER BY numerodocumento"),
              QStringList({"1|2026-01-10", "2|2026-01-10"}));
    EXPECT_EQ(requestsTo("/cobrancas/v2/boletos").size(), 2u);
}

// A time-out of 0 is "no time-out" to the transport but no time at all to the call's
// duration: another console would settle the call while this one still waits for it, and
// both charges would stand. Such a setting stops the run before anything is sent, named;
// the companies keep their marks and nothing is recorded.
TEST_F(BoletoRunsTest, ARunWithATimeOutThatIsNotPositiveSendsNothing)
{
    std::filesystem::create_directories(m_home.dir().path() / "boleto" / "gerados");
    struct Case {
        const char* key;
        const char* value;
        bool bank;
        std::string error;
    };
    const std::string invalid = "Configuração inválida em Carvomel.ini: ";
    const std::string positive = " deve ser um número inteiro positivo de milissegundos, e está \"";
    const std::vector<Case> cases = {
        {"Http/TimeoutMs", "0", false, invalid + "[Http] TimeoutMs" + positive + "0\". Nada foi enviado."},
        // The margin is read as the run comes to the company, before its charge.
        {"Http/CallMarginMs", "-1", false,
         invalid + "[Http] CallMarginMs deve ser um número inteiro de milissegundos, zero ou mais, e está \"-1\". Nada "
                   "foi enviado.\n\nA geração de boletos parou em FARMACIA BOA VIDA. Boletos gerados antes: 0."},
        {"BoletoBB/TimeoutMs", "0", true, invalid + "[BoletoBB] TimeoutMs" + positive + "0\". Nada foi enviado."},
        {"BoletoBB/TimeoutMs", "-500", true, invalid + "[BoletoBB] TimeoutMs" + positive + "-500\". Nada foi enviado."},
        {"Http/CallMarginMs", "-1", true,
         invalid + "[Http] CallMarginMs deve ser um número inteiro de milissegundos, zero ou mais, e está \"-1\". Nada "
                   "foi enviado."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value + (c.bank ? " (bank)" : " (EFI)"));
        db().exec("DELETE FROM empresa");
        m_server.clearRequests();
        const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA", "S");
        ModelTestHome home({{"EFI/ApiUrl", m_server.baseUrl()},
                            {"EFI/ClientId", "id"},
                            {"EFI/ClientSecret", "secret"},
                            {"Lookups/ViaCEP", m_server.baseUrl()},
                            {"BoletoBB/OAuthUrl", m_server.baseUrl() + "/oauth/token"},
                            {"BoletoBB/ApiUrl", m_server.baseUrl()},
                            {"BoletoBB/ClientId", "client-id"},
                            {"BoletoBB/ClientSecret", "client-secret"},
                            {"BoletoBB/DeveloperKey", "devkey"},
                            {"BoletoBB/Convenio", "1234567"},
                            {"BoletoBB/Nome", "ZANTOR SISTEMAS LTDA"},
                            {c.key, c.value}});
        std::filesystem::create_directories(home.dir().path() / "boleto" / "gerados");
        const ControllerPtr controller = TController::New(home.settings());
        const std::string error = errorOf([&] {
            if (c.bank) {
                BankBoletoRun run(*controller->MensalidadeSistema(), db(), scope());
                QString vencimento = "10/01/2026";
                QString counter;
                run.run(row(codigo), 1, vencimento, counter);
            } else {
                EfiBoletoRuns runs(*controller->BoletoEFI(), db(), scope());
                runs.runMarked({row(codigo)});
            }
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(m_server.requests().size(), 0u);
        EXPECT_EQ(rows("SELECT COUNT(*) FROM chamada_externa"), QStringList({"0"}));
        EXPECT_EQ(rows("SELECT selecao FROM empresa"), QStringList({"S"}));
    }
}

// An EFI charge of FARMACIA NOVE went unanswered; the record's "Banco Brasil" registered
// a bank title for the same due date beside it, and the next EFI run stored the charge
// and mailed it: two open boletos for one month. The bank runs settle the company's
// pending EFI charge through EFI's list first, and name what they find as an open
// boleto of its due date; while EFI cannot tell, or cannot be asked, nothing is
// registered and the charge is named.
TEST_F(BoletoRunsTest, APendingEfiChargeIsSettledOrNamedBeforeTheBankBillsTheCompany)
{
    std::filesystem::create_directories(m_home.dir().path() / "boleto" / "gerados");
    // A bank-only installation: no EFI address nor credentials.
    ModelTestHome bankOnly({{"BoletoBB/ApiUrl", m_server.baseUrl()}, {"Lookups/ViaCEP", m_server.baseUrl()}});
    const ControllerPtr withoutEfi = TController::New(bankOnly.settings());
    enum class Efi { Answers, CannotTell, NotConfigured, NotGiven };
    struct Case {
        const char* name;
        bool marked;  // the marked run, else the record's "Banco Brasil"
        Efi efi;
    };
    const std::vector<Case> cases = {
        {"record, found at EFI", false, Efi::Answers},        {"marked, found at EFI", true, Efi::Answers},
        {"record, EFI cannot tell", false, Efi::CannotTell},  {"marked, EFI cannot tell", true, Efi::CannotTell},
        {"record, EFI not configured", false, Efi::NotConfigured},
        {"marked, no EFI given", true, Efi::NotGiven},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* table : {"empresa", "efiboleto", "boletobb", "chamada_externa"})
            db().exec(QStringLiteral("DELETE FROM %1").arg(table));
        m_routes.clear();
        m_opener.opened.clear();
        const int codigo = insertCompany("12345678000190", "FARMACIA NOVE", "S");
        {
            std::lock_guard count(m_countMutex);
            m_loseAnswer = m_chargeCount + 1;
        }
        EfiBoletoRuns efi(*m_controller->BoletoEFI(), db(), scope());
        efi.runMarked({row(codigo)});
        ASSERT_EQ(efi.report().unconfirmed.size(), 1);
        const PendingCall pending = storedCall(CallKind::EfiCharge, "PENDENTE");
        const QString charge = QString::number(5000 + m_loseAnswer);
        m_loseAnswer = 0;
        m_server.clearRequests();
        if (c.efi == Efi::CannotTell)
            m_routes["GET /v1/charges"] = FakeResponse(503, R"({"error": "manutencao"})");

        BankBoletoRun bank(*m_controller->MensalidadeSistema(), db(), scope());
        if (c.efi == Efi::NotConfigured)
            bank.setEfi(*withoutEfi->BoletoEFI());
        else if (c.efi != Efi::NotGiven)
            bank.setEfi(*m_controller->BoletoEFI());
        QStringList asked;
        bank.setConfirm([&](const QString& question) {
            asked << question;
            return false;
        });
        QString counter, vencimento = "31/01/2026";
        const std::string error = errorOf([&] {
            if (c.marked)
                bank.runMarked({row(codigo)}, counter);
            else
                bank.run(row(codigo), 1, vencimento, counter);
        });
        const QString named = QStringLiteral("a cobrança EFI %1 (%2, de %3)")
                                  .arg(pending.reference, pending.summary, BrFormat::dateTime(pending.createdAt));
        QString blocked;
        switch (c.efi) {
        case Efi::Answers: break;
        case Efi::CannotTell:
            blocked = "Não foi possível saber se " + named + " chegou ao serviço: A consulta de cobranças da EFI "
                      "falhou: a EFI respondeu com o status HTTP 503. Nada foi enviado de novo; confira no serviço "
                      "antes de repetir.";
            break;
        case Efi::NotConfigured:
            blocked = "Não foi possível saber se " + named + " chegou ao serviço: Endereço da API EFI não "
                      "configurado. Nada foi enviado de novo; confira no serviço antes de repetir.";
            break;
        case Efi::NotGiven:
            blocked = QStringLiteral("A cobrança EFI %1 (%2), de %3, ainda está sem resposta, e esta geração de "
                                     "boletos não tem acesso ao serviço para conferir essa chamada: nenhum boleto "
                                     "desta empresa será gerado antes que ela seja conferida.")
                          .arg(pending.reference, pending.summary, BrFormat::dateTime(pending.createdAt));
            break;
        }
        const QString open = "o boleto EFI " + charge + " (R$ 150,50, vencimento 31/01/2026)";
        if (c.efi == Efi::Answers) {
            EXPECT_EQ(error, "(no error)");
            if (c.marked) {
                EXPECT_EQ(bank.report().text(), "Boletos não gerados agora para estas empresas, porque já têm boleto "
                                                "em aberto com o mesmo vencimento:\nFARMACIA NOVE: " + open);
                // Mailed, as its lost answer would have been.
                EXPECT_EQ(requestsTo("/v1/charge/" + charge.toStdString() + "/billet/resend").size(), 1u);
            } else {
                EXPECT_EQ(asked, QStringList({BillingCompany::openBoletoQuestion("FARMACIA NOVE", {open})}));
                EXPECT_TRUE(bank.declined());
                EXPECT_EQ(m_opener.opened, QStringList({"https://download.exemplo.com.br/" + charge + ".pdf"}));
            }
            EXPECT_EQ(rows("SELECT numero_cobranca, vencimento, total FROM efiboleto"),
                      QStringList({charge + "|2026-01-31|150.50"}));
            EXPECT_EQ(rows("SELECT estado FROM chamada_externa"), QStringList({"FEITA"}));
            EXPECT_EQ(rows("SELECT boletosabertos FROM empresa"), QStringList({"1"}));
        } else {
            if (c.marked)
                EXPECT_EQ(bank.report().text(), "Boletos não gerados agora para estas empresas, porque um registro "
                                                "anterior ficou sem confirmação:\nFARMACIA NOVE: " + blocked);
            else
                EXPECT_EQ(error, blocked.toStdString());
            EXPECT_EQ(asked, QStringList());
            EXPECT_EQ(rows("SELECT COUNT(*) FROM efiboleto"), QStringList({"0"}));
            EXPECT_EQ(rows("SELECT estado FROM chamada_externa"), QStringList({"PENDENTE"}));
        }
        EXPECT_EQ(requestsTo("/cobrancas/v2/boletos").size(), 0u);
        EXPECT_EQ(rows("SELECT COUNT(*) FROM boletobb"), QStringList({"0"}));
        EXPECT_EQ(rows("SELECT selecao FROM empresa"), QStringList({"S"}));
    }
}

// The other way round: a bank registration of the company went unanswered. The EFI runs
// settle it through the bank's query first and name the title found as an open boleto
// of its due date (printed and saved, as its lost answer would have been); while the
// bank cannot tell, or cannot be asked, nothing is charged at EFI.
TEST_F(BoletoRunsTest, APendingBankTitleIsSettledOrNamedBeforeEfiBillsTheCompany)
{
    std::filesystem::create_directories(m_home.dir().path() / "boleto" / "gerados");
    enum class Bank { Answers, CannotTell, NotGiven };
    struct Case {
        const char* name;
        bool marked;  // the marked run, else the record's EFI run
        Bank bank;
    };
    const std::vector<Case> cases = {
        {"record, found at the bank", false, Bank::Answers},
        {"marked, found at the bank", true, Bank::Answers},
        {"marked, the bank cannot tell", true, Bank::CannotTell},
        {"record, no bank given", false, Bank::NotGiven},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* table : {"empresa", "efiboleto", "boletobb", "chamada_externa"})
            db().exec(QStringLiteral("DELETE FROM %1").arg(table));
        db().exec("UPDATE numero_boleto_generator SET nboleto = 40");
        m_routes.clear();
        m_renderer->printed.clear();
        m_renderer->written.clear();
        const int codigo = insertCompany("12345678000190", "FARMACIA NOVE", "S");
        {
            std::lock_guard lock(m_mutex);
            m_bankAnswers = {FakeResponse(503, "<html>erro</html>", "text/html")};
        }
        {
            BankBoletoRun lost(*m_controller->MensalidadeSistema(), db(), scope());
            QString counter, vencimento = "31/01/2026";
            EXPECT_NE(errorOf([&] { lost.run(row(codigo), 1, vencimento, counter); }), "(no error)");
        }
        const PendingCall pending = storedCall(CallKind::BankRegistration, "PENDENTE");
        ASSERT_EQ(pending.reference, "41");
        m_server.clearRequests();
        if (c.bank == Bank::CannotTell)
            m_routes["GET /cobrancas/v2/boletos/00012345670000001741"] =
                FakeResponse(500, R"({"erros":[{"codigo":"1","mensagem":"Sistema indisponível."}]})");

        EfiBoletoRuns efi(*m_controller->BoletoEFI(), db(), scope());
        if (c.bank != Bank::NotGiven)
            efi.setBank(*m_controller->MensalidadeSistema());
        QStringList asked;
        efi.setConfirm([&](const QString& question) {
            asked << question;
            return false;
        });
        QString vencimento = "31/01/2026";
        const std::string error = errorOf([&] {
            if (c.marked)
                efi.runMarked({row(codigo)});
            else
                efi.runOpenCompany(CompanyRecord::fromRow(record(codigo)), 1, EfiBoletoRuns::licenca, vencimento);
        });
        const QString open = "o boleto bancário 41 (R$ 150,50, vencimento 31/01/2026)";
        QString blocked;
        if (c.bank == Bank::CannotTell)
            blocked = QStringLiteral("Não foi possível saber se o registro do boleto 41 no banco (%1, de %2) chegou ao "
                                     "serviço: O Banco do Brasil respondeu à consulta do boleto 41 com o status HTTP "
                                     "500: Sistema indisponível. Nada foi enviado de novo; confira no serviço antes "
                                     "de repetir.")
                          .arg(pending.summary, BrFormat::dateTime(pending.createdAt));
        if (c.bank == Bank::NotGiven)
            blocked = QStringLiteral("O registro do boleto 41 no banco (%1), de %2, ainda está sem resposta, e esta "
                                     "geração de boletos não tem acesso ao serviço para conferir essa chamada: "
                                     "nenhum boleto desta empresa será gerado antes que ela seja conferida.")
                          .arg(pending.summary, BrFormat::dateTime(pending.createdAt));
        if (c.bank == Bank::Answers) {
            EXPECT_EQ(error, "(no error)");
            if (c.marked) {
                EXPECT_EQ(efi.report().text(), "Boleto(s) gerado(s) com sucesso\n\nNão cobradas agora, porque já têm "
                                               "boleto em aberto com o mesmo vencimento:\nFARMACIA NOVE: " + open);
            } else {
                EXPECT_EQ(asked, QStringList({BillingCompany::openBoletoQuestion("FARMACIA NOVE", {open})}));
                EXPECT_TRUE(efi.declined());
            }
            EXPECT_EQ(rows("SELECT numerodocumento, vencimento, valordocumento FROM boletobb"),
                      QStringList({"41|2026-01-31|150.50"}));
            EXPECT_EQ(rows("SELECT estado FROM chamada_externa"), QStringList({"FEITA"}));
            EXPECT_EQ(m_renderer->printed, QStringList({"41"}));
            EXPECT_EQ(m_renderer->written, QStringList({"41"}));
            EXPECT_TRUE(
                static_cast<TModelMensalidadeSistema&>(*m_controller->MensalidadeSistema()).component().titles().empty());
        } else {
            if (c.marked)
                EXPECT_EQ(efi.report().text(), "Boleto(s) gerado(s) com sucesso\n\nNão cobradas agora, porque uma "
                                               "cobrança anterior ficou sem confirmação:\nFARMACIA NOVE: " + blocked);
            else
                EXPECT_EQ(error, blocked.toStdString());
            EXPECT_EQ(asked, QStringList());
            EXPECT_EQ(rows("SELECT COUNT(*) FROM boletobb"), QStringList({"0"}));
            EXPECT_EQ(rows("SELECT estado FROM chamada_externa"), QStringList({"PENDENTE"}));
        }
        EXPECT_EQ(requestsTo("/v1/charge/one-step").size(), 0u);
        EXPECT_EQ(rows("SELECT COUNT(*) FROM efiboleto"), QStringList({"0"}));
        EXPECT_EQ(rows("SELECT selecao FROM empresa"), QStringList({"S"}));
    }
}
