/*
 * Tests the fluent RestRequest builder against the fake HTTP server. One test sends a POST and a
 * PUT through a shared HttpClient and checks the method, path, authorization, extra headers and
 * JSON body the server recorded, and that a 4xx status is returned rather than raised. The other
 * builds requests from HttpSettings. It checks that a non-JSON body only fails when jsonObject()
 * reads it, and that a time-out raises an HttpError whose message starts with the service name.
 */
#include "lookups/RestRequest.h"

#include "FakeHttpServer.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using testsupport::FakeResponse;

TEST(RestRequest, SendsMethodPathHeadersAndBodyAndReturnsAnyStatus)
{
    testsupport::FakeHttpServer server;
    // Answers are served in queue order: the first request gets 201, the second 422.
    server.enqueue(FakeResponse(201, R"({"id": 7})"));
    server.enqueue(FakeResponse(422, R"({"error": "x"})"));
    common::HttpClient client;
    const QString base = QString::fromStdString(server.baseUrl());

    // ordered_json keeps insertion order, so the body is serialized as b then a and can be
    // compared as the exact compact string below.
    nlohmann::ordered_json body;
    body["b"] = 1;
    body["a"] = "dois";
    const RestResponse created =
        RestRequest(client).service("EFI").baseUrl(base).resource("/v1/charge").bearer("tok").jsonBody(body).post();
    EXPECT_EQ(created.status, 201);
    EXPECT_EQ(created.jsonObject(), nlohmann::json({{"id", 7}}));
    auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/charge");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body, R"({"b":1,"a":"dois"})");

    // No service name is set here, and the 422 still comes back as a response with its status
    // rather than as an exception.
    const RestResponse refused = RestRequest(client)
                                     .baseUrl(base)
                                     .resource("/oauth/token")
                                     .basicAuth("id", "segredo")
                                     .header("X-Extra", "1")
                                     .accept("application/json")
                                     .put();
    EXPECT_EQ(refused.status, 422);
    request = server.requests().at(1);
    EXPECT_EQ(request.method, "PUT");
    // basicAuth turns the id and secret into a Basic Authorization header, which the server
    // records as sent.
    EXPECT_EQ(request.header("Authorization"), "Basic aWQ6c2VncmVkbw==");
    EXPECT_EQ(request.header("X-Extra"), "1");
    EXPECT_EQ(request.header("Accept"), "application/json");
}

TEST(RestRequest, TransportFailureAndOddBodiesRaiseHttpErrorNamingTheService)
{
    testsupport::FakeHttpServer server;
    server.enqueue(FakeResponse(200, "not json", "text/plain"));
    common::HttpSettings settings;
    settings.timeoutMs = 3000;
    const QString base = QString::fromStdString(server.baseUrl());

    // get() succeeds on a 200 with a text body; the failure only comes later, when the body is
    // parsed as JSON.
    const RestResponse odd = RestRequest(settings).service("ReceitaWS").baseUrl(base).resource("/x").get();
    try {
        odd.jsonObject();
        ADD_FAILURE() << "no error";
    } catch (const HttpError& e) {
        EXPECT_STREQ(e.what(), "Resposta inválida de ReceitaWS.");
        // The error's detail carries the raw body, so the unusable answer can be seen in the
        // message.
        EXPECT_TRUE(e.detail().contains("not json")) << e.detail().toStdString();
    }

    // The one-minute delay exceeds timeoutMs of 3000, so the transport fails and the error text is
    // prefixed with the service name.
    server.enqueue(FakeResponse(200, "{}").withDelay(std::chrono::minutes(1)));
    try {
        RestRequest(settings).service("ReceitaWS").baseUrl(base).resource("/slow").get();
        ADD_FAILURE() << "no error";
    } catch (const HttpError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("ReceitaWS: ")) << e.what();
    }
}
