// The component against a fake PSP on 127.0.0.1: every request compared whole (method,
// target, headers, body), the answers read back into the component, the token's reuse.
#include "Pix.h"
#include "PixHost.h"

#include "FakeHttpServer.h"
#include "TestHelpers.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <functional>

using namespace pix;
using testsupport::FakeHttpServer;
using testsupport::FakeResponse;
using testsupport::RecordedRequest;

namespace {

const std::string txid = "FDEV1122233300018100000001";
const std::string tokenAnswer =
    R"({"access_token":"tok-1","token_type":"Bearer","expires_in":3600,"scope":"cob.read cob.write"})";
const std::string cobAnswer = R"({"calendario":{"criacao":"2024-03-01T10:00:00.000Z","expiracao":3600},
    "txid":"FDEV1122233300018100000001","revisao":2,
    "loc":{"id":789,"location":"qr.psp.example/v2/abc","tipoCob":"cob"},
    "location":"qr.psp.example/v2/abc","status":"ATIVA",
    "valor":{"original":"10.50"},"chave":"11222333000181","solicitacaoPagador":"Mensalidade de março"})";

using Headers = std::vector<std::pair<std::string, std::string>>;

// The headers the PSPs look at, in a fixed order, so a request's headers compare whole.
Headers frameHeaders(const RecordedRequest& r)
{
    Headers out;
    for (const char* name : {"Accept", "Content-Type", "Accept-Encoding", "Connection", "cache-control", "Authorization"})
        out.emplace_back(name, r.header(name));
    return out;
}

Headers apiHeaders(bool charset)
{
    return {{"Accept", "*/*"},
            {"Content-Type", charset ? "application/json; charset=UTF-8" : "application/json"},
            {"Accept-Encoding", "deflate, br"},
            {"Connection", "keep-alive"},
            {"cache-control", "no-cache"},
            {"Authorization", "Bearer tok-1"}};
}

// Every preset of the component points at one fake PSP, keeping each PSP's own paths.
TPixSettings settingsFor(const std::string& baseUrl)
{
    TPixSettings settings;
    for (auto& [key, preset] : settings.presets) {
        auto path = preset.tokenUrl.substr(preset.tokenUrl.find('/', 8));
        preset = {baseUrl + path, baseUrl};
    }
    return settings;
}

} // namespace

// No setter empties a txid once set; saved settings can.
void clearId(TPix& pix)
{
    pix.LoadSettings("Id=\n");
}

class PixApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pix = makePix(psp.baseUrl());
        for (const char* path : {"/oauth/token", "/sandbox/oauth/token", "/cooperado/pix/token", "/auth/server/oauth/token"})
            psp.on("POST", path, FakeResponse(200, tokenAnswer));
        THostHooks hooks;
        hooks.messageBox = [this](const std::string& text, TMsgDlgType) { messages.push_back(text); };
        SetHostHooks(hooks);
    }
    void TearDown() override { SetHostHooks({}); }

    std::unique_ptr<TPix> makePix(const std::string& baseUrl)
    {
        auto made = std::make_unique<TPix>(settingsFor(baseUrl));
        made->SetTickCount([this] { return now; });
        made->SetPSP(TPSP::pspBancoDoBrasil);
        made->SoftwareHouse().SetClient_Id("client-id");
        made->SoftwareHouse().SetClient_Secret("client-secret");
        made->SoftwareHouse().Setdeveloper_application_key("dev-key");
        made->SetCNPJRecebedor("11222333000181");
        made->SetId("1");
        made->SetChavePIX("11222333000181");
        made->SetValor(Currency::fromText("10.5"));
        made->SetDescricaoPagamento("Mensalidade de março");
        made->Devedor().SetNome("Farmácia Exemplo");
        made->Devedor().SetCidade("TERESINA");
        return made;
    }

    std::vector<std::string> targets() const
    {
        std::vector<std::string> out;
        for (const auto& r : psp.requests())
            out.push_back(r.method + " " + r.target);
        return out;
    }

    FakeHttpServer psp;
    std::uint32_t now = 1000;
    std::unique_ptr<TPix> pix;
    std::vector<std::string> messages;
};

