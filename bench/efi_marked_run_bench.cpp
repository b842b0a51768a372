// The marked-company EFI run over 500 companies next to its floor, against the same
// fake API on loopback and the same MariaDB.
//
// The run, for each marked company: the postal-code check of the payer, a token and
// the charge, the charge row stored with the mark cleared and the count written in one
// transaction, a token and the resend; the marks read once before and cleared after.
//
// The floor does the same work bare: the requests the run sent, again byte for byte
// with libcurl (HttpReplay: same headers and bodies, same answers) on one kept
// connection per service, as the postal-code service and the EFI API are two hosts
// for the run too, and the same database work through statements prepared once on a
// connection of its own: the marks read once, per company the transaction with the
// same insert (the row the run wrote for that company) and the same mark-and-count
// statement, the marks cleared at the end. Before timing, the bench checks that the
// server saw the same requests from both sides and that both left the same rows.
//
// The sides alternate round by round; the ratio of the per-side medians is what the
// run adds (goal: at most 1.2). Not a test: it prints.
//
//   efi_marked_run_bench [ROUNDS]     default 5
// Needs the CARVOMEL_TEST_DB_* variables of a running MariaDB (scripts/test.sh sets
// them for ctest; export them by hand for a local server).
#include "rules/EfiBoletoRuns.h"

#include "controller/ControllerEFIBoleto.h"

#include "BenchSupport.h"
#include "FakeHttpServer.h"
#include "HttpReplay.h"
#include "ModelTestHome.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <curl/curl.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int companies = 500;
constexpr int requestsPerCompany = 5;
using Clock = std::chrono::steady_clock;
const ResellerScope master{QStringLiteral("00000000000191"), QStringLiteral("00000000000191")};

const QString chargeColumns = QStringLiteral("codigo_barras, qrcode, qrcode_img, link, pdf, vencimento, "
                                             "numero_cobranca, status, total, fk_cnpj, banco, dataprocessamento, "
                                             "valorpago, tipoboleto, fk_empresa");

std::string chargeAnswer(int id)
{
    return R"({"code": 200, "data": {"barcode": "36490.00019", "pix": {"qrcode": "00020101PIX", "qrcode_image": "I"},
      "link": "https://pay.exemplo.com.br/1", "pdf": {"charge": "https://download.exemplo.com.br/1.pdf"},
      "expire_at": "2026-03-10", "charge_id": )" + std::to_string(id) + R"(, "status": "waiting", "total": 15050}})";
}

QSqlQuery prepared(DbConnection& db, const QString& sql)
{
    QSqlQuery query(db.database());
    if (!query.prepare(sql))
        throw std::runtime_error(query.lastError().text().toStdString());
    return query;
}

void execute(QSqlQuery& query)
{
    if (!query.exec())
        throw std::runtime_error(query.lastError().text().toStdString());
}

// Marks back on and no charge rows, before each side.
void reset(DbConnection& db)
{
    db.exec("DELETE FROM efiboleto");
    db.exec("UPDATE empresa SET selecao = 'S', boletosabertos = 0");
}

// What both sides must leave behind: every charge row but its key and moment, and
// every company's mark and count.
std::string outcome(DbConnection& db)
{
    std::string text;
    for (const QString& sql :
         {QStringLiteral("SELECT codigo_barras, qrcode, qrcode_img, link, pdf, vencimento, numero_cobranca, status, "
                         "total, fk_cnpj, banco, valorpago, tipoboleto, fk_empresa FROM efiboleto ORDER BY codigo"),
          QStringLiteral("SELECT codigo, selecao, boletosabertos FROM empresa ORDER BY codigo")}) {
        QSqlQuery q = db.select(sql);
        while (q.next()) {
            for (int i = 0; i < q.record().count(); ++i)
                text += q.value(i).toString().toStdString() + '|';
            text += '\n';
        }
    }
    return text;
}

struct MarkedRun {
    DbConnection& db;
    InstallationSettings settings;
    std::atomic<int>& nextId;
    double operator()()
    {
        std::vector<CompanyRow> rows;
        QSqlQuery q = db.select("SELECT * FROM empresa ORDER BY razao, codigo");
        while (q.next())
            rows.push_back(CompanyRow::fromRecord(q.record()));
        auto efi = TControllerEFIBoleto::New(settings);
        nextId = 1;
        const auto start = Clock::now();
        const int billed = EfiBoletoRuns(*efi, db, master).runMarked(rows);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (billed != companies)
            throw std::runtime_error("billed " + std::to_string(billed) + " of " + std::to_string(companies));
        return seconds;
    }
};

