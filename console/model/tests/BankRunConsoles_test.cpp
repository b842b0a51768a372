// Several consoles (each a process of its own, bank_run_driver) running the marked
// bank run over the same companies against the real MariaDB and the fake bank, with a
// second console, a stale list, a console killed after the bank answered, the
// connection cut while the row is written and the COMMIT's answer lost. Before, each of
// these registered some company twice or lost what the bank had registered.
#include "outside/OutsideCalls.h"

#include "BillingFixture.h"
#include "ScopedEnv.h"
#include "TcpProxy.h"

#include "common/Process.h"

#include <nlohmann/json.hpp>

#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace billingtest;

namespace {

struct ConsoleResult {
    int exitCode = -1;
    int signal = 0;
    std::string output;
};

enum class Fault { None, KillAfterRegistration, CutRowWrite, SwallowCommit };

class BankRunConsolesTest : public BillingTest {
protected:
    // An installation for the consoles: the fake bank, and the database directly or
    // through the proxy.
    std::unique_ptr<ModelTestHome> consoleHome(int proxyPort = 0)
    {
        std::map<std::string, std::string> keys = {{"BoletoBB/OAuthUrl", m_server.baseUrl() + "/oauth/token"},
                                                   {"BoletoBB/ApiUrl", m_server.baseUrl()},
                                                   {"BoletoBB/ClientId", "client-id"},
                                                   {"BoletoBB/ClientSecret", "client-secret"},
                                                   {"BoletoBB/DeveloperKey", "devkey"},
                                                   {"BoletoBB/Convenio", "1234567"},
                                                   {"Representative/MasterCnpj", master.toStdString()}};
        if (proxyPort != 0) {
            keys["Database/Server"] = "127.0.0.1";
            keys["Database/Port"] = std::to_string(proxyPort);
            keys["Database/Socket"] = "";
        }
        return std::make_unique<ModelTestHome>(keys);
    }

    // One console's marked run over a list whose rows all say "S".
    static ConsoleResult runConsole(const ModelTestHome& home, const std::vector<int>& codes)
    {
        std::vector<std::string> argv = {CARVOMEL_BANK_RUN_DRIVER, home.dir().path().string(), master.toStdString(),
                                         master.toStdString(), "marked"};
        for (int codigo : codes)
            argv.push_back(std::to_string(codigo));
        char name[] = "/tmp/bank-run-console.XXXXXX";
        const int out = ::mkstemp(name);
        common::ProcessOptions options;
        options.stdoutFd = out;
        options.searchPath = false;
        options.timeLimit = std::chrono::seconds(60);
        const common::ProcessResult result = common::runProcess(argv, options);
        ::close(out);
        QFile file(name);
        file.open(QIODevice::ReadOnly);
        ConsoleResult console{result.exitCode, result.signal, file.readAll().toStdString()};
        ::unlink(name);
        return console;
    }

