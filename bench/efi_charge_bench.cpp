// One EFI charge through the client (a token, the body built from the entity, the
// one-step charge, the answer read and the efiboleto row inserted) next to its floor:
// the same two requests sent again byte for byte with bare libcurl on one kept
// connection (HttpReplay: same headers, bodies and token request, same answers and
// encoding from the same fake API) and the same row written by a statement prepared
// once, in autocommit as the client writes it. Both sides speak TLS to the fake API,
// as the API is https: the client trusts the test authority through its CA bundle
// setting, the floor through libcurl's own with the same verification. Before timing,
// the bench checks that the server saw the same requests from both sides and that both
// wrote the same row.
//
// The fake API answers as the services do, with a charset, so it does not compress:
// its own compression work would weigh on both sides and hide what the client adds.
// The sides alternate round by round, a round being a charge of each by default, so a
// burst of load on the machine (the database's log flush above all) falls on both; a
// repetition's ratio is that of the per-side medians, and the figure is the median of
// five repetitions (goal: at most 1.2), and the same of the CPU time per charge of each
// side's own thread (goal: at most 1.2 too). All of it twice: with the server's commits
// as configured and with cheap commits (CheapCommits), where no disk wait hides CPU.
// Peak memory: each side makes its objects and runs one
// repetition's charges in a process forked for it. Not a test: it prints.
//
//   efi_charge_bench [ROUNDS [CHARGES_PER_ROUND]]     default 200 rounds of 1
// Needs the CARVOMEL_TEST_DB_* variables of a running MariaDB (scripts/test.sh sets
// them for ctest; export them by hand for a local server).
#include "efi/EFIBoletoService.h"

#include "BenchSupport.h"
#include "FakeHttpServer.h"
#include "HttpReplay.h"
#include "TestCertificates.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string json = "application/json; charset=utf-8";
const std::string tokenAnswer = R"({"access_token": "tok-1", "expires_in": 600})";
const std::string chargeAnswer = R"({"code": 200, "data": {"barcode": "36490.00019 00000.000000",
  "pix": {"qrcode": "00020101PIX", "qrcode_image": "data:image/svg"}, "link": "https://pay.exemplo.com.br/1",
  "pdf": {"charge": "https://download.exemplo.com.br/pdf/v1/abc.pdf"}, "expire_at": "2026-03-10",
  "charge_id": 778899, "status": "waiting", "total": 15000, "payment": "banking_billet"}})";
const QDateTime moment(QDate(2026, 3, 1), QTime(10, 0, 0));

const QString columns = QStringLiteral("codigo_barras, qrcode, qrcode_img, link, pdf, vencimento, numero_cobranca, "
                                       "status, total, fk_cnpj, banco, dataprocessamento, valorpago, tipoboleto, "
                                       "fk_empresa");

common::HttpSettings http(const std::string& caBundle)
{
    common::HttpSettings s;
    s.caBundle = caBundle;
    s.connectTimeoutMs = 2000;
    s.timeoutMs = 5000;
    return s;
}

void fill(TEFIBoleto& entity)
{
    entity.FK_EMPRESA(5).TOTAL(Money::fromCents(15050)).VENCIMENTO("10/03/2026").TIPOBOLETO("Licença Softwere");
    entity.Nome("FARMACIA BOA SAUDE").Logradouro("RUA A").Numero("1000").Bairro("CENTRO").Municipio("TERESINA");
    entity.UF("PI").Email("contato@boasaude.com.br").CPF("12345678000190");
}

// The last row written, every column but the key, as text.
std::string lastRow(DbConnection& db)
{
    QSqlQuery q = db.select("SELECT " + columns + " FROM efiboleto ORDER BY codigo DESC LIMIT 1");
    std::string text;
    if (q.next())
        for (int i = 0; i < q.record().count(); ++i)
            text += q.value(i).toString().toStdString() + '|';
    return text;
}

