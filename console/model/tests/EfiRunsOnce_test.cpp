// Several consoles over the same marked companies, consoles that die midway, a list
// loaded before another console's run, a connection cut while the charge's row is
// written and a COMMIT whose answer is lost: every company is billed once, EFI sees
// one charge per company, each charge is stored and mailed once, and what the user
// reads is true. Each of these billed twice, or lost a charge, before.
#include "rules/EfiBoletoRuns.h"

#include "BillingFixture.h"
#include "ConsoleKills.h"
#include "QtPrinters.h"
#include "TcpProxy.h"
#include "TestHelpers.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>
#include <map>

using testsupport::errorOf;

using namespace billingtest;

namespace {

class EfiRunsOnceTest : public BillingTest {
protected:
    struct Said {
        bool crashed = false;
        int exitCode = 0;
        std::string text;
    };

    // A console process running the marked run over the whole list.
    std::unique_ptr<QProcess> startConsole(const QString& killAt = {}) { return startConsole(m_home, killAt); }
    std::unique_ptr<QProcess> startConsole(const ModelTestHome& home, const QString& killAt = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProgram(QStringLiteral(CARVOMEL_EFI_RUN_DRIVER));
        process->setArguments({QString::fromStdString(home.dir().file("Carvomel.ini")), master, master, killAt});
        process->start();
        EXPECT_TRUE(process->waitForStarted()) << process->errorString().toStdString();
        return process;
    }
    static Said finish(QProcess& process)
    {
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitStatus() == QProcess::CrashExit, process.exitCode(),
                process.readAllStandardOutput().toStdString()};
    }

    // The run in this process, its controller reaching the database through home.
    std::string runHere(const ModelTestHome& home, const std::vector<CompanyRow>& list)
    {
        const ControllerPtr controller = TController::New(home.settings());
        EfiBoletoRuns runs(*controller->BoletoEFI(), db(), scope());
        const std::string error = errorOf([&] { runs.runMarked(list); });
        return error == "(no error)" ? runs.report().text().toStdString() : error;
    }

    std::vector<CompanyRow> list()
    {
        std::vector<CompanyRow> rows;
        for (const int codigo : m_codes)
            rows.push_back(row(codigo));
        return rows;
    }

    std::size_t chargesDone()
    {
        std::lock_guard lock(m_countMutex);
        return std::size_t(m_chargeCount);
    }

    // An installation over this fake EFI with the HTTP settings given.
    std::unique_ptr<ModelTestHome> homeWith(const std::map<std::string, std::string>& http)
    {
        std::map<std::string, std::string> keys = {{"EFI/ApiUrl", m_server.baseUrl()}, {"EFI/ClientId", "id"},
                                                   {"EFI/ClientSecret", "secret"},
                                                   {"Lookups/ViaCEP", m_server.baseUrl()}};
        keys.insert(http.begin(), http.end());
        return std::make_unique<ModelTestHome>(keys);
    }

    QString pendingReference()
    {
        const QStringList pending = rows("SELECT referencia FROM chamada_externa WHERE estado = 'PENDENTE'");
        return pending.size() == 1 ? pending[0] : QString();
    }

    std::vector<int> m_codes;
};