TEST_F(PixApiTest, CreatesAChargeAfterATokenAndReadsTheAnswer)
{
    psp.on("PUT", "/pix/v1/cob/" + txid, FakeResponse(201, cobAnswer));
    pix->Devedor().SetDocumento("11222333000181");
    pix->Devedor().SetTipoInscricao(TPessoa::pJuridica);
    pix->CriarCob();

    auto requests = psp.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /oauth/token");
    EXPECT_EQ(requests[0].body, "Content-Type=application%2Fx-www-form-urlencoded&grant_type=client_credentials"
                                "&scope=cob.read+cob.write+pix.read+pix.write");
    EXPECT_EQ(frameHeaders(requests[0]), (Headers{{"Accept", "*/*"},
                                                  {"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"},
                                                  {"Accept-Encoding", "gzip, deflate, br"},
                                                  {"Connection", "keep-alive"},
                                                  {"cache-control", "no-cache"},
                                                  {"Authorization", "Basic Y2xpZW50LWlkOmNsaWVudC1zZWNyZXQ="}}));
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "PUT /pix/v1/cob/" + txid + "?gw-dev-app-key=dev-key");
    EXPECT_EQ(frameHeaders(requests[1]), apiHeaders(false));
    EXPECT_EQ(requests[1].body, R"({"calendario":{"expiracao":3600},"devedor":{"cnpj":"11222333000181",)"
                                R"("nome":"Farmácia Exemplo"},"valor":{"original":"10.50"},"chave":"11222333000181",)"
                                R"("solicitacaoPagador":"Mensalidade de março"})");

    EXPECT_EQ(pix->Token().Acess_token(), "tok-1");
    EXPECT_EQ(pix->Retorno(), cobAnswer);
    EXPECT_EQ(pix->Location(), "qr.psp.example/v2/abc");
    EXPECT_EQ(pix->Status(), "ATIVA");
    EXPECT_EQ(pix->Revisao(), 2);
    EXPECT_EQ(pix->Calendario().Criacao(), "2024-03-01T10:00:00.000Z");
    EXPECT_EQ(pix->Calendario().Expiracao(), 3600);
    EXPECT_EQ(pix->Loc().Id(), 789);
    EXPECT_EQ(pix->Loc().Location(), "qr.psp.example/v2/abc");
    EXPECT_EQ(pix->Loc().TipoCob(), "cob");
}

TEST_F(PixApiTest, WritesAmountsAsExactTextCutAtTheCent)
{
    struct Case {
        const char* valor;
        const char* original;
    };
    const std::vector<Case> cases = {{"10", "10.00"},   {"10.5", "10.50"}, {"10.1234", "10.12"},
                                     {"0.999", "0.99"}, {"0.29", "0.29"},  {"1234.5", "1234.50"},
                                     {"-7.5", "-7.50"}};
    psp.on("PUT", "/pix/v1/cob/" + txid, FakeResponse(201, cobAnswer));
    psp.on("PATCH", "/pix/v1/cob/" + txid, FakeResponse(200, cobAnswer));
    for (const auto& c : cases) {
        pix->SetValor(Currency::fromText(c.valor));
        pix->CriarCob();
        EXPECT_EQ(psp.lastRequest().body,
                  std::string(R"({"calendario":{"expiracao":3600},"valor":{"original":")") + c.original +
                      R"("},"chave":"11222333000181","solicitacaoPagador":"Mensalidade de março"})")
            << c.valor;
        pix->SetValor(Currency::fromText(c.valor));
        pix->RevisarCob();
        EXPECT_EQ(psp.lastRequest().body,
                  std::string(R"({"status":"ATIVA","calendario":{"expiracao":36000},"devedor":{"cpf":"",)"
                              R"("nome":"Farmácia Exemplo"},"valor":{"original":")") +
                      c.original + R"("},"chave":"11222333000181","solicitacaoPagador":"Mensalidade de março"})")
            << c.valor;
        EXPECT_EQ(frameHeaders(psp.lastRequest()), apiHeaders(true));
    }
}

TEST_F(PixApiTest, SendsEachPspsTokenRequest)
{
    struct Case {
        TPSP psp;
        std::string target, body, contentType;
    };
    const std::string formType = "application/x-www-form-urlencoded; charset=UTF-8";
    const std::vector<Case> cases = {
        {TPSP::pspGerenciaNet, "/oauth/token", R"({"grant_type": "client_credentials"})",
         "application/json; charset=UTF-8"},
        // Santander and Bradesco keep EnviarEscopo, which GerenciaNet turned off.
        {TPSP::pspSantander, "/sandbox/oauth/token?grant_type=client_credentials",
         "client_id=client-id&client_secret=se+cr%C3%A9to%26x&Content-Type=application%2Fx-www-form-urlencoded",
         formType},
        {TPSP::pspSicoob, "/cooperado/pix/token",
         "client_id=client-id&client_secret=se+cr%C3%A9to%26x&Content-Type=application%2Fx-www-form-urlencoded"
         "&grant_type=client_credentials&scope=cob.read+cob.write+pix.read+pix.write",
         formType},
        {TPSP::pspBradesco, "/auth/server/oauth/token",
         "Content-Type=application%2Fx-www-form-urlencoded&grant_type=client_credentials", formType},
    };
    for (const auto& c : cases) {
        psp.clearRequests();
        // Each starts after GerenciaNet, whose unencoded form lines must not carry over.
        pix->SetPSP(TPSP::pspGerenciaNet);
        pix->SetPSP(c.psp);
        pix->SoftwareHouse().Certificado().SetNome("/nao/usado/em/http.pem");
        pix->SoftwareHouse().SetClient_Secret("se créto&x");
        pix->ReceberToken();
        auto request = psp.lastRequest();
        EXPECT_EQ(request.target, c.target) << int(c.psp);
        EXPECT_EQ(request.body, c.body) << int(c.psp);
        EXPECT_EQ(request.header("Content-Type"), c.contentType) << int(c.psp);
        EXPECT_EQ(psp.requestCount(), 1u) << int(c.psp);
    }
}

