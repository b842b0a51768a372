#include "PixServer.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

namespace pix {

namespace {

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

} // namespace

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
    TPixCommandEvent handler;
    std::atomic<bool> ended{false};

    ~Running()
    {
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
    if (m_running && m_running->port == APorta && m_running->tls == tls)
        return;
    PararServico();
    start(APorta, tls);
}

void TPixServer::start(int port, const TlsSettings& tls)
{
    auto running = std::make_unique<Running>();
    running->port = port;
    running->tls = tls;
    running->handler = m_server.OnCommandGet;
    if (tls.on) {
        std::string failure;
        running->server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
            // The PSPs speak TLS 1.2; older versions are refused.
            SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
            SSL_CTX_set_max_proto_version(&ctx, TLS1_2_VERSION);
            SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
            const std::string& cert = tls.certFile.empty() ? tls.keyFile : tls.certFile;
            const std::string& key = tls.keyFile.empty() ? tls.certFile : tls.keyFile;
            if (SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) != 1) {
                failure = "certificado " + cert + ": " + openSslError();
                return false;
            }
            if (SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
                SSL_CTX_check_private_key(&ctx) != 1) {
                failure = "chave " + key + ": " + openSslError();
                return false;
            }
            if (!tls.clientCaFile.empty()) {
                // PSPs present their certificate on webhook calls (mutual TLS): anyone else is
                // refused in the handshake.
                if (SSL_CTX_load_verify_locations(&ctx, tls.clientCaFile.c_str(), nullptr) != 1) {
                    failure = "autoridade " + tls.clientCaFile + ": " + openSslError();
                    return false;
                }
                SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
            }
            return true;
        });
        if (!running->server->is_valid())
            throw Error("Não foi possível carregar o certificado do serviço.", failure);
    } else {
        running->server = std::make_unique<httplib::Server>();
    }

    const int threads = std::max(1, m_maxConnections);
    running->server->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    auto* owner = running.get();
    // Headers and body leave in separate writes: without this, Nagle's algorithm holds the
    // body until the caller's delayed acknowledgement, some 40 ms per answer.
    running->server->set_tcp_nodelay(true);
    auto handle = [owner](const httplib::Request& req, httplib::Response& res) {
        TPixRequest request;
        request.Method = req.method;
        request.Target = req.target;
        request.Path = req.path;
        request.Headers.insert(req.headers.begin(), req.headers.end());
        request.Params.insert(req.params.begin(), req.params.end());
        request.Body = req.body;
        request.RemoteAddr = req.remote_addr;
        if (req.ssl) {
            X509* peer = SSL_get1_peer_certificate(req.ssl);
            request.HasClientCertificate = peer != nullptr;
            X509_free(peer);
        }
        TPixResponse response;
        handlerOwner = owner;
        try {
            if (owner->handler)
                owner->handler(request, response);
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
    auto& server = *running->server;
    server.Get(".*", handle);
    server.Post(".*", handle);
    server.Put(".*", handle);
    server.Patch(".*", handle);
    server.Delete(".*", handle);
    server.Options(".*", handle);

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