TEST_F(EfiRunsOnceTest, EveryMarkedCompanyIsBilledOnceWhateverHappensMidway)
{
    const std::string success = "Boleto(s) gerado(s) com sucesso";
    enum class Way { TwoConsoles, StaleList, Killed, RowWriteCut, CommitAnswerLost };
    struct Scenario {
        const char* name;
        Way way;
        QString killAt;
    };
    const std::vector<Scenario> scenarios = {
        {"two consoles at once", Way::TwoConsoles, {}},
        {"a list loaded before another console's run", Way::StaleList, {}},
        {"killed after the intent, before the charge", Way::Killed, "before-send:2"},
        {"killed after the charge, before its row", Way::Killed, "after-charge:2"},
        {"killed with the row written, before the commit", Way::Killed, "before-commit:2"},
        {"connection cut while the row is written", Way::RowWriteCut, {}},
        {"the COMMIT's answer lost", Way::CommitAnswerLost, {}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        for (const char* table : {"empresa", "efiboleto", "chamada_externa"})
            db().exec(QStringLiteral("DELETE FROM %1").arg(table));
        m_server.clearRequests();
        m_codes = {insertCompany("11111111000111", "A FARMACIA", "S"), insertCompany("22222222000122", "B FARMACIA", "S"),
                   insertCompany("33333333000133", "C FARMACIA", "S"), insertCompany("44444444000144", "D FARMACIA", "S"),
                   // Two companies of one reseller under one CNPJ: the marked one is billed.
                   insertCompany("55555555000155", "E FARMACIA", "S"), insertCompany("55555555000155", "E FILIAL", "N")};

        switch (s.way) {
        case Way::TwoConsoles: {
            auto first = startConsole();
            auto second = startConsole();
            for (QProcess* process : {first.get(), second.get()}) {
                const Said said = finish(*process);
                EXPECT_EQ(said.exitCode, 0) << said.text;
                // Whatever one skipped, the other billed.
                EXPECT_EQ(said.text.substr(0, success.size()), success) << said.text;
            }
            break;
        }
        case Way::StaleList: {
            const std::vector<CompanyRow> loaded = list();
            auto other = startConsole();
            EXPECT_EQ(finish(*other).text, success);
            EXPECT_EQ(runHere(m_home, loaded), success);
            break;
        }
        case Way::Killed: {
            auto dying = startConsole(s.killAt);
            EXPECT_TRUE(finish(*dying).crashed);
            // Run again once the dead console's call can no longer arrive.
            DbTest::ageOutsideCalls(db());
            auto again = startConsole();
            EXPECT_EQ(finish(*again).text, success);
            break;
        }
        case Way::RowWriteCut: {
            testsupport::TcpProxy proxy(DbTest::settings().host.toStdString(), DbTest::settings().port);
            ModelTestHome cut({{"EFI/ApiUrl", m_server.baseUrl()}, {"EFI/ClientId", "id"}, {"EFI/ClientSecret", "secret"},
                               {"Lookups/ViaCEP", m_server.baseUrl()}, {"Database/Server", "127.0.0.1"},
                               {"Database/Port", std::to_string(proxy.port())}, {"Database/Socket", ""}});
            proxy.cutOn("INSERT INTO efiboleto");
            const std::string said = runHere(cut, list());
            // The run went on with the other companies.
            EXPECT_EQ(said, success + "\n\nCobranças desta geração ainda sem confirmação (as empresas continuam "
                                      "marcadas):\nA FARMACIA: A cobrança EFI " + pendingReference().toStdString() +
                                " de A FARMACIA foi criada na EFI, mas não foi gravada: A conexão com o banco de dados "
                                "foi perdida no meio da operação; nada foi gravado. Tente novamente. Ela será conferida "
                                "na EFI na próxima geração de boletos EFI desta empresa e gravada se for como foi "
                                "enviada; nenhuma nova cobrança EFI desta empresa será feita antes disso.");
            EXPECT_EQ(proxy.cuts(), 1);
            auto again = startConsole();
            EXPECT_EQ(finish(*again).text, success);
            break;
        }
        case Way::CommitAnswerLost: {
            testsupport::TcpProxy proxy(DbTest::settings().host.toStdString(), DbTest::settings().port);
            ModelTestHome lost({{"EFI/ApiUrl", m_server.baseUrl()}, {"EFI/ClientId", "id"},
                                {"EFI/ClientSecret", "secret"}, {"Lookups/ViaCEP", m_server.baseUrl()},
                                {"Database/Server", "127.0.0.1"}, {"Database/Port", std::to_string(proxy.port())},
                                {"Database/Socket", ""}});
            proxy.swallowAnswerTo("COMMIT");
            EXPECT_EQ(runHere(lost, list()), success);
            EXPECT_EQ(proxy.cuts(), 1);
            break;
        }
        }

        // Each marked company has one charge at EFI and one row, the other none.
        std::map<std::string, int> charged;
        for (const auto& request : requestsTo("/v1/charge/one-step")) {
            const auto body = nlohmann::json::parse(request.body);
            ++charged[body.at("payment").at("banking_billet").at("customer").at("juridical_person").at("cnpj")];
        }
        EXPECT_EQ(charged, (std::map<std::string, int>{{"11111111000111", 1}, {"22222222000122", 1},
                                                        {"33333333000133", 1}, {"44444444000144", 1},
                                                        {"55555555000155", 1}}));
        EXPECT_EQ(rows("SELECT e.razao, COUNT(b.codigo) FROM empresa e LEFT JOIN efiboleto b ON b.fk_empresa = e.codigo"
                       " GROUP BY e.codigo ORDER BY e.codigo"),
                  QStringList({"A FARMACIA|1", "B FARMACIA|1", "C FARMACIA|1", "D FARMACIA|1", "E FARMACIA|1",
                               "E FILIAL|0"}));
        EXPECT_EQ(rows("SELECT selecao FROM empresa WHERE selecao <> 'N'"), QStringList());
        EXPECT_EQ(rows("SELECT estado FROM chamada_externa WHERE estado = 'PENDENTE'"), QStringList());
        // Every stored charge was mailed once, also the one found after a lost answer.
        for (const QString& charge : rows("SELECT numero_cobranca FROM efiboleto"))
            EXPECT_EQ(requestsTo("/v1/charge/" + charge.toStdString() + "/billet/resend").size(), 1u) << charge.toStdString();
    }
}

// EFI's list cannot be read: the company is left marked and named with the charge to
// check, and nothing is sent for it; the run goes on with the others.
TEST_F(EfiRunsOnceTest, AChargeThatCannotBeCheckedBlocksOnlyItsCompanyAndIsNamed)
{
    m_codes = {insertCompany("11111111000111", "A FARMACIA", "S"), insertCompany("22222222000122", "B FARMACIA", "S")};
    db().exec("INSERT INTO chamada_externa (tipo, referencia, fk_empresa, resumo, criada, console, usuario)"
              " VALUES ('EFI_COBRANCA', 'crv-x-L-1', :b, 'R$ 150,50', '2026-01-05 10:00:00', 'outro', 'ana')",
              {{":b", m_codes[1]}});
    m_routes["GET /v1/charges"] = FakeResponse(503, R"({"error": "manutencao"})");
    EfiBoletoRuns runs(*m_controller->BoletoEFI(), db(), scope());
    std::vector<std::pair<int, int>> progress;
    runs.setProgress([&](int done, int total) { progress.emplace_back(done, total); });
    EXPECT_EQ(runs.runMarked(list()), 1);
    EXPECT_EQ(runs.report().text(),
              "Boleto(s) gerado(s) com sucesso\n\nNão cobradas agora, porque uma cobrança anterior ficou sem "
              "confirmação:\nB FARMACIA: Não foi possível saber se a cobrança EFI crv-x-L-1 (R$ 150,50, de 05/01/2026 "
              "10:00:00) chegou ao serviço: A consulta de cobranças da EFI falhou: a EFI respondeu com o status HTTP 503. Nada "
              "foi enviado de novo; confira no serviço antes de repetir.");
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
    EXPECT_EQ(requestsTo("/v1/charge/one-step").size(), 1u);
    EXPECT_EQ(rows("SELECT razao, selecao FROM empresa ORDER BY codigo"), QStringList({"A FARMACIA|N", "B FARMACIA|S"}));
    EXPECT_EQ(rows("SELECT referencia, estado FROM chamada_externa WHERE fk_empresa = :b", {{":b", m_codes[1]}}),
              QStringList({"crv-x-L-1|PENDENTE"}));
}


// Three consoles over thirty marked companies against an EFI that takes a while to make
// each charge, killed at random moments (nearly always with a charge in flight), each
// replaced at once by a new console, which comes to the dead console's company while
// EFI is still making its charge: each company ends with exactly one charge at EFI and
// one row, EFI holds no charge the database does not know, and no mark is cleared
// without its charge. Consoles are started again until every company is billed. A
// lookup whose "not there" counted at once (whatever the call's age) billed some
// company twice here in nearly every run. The consoles take turns between two
// installations with other time-outs and margins, as machines of one office may.
TEST_F(EfiRunsOnceTest, ThreeConsolesKilledAtRandomBillEachCompanyOnce)
{
    const auto slow = homeWith({{"Http/TimeoutMs", "3000"}, {"Http/CallMarginMs", "2000"}});
    const auto quick = homeWith({{"Http/TimeoutMs", "1000"}, {"Http/CallMarginMs", "500"}});
    int started = 0;
    const auto startAnother = [&] { return startConsole(started++ % 2 == 0 ? *slow : *quick); };
    m_chargeDelay = std::chrono::milliseconds(300);
    std::map<std::string, QString> names;
    for (int i = 0; i < 30; ++i) {
        const QString cnpj = QString::number(10000000000100LL + i * 1000);
        const QString razao = QStringLiteral("EMPRESA %1").arg(i, 2, 10, QLatin1Char('0'));
        m_codes.push_back(insertCompany(cnpj, razao, "S"));
        names[cnpj.toStdString()] = razao;
    }
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE("seed " + std::to_string(seed));
    QRandomGenerator random(seed);

    std::vector<std::unique_ptr<QProcess>> consoles;
    for (int i = 0; i < 3; ++i)
        consoles.push_back(startAnother());
    testsupport::killAtRandomAndReplace(consoles, startAnother, 4, 150, 350, random);
    for (auto& console : consoles)
        finish(*console);
    EXPECT_EQ(rows("SELECT razao FROM empresa e WHERE selecao = 'N' AND NOT EXISTS (SELECT 1 FROM efiboleto b"
                   " WHERE b.fk_empresa = e.codigo)"),
              QStringList());
    // Every request of a killed console has been done by EFI: from now on a charge not
    // listed can no longer arrive, as after the calls' longest duration.
    QDeadlineTimer inFlight(10000);
    while (!inFlight.hasExpired() && chargesDone() != requestsTo("/v1/charge/one-step").size())
        QThread::msleep(20);
    ASSERT_EQ(chargesDone(), requestsTo("/v1/charge/one-step").size());
    DbTest::ageOutsideCalls(db());
    // Then one console at a time until nothing is left marked or pending.
    for (int tries = 0; tries < 10; ++tries) {
        if (rows("SELECT codigo FROM empresa WHERE selecao = 'S'").isEmpty() &&
            rows("SELECT id FROM chamada_externa WHERE estado = 'PENDENTE'").isEmpty())
            break;
        auto console = startAnother();
        const Said said = finish(*console);
        EXPECT_EQ(said.exitCode, 0) << said.text;
    }
    // Each call keeps the duration of the console that made it.
    EXPECT_EQ(rows("SELECT DISTINCT duracao_maxima_ms FROM chamada_externa WHERE duracao_maxima_ms NOT IN (5000, 1500)"),
              QStringList());

    // At EFI: one charge per company, each known to the database.
    std::map<std::string, int> charged;
    for (const auto& request : requestsTo("/v1/charge/one-step")) {
        const auto body = nlohmann::json::parse(request.body);
        ++charged[body.at("payment").at("banking_billet").at("customer").at("juridical_person").at("cnpj")];
    }
    std::map<std::string, int> once;
    for (const auto& [cnpj, razao] : names)
        once[cnpj] = 1;
    EXPECT_EQ(charged, once);
    const auto [status, listed] = m_charges.list({{"charge_type", "billet"}, {"begin_date", "2026-01-01"},
                                                  {"end_date", "2026-01-01"}, {"limit", "1000"}});
    ASSERT_EQ(status, 200) << listed;
    const auto atEfi = nlohmann::json::parse(listed);
    QStringList made;
    for (const auto& charge : atEfi.at("data"))
        made << QString::number(charge.at("charge_id").get<int>());
    made.sort();
    QStringList stored = rows("SELECT numero_cobranca FROM efiboleto");
    stored.sort();
    EXPECT_EQ(stored, made);
    // In the database: one row per company, no mark left, nothing pending.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM empresa e WHERE (SELECT COUNT(*) FROM efiboleto b"
                   " WHERE b.fk_empresa = e.codigo) <> 1"),
              QStringList({"0"}));
    EXPECT_EQ(rows("SELECT razao FROM empresa WHERE selecao <> 'N'"), QStringList());
    EXPECT_EQ(rows("SELECT referencia FROM chamada_externa WHERE estado = 'PENDENTE'"), QStringList());
}


