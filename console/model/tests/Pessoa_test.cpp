/*
 * Tests TPessoa's validating setters, phone and postal-code normalisation, and setter chaining on
 * TEFIBoleto. The fixture starts a fake HTTP server that stands in for ViaCEP and builds
 * installation settings that point at it, with a fallback phone and CEP. person() creates people
 * with those fallbacks, and m_postalCodes performs the lookups against the fake server. Text
 * setters throw ValidationError and keep the old value. Phone and CEP fall back instead of
 * throwing, except that a failing HTTP lookup raises HttpError.
 */
#include "entities/EFIBoleto.h"
#include "entities/Pessoa.h"
#include "lookups/PostalCodeLookup.h"

#include "core/Errors.h"
#include "FakeHttpServer.h"
#include "ModelTestHome.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Shared by the settings and the expected values, so the phone cases compare against the exact
// configured fallback.
const std::string fallbackPhone = "86988887777";

class PessoaTest : public ::testing::Test {
protected:
    PessoaTest()
        : m_home({{"Lookups/ViaCEP", m_viaCep.baseUrl()},
                  {"Lookups/FallbackPhone", fallbackPhone},
                  {"Lookups/FallbackCep", "64000000"}})
    {
        // Only this one path returns an address. Every other path gets the {"erro": true} reply,
        // which the CEP cases treat as "no such address".
        m_viaCep.setHandler([](const testsupport::RecordedRequest& request) {
            if (request.path == "/ws/64001020/json/")
                return testsupport::FakeResponse(200, R"({"cep":"64001-020","logradouro":"Rua Areolino de Abreu",)"
                                                      R"("bairro":"Centro","localidade":"Teresina","uf":"PI",)"
                                                      R"("ibge":"2211001"})");
            return testsupport::FakeResponse(200, R"({"erro": true})");
        });
    }

    // A person as its owner makes it: with the installation's fallbacks.
    TPessoa person() const { return TPessoa(m_home.settings().personFallbacks()); }

    // Declared before m_home because m_home's initialiser reads baseUrl(), and members are
    // constructed in declaration order.
    testsupport::FakeHttpServer m_viaCep;
    ModelTestHome m_home;
    // Must follow m_home for the same reason, since it is initialised from m_home's settings.
    PostalCodeLookup m_postalCodes{m_home.settings()};
};

} // namespace

TEST_F(PessoaTest, SettersRefuseMissingValuesWithTheUsersTextAndKeepTheField)
{
    // Each case pairs a setter call that must throw with the expected message and a getter used to
    // check that the field kept its value.
    struct Case {
        const char* name;
        std::function<void(TPessoa&)> set;
        QString message;
        std::function<QString(const TPessoa&)> field;
    };
    const std::vector<Case> cases = {
        {"nome", [](TPessoa& p) { p.Nome(""); }, "Preencha o nome", [](const TPessoa& p) { return p.Nome(); }},
        {"logradouro", [](TPessoa& p) { p.Logradouro(""); }, "Preencha o endereço",
         [](const TPessoa& p) { return p.Logradouro(); }},
        {"numero after a name", [](TPessoa& p) { p.Numero(""); }, "Preencha o numero Farmácia Boa Saúde",
         [](const TPessoa& p) { return p.Numero(); }},
        {"municipio", [](TPessoa& p) { p.Municipio(""); }, "Preencha o Municipio",
         [](const TPessoa& p) { return p.Municipio(); }},
        {"uf", [](TPessoa& p) { p.UF(""); }, "Preencha a UF", [](const TPessoa& p) { return p.UF(); }},
        {"empty email", [](TPessoa& p) { p.Email(""); }, "Informe o Email", [](const TPessoa& p) { return p.Email(); }},
        {"five-letter ending", [](TPessoa& p) { p.Email("a@b.comer"); }, "Informe o Email",
         [](const TPessoa& p) { return p.Email(); }},
        {"no dot after the at sign", [](TPessoa& p) { p.Email("contato@farmacia"); }, "Informe o Email",
         [](const TPessoa& p) { return p.Email(); }},
        {"line break after the address", [](TPessoa& p) { p.Email("a@b.com\n"); }, "Informe o Email",
         [](const TPessoa& p) { return p.Email(); }},
    };
    for (const auto& c : cases) {
        TPessoa p;
        // Every field starts valid, so "before" is a real value. Because the name is set first,
        // the numero message carries it: "Preencha o numero Farmácia Boa Saúde".
        p.Nome("Farmácia Boa Saúde").Logradouro("Rua 1").Numero("10").Municipio("Teresina").UF("PI").Email("x@y.com");
        const QString before = c.field(p);
        try {
            c.set(p);
            // Reaching this line means the setter accepted the bad value.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ValidationError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), c.message) << c.name;
        }
        // Checked after the catch, so a rejected value must leave the previous one in place.
        EXPECT_EQ(c.field(p), before) << c.name;
    }
}

