/*
 * Tests HttpClient against loopback FakeHttpServer instances, and in places a TcpProxy, test
 * certificates or a bare listening socket. Each test builds an HttpRequest and passes it to
 * HttpClient::send. It then checks the returned response and what the server recorded: method,
 * target, headers, body and remote port. Failures are caught as TransportError, and the test
 * checks the Portuguese message, the detail text and neverSent(). Several tests send a token
 * request first so that the next request can reuse its connection, and equal remotePort values
 * confirm the reuse.
 */
#include "common/HttpClient.h"

#include "FakeHttpServer.h"
#include "TcpProxy.h"
#include "TestCertificates.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using common::HttpClient;
using common::HttpRequest;
using testsupport::FakeHttpServer;
using testsupport::FakeResponse;

TEST(HttpClient, SendsMethodHeadersBodyAndAuthentication)
{
    FakeHttpServer server;
    // enqueue queues one response for the next request that arrives, whatever its path.
    server.enqueue({201, R"({"ok":true})"});
    HttpClient client;
    HttpRequest request;
    request.method = "POST";
    // The query string must reach the server unchanged, as part of the request target.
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
    // The Authorization value is built from basicUser and basicPassword. No Expect header may go
    // out with the body.
    EXPECT_EQ(got.header("Authorization"), "Basic aWQ6c2VncmVkbw==");
    EXPECT_FALSE(got.hasHeader("Expect"));
}

// The Basic header is written by the client, not by libcurl: as libcurl did, it goes
// only when no other Authorization is given, and never twice.
TEST(HttpClient, SendsBasicAuthenticationOnlyWithoutAnotherAuthorization)
{
    // Each case sets basicUser to "id", adds a bearer token or a header of its own, and gives the
    // single Authorization value expected on arrival.
    struct Case {
        const char* name;
        std::string bearer;
        common::HttpHeaders headers;
        std::string sent;
    };
    // With no password the Basic value still goes out. A bearer token or a caller's own header,
    // even in lower case, replaces it.
    const std::vector<Case> cases = {
        {"alone", "", {}, "Basic aWQ6"},
        {"beside a bearer token", "t", {}, "Bearer t"},
        {"beside a header of its own", "", {{"authorization", "Token x"}}, "Token x"},
    };
    for (const auto& c : cases) {
        FakeHttpServer server;
        server.enqueue({200, "ok"});
        HttpClient client;
        HttpRequest request;
        request.url = server.baseUrl() + "/";
        request.basicUser = "id";
        request.bearerToken = c.bearer;
        request.headers = c.headers;
        client.send(request);
        const auto got = server.lastRequest();
        EXPECT_EQ(got.header("Authorization"), c.sent) << c.name;
        // Both spellings are counted because header names are case-insensitive, so exactly one
        // Authorization must arrive in any casing.
        EXPECT_EQ(std::count_if(got.headers.begin(), got.headers.end(),
                                [](const auto& h) { return h.first == "Authorization" || h.first == "authorization"; }),
                  1)
            << c.name;
    }
}

// A 404 comes back as an ordinary response, not an exception. isSuccess() is false for it, and
// bearerToken becomes "Bearer tok".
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
    // The 1500 ms delay exceeds both limits given here (1000 and 300), so send throws instead of
    // returning "late".
    HttpClient client({{}, 1000, 300});
    HttpRequest request;
    request.url = server.baseUrl() + "/slow";
    EXPECT_THROW(client.send(request), common::TransportError);
}

TEST(HttpClient, RefusesProtocolsOtherThanHttp)
{
    HttpClient client;
    HttpRequest request;
    // A file URL is rejected with TransportError before anything is read.
    request.url = "file:///etc/passwd";
    EXPECT_THROW(client.send(request), common::TransportError);
}