TEST_F(PixApiTest, ReadsTheScopeOnlyWhenItWasNotSent)
{
    psp.on("POST", "/oauth/token", FakeResponse(200, R"({"access_token":"t","token_type":"Bearer","expires_in":60})"));
    pix->Token().SetEnviarEscopo(false);
    EXPECT_EQ(testsupport::errorOf([&] { pix->ReceberToken(); }), "Resposta do PSP sem o campo \"scope\".");
    EXPECT_EQ(pix->Token().Acess_token(), "");
    psp.on("POST", "/oauth/token",
           FakeResponse(200, R"({"access_token":"t","token_type":"Bearer","expires_in":"60","scope":"cob.read"})"));
    pix->ReceberToken();
    EXPECT_EQ(pix->Token().Scope(), "cob.read");
    EXPECT_EQ(pix->Token().Expires_in(), 60);
}

TEST_F(PixApiTest, ReusesTheTokenUntilItsLifetimeHasPassed)
{
    psp.on("PUT", "/pix/v1/cob/" + txid, FakeResponse(201, cobAnswer));
    auto tokenRequests = [&] {
        size_t count = 0;
        for (const auto& r : psp.requests())
            count += r.method == "POST";
        return count;
    };
    now = 0xFFFFFFFFu - 1000;  // the 32-bit tick counter wraps within the lifetime
    pix->CriarCob();
    EXPECT_EQ(tokenRequests(), 1u);
    now += 3599 * 1000;
    pix->CriarCob();
    EXPECT_EQ(tokenRequests(), 1u);
    now += 1000;  // 3600 s: the token has expired
    pix->CriarCob();
    EXPECT_EQ(tokenRequests(), 2u);

    psp.on("POST", "/oauth/token", FakeResponse(200, R"({"access_token":"t","token_type":"Bearer","expires_in":0})"));
    pix->ReceberToken();
    pix->CriarCob();
    pix->CriarCob();
    EXPECT_EQ(tokenRequests(), 5u);
}

TEST_F(PixApiTest, DiscardsTheTokenWhenServerOrCredentialsChange)
{
    const std::vector<std::pair<std::string, std::function<void(TPix&)>>> changes = {
        {"PSP", [](TPix& p) { p.SetPSP(TPSP::pspBradesco); }},
        {"TipoAmbiente", [](TPix& p) { p.SetTipoAmbiente(TTipoAmbiente::taProducao); }},
        {"BaseURLApi", [this](TPix& p) { p.SetBaseURLApi(psp.baseUrl() + "/"); }},
        {"BaseURLToken", [this](TPix& p) { p.SetBaseURLToken(psp.baseUrl() + "/oauth2/token"); }},
        {"Client_Id", [](TPix& p) { p.SoftwareHouse().SetClient_Id("outro"); }},
        {"Client_Secret", [](TPix& p) { p.SoftwareHouse().SetClient_Secret("outro"); }},
        {"Basic", [](TPix& p) { p.SoftwareHouse().SetBasic("abc"); }},
    };
    for (const auto& [name, change] : changes) {
        auto component = makePix(psp.baseUrl());
        component->ReceberToken();
        change(*component);
        psp.clearRequests();
        psp.setHandler([](const RecordedRequest& r) {
            return r.method == "POST" ? FakeResponse(200, tokenAnswer) : FakeResponse(200, R"({"pix":[]})");
        });
        const std::chrono::year_month_day day = std::chrono::year{2024} / 3 / 1;
        component->ConsultarPIXRecebidos(day, day);
        psp.setHandler(nullptr);
        ASSERT_EQ(psp.requestCount(), 2u) << name;
        EXPECT_EQ(psp.requests()[0].method, "POST") << name;
    }
}

TEST_F(PixApiTest, AFailedTokenRequestKeepsTheTokenHeld)
{
    pix->ReceberToken();
    psp.on("POST", "/oauth/token", FakeResponse(401, R"({"error":"invalid_client"})"));
    try {
        pix->ReceberToken();
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(std::string(e.what()), "401 Unauthorized");
        EXPECT_EQ(e.Status(), 401);
        EXPECT_EQ(e.Body(), R"({"error":"invalid_client"})");
    }
    EXPECT_EQ(pix->Token().Acess_token(), "tok-1");
}