TEST_F(PessoaTest, BlanksAreNotEmptyAndTheDistrictIsCheckedWhenRead)
{
    TPessoa p;
    // Only an empty name is refused, and a blank is kept as given. An empty bairro is accepted
    // when set, and the error is raised on reading it instead.
    EXPECT_NO_THROW(p.Nome(" ").Bairro(""));
    EXPECT_EQ(p.Nome(), " ");
    try {
        p.Bairro();
        ADD_FAILURE() << "no error";
    } catch (const ValidationError& e) {
        EXPECT_STREQ(e.what(), "Preencha o bairro");
    }
    // Without a name the number's message keeps its trailing blank.
    try {
        TPessoa().Numero("");
        ADD_FAILURE() << "no error";
    } catch (const ValidationError& e) {
        EXPECT_STREQ(e.what(), "Preencha o numero ");
    }
    EXPECT_EQ(p.Email("compras@farmacia.com.br").Email(), "compras@farmacia.com.br");
}

TEST_F(PessoaTest, PhoneIsCleanedAndAnythingButAMobileNumberBecomesTheFallback)
{
    struct Case {
        QString given;
        QString stored;
    };
    // Spaces and punctuation are dropped. The result must be eleven digits with 9 as the third
    // digit, otherwise the fallback is stored. Letters, a fixed line, an empty string and all
    // zeros all end up as the fallback.
    const std::vector<Case> cases = {
        {"(86) 9 9912-3456", "86999123456"},
        {"  86 99912 3456 ", "86999123456"},
        {"(86) 3222-1111", QString::fromStdString(fallbackPhone)},  // ten-digit fixed line
        {"86899123456", QString::fromStdString(fallbackPhone)},     // third digit not 9
        {"86 9abc-12345", QString::fromStdString(fallbackPhone)},
        {"", QString::fromStdString(fallbackPhone)},
        {"00000000000", QString::fromStdString(fallbackPhone)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(person().TELEFONE(c.given).TELEFONE(), c.stored) << c.given.toStdString();
}

TEST_F(PessoaTest, PostalCodeIsLookedUpAsItsDigitsWithTheFallbackWhenNotFound)
{
    struct Case {
        QString given;
        QString stored;
        size_t requests;
    };
    // Dots and the dash are removed, but a blank is not. Only an eight-digit result reaches the
    // server, as the request counts show. A nine-digit value, an empty value or a path-like value
    // is never sent.
    const std::vector<Case> cases = {
        {"64.001-020", "64001020", 1},
        {"64001020", "64001020", 1},
        {"01001000", "64000000", 1},    // the service knows no such address
        {"64001 020", "64000000", 0},   // a blank stays and makes it no CEP
        {"640010200", "64000000", 0},
        {"", "64000000", 0},
        {"../../x", "64000000", 0},
    };
    for (const auto& c : cases) {
        m_viaCep.clearRequests();
        EXPECT_EQ(person().Cep(c.given, m_postalCodes).Cep(), c.stored) << c.given.toStdString();
        EXPECT_EQ(m_viaCep.requestCount(), c.requests) << c.given.toStdString();
    }
    m_viaCep.clearRequests();
    person().Cep("64.001-020", m_postalCodes);
    // The request path carries only the digits, not the punctuation that was typed.
    EXPECT_EQ(m_viaCep.lastRequest().target, "/ws/64001020/json/");
}

TEST_F(PessoaTest, FailingPostalLookupRaisesAndKeepsThePreviousCep)
{
    TPessoa p = person();
    p.Cep("64001020", m_postalCodes);
    // After a valid CEP is stored, every reply becomes a server error, so the next lookup must
    // throw rather than fall back.
    m_viaCep.setHandler([](const testsupport::RecordedRequest&) { return testsupport::FakeResponse(500, "oops"); });
    EXPECT_THROW(p.Cep("64002000", m_postalCodes), HttpError);
    EXPECT_EQ(p.Cep(), "64001020");
}

TEST_F(PessoaTest, ChargeSettersChainIntoThePersonSetters)
{
    TEFIBoleto boleto;
    // The chain moves from charge setters into person setters, so each setter's return value must
    // still offer the next setter in the chain. Money::fromCents(14990) reads back as 14990 cents.
    boleto.FK_EMPRESA(5)
        .TOTAL(Money::fromCents(14990))
        .TIPOBOLETO("Compra/Serviço")
        .VENCIMENTO("10/03/2026")
        .Nome("Farmácia")
        .Logradouro("Rua 1")
        .Numero("S/N")
        .Bairro("Centro")
        .CPF("12345678000190");
    EXPECT_EQ(boleto.FK_EMPRESA(), 5);
    EXPECT_EQ(boleto.TOTAL().cents(), 14990);
    EXPECT_EQ(boleto.TIPOBOLETO(), "Compra/Serviço");
    EXPECT_EQ(boleto.Numero(), "S/N");
    EXPECT_EQ(boleto.Bairro(), "Centro");
}
