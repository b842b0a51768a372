#pragma once
// TPixServer: the local listener for the PSP's webhook calls. It accepts connections
// (plain HTTP, or TLS with CertFile/KeyFile when AutenticarCertificado is on), reads each
// request whole without holding a request thread, and hands it to the handler the host
// installed on Server() on one of MaxConnections() threads. What a caller may send, how long
// it may take and how many connections it may hold are bounded by Limits(). Starting and
// stopping run on the caller's thread; failures are pix::Error.
#include "PixErrors.h"
#include "PixExport.h"

#include <functional>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace pix {

// One incoming request as the host's handler sees it.
struct PIX_API TPixRequest {
    std::string Method;
    std::string Target;  // path and query as sent
    std::string Path;    // decoded path
    std::multimap<std::string, std::string> Headers;
    std::multimap<std::string, std::string> Params;  // decoded query parameters
    std::string Body;
    std::string RemoteAddr;
    bool HasClientCertificate = false;

    // First header of that name (compared without case); empty when absent.
    std::string Header(const std::string& name) const;
};

// What the handler answers; a handler that sets nothing answers 200 with no body.
struct PIX_API TPixResponse {
    int Status = 200;
    std::multimap<std::string, std::string> Headers;
    std::string Body;
    std::string ContentType = "text/plain";
};

// Called on a request thread, several at a time: the host protects what it shares.
using TPixCommandEvent = std::function<void(const TPixRequest& request, TPixResponse& response)>;

// The request handler slot: assigning it while the listener runs takes effect with the next
// request, from any thread; a request that has started keeps the handler it started with.
class PIX_API TPixCommandHandler {
public:
    TPixCommandHandler() = default;
    TPixCommandHandler(const TPixCommandHandler&) = delete;
    TPixCommandHandler& operator=(const TPixCommandHandler&) = delete;
    TPixCommandHandler& operator=(TPixCommandEvent handler);
    explicit operator bool() const;
    // The handler set now (null when none).
    std::shared_ptr<const TPixCommandEvent> Current() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const TPixCommandEvent> m_handler;
};

// The HTTP server the listener publishes; the host installs its request handler here.
class PIX_API TPixHttpServer {
public:
    // Every method is handed to it; the running server calls the one set now.
    TPixCommandHandler OnCommandGet;
    bool Active() const { return m_active; }
    int DefaultPort() const { return m_defaultPort; }

private:
    friend class TPixServer;
    bool m_active = false;
    int m_defaultPort = 0;
};

// What a caller may send, how long it may take and how many connections it may hold, so that
// no peer can exhaust the memory or keep the PSP's calls waiting. A request over a limit is
// answered 413 (body), 415 (compressed body), 431 (headers, or a header line over 8 KiB),
// 414 (a request line over 8 KiB) or 408 (too slow), one whose body's end is in doubt 400,
// and its connection closed; a connection over a count or the memory budget, or whose TLS
// handshake is too slow, is closed without an answer.
struct PIX_API TPixServerLimits {
    std::size_t maxBodyBytes = 1024 * 1024;
    std::size_t maxHeaderCount = 100;
    std::size_t maxHeaderBytes = 16 * 1024;  // request line and headers together
    long requestTimeoutMs = 10000;           // to read one whole request (and to write its answer)
    long keepAliveTimeoutMs = 5000;          // idle time allowed between two requests
    std::size_t keepAliveMaxRequests = 100;  // requests on one connection before it is closed
    std::size_t maxOpenConnections = 4096;   // open at once, from everyone
    std::size_t maxConnectionsPerAddress = 256;  // open at once, from one peer address
    long handshakeTimeoutMs = 10000;         // from accepting a TLS connection to its handshake's end
    // Memory for callers' unfinished work in all: the buffers of requests not yet whole and
    // 32 KiB for each TLS handshake under way. Past it, the connections holding most are
    // closed, without an answer, until the rest fit.
    std::size_t maxBufferedBytes = 256 * 1024 * 1024;

    // Overrides the defaults with section [Pix] of an INI file: ListenerMaxBodyBytes,
    // ListenerMaxHeaders, ListenerMaxHeaderBytes, ListenerRequestTimeoutMs,
    // ListenerKeepAliveTimeoutMs, ListenerKeepAliveMaxRequests, ListenerMaxConnections,
    // ListenerMaxConnectionsPerAddress, ListenerHandshakeTimeoutMs, ListenerMaxBufferedBytes.
    // A missing file leaves the defaults; a value that is not a positive whole number raises
    // pix::Error.
    static TPixServerLimits FromIni(const std::string& path);
    bool operator==(const TPixServerLimits&) const = default;
};

class PIX_API TPixServer {
public:
    TPixServer();
    ~TPixServer();
    TPixServer(const TPixServer&) = delete;
    TPixServer& operator=(const TPixServer&) = delete;

    // Kept with the component's settings; the listener never calls it.
    TPixCommandEvent OnCommandEvent;

    bool AutenticarCertificado() const { return m_autenticarCertificado; }
    void SetAutenticarCertificado(bool value) { m_autenticarCertificado = value; }
    const std::string& CertFile() const { return m_certFile; }
    void SetCertFile(const std::string& value) { m_certFile = value; }
    const std::string& KeyFile() const { return m_keyFile; }
    void SetKeyFile(const std::string& value) { m_keyFile = value; }
    // Authority that callers' certificates must be signed by; empty: no client certificate
    // is asked for. Used only with AutenticarCertificado.
    const std::string& ClientCAFile() const { return m_clientCaFile; }
    void SetClientCAFile(const std::string& value) { m_clientCaFile = value; }
    // Address to listen on; every interface by default.
    const std::string& Host() const { return m_host; }
    void SetHost(const std::string& value) { m_host = value; }
    // Requests handed to the host's handler at the same time (one thread each). The same
    // threads accept, shake hands and read a step at a time, so a connection that is slow
    // to send holds none of them.
    int MaxConnections() const { return m_maxConnections; }
    void SetMaxConnections(int value) { m_maxConnections = value; }
    // Take effect at the next start; a running listener with other limits is started anew.
    const TPixServerLimits& Limits() const { return m_limits; }
    void SetLimits(const TPixServerLimits& value) { m_limits = value; }

    TPixHttpServer& Server() { return m_server; }

    // Starts listening on APorta (8080 to 65535). Listening already with the same port, TLS
    // settings and limits changes nothing; with other ones the server is started anew.
    void IniciarServico(int APorta);
    // Stops listening and ends the open connections; nothing when not listening. Raises
    // when called from inside a request handler, which would wait for itself.
    void PararServico();
    // Checks that a certificate or key file is named; the files are loaded on start.
    void CarregarCertificado();

private:
    struct Running;
    struct TlsSettings {
        bool on = false;
        std::string certFile, keyFile, clientCaFile;
        bool operator==(const TlsSettings&) const = default;
    };
    TlsSettings currentTls() const;
    void start(int port, const TlsSettings& tls);

    bool m_autenticarCertificado = false;
    std::string m_certFile, m_keyFile, m_clientCaFile;
    std::string m_host = "0.0.0.0";
    int m_maxConnections = 64;
    TPixServerLimits m_limits;
    TPixHttpServer m_server;
    std::unique_ptr<Running> m_running;
};

} // namespace pix