    // A console that died or was cut loses its claims when the server ends its session,
    // which the server notices a moment later: wait for that, not for a fixed time.
    void waitUntilNoConsoleHolds(const std::vector<int>& codes)
    {
        for (int codigo : codes) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!Claim::take(db(), Claim::Target::Company, codigo) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The registrations the bank got, by the payer's CNPJ.
    std::map<std::string, int> registrationsByPayer() const
    {
        std::map<std::string, int> count;
        for (const auto& r : requestsTo("/cobrancas/v2/boletos"))
            ++count[std::to_string(nlohmann::json::parse(r.body).at("pagador").at("numeroInscricao").get<long long>())];
        return count;
    }
};

} // namespace

TEST_F(BankRunConsolesTest, EveryMarkedCompanyIsRegisteredAndStoredExactlyOnce)
{
    struct Scenario {
        const char* name;
        int consoles;  // at once in the first round
        Fault fault;   // of the first round's console
        // What the first round's console(s) told, checked on each one's output.
        std::function<void(const ConsoleResult&)> told;
        int billedByTheReRun;  // the same list run again afterwards
    };
    const auto billedAll = [](const ConsoleResult& c) {
        EXPECT_EQ(c.exitCode, 0);
        EXPECT_EQ(c.output, "billed=4\n");
    };
    const std::vector<Scenario> scenarios = {
        {"two consoles at once", 2, Fault::None,
         [](const ConsoleResult& c) {
             EXPECT_EQ(c.exitCode, 0);
             EXPECT_EQ(c.output.rfind("billed=", 0), 0u) << c.output;
         },
         0},
        {"one console, then a stale list", 1, Fault::None, billedAll, 0},
        {"killed after the bank answered", 1, Fault::KillAfterRegistration,
         [](const ConsoleResult& c) {
             EXPECT_EQ(c.signal, SIGABRT);
             EXPECT_EQ(c.output, "");
         },
         4},
        {"connection cut while the row is written", 1, Fault::CutRowWrite,
         [](const ConsoleResult& c) {
             EXPECT_EQ(c.exitCode, 1);
             const std::string told = "error=O boleto 1 de EMPRESA ";
             EXPECT_EQ(c.output.substr(0, told.size()), told) << c.output;
             EXPECT_NE(c.output.find("foi registrado no banco, mas a gravação não se confirmou"), std::string::npos) << c.output;
             EXPECT_NE(c.output.find("Se faltar, ele será conferido no banco na próxima geração de boletos do Banco do "
                                     "Brasil desta empresa e gravado se for como foi enviado; nenhum novo registro desta "
                                     "empresa será feito antes disso."),
                       std::string::npos)
                 << c.output;
         },
         4},
        {"COMMIT answer lost", 1, Fault::SwallowCommit, billedAll, 0},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        for (const char* table : {"empresa", "boletobb", "chamada_externa"})
            db().exec(QString("DELETE FROM %1").arg(table));
        db().exec("UPDATE numero_boleto_generator SET nboleto = 0");
        m_server.clearRequests();
        std::vector<int> codes;
        const std::vector<QString> cnpjs = {"11111111000111", "22222222000122", "33333333000133", "44444444000144"};
        for (const QString& cnpj : cnpjs)
            codes.push_back(insertCompany(cnpj, "X", "S"));
        db().exec("UPDATE empresa SET razao = CONCAT('EMPRESA ', codigo)");

        testsupport::TcpProxy proxy(DbTest::settings().host.toStdString(), DbTest::settings().port);
        const auto direct = consoleHome();
        const auto throughProxy = consoleHome(proxy.port());
        const ModelTestHome& first = s.fault == Fault::CutRowWrite || s.fault == Fault::SwallowCommit ? *throughProxy : *direct;
        if (s.fault == Fault::CutRowWrite)
            proxy.cutOn("INSERT INTO boletobb");
        if (s.fault == Fault::SwallowCommit)
            proxy.swallowAnswerTo("COMMIT");

        std::vector<ConsoleResult> results(static_cast<size_t>(s.consoles));
        {
            std::optional<testsupport::ScopedEnv> kill;
            if (s.fault == Fault::KillAfterRegistration)
                kill.emplace("CARVOMEL_KILL_AFTER_REGISTRATION", "1");
            std::vector<std::thread> consoles;
            for (auto& result : results)
                consoles.emplace_back([&] { result = runConsole(first, codes); });
            for (auto& console : consoles)
                console.join();
        }
        for (const ConsoleResult& result : results)
            s.told(result);
        if (&first == throughProxy.get()) {
            EXPECT_EQ(proxy.cuts(), 1);  // the fault did strike
        }
        if (s.consoles == 2) {
            // Together they billed each company once; what one skipped the other billed.
            int billed = 0;
            for (const ConsoleResult& result : results)
                billed += std::stoi(result.output.substr(7));
            EXPECT_EQ(billed, 4) << results[0].output << results[1].output;
        }

        waitUntilNoConsoleHolds(codes);
        // The list as it was loaded before: every row still says "S".
        const ConsoleResult again = runConsole(*direct, codes);
        EXPECT_EQ(again.exitCode, 0) << again.output;
        EXPECT_EQ(again.output, "billed=" + std::to_string(s.billedByTheReRun) + "\n");

        std::map<std::string, int> once;
        for (const QString& cnpj : cnpjs)
            once[cnpj.toStdString()] = 1;
        EXPECT_EQ(registrationsByPayer(), once);
        EXPECT_EQ(rows("SELECT fk_cnpj, COUNT(*) FROM boletobb GROUP BY fk_cnpj ORDER BY fk_cnpj"),
                  QStringList({"11111111000111|1", "22222222000122|1", "33333333000133|1", "44444444000144|1"}));
        EXPECT_EQ(rows("SELECT DISTINCT selecao FROM empresa"), QStringList({"N"}));
        EXPECT_EQ(rows("SELECT estado, COUNT(*) FROM chamada_externa GROUP BY estado"), QStringList({"FEITA|4"}));
    }
}
