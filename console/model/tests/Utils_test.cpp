/*
 * Tests the model helpers: text conversions and checks in ModelUtils, file-lock detection, and the
 * CNPJ lookups of TModelUtils against a fake HTTP server. The CNPJ fixture points ReceitaWS,
 * BrasilAPI and ViaCEP at one server. Its handler answers any /ws/ postal-code path with a fixed
 * address and every other path with m_answer, which each test sets before calling SearchCnpj or
 * SearchCnpjApiBR. Results are read from the company held by Pessoa() into a comparable Person.
 * The failure table checks that errors leave a previously filled company untouched and that
 * malformed CNPJs send no request.
 */
#include "lookups/TextChecks.h"
#include "lookups/Utils.h"
#include "lookups/PostalCodeLookup.h"

#include "core/Errors.h"
#include "FakeHttpServer.h"
#include "ModelTestHome.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>
#include "TempDir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using testsupport::FakeResponse;
using testsupport::RecordedRequest;

TEST(ModelUtilsText, ConversionsAndChecks)
{
    struct DateCase {
        QString given, expected;
    };
    // Only a complete yyyy-mm-dd becomes dd/mm/yyyy. Partial dates and dates with a time pass
    // through unchanged, spaces around the parts are dropped, and a quoted part may contain a
    // dash, staying one part without its quotes.
    for (const auto& c : std::vector<DateCase>{{"2025-03-10", "10/03/2025"},
                                               {"10/03/2025", "10/03/2025"},
                                               {"2025-03", "2025-03"},
                                               {"2025-03-10 12:00:00", "2025-03-10 12:00:00"},
                                               {" 2025 - 03 - 10 ", "10/03/2025"},
                                               {"\"20-25\"-03-10", "10/03/20-25"}})
        EXPECT_EQ(ModelUtils::ConvertDate(c.given), c.expected) << c.given.toStdString();

    struct ZeroCase {
        QString number;
        int length;
        QString expected;
    };
    // The comma is dropped before padding, so '1,5' becomes 15, padded to 0015. A number already
    // longer than the length is kept whole, and an empty one becomes all zeros.
    for (const auto& c : std::vector<ZeroCase>{{"1,5", 4, "0015"}, {"12345", 3, "12345"}, {"1,234", 4, "1234"},
                                               {"", 2, "00"}})
        EXPECT_EQ(ModelUtils::FormatWithLeftZero(c.number, c.length), c.expected) << c.number.toStdString();

    // Every listed punctuation mark is stripped, while letters, digits and spaces stay.
    EXPECT_EQ(ModelUtils::CleanInvalidCharacters(QString::fromUtf8("a\"!%$#@&\u00A8*().,;:/<>[]{}=+-_\\|b c1")),
              "ab c1");

    struct PhoneCase {
        QString given;
        bool valid;
        QString after;
    };
    // Only the first case is valid: 11 digits with 9 right after the two-digit area code. It is
    // rewritten in place without its spaces, while the invalid cases, none of which has spaces,
    // come back unchanged.
    for (const auto& c : std::vector<PhoneCase>{{"86 99912 3456", true, "86999123456"},
                                                {"8699912345", false, "8699912345"},
                                                {"86899123456", false, "86899123456"},
                                                {"", false, ""},
                                                {"8699912345x", false, "8699912345x"}}) {
        QString number = c.given;
        EXPECT_EQ(ModelUtils::IsValidPhoneNumber(number), c.valid) << c.given.toStdString();
        EXPECT_EQ(number, c.after) << c.given.toStdString();
    }

    struct EmailCase {
        QString email;
        bool valid;
    };
    // The five-letter ending comer, a domain with no dot and a space in the local part are
    // refused; an uppercase domain is accepted.
    for (const auto& c : std::vector<EmailCase>{{"compras@farmacia.com.br", true},
                                                {"a.b+c@x-y.org", true},
                                                {"a@b.comer", false},
                                                {"a@b", false},
                                                {"", false},
                                                {"a b@c.com", false},
                                                {"a@b.COM", true}})
        EXPECT_EQ(ModelUtils::IsValidEmail(c.email), c.valid) << c.email.toStdString();
}

