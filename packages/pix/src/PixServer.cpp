/*
 * Runs the embedded HTTP(S) listener that passes incoming requests to the host's OnCommandGet
 * handler. IniciarServico validates the port and restarts only when the port, the TLS settings or
 * the limits changed. start then builds a Running bundle: an httplib server whose routing hooks
 * refuse over-limit requests and defer incomplete bodies, a bound non-blocking socket, and a
 * Reactor that serves connections on it. Running owns all of these and tears them down in its
 * destructor. PararServico drops the bundle, except from inside a handler of the same server.
 * TPixServerLimits can be loaded from the Pix section of an INI file.
 */
#include "PixServer.h"

#include "CommonErrors.h"
#include "PixServerLoop.h"
#include "PixServerTls.h"

#include "common/IniFile.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>

namespace pix {

using namespace listener;

namespace {

// Set while a handler runs, so PararServico can tell it would be joining its own thread.
thread_local const void* handlerOwner = nullptr;

} // namespace

TPixCommandHandler& TPixCommandHandler::operator=(TPixCommandEvent handler)
{
    // An empty handler is stored as null, so operator bool reports false; the shared_ptr is built
    // outside the lock.
    auto next = handler ? std::make_shared<const TPixCommandEvent>(std::move(handler)) : nullptr;
    std::lock_guard lock(m_mutex);
    m_handler = std::move(next);
    return *this;
}

TPixCommandHandler::operator bool() const
{
    return Current() != nullptr;
}

// Returns a shared copy, so a handler replaced while it runs stays alive until the call that took
// it finishes.
std::shared_ptr<const TPixCommandEvent> TPixCommandHandler::Current() const
{
    std::lock_guard lock(m_mutex);
    return m_handler;
}

TPixServerLimits TPixServerLimits::FromIni(const std::string& path)
{
    const common::IniFile ini = detail::translatingCommonErrors([&] { return common::IniFile::load(path); });
    TPixServerLimits limits;
    // The lambda takes an auto reference, so one parser fills fields of different integer types;
    // an absent key leaves the default value.
    auto number = [&](const char* key, auto& target) {
        const auto text = ini.find("Pix", key);
        if (!text)
            return;
        unsigned long long value = 0;
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
        // Refuses text that is empty, not all digits, zero or above LONG_MAX: "0", "12k" and "-1"
        // all raise the error.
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
    number("ListenerMaxConnections", limits.maxOpenConnections);
    number("ListenerMaxConnectionsPerAddress", limits.maxConnectionsPerAddress);
    number("ListenerHandshakeTimeoutMs", limits.handshakeTimeoutMs);
    number("ListenerMaxBufferedBytes", limits.maxBufferedBytes);
    return limits;
}

std::string TPixRequest::Header(const std::string& name) const
{
    // Header names are compared ignoring case; the first match wins, and an absent header reads as
    // empty.
    for (const auto& [key, value] : Headers)
        if (equalsNoCase(key, name))
            return value;
    return {};
}

struct TPixServer::Running {
    std::unique_ptr<LimitedServer> server;
    std::unique_ptr<Reactor> reactor;
    SSL_CTX* ctx = nullptr;
    int listenFd = -1;
    int port = 0;
    TlsSettings tls;
    TPixServerLimits limits;

    // Waits for the handlers running now and ends the open connections.
    ~Running()
    {
        // The reactor goes first, while the socket and the SSL context it uses still exist.
        reactor.reset();
        if (listenFd >= 0)
            ::close(listenFd);
        if (ctx)
            SSL_CTX_free(ctx);
    }
};

TPixServer::TPixServer() = default;

TPixServer::~TPixServer()
{
    // The explicit reset stops the server before any member is destroyed, so handlers, which reach
    // m_server through a raw pointer, have finished first.
    m_running.reset();
}

TPixServer::TlsSettings TPixServer::currentTls() const
{
    // With authentication off, the settings are all defaults, so certificate paths changed in the
    // meantime do not count as a TLS change in the restart check.
    if (!m_autenticarCertificado)
        return {};
    return {true, m_certFile, m_keyFile, m_clientCaFile};
}

void TPixServer::CarregarCertificado()
{
    // Fails only when both paths are empty; setting either one is enough to pass.
    if (m_certFile.empty() && m_keyFile.empty())
        throw Error("Informar o caminho do Certificado para autenticação.");
}

void TPixServer::IniciarServico(int APorta)
{
    // Ports below 8080 are refused outright, so 443 is rejected as well.
    if (APorta < 8080)
        throw Error("Porta destinada inválida para receber o serviço.");
    // A port does not fit in 16 bits above this; it would silently listen elsewhere.
    if (APorta > 65535)
        throw Error("Porta destinada inválida para receber o serviço.", "porta " + std::to_string(APorta));
    if (m_autenticarCertificado)
        CarregarCertificado();
    TlsSettings tls = currentTls();
    // With the same port, TLS settings and limits, the running server is kept and its open
    // connections survive.
    if (m_running && m_running->port == APorta && m_running->tls == tls && m_running->limits == m_limits)
        return;
    // The old server is stopped before binding, so restarting on the same port does not find the
    // port in use.
    PararServico();
    start(APorta, tls);
}

namespace {

// A non-blocking listening socket on host:port, or -1 with errno set.
int listeningSocket(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // AI_NUMERICSERV with the port as text avoids a service lookup, and an empty host with
    // AI_PASSIVE binds the wildcard address. A resolution failure is reported as EADDRNOTAVAIL
    // because getaddrinfo returns its own codes rather than setting errno.
    if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    int fd = -1;
    for (addrinfo* address = found; address; address = address->ai_next) {
        // Each address is tried in turn until one binds and listens; SOCK_CLOEXEC keeps the socket
        // out of child processes.
        fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0)
            continue;
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, address->ai_addr, address->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0)
            break;
        // errno is saved across close, so the caller's strerror reports the bind or listen
        // failure.
        const int failure = errno;
        ::close(fd);
        fd = -1;
        errno = failure;
    }
    ::freeaddrinfo(found);
    return fd;
}

} // namespace

