#include "PixServer.h"

#include "CommonErrors.h"

#include "common/IniFile.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <type_traits>

namespace pix {

namespace {

using Clock = std::chrono::steady_clock;

// Set while a handler runs, so PararServico can tell it would be joining its own thread.
thread_local const void* handlerOwner = nullptr;

bool equalsNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string openSslError()
{
    unsigned long code = ERR_get_error();
    if (code == 0)
        return "sem detalhe";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

void addressText(const sockaddr_storage& address, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& in = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &in.sin6_addr, text, sizeof text);
        port = ntohs(in.sin6_port);
    }
    ip = text;
}

// One accepted connection as cpp-httplib reads and writes it, plain or TLS. Every wait has
// a deadline: the whole request (line, headers and body) must arrive within the request
// time, whatever the pace of its bytes, and the request line with the headers may not
// pass the header byte limit. The connection's thread is the only one that touches it.
class Connection : public httplib::Stream {
public:
    Connection(int socket, SSL* ssl, const TPixServerLimits& limits, const std::atomic<int>& listening)
        : m_socket(socket), m_ssl(ssl), m_limits(limits), m_listening(listening)
    {
    }

    // The listener sets these per request.
    bool headerTooLarge = false;
    bool timedOut = false;
    bool closeAfterAnswer = false;
    bool tooManyHeaders = false;

    void beginRequest()
    {
        m_deadline = Clock::now() + std::chrono::milliseconds(m_limits.requestTimeoutMs);
        m_inHead = true;
        m_headBytes = 0;
    }
    void headRead() { m_inHead = false; }

    // The TLS handshake, within the request time.
    bool handshake()
    {
        m_deadline = Clock::now() + std::chrono::milliseconds(m_limits.requestTimeoutMs);
        for (;;) {
            const int rc = SSL_accept(m_ssl);
            if (rc == 1)
                return true;
            if (!waitForTls(rc))
                return false;
        }
    }

    // Waits up to the keep-alive time for the next request's first byte.
    bool awaitNextRequest()
    {
        if (m_position < m_filled || (m_ssl && SSL_pending(m_ssl) > 0))
            return true;
        m_deadline = Clock::now() + std::chrono::milliseconds(m_limits.keepAliveTimeoutMs);
        return waitFor(POLLIN);
    }

    bool is_readable() const override { return m_position < m_filled || (m_ssl && SSL_pending(m_ssl) > 0); }
    bool is_writable() const override { return true; }