// The floor: the recorded requests again, then the same row through a statement
// prepared once on a connection of its own.
class BareCharge {
public:
    BareCharge(const std::string& baseUrl, const std::string& caFile,
               const std::vector<testsupport::RecordedRequest>& requests, const QSqlRecord& row)
        : m_http(baseUrl, caFile), m_db(DbTest::settings()), m_row(row)
    {
        m_http.load(requests);
        m_db.open();
        m_insert = QSqlQuery(m_db.database());
        QStringList names;
        for (int i = 0; i < row.count(); ++i)
            names << u':' + row.fieldName(i);
        if (!m_insert.prepare("INSERT INTO efiboleto (" + columns + ") VALUES (" + names.join(", ") + ")"))
            throw std::runtime_error(m_insert.lastError().text().toStdString());
    }

    void charge()
    {
        for (std::size_t i = 0; i < m_http.size(); ++i)
            m_http.send(i);
        for (int i = 0; i < m_row.count(); ++i)
            m_insert.bindValue(i, m_row.value(i));
        if (!m_insert.exec())
            throw std::runtime_error(m_insert.lastError().text().toStdString());
    }

private:
    benchsupport::HttpReplay m_http;
    DbConnection m_db;
    QSqlRecord m_row;
    QSqlQuery m_insert;
};

// The client with its entity, made where it runs (a forked side makes its own).
struct ClientSide {
    ClientSide(const std::string& baseUrl, const std::string& caFile)
        : client(entity, efiSettings(baseUrl), http(caFile), DbTest::settings())
    {
        client.setClock([] { return moment; });
    }
    static EfiSettings efiSettings(const std::string& baseUrl)
    {
        EfiSettings efi;
        efi.apiUrl = QString::fromStdString(baseUrl);
        efi.clientId = QStringLiteral("Client_Id_0123456789abcdef0123456789abcdef01234567");
        efi.clientSecret = QStringLiteral("Client_Secret_fedcba9876543210fedcba9876543210fedcba98");
        return efi;
    }
    void charge()
    {
        fill(entity);
        client.charge();
    }

    TEFIBoleto entity;
    TModelEFIBoleto client;
};