TEST(HttpClient, VerifiesTheServerCertificate)
{
    testsupport::TestCertificates certs;
    // The trusted server's certificate chains to the CA file given to the client; the stranger's
    // does not.
    FakeHttpServer trusted({certs.serverCert(), certs.serverKey(), {}});
    FakeHttpServer stranger({certs.strangerCert(), certs.strangerKey(), {}});
    trusted.enqueue({200, "ok"});
    HttpClient client({certs.caFile(), 5000, 5000});
    HttpRequest request;
    request.url = trusted.baseUrl() + "/";
    EXPECT_EQ(client.send(request).body, "ok");
    request.url = stranger.baseUrl() + "/";
    EXPECT_THROW(client.send(request), common::TransportError);
    // No request is recorded by the stranger, so the refusal happened during the TLS handshake,
    // before any request bytes.
    EXPECT_EQ(stranger.requestCount(), 0u);
}

TEST(HttpClient, PresentsAClientCertificateWhenAsked)
{
    testsupport::TestCertificates certs;
    // With the CA file as the third TLS element, the server demands a client certificate, as the
    // first, refused send shows.
    FakeHttpServer server({certs.serverCert(), certs.serverKey(), certs.caFile()});
    server.setHandler([](const auto&) { return FakeResponse{200, "ok"}; });
    HttpClient client({certs.caFile(), 5000, 5000});
    HttpRequest request;
    request.url = server.baseUrl() + "/";
    EXPECT_THROW(client.send(request), common::TransportError);  // no certificate: refused

    // The client certificate is a P12 bundle opened with its password; the server then records
    // that a certificate was presented.
    request.clientCert = certs.clientP12();
    request.clientCertType = "P12";
    request.clientKeyPassword = testsupport::TestCertificates::p12Password();
    EXPECT_EQ(client.send(request).body, "ok");
    EXPECT_TRUE(server.lastRequest().hasClientCertificate);
}

TEST(HttpClient, EncodesUrlPartsAndForms)
{
    // Unreserved characters stay as they are. Every other byte is percent-encoded, so "/" becomes
    // %2F, a space %20, and "á" its two UTF-8 bytes %C3%A1.
    EXPECT_EQ(common::urlEncode("E2E/123 á"), "E2E%2F123%20%C3%A1");
    EXPECT_EQ(common::urlEncode("abc-._~XYZ09"), "abc-._~XYZ09");
    // Keys and values are encoded one by one and joined with "=" and "&". "a b" becomes a%20b and
    // "c&d" becomes c%26d, so the "&" cannot split a pair.
    EXPECT_EQ(common::formEncode({{"grant_type", "client_credentials"}, {"a b", "c&d"}}),
              "grant_type=client_credentials&a%20b=c%26d");
}

namespace {

// Compresses the whole text in one deflate call and returns the bytes in gzip form.
std::string gzipped(const std::string& text)
{
    z_stream stream{};
    // 15 + 16: a gzip wrapper, as a server's Content-Encoding: gzip has it.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest possible output for this input size, so one Z_FINISH call
    // always fits. The resize then trims the string to what was written.
    std::string out(deflateBound(&stream, text.size()), '\0');
    // zlib's next_in is non-const, but deflate only reads the input, so the cast does not let the
    // string be changed.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

} // namespace

// An answer is capped after decoding: a gzip body of a few kilobytes that unfolds into
// megabytes was once held whole in memory.
TEST(HttpClient, CapsTheAnswerAlsoAfterDecoding)
{
    FakeHttpServer server;
    // 3 MiB of 'a' is 3145728 bytes against a 1048576-byte cap. Gzipped, it shrinks well under the
    // cap, so only its decoded size is over.
    const std::string big(3 * 1024 * 1024, 'a');
    server.on("GET", "/plain", FakeResponse(200, big, "application/octet-stream"));
    server.on("GET", "/gzip", FakeResponse(200, gzipped(big), "application/octet-stream")
                                  .withHeader("Content-Encoding", "gzip"));
    server.on("GET", "/small", FakeResponse(200, gzipped("pequena"), "application/octet-stream")
                                   .withHeader("Content-Encoding", "gzip"));
    common::HttpSettings settings;
    settings.maxResponseBytes = 1024 * 1024;
    HttpClient client(settings);
    HttpRequest request;
    // The plain and gzip bodies must fail with the same message, which names the cap in bytes.
    for (const char* path : {"/plain", "/gzip"}) {
        request.url = server.baseUrl() + path;
        EXPECT_EQ(testsupport::errorOf([&] { client.send(request); }),
                  "Falha na comunicação com " + request.url + ": resposta maior que o limite de 1048576 bytes.")
            << path;
    }
    // A small gzip body decodes to its text, so decoding itself works under the cap.
    request.url = server.baseUrl() + "/small";
    EXPECT_EQ(client.send(request).body, "pequena");
}

TEST(HttpClient, FollowsRedirectsChangingThePostOfA303IntoAGet)
{
    FakeHttpServer server;
    // After a POST, a 303 makes the next hop a GET without the body; effectiveUrl reports the
    // final address.
    server.on("POST", "/a", FakeResponse(303, "").withHeader("Location", "/b"));
    server.on("GET", "/b", FakeResponse(200, "fim"));
    HttpClient client;
    HttpRequest request;
    request.method = "POST";
    request.url = server.baseUrl() + "/a";
    request.body = "dados";
    request.followRedirects = true;
    const auto response = client.send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "fim");
    EXPECT_EQ(response.effectiveUrl, server.baseUrl() + "/b");
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.lastRequest().method, "GET");
    EXPECT_EQ(server.lastRequest().body, "");

    // With followRedirects off, the 303 is returned as the response itself.
    request.followRedirects = false;
    EXPECT_EQ(client.send(request).status, 303);
}

