#pragma once
// A scripted HTTP(S) server on 127.0.0.1 and a free port that records every request.
// Answers come, in this order of precedence, from the handler, a route set with on(),
// the queue filled by enqueue(), or a 404. Stops and joins its thread on destruction.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib { class Server; }

namespace testsupport {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query exactly as sent (still percent-encoded)
    std::string path;    // decoded path
    std::string query;   // raw query text after '?', empty when none
    std::multimap<std::string, std::string> headers;
    std::multimap<std::string, std::string> params;  // decoded query (and form) parameters
    std::string body;
    bool hasClientCertificate = false;
    // The caller's port: requests on one kept-alive connection share it.
    int remotePort = 0;

    // First header of that name (case-insensitive); empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

struct FakeResponse {
    FakeResponse(int status = 200, std::string body = {}, std::string contentType = "application/json")
        : status(status), body(std::move(body)), contentType(std::move(contentType)) {}
    FakeResponse& withDelay(std::chrono::milliseconds wait) { delay = wait; return *this; }
    FakeResponse& withHeader(std::string name, std::string value)
    {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }

    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // wait before answering (time-out tests); cut short when the server stops
    bool compressible = true;  // false: sent as is whatever the client accepts
    // The request is taken (recorded, acted on) and the connection closed without a byte
    // of answer: a service that did the work and whose answer was lost on the way.
    bool dropConnection = false;
    FakeResponse& dropped()
    {
        dropConnection = true;
        return *this;
    }
};

struct TlsFiles {
    std::string certFile, keyFile;
    std::string clientCaFile;  // when set, callers must present a certificate it verifies
};

class FakeHttpServer {
public:
    FakeHttpServer();                        // plain HTTP
    explicit FakeHttpServer(const TlsFiles& tls);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;
    // Stops taking requests and returns once every request under way has been answered:
    // before what the handler uses goes away.
    void stop();

    using Handler = std::function<FakeResponse(const RecordedRequest&)>;
    void setHandler(Handler handler);
    void on(const std::string& method, const std::string& path, FakeResponse response);
    void enqueue(FakeResponse response);

    int port() const { return m_port; }
    std::string baseUrl() const;  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"

    std::vector<RecordedRequest> requests() const;
    size_t requestCount() const;
    RecordedRequest lastRequest() const;  // throws std::out_of_range when none
    void clearRequests();

private:
    void start();
    FakeResponse answer(const RecordedRequest& request);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    bool m_tls = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_stopping;  // wakes delayed answers when the server stops
    bool m_stopped = false;
    Handler m_handler;
    std::map<std::pair<std::string, std::string>, FakeResponse> m_routes;
    std::vector<FakeResponse> m_queue;
    std::vector<RecordedRequest> m_requests;
};

} // namespace testsupport
