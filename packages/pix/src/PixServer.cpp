#include "PixServer.h"

#include "CommonErrors.h"

#include "common/IniFile.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// How cpp-httplib is run over the bytes a connection has received so far.
enum class Pass {
    Probe,    // may the request be whole? Nothing is handed to the host.
    Final,    // no more bytes will come (time is up, or the buffer is full): what is missing fails
    Serve,    // the request is whole: the host's handler answers it
};

// One request's bytes as cpp-httplib reads them, from memory: the event loop gathered them,
// so no read here ever waits. What cpp-httplib writes is kept for the loop to send. Running
// out of bytes is not the end of the stream but "not yet" (Probe), "too slow" or "too large"
// (Final). The request line with the headers may not pass the header byte limit.
class BufferStream : public httplib::Stream {
public:
    BufferStream(const std::string& input, size_t available, Pass pass, const TPixServerLimits& limits,
                 const std::string& remoteIp, int remotePort, int socket)
        : m_input(input), m_available(available), m_pass(pass), m_limits(limits), m_remoteIp(remoteIp),
          m_remotePort(remotePort), m_socket(socket)
    {
    }

    Pass pass() const { return m_pass; }
    size_t position() const { return m_position; }
    size_t available() const { return m_available; }
    bool final() const { return m_pass == Pass::Final; }

    // What this pass found out.
    bool headerTooLarge = false;
    bool tooManyHeaders = false;
    bool timedOut = false;           // a final pass ran out of bytes because time was up
    bool overCap = false;            // a final pass ran out of bytes because the buffer was full
    bool ranDry = false;             // a probe ran out of bytes: the request is not whole yet
    bool headWhole = false;          // the request line and headers were read
    bool routed = false;             // our routing hook ran
    bool reachedHandler = false;     // the request reached the handler whole
    bool closeAfterAnswer = false;
    bool hasClientCertificate = false;
    bool expiredIsTimeout = true;    // a final pass because time was up (else: the buffer is full)
    size_t needBytes = 0;            // a probe knows the request is not whole before this many bytes
    size_t interimEnd = 0;           // written before routing: an interim "100 Continue"
    std::string output;

    void headRead()
    {
        m_inHead = false;
        headWhole = true;
    }
    void routingStarts()
    {
        routed = true;
        interimEnd = output.size();
    }

    bool is_readable() const override { return m_position < m_available; }
    bool is_writable() const override { return true; }

    ssize_t read(char* ptr, size_t size) override
    {
        if (m_position == m_available) {
            if (m_pass == Pass::Serve)
                return 0;
            if (m_pass == Pass::Probe)
                ranDry = true;
            else if (expiredIsTimeout)
                timedOut = true;
            else
                overCap = true;
            return -1;
        }
        size_t n = std::min(size, m_available - m_position);
        if (m_inHead) {
            if (m_headBytes + n > m_limits.maxHeaderBytes) {
                headerTooLarge = true;
                return -1;
            }
            m_headBytes += n;
        }
        std::memcpy(ptr, m_input.data() + m_position, n);
        m_position += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        output.append(ptr, size);
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = m_remoteIp;
        port = m_remotePort;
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
    const std::string& m_input;
    size_t m_available;
    Pass m_pass;
    const TPixServerLimits& m_limits;
    const std::string& m_remoteIp;
    int m_remotePort;
    int m_socket;
    size_t m_position = 0;
    bool m_inHead = true;
    size_t m_headBytes = 0;
};

// The stream of the request this thread is reading, for the listener's own hooks.
thread_local BufferStream* currentStream = nullptr;

// cpp-httplib's server used for its request parsing and answer writing only: the event loop
// below accepts and reads, and runs one request at a time through process_request over
// the bytes it gathered.
class LimitedServer : public httplib::Server {
public:
    explicit LimitedServer(const TPixServerLimits& limits) : m_limits(limits)
    {
        // Advertised in the answers' Keep-Alive header.
        set_keep_alive_timeout(std::max<time_t>(1, static_cast<time_t>(limits.keepAliveTimeoutMs / 1000)));
        set_keep_alive_max_count(std::max<size_t>(1, limits.keepAliveMaxRequests));
    }

