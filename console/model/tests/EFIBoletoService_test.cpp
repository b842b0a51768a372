/*
 * Drives the EFI boleto service and its PDF printer against a fake HTTP server and a test
 * database, and checks each request sent, each row stored and each error message returned.
 * EFIServiceTest points the API, download and postal-code settings at one FakeHttpServer. Its
 * handler answers postal-code lookups, then an optional charge-list callback, then a table of
 * canned replies keyed by method and path. Tests swap a reply or the callback, fill the entity as
 * the window would, call the service, and compare the recorded requests, database rows and entity
 * fields. EFIPdfTest drives TModelEFIBoletoPrint alone against a temporary folder to check
 * downloads, redirects and disk failures.
 */
#include "efi/EFIBoletoPrint.h"
#include "efi/EFIBoletoService.h"
#include "lookups/PostalCodeLookup.h"

#include "DbTest.h"
#include "Fixtures.h"
#include "core/Errors.h"
#include "FakeHttpServer.h"
#include "FullDisk.h"
#include "ModelTestHome.h"
#include "QtPrinters.h"
#include "TcpProxy.h"
#include "TestHelpers.h"

#include "common/SecretProtection.h"

#include <QByteArray>
#include <QFile>
#include <QScopeGuard>

#include <fstream>

using testsupport::errorOf;
using testsupport::FakeResponse;
using testsupport::RecordedRequest;

namespace {

// Test credentials. The first charge test rebuilds the Basic authorization header from these two
// values, joined by a colon and base64-encoded.
const char* clientId = "Client_Id_0123456789abcdef0123456789abcdef01234567";
const char* clientSecret = "Client_Secret_fedcba9876543210fedcba9876543210fedcba98";
// Expected in MENSAGEM after a successful charge. A later charge of the same entity sends it as
// the body's message, while a first charge sends an empty one.
const QString fixedMessage =
    QString::fromUtf8("Pague seu boleto em dias e mantenha seu sistema atualizado e suporte de qualidade!");
// Injected as the service's clock in SetUp, so processing dates in stored rows and in the payment
// log are fixed and can be compared as text.
const QDateTime moment(QDate(2026, 3, 12), QTime(9, 15, 0));

// Builds a successful one-step answer. Passing an empty pix drops the member entirely, and total
// is spliced in raw, so a quoted value yields a text total. The default 15000 differs from the
// 15050 cents the fixture sends, so a test can see that the stored total comes from the answer.
std::string chargeAnswer(const std::string& pix = R"("pix": {"qrcode": "00020101PIX", "qrcode_image": "data:image/svg"},)",
                         const std::string& total = "15000")
{
    return R"({"code": 200, "data": {"barcode": "36490.00019 00000.000000", )" + pix +
           R"( "link": "https://pay.exemplo.com.br/123", "pdf": {"charge": "https://download.exemplo.com.br/pdf/v1/abc.pdf"},
              "expire_at": "2026-03-10", "charge_id": 778899, "status": "waiting", "total": )" +
           total + R"(, "payment": "banking_billet"}})";
}

// What the desktop was asked to open.
class RecordingOpener : public DocumentOpener {
public:
    // Records each URL instead of launching anything, so print tests can check exactly which links
    // reached the desktop and that refused ones never did.
    void openDocument(const QUrl& url) override { opened.push_back(url.toString()); }
    QStringList opened;
};

// Fixture for the service. Each test gets a fresh database, a fresh fake server with default token
// and charge replies, and a service bound to m_entity.
class EFIServiceTest : public DbTest {
protected:
    // m_server is declared before m_home, so it is already built and its baseUrl is available
    // here. Members initialise in declaration order, so moving m_server below m_home would read an
    // unconstructed server.
    EFIServiceTest()
        : m_home({{"EFI/ApiUrl", m_server.baseUrl() + "/"},
                  {"EFI/ClientId", clientId},
                  // Stored protected, sent in the clear only to the API.
                  {"EFI/ClientSecret", common::protectSecret(clientSecret)},
                  {"EFI/DownloadUrl", m_server.baseUrl() + "/"},
                  {"EFI/FallbackEmail", "cobranca@exemplo.com.br"},
                  {"Lookups/ViaCEP", m_server.baseUrl()}})
    {
        // The handler captures this and looks routes and the list callback up on each request.
        // Tests can therefore change m_routes or m_listAnswer at any time without reinstalling it.
        // An unknown method and path answers 404 with an empty object.
        m_server.setHandler([this](const RecordedRequest& request) {
            // rfind from position 0 is a prefix test: every postal-code lookup under /ws/ gets the
            // same answer, whatever the code asked.
            if (request.path.rfind("/ws/", 0) == 0)
                return FakeResponse(200, R"({"cep": "64001-020"})");
            // The charge list is answered by the callback only when a test has set one. Otherwise
            // it falls through to the route table, and without an entry there it gets a 404.
            if (request.path == "/v1/charges" && m_listAnswer)
                return m_listAnswer(request);
            // The key has the same form as the entries below, method and path joined by one space,
            // so "POST /v1/authorize" matches a POST to that path and nothing else.
            const auto found = m_routes.find(request.method + " " + request.path);
            return found == m_routes.end() ? FakeResponse(404, "{}") : found->second;
        });
        // The default token reply. tok-1 comes back as "Bearer tok-1" on later calls. Tests still
        // expect a fresh authorize request before every operation, despite expires_in.
        m_routes["POST /v1/authorize"] = FakeResponse(200, R"({"access_token": "tok-1", "expires_in": 600})");
        m_routes["POST /v1/charge/one-step"] = FakeResponse(200, chargeAnswer());
    }

    // The base class sets up the database first, because the service is created on it here. The
    // clock is set through the concrete type, since m_service is held as iEFIBoleto.
    void SetUp() override
    {
        DbTest::SetUp();
        m_service = TModelEFIBoleto::New(m_entity, m_home.settings(), &m_opener);
        static_cast<TModelEFIBoleto&>(*m_service).setClock([] { return moment; });
    }

    // As the main window fills it before a charge.
    void fillForCharge(const QString& document = "12.345.678/0001-90")
    {
        // The total is 15050 cents and the due date is in day/month/year form; the body must send
        // it as expire_at in year-month-day form.
        m_entity.FK_EMPRESA(5).TOTAL(Money::fromCents(15050)).VENCIMENTO("10/03/2026");
        // Cep goes through m_postalCodes, which queries the fake server's /ws/ path. apiRequests
        // later hides that lookup. The body sends the postal code and phone number as digits only.
        m_entity.Nome("FARMACIA BOA SAUDE")
            .Logradouro("RUA AREOLINO DE ABREU")
            .Numero("1000")
            .Bairro("CENTRO")
            .Municipio("TERESINA")
            .UF("PI")
            .Cep("64.001-020", m_postalCodes)
            .Email("contato@boasaude.com.br")
            .Complemento("SALA 2")
            .TELEFONE("(86) 9 9912-3456")
            .CPF(document);
    }

    // Leaves out postal-code lookups, so request counts and indexes in tests cover only calls to
    // the EFI API.
    std::vector<RecordedRequest> apiRequests() const
    {
        std::vector<RecordedRequest> result;
        for (const auto& r : m_server.requests())
            if (r.path.rfind("/ws/", 0) != 0)
                result.push_back(r);
        return result;
    }