TEST(ModelUtilsFile, InUseOnlyWhileAnotherHolderLocksIt)
{
    testsupport::TempDir dir;
    dir.write("boleto.pdf", "%PDF");
    const QString path = QString::fromStdString(dir.file("boleto.pdf"));
    // A file that does not exist is not in use.
    EXPECT_FALSE(ModelUtils::IsFileInUse(QString::fromStdString(dir.file("nao-existe.pdf"))));
    EXPECT_FALSE(ModelUtils::IsFileInUse(path));
    // A separate descriptor holding an exclusive flock makes the file count as in use; once it is
    // closed, the lock is released and the file is free again.
    const int holder = ::open(dir.file("boleto.pdf").c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_TRUE(ModelUtils::IsFileInUse(path));
    ::close(holder);
    EXPECT_FALSE(ModelUtils::IsFileInUse(path));
}

namespace {

const char* receitaAnswer = R"({
  "status": "OK", "cnpj": "12.345.678/0001-90", "nome": "FARMACIA BOA SAUDE LTDA", "fantasia": "BOA SAUDE",
  "logradouro": "RUA AREOLINO DE ABREU", "numero": "1000", "bairro": "CENTRO", "municipio": "TERESINA",
  "uf": "PI", "cep": "64.001-020", "email": "contato@boasaude.com.br", "complemento": null,
  "telefone": "(86) 9 9912-3456"
})";

// Gives the BrasilAPI mapping its edge cases: a padded name, an empty trade name, a null street
// with a street type, a numeric number and IBGE code, a blank complement and a null e-mail.
const char* brasilAnswer = R"({
  "cnpj": "12345678000190", "razao_social": "  FARMACIA BOA SAUDE LTDA ", "nome_fantasia": "",
  "descricao_tipo_de_logradouro": "AVENIDA", "logradouro": null, "numero": 250, "bairro": "FATIMA",
  "municipio": "TERESINA", "uf": "PI", "cep": "64001-020", "complemento": "   ", "email": null,
  "codigo_municipio_ibge": 2211001
})";

// A plain copy of the company fields, so whole results compare with == and print as one
// pipe-separated line on failure.
struct Person {
    QString nome, fantasia, logradouro, numero, bairro, municipio, uf, cep, email, complemento, telefone, ibge;
    bool operator==(const Person&) const = default;
    friend void PrintTo(const Person& p, std::ostream* os)
    {
        for (const QString& f : {p.nome, p.fantasia, p.logradouro, p.numero, p.bairro, p.municipio, p.uf, p.cep,
                                 p.email, p.complemento, p.telefone, p.ibge})
            *os << f.toStdString() << '|';
    }
};

class CnpjLookupTest : public ::testing::Test {
protected:
    // Every lookup URL comes from the settings, along with the e-mail and phone used when an
    // answer lacks them. BrasilAPI's URL has a trailing slash, yet the target checked below has no
    // doubled slash.
    CnpjLookupTest()
        : m_home({{"Lookups/ReceitaWS", m_server.baseUrl()},
                  {"Lookups/BrasilAPI", m_server.baseUrl() + "/"},
                  {"Lookups/ViaCEP", m_server.baseUrl()},
                  {"Lookups/PlaceholderEmail", "sem.email@exemplo.com.br"},
                  {"Lookups/FallbackPhone", "86988887777"},
                  {"Http/TimeoutMs", "3000"}})
    {
        // Postal-code requests always get the same address, so only the company answer varies from
        // test to test.
        m_server.setHandler([this](const RecordedRequest& request) {
            if (request.path.rfind("/ws/", 0) == 0)
                return FakeResponse(200, R"({"cep":"64001-020"})");
            return m_answer;
        });
        m_utils = TModelUtils::New(nullptr, m_home.settings());
    }