    ssize_t read(char* ptr, size_t size) override
    {
        if (m_position == m_filled) {
            const int filled = fill();
            if (filled <= 0)
                return filled;
        }
        size_t n = std::min(size, m_filled - m_position);
        if (m_inHead) {
            if (m_headBytes + n > m_limits.maxHeaderBytes) {
                headerTooLarge = true;
                return -1;
            }
            m_headBytes += n;
        }
        std::memcpy(ptr, m_buffer + m_position, n);
        m_position += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        // A peer that does not read its answer holds the thread no longer than a request may.
        m_deadline = Clock::now() + std::chrono::milliseconds(m_limits.requestTimeoutMs);
        for (;;) {
            if (m_ssl) {
                const int n = SSL_write(m_ssl, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
                if (n > 0)
                    return n;
                if (!waitForTls(n))
                    return -1;
            } else {
                const ssize_t n = ::send(m_socket, ptr, size, MSG_NOSIGNAL);
                if (n >= 0)
                    return n;
                if (errno == EINTR)
                    continue;
                if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(POLLOUT))
                    return -1;
            }
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getpeername(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            addressText(address, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            addressText(address, ip, port);
    }

    int socket() const override { return m_socket; }

private:
    // Reads what has arrived into the buffer: 1, or 0 at the end of the stream, -1 on a
    // failure or when the deadline passed.
    int fill()
    {
        m_position = m_filled = 0;
        for (;;) {
            if (m_ssl) {
                const int n = SSL_read(m_ssl, m_buffer, sizeof m_buffer);
                if (n > 0) {
                    m_filled = static_cast<size_t>(n);
                    return 1;
                }
                if (SSL_get_error(m_ssl, n) == SSL_ERROR_ZERO_RETURN)
                    return 0;
                if (!waitForTls(n))
                    return -1;
            } else {
                const ssize_t n = ::recv(m_socket, m_buffer, sizeof m_buffer, 0);
                if (n > 0) {
                    m_filled = static_cast<size_t>(n);
                    return 1;
                }
                if (n == 0)
                    return 0;
                if (errno == EINTR)
                    continue;
                if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(POLLIN))
                    return -1;
            }
        }
    }

    bool waitForTls(int rc)
    {
        switch (SSL_get_error(m_ssl, rc)) {
        case SSL_ERROR_WANT_READ: return waitFor(POLLIN);
        case SSL_ERROR_WANT_WRITE: return waitFor(POLLOUT);
        default: ERR_clear_error(); return false;
        }
    }

    // Waits for the socket until the deadline, in short slices so that a stopping listener
    // ends its idle connections at once.
    bool waitFor(short events)
    {
        constexpr auto slice = std::chrono::milliseconds(50);
        for (;;) {
            if (m_listening.load() < 0)
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
            if (left.count() <= 0) {
                timedOut = true;
                return false;
            }
            pollfd entry{m_socket, events, 0};
            const int rc = ::poll(&entry, 1, static_cast<int>(std::min(left, slice).count()) + 1);
            if (rc > 0)
                return true;
            if (rc < 0 && errno != EINTR)
                return false;
        }
    }

    int m_socket;
    SSL* m_ssl;
    const TPixServerLimits& m_limits;
    const std::atomic<int>& m_listening;
    Clock::time_point m_deadline{};
    bool m_inHead = false;
    size_t m_headBytes = 0;
    char m_buffer[16 * 1024];
    size_t m_position = 0, m_filled = 0;
};

// The connection whose request this thread is serving, for the listener's own hooks.
thread_local Connection* currentConnection = nullptr;

// cpp-httplib's server with our connection loop in place of its own: the same request
// parsing and answer writing, over a stream that enforces the limits.
class LimitedServer : public httplib::Server {
public:
    LimitedServer(SSL_CTX* ctx, const TPixServerLimits& limits) : m_ctx(ctx), m_limits(limits)
    {
        // Advertised in the answers' Keep-Alive header.
        set_keep_alive_timeout(std::max<time_t>(1, static_cast<time_t>(limits.keepAliveTimeoutMs / 1000)));
        set_keep_alive_max_count(std::max<size_t>(1, limits.keepAliveMaxRequests));
    }
    ~LimitedServer() override
    {
        if (m_ctx)
            SSL_CTX_free(m_ctx);
    }

private:
    bool process_and_close_socket(socket_t sock) override
    {
        const int flags = ::fcntl(sock, F_GETFL, 0);
        ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
        // Headers and body leave in separate writes: without this, Nagle's algorithm holds the
        // body until the caller's delayed acknowledgement, some 40 ms per answer.
        const int yes = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);

        SSL* ssl = nullptr;
        if (m_ctx) {
            ssl = SSL_new(m_ctx);
            if (ssl)
                SSL_set_fd(ssl, sock);
        }
        Connection connection(sock, ssl, m_limits, svr_sock_);
        bool served = false;
        if (!m_ctx || (ssl && connection.handshake())) {
            currentConnection = &connection;
            const size_t maxRequests = std::max<size_t>(1, m_limits.keepAliveMaxRequests);
            for (size_t count = 1; count <= maxRequests; ++count) {
                if (count > 1 && !connection.awaitNextRequest())
                    break;
                connection.beginRequest();
                bool closed = false;
                served = process_request(connection, count == maxRequests, closed, [&](httplib::Request& request) {
                    request.ssl = ssl;
                    connection.headRead();
                    connection.tooManyHeaders = wireHeaderCount(request) > m_limits.maxHeaderCount;
                });
                if (!served || closed || connection.closeAfterAnswer || connection.timedOut ||
                    connection.headerTooLarge)
                    break;
            }
            currentConnection = nullptr;
        }
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ERR_clear_error();
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return served;
    }

    // Headers as the caller sent them: cpp-httplib adds the peer's address and port.
    static size_t wireHeaderCount(const httplib::Request& request)
    {
        size_t count = request.headers.size();
        for (const char* added : {"REMOTE_ADDR", "REMOTE_PORT"})
            count -= std::min(count, static_cast<size_t>(request.headers.count(added)));
        return count;
    }

    SSL_CTX* m_ctx;
    TPixServerLimits m_limits;
};

// A request refused before its body is read, or 0 when it may go on.
int refusal(const httplib::Request& request, const TPixServerLimits& limits)
{
    if (currentConnection && currentConnection->tooManyHeaders)
        return 431;
    // Compressed bodies are not inflated: a small one would unfold past any limit.
    const std::string encoding = request.get_header_value("Content-Encoding");
    if (!encoding.empty() && !equalsNoCase(encoding, "identity"))
        return 415;
    const std::string transfer = request.get_header_value("Transfer-Encoding");
    if (!transfer.empty() && !equalsNoCase(transfer, "chunked"))
        return 415;
    if (request.has_header("Content-Length")) {
        const std::string text = request.get_header_value("Content-Length");
        unsigned long long length = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (error != std::errc() || end != text.data() + text.size() || text.empty())
            return 400;
        if (length > limits.maxBodyBytes)
            return 413;
    }
    return 0;
}

bool hasBody(const httplib::Request& request)
{
    return request.has_header("Transfer-Encoding") ||
           (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0");
}

} // namespace

TPixCommandHandler& TPixCommandHandler::operator=(TPixCommandEvent handler)
{
    auto next = handler ? std::make_shared<const TPixCommandEvent>(std::move(handler)) : nullptr;
    std::lock_guard lock(m_mutex);
    m_handler = std::move(next);
    return *this;
}

TPixCommandHandler::operator bool() const
{
    return Current() != nullptr;
}

std::shared_ptr<const TPixCommandEvent> TPixCommandHandler::Current() const
{
    std::lock_guard lock(m_mutex);
    return m_handler;
}

TPixServerLimits TPixServerLimits::FromIni(const std::string& path)
{
    const common::IniFile ini = detail::translatingCommonErrors([&] { return common::IniFile::load(path); });
    TPixServerLimits limits;
    auto number = [&](const char* key, auto& target) {
        const auto text = ini.find("Pix", key);
        if (!text)
            return;
        unsigned long long value = 0;
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
        if (error != std::errc() || end != text->data() + text->size() || text->empty() || value == 0 ||
            value > static_cast<unsigned long long>(std::numeric_limits<long>::max()))
            throw Error(std::string("Valor inválido na configuração do Pix: ") + key + ".");
        target = static_cast<std::remove_reference_t<decltype(target)>>(value);
    };
    number("ListenerMaxBodyBytes", limits.maxBodyBytes);
    number("ListenerMaxHeaders", limits.maxHeaderCount);
    number("ListenerMaxHeaderBytes", limits.maxHeaderBytes);
    number("ListenerRequestTimeoutMs", limits.requestTimeoutMs);
    number("ListenerKeepAliveTimeoutMs", limits.keepAliveTimeoutMs);
    number("ListenerKeepAliveMaxRequests", limits.keepAliveMaxRequests);
    return limits;
}

std::string TPixRequest::Header(const std::string& name) const
{
    for (const auto& [key, value] : Headers)
        if (equalsNoCase(key, name))
            return value;
    return {};
}

struct TPixServer::Running {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    TlsSettings tls;
    TPixServerLimits limits;
    std::atomic<bool> ended{false};