    // False when the connection must close without an answer.
    bool run(BufferStream& stream, bool lastRequest, bool& closed)
    {
        currentStream = &stream;
        const bool ok = process_request(stream, lastRequest, closed, [&](httplib::Request& request) {
            stream.headRead();
            stream.tooManyHeaders = wireHeaderCount(request) > m_limits.maxHeaderCount;
        });
        currentStream = nullptr;
        return ok;
    }

private:
    // Headers as the caller sent them: cpp-httplib adds the peer's address and port.
    static size_t wireHeaderCount(const httplib::Request& request)
    {
        size_t count = request.headers.size();
        for (const char* added : {"REMOTE_ADDR", "REMOTE_PORT"})
            count -= std::min(count, static_cast<size_t>(request.headers.count(added)));
        return count;
    }

    TPixServerLimits m_limits;
};

// A request refused before its body is read, or 0 when it may go on.
int refusal(const httplib::Request& request, const TPixServerLimits& limits)
{
    if (currentStream && currentStream->tooManyHeaders)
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

// How many bytes one request may take in the buffer: its head, its body, and what chunk
// lines may add to a chunked body. Saturates instead of wrapping for huge limits.
size_t requestCap(const TPixServerLimits& limits)
{
    const size_t most = std::numeric_limits<size_t>::max() / 4;
    const size_t body = std::min(limits.maxBodyBytes, most);
    return std::min(limits.maxHeaderBytes, most) + body + body / 4 + 4096;
}

class Loop;

// One accepted connection. The loop that accepted it owns it; while its request is with a
// worker (Handed) only that worker touches it, and the loop neither reads nor writes it.
// Idle, it holds no buffer: the figure per connection is in docs/ARCHITECTURE.md.
struct Connection {
    enum class Phase {
        Handshake,  // TLS handshake not finished
        Waiting,    // between requests, no byte of the next one yet
        Reading,    // a request has begun
        Handed,     // the request is whole and with a worker
        Answering,  // its answer is being sent; nothing more is read until it is out
    };
    int fd = -1;
    Loop* loop = nullptr;
    SSL* ssl = nullptr;
    Phase phase = Phase::Reading;
    std::string ip;
    int port = 0;
    bool hasClientCertificate = false;
    bool registered = false;
    uint32_t events = 0;
    bool peerClosed = false;
    bool closeAfterWrite = false;
    std::string in;   // received, not yet consumed
    std::string out;  // to send
    size_t requests = 0;  // begun on this connection
    // The request being read.
    size_t scanned = 0;
    size_t needBytes = 0;
    size_t lastProbeSize = 0;
    unsigned dryProbes = 0;
    bool headWhole = false;
    bool continueSent = false;
    // Set by the worker.
    size_t requestEnd = 0;
    bool closeAfterAnswer = false;
    std::multimap<Clock::time_point, Connection*>::iterator timer;
    bool hasTimer = false;
};

// The request threads: they take whole requests, run the host's handler through cpp-httplib
// and hand the connection back to its loop with the answer.
class Workers {
public:
    void start(size_t count, std::function<void(Connection*)> job)
    {
        m_job = std::move(job);
        for (size_t i = 0; i < count; ++i)
            m_threads.emplace_back([this] { work(); });
    }
    void push(Connection* connection)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(connection);
        }
        m_ready.notify_one();
    }
    // Once no loop can push any more.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_ready.notify_all();
        for (auto& thread : m_threads)
            thread.join();
        m_threads.clear();
    }

private:
    void work()
    {
        for (;;) {
            Connection* connection = nullptr;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                connection = m_queue.front();
                m_queue.pop_front();
            }
            m_job(connection);
        }
    }

    std::function<void(Connection*)> m_job;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Connection*> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// What every loop of one running listener shares.
struct Shared {
    TPixServerLimits limits;
    size_t cap = 0;
    LimitedServer* server = nullptr;
    SSL_CTX* ctx = nullptr;
    int listenFd = -1;
    Workers workers;
    std::atomic<bool> stopping{false};

    // Open connections, in all and per peer address.
    bool admit(const std::string& ip)
    {
        std::lock_guard lock(m_countMutex);
        auto& fromThere = m_perAddress[ip];
        if (m_open >= limits.maxOpenConnections || fromThere >= limits.maxConnectionsPerAddress) {
            if (fromThere == 0)
                m_perAddress.erase(ip);
            return false;
        }
        ++m_open;
        ++fromThere;
        return true;
    }
    void release(const std::string& ip)
    {
        std::lock_guard lock(m_countMutex);
        --m_open;
        auto found = m_perAddress.find(ip);
        if (found != m_perAddress.end() && --found->second == 0)
            m_perAddress.erase(found);
    }

private:
    std::mutex m_countMutex;
    size_t m_open = 0;
    std::unordered_map<std::string, size_t> m_perAddress;
};

