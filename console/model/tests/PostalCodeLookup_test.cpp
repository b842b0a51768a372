/*
 * Tests the postal-code lookup against a local fake HTTP server that replays queued answers. One
 * case checks that an eight-digit code is requested as a GET on /ws/<code>/json/ and that its JSON
 * keys land in a PostalAddress. A table then checks which answers give an empty result and which
 * raise HttpError. Each lookup gets the server's base URL and short timeouts, so a delayed answer
 * fails within seconds.
 */
#include "lookups/PostalCodeLookup.h"

#include "core/Errors.h"
#include "FakeHttpServer.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using testsupport::FakeResponse;

namespace {

// Connect and total timeouts of 1 s and 3 s, so the one-minute delayed answer in the table ends
// the request quickly instead of stalling the test.
common::HttpSettings quick()
{
    common::HttpSettings s;
    s.connectTimeoutMs = 1000;
    s.timeoutMs = 3000;
    return s;
}

} // namespace

TEST(PostalCodeLookup, FindsTheAddressOfAnEightDigitCep)
{
    testsupport::FakeHttpServer server;
    server.enqueue(FakeResponse(200, R"({"cep":"64001-020","logradouro":"Rua Areolino de Abreu","complemento":null,
        "bairro":"Centro","localidade":"Teresina","uf":"PI","ibge":"2211001"})"));
    PostalCodeLookup lookup(QString::fromStdString(server.baseUrl()), quick());
    const auto found = lookup.findByCep("64001020");
    ASSERT_EQ(found.size(), 1u);
    const PostalAddress& a = found.front();
    // A JSON null complemento comes back as an empty string, not as an error.
    EXPECT_EQ(QStringList({a.cep, a.logradouro, a.complemento, a.bairro, a.localidade, a.uf, a.ibge}),
              QStringList({"64001-020", "Rua Areolino de Abreu", "", "Centro", "Teresina", "PI", "2211001"}));
    EXPECT_EQ(server.lastRequest().method, "GET");
    EXPECT_EQ(server.lastRequest().target, "/ws/64001020/json/");
}

TEST(PostalCodeLookup, UnknownCepFindsNothingAndBadAnswersRaise)
{
    struct Case {
        const char* name;
        FakeResponse answer;
        bool raises;
    };
    // An erro flag, as a boolean or as the text "true", means an unknown code and yields no
    // address. A 500 status, a non-JSON body, a body with none of the address keys, or a time-out
    // each raise HttpError.
    const std::vector<Case> cases = {
        {"erro true", FakeResponse(200, R"({"erro": true})"), false},
        {"erro as text", FakeResponse(200, R"({"erro": "true"})"), false},
        {"status 500", FakeResponse(500, R"({"cep":"64001-020"})"), true},
        {"not JSON", FakeResponse(200, "<html>", "text/html"), true},
        {"no address keys", FakeResponse(200, R"({"x": 1})"), true},
        {"time-out", FakeResponse(200, R"({"cep":"64001-020"})").withDelay(std::chrono::minutes(1)), true},
    };
    for (const auto& c : cases) {
        // A fresh server for each case, so each lookup sees only its own queued answer.
        testsupport::FakeHttpServer server;
        server.enqueue(c.answer);
        PostalCodeLookup lookup(QString::fromStdString(server.baseUrl()), quick());
        if (c.raises)
            EXPECT_THROW(lookup.findByCep("64001020"), HttpError) << c.name;
        else
            EXPECT_TRUE(lookup.findByCep("64001020").empty()) << c.name;
    }
}