TEST_F(PixApiTest, ChecksFailBeforeTheirRequestIsSent)
{
    struct Case {
        std::string name;
        std::function<void(TPix&)> prepare, action;
        std::string error;
        std::vector<std::string> sent;
    };
    const std::vector<std::string> tokenOnly = {"POST /oauth/token"};
    const std::vector<Case> cases = {
        {"certificate", [](TPix& p) { p.SetAutenticarComCertificado(true); }, [](TPix& p) { p.ReceberToken(); },
         "Para autenticação com certicado informar as credenciais.", {}},
        {"developer key", [](TPix& p) { p.SoftwareHouse().Setdeveloper_application_key(""); },
         [](TPix& p) { p.CriarCob(); },
         "Não foi informada a chave de aplicação do Desenvolvedor.\r\"developer_application_key\"", tokenOnly},
        {"empty id", [](TPix& p) { clearId(p); }, [](TPix& p) { p.ConsultarCob(); },
         "Campo do ID deve ser informado na transação.", tokenOnly},
        {"location 0", [](TPix&) {}, [](TPix& p) { p.GerarQRCodeLocation("0"); },
         "Location Id não definido para gerar o QR Code.", {}},
        {"location empty", [](TPix&) {}, [](TPix& p) { p.GerarQRCodeLocation(""); },
         "Location Id não definido para gerar o QR Code.", {}},
        {"location letters", [](TPix&) {}, [](TPix& p) { p.GerarQRCodeLocation("abc"); },
         "Location Id não definido para gerar o QR Code.", {}},
        {"static amount", [](TPix& p) { p.SetValor(Currency()); }, [](TPix& p) { p.CriarCobranca(); },
         "Valor inválido para PIX.", {}},
        {"santander", [](TPix& p) { p.SetPSP(TPSP::pspSantander); }, [](TPix& p) { p.ConsultarPIX("E1"); },
         "EndPoint não disponivel para o Banco Santander na API v1.1", {"POST /sandbox/oauth/token?grant_type=client_credentials"}},
        {"webhook key", [](TPix&) {}, [](TPix& p) { TWebHook(&p).ConsultarWebHook(std::string(78, 'k')); },
         "Chave pix: " + std::string(78, 'k') + " inválida para configuração de WebHook.", {}},
    };
    for (const auto& c : cases) {
        auto component = makePix(psp.baseUrl());
        c.prepare(*component);
        psp.clearRequests();
        EXPECT_EQ(testsupport::errorOf([&] { c.action(*component); }), c.error) << c.name;
        EXPECT_EQ(targets(), c.sent) << c.name;
    }
}

TEST_F(PixApiTest, QueriesAChargeAndReadsItsPaymentsAndRefunds)
{
    psp.on("GET", "/pix/v1/cob/" + txid, FakeResponse(200, R"({"devedor":{"cnpj":"11222333000181","nome":"Loja"},
        "valor":{"original":"25.00"},"chave":"loja@exemplo.com.br","location":"qr.psp.example/v2/abc",
        "status":" CONCLUIDA ","solicitacaoPagador":"Pedido","revisao":1,
        "loc":{"id":7,"location":"qr.psp.example/v2/abc","tipoCob":"cob"},
        "pix":[{"txid":"TX1","endToEndId":"E1","valor":"10.00"},
               {"txid":"TX2","endToEndId":"E2","valor":"15.00","chave":"outra@exemplo.com.br",
                "devolucoes":[{"id":"D1","rtrId":"R1","valor":"1.00","horario":{"solicitacao":"s1","liquidacao":"l1"},"status":"DEVOLVIDO"},
                              {"id":"D2","rtrId":"R2","valor":"2.00","horario":{"solicitacao":"s2"},"status":"EM_PROCESSAMENTO"}]}]})"));
    std::vector<std::pair<std::string, std::string>> events;
    pix->OnStatusCobConcluida = [&](const std::string& id, const std::string& status) { events.emplace_back(id, status); };
    pix->ConsultarCob();

    EXPECT_EQ(psp.lastRequest().target, "/pix/v1/cob/" + txid + "?gw-dev-app-key=dev-key");
    EXPECT_EQ(frameHeaders(psp.lastRequest()), apiHeaders(true));
    EXPECT_EQ(pix->Devedor().Nome(), "Loja");
    EXPECT_EQ(pix->Devedor().Documento(), "11222333000181");
    EXPECT_EQ(pix->Loc().Id(), 7);
    // The last payment and its last refund win.
    EXPECT_EQ(pix->Id(), "TX2");
    EXPECT_EQ(pix->EndToEndId(), "E2");
    EXPECT_EQ(pix->Valor(), Currency::fromText("15"));
    EXPECT_EQ(pix->ChavePIX(), "outra@exemplo.com.br");
    EXPECT_EQ(pix->Devolucao().Id(), "D2");
    EXPECT_EQ(pix->Devolucao().RtrId(), "R2");
    EXPECT_EQ(pix->Devolucao().Valor(), Currency::fromText("2"));
    EXPECT_EQ(pix->Devolucao().Horario().Solicitacao(), "s2");
    EXPECT_EQ(pix->Devolucao().Horario().Liquidacao(), "l1");
    EXPECT_EQ(pix->Devolucao().Status(), "EM_PROCESSAMENTO");
    EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{{"TX2", " CONCLUIDA "}}));
}

