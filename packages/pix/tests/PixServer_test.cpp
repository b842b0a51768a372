// The webhook listener driven by a real HTTP(S) client on 127.0.0.1.
#include "PixServer.h"

#include "TempDir.h"
#include "TestCertificates.h"
#include "TestHelpers.h"
#include "common/HttpClient.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace pix;

namespace {

int connectFrom(const char* source, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &address.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind");
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect");
    // A listener that never serves us fails the test instead of hanging it.
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// A caller that writes raw bytes, as a hostile peer would; from another loopback address
// when given one.
class RawClient {
public:
    explicit RawClient(int port, const char* source = "127.0.0.1") : m_fd(connectFrom(source, port)) {}
    ~RawClient() { ::close(m_fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool send(const std::string& bytes) { return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) >= 0; }
    // The status code of the next whole answer, 0 when the server closed without one (waits
    // up to 5 s for each byte).
    int status()
    {
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos && next(head))
            ;
        if (head.rfind("HTTP/1.1 ", 0) != 0)
            return 0;
        const auto length = head.find("Content-Length: ");
        std::string body;
        if (length != std::string::npos)
            for (size_t size = std::stoul(head.substr(length + 16)); body.size() < size && next(body);)
                ;
        return std::stoi(head.substr(9, 3));
    }
    // True once the server has answered or closed: something (or the end) can be read.
    bool answeredOrClosed()
    {
        pollfd entry{m_fd, POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;
    }
    // True once the server has closed the connection; what it sent before is dropped.
    bool closed()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                continue;
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

private:
    bool next(std::string& into)
    {
        char c = 0;
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, 5000) <= 0 || ::recv(m_fd, &c, 1, 0) != 1)
            return false;
        into += c;
        return true;
    }

    int m_fd = -1;
};

// A TLS caller with the client certificate that writes what it is told, as slowly as it
// likes.
class TlsClient {
public:
    TlsClient(int port, const testsupport::TestCertificates& certs) : m_fd(connectFrom("127.0.0.1", port))
    {
        m_ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(m_ctx, certs.caFile().c_str(), nullptr);
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_use_certificate_file(m_ctx, certs.clientCert().c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(m_ctx, certs.clientKey().c_str(), SSL_FILETYPE_PEM);
        m_ssl = SSL_new(m_ctx);
        SSL_set_fd(m_ssl, m_fd);
        if (SSL_connect(m_ssl) != 1) {
            release();  // no destructor runs for a constructor that throws
            throw std::runtime_error("handshake");
        }
    }
    ~TlsClient() { release(); }
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    void send(const std::string& bytes) { SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())); }
    // True when the server ends the connection within the time given.
    bool closedByServer(int milliseconds)
    {
        char c = 0;
        pollfd entry{m_fd, POLLIN, 0};
        return (SSL_pending(m_ssl) > 0 || ::poll(&entry, 1, milliseconds) > 0) && SSL_read(m_ssl, &c, 1) <= 0;
    }
    // The status code of the answer, 0 when the server closed without one (waits up to 5 s).
    int status()
    {
        std::string head;
        char c = 0;
        pollfd entry{m_fd, POLLIN, 0};
        while (head.find("\r\n") == std::string::npos &&
               (SSL_pending(m_ssl) > 0 || ::poll(&entry, 1, 5000) > 0) && SSL_read(m_ssl, &c, 1) == 1)
            head += c;
        return head.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(head.substr(9, 3)) : 0;
    }

private:
    void release()
    {
        SSL_free(m_ssl);
        SSL_CTX_free(m_ctx);
        ::close(m_fd);
    }

    int m_fd = -1;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
};

// The first flight of a TLS client, as a caller that then stalls sends it.
std::string clientHello()
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, BIO_new(BIO_s_mem()), out);
    SSL_connect(ssl);  // writes the hello, then wants the answer
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    std::string hello(data, static_cast<size_t>(size));
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return hello;
}