// libcurl's own following went from https to plain http and checked only the first address.
TEST(HttpClient, NeverLowersTheSchemeAndLetsTheCallerCheckEveryHop)
{
    testsupport::TestCertificates certs;
    // secure and other both serve TLS with certificates the client accepts; plain serves plain
    // http.
    FakeHttpServer secure({certs.serverCert(), certs.serverKey(), {}});
    FakeHttpServer plain;
    FakeHttpServer other({certs.serverCert(), certs.serverKey(), {}});
    // /baixar redirects from https to http. The hop is refused with a message naming the target,
    // and plain never sees a request.
    secure.on("GET", "/baixar", FakeResponse(302, "").withHeader("Location", plain.baseUrl() + "/pdf"));
    secure.on("GET", "/um", FakeResponse(302, "").withHeader("Location", secure.baseUrl() + "/dois"));
    secure.on("GET", "/dois", FakeResponse(307, "").withHeader("Location", other.baseUrl() + "/pdf"));
    plain.on("GET", "/pdf", FakeResponse(200, "pdf"));
    other.on("GET", "/pdf", FakeResponse(200, "pdf"));

    HttpClient client({certs.caFile(), 5000, 5000});
    HttpRequest request;
    request.followRedirects = true;
    request.url = secure.baseUrl() + "/baixar";
    EXPECT_EQ(testsupport::errorOf([&] { client.send(request); }),
              "Falha na comunicação com " + request.url + ": redirecionamento para " + plain.baseUrl() +
                  "/pdf recusado.");
    EXPECT_EQ(plain.requestCount(), 0u);

    // checkRedirect is called with each hop's URL before that hop is requested. Here it allows
    // /dois on the same server and rejects other's /pdf, so both URLs are recorded and other gets
    // no request.
    std::vector<std::string> hops;
    request.url = secure.baseUrl() + "/um";
    request.checkRedirect = [&](const std::string& url) {
        hops.push_back(url);
        return url.starts_with(secure.baseUrl() + "/");
    };
    EXPECT_THROW(client.send(request), common::TransportError);
    EXPECT_EQ(hops, (std::vector<std::string>{secure.baseUrl() + "/dois", other.baseUrl() + "/pdf"}));
    EXPECT_EQ(other.requestCount(), 0u);
}