// Console A sent a charge and lost its claim while EFI was still making it: killed, or
// its database session cut. Console B takes the company at once and EFI's list has no
// such charge yet, which cannot mean "not sent" while A's request may still arrive: B
// sends nothing and says from when the charge can be settled (the charge's time-out
// and the installation's margin, not the longest defaults). The charge made, A stores
// it itself (cut) or, past the call's age, B's lookup finds and stores it (killed).
// Before, B took the empty list for "not sent" and billed the company a second time.
TEST_F(EfiRunsOnceTest, AChargeStillInFlightIsNotSentAgainUntilItCanNoLongerArrive)
{
    const std::string success = "Boleto(s) gerado(s) com sucesso";
    // 10 s to answer a charge, 2 s more for EFI to finish one its caller gave up on.
    const auto home = homeWith({{"Http/TimeoutMs", "10000"}, {"Http/CallMarginMs", "2000"}});
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "console killed" : "session cut");
        for (const char* table : {"empresa", "efiboleto", "chamada_externa"})
            db().exec(QStringLiteral("DELETE FROM %1").arg(table));
        m_server.clearRequests();
        m_codes = {insertCompany("11111111000111", "A FARMACIA", "S")};
        holdCalls(1);

        auto a = startConsole(*home);
        ASSERT_TRUE(eventually([&] { return requestsTo("/v1/charge/one-step").size() == 1; }));
        if (killed) {
            a->kill();
            EXPECT_TRUE(finish(*a).crashed);
        } else {
            const qint64 holder = claimHolder(m_codes[0]);
            ASSERT_NE(holder, 0);
            db().exec("KILL :id", {{":id", holder}});
        }
        ASSERT_TRUE(eventually([&] { return claimHolder(m_codes[0]) == 0; }));

        // At once: blocked, named, nothing sent.
        EXPECT_EQ(runHere(*home, list()), success + "\n\nNão cobradas agora, porque uma cobrança anterior ficou sem "
                                                    "confirmação:\nA FARMACIA: " + stillInFlight(CallKind::EfiCharge, 12000));
        EXPECT_EQ(requestsTo("/v1/charge/one-step").size(), 1u);
        EXPECT_EQ(rows("SELECT selecao FROM empresa"), QStringList({"S"}));

        releaseCalls();
        ASSERT_TRUE(eventually([&] { return chargesDone() == 1; }));
        if (killed) {
            DbTest::ageOutsideCalls(db());
            EXPECT_EQ(runHere(*home, list()), success);
        } else {
            const Said said = finish(*a);
            EXPECT_EQ(said.exitCode, 0);
            EXPECT_EQ(said.text, success);
        }
        EXPECT_EQ(requestsTo("/v1/charge/one-step").size(), 1u);
        EXPECT_EQ(rows("SELECT numero_cobranca, fk_empresa FROM efiboleto"),
                  QStringList({QStringLiteral("5001|%1").arg(m_codes[0])}));
        EXPECT_EQ(rows("SELECT estado FROM chamada_externa"), QStringList({"FEITA"}));
        EXPECT_EQ(rows("SELECT selecao FROM empresa"), QStringList({"N"}));
        std::lock_guard lock(m_countMutex);
        m_chargeCount = 0;
    }
}