    ~Running()
    {
        if (server)
            server->stop();
        if (thread.joinable())
            thread.join();
    }
};

TPixServer::TPixServer() = default;

TPixServer::~TPixServer()
{
    m_running.reset();
}

TPixServer::TlsSettings TPixServer::currentTls() const
{
    if (!m_autenticarCertificado)
        return {};
    return {true, m_certFile, m_keyFile, m_clientCaFile};
}

void TPixServer::CarregarCertificado()
{
    if (m_certFile.empty() && m_keyFile.empty())
        throw Error("Informar o caminho do Certificado para autenticação.");
}

void TPixServer::IniciarServico(int APorta)
{
    if (APorta < 8080)
        throw Error("Porta destinada inválida para receber o serviço.");
    // A port does not fit in 16 bits above this; it would silently listen elsewhere.
    if (APorta > 65535)
        throw Error("Porta destinada inválida para receber o serviço.", "porta " + std::to_string(APorta));
    if (m_autenticarCertificado)
        CarregarCertificado();
    TlsSettings tls = currentTls();
    if (m_running && m_running->port == APorta && m_running->tls == tls && m_running->limits == m_limits)
        return;
    PararServico();
    start(APorta, tls);
}

namespace {

// The TLS context of the listener: TLS 1.2 only, the service's certificate and key, and
// with a client authority, callers' certificates required.
SSL_CTX* tlsContext(const std::string& certFile, const std::string& keyFile, const std::string& clientCaFile)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx)
        throw Error("Não foi possível carregar o certificado do serviço.", openSslError());
    std::string failure;
    // The PSPs speak TLS 1.2; older versions are refused.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    const std::string& cert = certFile.empty() ? keyFile : certFile;
    const std::string& key = keyFile.empty() ? certFile : keyFile;
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1) {
        failure = "certificado " + cert + ": " + openSslError();
    } else if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
               SSL_CTX_check_private_key(ctx) != 1) {
        failure = "chave " + key + ": " + openSslError();
    } else if (!clientCaFile.empty()) {
        // PSPs present their certificate on webhook calls (mutual TLS): anyone else is
        // refused in the handshake.
        if (SSL_CTX_load_verify_locations(ctx, clientCaFile.c_str(), nullptr) != 1)
            failure = "autoridade " + clientCaFile + ": " + openSslError();
        else
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    if (!failure.empty()) {
        SSL_CTX_free(ctx);
        throw Error("Não foi possível carregar o certificado do serviço.", failure);
    }
    return ctx;
}

} // namespace