void TPixServer::start(int port, const TlsSettings& tls)
{
    auto running = std::make_unique<Running>();
    running->port = port;
    running->tls = tls;
    running->limits = m_limits;
    running->ctx = tls.on ? tlsContext(tls.certFile, tls.keyFile, tls.clientCaFile) : nullptr;
    running->server = std::make_unique<LimitedServer>(m_limits);

    // owner identifies this server for the thread-local check in PararServico. published lets each
    // request read the host's current OnCommandGet, so a handler set after start is still used.
    auto* owner = running.get();
    const TPixServerLimits limits = m_limits;
    TPixHttpServer* published = &m_server;

    auto answer = [owner, published](const httplib::Request& req, std::string&& body, httplib::Response& res) {
        BufferStream& stream = *currentStream;
        stream.reachedHandler = true;
        if (stream.onWhole)
            stream.onWhole(body.size());
        TPixRequest request;
        request.Method = req.method;
        request.Target = req.target;
        request.Path = req.path;
        request.Headers.insert(req.headers.begin(), req.headers.end());
        request.Params.insert(req.params.begin(), req.params.end());
        request.Body = std::move(body);
        request.RemoteAddr = req.remote_addr;
        request.HasClientCertificate = stream.hasClientCertificate;
        TPixResponse response;
        // Looked up per request, so the handler in effect is the one assigned when the request
        // arrives.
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
        // Cleared after the catch, so it is reset whether the handler returned or threw.
        handlerOwner = nullptr;
        res.status = response.Status;
        for (const auto& [name, value] : response.Headers)
            res.set_header(name, value);
        res.set_content(response.Body, response.ContentType);
    };
    auto refuse = [](int status, httplib::Response& res) {
        res.status = status;
        // A refusal closes the connection after the answer, because the rest of the request is
        // never read.
        res.set_header("Connection", "close");
        currentStream->closeAfterAnswer = true;
    };

    auto& server = *running->server;
    // Checked before any byte of the body is read.
    server.set_pre_routing_handler([limits, refuse](const httplib::Request& req, httplib::Response& res) {
        BufferStream& stream = *currentStream;
        stream.routingStarts();
        if (const int status = refusal(req, limits)) {
            refuse(status, res);
            return httplib::Server::HandlerResponse::Handled;
        }
        // A declared body tells where the request ends: no need to look again before then.
        if (stream.pass() == Pass::Serve && !req.has_header("Transfer-Encoding") && req.has_header("Content-Length")) {
            // needed is the buffer offset where the body ends: position 300 plus a Content-Length
            // of 1000 gives 1300. With fewer bytes available, the pass is marked as run dry until
            // that many have arrived.
            const size_t needed = stream.position() + std::stoull(req.get_header_value("Content-Length"));
            if (needed > stream.available()) {
                stream.ranDry = true;
                stream.needBytes = needed;
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        // A chunked body is followed by the listener until its end has come.
        if (stream.pass() == Pass::Serve && req.has_header("Transfer-Encoding") && !stream.bodyWhole) {
            stream.ranDry = true;
            stream.chunked = true;
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_expect_100_continue_handler([limits, refuse](const httplib::Request& req, httplib::Response& res) {
        // This is the same refusal as in pre-routing, so a client waiting for 100 Continue gets
        // the refusal instead of sending its body.
        if (const int status = refusal(req, limits)) {
            refuse(status, res);
            return status;
        }
        return 100;
    });
    // The status of a head that broke a limit while it was read.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // The checks run in this order, so a head that is both too large and late is answered with
        // 431.
        if (currentStream->headerTooLarge)
            res.status = 431;
        else if (currentStream->timedOut)
            res.status = 408;
        else if (currentStream->overCap)
            res.status = 413;
        return httplib::Server::HandlerResponse::Unhandled;
    }));
    auto withoutBody = [answer](const httplib::Request& req, httplib::Response& res) {
        // A body nobody reads would be taken for the next request.
        if (hasBody(req))
            currentStream->closeAfterAnswer = true;
        answer(req, {}, res);
    };
    auto withBody = [answer, limits, refuse](const httplib::Request& req, httplib::Response& res,
                                             const httplib::ContentReader& reader) {
        std::string body;
        if (hasBody(req)) {
            // The body is no longer than what is left of the request: one allocation.
            const BufferStream& stream = *currentStream;
            // available minus position is what remains after the head, so the reservation exceeds
            // neither the bytes already buffered nor maxBodyBytes.
            body.reserve(std::min(limits.maxBodyBytes, stream.available() - stream.position()));
            bool tooLarge = false;
            const bool whole = reader([&](const char* data, size_t length) {
                // Written as a subtraction so that body.size() + length cannot overflow;
                // body.size() never exceeds maxBodyBytes, so the subtraction cannot wrap.
                if (length > limits.maxBodyBytes - body.size()) {
                    tooLarge = true;
                    return false;
                }
                body.append(data, length);
                return true;
            });
            if (!whole) {
                // 413 for a body over the limit, 408 for a timeout, 400 for any other incomplete
                // body.
                refuse(tooLarge || stream.overCap ? 413 : stream.timedOut ? 408 : 400, res);
                return;
            }
        }
        answer(req, std::move(body), res);
    };
    // Every path is routed. GET and OPTIONS have no body to read, while the other methods read
    // theirs before answering.
    server.Get(".*", withoutBody);
    server.Options(".*", withoutBody);
    server.Post(".*", withBody);
    server.Put(".*", withBody);
    server.Patch(".*", withBody);
    server.Delete(".*", withBody);

    // Bound here so that a port in use is reported to the caller.
    running->listenFd = listeningSocket(m_host, port);
    if (running->listenFd < 0)
        throw Error("Não foi possível iniciar o serviço na porta " + std::to_string(port) + ".",
                    "bind " + m_host + ":" + std::to_string(port) + ": " + std::strerror(errno));
    running->reactor = std::make_unique<Reactor>(m_limits, server, running->ctx, running->listenFd,
                                                 static_cast<size_t>(std::max(1, m_maxConnections)));
    running->reactor->start();
    // Until here the bundle is owned locally, so a throw above destroys it and leaves m_running
    // untouched.
    m_running = std::move(running);
    m_server.m_active = true;
    m_server.m_defaultPort = port;
}

void TPixServer::PararServico()
{
    if (!m_running)
        return;
    // Running's destructor waits for the handlers in progress, so stopping from within one of them
    // would wait on itself.
    if (handlerOwner == m_running.get())
        throw Error("O serviço não pode ser parado durante o atendimento de uma requisição.");
    m_running.reset();
    m_server.m_active = false;
}

} // namespace pix
