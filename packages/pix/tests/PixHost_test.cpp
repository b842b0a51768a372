// A host's day with the package, through nothing but its public headers: settings loaded
// from the host's saved window, a sale charged and queried, payments listed, a refund, the
// webhook registered at the PSP, and the PSP's notice received on the listener over
// mutual TLS.
#include "Pix.h"
#include "PixServer.h"

#include "FakeHttpServer.h"
#include "TestHelpers.h"
#include "TestCertificates.h"
#include "TempDir.h"
#include "common/HttpClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

using namespace pix;
using testsupport::FakeHttpServer;
using testsupport::FakeResponse;

TEST(PixHost, ChargesRefundsAndHearsFromThePsp)
{
    testsupport::TempDir dir;
    // The key-file variable points into the temporary directory before any TPix is built, and it
    // is unset at the end of the test.
    setenv("CARVOMEL_KEY_FILE", dir.file("secret.key").c_str(), 1);
    testsupport::TestCertificates certs;

    // The fake PSP serves TLS with the test certificates, and it records each request so that the
    // loop further down can check that each one carried a client certificate.
    FakeHttpServer psp({certs.serverCert(), certs.serverKey(), certs.caFile()});
    // The PUT and GET charge routes use this txid, so the charge created below with id "77" is
    // expected to address exactly these paths.
    const std::string txid = "FDEV1122233300018100000077";
    // This is the only POST route, so the token count checked later is the number of times the
    // component fetched a token.
    psp.on("POST", "/oauth/token",
           FakeResponse(200, R"({"access_token":"tok","token_type":"Bearer","expires_in":3600,"scope":"cob.write"})"));
    psp.on("PUT", "/v2/cob/" + txid, FakeResponse(201, R"({"calendario":{"criacao":"2024-03-01T10:00:00Z",
        "expiracao":3600},"revisao":0,"loc":{"id":5,"location":"qr.psp.example/v2/77","tipoCob":"cob"},
        "location":"qr.psp.example/v2/77","status":"ATIVA","solicitacaoPagador":"Venda 77"})"));
    // The answer has status CONCLUIDA, which is what fires OnStatusCobConcluida during
    // ConsultarCobranca, and its pix entry supplies EndToEndId "E77".
    psp.on("GET", "/v2/cob/" + txid, FakeResponse(200, R"({"valor":{"original":"0.29"},"chave":"11222333000181",
        "location":"qr.psp.example/v2/77","status":"CONCLUIDA","solicitacaoPagador":"Venda 77","revisao":0,
        "pix":[{"txid":"FDEV1122233300018100000077","endToEndId":"E77","valor":"0.29"}]})"));
    psp.on("GET", "/v2/pix", FakeResponse(200, R"({"pix":[{"txid":"FDEV1122233300018100000077",
        "endToEndId":"E77","valor":"0.29","chave":"11222333000181"}]})"));
    // The refund path is built from the endToEndId and refund id that DevolucaoPIX receives, here
    // "E77" and "D77".
    psp.on("PUT", "/v2/pix/E77/devolucao/D77", FakeResponse(201, R"({"id":"D77","rtrId":"R77","valor":"0.29",
        "horario":{"solicitacao":"2024-03-01T11:00:00Z"},"status":"EM_PROCESSAMENTO"})"));
    psp.on("PUT", "/v2/webhook/11222333000181", FakeResponse(200, "{}"));

    TPixSettings settings;
    // Both the token URL and the API base of this PSP and environment point at the fake server.
    settings.presets[{TPSP::pspGerenciaNet, TTipoAmbiente::taHomologacao}] = {psp.baseUrl() + "/oauth/token",
                                                                             psp.baseUrl()};
    settings.caBundle = certs.caFile();
    TPix pix(settings);
    // What the host saved with its window last time.
    TPix configured;
    configured.SetPSP(TPSP::pspGerenciaNet);
    configured.SetCNPJRecebedor("11222333000181");
    configured.SetChavePIX("11222333000181");
    configured.SetTipoQrCode(TTipoQrCode::tqDinamico);
    configured.Devedor().SetNome("LOJA EXEMPLO");
    configured.Devedor().SetCidade("TERESINA");
    configured.SoftwareHouse().SetClient_Id("id");
    configured.SoftwareHouse().SetClient_Secret("segredo");
    configured.SoftwareHouse().Certificado().SetNome(certs.clientCert());
    configured.SoftwareHouse().Certificado().SetSenha(certs.clientKey());
    // The settings pass through a SaveSettings/LoadSettings round trip, so pix works with what the
    // host stored rather than with the setters directly.
    pix.LoadSettings(configured.SaveSettings());

    pix.SetId("77");
    pix.SetValor(Currency::fromText("0.29"));
    pix.SetDescricaoPagamento("Venda 77");
    pix.CriarCobranca();
    EXPECT_EQ(pix.Loc().Id(), 5);
    // The expected body has only the expiration, value, key and description, with no creation date
    // and no debtor fields.
    EXPECT_EQ(psp.lastRequest().body, R"({"calendario":{"expiracao":3600},"valor":{"original":"0.29"},)"
                                      R"("chave":"11222333000181","solicitacaoPagador":"Venda 77"})");

    std::string concluded;
    // The handler is set before the query, and it receives the txid and the new status.
    pix.OnStatusCobConcluida = [&](const std::string& id, const std::string& status) { concluded = id + " " + status; };
    pix.ConsultarCobranca();
    EXPECT_EQ(concluded, txid + " CONCLUIDA");
    EXPECT_EQ(pix.EndToEndId(), "E77");

    using namespace std::chrono;
    // A one-day range; its result is not asserted, but its request still faces the certificate and
    // token checks below.
    pix.ConsultarPIXRecebidos(2024y / March / 1, 2024y / March / 1);
    pix.DevolucaoPIX("E77", "D77", pix.Valor());
    EXPECT_EQ(pix.Devolucao().Status(), "EM_PROCESSAMENTO");

    TPixServer listener;
    listener.SetHost("127.0.0.1");
    listener.SetAutenticarCertificado(true);
    listener.SetCertFile(certs.serverCert());
    listener.SetKeyFile(certs.serverKey());
    listener.SetClientCAFile(certs.caFile());
    std::mutex mutex;
    std::vector<std::string> notices;
    // The handler runs on the listener's own thread, so the vector it fills is guarded by the
    // mutex.
    listener.Server().OnCommandGet = [&](const TPixRequest& request, TPixResponse& response) {
        std::lock_guard lock(mutex);
        notices.push_back(request.Method + " " + request.Path + " " + request.Body);
        response.Status = 200;
    };
    const int port = testsupport::freeLoopbackPort();
    listener.IniciarServico(port);
    const std::string webhookUrl = "https://127.0.0.1:" + std::to_string(port) + "/pix";
    // The webhook is registered through pix itself, so its PUT reuses the token already fetched
    // and keeps the count at one.
    TWebHook webhook(&pix);
    webhook.ConfigurarWebHook("11222333000181", webhookUrl);
    EXPECT_EQ(psp.lastRequest().body, R"({"webhookUrl":")" + webhookUrl + R"("})");
    // Every request of the component went with its client certificate and one token.
    size_t tokens = 0;
    // Only /oauth/token is a POST route, so each POST counts as one token request.
    for (const auto& request : psp.requests()) {
        EXPECT_TRUE(request.hasClientCertificate) << request.target;
        tokens += request.method == "POST";
    }
    EXPECT_EQ(tokens, 1u);

    // The PSP's notice of the payment, as it calls webhooks: with its own certificate.
    common::HttpSettings httpSettings;
    httpSettings.caBundle = certs.caFile();
    common::HttpClient caller(httpSettings);
    common::HttpRequest notice;
    notice.method = "POST";
    notice.url = webhookUrl;
    notice.body = R"({"pix":[{"endToEndId":"E77","txid":"FDEV1122233300018100000077","valor":"0.29"}]})";
    // The listener requires a client certificate signed by its CA, so without these two fields the
    // call would fail at the handshake.
    notice.clientCert = certs.clientCert();
    notice.clientKey = certs.clientKey();
    EXPECT_EQ(caller.send(notice).status, 200);
    // Stopping first means no handler thread can still be writing notices when it is read without
    // the lock.
    listener.PararServico();
    EXPECT_EQ(notices, std::vector<std::string>{"POST /pix " + notice.body});
    unsetenv("CARVOMEL_KEY_FILE");
}