void TPixServer::start(int port, const TlsSettings& tls)
{
    auto running = std::make_unique<Running>();
    running->port = port;
    running->tls = tls;
    running->limits = m_limits;
    SSL_CTX* ctx = tls.on ? tlsContext(tls.certFile, tls.keyFile, tls.clientCaFile) : nullptr;
    running->server = std::make_unique<LimitedServer>(ctx, m_limits);

    const int threads = std::max(1, m_maxConnections);
    running->server->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    auto* owner = running.get();
    const TPixServerLimits limits = m_limits;
    TPixHttpServer* published = &m_server;

    auto answer = [owner, published](const httplib::Request& req, const std::string& body, httplib::Response& res) {
        TPixRequest request;
        request.Method = req.method;
        request.Target = req.target;
        request.Path = req.path;
        request.Headers.insert(req.headers.begin(), req.headers.end());
        request.Params.insert(req.params.begin(), req.params.end());
        request.Body = body;
        request.RemoteAddr = req.remote_addr;
        if (req.ssl) {
            X509* peer = SSL_get1_peer_certificate(req.ssl);
            request.HasClientCertificate = peer != nullptr;
            X509_free(peer);
        }
        TPixResponse response;
        const auto handler = published->OnCommandGet.Current();
        handlerOwner = owner;
        try {
            if (handler)
                (*handler)(request, response);
        } catch (...) {
            // The boundary of the host's handler: the caller gets a status, the server lives on.
            response = TPixResponse{};
            response.Status = 500;
        }
        handlerOwner = nullptr;
        res.status = response.Status;
        for (const auto& [name, value] : response.Headers)
            res.set_header(name, value);
        res.set_content(response.Body, response.ContentType);
    };
    auto refuse = [](int status, httplib::Response& res) {
        res.status = status;
        res.set_header("Connection", "close");
        if (currentConnection)
            currentConnection->closeAfterAnswer = true;
    };

    auto& server = *running->server;
    // Checked before any byte of the body is read.
    server.set_pre_routing_handler([limits, refuse](const httplib::Request& req, httplib::Response& res) {
        if (const int status = refusal(req, limits)) {
            refuse(status, res);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_expect_100_continue_handler([limits, refuse](const httplib::Request& req, httplib::Response& res) {
        if (const int status = refusal(req, limits)) {
            refuse(status, res);
            return status;
        }
        return 100;
    });
    // The status of a head that broke a limit while it was read.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (currentConnection && currentConnection->headerTooLarge)
            res.status = 431;
        else if (currentConnection && currentConnection->timedOut)
            res.status = 408;
        return httplib::Server::HandlerResponse::Unhandled;
    }));
    auto withoutBody = [answer](const httplib::Request& req, httplib::Response& res) {
        // A body nobody reads would be taken for the next request.
        if (hasBody(req) && currentConnection)
            currentConnection->closeAfterAnswer = true;
        answer(req, {}, res);
    };
    auto withBody = [answer, limits, refuse](const httplib::Request& req, httplib::Response& res,
                                             const httplib::ContentReader& reader) {
        std::string body;
        if (hasBody(req)) {
            bool tooLarge = false;
            const bool whole = reader([&](const char* data, size_t length) {
                if (length > limits.maxBodyBytes - body.size()) {
                    tooLarge = true;
                    return false;
                }
                body.append(data, length);
                return true;
            });
            if (!whole) {
                const bool slow = currentConnection && currentConnection->timedOut;
                refuse(tooLarge ? 413 : slow ? 408 : 400, res);
                return;
            }
        }
        answer(req, body, res);
    };
    server.Get(".*", withoutBody);
    server.Options(".*", withoutBody);
    server.Post(".*", withBody);
    server.Put(".*", withBody);
    server.Patch(".*", withBody);
    server.Delete(".*", withBody);

    // Bound here so that a port in use is reported to the caller, not lost on the thread.
    if (!server.bind_to_port(m_host, port))
        throw Error("Não foi possível iniciar o serviço na porta " + std::to_string(port) + ".",
                    "bind " + m_host + ":" + std::to_string(port));
    running->thread = std::thread([&server, owner] {
        server.listen_after_bind();
        owner->ended = true;
    });
    while (!server.is_running() && !owner->ended)
        std::this_thread::yield();
    if (owner->ended)
        throw Error("Não foi possível iniciar o serviço na porta " + std::to_string(port) + ".", "listen");
    m_running = std::move(running);
    m_server.m_active = true;
    m_server.m_defaultPort = port;
}

void TPixServer::PararServico()
{
    if (!m_running)
        return;
    if (handlerOwner == m_running.get())
        throw Error("O serviço não pode ser parado durante o atendimento de uma requisição.");
    m_running.reset();
    m_server.m_active = false;
}

} // namespace pix