TEST(HttpClient, DoesNotCarryCredentialsToAnotherOrigin)
{
    // The first redirect stays on the same origin and the second leaves it. The credentials must
    // reach the first server and be dropped at the second, while ordinary headers such as X-Id
    // still travel.
    FakeHttpServer first;
    FakeHttpServer second;
    first.on("GET", "/a", FakeResponse(302, "").withHeader("Location", first.baseUrl() + "/b"));
    first.on("GET", "/b", FakeResponse(302, "").withHeader("Location", second.baseUrl() + "/c"));
    second.on("GET", "/c", FakeResponse(200, "ok"));
    HttpClient client;
    HttpRequest request;
    request.url = first.baseUrl() + "/a";
    request.followRedirects = true;
    request.bearerToken = "segredo";
    request.headers = {{"Authorization", "Basic abc"}, {"X-Id", "1"}};
    EXPECT_EQ(client.send(request).body, "ok");
    // On the first server, the Authorization read back is the bearer token, not the caller's Basic
    // header.
    EXPECT_EQ(first.lastRequest().header("Authorization"), "Bearer segredo");
    EXPECT_FALSE(second.lastRequest().hasHeader("Authorization"));
    EXPECT_EQ(second.lastRequest().header("X-Id"), "1");
}

// The service took the charge and the connection closed before any answer. On the
// connection the token request left open, libcurl sent the charge a second time by
// itself ("Connection died, retrying a fresh connect"): a request that bills goes out
// once, also without a body (a cancellation), and its lost answer is an unknown outcome.
TEST(HttpClient, SendsARequestThatBillsOnceEvenWhenItsConnectionDiesUnanswered)
{
    struct Case {
        std::string method, body;
    };
    // One case is a POST with a body and the other a PUT without one, so sendsOnce holds with or
    // without a body.
    for (const Case& c : {Case{"POST", R"({"valor":15050})"}, Case{"PUT", ""}}) {
        SCOPED_TRACE(c.method);
        FakeHttpServer server;
        server.on("POST", "/oauth/token", FakeResponse(200, R"({"access_token":"t"})"));
        // dropped() makes the server close the connection without writing any answer.
        server.on(c.method, "/v1/charge", FakeResponse().dropped());
        HttpClient client;
        HttpRequest token;
        token.method = "POST";
        token.url = server.baseUrl() + "/oauth/token";
        // The token request leaves an open connection that the charge can reuse.
        EXPECT_EQ(client.send(token).status, 200);

        HttpRequest charge;
        charge.method = c.method;
        charge.url = server.baseUrl() + "/v1/charge";
        charge.body = c.body;
        charge.sendsOnce = true;
        try {
            client.send(charge);
            ADD_FAILURE() << "no error";
        } catch (const common::TransportError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Falha na comunicação com " + charge.url + ": o servidor fechou a conexão sem responder.");
            // The charge was written, so it must not count as never sent.
            EXPECT_FALSE(e.neverSent());
        }
        const auto requests = server.requests();
        // Exactly two requests: the charge arrived once and was not resent.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].method, c.method);
        EXPECT_EQ(requests[1].body, c.body);
        // On the token's connection: it costs no new handshake.
        EXPECT_EQ(requests[1].remotePort, requests[0].remotePort);
        // After the failure, the client still completes a new request.
        EXPECT_EQ(client.send(token).status, 200);
    }
}

