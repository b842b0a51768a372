// The two servers the listener benchmark puts under load: "listener" is TPixServer over
// TLS with a handler that answers the webhook, "floor" a bare cpp-httplib TLS server with
// an empty handler, the least any listener on this machine can cost. Runs until SIGINT or
// SIGTERM. Usage: pix_listener_server listener|floor PORT CERT KEY
#include "PixServer.h"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void waitForSignal(const sigset_t& signals)
{
    int received = 0;
    sigwait(&signals, &received);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s listener|floor PORT CERT KEY\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const int port = std::atoi(argv[2]);
    // Blocked before any server thread starts, so only sigwait sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    if (mode == "floor") {
        httplib::SSLServer server(argv[3], argv[4]);
        if (!server.is_valid())
            return 1;
        // The listener's connection threads and socket setting, so only the handling differs.
        server.new_task_queue = [] { return new httplib::ThreadPool(64); };
        server.set_tcp_nodelay(true);
        server.Post("/.*", [](const httplib::Request&, httplib::Response&) {});
        server.Get("/.*", [](const httplib::Request&, httplib::Response&) {});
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
    listener.SetAutenticarCertificado(true);
    listener.SetCertFile(argv[3]);
    listener.SetKeyFile(argv[4]);
    listener.Server().OnCommandGet = [](const pix::TPixRequest& request, pix::TPixResponse& response) {
        response.ContentType = "application/json";
        response.Body = request.Body.empty() ? "{}" : R"({"recebido":true})";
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