    Person person()
    {
        TPessoa& p = m_utils->Pessoa();
        return {p.Nome(),  p.Fantasia(), p.Logradouro(), p.Numero(),      p.Bairro(),   p.Municipio(),
                p.UF(),    p.Cep(),      p.Email(),      p.Complemento(), p.TELEFONE(), p.CODIBGE()};
    }

    testsupport::FakeHttpServer m_server;
    ModelTestHome m_home;
    FakeResponse m_answer;
    UtilsPtr m_utils;
};

// The company each failure case starts from; a failed lookup must leave exactly these values.
const Person previous = {"ANTERIOR", "ANT", "RUA X", "1", "BAIRRO X", "PARNAIBA", "PI", "64200000",
                                         "a@b.com", "", "86999990000", ""};

} // namespace

TEST_F(CnpjLookupTest, ReceitaWsRequestAndMapping)
{
    m_answer = FakeResponse(200, receitaAnswer);
    // The formatted CNPJ is sent in the path as digits only.
    m_utils->SearchCnpj("12.345.678/0001-90");

    const RecordedRequest request = m_server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/cnpj/12345678000190");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // The fake server does not read bodies of GET requests; their length shows one was sent.
    EXPECT_EQ(request.header("Content-Length"),
              std::to_string(nlohmann::json({{"cnpj *", "12.345.678/0001-90"}}).dump().size()));
    // The CEP loses its punctuation, the phone keeps only its digits, and the null complemento
    // becomes empty.
    EXPECT_EQ(person(), (Person{"FARMACIA BOA SAUDE LTDA", "BOA SAUDE", "RUA AREOLINO DE ABREU", "1000", "CENTRO",
                                "TERESINA", "PI", "64001020", "contato@boasaude.com.br", "", "86999123456", ""}));
}

TEST_F(CnpjLookupTest, BrasilApiRequestAndMappingWithDefaults)
{
    m_answer = FakeResponse(200, brasilAnswer);
    m_utils->SearchCnpjApiBR("12.345.678/0001-90");

    // After the company answer, its CEP is looked up on the postal-code path.
    ASSERT_EQ(m_server.requestCount(), 2u);  // the company, then its postal code
    const RecordedRequest request = m_server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/cnpj/v1/12345678000190");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(m_server.requests().back().target, "/ws/64001020/json/");
    // Empty or blank texts become NAO INFORMADO, the null street takes the street type, and the
    // null e-mail and absent phone come from the settings. The name is trimmed, and the numeric
    // number and IBGE code become text.
    EXPECT_EQ(person(), (Person{"FARMACIA BOA SAUDE LTDA", "NAO INFORMADO", "AVENIDA", "250", "FATIMA", "TERESINA",
                                "PI", "64001020", "sem.email@exemplo.com.br", "NAO INFORMADO", "86988887777",
                                "2211001"}));

    // Only the district key present: every other default.
    m_answer = FakeResponse(200, R"({"razao_social": null, "bairro": "CENTRO"})");
    // Missing keys take defaults: S/N for the number, 64000000 for the CEP and 0000000 for the
    // IBGE code.
    m_utils->SearchCnpjApiBR("12345678000190");
    EXPECT_EQ(person(), (Person{"NAO INFORMADO", "NAO INFORMADO", "NAO INFORMADO", "S/N", "CENTRO", "NAO INFORMADO",
                                "NAO INFORMADO", "64000000", "sem.email@exemplo.com.br", "NAO INFORMADO",
                                "86988887777", "0000000"}));
}