int run(int rounds, int perRound)
{
    const testsupport::TestCertificates certificates;
    testsupport::FakeHttpServer server(testsupport::TlsFiles{certificates.serverCert(), certificates.serverKey(), {}});
    server.on("POST", "/v1/authorize", testsupport::FakeResponse(200, tokenAnswer, json));
    server.on("POST", "/v1/charge/one-step", testsupport::FakeResponse(200, chargeAnswer, json));
    const std::string caFile = certificates.caFile();
    DbConnection db(DbTest::settings());
    db.open();
    db.exec("DELETE FROM efiboleto");

    ClientSide client(server.baseUrl(), caFile);
    // The first charge of an entity carries an empty message, every later one the
    // fixed text: the floor replays a later one.
    client.charge();
    server.clearRequests();
    client.charge();
    const auto clientRequests = server.requests();
    const std::string clientRow = lastRow(db);
    QSqlQuery stored = db.select("SELECT " + columns + " FROM efiboleto ORDER BY codigo DESC LIMIT 1");
    stored.next();
    QSqlRecord row = stored.record();

    BareCharge bare(server.baseUrl(), caFile, clientRequests, row);
    server.clearRequests();
    bare.charge();
    if (benchsupport::sentParts(server.requests()) != benchsupport::sentParts(clientRequests)) {
        std::fprintf(stderr, "the sides sent different requests:\n--- client\n%s--- bare\n%s",
                     benchsupport::sentParts(clientRequests).c_str(),
                     benchsupport::sentParts(server.requests()).c_str());
        return 1;
    }
    if (lastRow(db) != clientRow) {
        std::fprintf(stderr, "the sides wrote different rows:\n%s\n%s\n", clientRow.c_str(), lastRow(db).c_str());
        return 1;
    }

    // Once as the server is configured, once with cheap commits: a disk's wait for the
    // insert's commit is the same on both sides and would hide the CPU a side adds.
    for (const benchsupport::Commits commits : {benchsupport::Commits::AsConfigured, benchsupport::Commits::Cheap}) {
        std::optional<benchsupport::CheapCommits> cheap;
        if (commits == benchsupport::Commits::Cheap)
            cheap.emplace(db);
        std::printf("%s:\n", benchsupport::commitsName(commits));
        std::vector<double> ratios, cpuRatios;
        for (int repetition = 1; repetition <= benchsupport::repetitions; ++repetition) {
            std::vector<double> clientCpu, bareCpu;
            int round = 0;
            // Milliseconds of one charge of a side, averaged over the round's charges.
            const auto timed = [&](auto&& charge, std::vector<double>& cpu) {
                const double cpuBefore = benchsupport::threadCpuSeconds();
                const auto start = Clock::now();
                for (int i = 0; i < perRound; ++i)
                    charge();
                cpu.push_back((benchsupport::threadCpuSeconds() - cpuBefore) * 1e3 / perRound);
                return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / perRound;
            };
            const auto [clientTimes, bareTimes] = benchsupport::alternate(
                rounds,
                [&] {
                    // Outside the timing, now and then: the recorded requests and the rows would pile up.
                    if (++round % 50 == 0) {
                        server.clearRequests();
                        db.exec("DELETE FROM efiboleto");
                    }
                    return timed([&] { client.charge(); }, clientCpu);
                },
                [&] { return timed([&] { bare.charge(); }, bareCpu); });
            const double clientMs = benchsupport::median(clientTimes), bareMs = benchsupport::median(bareTimes);
            const double clientCpuMs = benchsupport::median(clientCpu), bareCpuMs = benchsupport::median(bareCpu);
            ratios.push_back(clientMs / bareMs);
            cpuRatios.push_back(clientCpuMs / bareCpuMs);
            std::printf("repetition %d, %d rounds of %d charge(s) per side: client %.3f ms/charge, floor %.3f "
                        "ms/charge, ratio %.3f (medians); CPU of the side's own thread: client %.3f "
                        "ms/charge, floor %.3f ms/charge, ratio %.3f\n",
                        repetition, rounds, perRound, clientMs, bareMs, ratios.back(), clientCpuMs, bareCpuMs,
                        cpuRatios.back());
            std::fflush(stdout);
        }
        const std::string pass = commits == benchsupport::Commits::Cheap ? ", cheap commits" : "";
        benchsupport::printRatio("client charge / floor (bare TLS round trips and insert), wall time" + pass, ratios,
                                 {benchsupport::GoalKind::AtMost, 1.2});
        benchsupport::printRatio("client charge / floor, CPU of the side's own thread" + pass, cpuRatios,
                                 {benchsupport::GoalKind::AtMost, 1.2});
    }

    const int charges = rounds * perRound;
    const auto clientMemory = benchsupport::peakMemoryInChild([&] {
        ClientSide side(server.baseUrl(), caFile);
        for (int i = 0; i < charges; ++i)
            side.charge();
    });
    const auto bareMemory = benchsupport::peakMemoryInChild([&] {
        BareCharge side(server.baseUrl(), caFile, clientRequests, row);
        for (int i = 0; i < charges; ++i)
            side.charge();
    });
    benchsupport::printPeakMemory("client", clientMemory, "floor", bareMemory);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    const int perRound = argc > 2 ? std::atoi(argv[2]) : 1;
    if (rounds < 1 || perRound < 1) {
        std::fprintf(stderr, "usage: efi_charge_bench [ROUNDS [CHARGES_PER_ROUND]]\n");
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    BenchSchema::SetUpTestSuite();
    int result = 1;
    try {
        result = run(rounds, perRound);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    BenchSchema::TearDownTestSuite();
    curl_global_cleanup();
    return result;
}