TEST_F(PixApiTest, AFailedChargeQueryTellsTheUserAndAbortsSilently)
{
    struct Case {
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {{404, "\r404 Not Found"},
                                     {400, "Não há informações para os dados informados.\r400 Bad Request"}};
    psp.on("PUT", "/pix/v1/cob/" + txid, FakeResponse(201, cobAnswer));
    pix->CriarCob();
    for (const auto& c : cases) {
        messages.clear();
        psp.on("GET", "/pix/v1/cob/" + txid, FakeResponse(c.status, R"({"detail":"x"})"));
        EXPECT_THROW(pix->ConsultarCobranca(), Abort) << c.status;
        EXPECT_EQ(messages, std::vector<std::string>{c.message}) << c.status;
        EXPECT_EQ(pix->Retorno(), cobAnswer) << c.status;
    }
}

TEST_F(PixApiTest, ChargeForASaleFillsAFreshQrPart)
{
    // A static charge first: its key and amount must not reach the dynamic one's code.
    pix->SetTipoQrCode(TTipoQrCode::tqEstatico);
    pix->CriarCobranca();
    TQrCode expectedStatic;
    expectedStatic.SetPixKey("11222333000181");
    expectedStatic.SetTxId("***");
    expectedStatic.SetAmount(Currency::fromText("10.5"));
    expectedStatic.SetDescription("Mensalidade de março");
    expectedStatic.SetMerchantName("Farmácia Exemplo");
    expectedStatic.SetMerchantCity("TERESINA");
    expectedStatic.SetUniquePayment(true);
    EXPECT_EQ(pix->QrCode().PayLoad(), expectedStatic.PayLoad());
    EXPECT_EQ(psp.requestCount(), 0u);

    psp.on("PUT", "/pix/v1/cob/" + txid, FakeResponse(201, cobAnswer));
    pix->SetTipoQrCode(TTipoQrCode::tqDinamico);
    pix->CriarCobranca();
    TQrCode expectedDynamic;
    expectedDynamic.SetLocation("qr.psp.example/v2/abc");
    expectedDynamic.SetTxId("***");
    expectedDynamic.SetMerchantName("Farmácia Exemplo");
    expectedDynamic.SetMerchantCity("TERESINA");
    expectedDynamic.SetUniquePayment(true);
    EXPECT_EQ(pix->QrCode().PayLoad(), expectedDynamic.PayLoad());

    psp.on("GET", "/pix/v1/cob/" + txid, FakeResponse(200, R"({"valor":{"original":"10.50"},"chave":"k",
        "location":"qr.psp.example/v2/xyz","status":"ATIVA","solicitacaoPagador":"","revisao":0})"));
    pix->ConsultarCobranca();
    expectedDynamic.SetLocation("qr.psp.example/v2/xyz");
    EXPECT_EQ(pix->QrCode().PayLoad(), expectedDynamic.PayLoad());
}

TEST_F(PixApiTest, TakesTheQrOfTheNewLocationFromThePsp)
{
    pix->QrCode().SetQrCodeFromAPI(true);
    pix->SetTipoQrCode(TTipoQrCode::tqDinamico);
    psp.on("PUT", "/pix/v1/cob/" + txid, FakeResponse(201, cobAnswer));
    psp.on("GET", "/pix/v1/loc/789/qrcode",
           FakeResponse(200, R"({"qrcode":"00020101021226850014br.gov.bcb.pix","imagemQrcode":"data:image/png;base64,iVBORw0KGgo="})"));
    pix->CriarCobranca();
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /oauth/token", "PUT /pix/v1/cob/" + txid + "?gw-dev-app-key=dev-key",
                                                   "GET /pix/v1/loc/789/qrcode"}));
    EXPECT_EQ(frameHeaders(psp.lastRequest()), apiHeaders(true));
    EXPECT_EQ(pix->QrCodeLocationPng(), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_TRUE(pix->QrCode().QrCodeFromAPI());
    // The copy-and-paste text is the provider's, the same the picture encodes.
    EXPECT_EQ(pix->QrCode().PayLoad(), "00020101021226850014br.gov.bcb.pix");

    // A creation answer without "loc" must not reuse the location of the charge before.
    psp.on("PUT", "/pix/v1/cob/" + txid, FakeResponse(201, R"({"location":"l","status":"ATIVA",
        "solicitacaoPagador":"","revisao":0})"));
    EXPECT_EQ(testsupport::errorOf([&] { pix->CriarCobranca(); }), "Location Id não definido para gerar o QR Code.");
    EXPECT_EQ(pix->QrCodeLocationPng(), "");
}