TEST_F(CnpjLookupTest, FailedLookupsRaiseAClearErrorAndLeaveThePreviousCompany)
{
    struct Case {
        const char* name;
        bool brasilApi;
        QString cnpj;
        FakeResponse answer;
        QString message;  // empty: only the error kind is checked
    };
    // Status errors name the service and the code, and unusable bodies give 'Resposta inválida de
    // …'. ReceitaWS's own ERROR status passes its message on, a broken e-mail is refused by the
    // company's check, and a CNPJ that is not 14 digits is refused as typed.
    const std::vector<Case> cases = {
        {"BrasilAPI 404", true, "12345678000190", FakeResponse(404, R"({"message":"CNPJ não encontrado"})"),
         "Erro ao consultar CNPJ na Brasil API. Status: 404"},
        {"ReceitaWS 429", false, "12345678000190", FakeResponse(429, "Too many requests", "text/plain"),
         "Erro ao consultar CNPJ na ReceitaWS. Status: 429"},
        {"BrasilAPI not JSON", true, "12345678000190", FakeResponse(200, "<html></html>", "text/html"),
         "Resposta inválida de Brasil API."},
        {"BrasilAPI array", true, "12345678000190", FakeResponse(200, "[]"), "Resposta inválida de Brasil API."},
        {"BrasilAPI without the company", true, "12345678000190", FakeResponse(200, R"({"type":"x"})"),
         "Resposta inválida de Brasil API."},
        {"ReceitaWS own error", false, "12345678000190",
         FakeResponse(200, R"({"status":"ERROR","message":"CNPJ inválido"})"),
         "Erro ao consultar CNPJ na ReceitaWS: CNPJ inválido"},
        {"ReceitaWS status of another type", false, "12345678000190", FakeResponse(200, R"({"status": 5})"),
         "Resposta inválida de ReceitaWS."},
        {"ReceitaWS missing key", false, "12345678000190", FakeResponse(200, R"({"nome":"X","status":"OK"})"),
         "Resposta inválida de ReceitaWS."},
        {"ReceitaWS refused e-mail", false, "12345678000190",
         FakeResponse(200, std::string(receitaAnswer).replace(std::string(receitaAnswer).find("contato@"), 8, "contato ")),
         "Informe o Email"},
        {"time-out", true, "12345678000190", FakeResponse(200, brasilAnswer).withDelay(std::chrono::minutes(1)),
         ""},
        {"typed text with a path in it", true, "../../admin", FakeResponse(200, brasilAnswer),
         "CNPJ inválido: ../../admin"},
        {"thirteen digits", false, "1234567800019", FakeResponse(200, receitaAnswer), "CNPJ inválido: 1234567800019"},
    };
    for (const auto& c : cases) {
        // The company is reset from the settings' fallbacks and refilled for each case, so a case
        // that changed it cannot leak into the next.
        m_utils->Pessoa() = TPessoa(m_home.settings().personFallbacks());
        // The CEP setter needs a postal-code lookup; built from the same settings, it points at
        // the fake server.
        PostalCodeLookup postalCodes(m_home.settings());
        m_utils->Pessoa()
            .Nome(previous.nome)
            .Fantasia(previous.fantasia)
            .Logradouro(previous.logradouro)
            .Numero(previous.numero)
            .Bairro(previous.bairro)
            .Municipio(previous.municipio)
            .UF(previous.uf)
            .Cep("64200000", postalCodes)
            .Email(previous.email)
            .TELEFONE(previous.telefone);
        m_answer = c.answer;
        // Cleared so the request count below covers only this case.
        m_server.clearRequests();
        try {
            if (c.brasilApi)
                m_utils->SearchCnpjApiBR(c.cnpj);
            else
                m_utils->SearchCnpj(c.cnpj);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Error& e) {
            // An empty expected message accepts any Error, which covers the time-out, whose text
            // is not checked.
            if (!c.message.isEmpty()) {
                EXPECT_EQ(QString::fromUtf8(e.what()), c.message) << c.name;
            }
        }
        EXPECT_EQ(person(), previous) << c.name;
        // A CNPJ that is not 14 characters long must be refused before any request reaches the
        // server.
        if (c.cnpj.size() != 14) {
            EXPECT_EQ(m_server.requestCount(), 0u) << c.name;
        }
    }
}