// The floor of the run: its requests replayed, its statements prepared once.
class BareRun {
public:
    BareRun(const std::string& baseUrl, const std::vector<testsupport::RecordedRequest>& requests,
            std::atomic<int>& nextId)
        : m_postalCodes(baseUrl), m_efi(baseUrl), m_db(DbTest::settings()), m_nextId(nextId)
    {
        if (requests.size() != std::size_t(companies * requestsPerCompany))
            throw std::runtime_error("the run sent " + std::to_string(requests.size()) + " requests");
        std::vector<testsupport::RecordedRequest> postalCodes, efi;
        for (const auto& r : requests)
            (r.path.rfind("/ws/", 0) == 0 ? postalCodes : efi).push_back(r);
        if (postalCodes.size() != std::size_t(companies))
            throw std::runtime_error("the run checked " + std::to_string(postalCodes.size()) + " postal codes");
        m_postalCodes.load(postalCodes);
        m_efi.load(efi);
        m_db.open();
        // The rows the run wrote, one per company in the order it billed them.
        QSqlQuery rows = m_db.select("SELECT " + chargeColumns + " FROM efiboleto ORDER BY codigo");
        while (rows.next())
            m_rows.push_back(rows.record());
        if (m_rows.size() != std::size_t(companies))
            throw std::runtime_error("the run wrote " + std::to_string(m_rows.size()) + " rows");
        QStringList names;
        for (int i = 0; i < m_rows.front().count(); ++i)
            names << u':' + m_rows.front().fieldName(i);
        m_marks = prepared(m_db, "SELECT codigo, selecao FROM empresa WHERE selecao = 'S'");
        m_insert = prepared(m_db, "INSERT INTO efiboleto (" + chargeColumns + ") VALUES (" + names.join(", ") + ")");
        m_stored = prepared(m_db, BillingCompany::chargeStoredStatement(master));
        m_clear = prepared(m_db, "UPDATE empresa SET selecao = 'N' WHERE 1 = 1");
        QSqlQuery codes = m_db.select("SELECT fk_empresa, fk_cnpj FROM efiboleto ORDER BY codigo");
        while (codes.next())
            m_companies.emplace_back(codes.value(0).toInt(), codes.value(1).toString());
    }

    double operator()()
    {
        m_nextId = 1;
        const auto start = Clock::now();
        execute(m_marks);
        while (m_marks.next()) {
        }
        std::size_t request = 0;
        for (std::size_t c = 0; c < m_rows.size(); ++c) {
            m_postalCodes.send(c);
            for (int i = 0; i < 2; ++i)  // token, charge
                m_efi.send(request++);
            if (!m_db.database().transaction())
                throw std::runtime_error("START TRANSACTION failed");
            for (int i = 0; i < m_rows[c].count(); ++i)
                m_insert.bindValue(i, m_rows[c].value(i));
            // The row carries the moment it was stored, as the run's does.
            m_insert.bindValue(QStringLiteral(":dataprocessamento"), QDateTime::currentDateTime());
            execute(m_insert);
            m_stored.bindValue(QStringLiteral(":codigo"), m_companies[c].first);
            m_stored.bindValue(QStringLiteral(":cnpj"), m_companies[c].second);
            execute(m_stored);
            if (!m_db.database().commit())
                throw std::runtime_error("COMMIT failed");
            for (int i = 0; i < 2; ++i)  // token, resend
                m_efi.send(request++);
        }
        execute(m_clear);
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    benchsupport::HttpReplay m_postalCodes;
    benchsupport::HttpReplay m_efi;
    DbConnection m_db;
    std::atomic<int>& m_nextId;
    std::vector<QSqlRecord> m_rows;
    std::vector<std::pair<int, QString>> m_companies;
    QSqlQuery m_marks, m_insert, m_stored, m_clear;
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

int compare(int rounds)
{
    testsupport::FakeHttpServer server;
    std::atomic<int> nextId{1};
    // Answers as the services send them, with a charset: the fake server then does not
    // compress them, so its own compression work does not hide what the run adds.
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

    // A first run, untimed: its requests are what the floor replays, its rows what the
    // floor writes; then the floor once, untimed, and both compared.
    MarkedRun run{db, home.settings(), nextId};
    reset(db);
    server.clearRequests();
    run();
    const auto runRequests = server.requests();
    const std::string runOutcome = outcome(db);
    BareRun bare(server.baseUrl(), runRequests, nextId);
    reset(db);
    server.clearRequests();
    bare();
    if (benchsupport::sentParts(server.requests()) != benchsupport::sentParts(runRequests)) {
        std::fprintf(stderr, "the sides sent different requests\n");
        return 1;
    }
    if (outcome(db) != runOutcome) {
        std::fprintf(stderr, "the sides left different rows\n");
        return 1;
    }

    std::vector<double> runs, bares, runCpu, bareCpu;
    const auto timed = [&](auto& side, std::vector<double>& wall, std::vector<double>& cpu) {
        reset(db);
        server.clearRequests();
        const double before = cpuSeconds();
        wall.push_back(side());
        cpu.push_back(cpuSeconds() - before);
    };
    for (int round = 0; round < rounds; ++round) {
        // Alternate which side goes first, so warm-up and drift fall on both.
        if (round % 2 == 0) {
            timed(run, runs, runCpu);
            timed(bare, bares, bareCpu);
        } else {
            timed(bare, bares, bareCpu);
            timed(run, runs, runCpu);
        }
        std::printf("round %d: marked run %.3f s, floor %.3f s\n", round + 1, runs.back(), bares.back());
        std::fflush(stdout);
    }
    std::printf("%d companies, %d requests and one transaction each: marked run %.3f s (%.2f ms/company), "
                "floor %.3f s (%.2f ms/company)\n",
                companies, requestsPerCompany, median(runs), median(runs) * 1000 / companies, median(bares),
                median(bares) * 1000 / companies);
    std::printf("CPU of this process (fake server included): marked run %.3f s, floor %.3f s\n", median(runCpu),
                median(bareCpu));
    std::printf("marked run / floor (medians of %d rounds): %.2f\n", rounds, median(runs) / median(bares));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: efi_marked_run_bench [ROUNDS]\n");
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    BenchSchema::SetUpTestSuite();
    int result = 1;
    try {
        result = compare(rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    BenchSchema::TearDownTestSuite();
    curl_global_cleanup();
    return result;
}