std::string requestWithBody(const std::string& headers, const std::string& body)
{
    return "POST /webhook/pix HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

} // namespace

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

// Every input is bounded before the host's handler sees it (once a 1 MB gzip body was
// inflated to 1 GiB and half a million headers were taken), each limit answered with its
// status, and a request whose body's end is in doubt is refused: a proxy in front reading it
// the other way would smuggle a request in. Whatever is refused closes the connection.
TEST_F(PixServerTest, AnswersFramingFaultsAndEachInputLimitAsDocumented)
{
    TPixServerLimits limits;
    limits.maxBodyBytes = 1000;
    server.SetLimits(limits);
    const int port = testsupport::freeLoopbackPort();
    server.IniciarServico(port);

    auto headers = [](int count, size_t length = 1) {
        std::string lines;
        for (int i = 0; i < count; ++i)
            lines += "X-Campo-" + std::to_string(i) + ": " + std::string(length, 'a') + "\r\n";
        return lines;
    };
    const std::string post = "POST /webhook/pix HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n3e8\r\n" + std::string(1000, 'x') +
                                "\r\n1\r\ny\r\n0\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;  // the connection stays open after a 200 only
    };
    const std::vector<Case> cases = {
        {"body at the limit", requestWithBody("", std::string(1000, 'x')), 200},
        {"body over the limit", requestWithBody("", std::string(1001, 'x')), 413},
        {"declared length over the limit", post + "Content-Length: 5000000000\r\n\r\n", 413},
        {"chunked body over the limit", chunked, 413},
        {"gzip body", requestWithBody("Content-Encoding: gzip\r\n", "\x1f\x8b\x08\x00"), 415},
        {"compressed transfer", post + "Transfer-Encoding: gzip\r\n\r\n", 415},
        {"two lengths", requestWithBody("Content-Length: 5\r\n", "{}"), 400},
        {"two equal lengths", requestWithBody("Content-Length: 2\r\n", "{}"), 400},
        {"length and chunked", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400},
        {"two transfer codings", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        // With Host and Content-Length, 100 and 101 headers.
        {"headers at the limit", requestWithBody(headers(98), "{}"), 200},
        {"too many headers", requestWithBody(headers(99), "{}"), 431},
        {"a header line over 8 KiB", requestWithBody(headers(1, 9000), "{}"), 431},
        {"head over 16 KiB in short lines", requestWithBody(headers(4, 4500), "{}"), 431},
        {"request line over 8 KiB", "POST /webhook/pix?q=" + std::string(20000, 'a') + " HTTP/1.1\r\n", 414},
        {"bare line feeds", "POST /webhook/pix HTTP/1.1\nHost: 127.0.0.1\nContent-Length: 2\n\n{}", 400},
        {"one bare line feed", requestWithBody("X-Campo: 1\n", "{}"), 400},
        // Each read otherwise by cpp-httplib than by a proxy in front, so that the rest of
        // the stream could pass for a request of its own.
        {"chunk size written 0x3", post + "Transfer-Encoding: chunked\r\n\r\n0x3\r\nabc\r\n0\r\n\r\n", 400},
        {"chunk size after a space", post + "Transfer-Encoding: chunked\r\n\r\n 3\r\nabc\r\n0\r\n\r\n", 400},
        {"chunk data longer than its size", post + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", 400},
        {"folded header line", requestWithBody("X-Campo: a\r\n b\r\n", "{}"), 400},
        {"NUL in a header value", requestWithBody(std::string("X-Campo: a\0b\r\n", 14), "{}"), 400},
        // Answered at once, not after the request time.
        {"TLS hello on the plain port", clientHello(), 400},
        {"chunks with an extension", post + "Transfer-Encoding: chunked\r\n\r\n3;nome=valor\r\nabc\r\n0\r\n\r\n", 200},
    };
    const std::string next = requestWithBody("", "{}");
    size_t served = 0;
    for (const auto& c : cases) {
        RawClient client(port);
        client.send(c.request);
        EXPECT_EQ(client.status(), c.status) << c.name;
        client.send(next);
        EXPECT_EQ(client.status(), c.status == 200 ? 200 : 0) << c.name << ": the next request";
        served += c.status == 200 ? 2 : 0;
    }
    ASSERT_EQ(received.size(), served);
    EXPECT_EQ(received[0].Body, std::string(1000, 'x'));
    EXPECT_EQ(received[2].Headers.count("X-Campo-97"), 1u);
    EXPECT_EQ(received[4].Body, "abc");
}

// 70 callers trickling a byte every 3 s once made a fresh request wait half a minute: a
// request must arrive whole within its time and an idle connection is closed, so the
// PSP's call gets the one thread here.
TEST_F(PixServerTest, ASlowOrIdleCallerCannotHoldTheOnlyThread)
{
    TPixServerLimits limits;
    limits.requestTimeoutMs = 300;
    limits.keepAliveTimeoutMs = 300;
    server.SetLimits(limits);
    server.SetMaxConnections(1);
    const int port = testsupport::freeLoopbackPort();
    server.IniciarServico(port);

    common::HttpSettings settings;
    settings.timeoutMs = 3000;
    common::HttpClient psp(settings);
    common::HttpRequest request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/webhook/pix";
    request.body = "{}";

    RawClient slow(port);
    slow.send("POST /webhook/pix HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n");
    std::atomic<bool> stop = false;
    std::thread trickle([&] {
        // One byte at a time for at most 8 s, until the server gives up on it.
        for (int i = 0; i < 160 && !stop && !slow.answeredOrClosed(); ++i) {
            slow.send("x");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    long status = 0;  // 0: the PSP's call timed out waiting for the thread
    try {
        status = psp.send(request).status;
    } catch (const common::TransportError&) {
    }
    stop = true;
    trickle.join();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(slow.status(), 408);

    RawClient unfinished(port);
    unfinished.send("POST /webhook/pix HT");
    EXPECT_EQ(unfinished.status(), 408);

    RawClient idle(port);
    idle.send(requestWithBody("", "{}"));
    EXPECT_EQ(idle.status(), 200);
    common::HttpClient second(settings);
    EXPECT_EQ(second.send(request).status, 200);
    EXPECT_EQ(received.size(), 3u);
}

// The loop hands a request on only once it is whole, so what comes behind it in the same
// read must wait for the next turn, and a caller that asks before sending its body must be
// told to go on.
TEST_F(PixServerTest, ServesPipelinedRequestsAndAsksForAnAnnouncedBody)
{
    const int port = testsupport::freeLoopbackPort();
    server.IniciarServico(port);
    RawClient client(port);
    client.send(requestWithBody("", "um") + requestWithBody("", "dois"));
    EXPECT_EQ(client.status(), 200);
    EXPECT_EQ(client.status(), 200);
    client.send("POST /webhook/pix HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(client.status(), 100);
    client.send("tres");
    EXPECT_EQ(client.status(), 200);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].Body, "um");
    EXPECT_EQ(received[1].Body, "dois");
    EXPECT_EQ(received[2].Body, "tres");
}

// A connection once held a request thread from its accept through the TLS handshake and
// the whole request: 200 peers that trickled a request or never sent a TLS hello kept the
// PSP's call waiting for half a minute. Here nothing cuts the slow peers (their times are
// long), yet the fresh call gets through the two request threads.
TEST_F(PixServerTest, AFreshRequestIsAnsweredWhileMorePeersThanThreadsAreSlow)
{
    TPixServerLimits limits;
    limits.requestTimeoutMs = limits.handshakeTimeoutMs = limits.keepAliveTimeoutMs = 120000;
    server.SetLimits(limits);
    server.SetMaxConnections(2);
    useTls(true);
    const int port = testsupport::freeLoopbackPort();
    server.IniciarServico(port);

    std::vector<std::unique_ptr<RawClient>> silent, halfHello;
    for (int i = 0; i < 6; ++i)
        silent.push_back(std::make_unique<RawClient>(port));  // never says hello
    // A hello not yet whole gets no TLS state and holds nothing but its record.
    for (int i = 0; i < 6; ++i) {
        halfHello.push_back(std::make_unique<RawClient>(port));
        halfHello.back()->send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
    }
    const std::string head = "POST /webhook/pix HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n";
    std::vector<std::unique_ptr<TlsClient>> trickling;
    for (int i = 0; i < 6; ++i) {
        trickling.push_back(std::make_unique<TlsClient>(port, *certs));
        trickling.back()->send(i % 2 ? head + "{\"pix\"" : head.substr(0, 30));
    }

    EXPECT_EQ(post("https://127.0.0.1:" + std::to_string(port) + "/webhook/pix", true).status, 200);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].Path, "/webhook/pix");

    // The slow ones are still being read, and served once they are whole.
    trickling[1]->send(":[]}");
    EXPECT_EQ(trickling[1]->status(), 200);
    trickling[0]->send(head.substr(30) + "{\"pix\":[]}");
    EXPECT_EQ(trickling[0]->status(), 200);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1].Body, R"({"pix":[]})");
    EXPECT_TRUE(received[1].HasClientCertificate);
    for (auto& peer : halfHello)
        EXPECT_FALSE(peer->answeredOrClosed());
}

