// The two servers the listener benchmark puts under load, alike in all but the listener
// itself: both speak TLS 1.2 only, answer every request with the same JSON body, keep a
// connection for the same time and number of requests, and serve it on 64 threads.
// "listener" is TPixServer with its input limits on (the defaults), "floor" a bare
// cpp-httplib TLS server. "listener" may be given a memory budget other than the default
// (ListenerMaxBufferedBytes) and be made to speak plain HTTP. Runs until SIGINT or SIGTERM.
// Usage: pix_listener_server listener|floor PORT CERT KEY [BUDGET_BYTES|0 [plain]]
#include "PixServer.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

const std::string answer = R"({"recebido":true})";

void waitForSignal(const sigset_t& signals)
{
    int received = 0;
    sigwait(&signals, &received);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || argc > 7) {
        std::fprintf(stderr, "usage: %s listener|floor PORT CERT KEY [BUDGET_BYTES|0 [plain]]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const int port = std::atoi(argv[2]);
    const std::string cert = argv[3], key = argv[4];
    // Blocked before any server thread starts, so only sigwait sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    pix::TPixServerLimits limits;
    if (argc > 5 && std::atoll(argv[5]) > 0)
        limits.maxBufferedBytes = static_cast<size_t>(std::atoll(argv[5]));
    const bool plain = argc > 6 && std::string(argv[6]) == "plain";

    if (mode == "floor") {
        httplib::SSLServer server([&](SSL_CTX& ctx) {
            SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
            SSL_CTX_set_max_proto_version(&ctx, TLS1_2_VERSION);
            SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
            return SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) == 1 &&
                   SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) == 1;
        });
        if (!server.is_valid())
            return 1;
        server.new_task_queue = [] { return new httplib::ThreadPool(64); };
        server.set_tcp_nodelay(true);
        server.set_keep_alive_timeout(limits.keepAliveTimeoutMs / 1000);
        server.set_keep_alive_max_count(limits.keepAliveMaxRequests);
        server.set_read_timeout(limits.requestTimeoutMs / 1000);
        server.set_write_timeout(limits.requestTimeoutMs / 1000);
        auto handler = [](const httplib::Request&, httplib::Response& res) { res.set_content(answer, "application/json"); };
        server.Post("/.*", handler);
        server.Get("/.*", handler);
        if (!server.bind_to_port("127.0.0.1", port))
            return 1;
        std::thread thread([&] { server.listen_after_bind(); });
        std::puts("ready");
        std::fflush(stdout);
        waitForSignal(signals);
        server.stop();
        thread.join();
        return 0;
    }

    pix::TPixServer listener;
    listener.SetHost("127.0.0.1");
    listener.SetMaxConnections(64);
    listener.SetLimits(limits);
    listener.SetAutenticarCertificado(!plain);
    listener.SetCertFile(cert);
    listener.SetKeyFile(key);
    listener.Server().OnCommandGet = [](const pix::TPixRequest&, pix::TPixResponse& response) {
        response.ContentType = "application/json";
        response.Body = answer;
    };
    try {
        listener.IniciarServico(port);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    waitForSignal(signals);
    listener.PararServico();
    return 0;
}