TEST_F(PixApiTest, ListsReceivedPaymentsOfWholeDays)
{
    using namespace std::chrono;
    const year_month_day from = 2024y / March / 1, to = 2024y / March / 5;
    psp.on("GET", "/pix/v1/", FakeResponse(200, R"({"pix":[
        {"txid":"TX1","endToEndId":"E1","valor":"1.00","chave":"k1"},
        {"endToEndId":"E2","valor":"2.00","chave":"k2",
         "devolucoes":[{"id":"D1","rtrId":"R1","valor":"0.50","horario":{"solicitacao":"s1"},"status":"EM_PROCESSAMENTO"}]},
        {"endToEndId":"E3","valor":"3.10","chave":"k3"}]})"));
    pix->ConsultarPIXRecebidos("ignorado", from, to);
    EXPECT_EQ(psp.lastRequest().target,
              "/pix/v1/?gw-dev-app-key=dev-key&inicio=2024-03-01T00:00:00.00-03:00&fim=2024-03-05T23:59:59.99-03:00");
    EXPECT_EQ(pix->Id(), "TX1");  // the later payments have no txid
    EXPECT_EQ(pix->EndToEndId(), "E3");
    EXPECT_EQ(pix->Valor(), Currency::fromText("3.1"));
    EXPECT_EQ(pix->ChavePIX(), "k3");
    EXPECT_EQ(pix->Devolucao().Id(), "D1");
    EXPECT_EQ(pix->Devolucao().Horario().Solicitacao(), "s1");

    pix->SetPSP(TPSP::pspSicoob);
    psp.on("GET", "/cooperado/pix/api/v2/pix", FakeResponse(200, R"({"parametros":{}})"));
    pix->ConsultarPIXRecebidos("tx&1", from, to);
    EXPECT_EQ(psp.lastRequest().target, "/cooperado/pix/api/v2/pix?inicio=2024-03-01T00:00:00.000Z"
                                        "&fim=2024-03-05T23:59:59.999Z&txId=tx%261");
    EXPECT_EQ(pix->EndToEndId(), "E3");
}

TEST_F(PixApiTest, ReadsOnePaymentAndEncodesItsIdInThePath)
{
    psp.on("GET", "/pix/v1/pix/E12/3/", FakeResponse(200, R"({"txid":"TX9","chave":"k9","valor":"9.99"})"));
    pix->ConsultarPIX("E12/3");
    EXPECT_EQ(psp.lastRequest().target, "/pix/v1/pix/E12%2F3/?gw-dev-app-key=dev-key");
    EXPECT_EQ(frameHeaders(psp.lastRequest()), apiHeaders(true));
    EXPECT_EQ(pix->Id(), "TX9");
    EXPECT_EQ(pix->ChavePIX(), "k9");
    EXPECT_EQ(pix->Valor(), Currency::fromText("9.99"));

    psp.on("GET", "/pix/v1/pix/E1/", FakeResponse(200, R"({"txid":"TX9","chave":"k9"})"));
    EXPECT_EQ(testsupport::errorOf([&] { pix->ConsultarPIX("E1"); }), "Resposta do PSP sem o campo \"valor\".");
    psp.on("GET", "/pix/v1/pix/E1/", FakeResponse(200, R"([1,2])"));
    EXPECT_EQ(testsupport::errorOf([&] { pix->ConsultarPIX("E1"); }), "Resposta do PSP não é um objeto JSON.");
}

// PSPs leave out what the Pix API marks optional: the description when it was empty, the
// txid of a payment made without a charge, its key. A charge the PSP had made was reported
// to the host as a failure.
TEST_F(PixApiTest, ReadsAnAbsentOptionalFieldAsEmpty)
{
    const std::string created = R"({"calendario":{"criacao":"c","expiracao":3600},"revisao":0,
        "location":"qr.psp.example/v2/x","status":"ATIVA","valor":{"original":"10.50"},"chave":"k"})";
    psp.on("PUT", "/pix/v1/cob/" + txid, FakeResponse(201, created));
    pix->CriarCob();
    EXPECT_EQ(pix->DescricaoPagamento(), "");
    EXPECT_EQ(pix->Status(), "ATIVA");

    const std::string queried = R"({"revisao":0,"location":"l","status":"CONCLUIDA","valor":{"original":"10.50"},
        "chave":"k","pix":[{"endToEndId":"E5","valor":"10.50"}]})";
    psp.on("GET", "/pix/v1/cob/" + txid, FakeResponse(200, queried));
    pix->SetDescricaoPagamento("Mensalidade");
    pix->ConsultarCob();
    EXPECT_EQ(pix->DescricaoPagamento(), "");
    EXPECT_EQ(pix->Id(), "");
    EXPECT_EQ(pix->EndToEndId(), "E5");

    psp.on("GET", "/pix/v1/pix/E5/", FakeResponse(200, R"({"endToEndId":"E5","valor":"2.00","txid":null})"));
    pix->ConsultarPIX("E5");
    EXPECT_EQ(pix->Id(), "");
    EXPECT_EQ(pix->ChavePIX(), "");
    EXPECT_EQ(pix->Valor(), Currency::fromText("2.00"));

    // What the operation cannot do without still ends it, naming the key.
    psp.on("PUT", "/pix/v1/cob/" + txid, FakeResponse(201, R"({"location":"l","revisao":0})"));
    pix->LoadSettings("Id=" + txid + "\n");
    EXPECT_EQ(testsupport::errorOf([&] { pix->CriarCob(); }), "Resposta do PSP sem o campo \"status\".");
}