// Callers far more than the request threads all get their handshake and their answer.
TEST_F(PixServerTest, CallersBeyondTheRequestThreadsAreAllServed)
{
    server.SetMaxConnections(1);
    useTls(true);
    const int port = testsupport::freeLoopbackPort();
    server.IniciarServico(port);
    std::vector<std::thread> callers;
    std::atomic<int> answered = 0;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] {
            try {
                if (post("https://127.0.0.1:" + std::to_string(port) + "/webhook/pix", true).status == 200)
                    ++answered;
            } catch (const common::TransportError&) {
                // left waiting: counted as unanswered
            }
        });
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(answered, 8);
}

// Peers that send a whole hello and then stall held the handshake places, a fresh caller
// queued behind them and each was ended only after a second: 250 of them kept the PSP's
// call waiting five seconds. A stalled handshake holds no thread and no place: the fresh
// call goes through while every stalled peer is still connected.
TEST_F(PixServerTest, HellosThatStallDoNotKeepFreshCallersWaiting)
{
    TPixServerLimits limits;
    limits.handshakeTimeoutMs = 120000;
    server.SetLimits(limits);
    server.SetMaxConnections(1);
    useTls(true);
    const int port = testsupport::freeLoopbackPort();
    server.IniciarServico(port);
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (int i = 0; i < 12; ++i) {
        stalled.push_back(std::make_unique<RawClient>(port));
        stalled.back()->send(clientHello());
    }
    EXPECT_EQ(post("https://127.0.0.1:" + std::to_string(port) + "/webhook/pix", true).status, 200);
    EXPECT_EQ(received.size(), 1u);
    for (auto& peer : stalled)
        EXPECT_FALSE(peer->closed());
}