    testsupport::FakeHttpServer m_server;
    // Canned replies keyed "METHOD /path". The constructor fills in token and charge, and tests
    // add or replace entries for cancel, resend and detail queries.
    std::map<std::string, FakeResponse> m_routes;
    std::function<FakeResponse(const RecordedRequest&)> m_listAnswer;  // GET /v1/charges, when set
    // Settings home built from the constructor's key/value pairs. The client secret is stored
    // protected there.
    ModelTestHome m_home;
    PostalCodeLookup m_postalCodes{m_home.settings()};
    RecordingOpener m_opener;
    // Tests fill this entity after SetUp and read the charge's results back from it, so the
    // service acts on this same object rather than on a copy.
    TEFIBoleto m_entity;
    std::shared_ptr<iEFIBoleto> m_service;
};

// The column order matches the pipe-joined expected rows, for example the barcode first and
// fk_empresa last.
const QString chargeRow = "SELECT codigo_barras, qrcode, qrcode_img, link, pdf, vencimento, numero_cobranca, status, "
                          "total, fk_cnpj, banco, dataprocessamento, valorpago, tipoboleto, fk_empresa FROM efiboleto";

// ordered_json keeps members in insertion order, so dump() gives exactly the bytes the service
// must post. The value is 15050 cents, and the interest and fine configurations are fixed.
std::string expectedChargeBody(const std::string& message)
{
    nlohmann::ordered_json body = nlohmann::ordered_json::parse(R"({
      "items": [{"name": "Licença Softwere", "value": 15050, "amount": 1}],
      "payment": {"banking_billet": {
        "customer": {"name": "FARMACIA BOA SAUDE",
                     "juridical_person": {"corporate_name": "FARMACIA BOA SAUDE", "cnpj": "12.345.678/0001-90"},
                     "email": "contato@boasaude.com.br", "phone_number": "86999123456",
                     "address": {"street": "RUA AREOLINO DE ABREU", "number": "1000", "neighborhood": "CENTRO",
                                 "zipcode": "64001020", "city": "TERESINA", "complement": "SALA 2", "state": "PI"}},
        "expire_at": "2026-03-10",
        "configurations": {"fine": 200, "interest": 33},
        "message": ""}}})");
    // Only the message differs between a first charge, which sends an empty one, and a repeated
    // charge, which sends fixedMessage.
    body["payment"]["banking_billet"]["message"] = message;
    return body.dump();
}

} // namespace

// One charge makes exactly two API calls, token then post. The answer is stored as a row and
// copied into the entity.
TEST_F(EFIServiceTest, ChargeTakesATokenPostsTheBodyAndStoresTheAnswer)
{
    fillForCharge();
    m_service->charge();

    const auto requests = apiRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /v1/authorize");
    // Basic authorization is base64 of id, colon and secret, so the protected stored secret must
    // be unprotected before it is sent.
    EXPECT_EQ(requests[0].header("Authorization"),
              "Basic " + QByteArray(std::string(clientId).append(":").append(clientSecret).c_str()).toBase64().toStdString());
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"grant_type":"client_credentials"})");
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "POST /v1/charge/one-step");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    // An entity without a kind is billed, and stored, as the licence fee.
    EXPECT_EQ(requests[1].body, expectedChargeBody(""));

    // The stored total is 150.00, from the answer's 15000 cents and not the 15050 sent. valorpago
    // is 0.00 until paid, the bank is EFI, and the kind falls back to the licence fee.
    EXPECT_EQ(rows(chargeRow), QStringList({"36490.00019 00000.000000|00020101PIX|data:image/svg|"
                                            "https://pay.exemplo.com.br/123|https://download.exemplo.com.br/pdf/v1/abc.pdf|"
                                            "2026-03-10|778899|waiting|150.00|12.345.678/0001-90|EFI|"
                                            "2026-03-12T09:15:00.000|0.00|Licença Softwere|5"}));
    // The entity now holds the API's total and its year-month-day due date, not what the window
    // filled in.
    EXPECT_EQ(m_entity.TOTAL(), Money::fromCents(15000));
    EXPECT_EQ(m_entity.VENCIMENTO(), "2026-03-10");
    EXPECT_EQ(m_entity.NUMERO_COBRANCA(), 778899);
    EXPECT_EQ(m_entity.STATUS(), "waiting");
    EXPECT_EQ(m_entity.BANCO(), "EFI");
    EXPECT_EQ(m_entity.MENSAGEM(), fixedMessage);

    // The next charge of the same entity takes a fresh token and prints the message.
    m_server.clearRequests();
    // Refilling is needed because the first charge rewrote the total and due date in the entity.
    fillForCharge();
    m_service->charge();
    const auto second = apiRequests();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].target, "/v1/authorize");
    EXPECT_EQ(second[1].body, expectedChargeBody(fixedMessage.toStdString()));
    // Each charge inserts its own row, so charging the same entity twice leaves two.
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM efiboleto").toInt(), 2);
}

// Payer kind is chosen by character count, punctuation included: fewer than 12 gives cpf,
// otherwise juridical_person. Worked numbers: 11 digits gives cpf; 12 digits gives cnpj; a
// formatted CPF of 14 characters is also sent as cnpj.
TEST_F(EFIServiceTest, BodyNamesThePayerByTheLengthOfItsDocumentAndFallsBackToTheSettingsEmail)
{
    struct Case {
        QString document;
        std::string person;  // the customer's document part
    };
    const std::vector<Case> cases = {
        {"12345678901", R"({"cpf":"12345678901"})"},
        {"123456789012", R"({"juridical_person":{"corporate_name":"FARMACIA BOA SAUDE","cnpj":"123456789012"}})"},
        {"123.456.789-01", R"({"juridical_person":{"corporate_name":"FARMACIA BOA SAUDE","cnpj":"123.456.789-01"}})"},
        {"12345678000190", R"({"juridical_person":{"corporate_name":"FARMACIA BOA SAUDE","cnpj":"12345678000190"}})"},
    };
    fillForCharge();
    for (const auto& c : cases) {
        m_entity.CPF(c.document);
        const auto customer = nlohmann::ordered_json::parse(m_service->getBody().toStdString())
                                  .at("payment").at("banking_billet").at("customer");
        nlohmann::ordered_json person = nlohmann::ordered_json::object();
        // Only the document part is compared, so the other customer members don't need restating
        // for each case.
        for (const auto& [key, value] : customer.items())
            if (key == "cpf" || key == "juridical_person")
                person[key] = value;
        EXPECT_EQ(person.dump(), c.person) << c.document.toStdString();
        // name stays the first member whichever document form follows it.
        EXPECT_EQ(customer.begin().key(), "name");
    }

    // A bare entity with no email, no total and its own kind. The body falls back to the settings
    // email and writes it back into the entity. The item takes the kind as its name, and its value
    // is 0.
    TEFIBoleto fresh;
    fresh.Nome("X").Bairro("CENTRO").CPF("12345678901");
    fresh.VENCIMENTO("01/04/2026").TIPOBOLETO("Compra/Serviço");
    // A separate service on fresh, since m_service is bound to m_entity.
    auto service = TModelEFIBoleto::New(fresh, m_home.settings(), &m_opener);
    const auto body = nlohmann::ordered_json::parse(service->getBody().toStdString());
    EXPECT_EQ(body.at("payment").at("banking_billet").at("customer").at("email"), "cobranca@exemplo.com.br");
    EXPECT_EQ(fresh.Email(), "cobranca@exemplo.com.br");
    EXPECT_EQ(body.at("items").dump(), R"([{"name":"Compra/Serviço","value":0,"amount":1}])");
}