TEST_F(PixApiTest, DecodesACompressedAnswer)
{
    // gzip of {"txid":"TXG","chave":"kg","valor":"1.25"}; a type the fake does not compress again.
    const std::string gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x2a\xa9\xc8\x4c\x51\xb2\x52\x0a"
                              "\x89\x70\x57\xd2\x51\x4a\xce\x48\x2c\x4b\x05\xf2\xb2\xd3\x81\x9c\xb2\xc4\x9c\xfc"
                              "\x22\x20\xc7\x50\xcf\xc8\x54\xa9\x16\x00\x10\xfd\xb6\x4f\x2a\x00\x00\x00",
                              58);
    psp.on("GET", "/pix/v1/pix/E1/",
           FakeResponse(200, gzipped, "application/octet-stream").withHeader("Content-Encoding", "gzip"));
    pix->ConsultarPIX("E1");
    EXPECT_EQ(pix->Id(), "TXG");
    EXPECT_EQ(pix->Valor(), Currency::fromText("1.25"));
}

TEST_F(PixApiTest, RequestsAndQueriesARefund)
{
    const std::string refund = R"({"id":"D1","rtrId":"R1","valor":"7.99","horario":{"solicitacao":"s","liquidacao":"l"},"status":"DEVOLVIDO"})";
    psp.on("PUT", "/pix/v1/pix/E1/devolucao/D1", FakeResponse(201, refund));
    psp.on("GET", "/pix/v1/pix/E1/devolucao/D1", FakeResponse(200, refund));
    pix->DevolucaoPIX("E1", "D1", Currency::fromText("7.999"));
    auto request = psp.lastRequest();
    EXPECT_EQ(request.method + " " + request.target, "PUT /pix/v1/pix/E1/devolucao/D1");
    EXPECT_EQ(request.body, R"({"valor": "7.99"})");
    EXPECT_EQ(frameHeaders(request), apiHeaders(true));
    EXPECT_EQ(pix->Id(), "D1");
    EXPECT_EQ(pix->Devolucao().Id(), "D1");
    EXPECT_EQ(pix->Devolucao().RtrId(), "R1");
    EXPECT_EQ(pix->Devolucao().Valor(), Currency::fromText("7.99"));
    EXPECT_EQ(pix->Devolucao().Horario().Solicitacao(), "s");
    EXPECT_EQ(pix->Devolucao().Horario().Liquidacao(), "");  // only the query reads the settlement
    EXPECT_EQ(pix->Devolucao().Status(), "DEVOLVIDO");

    pix->ConsultarDevolucaoPIX("E1", "D1");
    EXPECT_EQ(psp.lastRequest().method, "GET");
    EXPECT_EQ(pix->Devolucao().Horario().Liquidacao(), "l");
}

TEST_F(PixApiTest, GerenciaNetRefundsUnderThePaymentsTxid)
{
    pix->SetPSP(TPSP::pspGerenciaNet);
    pix->SoftwareHouse().Certificado().SetNome("/nao/usado/em/http.pem");
    psp.on("GET", "/v2/pix/E1", FakeResponse(200, R"({"txid":"TX7","chave":"k","valor":"20.00"})"));
    psp.on("PUT", "/v2/pix/E1/devolucao/TX7", FakeResponse(201, R"({"id":"TX7","rtrId":"R","valor":"0.50","status":"EM_PROCESSAMENTO"})"));
    pix->DevolucaoPIX("E1", Currency::fromText("0.5"));
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /oauth/token", "GET /v2/pix/E1", "PUT /v2/pix/E1/devolucao/TX7"}));
    EXPECT_EQ(psp.lastRequest().body, R"({"valor": "0.50"})");
    EXPECT_EQ(pix->Devolucao().Id(), "TX7");
}

