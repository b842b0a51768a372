// One EFI charge through the client (token, body from the entity, one-step charge,
// answer read and the efiboleto row inserted) next to the bare round trips of the
// same two requests through the same HTTP client against the same local fake API.
// The ratio shows what the client adds to the network: body, parsing and the insert.
// Needs the CARVOMEL_TEST_DB_* variables of a running MariaDB (scripts/test.sh sets
// them; . /tmp/devenv.sh or equivalent for a local server).
#include "efi/EFIBoletoService.h"

#include "BenchSupport.h"
#include "FakeHttpServer.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

namespace {

const std::string tokenAnswer = R"({"access_token": "tok-1", "expires_in": 600})";
const std::string chargeAnswer = R"({"code": 200, "data": {"barcode": "36490.00019 00000.000000",
  "pix": {"qrcode": "00020101PIX", "qrcode_image": "data:image/svg"}, "link": "https://pay.exemplo.com.br/1",
  "pdf": {"charge": "https://download.exemplo.com.br/pdf/v1/abc.pdf"}, "expire_at": "2026-03-10",
  "charge_id": 778899, "status": "waiting", "total": 15000, "payment": "banking_billet"}})";

testsupport::FakeHttpServer& server()
{
    static testsupport::FakeHttpServer fake;
    static const bool routed = [] {
        fake.on("POST", "/v1/authorize", testsupport::FakeResponse(200, tokenAnswer));
        fake.on("POST", "/v1/charge/one-step", testsupport::FakeResponse(200, chargeAnswer));
        return true;
    }();
    (void)routed;
    return fake;
}

common::HttpSettings http()
{
    common::HttpSettings s;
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

void BM_ClientCharge(benchmark::State& state)
{
    TEFIBoleto entity;
    EfiSettings efi;
    efi.apiUrl = QString::fromStdString(server().baseUrl());
    TModelEFIBoleto client(entity, efi, http(), DbTest::settings());
    for (auto _ : state) {
        fill(entity);
        client.charge();
    }
}

void BM_BareRoundTrips(benchmark::State& state)
{
    common::HttpClient client(http());
    const std::string body = R"({"items":[{"name":"Licença Softwere","value":15050,"amount":1}]})";
    for (auto _ : state) {
        common::HttpRequest token;
        token.method = "POST";
        token.url = server().baseUrl() + "/v1/authorize";
        token.body = R"({"grant_type":"client_credentials"})";
        benchmark::DoNotOptimize(client.send(token));
        common::HttpRequest charge;
        charge.method = "POST";
        charge.url = server().baseUrl() + "/v1/charge/one-step";
        charge.body = body;
        benchmark::DoNotOptimize(client.send(charge));
    }
}

BENCHMARK(BM_BareRoundTrips)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ClientCharge)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    BenchSchema::SetUpTestSuite();
    {
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        const double bare = reporter.times["BM_BareRoundTrips/min_time:2.000/real_time"];
        const double charge = reporter.times["BM_ClientCharge/min_time:2.000/real_time"];
        if (bare > 0 && charge > 0)
            std::printf("client charge / bare round trips: %.2f\n", charge / bare);
    }
    BenchSchema::TearDownTestSuite();
    benchmark::Shutdown();
    return 0;
}