// The body is written straight into its text rather than dumped from a tree: whatever
// the fields hold (quotes, backslashes, control characters, accents, characters beyond
// the BMP, a lone surrogate), its bytes must be those the JSON library writes for the
// same ordered members, the reference last.
TEST_F(EFIServiceTest, ChargeBodyIsTheLibrarysTextOfItsMembersWhateverTheFieldsHold)
{
    // Each fits every column the charge's row stores it in.
    const std::vector<QString> texts = {
        QString::fromUtf8("aspas \" barra \\ /"),
        QStringLiteral("a\nb\tc\rd\be\ff"),
        QString(QChar(1)) + QChar(0x1f) + QChar(0x7f) + QStringLiteral("</script>"),
        QString::fromUtf8("São João açaí"),
        QString::fromUtf8("\xF0\x9F\x98\x80 \xF0\x9D\x84\x9E"),
        QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y"),
    };
    // Fields go into the expected tree as UTF-8 text, so the library, not the test, decides the
    // escaping the service's output must match.
    const auto text = [](const QString& value) { return value.toStdString(); };
    for (const QString& t : texts) {
        fillForCharge();
        // Every field the body carries gets the same awkward text, prefixed per field so a value
        // put in the wrong member shows up as a mismatch.
        m_entity.TIPOBOLETO(t).MENSAGEM(t);
        m_entity.Nome(u'N' + t).Logradouro(u'L' + t).Numero(u'1' + t).Bairro(u'B' + t).Municipio(u'M' + t);
        m_entity.UF(u'U' + t).Complemento(t).CPF(t);
        nlohmann::ordered_json customer = {{"name", text(m_entity.Nome())}};
        // Same rule as the service: fewer than 12 UTF-16 units in the document gives cpf. The long
        // texts in the list therefore go the juridical_person way.
        if (m_entity.CPF().size() < 12)
            customer["cpf"] = text(t);
        else
            customer["juridical_person"] = {{"corporate_name", text(m_entity.Nome())}, {"cnpj", text(t)}};
        customer["email"] = "contato@boasaude.com.br";
        customer["phone_number"] = "86999123456";
        customer["address"] = {{"street", text(m_entity.Logradouro())}, {"number", text(m_entity.Numero())},
                               {"neighborhood", text(m_entity.Bairro())}, {"zipcode", "64001020"},
                               {"city", text(m_entity.Municipio())},      {"complement", text(t)},
                               {"state", text(m_entity.UF())}};
        // items comes before payment. metadata is added only below, when the charge is given a
        // reference, and it comes last.
        nlohmann::ordered_json expected = {{"items", {{{"name", text(t)}, {"value", 15050}, {"amount", 1}}}}};
        expected["payment"]["banking_billet"] = {{"customer", customer},
                                                 {"expire_at", "2026-03-10"},
                                                 {"configurations", {{"fine", 200}, {"interest", 33}}},
                                                 {"message", text(t)}};
        EXPECT_EQ(m_service->getBody().toStdString(), expected.dump()) << text(t);

        m_server.clearRequests();
        // The overload with a reference puts it in metadata.custom_id. The empty callbacks leave
        // the stored result checks to other tests.
        m_service->charge(QStringLiteral("crv-5-L-") + t, [] {}, {});
        expected["metadata"] = {{"custom_id", "crv-5-L-" + text(t)}};
        const auto requests = apiRequests();
        ASSERT_EQ(requests.size(), 2u) << text(t);
        EXPECT_EQ(requests[1].body, expected.dump()) << text(t);
    }
}

// Validation happens after the token is taken and before the post: each case records one authorize
// request and no charge request.
TEST_F(EFIServiceTest, AnUnusableEntityStopsTheChargeAfterTheTokenAndBeforeThePost)
{
    struct Case {
        const char* name;
        std::function<void(TEFIBoleto&)> spoil;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"empty district", [](TEFIBoleto& e) { e.Bairro(""); }, "Preencha o bairro"},
        {"impossible date", [](TEFIBoleto& e) { e.VENCIMENTO("31/02/2026"); }, "'31/02/2026' não é uma data válida"},
        {"API date form", [](TEFIBoleto& e) { e.VENCIMENTO("2026-03-10"); }, "'2026-03-10' não é uma data válida"},
    };
    for (const auto& c : cases) {
        fillForCharge();
        c.spoil(m_entity);
        m_server.clearRequests();
        // errorOf returns the thrown message, or "(no error)" when the call succeeds.
        EXPECT_EQ(errorOf([&] { m_service->charge(); }), c.message) << c.name;
        const auto requests = apiRequests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].target, "/v1/authorize") << c.name;
    }
    // None of the spoiled entities reached the database.
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM efiboleto").toInt(), 0);
}

// Each failure must leave the entity's previous charge fields and the database untouched.
TEST_F(EFIServiceTest, RefusedOrShortAnswersStoreNothing)
{
    struct Case {
        const char* name;
        std::string route;
        FakeResponse answer;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"charge refused", "POST /v1/charge/one-step",
         FakeResponse(400, R"({"error":"validation_error","error_description":"CEP inválido"})"),
         R"(FARMACIA BOA SAUDE {"error":"validation_error","error_description":"CEP inválido"})"},
        {"answer without pix", "POST /v1/charge/one-step", FakeResponse(200, chargeAnswer("")),
         "Resposta inválida da API EFI: campo pix.qrcode ausente ou inválido."},
        {"total as text", "POST /v1/charge/one-step", FakeResponse(200, chargeAnswer(
             R"("pix": {"qrcode": "q", "qrcode_image": "i"},)", R"("15000")")),
         "Resposta inválida da API EFI: campo total ausente ou inválido."},
        {"data not an object", "POST /v1/charge/one-step", FakeResponse(200, R"({"code":200,"data":[]})"),
         "Resposta inválida da API EFI: campo data ausente ou inválido."},
        {"answer not JSON", "POST /v1/charge/one-step", FakeResponse(200, "<html>ok</html>", "text/html"),
         "Resposta inválida de EFI."},
        {"wrong credentials", "POST /v1/authorize",
         FakeResponse(401, R"({"error":"invalid_client","error_description":"Invalid or inactive credentials"})"),
         "Não foi possível obter o token de acesso da API EFI."},
        {"token not a text", "POST /v1/authorize", FakeResponse(200, R"({"access_token": 42})"),
         "Não foi possível obter o token de acesso da API EFI."},
    };
    for (const auto& c : cases) {
        // Saved and restored around each case, so one case's broken reply doesn't leak into the
        // next.
        const auto goodRoutes = m_routes;
        m_routes[c.route] = c.answer;
        fillForCharge();
        // Marker values from an earlier charge. If they survive, the failed answer wrote nothing
        // into the entity.
        m_entity.CODIGO_BARRAS("anterior").NUMERO_COBRANCA(1).STATUS("");
        // A refused charge reports the payer's name followed by the API's body. Malformed answers
        // name the missing field instead.
        EXPECT_EQ(errorOf([&] { m_service->charge(); }), c.message) << c.name;
        EXPECT_EQ(m_entity.CODIGO_BARRAS(), "anterior") << c.name;
        EXPECT_EQ(m_entity.NUMERO_COBRANCA(), 1) << c.name;
        EXPECT_EQ(m_entity.TOTAL(), Money::fromCents(15050)) << c.name;
        EXPECT_EQ(m_entity.VENCIMENTO(), "10/03/2026") << c.name;
        m_routes = goodRoutes;
    }
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM efiboleto").toInt(), 0);
}