TEST_F(PixApiTest, RegistersAndReadsAWebhook)
{
    TWebHook webhook(pix.get());
    psp.on("PUT", "/pix/v1/webhook/loja@exemplo.com.br", FakeResponse(204, ""));
    webhook.ConfigurarWebHook("loja@exemplo.com.br", "https://mirefa.example/pix");
    auto request = psp.lastRequest();
    EXPECT_EQ(request.method + " " + request.target, "PUT /pix/v1/webhook/loja@exemplo.com.br?gw-dev-app-key=dev-key");
    EXPECT_EQ(request.body, R"({"webhookUrl":"https://mirefa.example/pix"})");
    EXPECT_EQ(frameHeaders(request), apiHeaders(false));
    EXPECT_EQ(webhook.Chave(), "");

    psp.on("GET", "/pix/v1/webhook/loja@exemplo.com.br",
           FakeResponse(200, R"({"webhookUrl":"https://mirefa.example/pix","chave":"loja@exemplo.com.br","criacao":"2024-03-01T10:00:00Z"})"));
    webhook.ConsultarWebHook("loja@exemplo.com.br");
    EXPECT_EQ(webhook.Chave(), "loja@exemplo.com.br");
    EXPECT_EQ(webhook.WebHookUrl(), "https://mirefa.example/pix");
    EXPECT_EQ(webhook.Cricao(), "2024-03-01T10:00:00Z");
    EXPECT_EQ(frameHeaders(psp.lastRequest()), apiHeaders(false));

    pix->SetForcarParametroDeveloperURL(false);
    psp.on("GET", "/pix/v1/webhook/", FakeResponse(200, R"({"chave":"","webhookUrl":"u"})"));
    EXPECT_EQ(testsupport::errorOf([&] { webhook.ConsultarWebHook(""); }), "Resposta do PSP sem o campo \"criacao\".");
    EXPECT_EQ(psp.lastRequest().target, "/pix/v1/webhook/");
    EXPECT_EQ(webhook.WebHookUrl(), "u");
}

class PixTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certs = new testsupport::TestCertificates(); }
    static void TearDownTestSuite() { delete certs; }
    static testsupport::TestCertificates* certs;
};
testsupport::TestCertificates* PixTlsTest::certs = nullptr;

TEST_F(PixTlsTest, PresentsTheClientCertificateToAVerifiedPsp)
{
    FakeHttpServer psp({certs->serverCert(), certs->serverKey(), certs->caFile()});
    psp.on("POST", "/oauth/token", FakeResponse(200, tokenAnswer));
    psp.on("GET", "/v2/pix/E1", FakeResponse(200, R"({"txid":"TX","chave":"k","valor":"1.00"})"));
    TPixSettings settings = settingsFor(psp.baseUrl());
    settings.caBundle = certs->caFile();
    TPix pix(settings);
    pix.SetPSP(TPSP::pspGerenciaNet);
    pix.SoftwareHouse().Certificado().SetNome(certs->clientCert());
    pix.SoftwareHouse().Certificado().SetSenha(certs->clientKey());
    pix.ConsultarPIX("E1");
    ASSERT_EQ(psp.requestCount(), 2u);
    for (const auto& request : psp.requests())
        EXPECT_TRUE(request.hasClientCertificate) << request.target;
    EXPECT_EQ(pix.Id(), "TX");
}

TEST_F(PixTlsTest, RefusesAPspItCannotVerify)
{
    FakeHttpServer psp({certs->strangerCert(), certs->strangerKey(), ""});
    TPixSettings settings = settingsFor(psp.baseUrl());
    settings.caBundle = certs->caFile();
    TPix pix(settings);
    pix.SetPSP(TPSP::pspBradesco);
    try {
        pix.ReceberToken();
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.Status(), 0);
    }
    EXPECT_EQ(psp.requestCount(), 0u);
}

// The component's one client is the host's to tune: its CA file, a client certificate, the
// time-out and headers of its own; TLS verification stays on whatever it sets.
TEST_F(PixTlsTest, AHostTunesTheComponentsHttpClient)
{
    FakeHttpServer psp({certs->serverCert(), certs->serverKey(), certs->caFile()});
    psp.on("POST", "/auth/server/oauth/token", FakeResponse(200, tokenAnswer));
    psp.on("GET", "/pix/v2/pix/E1", FakeResponse(200, R"({"txid":"TX","chave":"k","valor":"1.00"})"));
    psp.on("GET", "/pix/v2/pix/E2", FakeResponse(200, R"({"txid":"TX","chave":"k","valor":"1.00"})")
                                        .withDelay(std::chrono::milliseconds(1500)));
    TPix pix(settingsFor(psp.baseUrl()));
    pix.SetPSP(TPSP::pspBradesco);
    pix.HTTP().SetCABundle(certs->caFile());
    pix.HTTP().SetCertFile(certs->clientCert());
    pix.HTTP().SetKeyFile(certs->clientKey());
    pix.HTTP().AddCustomHeader("X-Loja", "42");
    pix.ConsultarPIX("E1");
    ASSERT_EQ(psp.requestCount(), 2u);
    for (const auto& request : psp.requests()) {
        EXPECT_TRUE(request.hasClientCertificate) << request.target;
        EXPECT_EQ(request.header("X-Loja"), "42") << request.target;
        EXPECT_EQ(request.header("Authorization").substr(0, 6), request.method == "POST" ? "Basic " : "Bearer")
            << request.target;
    }
    EXPECT_EQ(testsupport::errorOf([&] { pix.HTTP().AddCustomHeader("authorization", "Bearer x"); }),
              "O cabeçalho authorization é definido pelo componente.");
    EXPECT_EQ(pix.HTTP().CustomHeaders(), (std::vector<std::pair<std::string, std::string>>{{"X-Loja", "42"}}));

    pix.HTTP().SetTimeoutMs(300);
    EXPECT_THROW(pix.ConsultarPIX("E2"), HttpError);
    pix.HTTP().SetTimeoutMs(5000);
    pix.HTTP().SetCABundle("");  // the system's authorities do not know the test's
    EXPECT_THROW(pix.ConsultarPIX("E1"), HttpError);
    EXPECT_EQ(psp.requestCount(), 3u);
}