// Console A (20 s of time-out, 2 s of margin) is killed with its charge still at EFI;
// console B runs with 1 s and no margin, each with its own Carvomel.ini. B comes past
// its own duration but within A's: EFI's list has no such charge yet, and B sends nothing
// and says from when, by A's duration. Past it, B finds A's charge and stores it. Before,
// B judged A's call by its own settings, took it for never sent and billed the company
// a second time.
TEST_F(EfiRunsOnceTest, AChargeInFlightKeepsItsSendersDurationWhateverTheSettlersSettings)
{
    const std::string success = "Boleto(s) gerado(s) com sucesso";
    const auto slow = homeWith({{"Http/TimeoutMs", "20000"}, {"Http/CallMarginMs", "2000"}});
    const auto quick = homeWith({{"Http/TimeoutMs", "1000"}, {"Http/CallMarginMs", "0"}});
    m_codes = {insertCompany("11111111000111", "A FARMACIA", "S")};
    holdCalls(1);

    auto a = startConsole(*slow);
    ASSERT_TRUE(eventually([&] { return requestsTo("/v1/charge/one-step").size() == 1; }));
    a->kill();
    EXPECT_TRUE(finish(*a).crashed);
    ASSERT_TRUE(eventually([&] { return claimHolder(m_codes[0]) == 0; }));
    // B comes 5 s after A's intent by the server's clock: past its own 1 s, within A's 22 s.
    db().exec("UPDATE chamada_externa SET criada = criada - INTERVAL 5 SECOND");
    auto b = startConsole(*quick);
    const Said said = finish(*b);
    EXPECT_EQ(said.exitCode, 0);
    EXPECT_EQ(said.text, success + "\n\nNão cobradas agora, porque uma cobrança anterior ficou sem confirmação:\n"
                                   "A FARMACIA: " + stillInFlight(CallKind::EfiCharge, 22000));
    EXPECT_EQ(requestsTo("/v1/charge/one-step").size(), 1u);
    EXPECT_EQ(rows("SELECT selecao FROM empresa"), QStringList({"S"}));

    releaseCalls();
    ASSERT_TRUE(eventually([&] { return chargesDone() == 1; }));
    DbTest::ageOutsideCalls(db());
    auto again = startConsole(*quick);
    EXPECT_EQ(finish(*again).text, success);
    EXPECT_EQ(requestsTo("/v1/charge/one-step").size(), 1u);
    EXPECT_EQ(rows("SELECT numero_cobranca, fk_empresa FROM efiboleto"),
              QStringList({QStringLiteral("5001|%1").arg(m_codes[0])}));
    EXPECT_EQ(rows("SELECT estado, duracao_maxima_ms FROM chamada_externa"), QStringList({"FEITA|22000"}));
    EXPECT_EQ(rows("SELECT selecao FROM empresa"), QStringList({"N"}));
}

