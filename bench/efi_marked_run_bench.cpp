// The marked-company EFI run over 500 companies (for each: the postal-code check of
// the payer, a token and the charge, the charge row stored with the mark cleared in
// one transaction, a token and the resend, the count written) next to the bare round
// trips of the same five requests per company with libcurl on one kept connection,
// against the same fake API on loopback. The sides alternate, three rounds each; the
// ratio of the medians is what the run adds to the network. Not a test: it prints.
// Needs the CARVOMEL_TEST_DB_* variables of a running MariaDB (scripts/test.sh sets
// them for ctest; export them by hand for a local server).
#include "rules/EfiBoletoRuns.h"

#include "controller/ControllerEFIBoleto.h"
#include "core/DocumentOpener.h"

#include "BenchSupport.h"
#include "FakeHttpServer.h"
#include "ModelTestHome.h"

#include <QCoreApplication>
#include <QSqlRecord>

#include <curl/curl.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int companies = 500;
using Clock = std::chrono::steady_clock;

std::string chargeAnswer(int id)
{
    return R"({"code": 200, "data": {"barcode": "36490.00019", "pix": {"qrcode": "00020101PIX", "qrcode_image": "I"},
      "link": "https://pay.exemplo.com.br/1", "pdf": {"charge": "https://download.exemplo.com.br/1.pdf"},
      "expire_at": "2026-03-10", "charge_id": )" + std::to_string(id) + R"(, "status": "waiting", "total": 15050}})";
}

const std::string chargeBody =
    R"({"items":[{"name":"Licença Softwere","value":15050,"amount":1}],"payment":{"banking_billet":{"customer":)"
    R"({"name":"FARMACIA 0001","juridical_person":{"corporate_name":"FARMACIA 0001","cnpj":"10000000000001"},)"
    R"("email":"contato@farmacia.com.br","phone_number":"86999123456","address":{"street":"RUA A","number":"10",)"
    R"("neighborhood":"CENTRO","zipcode":"64000100","city":"TERESINA","complement":"","state":"PI"}},)"
    R"("expire_at":"2026-03-10","configurations":{"fine":200,"interest":33},"message":""}}})";

size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// The same five requests per company, nothing else.
double bareRoundTrips(const std::string& base)
{
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    // The console's client asks for compressed answers; so do these, to send the same.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_slist* json = curl_slist_append(nullptr, "Content-Type: application/json");
    const auto post = [&](const std::string& path, const std::string& body, bool basic) {
        curl_easy_setopt(curl, CURLOPT_URL, (base + path).c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, json);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
        curl_easy_setopt(curl, CURLOPT_USERPWD, basic ? "id:secret" : nullptr);
        curl_easy_perform(curl);
    };
    const auto start = Clock::now();
    for (int i = 0; i < companies; ++i) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_URL, (base + "/ws/64000100/json/").c_str());
        curl_easy_perform(curl);
        post("/v1/authorize", R"({"grant_type":"client_credentials"})", true);
        post("/v1/charge/one-step", chargeBody, false);
        post("/v1/authorize", R"({"grant_type":"client_credentials"})", true);
        post("/v1/charge/1/billet/resend", R"({"email":"contato@farmacia.com.br"})", false);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    curl_slist_free_all(json);
    curl_easy_cleanup(curl);
    return seconds;
}

struct MarkedRun {
    DbConnection& db;
    InstallationSettings settings;
    double operator()()
    {
        db.exec("DELETE FROM efiboleto");
        db.exec("UPDATE empresa SET selecao = 'S', boletosabertos = 0");
        std::vector<CompanyRow> rows;
        QSqlQuery q = db.select("SELECT * FROM empresa ORDER BY razao, codigo");
        while (q.next())
            rows.push_back(CompanyRow::fromRecord(q.record()));
        auto efi = TControllerEFIBoleto::New(settings);
        const auto start = Clock::now();
        const int billed = EfiBoletoRuns(*efi, db, {"00000000000191", "00000000000191"}).runMarked(rows);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (billed != companies)
            std::fprintf(stderr, "billed %d of %d\n", billed, companies);
        return seconds;
    }
};

// CPU seconds this process spent so far (user and system).
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    BenchSchema::SetUpTestSuite();
    {
        testsupport::FakeHttpServer server;
        std::atomic<int> nextId{1};
        // Answers as the services send them, with a charset: the fake server then does not
        // compress them, so its own brotli work does not hide what the run adds.
        const std::string json = "application/json; charset=utf-8";
        server.setHandler([&](const testsupport::RecordedRequest& r) {
            if (r.path == "/v1/authorize")
                return testsupport::FakeResponse(200, R"({"access_token": "tok-1", "expires_in": 600})", json);
            if (r.path == "/v1/charge/one-step")
                return testsupport::FakeResponse(200, chargeAnswer(nextId++), json);
            if (r.path.rfind("/ws/", 0) == 0)
                return testsupport::FakeResponse(200, R"({"cep": "64000-100", "logradouro": "Rua A"})", json);
            return testsupport::FakeResponse(200, R"({"code": 200})", json);
        });
        ModelTestHome home({{"EFI/ApiUrl", server.baseUrl()},
                            {"EFI/ClientId", "id"},
                            {"EFI/ClientSecret", "secret"},
                            {"Lookups/ViaCEP", server.baseUrl()}});
        DbConnection db(DbTest::settings());
        db.open();
        db.exec("DELETE FROM empresa");
        for (int i = 1; i <= companies; ++i)
            db.exec("INSERT INTO empresa (cnpj, razao, endereco, numero, bairro, cidade, uf, cep, email, fone, data, "
                    "vencimento, ativo, selecao, vlmensal, cnpj_representante) VALUES (:cnpj, :razao, 'RUA A', '10', "
                    "'CENTRO', 'TERESINA', 'PI', '64000100', 'contato@farmacia.com.br', '86999123456', '2025-01-01', "
                    "'2026-03-10', 'S', 'S', 150.50, '00000000000191')",
                    {{":cnpj", QString::number(10000000000000LL + i)},
                     {":razao", QStringLiteral("FARMACIA %1").arg(i, 4, 10, QLatin1Char('0'))}});

        MarkedRun run{db, home.settings()};
        std::vector<double> runs, bare, runCpu, bareCpu;
        const auto timed = [](auto&& side, std::vector<double>& wall, std::vector<double>& cpu) {
            const double before = cpuSeconds();
            wall.push_back(side());
            cpu.push_back(cpuSeconds() - before);
        };
        const auto bareSide = [&] { return bareRoundTrips(server.baseUrl()); };
        for (int round = 0; round < 3; ++round) {
            // Alternate which side goes first, so warm-up and drift fall on both.
            if (round % 2 == 0) {
                timed(run, runs, runCpu);
                timed(bareSide, bare, bareCpu);
            } else {
                timed(bareSide, bare, bareCpu);
                timed(run, runs, runCpu);
            }
            std::printf("round %d: marked run %.3f s, bare round trips %.3f s\n", round + 1, runs.back(), bare.back());
            std::fflush(stdout);
        }
        std::printf("%d companies, 5 requests each: marked run %.3f s (%.2f ms/company), bare %.3f s (%.2f ms/company)\n",
                    companies, median(runs), median(runs) * 1000 / companies, median(bare),
                    median(bare) * 1000 / companies);
        std::printf("marked run / bare round trips (medians of three): %.2f\n", median(runs) / median(bare));
        std::printf("CPU of this process (fake server included): marked run %.3f s, bare %.3f s\n", median(runCpu),
                    median(bareCpu));
    }
    BenchSchema::TearDownTestSuite();
    curl_global_cleanup();
    return 0;
}