// The one-step answer is read in one pass over its text, not through a tree: it must
// take what the tree would. A key given twice counts by its last value, whatever the
// first held beneath it; members inside arrays are not the charge's; numbers keep the
// tree's ranges.
TEST_F(EFIServiceTest, TheChargeAnswerIsReadAsItsTreeHasIt)
{
    // Shared pieces of a valid data object. Each case rearranges or repeats members around them.
    const std::string pix = R"("pix": {"qrcode": "00020101PIX", "qrcode_image": "data:image/svg"},)";
    const std::string rest = R"("link": "L", "pdf": {"charge": "P"}, "expire_at": "2026-03-10", "charge_id": 778899,
                                "status": "waiting")";
    const auto answer = [&](const std::string& data) { return R"({"code": 200, "data": {)" + data + "}}"; };
    struct Case {
        const char* name;
        std::string body;
        // An empty message means the answer must be stored; otherwise it is the expected error.
        std::string message;  // empty: stored
        std::int64_t total = 15000;
        QString barcode = "B";
    };
    // Duplicate keys take their last value, even when that value is text or a non-object. Totals
    // up to 999999999999999 are accepted, and 1000000000000000, negatives and 2^64-1 are refused.
    // A charge id of 2^63, or one written as a float, is refused.
    const std::vector<Case> cases = {
        {"last total counts", answer(R"("barcode": "B", )" + pix + rest + R"(, "total": "x", "total": 15000)"), ""},
        {"last total is text", answer(R"("barcode": "B", )" + pix + rest + R"(, "total": 15000, "total": "x")"),
         "Resposta inválida da API EFI: campo total ausente ou inválido."},
        {"last barcode counts", answer(R"("barcode": "A", )" + pix + rest + R"(, "total": 1, "barcode": "B")"), "", 1},
        {"a later pix replaces the first",
         answer(R"("barcode": "B", )" + pix + rest + R"(, "total": 1, "pix": {"qrcode": "Q"})"),
         "Resposta inválida da API EFI: campo pix.qrcode_image ausente ou inválido."},
        {"a later data replaces the first", R"({"data": {"barcode": "B", )" + pix + rest + R"(, "total": 1}, "data": []})",
         "Resposta inválida da API EFI: campo data ausente ou inválido."},
        {"members in an array are not the charge's",
         answer(R"("barcode": "B", "pix": [{"qrcode": "Q", "qrcode_image": "I"}], )" + rest + R"(, "total": 1)"),
         "Resposta inválida da API EFI: campo pix.qrcode ausente ou inválido."},
        {"top-level members are not data's", R"({"barcode": "B", "data": {)" + pix + rest + R"(, "total": 1}})",
         "Resposta inválida da API EFI: campo barcode ausente ou inválido."},
        {"deep extras are read past",
         answer(R"("x": {"y": {"z": {"w": [1, {"barcode": "Z"}]}}}, "barcode": "B", )" + pix + rest +
                R"(, "total": 7, "more": [[[]]], "n": null, "t": true, "f": 1.5e3)"),
         "", 7},
        {"the largest total", answer(R"("barcode": "B", )" + pix + rest + R"(, "total": 999999999999999)"), "",
         999999999999999},
        {"a total past the column", answer(R"("barcode": "B", )" + pix + rest + R"(, "total": 1000000000000000)"),
         "Resposta inválida da API EFI: campo total ausente ou inválido."},
        {"a negative total", answer(R"("barcode": "B", )" + pix + rest + R"(, "total": -1)"),
         "Resposta inválida da API EFI: campo total ausente ou inválido."},
        {"a total of 2^64-1", answer(R"("barcode": "B", )" + pix + rest + R"(, "total": 18446744073709551615)"),
         "Resposta inválida da API EFI: campo total ausente ou inválido."},
        {"a charge id past 63 bits",
         answer(R"("barcode": "B", )" + pix + R"("link": "L", "pdf": {"charge": "P"}, "expire_at": "2026-03-10",
                "charge_id": 9223372036854775808, "status": "waiting", "total": 1)"),
         "Resposta inválida da API EFI: campo charge_id ausente ou inválido."},
        {"a charge id as a float",
         answer(R"("barcode": "B", )" + pix + R"("link": "L", "pdf": {"charge": "P"}, "expire_at": "2026-03-10",
                "charge_id": 778899.0, "status": "waiting", "total": 1)"),
         "Resposta inválida da API EFI: campo charge_id ausente ou inválido."},
        {"an array at the top", "[" + answer(R"("barcode": "B")") + "]", "Resposta inválida de EFI."},
        {"text after the object", answer(R"("barcode": "B", )" + pix + rest + R"(, "total": 1)") + " x",
         "Resposta inválida de EFI."},
        {"an unclosed object", answer(R"("barcode": "B", )" + pix + rest + R"(, "total": 1)").substr(1),
         "Resposta inválida de EFI."},
    };
    for (const auto& c : cases) {
        // Set on every case, so no restore is needed between cases.
        m_routes["POST /v1/charge/one-step"] = FakeResponse(200, c.body);
        fillForCharge();
        // "anterior" is the sign: it stays after a rejected answer and is replaced by the answer's
        // barcode after a stored one.
        m_entity.CODIGO_BARRAS("anterior");
        const std::string error = errorOf([&] { m_service->charge(); });
        EXPECT_EQ(error, c.message.empty() ? "(no error)" : c.message) << c.name;
        EXPECT_EQ(m_entity.CODIGO_BARRAS(), c.message.empty() ? c.barcode : QStringLiteral("anterior")) << c.name;
        if (c.message.empty()) {
            EXPECT_EQ(m_entity.TOTAL(), Money::fromCents(c.total)) << c.name;
        }
    }
}

// Cancel and resend each take their own token, so four requests. The chained call shows cancel
// returns the service itself.
TEST_F(EFIServiceTest, CancelAndResendAddressTheChargeWithAFreshToken)
{
    m_entity.NUMERO_COBRANCA(778899).Nome("FARMACIA BOA SAUDE").Email("contato@boasaude.com.br");
    m_routes["PUT /v1/charge/778899/cancel"] = FakeResponse(200, R"({"code":200})");
    m_routes["POST /v1/charge/778899/billet/resend"] = FakeResponse(200, R"({"code":200})");
    m_service->cancel().sendEmail();

    const auto requests = apiRequests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].target, "/v1/authorize");
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "PUT /v1/charge/778899/cancel");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(requests[2].target, "/v1/authorize");
    EXPECT_EQ(requests[3].method + " " + requests[3].target, "POST /v1/charge/778899/billet/resend");
    EXPECT_EQ(requests[3].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(requests[3].header("Content-Type"), "application/json");
    // The resend body carries only the payer's email, taken from the entity.
    EXPECT_EQ(requests[3].body, R"({"email":"contato@boasaude.com.br"})");

    // Refusals carry the API's text (the re-send names the payer, as a charge does).
    const std::string refusal = R"({"error":"charge_not_found"})";
    m_routes["PUT /v1/charge/778899/cancel"] = FakeResponse(400, refusal);
    m_routes["POST /v1/charge/778899/billet/resend"] = FakeResponse(400, refusal);
    // A refused cancel reports the API's text alone, while a refused resend puts the payer's name
    // in front, as a charge does.
    EXPECT_EQ(errorOf([&] { m_service->cancel(); }), refusal);
    EXPECT_EQ(errorOf([&] { m_service->sendEmail(); }), "FARMACIA BOA SAUDE " + refusal);
}

// The token comes back as its JSON text, quotes included.
TEST_F(EFIServiceTest, TokenComesBackWithItsQuotesAndOnlyFromAConfiguredAddress)
{
    EXPECT_EQ(m_service->getToken(), "\"tok-1\"");

    // Default EfiSettings have no API or download address. Charge and savePDF both fail before any
    // request, so only the token request above is recorded.
    EfiSettings unset;
    TModelEFIBoleto service(m_entity, unset, common::HttpSettings{}, DbTest::settings());
    EXPECT_EQ(errorOf([&] { service.charge(); }), "Endereço da API EFI não configurado.");
    EXPECT_EQ(errorOf([&] { service.print()->savePDF(); }), "Endereço de download dos boletos EFI não configurado.");
    EXPECT_EQ(apiRequests().size(), 1u);
}