// Each connection may hold a request of some 1.3 MB while it comes: 900 that held an
// unfinished 1 MB body took 850 MB. Past the budget the biggest holder goes first, and the
// others are served.
TEST_F(PixServerTest, PastTheMemoryBudgetTheBiggestUnfinishedRequestIsClosed)
{
    TPixServerLimits limits;
    limits.maxBufferedBytes = 200 * 1024;
    server.SetLimits(limits);
    const int port = testsupport::freeLoopbackPort();
    server.IniciarServico(port);
    const std::string post = "POST /webhook/pix HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ";
    RawClient first(port), second(port), biggest(port);
    first.send(post + "100000\r\n\r\n" + std::string(60000, 'a'));
    second.send(post + "50000\r\n\r\n" + std::string(20000, 'b'));
    biggest.send(post + "500000\r\n\r\n" + std::string(300000, 'c'));
    EXPECT_EQ(biggest.status(), 0);
    EXPECT_TRUE(biggest.closed());

    first.send(std::string(40000, 'a'));
    EXPECT_EQ(first.status(), 200);
    second.send(std::string(30000, 'b'));
    EXPECT_EQ(second.status(), 200);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].Body, std::string(100000, 'a'));
    EXPECT_EQ(received[1].Body, std::string(50000, 'b'));
}

