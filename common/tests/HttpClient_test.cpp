#include "common/HttpClient.h"

#include "FakeHttpServer.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

using common::HttpClient;
using common::HttpRequest;
using testsupport::FakeHttpServer;
using testsupport::FakeResponse;

TEST(HttpClient, SendsMethodHeadersBodyAndAuthentication)
{
    FakeHttpServer server;
    server.enqueue({201, R"({"ok":true})"});
    HttpClient client;
    HttpRequest request;
    request.method = "POST";
    request.url = server.baseUrl() + "/v1/cob?x=1";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"valor":"0.29"})";
    request.basicUser = "id";
    request.basicPassword = "segredo";
    const auto response = client.send(request);

    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, R"({"ok":true})");
    EXPECT_EQ(response.header("content-type"), "application/json");
    const auto got = server.lastRequest();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/v1/cob?x=1");
    EXPECT_EQ(got.body, R"({"valor":"0.29"})");
    EXPECT_EQ(got.header("Authorization"), "Basic aWQ6c2VncmVkbw==");
    EXPECT_FALSE(got.hasHeader("Expect"));
}

TEST(HttpClient, ReturnsErrorStatusesAsResponses)
{
    FakeHttpServer server;
    server.enqueue({404, "nada"});
    HttpClient client;
    HttpRequest request;
    request.url = server.baseUrl() + "/x";
    request.bearerToken = "tok";
    const auto response = client.send(request);
    EXPECT_EQ(response.status, 404);
    EXPECT_FALSE(response.isSuccess());
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer tok");
}

TEST(HttpClient, TimesOutInsteadOfWaitingForever)
{
    FakeHttpServer server;
    server.enqueue(FakeResponse(200, "late", "text/plain").withDelay(std::chrono::milliseconds(1500)));
    HttpClient client({{}, 1000, 300});
    HttpRequest request;
    request.url = server.baseUrl() + "/slow";
    EXPECT_THROW(client.send(request), common::TransportError);
}

TEST(HttpClient, StopsReadingAnAnswerOverItsBound)
{
    FakeHttpServer server;
    server.enqueue({200, std::string(4096, 'x'), "text/plain"});
    server.enqueue({200, std::string(1000, 'y'), "text/plain"});
    HttpClient client({{}, 1000, 5000, 1000});
    HttpRequest request;
    request.url = server.baseUrl() + "/big";
    try {
        client.send(request);
        FAIL() << "an answer over the bound was read";
    } catch (const common::TransportError& e) {
        EXPECT_EQ(std::string(e.what()), "A resposta de " + server.baseUrl() + "/big passou do limite de 1000 bytes.");
    }
    // An answer of exactly the bound is read whole.
    EXPECT_EQ(client.send(request).body, std::string(1000, 'y'));
}

TEST(HttpClient, RefusesProtocolsOtherThanHttp)
{
    HttpClient client;
    HttpRequest request;
    request.url = "file:///etc/passwd";
    EXPECT_THROW(client.send(request), common::TransportError);
}

TEST(HttpClient, VerifiesTheServerCertificate)
{
    testsupport::TestCertificates certs;
    FakeHttpServer trusted({certs.serverCert(), certs.serverKey(), {}});
    FakeHttpServer stranger({certs.strangerCert(), certs.strangerKey(), {}});
    trusted.enqueue({200, "ok"});
    HttpClient client({certs.caFile(), 5000, 5000});
    HttpRequest request;
    request.url = trusted.baseUrl() + "/";
    EXPECT_EQ(client.send(request).body, "ok");
    request.url = stranger.baseUrl() + "/";
    EXPECT_THROW(client.send(request), common::TransportError);
    EXPECT_EQ(stranger.requestCount(), 0u);
}

TEST(HttpClient, PresentsAClientCertificateWhenAsked)
{
    testsupport::TestCertificates certs;
    FakeHttpServer server({certs.serverCert(), certs.serverKey(), certs.caFile()});
    server.setHandler([](const auto&) { return FakeResponse{200, "ok"}; });
    HttpClient client({certs.caFile(), 5000, 5000});
    HttpRequest request;
    request.url = server.baseUrl() + "/";
    EXPECT_THROW(client.send(request), common::TransportError);  // no certificate: refused

    request.clientCert = certs.clientP12();
    request.clientCertType = "P12";
    request.clientKeyPassword = testsupport::TestCertificates::p12Password();
    EXPECT_EQ(client.send(request).body, "ok");
    EXPECT_TRUE(server.lastRequest().hasClientCertificate);
}

TEST(HttpClient, EncodesUrlPartsAndForms)
{
    EXPECT_EQ(common::urlEncode("E2E/123 á"), "E2E%2F123%20%C3%A1");
    EXPECT_EQ(common::urlEncode("abc-._~XYZ09"), "abc-._~XYZ09");
    EXPECT_EQ(common::formEncode({{"grant_type", "client_credentials"}, {"a b", "c&d"}}),
              "grant_type=client_credentials&a%20b=c%26d");
}
