/*
 * Runs a local HTTP or HTTPS server on its own thread for tests and records each request before
 * answering it. Every method and path reaches one handler, which stores the request under m_mutex
 * and asks answer() for a response. A setHandler handler wins; otherwise an exact route from on()
 * answers, then the oldest enqueued response, then a 404. A response may delay, drop the
 * connection or skip compression. stop() wakes delayed handlers before stopping the server.
 */
#include "FakeHttpServer.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace testsupport {

namespace {

// Header names compare without regard to case, as HTTP treats them.
bool equalsNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

int portOf(const sockaddr_in& address)
{
    return ntohs(address.sin_port);
}

// Closes, without a word, the server's side of the connection from peerPort: the socket
// of this process bound to serverPort whose peer is peerPort.
void dropConnection(int serverPort, int peerPort)
{
    // Relies on Linux's /proc/self/fd to list this process's descriptors; without it nothing is
    // dropped.
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return;
    while (const dirent* entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == dirfd(fds))
            continue;
        sockaddr_in local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        // Non-socket descriptors fail getsockname and listening sockets fail getpeername, so only
        // connected IPv4 sockets reach the port test.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 || local.sin_family != AF_INET ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
            continue;
        if (portOf(local) == serverPort && portOf(peer) == peerPort)
            ::shutdown(fd, SHUT_RDWR);
    }
    closedir(fds);
}

} // namespace

std::string RecordedRequest::header(const std::string& name) const
{
    // Gives the first matching header's value, or "" when there is none; hasHeader tells a missing
    // header from an empty one.
    for (const auto& [key, value] : headers)
        if (equalsNoCase(key, name))
            return value;
    return {};
}

bool RecordedRequest::hasHeader(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalsNoCase(h.first, name); });
}

FakeHttpServer::FakeHttpServer() : m_server(std::make_unique<httplib::Server>())
{
    start();
}

// An empty clientCaFile passes nullptr, so clients are not asked for a certificate.
FakeHttpServer::FakeHttpServer(const TlsFiles& tls)
    : m_server(std::make_unique<httplib::SSLServer>(
          tls.certFile.c_str(), tls.keyFile.c_str(),
          tls.clientCaFile.empty() ? nullptr : tls.clientCaFile.c_str())),
      m_tls(true)
{
    // is_valid is false when the certificate or key cannot be loaded; the throw comes before
    // start, so no thread is made.
    if (!m_server->is_valid())
        throw std::runtime_error("fake server: bad TLS files " + tls.certFile);
    start();
}

void FakeHttpServer::start()
{
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest recorded;
        recorded.method = req.method;
        recorded.target = req.target;
        recorded.path = req.path;
        // query keeps the raw text after the first '?', undecoded, while params holds httplib's
        // parsed pairs.
        auto question = req.target.find('?');
        if (question != std::string::npos)
            recorded.query = req.target.substr(question + 1);
        recorded.headers.insert(req.headers.begin(), req.headers.end());
        recorded.params.insert(req.params.begin(), req.params.end());
        recorded.body = req.body;
        recorded.remotePort = req.remote_port;
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        if (req.ssl) {
            // The get1 call adds a reference that X509_free releases; X509_free on nullptr does
            // nothing.
            X509* peer = SSL_get1_peer_certificate(req.ssl);  // a new reference
            recorded.hasClientCertificate = peer != nullptr;
            X509_free(peer);
        }
#endif
        {
            std::lock_guard lock(m_mutex);
            // Recorded before answering, so a handler that calls requests() already sees this
            // request.
            m_requests.push_back(recorded);
        }
        FakeResponse response = answer(recorded);
        if (response.delay.count() > 0) {
            // A long delay stands for a peer that never answers: the client's time-out
            // ends the exchange, and stopping the server ends the wait.
            std::unique_lock lock(m_mutex);
            // The predicate returns at once when stop() already ran, and ends the wait early when
            // stop() runs later.
            m_stopping.wait_for(lock, response.delay, [this] { return m_stopped; });
        }
        if (response.dropConnection) {
            dropConnection(m_port, req.remote_port);
            return;
        }
        res.status = response.status;
        for (const auto& [name, value] : response.headers)
            res.set_header(name, value);
        if (response.compressible) {
            res.set_content(response.body, response.contentType);
        } else {
            // cpp-httplib compresses a text body the client accepts compressed, but never
            // one given by a provider of known length.
            auto body = std::make_shared<std::string>(std::move(response.body));
            res.set_content_provider(body->size(), response.contentType,
                                     [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                         return sink.write(body->data() + offset, length);
                                     });
        }
    };
    // Registers the same handler with the pattern ".*" for six methods, so every path of each
    // reaches answer().
    for (auto method : {&httplib::Server::Get, &httplib::Server::Post, &httplib::Server::Put,
                        &httplib::Server::Patch, &httplib::Server::Delete, &httplib::Server::Options})
        (m_server.get()->*method)(".*", handle);
    m_server->set_keep_alive_max_count(1000);
    // Each kept-alive connection holds a worker until the client closes it or it idles
    // out (5 s): several console processes with a few connections each would otherwise
    // wait behind idle ones.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Without it a small answer waits for the client's delayed ACK (about 40 ms each).
    m_server->set_tcp_nodelay(true);
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("fake server: cannot bind 127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Waits up to 5000 rounds of 1 ms, about 5 s, for the listening thread to start.
    for (int i = 0; i < 5000 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!m_server->is_running())
        throw std::runtime_error("fake server: did not start");
}

FakeHttpServer::~FakeHttpServer()
{
    // The thread must be joined before destruction, since destroying a joinable std::thread ends
    // the program.
    stop();
}

void FakeHttpServer::stop()
{
    // A second stop(), such as the destructor's after an explicit call, returns here.
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock that delayed handlers wait with, so none of them misses the wakeup.
        m_stopped = true;
    }
    m_stopping.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

FakeResponse FakeHttpServer::answer(const RecordedRequest& request)
{
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_handler;
        if (!handler) {
            // A route answers every matching request, while a queued response answers only the
            // next request no route matches.
            if (auto route = m_routes.find({request.method, request.path}); route != m_routes.end())
                return route->second;
            if (!m_queue.empty()) {
                FakeResponse next = m_queue.front();
                m_queue.erase(m_queue.begin());
                return next;
            }
            return {404, R"({"erro":"sem resposta preparada"})"};
        }
    }
    return handler(request);  // outside the lock: a handler may look at requests()
}

void FakeHttpServer::setHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void FakeHttpServer::on(const std::string& method, const std::string& path, FakeResponse response)
{
    std::lock_guard lock(m_mutex);
    m_routes[{method, path}] = std::move(response);
}

void FakeHttpServer::enqueue(FakeResponse response)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(response));
}

std::string FakeHttpServer::baseUrl() const
{
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

size_t FakeHttpServer::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

RecordedRequest FakeHttpServer::lastRequest() const
{
    std::lock_guard lock(m_mutex);
    // Throws instead of returning an empty request when none has arrived.
    if (m_requests.empty())
        throw std::out_of_range("fake server: no request received");
    return m_requests.back();
}

void FakeHttpServer::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

} // namespace testsupport