// OpenSSL's state after the handshake (some 25 KB a connection) once counted for nothing, so
// a thousand TLS callers took the process far past the budget. With room for one idle
// session (25 KiB) and a handshake (33 KiB), one of three callers is closed: the third in
// its handshake, or an earlier one whose handshake had not yet ended on the listener's side
// (among equal holders the oldest goes). Closing a session gives its room back.
TEST_F(PixServerTest, TlsSessionsCountAgainstTheMemoryBudgetUntilClosed)
{
    TPixServerLimits limits;
    limits.maxBufferedBytes = 64 * 1024;
    server.SetLimits(limits);
    useTls(false);
    const int port = testsupport::freeLoopbackPort();
    server.IniciarServico(port);

    auto first = std::make_unique<TlsClient>(port, *certs);
    TlsClient second(port, *certs);
    std::unique_ptr<TlsClient> third;
    try {
        third = std::make_unique<TlsClient>(port, *certs);
    } catch (const std::runtime_error&) {
    }
    if (third) {
        const bool gone = second.closedByServer(2500) || first->closedByServer(2500);
        EXPECT_TRUE(gone) << "the third got through: one of the others must have gone";
    }
    first.reset();
    third.reset();
    bool shook = false;
    for (int attempt = 0; attempt < 500 && !shook; ++attempt) {
        try {
            TlsClient again(port, *certs);
            shook = true;
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_TRUE(shook) << "the first session's charge was given back when it closed";
}

// Answers a caller does not read stay queued: 1000 callers asking for 1 MB each and never
// reading took 1.3 GB. An answer past the budget is dropped with its connection, and the
// next caller is served.
TEST_F(PixServerTest, AQueuedAnswerCountsAgainstTheMemoryBudget)
{
    TPixServerLimits limits;
    limits.maxBufferedBytes = 1024 * 1024;
    server.SetLimits(limits);
    server.Server().OnCommandGet = [](const TPixRequest& request, TPixResponse& response) {
        response.Body = std::string(request.Path == "/grande" ? 2 * 1024 * 1024 : 10, 'r');
    };
    const int port = testsupport::freeLoopbackPort();
    server.IniciarServico(port);
    RawClient greedy(port);
    greedy.send("GET /grande HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(greedy.status(), 0);
    RawClient next(port);
    next.send("GET /pequena HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(next.status(), 200);
}

// Handshakes that fail at once (a whole first record of garbage, then more garbage) while
// stalled ones are under way: a connection ended on its own thread was once still armed by
// the thread that had handed it a handshake place, after it was freed (the sanitizer build
// reported it in about one run of three). Every build must keep serving.
TEST_F(PixServerTest, FailingHandshakesAmongStalledOnesLeaveTheServerSound)
{
    TPixServerLimits limits;
    limits.handshakeTimeoutMs = 120000;
    server.SetLimits(limits);
    server.SetMaxConnections(64);
    useTls(true);
    const int port = testsupport::freeLoopbackPort();
    server.IniciarServico(port);

    const std::string hello = clientHello();
    std::atomic<bool> stop = false;
    std::vector<std::thread> peers;
    // Whole hellos that stall, back at once when cut.
    peers.emplace_back([&] {
        std::vector<std::unique_ptr<RawClient>> stalled;
        while (!stop) {
            for (auto& peer : stalled)
                if (peer->closed())
                    peer.reset();
            std::erase(stalled, nullptr);
            while (stalled.size() < 140) {
                stalled.push_back(std::make_unique<RawClient>(port, "127.0.0.2"));
                stalled.back()->send(hello);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Each sprayer keeps 30 connections that sent a whole record of garbage and go on
    // sending a byte at a time until they are closed, then come back.
    const std::string record = std::string("\x16\x03\x01\x00\x20", 5) + std::string(32, '\xee');
    for (int i = 0; i < 8; ++i)
        peers.emplace_back([&, i] {
            const std::string source = "127.0.0." + std::to_string(3 + i);
            std::vector<std::unique_ptr<RawClient>> sprayers(30);
            while (!stop) {
                for (auto& sprayer : sprayers) {
                    if (sprayer && sprayer->answeredOrClosed())
                        sprayer.reset();
                    if (!sprayer) {
                        sprayer = std::make_unique<RawClient>(port, source.c_str());
                        sprayer->send(record);
                    } else {
                        sprayer->send("\xee");
                    }
                }
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(post("https://127.0.0.1:" + std::to_string(port) + "/webhook/pix", true).status, 200);
    stop = true;
    for (auto& peer : peers)
        peer.join();
    EXPECT_EQ(received.size(), 1u);
}

// One address may not take every connection, nor may everyone together take more than the
// total; but a newcomer is refused only when every place it could take is busy: the
// connection idle longest gives up its place, one of the newcomer's own address when that
// is at its limit. (16 addresses with 256 idle connections each once kept the PSP out.)
TEST_F(PixServerTest, ANewcomerTakesThePlaceOfTheLongestIdleConnection)
{
    TPixServerLimits limits;
    limits.maxConnectionsPerAddress = 2;
    limits.maxOpenConnections = 3;
    limits.keepAliveTimeoutMs = 120000;
    server.SetLimits(limits);
    server.SetMaxConnections(16);  // a thread for each connection, so handlers may wait together
    std::mutex gate;
    std::condition_variable changed;
    int waiting = 0;
    bool open = false;
    server.Server().OnCommandGet = [&](const TPixRequest& request, TPixResponse&) {
        if (request.Path != "/espera")
            return;
        std::unique_lock lock(gate);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    };
    // Opened however the test ends, so that the listener can stop.
    auto opening = [&](void*) {
        {
            std::lock_guard lock(gate);
            open = true;
        }
        changed.notify_all();
    };
    std::unique_ptr<void, decltype(opening)> opener(&gate, opening);
    const int port = testsupport::freeLoopbackPort();
    server.IniciarServico(port);
    const std::string request = requestWithBody("", "{}");
    auto served = [&](RawClient& client) {
        client.send(request);
        return client.status();
    };

    RawClient first(port, "127.0.0.2"), second(port, "127.0.0.2");
    ASSERT_EQ(served(first), 200);
    ASSERT_EQ(served(second), 200);
    RawClient third(port, "127.0.0.2");
    EXPECT_EQ(served(third), 200) << "a third from one address, in place of its first";
    EXPECT_EQ(first.status(), 0) << "closed";
    RawClient other(port, "127.0.0.3");
    EXPECT_EQ(served(other), 200) << "a third in all";
    RawClient fourth(port, "127.0.0.4");
    EXPECT_EQ(served(fourth), 200) << "a fourth in all, in place of the longest idle";
    EXPECT_EQ(second.status(), 0) << "closed";
    // A newcomer that says nothing takes no one's place: callers that redial and stay
    // silent would otherwise close each other in turn, faster than a caller gets in.
    RawClient mute(port, "127.0.0.6");
    EXPECT_EQ(mute.status(), 0) << "closed after its quiet time";
    EXPECT_FALSE(third.closed());
    EXPECT_FALSE(other.closed());
    EXPECT_FALSE(fourth.closed());

    // Connections whose requests are under way keep their places.
    const std::string wait = "POST /espera HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    for (RawClient* busy : {&third, &other, &fourth})
        busy->send(wait);
    {
        std::unique_lock lock(gate);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return waiting == 3; }));
    }
    RawClient refused(port, "127.0.0.5");
    EXPECT_EQ(served(refused), 0) << "every place busy";
    opener.reset();
    for (RawClient* busy : {&third, &other, &fourth})
        EXPECT_EQ(busy->status(), 200);
}

// A connection that has sent nothing (a TLS hello never came) gives its place to a caller
// that speaks at once, however many of them hold the house.
TEST_F(PixServerTest, SilentConnectionsGiveTheirPlacesToACallerThatSpeaks)
{
    TPixServerLimits limits;
    limits.maxOpenConnections = 8;
    limits.handshakeTimeoutMs = 120000;
    server.SetLimits(limits);
    useTls(false);
    const int port = testsupport::freeLoopbackPort();
    server.IniciarServico(port);
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 8; ++i)
        silent.push_back(std::make_unique<RawClient>(port, ("127.0.0." + std::to_string(2 + i)).c_str()));
    // Until they have been silent long enough, they keep their places; then the caller gets in.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (status != 200 && std::chrono::steady_clock::now() < deadline) {
        try {
            status = post("https://127.0.0.1:" + std::to_string(port) + "/webhook").status;
        } catch (const common::TransportError&) {
        }
    }
    EXPECT_EQ(status, 200);
    // Eight places for nine: one of the silent ones is closed (the caller's place, or one let
    // in after it that never spoke).
    bool closed = false;
    for (int attempt = 0; attempt < 500 && !closed; ++attempt) {
        for (auto& peer : silent)
            closed = closed || peer->answeredOrClosed();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(closed);
}

TEST_F(PixServerTest, CutsAHandshakeThatTakesTooLong)
{
    TPixServerLimits limits;
    limits.handshakeTimeoutMs = 200;
    server.SetLimits(limits);
    useTls(false);
    const int port = testsupport::freeLoopbackPort();
    server.IniciarServico(port);
    RawClient silent(port);
    EXPECT_EQ(silent.status(), 0);
    EXPECT_TRUE(silent.answeredOrClosed());
    EXPECT_EQ(post("https://127.0.0.1:" + std::to_string(port) + "/webhook").status, 200);
}

TEST_F(PixServerTest, TheRunningListenerCallsTheHandlerSetNow)
{
    const int port = testsupport::freeLoopbackPort();
    server.IniciarServico(port);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/webhook/pix";
    EXPECT_EQ(post(url).body, R"({"recebido":true})");
    server.Server().OnCommandGet = [](const TPixRequest&, TPixResponse& response) { response.Body = "novo"; };
    EXPECT_EQ(post(url).body, "novo");
    server.Server().OnCommandGet = nullptr;
    const auto answer = post(url);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(received.size(), 1u);
}

TEST(PixServerLimits, ReadsTheListenerKeysOfTheInstallationFile)
{
    testsupport::TempDir dir;
    EXPECT_EQ(TPixServerLimits::FromIni(dir.file("missing.ini")), TPixServerLimits());
    dir.write("Carvomel.ini", "[Pix]\nListenerMaxBodyBytes=2048\nListenerMaxHeaders=10\nListenerMaxHeaderBytes=900\n"
                              "ListenerRequestTimeoutMs=1500\nListenerKeepAliveTimeoutMs=700\n"
                              "ListenerKeepAliveMaxRequests=3\nListenerMaxConnections=50\n"
                              "ListenerMaxConnectionsPerAddress=5\nListenerHandshakeTimeoutMs=800\n"
                              "ListenerMaxBufferedBytes=65536\n");
    EXPECT_EQ(TPixServerLimits::FromIni(dir.file("Carvomel.ini")),
              (TPixServerLimits{2048, 10, 900, 1500, 700, 3, 50, 5, 800, 65536}));
    dir.write("bad.ini", "[Pix]\nListenerRequestTimeoutMs=0\n");
    EXPECT_EQ(testsupport::errorOf([&] { TPixServerLimits::FromIni(dir.file("bad.ini")); }),
              "Valor inválido na configuração do Pix: ListenerRequestTimeoutMs.");
}
