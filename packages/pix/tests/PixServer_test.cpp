// The webhook listener driven by a real HTTP(S) client on 127.0.0.1.
#include "PixServer.h"

#include "TestCertificates.h"
#include "TestHelpers.h"
#include "common/HttpClient.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace pix;

class PixServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certs = new testsupport::TestCertificates(); }
    static void TearDownTestSuite() { delete certs; }

    void SetUp() override
    {
        server.SetHost("127.0.0.1");
        server.Server().OnCommandGet = [this](const TPixRequest& request, TPixResponse& response) {
            std::lock_guard lock(mutex);
            received.push_back(request);
            response.Status = 200;
            response.ContentType = "application/json";
            response.Body = R"({"recebido":true})";
        };
    }

    common::HttpResponse post(const std::string& url, bool withCertificate = false)
    {
        common::HttpSettings settings;
        settings.caBundle = certs->caFile();
        settings.timeoutMs = 10000;
        common::HttpClient client(settings);
        common::HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.headers = {{"Content-Type", "application/json"}};
        request.body = R"({"pix":[{"endToEndId":"E1","txid":"TX1","valor":"10.50"}]})";
        if (withCertificate) {
            request.clientCert = certs->clientCert();
            request.clientKey = certs->clientKey();
        }
        return client.send(request);
    }

    void useTls(bool requireClient)
    {
        server.SetAutenticarCertificado(true);
        server.SetCertFile(certs->serverCert());
        server.SetKeyFile(certs->serverKey());
        server.SetClientCAFile(requireClient ? certs->caFile() : "");
    }

    static testsupport::TestCertificates* certs;
    TPixServer server;
    std::mutex mutex;
    std::vector<TPixRequest> received;
};
testsupport::TestCertificates* PixServerTest::certs = nullptr;

TEST_F(PixServerTest, RefusesPortsOutsideItsRange)
{
    for (int port : {8079, 0, 65536, 70000}) {
        EXPECT_EQ(testsupport::errorOf([&] { server.IniciarServico(port); }), "Porta destinada inválida para receber o serviço.")
            << port;
        EXPECT_FALSE(server.Server().Active()) << port;
    }
    server.SetAutenticarCertificado(true);
    EXPECT_EQ(testsupport::errorOf([&] { server.IniciarServico(testsupport::freeLoopbackPort()); }),
              "Informar o caminho do Certificado para autenticação.");
    EXPECT_FALSE(server.Server().Active());
}

TEST_F(PixServerTest, HandsEachPlainRequestToTheHostsHandler)
{
    int port = testsupport::freeLoopbackPort();
    server.OnCommandEvent = [](const TPixRequest&, TPixResponse& response) { response.Status = 418; };
    server.IniciarServico(port);
    EXPECT_TRUE(server.Server().Active());
    EXPECT_EQ(server.Server().DefaultPort(), port);
    auto response = post("http://127.0.0.1:" + std::to_string(port) + "/webhook/pix?hmac=abc");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"recebido":true})");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].Method, "POST");
    EXPECT_EQ(received[0].Target, "/webhook/pix?hmac=abc");
    EXPECT_EQ(received[0].Path, "/webhook/pix");
    EXPECT_EQ(received[0].Params, (std::multimap<std::string, std::string>{{"hmac", "abc"}}));
    EXPECT_EQ(received[0].Header("content-type"), "application/json");
    EXPECT_EQ(received[0].Body, R"({"pix":[{"endToEndId":"E1","txid":"TX1","valor":"10.50"}]})");
    EXPECT_FALSE(received[0].HasClientCertificate);
}

TEST_F(PixServerTest, WithAClientAuthorityOnlyCertifiedCallersGetThrough)
{
    int port = testsupport::freeLoopbackPort();
    useTls(true);
    server.IniciarServico(port);
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/webhook";
    EXPECT_THROW(post(url, false), common::TransportError);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(post(url, true).status, 200);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].HasClientCertificate);
    EXPECT_THROW(post("http://127.0.0.1:" + std::to_string(port) + "/webhook"), common::TransportError);
}

TEST_F(PixServerTest, RestartsOnlyForAnotherPortOrOtherTlsSettings)
{
    int first = testsupport::freeLoopbackPort();
    server.IniciarServico(first);
    server.IniciarServico(first);  // the same settings: still the one server
    EXPECT_EQ(post("http://127.0.0.1:" + std::to_string(first) + "/a").status, 200);

    int second = testsupport::freeLoopbackPort();
    server.IniciarServico(second);
    EXPECT_THROW(post("http://127.0.0.1:" + std::to_string(first) + "/b"), common::TransportError);
    EXPECT_EQ(post("http://127.0.0.1:" + std::to_string(second) + "/c").status, 200);

    useTls(false);
    server.IniciarServico(second);
    EXPECT_EQ(post("https://127.0.0.1:" + std::to_string(second) + "/d").status, 200);
    EXPECT_EQ(server.Server().DefaultPort(), second);

    server.PararServico();
    server.PararServico();
    EXPECT_FALSE(server.Server().Active());
    EXPECT_THROW(post("https://127.0.0.1:" + std::to_string(second) + "/e"), common::TransportError);
    EXPECT_EQ(received.size(), 3u);
}

TEST_F(PixServerTest, AHandlersFailureOrStopAttemptLeavesTheServerServing)
{
    std::string stopError;
    server.Server().OnCommandGet = [&](const TPixRequest& request, TPixResponse& response) {
        if (request.Path == "/parar") {
            // Waiting for its own thread to end would hang the listener for good.
            stopError = testsupport::errorOf([&] { server.PararServico(); });
            response.Body = "ok";
            return;
        }
        throw std::runtime_error("falha do host");
    };
    int port = testsupport::freeLoopbackPort();
    server.IniciarServico(port);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(post(base + "/parar").body, "ok");
    EXPECT_EQ(stopError, "O serviço não pode ser parado durante o atendimento de uma requisição.");
    EXPECT_TRUE(server.Server().Active());
    auto failed = post(base + "/falha");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "");
}

TEST_F(PixServerTest, ReportsACertificateThatCannotBeLoaded)
{
    server.SetAutenticarCertificado(true);
    server.SetCertFile(certs->serverCert());
    server.SetKeyFile(certs->strangerKey());
    EXPECT_EQ(testsupport::errorOf([&] { server.IniciarServico(testsupport::freeLoopbackPort()); }), "Não foi possível carregar o certificado do serviço.");
    EXPECT_FALSE(server.Server().Active());
}