// One event loop: accepts (the loops share the listening socket), shakes hands, reads until
// a request is whole, sends answers, and keeps every deadline. Nothing here waits on a peer.
class Loop {
public:
    explicit Loop(Shared& shared) : m_shared(shared)
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_epoll < 0 || m_wake < 0)
            throw Error("Não foi possível iniciar o serviço.", std::string("epoll: ") + std::strerror(errno));
        epoll_event wake{EPOLLIN, {.ptr = &m_wake}};
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &wake);
        listen(true);
    }
    ~Loop()
    {
        if (m_thread.joinable()) {
            wake();
            m_thread.join();
        }
        ::close(m_wake);
        ::close(m_epoll);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    void start() { m_thread = std::thread([this] { run(); }); }
    void wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
    }
    // From a worker: the answer is in the connection's buffer.
    void giveBack(Connection* connection)
    {
        bool wasEmpty = false;
        {
            std::lock_guard lock(m_returnedMutex);
            wasEmpty = m_returned.empty();
            m_returned.push_back(connection);
        }
        if (wasEmpty)
            wake();
    }

private:
    void run()
    {
        // Writing to a peer that has gone raises SIGPIPE, which would end the host program:
        // blocked here, the write fails with EPIPE instead.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

        std::vector<epoll_event> events(256);
        std::vector<Connection*> returned;
        for (;;) {
            const int ready = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), timeout());
            for (int i = 0; i < ready; ++i) {
                void* tag = events[i].data.ptr;
                if (tag == &m_wake) {
                    uint64_t count = 0;
                    [[maybe_unused]] const auto read = ::read(m_wake, &count, sizeof count);
                } else if (tag == &m_shared.listenFd) {
                    acceptAll();
                } else {
                    advance(*static_cast<Connection*>(tag));
                }
            }
            {
                std::lock_guard lock(m_returnedMutex);
                returned.swap(m_returned);
            }
            for (Connection* connection : returned)
                answered(*connection);
            returned.clear();
            expire(Clock::now());
            if (m_shared.stopping.load()) {
                if (!m_stopSeen) {
                    m_stopSeen = true;
                    listen(false);
                    for (Connection* connection : std::vector<Connection*>(m_connections.begin(), m_connections.end()))
                        if (connection->phase != Connection::Phase::Handed)
                            close(*connection);
                }
                if (m_connections.empty())
                    return;
            }
        }
    }

    int timeout() const
    {
        if (m_shared.stopping.load() && !m_stopSeen)
            return 0;
        auto next = Clock::time_point::max();
        if (!m_timers.empty())
            next = m_timers.begin()->first;
        if (m_acceptPaused)
            next = std::min(next, m_acceptAgain);
        if (next == Clock::time_point::max())
            return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }

    void listen(bool on)
    {
        if (on) {
            // Exclusive: one loop wakes per new connection, not every loop.
            epoll_event entry{EPOLLIN | EPOLLEXCLUSIVE, {.ptr = &m_shared.listenFd}};
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_shared.listenFd, &entry);
        } else {
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_shared.listenFd, nullptr);
        }
    }

    void acceptAll()
    {
        for (int i = 0; i < 64; ++i) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            const int fd = ::accept4(m_shared.listenFd, reinterpret_cast<sockaddr*>(&address), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors: the pending connection would wake us at once forever.
                    // Listen again shortly, when some have been closed.
                    listen(false);
                    m_acceptPaused = true;
                    m_acceptAgain = Clock::now() + std::chrono::milliseconds(100);
                }
                return;
            }
            std::string ip;
            int port = 0;
            addressText(address, ip, port);
            if (!m_shared.admit(ip)) {
                ::close(fd);
                continue;
            }
            // Headers and body leave in separate writes: without this, Nagle's algorithm holds
            // the body until the caller's delayed acknowledgement, some 40 ms per answer.
            const int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            auto* connection = new Connection;
            connection->fd = fd;
            connection->loop = this;
            connection->ip = std::move(ip);
            connection->port = port;
            m_connections.insert(connection);
            if (m_shared.ctx) {
                // The TLS state is made when the first byte comes: a peer that never sends
                // its hello costs no more than this record.
                connection->phase = Connection::Phase::Handshake;
                setTimer(*connection, m_shared.limits.handshakeTimeoutMs);
                watch(*connection, EPOLLIN);
            } else {
                beginRequest(*connection);
                advance(*connection);
            }
        }
    }

    void setTimer(Connection& connection, long milliseconds)
    {
        clearTimer(connection);
        connection.timer = m_timers.emplace(Clock::now() + std::chrono::milliseconds(milliseconds), &connection);
        connection.hasTimer = true;
    }
    void clearTimer(Connection& connection)
    {
        if (connection.hasTimer) {
            m_timers.erase(connection.timer);
            connection.hasTimer = false;
        }
    }

    void watch(Connection& connection, uint32_t events)
    {
        if (connection.registered && connection.events == events)
            return;
        epoll_event entry{events, {.ptr = &connection}};
        ::epoll_ctl(m_epoll, connection.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, connection.fd, &entry);
        connection.registered = true;
        connection.events = events;
    }
    void unwatch(Connection& connection)
    {
        if (connection.registered)
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection.fd, nullptr);
        connection.registered = false;
    }

    void close(Connection& connection)
    {
        clearTimer(connection);
        if (connection.ssl) {
            SSL_shutdown(connection.ssl);
            SSL_free(connection.ssl);
            ERR_clear_error();
        }
        ::close(connection.fd);
        m_shared.release(connection.ip);
        m_connections.erase(&connection);
        delete &connection;
    }

    void beginRequest(Connection& connection)
    {
        connection.phase = Connection::Phase::Reading;
        ++connection.requests;
        connection.scanned = connection.needBytes = connection.lastProbeSize = 0;
        connection.dryProbes = 0;
        connection.headWhole = connection.continueSent = false;
        setTimer(connection, m_shared.limits.requestTimeoutMs);
    }

    enum class Io { Done, Blocked, Failed };

    // Sends what is in `out`; Blocked sets what to wait for.
    Io flush(Connection& connection, uint32_t& waitFor)
    {
        size_t sent = 0;
        Io result = Io::Done;
        while (sent < connection.out.size()) {
            const char* data = connection.out.data() + sent;
            const size_t left = connection.out.size() - sent;
            if (connection.ssl) {
                const int n = SSL_write(connection.ssl, data, static_cast<int>(std::min<size_t>(left, 1 << 30)));
                if (n > 0) {
                    sent += static_cast<size_t>(n);
                    continue;
                }
                const int error = SSL_get_error(connection.ssl, n);
                if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
                    waitFor = error == SSL_ERROR_WANT_WRITE ? EPOLLOUT : EPOLLIN;
                    result = Io::Blocked;
                } else {
                    result = Io::Failed;
                }
                break;
            }
            const ssize_t n = ::send(connection.fd, data, left, MSG_NOSIGNAL);
            if (n >= 0) {
                sent += static_cast<size_t>(n);
            } else if (errno != EINTR) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    waitFor = EPOLLOUT;
                    result = Io::Blocked;
                } else {
                    result = Io::Failed;
                }
                break;
            }
        }
        connection.out.erase(0, sent);
        if (connection.out.empty())
            std::string().swap(connection.out);
        return result;
    }

    // Reads what has arrived, up to the request cap. Done: the peer ended its side.
    Io receive(Connection& connection, uint32_t& waitFor)
    {
        char buffer[16 * 1024];
        while (connection.in.size() < m_shared.cap) {
            const size_t room = std::min(sizeof buffer, m_shared.cap - connection.in.size());
            if (connection.ssl) {
                const int n = SSL_read(connection.ssl, buffer, static_cast<int>(room));
                if (n > 0) {
                    connection.in.append(buffer, static_cast<size_t>(n));
                    continue;
                }
                const int error = SSL_get_error(connection.ssl, n);
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                    waitFor = error == SSL_ERROR_WANT_WRITE ? EPOLLOUT : EPOLLIN;
                    return Io::Blocked;
                }
                ERR_clear_error();
                return error == SSL_ERROR_ZERO_RETURN ? Io::Done : Io::Failed;
            }
            const ssize_t n = ::recv(connection.fd, buffer, room, 0);
            if (n > 0) {
                connection.in.append(buffer, static_cast<size_t>(n));
            } else if (n == 0) {
                return Io::Done;
            } else if (errno != EINTR) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    waitFor = EPOLLIN;
                    return Io::Blocked;
                }
                return Io::Failed;
            }
        }
        // Full: the parse below settles the request, so nothing stays unread for long.
        waitFor = EPOLLIN;
        return Io::Blocked;
    }

    // Moves the connection on as far as it can go without waiting.
    void advance(Connection& connection)
    {
        for (;;) {
            switch (connection.phase) {
            case Connection::Phase::Handed:
                return;
            case Connection::Phase::Handshake: {
                if (!connection.ssl) {
                    connection.ssl = SSL_new(m_shared.ctx);
                    if (!connection.ssl || SSL_set_fd(connection.ssl, connection.fd) != 1) {
                        ERR_clear_error();
                        close(connection);
                        return;
                    }
                    SSL_set_accept_state(connection.ssl);
                }
                const int rc = SSL_do_handshake(connection.ssl);
                if (rc == 1) {
                    connection.hasClientCertificate = SSL_get0_peer_certificate(connection.ssl) != nullptr;
                    beginRequest(connection);
                    continue;
                }
                const int error = SSL_get_error(connection.ssl, rc);
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                    watch(connection, error == SSL_ERROR_WANT_WRITE ? EPOLLOUT : EPOLLIN);
                    return;
                }
                // Refused (an older TLS version, no or an unknown client certificate) or cut.
                close(connection);
                return;
            }
            case Connection::Phase::Answering: {
                uint32_t waitFor = 0;
                const Io sent = flush(connection, waitFor);
                if (sent == Io::Failed) {
                    close(connection);
                    return;
                }
                if (sent == Io::Blocked) {
                    watch(connection, waitFor);
                    return;
                }
                if (connection.closeAfterWrite) {
                    close(connection);
                    return;
                }
                if (connection.in.empty()) {
                    std::string().swap(connection.in);
                    connection.phase = Connection::Phase::Waiting;
                    setTimer(connection, m_shared.limits.keepAliveTimeoutMs);
                } else {
                    beginRequest(connection);  // the caller sent it before our answer
                }
                continue;
            }
            case Connection::Phase::Waiting:
            case Connection::Phase::Reading: {
                uint32_t waitFor = EPOLLIN;
                const Io got = receive(connection, waitFor);
                if (connection.phase == Connection::Phase::Waiting && !connection.in.empty())
                    beginRequest(connection);
                if (got == Io::Failed) {
                    close(connection);
                    return;
                }
                if (got == Io::Done)
                    connection.peerClosed = true;
                if (connection.phase == Connection::Phase::Reading) {
                    parse(connection, Pass::Probe);
                    if (connection.phase != Connection::Phase::Reading)
                        continue;
                }
                if (connection.peerClosed) {
                    close(connection);
                    return;
                }
                if (!connection.out.empty()) {  // an interim "100 Continue"
                    uint32_t writeWait = 0;
                    const Io sent = flush(connection, writeWait);
                    if (sent == Io::Failed) {
                        close(connection);
                        return;
                    }
                    if (sent == Io::Blocked)
                        waitFor |= writeWait;
                }
                watch(connection, waitFor);
                return;
            }
            }
        }
    }

    // A request can only end after an empty line that follows a line, "\n\r\n": its head, and
    // a chunked body with its trailers. So cpp-httplib is run again only when such a line
    // has come, or the declared body is in. A chunked body sent in tiny pieces would have
    // the whole buffer parsed again for each: after a few tries, only once it has doubled
    // (the request time still settles the last one).
    bool worthProbing(Connection& connection) const
    {
        if (connection.needBytes)
            return connection.in.size() >= connection.needBytes;
        if (!connection.headWhole && connection.in.size() > m_shared.limits.maxHeaderBytes)
            return true;
        const size_t from = connection.scanned >= 2 ? connection.scanned - 2 : 0;
        const bool lineEnds = connection.in.size() >= from + 3 &&
                              ::memmem(connection.in.data() + from, connection.in.size() - from, "\n\r\n", 3);
        connection.scanned = connection.in.size();
        if (!lineEnds)
            return false;
        return connection.dryProbes < 8 || connection.in.size() >= 2 * connection.lastProbeSize;
    }

    // Runs cpp-httplib over what the request has so far: hands it to a worker when whole,
    // sends the answer the listener gives itself (a refusal), or waits for more.
    void parse(Connection& connection, Pass pass)
    {
        const bool full = connection.in.size() >= m_shared.cap;
        if (full)
            pass = Pass::Final;
        if (pass == Pass::Probe && !worthProbing(connection))
            return;
        BufferStream stream(connection.in, connection.in.size(), pass, m_shared.limits, connection.ip,
                            connection.port, connection.fd);
        stream.expiredIsTimeout = !full;
        bool closed = false;
        const bool lastRequest = connection.requests >= std::max<size_t>(1, m_shared.limits.keepAliveMaxRequests);
        const bool answered = m_shared.server->run(stream, lastRequest, closed);
        if (stream.reachedHandler) {
            connection.requestEnd = stream.position();
            clearTimer(connection);
            unwatch(connection);
            connection.phase = Connection::Phase::Handed;
            m_shared.workers.push(&connection);
            return;
        }
        if (stream.ranDry) {
            connection.headWhole = connection.headWhole || stream.headWhole;
            connection.needBytes = stream.needBytes;
            connection.lastProbeSize = connection.in.size();
            ++connection.dryProbes;
            if (stream.routed && stream.interimEnd > 0 && !connection.continueSent) {
                connection.continueSent = true;
                connection.out.append(stream.output, 0, stream.interimEnd);
            }
            return;
        }
        // Refused, malformed or too slow: answered here (or, with no request line, not at all)
        // and closed, since what follows in the stream cannot be trusted.
        if (answered)
            connection.out += stream.routed ? stream.output.substr(stream.interimEnd) : stream.output;
        connection.closeAfterWrite = true;
        std::string().swap(connection.in);
        connection.phase = Connection::Phase::Answering;
        setTimer(connection, m_shared.limits.requestTimeoutMs);
    }

    // A worker has answered: send it, then go on with what is left.
    void answered(Connection& connection)
    {
        if (m_shared.stopping.load()) {
            close(connection);
            return;
        }
        connection.in.erase(0, connection.requestEnd);
        connection.closeAfterWrite = connection.closeAfterAnswer || connection.peerClosed;
        connection.phase = Connection::Phase::Answering;
        setTimer(connection, m_shared.limits.requestTimeoutMs);
        advance(connection);
    }

    void expire(Clock::time_point now)
    {
        if (m_acceptPaused && now >= m_acceptAgain && !m_shared.stopping.load()) {
            m_acceptPaused = false;
            listen(true);
        }
        while (!m_timers.empty() && m_timers.begin()->first <= now) {
            Connection& connection = *m_timers.begin()->second;
            clearTimer(connection);
            if (connection.phase == Connection::Phase::Reading) {
                // Time is up for this request: what is missing now fails with 408, unless
                // the last bytes made it whole.
                parse(connection, Pass::Final);
                if (connection.phase != Connection::Phase::Reading)
                    advance(connection);
                else
                    close(connection);
            } else {
                close(connection);  // a handshake, an idle wait or an answer took too long
            }
        }
    }

    Shared& m_shared;
    int m_epoll = -1;
    int m_wake = -1;
    std::thread m_thread;
    std::multimap<Clock::time_point, Connection*> m_timers;
    std::unordered_set<Connection*> m_connections;
    std::mutex m_returnedMutex;
    std::vector<Connection*> m_returned;
    bool m_stopSeen = false;
    bool m_acceptPaused = false;
    Clock::time_point m_acceptAgain{};
};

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
    number("ListenerMaxConnections", limits.maxOpenConnections);
    number("ListenerMaxConnectionsPerAddress", limits.maxConnectionsPerAddress);
    number("ListenerHandshakeTimeoutMs", limits.handshakeTimeoutMs);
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
    std::unique_ptr<LimitedServer> server;
    Shared shared;
    std::vector<std::unique_ptr<Loop>> loops;
    int port = 0;
    TlsSettings tls;
    TPixServerLimits limits;

    // Ends the open connections; waits for the handlers running now.
    ~Running()
    {
        shared.stopping = true;
        for (auto& loop : loops)
            loop->wake();
        loops.clear();
        shared.workers.stop();
        if (shared.listenFd >= 0)
            ::close(shared.listenFd);
        if (shared.ctx)
            SSL_CTX_free(shared.ctx);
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
    // Non-blocking writes may be retried from another spot of the buffer, and an idle
    // connection gives back OpenSSL's read and write buffers (some 34 KB).
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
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

// A non-blocking listening socket on host:port, or -1 with errno set.
int listeningSocket(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    int fd = -1;
    for (addrinfo* address = found; address; address = address->ai_next) {
        fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0)
            continue;
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, address->ai_addr, address->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0)
            break;
        const int failure = errno;
        ::close(fd);
        fd = -1;
        errno = failure;
    }
    ::freeaddrinfo(found);
    return fd;
}

