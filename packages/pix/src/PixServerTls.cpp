/*
 * Prepares the listener's TLS context and advances each connection's server handshake without
 * blocking. stepHandshake is called on every readiness event. It creates the SSL object only once
 * helloArrived sees a whole first record, then steps SSL_do_handshake until the handshake
 * completes or fails. The Reactor's in-flight count and peak, shared by handshakeBegins and
 * trimAfterHandshakes, decide when freed handshake memory goes back to the system.
 */
#include "PixServerTls.h"

#include "PixServerLoop.h"

#include <openssl/err.h>

#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <malloc.h>

namespace pix::listener {

// Reports the oldest queued error and clears the rest, so a later failure does not show a stale
// one.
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
    // Non-blocking writes may be retried from another spot of the buffer, and an idle
    // connection gives back OpenSSL's read and write buffers (some 34 KB).
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    // An empty path falls back to the other, so one PEM file can hold both the chain and the key.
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

bool helloArrived(int fd)
{
    unsigned char header[5];
    // MSG_PEEK leaves the bytes in the socket for OpenSSL. An error other than would-block returns
    // true, so the handshake step meets it and reports it.
    const ssize_t n = ::recv(fd, header, sizeof header, MSG_PEEK);
    if (n < 0)
        return errno != EAGAIN && errno != EWOULDBLOCK;
    if (n == 0 || header[0] != 0x16)
        return true;
    // 0x16 is the TLS handshake record type, and bytes 3 and 4 give its big-endian length. For 16
    // 03 01 02 00 the length is 512, so FIONREAD must show at least 517.
    int waiting = 0;
    return n == 5 && ::ioctl(fd, FIONREAD, &waiting) == 0 &&
           waiting >= 5 + ((static_cast<int>(header[3]) << 8) | header[4]);
}

void Reactor::handshakeBegins()
{
    const size_t now = ++m_handshaking;
    size_t peak = m_handshakePeak.load();
    // A lost race reloads peak, and the loop stops once the stored peak is at least now.
    while (now > peak && !m_handshakePeak.compare_exchange_weak(peak, now))
        ;
}

void Reactor::trimAfterHandshakes()
{
    size_t peak = m_handshakePeak.load();
    // Runs only once a burst of 64 or more handshakes has fallen to a quarter: with peak 100 it
    // trims at 25 in flight, not at 26. Resetting the peak by compare-exchange lets only one
    // caller per burst trim.
    if (peak >= 64 && m_handshaking.load() <= peak / 4 && m_handshakePeak.compare_exchange_strong(peak, 0))
        ::malloc_trim(0);
}

bool Reactor::stepHandshake(Connection& connection)
{
    // A connection that sends nothing never gets TLS state.
    if (!connection.ssl) {
        if (!helloArrived(connection.fd))
            return false;
        if (connection.provisional && !promote(connection)) {
            close(connection);
            return false;
        }
        connection.ssl = SSL_new(m_ctx);
        if (!connection.ssl || SSL_set_fd(connection.ssl, connection.fd) != 1) {
            ERR_clear_error();
            close(connection);
            return false;
        }
        SSL_set_accept_state(connection.ssl);
        // Its state, from here to the handshake's end, counts against the budget.
        recharge(connection);
        handshakeBegins();
        if (!withinBudget(connection)) {
            close(connection);
            return false;
        }
    }
    connection.lastHeard = steadyMs(Clock::now());
    const int rc = SSL_do_handshake(connection.ssl);
    if (rc == 1) {
        connection.hasClientCertificate = SSL_get0_peer_certificate(connection.ssl) != nullptr;
        --m_handshaking;
        trimAfterHandshakes();
        beginRequest(connection);
        recharge(connection);
        return true;
    }
    const int error = SSL_get_error(connection.ssl, rc);
    // The connection is watched for the direction OpenSSL asked for and stepped again on that
    // event.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        if (!watch(connection, error == SSL_ERROR_WANT_WRITE ? EPOLLOUT : EPOLLIN))
            close(connection);
        return false;
    }
    // Refused (an older TLS version, no or an unknown client certificate) or cut.
    close(connection);
    return false;
}

} // namespace pix::listener