// With no email on the entity, resend stops after the token and posts nothing.
TEST_F(EFIServiceTest, ResendWithoutAnEmailOnlyTakesAToken)
{
    m_entity.NUMERO_COBRANCA(778899);
    m_service->sendEmail();
    const auto requests = apiRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/authorize");
}

// A paid licence-fee charge moves the company's due date on and logs one payment. A purchase
// records the payment on the charge only. Both store the paid total, 14990 cents, as 149.90, and
// the log keeps it as 149.9000.
TEST_F(EFIServiceTest, PaidChargeIsSettledInTheBooksUnlessItIsAPurchase)
{
    const QString cnpj = "12345678000190";
    m_routes["GET /v1/charge/778899"] = FakeResponse(
        200, R"({"code":200,"data":{"charge_id":778899,"status":"paid","total":14990,
                 "payment":{"method":"banking_billet","banking_billet":{"expire_at":"2026-03-10"}}}})");
    struct Case {
        QString kind;
        QString dueDate;   // the company's next due date afterwards
        QStringList payments;
    };
    const std::vector<Case> cases = {
        {"Licença Softwere", "2026-04-13",
         {"12345678000190|FARMACIA BOA SAUDE|2026-03-12|BOLETO EFI|778899|149.9000"}},
        {"Compra/Serviço", "2026-03-10", {}},
    };
    for (const auto& c : cases) {
        // Emptied per case, so each case's rows come from its own charge and check alone.
        db().exec("DELETE FROM efiboleto");
        db().exec("DELETE FROM empresa");
        db().exec("DELETE FROM ControleVendas");
        fixtures::insertCompany(db(), {.cnpj = cnpj, .vencimento = "2026-03-10"});
        fillForCharge(cnpj);
        m_entity.TIPOBOLETO(c.kind);
        m_service->charge();

        // Queries GET /v1/charge/{id} with the stored charge number and applies the "paid" status
        // it returns.
        m_service->getCharge();
        EXPECT_EQ(apiRequests().back().method + " " + apiRequests().back().target, "GET /v1/charge/778899");
        EXPECT_EQ(rows("SELECT status, vencimento, total, valorpago FROM efiboleto"),
                  QStringList({"paid|2026-03-10|149.90|149.90"}))
            << c.kind.toStdString();
        EXPECT_EQ(rows("SELECT vencimento FROM empresa"), QStringList({c.dueDate})) << c.kind.toStdString();
        EXPECT_EQ(rows("SELECT cnpjcliente, razao, datasituacao, formapagamento, numeroboleto, valormes "
                       "FROM ControleVendas"),
                  c.payments)
            << c.kind.toStdString();
    }
}

// A check that ran again moved the due date and logged the payment again each time,
// and a connection lost between its statements left the charge paid without the rest
// (the statement was sent again on a new connection, outside any transaction).
TEST_F(EFIServiceTest, APaidChargeIsTakenIntoTheBooksOnceAndWhole)
{
    const QString cnpj = "12345678000190";
    m_routes["GET /v1/charge/778899"] = FakeResponse(
        200, R"({"code":200,"data":{"charge_id":778899,"status":"paid","total":14990,
                 "payment":{"method":"banking_billet","banking_billet":{"expire_at":"2026-03-10"}}}})");
    fixtures::insertCompany(db(), {.cnpj = cnpj, .vencimento = "2026-03-10"});
    // A TCP proxy sits between the service and the database, so one statement can have its
    // connection cut while the test's own db() keeps reading directly.
    testsupport::TcpProxy proxy(DbTest::settings().host.toStdString(), DbTest::settings().port);
    const InstallationSettings settings = m_home.settings();
    // Only this service goes through the proxy; m_service keeps the direct connection and isn't
    // used here.
    TModelEFIBoleto service(m_entity, settings.efi(), settings.http(), DbTest::settingsThrough(proxy.port()));
    service.setClock([] { return moment; });
    fillForCharge(cnpj);
    service.charge();
    const auto books = [&] {
        return rows("SELECT status, vencimento, total, valorpago FROM efiboleto") +
               rows("SELECT vencimento FROM empresa") +
               rows("SELECT cnpjcliente, razao, datasituacao, formapagamento, numeroboleto, valormes "
                    "FROM ControleVendas");
    };
    const QStringList open = books();
    // Before any check the charge is waiting, unpaid, and the company has no payment logged.
    ASSERT_EQ(open, QStringList({"waiting|2026-03-10|150.00|0.00", "2026-03-10"}));

    // Cuts the connection when the payment-log insert passes. The error must say nothing was
    // stored, and the books must read as before.
    proxy.cutOn("INSERT INTO ControleVendas");
    EXPECT_EQ(errorOf([&] { service.getCharge(); }),
              "A conexão com o banco de dados foi perdida no meio da operação; nada foi gravado. Tente novamente.");
    EXPECT_EQ(proxy.cuts(), 1);
    EXPECT_EQ(books(), open);

    // Two more checks after the failed one. The first settles everything once; the second must
    // neither move the due date again nor log a second payment.
    service.getCharge();
    service.getCharge();
    EXPECT_EQ(books(), QStringList({"paid|2026-03-10|149.90|149.90", "2026-04-13",
                                    "12345678000190|FARMACIA BOA SAUDE|2026-03-12|BOLETO EFI|778899|149.9000"}));
    int queries = 0;
    for (const auto& r : apiRequests())
        queries += r.method == "GET" ? 1 : 0;
    // Three detail queries, one per getCharge, including the one whose database work was cut.
    EXPECT_EQ(queries, 3);
}

TEST_F(EFIServiceTest, UnpaidOrUnqueriedChargesChangeNothing)
{
    const QString cnpj = "12345678000190";
    fixtures::insertCompany(db(), {.cnpj = cnpj, .vencimento = "2026-03-10"});
    fillForCharge(cnpj);
    m_service->charge();
    const QStringList before = rows("SELECT status, vencimento, total, valorpago FROM efiboleto");

    // Without a query there is no paid amount to record.
    EXPECT_EQ(errorOf([&] { m_service->paymentCheck("paid"); }),
              "Resposta inválida da API EFI: campo total ausente ou inválido.");

    m_routes["GET /v1/charge/778899"] = FakeResponse(
        200, R"({"code":200,"data":{"status":"waiting","total":15000,
                 "payment":{"banking_billet":{"expire_at":"2026-03-10"}}}})");
    // A waiting status is read without error and changes nothing; a 404 passes its body through as
    // the error.
    m_service->getCharge();
    m_routes["GET /v1/charge/778899"] = FakeResponse(404, R"({"error":"charge_not_found"})");
    EXPECT_EQ(errorOf([&] { m_service->getCharge(); }), R"({"error":"charge_not_found"})");

    EXPECT_EQ(rows("SELECT status, vencimento, total, valorpago FROM efiboleto"), before);
    EXPECT_EQ(rows("SELECT vencimento FROM empresa"), QStringList({"2026-03-10"}));
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM ControleVendas").toInt(), 0);
    EXPECT_EQ(m_entity.STATUS(), "waiting");
}

// print returns the same printer object on each call, and only https links with a host reach the
// opener.
TEST_F(EFIServiceTest, PrintOpensOnlyHttpsLinksThroughTheOpener)
{
    auto print = m_service->print();
    EXPECT_EQ(m_service->print(), print);

    m_entity.PDF("https://download.exemplo.com.br/pdf/v1/abc.pdf");
    print->print();
    EXPECT_EQ(m_opener.opened, QStringList({"https://download.exemplo.com.br/pdf/v1/abc.pdf"}));

    // Plain http, a file URL, a bare path, a script URL, an empty link and https without a host
    // are each refused with the link in the message.
    for (const char* link : {"http://download.exemplo.com.br/abc.pdf", "file:///etc/passwd", "/tmp/boleto.pdf",
                             "javascript:alert(1)", "", "https://"}) {
        m_entity.PDF(link);
        EXPECT_EQ(errorOf([&] { print->print(); }),
                  std::string("O link do PDF do boleto não é um endereço https: ") + link);
    }
    EXPECT_EQ(m_opener.opened.size(), 1);
}