// On a worker: cpp-httplib reads the whole request again from memory, the host's handler
// answers it, and the connection goes back to its loop with the answer.
void serveHanded(LimitedServer& server, const Shared& shared, Connection& connection)
{
    BufferStream stream(connection.in, connection.requestEnd, Pass::Serve, shared.limits, connection.ip,
                        connection.port, connection.fd);
    stream.hasClientCertificate = connection.hasClientCertificate;
    bool closed = false;
    const bool lastRequest = connection.requests >= std::max<size_t>(1, shared.limits.keepAliveMaxRequests);
    const bool answered = server.run(stream, lastRequest, closed);
    if (answered)
        connection.out += stream.routed ? stream.output.substr(stream.interimEnd) : stream.output;
    connection.closeAfterAnswer = !answered || closed || lastRequest || stream.closeAfterAnswer;
    connection.loop->giveBack(&connection);
}

} // namespace

void TPixServer::start(int port, const TlsSettings& tls)
{
    auto running = std::make_unique<Running>();
    running->port = port;
    running->tls = tls;
    running->limits = m_limits;
    Shared& shared = running->shared;
    shared.limits = m_limits;
    shared.cap = requestCap(m_limits);
    shared.ctx = tls.on ? tlsContext(tls.certFile, tls.keyFile, tls.clientCaFile) : nullptr;
    running->server = std::make_unique<LimitedServer>(m_limits);
    shared.server = running->server.get();

    auto* owner = running.get();
    const TPixServerLimits limits = m_limits;
    TPixHttpServer* published = &m_server;

    auto answer = [owner, published](const httplib::Request& req, const std::string& body, httplib::Response& res) {
        BufferStream& stream = *currentStream;
        if (stream.pass() != Pass::Serve) {
            // Only finding out that the request is whole: a worker serves it.
            stream.reachedHandler = true;
            return;
        }
        TPixRequest request;
        request.Method = req.method;
        request.Target = req.target;
        request.Path = req.path;
        request.Headers.insert(req.headers.begin(), req.headers.end());
        request.Params.insert(req.params.begin(), req.params.end());
        request.Body = body;
        request.RemoteAddr = req.remote_addr;
        request.HasClientCertificate = stream.hasClientCertificate;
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
        if (stream.pass() == Pass::Probe && !req.has_header("Transfer-Encoding") && req.has_header("Content-Length")) {
            const size_t needed = stream.position() + std::stoull(req.get_header_value("Content-Length"));
            if (needed > stream.available()) {
                stream.ranDry = true;
                stream.needBytes = needed;
                return httplib::Server::HandlerResponse::Handled;
            }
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
                const BufferStream& stream = *currentStream;
                refuse(tooLarge || stream.overCap ? 413 : stream.timedOut ? 408 : 400, res);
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

    // Bound here so that a port in use is reported to the caller.
    shared.listenFd = listeningSocket(m_host, port);
    if (shared.listenFd < 0)
        throw Error("Não foi possível iniciar o serviço na porta " + std::to_string(port) + ".",
                    "bind " + m_host + ":" + std::to_string(port) + ": " + std::strerror(errno));

    shared.workers.start(static_cast<size_t>(std::max(1, m_maxConnections)), [&server, &shared](Connection* connection) {
        serveHanded(server, shared, *connection);
    });
    // TLS records and handshakes are worked on the loops: a few, so that they use more
    // than one core, but each of them holds thousands of connections.
    const unsigned loops = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
    for (unsigned i = 0; i < loops; ++i)
        running->loops.push_back(std::make_unique<Loop>(shared));
    for (auto& loop : running->loops)
        loop->start();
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