// The charge went out on the connection the token request left open; the service made
// it and closed the connection unanswered, and went away. libcurl's own reconnect then
// met a closed port, a failed handshake or another host's certificate, the pre-request
// callback of that attempt never ran, and the failure was told as "Não foi possível
// conectar ...": never sent, so the company was billed again. Once an attempt went
// out nothing is "not sent", and no second connection is even tried.
TEST(HttpClient, ARequestThatLeftIsNeverToldAsNotSentWhateverTheReconnectMeets)
{
    testsupport::TestCertificates certs;
    // A server with another host's certificate; one case retargets the proxy to it.
    FakeHttpServer other({certs.otherHostCert(), certs.otherHostKey(), {}});
    struct Case {
        const char* name;
        bool tls;
        std::function<void(testsupport::TcpProxy&)> afterTheCharge;
    };
    // Each case changes what a second connection would meet. The handler applies the change just
    // before dropping the charge.
    const std::vector<Case> cases = {
        {"reconnect refused", false, [](testsupport::TcpProxy& p) { p.stopListening(); }},
        {"reconnect refused, https", true, [](testsupport::TcpProxy& p) { p.stopListening(); }},
        {"handshake fails", true, [](testsupport::TcpProxy& p) { p.refuseNewConnections(true); }},
        {"another certificate", true, [&other](testsupport::TcpProxy& p) { p.retarget(other.port()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FakeHttpServer> service =
            c.tls ? std::make_unique<FakeHttpServer>(testsupport::TlsFiles{certs.serverCert(), certs.serverKey(), {}})
                  : std::make_unique<FakeHttpServer>();
        // The proxy sits between client and service so that the path can be cut or redirected in
        // the middle of the test.
        testsupport::TcpProxy proxy("127.0.0.1", service->port());
        // The handler runs on the server's side and captures the case and the proxy by reference.
        // Both outlive every request of this iteration.
        service->setHandler([&](const testsupport::RecordedRequest& r) {
            if (r.path == "/oauth/token")
                return FakeResponse(200, R"({"access_token":"t"})");
            // Made; the way back is lost, and so is the way in.
            c.afterTheCharge(proxy);
            return FakeResponse().dropped();
        });
        const std::string address = (c.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(proxy.port());
        HttpClient client({certs.caFile(), 5000, 5000});
        HttpRequest token;
        token.method = "POST";
        token.url = address + "/oauth/token";
        ASSERT_EQ(client.send(token).status, 200);

        HttpRequest charge;
        charge.method = "POST";
        charge.url = address + "/v1/charge";
        charge.body = R"({"valor":15050})";
        charge.sendsOnce = true;
        try {
            client.send(charge);
            ADD_FAILURE() << "no error";
        } catch (const common::TransportError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Falha na comunicação com " + charge.url + ": o servidor fechou a conexão sem responder.");
            EXPECT_FALSE(e.neverSent()) << e.detail();
        }
        // Two requests at the service and none at the other host show that no second connection
        // carried the charge.
        EXPECT_EQ(service->requestCount(), 2u);
        EXPECT_EQ(other.requestCount(), 0u);
        service->stop();
    }
}

// The token's connection was reused for the charge and the service took longer than the
// time-out: the charge had gone out, so its outcome is unknown. A reused connection reads
// a connect time of 0, which was taken for a connection never made.
TEST(HttpClient, ARequestThatTimesOutOnAReusedConnectionMayHaveLeft)
{
    FakeHttpServer server;
    server.on("POST", "/oauth/token", FakeResponse(200, R"({"access_token":"t"})"));
    // The 2000 ms delay is well beyond the 300 limit, so the charge is cut off after it was sent
    // on the reused connection.
    server.on("POST", "/v1/charge", FakeResponse(200, "{}").withDelay(std::chrono::milliseconds(2000)));
    HttpClient client({{}, 5000, 300});
    HttpRequest token;
    token.method = "POST";
    token.url = server.baseUrl() + "/oauth/token";
    EXPECT_EQ(client.send(token).status, 200);
    // A copy of the token request, so the charge keeps the POST method and the same client.
    HttpRequest charge = token;
    charge.url = server.baseUrl() + "/v1/charge";
    charge.body = R"({"valor":15050})";
    charge.sendsOnce = true;
    try {
        client.send(charge);
        ADD_FAILURE() << "no error";
    } catch (const common::TransportError& e) {
        // "sem resposta" marks a failure after sending, and neverSent() agrees.
        EXPECT_EQ(std::string(e.what()), "Falha na comunicação com " + charge.url + ": tempo esgotado sem resposta.");
        EXPECT_FALSE(e.neverSent());
    }
    EXPECT_EQ(server.requestCount(), 2u);
}

// An answered request that goes out once leaves its connection open for the next.
TEST(HttpClient, ARequestThatGoesOutOnceKeepsItsConnection)
{
    FakeHttpServer server;
    server.on("POST", "/v1/charge", FakeResponse(200, "{}"));
    server.on("GET", "/v1/charge/1", FakeResponse(200, "{}"));
    HttpClient client;
    HttpRequest charge;
    charge.method = "POST";
    charge.url = server.baseUrl() + "/v1/charge";
    charge.body = R"({"valor":15050})";
    charge.sendsOnce = true;
    // An answered sendsOnce request does not close its connection.
    EXPECT_EQ(client.send(charge).status, 200);
    HttpRequest read;
    read.url = server.baseUrl() + "/v1/charge/1";
    EXPECT_EQ(client.send(read).status, 200);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, charge.body);
    // The body {"valor":15050} is 15 bytes: one brace, seven for "valor" with its quotes, one
    // colon, five digits and one brace.
    EXPECT_EQ(requests[0].header("Content-Length"), "15");
    // The read went out on the same connection as the charge.
    EXPECT_EQ(requests[1].remotePort, requests[0].remotePort);
}

namespace {

// A loopback port that takes connections (the kernel's backlog) and never says a word.
class SilentListener {
public:
    // Binds to the loopback address with port 0, so the kernel picks a free port, which
    // getsockname then reads back. accept is never called: the backlog completes TCP connections,
    // but nothing is ever read or written.
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("silent listener: cannot listen");
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace

// Every failure of the network is told in Portuguese, naming what failed and where; only
// a request that provably never left counts as not sent, and only one that goes out once
// (another may have gone out once already on a connection libcurl reused).
TEST(HttpClient, TellsEachNetworkFailureInPortugueseAndWhetherTheRequestLeft)
{
    testsupport::TestCertificates certs;
    FakeHttpServer stranger({certs.strangerCert(), certs.strangerKey(), {}});
    FakeHttpServer slow;
    slow.enqueue(FakeResponse(200, "tarde").withDelay(std::chrono::milliseconds(3000)));
    // TCP connects to this listener succeed, but a TLS handshake never gets an answer, so the
    // https case times out while still connecting.
    SilentListener silent;
    // A port with nothing listening, so connecting is refused at once.
    const int closed = testsupport::freeLoopbackPort();
    struct Case {
        std::string url;
        std::string message;
        bool neverSent;
    };
    const std::string silentHost = "127.0.0.1:" + std::to_string(silent.port());
    // Only the last case reaches a server. The first four fail while connecting, and each message
    // names the host and port and the reason.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:" + std::to_string(closed) + "/v1/charge",
         "Não foi possível conectar a 127.0.0.1:" + std::to_string(closed) + ": conexão recusada.", true},
        {"http://nome-que-nao-existe.invalid/v1/charge",
         "Não foi possível conectar a nome-que-nao-existe.invalid: nome não encontrado.", true},
        {stranger.baseUrl() + "/v1/charge",
         "Não foi possível conectar a 127.0.0.1:" + std::to_string(stranger.port()) + ": falha de TLS/certificado.",
         true},
        {"https://" + silentHost + "/v1/charge", "Não foi possível conectar a " + silentHost + ": tempo esgotado.", true},
        {slow.baseUrl() + "/v1/charge?chave=segredo",
         "Falha na comunicação com " + slow.baseUrl() + "/v1/charge: tempo esgotado sem resposta.", false},
    };
    HttpClient client({certs.caFile(), 5000, 500});
    // neverSent() is true only when sendsOnce is set and the failure came before the request left.
    // With once false, every case reports false.
    for (const bool once : {true, false}) {
        for (const Case& c : cases) {
            HttpRequest request;
            request.method = "POST";
            request.url = c.url;
            request.body = "{}";
            request.sendsOnce = once;
            try {
                client.send(request);
                ADD_FAILURE() << c.url << " no error";
            } catch (const common::TransportError& e) {
                EXPECT_EQ(std::string(e.what()), c.message) << c.url;
                EXPECT_EQ(e.neverSent(), once && c.neverSent) << c.url << " once " << once;
                // libcurl's own words stay in the detail, the query out of it.
                EXPECT_NE(e.detail().find(" curl "), std::string::npos) << e.detail();
                EXPECT_EQ(e.detail().find("segredo"), std::string::npos) << e.detail();
            }
        }
        // The first pass used up the slow server's only queued response, so a new one is queued
        // for the second pass.
        slow.enqueue(FakeResponse(200, "tarde").withDelay(std::chrono::milliseconds(3000)));
    }
}