// Printer-only fixture: a fake download server and a temporary folder, with no database.
class EFIPdfTest : public ::testing::Test {
protected:
    // The link's first 36 characters are the API's download host; the 67 after them
    // are the path the download takes, anything beyond is dropped.
    const std::string host = "https://download.exemplo.com.br/pdf/";
    // Exactly 67 characters, checked by the first PDF test, so the download takes the whole path
    // and nothing past it.
    const std::string path = "v1/cobrancas/2026/03/778899/boleto-a1b2c3d4e5f6a7b8c9d0e1f2a3b4.pdf";
    testsupport::FakeHttpServer m_server;
    testsupport::TempDir m_dir;
    TEFIBoleto m_entity;

    // The PDF folder sits two levels inside the temporary directory. saved() reads the printer's
    // file from there.
    EfiSettings settings(const std::string& downloadUrl) const
    {
        EfiSettings s;
        s.downloadUrl = QString::fromStdString(downloadUrl);
        s.pdfFolder = QString::fromStdString(m_dir.file("boleto/gerados"));
        return s;
    }
    // Short timeouts, in milliseconds, for the printer's downloads.
    common::HttpSettings http() const
    {
        common::HttpSettings s;
        s.connectTimeoutMs = 2000;
        s.timeoutMs = 3000;
        return s;
    }
    // Reads the saved PDF whole, in binary. A missing file reads as an empty string.
    std::string saved() const
    {
        std::ifstream in(m_dir.file("boleto/gerados/teste"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// The link's query string is dropped, so the first request targets the path alone. A relative
// redirect on the same server is followed.
TEST_F(EFIPdfTest, SavePdfDownloadsTheLinksPathIntoTheFolderAndKeepsItOnFailure)
{
    ASSERT_EQ(path.size(), 67u);
    m_entity.PDF(QString::fromStdString(host + path + "?x=1"));
    m_server.on("GET", "/" + path, FakeResponse(302, "").withHeader("Location", "/final.pdf"));
    m_server.on("GET", "/final.pdf", FakeResponse(200, "%PDF-1.4 boleto", "application/pdf"));
    TModelEFIBoletoPrint print(m_entity, settings(m_server.baseUrl() + "/"), http());
    print.savePDF();
    EXPECT_EQ(print.pdfFile().toStdString(), m_dir.file("boleto/gerados/teste"));
    EXPECT_EQ(saved(), "%PDF-1.4 boleto");
    EXPECT_EQ(m_server.requests().front().target, "/" + path);

    // An error page is not stored over the last good PDF.
    m_server.on("GET", "/final.pdf", FakeResponse(404, "not found", "text/plain"));
    // A failed download must leave the last good PDF in place.
    EXPECT_EQ(errorOf([&] { print.savePDF(); }), "Não foi possível baixar o PDF do boleto.");
    EXPECT_EQ(saved(), "%PDF-1.4 boleto");
}

// On a full disk the boleto's PDF was left empty in place of the last one and told as
// saved (QSaveFile's commit() said yes to a small file whose last flush failed).
TEST_F(EFIPdfTest, SavePdfOnAFullDiskKeepsTheLastFileAndNamesIt)
{
    m_entity.PDF(QString::fromStdString(host + path));
    m_server.on("GET", "/" + path, FakeResponse(200, "%PDF-1.4 novo", "application/pdf"));
    // FullDisk limits the folder; the old file is written before filling it so a good copy exists
    // to be kept.
    testsupport::FullDisk disk(m_dir.path() / "boleto" / "gerados");
    m_dir.write("boleto/gerados/teste", "%PDF-1.4 boleto");
    disk.fill();
    TModelEFIBoletoPrint print(m_entity, settings(m_server.baseUrl() + "/"), http());
    EXPECT_EQ(errorOf([&] { print.savePDF(); }),
              "Não foi possível gravar o arquivo \"" + m_dir.file("boleto/gerados/teste") + "\": " + disk.reason() + ".");
    EXPECT_EQ(saved(), "%PDF-1.4 boleto");
    // Once space is freed, the same printer saves the new PDF over the old one.
    disk.empty();
    print.savePDF();
    EXPECT_EQ(saved(), "%PDF-1.4 novo");
}

TEST_F(EFIPdfTest, SavePdfNeverLeavesTheDownloadServer)
{
    // Without a trailing slash on the setting, a path starting with '@' would name
    // another host.
    const std::string evil = "@127.0.0.2/" + std::string(56, 'a');
    m_entity.PDF(QString::fromStdString(host + evil));
    TModelEFIBoletoPrint print(m_entity, settings(m_server.baseUrl()), http());
    EXPECT_EQ(errorOf([&] { print.savePDF(); }),
              "Link do PDF do boleto inválido: " + host + evil);
    EXPECT_EQ(m_server.requestCount(), 0u);
}

// Only the first address was checked: the download server's redirect could lead anywhere.
TEST_F(EFIPdfTest, SavePdfFollowsNoRedirectAwayFromTheDownloadServer)
{
    // A second server stands for anywhere else: the chain's second hop points at it.
    testsupport::FakeHttpServer other;
    other.on("GET", "/final.pdf", FakeResponse(200, "%PDF-1.4 outro", "application/pdf"));
    m_entity.PDF(QString::fromStdString(host + path));
    m_server.on("GET", "/" + path, FakeResponse(302, "").withHeader("Location", "/desvio"));
    m_server.on("GET", "/desvio", FakeResponse(302, "").withHeader("Location", other.baseUrl() + "/final.pdf"));
    TModelEFIBoletoPrint print(m_entity, settings(m_server.baseUrl() + "/"), http());
    // The first hop stays on the download server and is followed; the second leaves it and is
    // refused by name. other sees no request, m_server sees two.
    EXPECT_EQ(errorOf([&] { print.savePDF(); }),
              "EFI: Falha na comunicação com " + m_server.baseUrl() + "/desvio: redirecionamento para " +
                  other.baseUrl() + "/final.pdf recusado.");
    EXPECT_EQ(other.requestCount(), 0u);
    EXPECT_EQ(m_server.requestCount(), 2u);
}

// A charge whose answer was lost is looked up in EFI's charge list by our reference
// alone, every page read: only a charge carrying exactly that reference is ours, and
// it is stored only as it was sent. An odd list, a hostile one included, is an error
// that names what is wrong, never a charge taken, a crash or a "not there".
TEST_F(EFIServiceTest, AChargeIsFoundInTheListOnlyByItsOwnReferenceAndOnlyAsSent)
{
    // Defaults match what was sent. custom_id is raw JSON so a case can put null, another
    // reference or deep nesting there; the payer's CNPJ is given as digits.
    struct Listed {
        std::string customId = R"("crv-5-L-ab")";
        std::string total = "15050";
        std::string expireAt = "2026-03-10";
        std::string customer = R"({"name": "FARMACIA BOA SAUDE", "juridical_person": {"cnpj": "12345678000190"}})";
        int chargeId = 778899;
        std::string json() const
        {
            return R"({"charge_id": )" + std::to_string(chargeId) + R"(, "status": "waiting", "total": )" + total +
                   R"(, "custom_id": )" + customId + R"(, "customer": )" + customer +
                   R"(, "payment": {"banking_billet": {"barcode": "36490.00019", "link": "https://pay.exemplo.com.br/1",
                   "pdf": {"charge": "https://download.exemplo.com.br/1.pdf"}, "expire_at": ")" + expireAt +
                   R"(", "pix": {"qrcode": "00020101PIX", "qrcode_image": "data:image/svg"}}}})";
        }
    };
    const auto page = [](const std::vector<Listed>& charges) {
        std::string data;
        for (const Listed& charge : charges)
            data += (data.empty() ? "" : ", ") + charge.json();
        return FakeResponse(200, R"({"code": 200, "data": [)" + data + "]}");
    };
    // The same single-charge page whatever page number is asked for.
    const auto one = [&](const Listed& charge) { return [=](int) { return page({charge}); }; };
    // count charges under another reference. A page of 100, the request's limit, makes the service
    // ask for the next page.
    const auto others = [](int count) {
        std::vector<Listed> charges(std::size_t(count), Listed{.customId = R"("crv-9-L-zz")", .chargeId = 1});
        return charges;
    };
    const std::vector<Listed> ours(1);
    const std::string invalid = "Resposta inválida da API EFI: campo ";
    const std::string tooDeep =
        "Resposta inválida da API EFI: a lista de cobranças passa do tamanho ou do aninhamento esperado.";
    const std::string differs = "A EFI tem a cobrança 778899 com a referência crv-5-L-ab, mas diferente do que foi "
                                "enviado: enviado R$ 150,50, vencimento 10/03/2026, pagador 12.345.678/0001-90; na EFI ";
    struct Case {
        const char* name;
        std::function<FakeResponse(int page)> answer;
        std::string outcome;  // "found", "not there" or the error
        int pages = 1;
    };
    // Worked cases: 100 others then our charge gives found after 2 pages; 100 then 3 gives not
    // there after 2; full pages forever stop at 20. A difference in total, due date or payer, or
    // two charges under our reference, is an error and nothing is stored.
    const std::vector<Case> cases = {
        {"ours", one({}), "found"},
        {"ours, its payer written with punctuation",
         one({.customer = R"({"juridical_person": {"cnpj": "12.345.678/0001-90"}})"}), "found"},
        {"another reference", one({.customId = R"("crv-5-L-cd")"}), "not there"},
        {"no reference", one({.customId = "null"}), "not there"},
        {"empty list", [&](int) { return page({}); }, "not there"},
        {"the filter not honoured: ours on the second page",
         [&](int n) { return n == 1 ? page(others(100)) : page(ours); }, "found", 2},
        {"the filter not honoured: ours on no page",
         [&](int n) { return n == 1 ? page(others(100)) : page(others(3)); }, "not there", 2},
        {"pages without end", [&](int) { return page(others(100)); },
         "A consulta de cobranças da EFI passou de 20 páginas sem terminar.", 20},
        {"another amount", one({.total = "15827"}),
         differs + "R$ 158,27, vencimento 10/03/2026, pagador 12345678000190. Nada foi gravado."},
        {"another due date", one({.expireAt = "2026-04-10"}),
         differs + "R$ 150,50, vencimento 10/04/2026, pagador 12345678000190. Nada foi gravado."},
        {"another payer", one({.customer = R"({"cpf": "52998224725"})"}),
         differs + "R$ 150,50, vencimento 10/03/2026, pagador 52998224725. Nada foi gravado."},
        {"two charges of ours", [&](int) { return page({Listed{}, Listed{.chargeId = 778900}}); },
         "A EFI tem 2 cobranças com a referência crv-5-L-ab: 778899, 778900. Nada foi gravado."},
        {"a total beyond 64 bits", one({.total = "18446744073709551615"}), invalid + "total ausente ou inválido."},
        {"a negative total", one({.total = "-15050"}), invalid + "total ausente ou inválido."},
        {"a fractional total", one({.total = "150.50"}), invalid + "total ausente ou inválido."},
        {"a payer not an object", one({.customer = R"("12345678000190")"}), invalid + "customer ausente ou inválido."},
        {"no due date", one({.expireAt = "10/03/2026"}), invalid + "payment.banking_billet.expire_at ausente ou inválido."},
        {"our reference nested 100000 levels deep",
         one({.customId = std::string(100000, '[') + R"("crv-5-L-ab")" + std::string(100000, ']')}), tooDeep},
        {"an answer of 5 MB", one({.customer = R"({"cpf": "52998224725", "x": ")" + std::string(5 << 20, 'x') + R"("})"}),
         tooDeep},
        {"data not a list", [](int) { return FakeResponse(200, R"({"code": 200, "data": {}})"); },
         invalid + "data ausente ou inválido."},
        // What EFI answered is said, its own description with it; its body is never shown.
        {"refused", [](int) { return FakeResponse(400, R"({"error": "validation_error"})"); },
         "A consulta de cobranças da EFI falhou: a EFI respondeu com o status HTTP 400."},
        {"refused with EFI's description",
         [](int) {
             // EFI's description is an object here; its message is what the error shows.
             return FakeResponse(400, R"({"code": 3500010, "error": "validation_error", "error_description":
                                        {"property": "/begin_date", "message": "Data inicial inválida"}})");
         },
         "A consulta de cobranças da EFI falhou: a EFI respondeu com o status HTTP 400: Data inicial inválida."},
        {"unavailable, a page of something on the way",
         [](int) { return FakeResponse(502, "<html><body>Bad Gateway</body></html>", "text/html"); },
         "A consulta de cobranças da EFI falhou: a EFI respondeu com o status HTTP 502."},
        {"a description over lines, and long",
         [](int) {
             // Line breaks, the tab and U+2028 become single spaces, and the 300 letters are cut
             // to 185 plus an ellipsis.
             return FakeResponse(500, R"({"error_description": "Falha\n\tinterna.\u2028)" + std::string(300, 'x') +
                                          R"("})");
         },
         "A consulta de cobranças da EFI falhou: a EFI respondeu com o status HTTP 500: Falha interna. " +
             std::string(185, 'x') + "…."},
    };
    // What the charge was sent with, in cents, date and formatted document. The formatted and bare
    // CNPJ both match, as the punctuation case shows.
    const SentFacts sent{Money::fromCents(15050), QDate(2026, 3, 10), "12.345.678/0001-90"};
    for (const Case& c : cases) {
        db().exec("DELETE FROM efiboleto");
        m_server.clearRequests();
        // The page number comes from the request's page parameter, so a case can answer each page
        // differently.
        m_listAnswer = [&](const RecordedRequest& r) { return c.answer(std::stoi(r.params.find("page")->second)); };
        fillForCharge();
        bool found = false;
        std::string error = errorOf([&] {
            // Reference, then the date window the list is filtered by, then the sent facts to
            // compare against.
            found = m_service->storeFoundCharge("crv-5-L-ab", QDate(2026, 3, 11), QDate(2026, 3, 13), sent, {});
        });
        if (error == "(no error)")
            error = found ? "found" : "not there";
        EXPECT_EQ(error, c.outcome) << c.name;
        // Never by the payer's document; one token per page.
        std::vector<std::string> queries;
        for (const RecordedRequest& r : apiRequests())
            if (r.path == "/v1/charges")
                queries.push_back(r.query);
        // One query per page read, always filtered by reference and never by the payer's document,
        // with its members in a fixed order.
        ASSERT_EQ(queries.size(), std::size_t(c.pages)) << c.name;
        for (std::size_t i = 0; i < queries.size(); ++i)
            EXPECT_EQ(queries[i], "charge_type=billet&begin_date=2026-03-11&end_date=2026-03-13&custom_id=crv-5-L-ab"
                                  "&limit=100&page=" + std::to_string(i + 1))
                << c.name;
        // Every page query is preceded by its own token, so API requests are twice the queries.
        EXPECT_EQ(apiRequests().size(), 2 * queries.size()) << c.name;
        // Only a found charge is stored, with the sent total of 150.50 and the entity's company 5.
        EXPECT_EQ(rows("SELECT numero_cobranca, vencimento, total, fk_empresa FROM efiboleto"),
                  c.outcome == "found" ? QStringList({"778899|2026-03-10|150.50|5"}) : QStringList())
            << c.name;
    }
}

