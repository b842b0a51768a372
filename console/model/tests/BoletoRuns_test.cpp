#include "rules/BankBoletoRuns.h"
#include "rules/EfiBoletoRuns.h"

#include "BillingFixture.h"
#include "QtPrinters.h"
#include "TestHelpers.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QSqlRecord>

#include <deque>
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
    CompanyForm edits = CompanyRecord::fromRow(record(codigo));
    edits.razao = "FARMACIA EDITADA";  // changed in the edit, not saved
    QString vencimento = "31/01/2026";
    EfiBoletoRuns runs(*m_controller->BoletoEFI(), db(), scope());
    EXPECT_EQ(runs.runOpenCompany(row(codigo), edits, 3, EfiBoletoRuns::compra, vencimento), 3);

    EXPECT_EQ(vencimento, "31/01/2026");
    EXPECT_EQ(rows("SELECT numero_cobranca, vencimento, total, tipoboleto, fk_cnpj, fk_empresa FROM efiboleto "
                   "ORDER BY codigo"),
              QStringList({"5001|2026-01-31|150.50|Compra/Serviço|12345678000190|" + QString::number(codigo),
                           "5002|2026-02-28|150.50|Compra/Serviço|12345678000190|" + QString::number(codigo),
                           "5003|2026-03-28|150.50|Compra/Serviço|12345678000190|" + QString::number(codigo)}));
    // A fee of 150.50 is 15050 cents, billed to the payer as the edits show it.
    const auto charges = requestsTo("/v1/charge/one-step");
    ASSERT_EQ(charges.size(), 3u);
    for (const auto& c : charges) {
        const auto body = nlohmann::json::parse(c.body);
        EXPECT_EQ(body.at("items").at(0).at("value"), 15050);
        EXPECT_EQ(body.at("payment").at("banking_billet").at("customer").at("name"), "FARMACIA EDITADA");
    }
    EXPECT_EQ(m_opener.opened, QStringList({"https://download.exemplo.com.br/5001.pdf",
                                            "https://download.exemplo.com.br/5002.pdf",
                                            "https://download.exemplo.com.br/5003.pdf"}));
    EXPECT_EQ(rows("SELECT codigo, boletosabertos, selecao FROM empresa ORDER BY codigo"),
              QStringList({QString::number(codigo) + "|3|N", QString::number(other) + "|NULL|N"}));
}

TEST_F(BoletoRunsTest, OpenCompanyRunStopsAtAFailureWithTheFailedDueDate)
{
    const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA", "S");
    const CompanyForm edits = CompanyRecord::fromRow(record(codigo));
    m_failCharge = 2;
    QString vencimento = "31/01/2026";
    EfiBoletoRuns runs(*m_controller->BoletoEFI(), db(), scope());
    EXPECT_EQ(errorOf([&] { runs.runOpenCompany(row(codigo), edits, 3, EfiBoletoRuns::licenca, vencimento); }),
              R"(FARMACIA BOA VIDA {"error": "indisponivel"})");
    EXPECT_EQ(vencimento, "28/02/2026");
    EXPECT_EQ(rows("SELECT vencimento FROM efiboleto"), QStringList({"2026-01-31"}));
    // Nothing after the loop ran: no count, the marks stay.
    EXPECT_EQ(rows("SELECT boletosabertos, selecao FROM empresa"), QStringList({"NULL|S"}));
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

TEST_F(BoletoRunsTest, MarkedRunThatFailsHalfwayLeavesOnlyTheUnbilledMarkedAndTheReRunBillsEachOnce)
{
    const int a = insertCompany("11111111000111", "A FARMACIA", "S");
    const int b = insertCompany("22222222000122", "B FARMACIA", "S");
    const int c = insertCompany("33333333000133", "C FARMACIA", "S");
    const int d = insertCompany("44444444000144", "D FARMACIA", "s");  // lower case: no mark
    // The list as the window loaded it before the run; it is not reloaded in between.
    const std::vector<CompanyRow> list = {row(a), row(b), row(c), row(d)};

    m_failCharge = 2;
    EfiBoletoRuns runs(*m_controller->BoletoEFI(), db(), scope());
    EXPECT_EQ(errorOf([&] { runs.runMarked(list); }), R"(B FARMACIA {"error": "indisponivel"})");
    EXPECT_EQ(rows("SELECT razao, selecao, boletosabertos FROM empresa ORDER BY codigo"),
              QStringList({"A FARMACIA|N|1", "B FARMACIA|S|NULL", "C FARMACIA|S|NULL", "D FARMACIA|s|NULL"}));

    m_failCharge = 0;
    EXPECT_EQ(runs.runMarked(list), 2);
    EXPECT_EQ(rows("SELECT fk_cnpj, vencimento, tipoboleto FROM efiboleto ORDER BY fk_cnpj"),
              QStringList({"11111111000111|2026-01-31|Licença Softwere", "22222222000122|2026-01-31|Licença Softwere",
                           "33333333000133|2026-01-31|Licença Softwere"}));
    EXPECT_EQ(rows("SELECT selecao, boletosabertos FROM empresa ORDER BY codigo"),
              QStringList({"N|1", "N|1", "N|1", "N|NULL"}));
    // Each billed company was mailed once, after its charge.
    EXPECT_EQ(requestsTo("/v1/charge/5001/billet/resend").size(), 1u);
    EXPECT_EQ(requestsTo("/v1/charge/5003/billet/resend").size(), 1u);
    EXPECT_EQ(requestsTo("/v1/charge/5004/billet/resend").size(), 1u);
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

TEST_F(BoletoRunsTest, BankRejectionGivesBackOnlyANumberTheBankCannotHave)
{
    const int codigo = insertCompany("12345678000190", "FARMACIA BOA VIDA");
    struct Case {
        const char* name;
        FakeResponse second;
        std::string error;
        QString counter;  // after the failed run, drawn from 0
    };
    const std::vector<Case> cases = {
        {"refused", FakeResponse(400, R"({"erros":[{"codigo":"1","mensagem":"Pagador inválido."}]})"),
         "Pagador inválido.", "1"},
        // Registered, but the answer is unusable: the number stays taken.
        {"unreadable", FakeResponse(201, R"({"numero":"x"})"),
         "Resposta inválida do Banco do Brasil: falta o campo \"linhaDigitavel\".", "2"},
        {"other codes",
         FakeResponse(201, R"({"numero":"1","linhaDigitavel":"1","codigoBarraNumerico":"2","qrCode":{"emv":"E"}})"),
         "O código de barras devolvido pelo Banco do Brasil para o boleto 2 não confere com o calculado.", "2"},
    };
    for (const auto& c : cases) {
        db().exec("DELETE FROM boletobb");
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
        EXPECT_EQ(rows("SELECT nboleto FROM numero_boleto_generator"), QStringList({c.counter})) << c.name;
        EXPECT_EQ(counter, c.counter) << c.name;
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