// A's session was cut while EFI was making its charge, and by the time B looked (the
// call past its age) EFI's list still had nothing: B took it as not sent and billed
// the company. Then A's answer came. Both charges exist at EFI, so both rows stay, the
// late call is marked as the duplicate of B's, and A's run names both. Before, A's
// rows were rolled back and it promised the charge would be stored later, which never
// happened.
TEST_F(EfiRunsOnceTest, ALateAnswerAfterASecondChargeKeepsBothAndNamesThem)
{
    const std::string success = "Boleto(s) gerado(s) com sucesso";
    const auto home = homeWith({{"Http/TimeoutMs", "10000"}, {"Http/CallMarginMs", "2000"}});
    m_codes = {insertCompany("11111111000111", "A FARMACIA", "S")};
    holdCalls(1);

    auto a = startConsole(*home);
    ASSERT_TRUE(eventually([&] { return requestsTo("/v1/charge/one-step").size() == 1; }));
    const qint64 holder = claimHolder(m_codes[0]);
    ASSERT_NE(holder, 0);
    db().exec("KILL :id", {{":id", holder}});
    ASSERT_TRUE(eventually([&] { return claimHolder(m_codes[0]) == 0; }));
    DbTest::ageOutsideCalls(db());

    EXPECT_EQ(runHere(*home, list()), success);
    releaseCalls();
    const Said said = finish(*a);

    const PendingCall late = storedCall(CallKind::EfiCharge, "DUPLICADA");
    const PendingCall other = storedCall(CallKind::EfiCharge, "FEITA");
    ASSERT_NE(late.id, 0);
    ASSERT_NE(other.id, 0);
    EXPECT_EQ(said.exitCode, 0);
    const DuplicateCall duplicate{late, other};
    EXPECT_EQ(said.text, success + "\n\nCobranças em duplicidade:\nA FARMACIA: " + duplicate.text().toStdString());
    EXPECT_EQ(rows("SELECT duplicada_com FROM chamada_externa WHERE id = :id", {{":id", late.id}}),
              QStringList({QString::number(other.id)}));
    // B's charge was made first (A's was held), and both are stored for the company.
    EXPECT_EQ(rows("SELECT numero_cobranca, fk_empresa FROM efiboleto ORDER BY numero_cobranca"),
              QStringList({QStringLiteral("5001|%1").arg(m_codes[0]), QStringLiteral("5002|%1").arg(m_codes[0])}));
    EXPECT_EQ(requestsTo("/v1/charge/one-step").size(), 2u);
}