// EFI's list need not carry a charge's payer nor its due date (it gives the charge's
// number, status, total, reference and payment details): where the list lacks one, the
// charge's own detail is read, and it is compared and stored as the list's would have
// been. The detail is trusted only as the charge listed under our reference. Before,
// the payer was read from the list alone: every lost charge of such a list blocked its
// company for good.
TEST_F(EFIServiceTest, AChargeTheListGivesWithoutPayerOrDueDateIsDecidedByItsOwnDetail)
{
    // Billet details, with expire_at only when a due date is given.
    const auto billet = [](const std::string& due) {
        return R"({"barcode": "36490.00019", "link": "https://pay.exemplo.com.br/1", "pdf": {"charge":
                 "https://download.exemplo.com.br/1.pdf"}, "pix": {"qrcode": "00020101PIX", "qrcode_image":
                 "data:image/svg"})" + (due.empty() ? std::string() : R"(, "expire_at": ")" + due + "\"") + "}";
    };
    // The listed charge never has a customer, and has a due date only when asked.
    const auto listed = [&](bool withDue) {
        return FakeResponse(200, R"({"code": 200, "data": [{"charge_id": 778899, "status": "waiting", "total": 15050,
                                 "custom_id": "crv-5-L-ab", "payment": {"banking_billet": )" +
                                     billet(withDue ? "2026-03-10" : "") + "}}]}");
    };
    // The detail defaults match what was sent and what the list carries.
    struct Detail {
        std::string customer = R"({"name": "FARMACIA BOA SAUDE", "juridical_person": {"cnpj": "12345678000190"}})";
        std::string due = "2026-03-10";
        std::string customId = R"("crv-5-L-ab")";
        int chargeId = 778899;
    };
    const auto detail = [&](const Detail& d) {
        return FakeResponse(200, R"({"code": 200, "data": {"charge_id": )" + std::to_string(d.chargeId) +
                                     R"(, "status": "waiting", "total": 15050, "custom_id": )" + d.customId +
                                     R"(, "customer": )" + d.customer + R"(, "payment": {"banking_billet": )" +
                                     billet(d.due) + "}}}");
    };
    const std::string invalid = "Resposta inválida da API EFI: campo ";
    const std::string differs = "A EFI tem a cobrança 778899 com a referência crv-5-L-ab, mas diferente do que foi "
                                "enviado: enviado R$ 150,50, vencimento 10/03/2026, pagador 12.345.678/0001-90; na EFI ";
    struct Case {
        const char* name;
        bool listHasDue;
        FakeResponse detail;
        std::string outcome;  // "found" or the error
    };
    const std::vector<Case> cases = {
        {"without the payer, the detail as sent", true, detail({}), "found"},
        {"without payer and due date, the detail as sent", false, detail({}), "found"},
        {"the detail's payer written with punctuation", true,
         detail({.customer = R"({"juridical_person": {"cnpj": "12.345.678/0001-90"}})"}), "found"},
        {"the detail names another payer", true, detail({.customer = R"({"cpf": "52998224725"})"}),
         differs + "R$ 150,50, vencimento 10/03/2026, pagador 52998224725. Nada foi gravado."},
        {"the detail has another due date", false, detail({.due = "2026-04-10"}),
         differs + "R$ 150,50, vencimento 10/04/2026, pagador 12345678000190. Nada foi gravado."},
        {"the detail without a payer", true, detail({.customer = "null"}), invalid + "customer ausente ou inválido."},
        {"the detail of another charge", true, detail({.chargeId = 778900}),
         invalid + "data.charge_id ausente ou inválido."},
        {"the detail without our reference", true, detail({.customId = R"("crv-5-L-cd")"}),
         invalid + "data.custom_id ausente ou inválido."},
        {"the detail cannot be read", true, FakeResponse(503, R"({"error": "indisponivel"})"),
         "A consulta da cobrança 778899 na EFI falhou: a EFI respondeu com o status HTTP 503."},
    };
    const SentFacts sent{Money::fromCents(15050), QDate(2026, 3, 10), "12.345.678/0001-90"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db().exec("DELETE FROM efiboleto");
        m_server.clearRequests();
        // Every case lists the same charge under our reference. Only the detail reply varies.
        m_listAnswer = [&](const RecordedRequest&) { return listed(c.listHasDue); };
        m_routes["GET /v1/charge/778899"] = c.detail;
        fillForCharge();
        bool found = false;
        std::string error = errorOf([&] {
            found = m_service->storeFoundCharge("crv-5-L-ab", QDate(2026, 3, 11), QDate(2026, 3, 13), sent, {});
        });
        // A detail's payer or due date that differs, or one missing its payer, is an error. So is
        // a detail naming another charge number or reference.
        EXPECT_EQ(error == "(no error)" ? (found ? "found" : "not there") : error, c.outcome);
        std::vector<std::string> asked;
        for (const RecordedRequest& r : apiRequests())
            asked.push_back(r.method + " " + r.path);
        // Every case reads the detail, even when the list has the due date, because the list never
        // carries the payer. Each request is preceded by its own token.
        EXPECT_EQ(asked, (std::vector<std::string>{"POST /v1/authorize", "GET /v1/charges", "POST /v1/authorize",
                                                   "GET /v1/charge/778899"}));
        // A found charge is stored with the barcode the list gave.
        EXPECT_EQ(rows("SELECT numero_cobranca, vencimento, total, fk_empresa, codigo_barras FROM efiboleto"),
                  c.outcome == "found" ? QStringList({"778899|2026-03-10|150.50|5|36490.00019"}) : QStringList());
    }
}

// The body of an answer that cannot tell goes to the log, never to the user: cut, on one
// line, so a page of any size or shape leaves one bounded line.
TEST_F(EFIServiceTest, TheBodyOfAnAnswerThatCannotTellGoesToTheLogCut)
{
    // Static because qInstallMessageHandler takes a plain function pointer, so the lambda can't
    // capture. It is cleared here since a static outlives each run.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg)
            logged << text;
    });
    // Restores the previous handler when the test leaves, even through a failed ASSERT.
    const auto restore = qScopeGuard([&] { qInstallMessageHandler(previous); });
    // A multi-line page much longer than the logged line may be.
    const std::string page = "<html>\n<body>Bad Gateway " + std::string(5000, 'x') + "</body></html>";
    m_listAnswer = [&](const RecordedRequest&) { return FakeResponse(502, page, "text/html"); };
    const std::string error = errorOf([&] {
        // The list fails before any comparison, so empty sent facts are enough.
        m_service->storeFoundCharge("crv-5-L-ab", QDate(2026, 3, 11), QDate(2026, 3, 13), SentFacts{}, {});
    });
    EXPECT_EQ(error, "A consulta de cobranças da EFI falhou: a EFI respondeu com o status HTTP 502.");
    ASSERT_EQ(logged.size(), 1);
    // The log line names the list URL and status, then the body with its line break turned into a
    // space.
    const QString start = "EFI: " + QString::fromStdString(m_server.baseUrl()) +
                          "/v1/charges status 502: <html> <body>Bad Gateway xxx";
    EXPECT_EQ(logged[0].left(start.size()), start);
    // However long the page, the line stays within a fixed bound and on a single line.
    EXPECT_LE(logged[0].size(), 5 + 400 + 1);
    EXPECT_FALSE(logged[0].contains('\n'));
}