// The charge went out on the connection the token came on and EFI took longer than the
// console's time-out: it may still be made, so it is no charge that never left, whatever
// the transport saw of the connection. The company waits and is not charged again.
TEST_F(EfiRunsOnceTest, AChargeThatTimedOutIsNotTakenAsNeverSent)
{
    const auto home = homeWith({{"Http/TimeoutMs", "500"}, {"Http/CallMarginMs", "5000"}});
    m_codes = {insertCompany("11111111000111", "A FARMACIA", "S")};
    holdCalls(1);
    const std::string first = runHere(*home, list());
    const std::string unconfirmed = "Boleto(s) gerado(s) com sucesso\n\nCobranças desta geração ainda sem confirmação "
                                    "(as empresas continuam marcadas):\nA FARMACIA: ";
    EXPECT_EQ(first.substr(0, unconfirmed.size()), unconfirmed) << first;
    EXPECT_EQ(rows("SELECT estado FROM chamada_externa"), QStringList({"PENDENTE"}));

    EXPECT_EQ(runHere(*home, list()), "Boleto(s) gerado(s) com sucesso\n\nNão cobradas agora, porque uma cobrança "
                                      "anterior ficou sem confirmação:\nA FARMACIA: " +
                                          stillInFlight(CallKind::EfiCharge, 500 + 5000));
    EXPECT_EQ(requestsTo("/v1/charge/one-step").size(), 1u);
    releaseCalls();
}

// EFI's token came, then the charge could not even connect (EFI went down): the
// charge provably never left, so it is recorded as not sent, the company is free and
// keeps its mark, and the user reads the network failure. The next run with EFI up
// bills each company once. Before, the call stayed pending and blocked the company
// until a lookup could settle it.
TEST_F(EfiRunsOnceTest, AChargeThatNeverLeftLeavesTheCompanyFreeAndMarked)
{
    m_codes = {insertCompany("11111111000111", "A FARMACIA", "S"), insertCompany("22222222000122", "B FARMACIA", "S")};
    testsupport::TcpProxy efi("127.0.0.1", m_server.port());
    const auto down = std::make_unique<ModelTestHome>(std::map<std::string, std::string>{
        {"EFI/ApiUrl", "http://127.0.0.1:" + std::to_string(efi.port())}, {"EFI/ClientId", "id"},
        {"EFI/ClientSecret", "secret"}, {"Lookups/ViaCEP", m_server.baseUrl()}});
    // The token is given; by the time the charge connects, nothing listens there.
    m_beforeToken = [&efi] { efi.stopListening(); };

    const std::string said = runHere(*down, list());
    m_beforeToken = nullptr;
    const std::string refused = "EFI: Não foi possível conectar a 127.0.0.1:" + std::to_string(efi.port()) +
                                ": conexão recusada.";
    EXPECT_EQ(said, refused + "\n\nA geração de boletos parou em A FARMACIA; não foram tentadas, e continuam marcadas: "
                              "B FARMACIA. Boletos gerados antes: 0.");
    EXPECT_EQ(requestsTo("/v1/charge/one-step").size(), 0u);
    EXPECT_EQ(rows("SELECT estado, resultado FROM chamada_externa"),
              QStringList({"NAO_ENVIADA|" + QString::fromStdString(refused)}));
    EXPECT_EQ(rows("SELECT selecao FROM empresa ORDER BY codigo"), QStringList({"S", "S"}));

    EXPECT_EQ(runHere(m_home, list()), "Boleto(s) gerado(s) com sucesso");
    EXPECT_EQ(requestsTo("/v1/charge/one-step").size(), 2u);
    EXPECT_EQ(rows("SELECT e.razao, COUNT(b.codigo) FROM empresa e LEFT JOIN efiboleto b ON b.fk_empresa = e.codigo"
                   " GROUP BY e.codigo ORDER BY e.codigo"),
              QStringList({"A FARMACIA|1", "B FARMACIA|1"}));
    EXPECT_EQ(rows("SELECT estado FROM chamada_externa WHERE estado = 'PENDENTE'"), QStringList());
}

} // namespace
