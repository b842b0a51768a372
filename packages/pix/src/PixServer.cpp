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
#include <sys/timerfd.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <functional>
#include <limits>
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
    Serve,  // whole, the request goes to the host's handler; running out of bytes is "not yet"
    Final,  // no more bytes will come (time is up, or the buffer is full): what is missing fails
};

// One request's bytes as cpp-httplib reads them, from memory: they were gathered as they
// came, so no read here ever waits. What cpp-httplib writes is kept, to be sent without
// waiting either. Running
// out of bytes is not the end of the stream but "not yet" (Serve), "too slow" or "too large"
// (Final). The request line with the headers may not pass the header byte limit.
class BufferStream : public httplib::Stream {
public:
    BufferStream(const char* input, size_t available, Pass pass, const TPixServerLimits& limits,
                 const std::string& remoteIp, int remotePort, int socket)
        : m_input(input), m_available(available), m_pass(pass), m_limits(limits), m_remoteIp(remoteIp),
          m_remotePort(remotePort), m_socket(socket)
    {
    }

    Pass pass() const { return m_pass; }
    size_t position() const { return m_position; }
    size_t available() const { return m_available; }

    // What this pass found out.
    bool headerTooLarge = false;
    bool tooManyHeaders = false;
    bool timedOut = false;           // a final pass ran out of bytes because time was up
    bool overCap = false;            // a final pass ran out of bytes because the buffer was full
    bool ranDry = false;             // ran out of bytes: the request is not whole yet
    bool headWhole = false;          // the request line and headers were read
    bool routed = false;             // our routing hook ran
    bool reachedHandler = false;     // the request reached the handler whole
    bool closeAfterAnswer = false;
    bool hasClientCertificate = false;
    bool expiredIsTimeout = true;    // a final pass because time was up (else: the buffer is full)
    size_t needBytes = 0;            // the request cannot be whole before this many bytes
    std::function<void()> onWhole;   // called before the host's handler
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
        std::memcpy(ptr, m_input + m_position, n);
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
    const char* m_input;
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

// cpp-httplib's server used for its request parsing and answer writing only: the reactor
// below accepts and reads, and runs process_request over the bytes a request has so far.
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
    // Headers as the caller sent them: cpp-httplib adds both ends' addresses and ports.
    static size_t wireHeaderCount(const httplib::Request& request)
    {
        size_t count = request.headers.size();
        for (const char* added : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"})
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
    // Where the body ends must be beyond doubt: read one way here and another by a proxy in
    // front, the rest of it would be taken for a request of its own.
    const size_t lengths = request.get_header_value_count("Content-Length");
    const size_t transfers = request.get_header_value_count("Transfer-Encoding");
    if (lengths > 1 || transfers > 1 || (lengths && transfers))
        return 400;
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

// The bytes of a request as they come. Past 16 KiB they live in pages of their own, grown in
// place and given back to the system with the buffer: the memory budget then counts what the
// process holds. (In the allocator's arenas, a request thread each, the megabytes given back
// stayed resident: 1000 peers each holding an unfinished 1 MB body under a 256 MiB budget
// kept 400 MB.)
class RequestBuffer {
public:
    RequestBuffer() = default;
    RequestBuffer(const RequestBuffer&) = delete;
    RequestBuffer& operator=(const RequestBuffer&) = delete;
    ~RequestBuffer() { release(); }

    const char* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    size_t capacity() const { return m_capacity; }
    char operator[](size_t index) const { return m_data[index]; }

    void reserve(size_t wanted)
    {
        if (wanted <= m_capacity)
            return;
        if (wanted <= smallMost) {
            auto* grown = static_cast<char*>(std::realloc(m_data, wanted));
            if (!grown)
                throw std::bad_alloc();
            m_data = grown;
            m_capacity = wanted;
            return;
        }
        static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t bytes = (wanted + page - 1) / page * page;
        void* grown = m_mapped ? ::mremap(m_data, m_capacity, bytes, MREMAP_MAYMOVE)
                               : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (grown == MAP_FAILED)
            throw std::bad_alloc();
        if (!m_mapped) {
            if (m_size)
                std::memcpy(grown, m_data, m_size);
            std::free(m_data);
        }
        m_data = static_cast<char*>(grown);
        m_capacity = bytes;
        m_mapped = true;
    }
    void append(const char* bytes, size_t count)
    {
        reserve(m_size + count);
        std::memcpy(m_data + m_size, bytes, count);
        m_size += count;
    }
    void eraseFront(size_t count)
    {
        count = std::min(count, m_size);
        std::memmove(m_data, m_data + count, m_size - count);
        m_size -= count;
    }
    void release()
    {
        if (m_mapped)
            ::munmap(m_data, m_capacity);
        else
            std::free(m_data);
        m_data = nullptr;
        m_size = m_capacity = 0;
        m_mapped = false;
    }

private:
    static constexpr size_t smallMost = 16 * 1024;
    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    bool m_mapped = false;
};

// One accepted connection. It is watched in the epoll set of one request thread, its owner,
// which alone reads, writes, arms and frees it. Other threads (the deadline keeper, a
// thread enforcing the memory budget) touch only its atomics and shut its socket, and
// only under the lock of the connection register, which it leaves under that lock before
// its socket is closed. Idle, it holds no buffer: the figure per connection is in
// docs/ARCHITECTURE.md.
struct Connection {
    enum class Phase {
        Handshake,  // TLS handshake not finished
        Waiting,    // between requests, no byte of the next one yet
        Reading,    // a request has begun
        Answering,  // its answer is being sent; nothing more is read until it is out
    };
    int fd = -1;
    size_t set = 0;  // the thread whose epoll set it is armed in
    int epoll = -1;
    SSL* ssl = nullptr;
    Phase phase = Phase::Reading;
    std::string ip;
    int port = 0;
    bool hasClientCertificate = false;
    bool peerClosed = false;
    bool closeAfterWrite = false;
    std::atomic<bool> expired{false};  // set by the deadline keeper, which also shut the socket
    std::atomic<bool> shed{false};     // closed to bring the memory budget back (Reactor::shed)
    size_t shedCharge = 0;             // its charge when it was shed; under the register's lock
    std::atomic<size_t> charge{0};     // bytes of the memory budget it holds
    int64_t accepted = 0;              // steady-clock milliseconds
    // When the current phase must end, in steady-clock milliseconds, times 4, plus how the
    // socket is shut then (SHUT_RD or SHUT_RDWR); 0: none.
    std::atomic<int64_t> deadline{0};
    RequestBuffer in;  // received, not yet consumed
    std::string out;  // to send
    size_t requests = 0;  // begun on this connection
    // The request being read.
    size_t scanned = 0;
    size_t needBytes = 0;
    // The head as checked line by line so far (see Reactor::headFault).
    size_t headChecked = 0;
    size_t lineStart = 0;
    bool headEnded = false;
    size_t lastProbeSize = 0;
    unsigned dryProbes = 0;
    bool headWhole = false;
    bool continueSent = false;
};

// The listener's connections, served by its request threads: each thread waits on an epoll
// set of its own (a new connection goes to the thread that holds fewest) and takes one
// event at a time, whatever it is: a connection to accept, a handshake step, bytes of a
// request, room to send an answer, the deadlines. No step waits on a peer. When the bytes
// of a request are whole, the thread that read them runs the host's handler and sends the
// answer: one thread wakes per request, as in a thread-per-connection server, but a slow
// or silent peer holds no thread between its bytes. (Handing whole requests from a few
// loop threads to workers cost two more wake-ups per request, a third of the throughput
// under load; sets shared by several threads made the threads queue on the set's lock in
// the kernel, and the slowest answers took ten times longer.) A handler that takes long
// delays the other connections of its thread only.
class Reactor {
public:
    Reactor(const TPixServerLimits& limits, LimitedServer& server, SSL_CTX* ctx, int listenFd, size_t threads)
        : m_limits(limits), m_cap(requestCap(limits)), m_server(server), m_ctx(ctx), m_listenFd(listenFd),
          m_threadCount(std::max<size_t>(1, threads))
    {
        m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        m_setLoad = std::make_unique<std::atomic<size_t>[]>(m_threadCount);
        bool made = m_wake >= 0 && m_timerFd >= 0;
        for (size_t i = 0; made && i < m_threadCount; ++i) {
            m_epolls.push_back(::epoll_create1(EPOLL_CLOEXEC));
            made = m_epolls.back() >= 0;
        }
        if (!made) {
            const std::string detail = std::string("epoll: ") + std::strerror(errno);
            closeOwn();
            throw Error("Não foi possível iniciar o serviço.", detail);
        }
        // Deadlines are looked over at this pace: they are seconds long, and a request then
        // costs no lock.
        const itimerspec pace{{0, sweepPaceNs}, {0, sweepPaceNs}};
        made = ::timerfd_settime(m_timerFd, 0, &pace, nullptr) == 0;
        for (int epoll : m_epolls) {
            epoll_event wake{EPOLLIN, {.ptr = &m_wake}};
            // In every set, so that a thread in a long handler stops neither: exclusive, one
            // thread wakes for each.
            epoll_event timer{EPOLLIN | EPOLLEXCLUSIVE, {.ptr = &m_timerFd}};
            made = made && ::epoll_ctl(epoll, EPOLL_CTL_ADD, m_wake, &wake) == 0 &&
                   ::epoll_ctl(epoll, EPOLL_CTL_ADD, m_timerFd, &timer) == 0;
        }
        if (!made || !listen(true)) {
            const std::string detail = std::string("epoll: ") + std::strerror(errno);
            closeOwn();
            throw Error("Não foi possível iniciar o serviço.", detail);
        }
    }
    ~Reactor()
    {
        stop();
        // Every thread has ended: nothing else touches the connections now.
        for (Connection* connection : std::vector<Connection*>(m_connections.begin(), m_connections.end()))
            close(*connection);
        closeOwn();
    }
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    void start()
    {
        for (size_t i = 0; i < m_threadCount; ++i)
            m_threads.emplace_back([this, epoll = m_epolls[i % m_epolls.size()]] { run(epoll); });
    }

    // Waits for the handlers running now; the open connections are closed after.
    void stop()
    {
        m_stopping = true;
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
        for (auto& thread : m_threads)
            thread.join();
        m_threads.clear();
    }

private:
    void closeOwn()
    {
        for (int fd : m_epolls)
            if (fd >= 0)
                ::close(fd);
        for (int fd : {m_timerFd, m_wake})
            if (fd >= 0)
                ::close(fd);
    }

    void run(int epoll)
    {
        // Writing to a peer that has gone raises SIGPIPE, which would end the host program:
        // blocked here, the write fails with EPIPE instead.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

        for (;;) {
            epoll_event event{};
            if (::epoll_wait(epoll, &event, 1, -1) != 1)
                continue;
            void* tag = event.data.ptr;
            if (tag == &m_wake)
                return;  // stopping: it stays readable, so every thread sees it
            if (tag == &m_listenFd)
                acceptAll();
            else if (tag == &m_timerFd)
                expire();
            else
                advance(*static_cast<Connection*>(tag));
        }
    }

    size_t leastLoadedSet() const
    {
        size_t best = 0;
        for (size_t i = 1; i < m_epolls.size(); ++i)
            if (m_setLoad[i].load(std::memory_order_relaxed) < m_setLoad[best].load(std::memory_order_relaxed))
                best = i;
        return best;
    }

    // False when a set could not take the listening socket (it is then in none).
    bool listen(bool on)
    {
        for (int epoll : m_epolls) {
            epoll_event entry{EPOLLIN | EPOLLEXCLUSIVE, {.ptr = &m_listenFd}};
            if (::epoll_ctl(epoll, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, m_listenFd, &entry) != 0 && on) {
                listen(false);
                return false;
            }
        }
        return true;
    }
    // Under m_mutex: accepting again after a pause; a failure leaves it paused, and the next
    // sweep tries again.
    void resumeAcceptLocked()
    {
        if (m_acceptPaused && !m_stopping)
            m_acceptPaused = !listen(true);
    }

    void acceptAll()
    {
        for (int i = 0; i < 64; ++i) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors: the pending connection would wake us at once
                    // forever. Listen again when one is closed, or at the next deadline sweep.
                    std::lock_guard lock(m_mutex);
                    if (!std::exchange(m_acceptPaused, true))
                        listen(false);
                    return;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                continue;
            }
            std::string ip;
            int port = 0;
            addressText(address, ip, port);
            if (!admit(ip)) {
                ::close(fd);
                continue;
            }
            // Headers and body may leave in separate writes: without this, Nagle's algorithm
            // holds the second until the caller's delayed acknowledgement, some 40 ms.
            const int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            auto* connection = new Connection;
            connection->fd = fd;
            connection->accepted = steadyMs(Clock::now());
            connection->set = leastLoadedSet();
            connection->epoll = m_epolls[connection->set];
            ++m_setLoad[connection->set];
            connection->ip = std::move(ip);
            connection->port = port;
            {
                std::lock_guard lock(m_mutex);
                m_connections.insert(connection);
            }
            // The TLS state is made when the whole first record of the hello has come: a peer
            // that never sends it costs no more than this record. Until then the socket
            // reports new bytes only (edge-triggered), since they are left where they are.
            uint32_t events = EPOLLIN | EPOLLRDHUP | EPOLLET;
            if (m_ctx) {
                connection->phase = Connection::Phase::Handshake;
                setTimer(*connection, m_limits.handshakeTimeoutMs);
            } else {
                beginRequest(*connection);
                events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
            }
            // From here on its owner may take it at any moment: not touched again here,
            // unless no set would take it.
            epoll_event entry{events, {.ptr = connection}};
            if (::epoll_ctl(connection->epoll, EPOLL_CTL_ADD, fd, &entry) != 0)
                close(*connection);
        }
    }

    // Open connections, in all and per peer address.
    bool admit(const std::string& ip)
    {
        std::lock_guard lock(m_countMutex);
        auto& fromThere = m_perAddress[ip];
        if (m_open >= m_limits.maxOpenConnections || fromThere >= m_limits.maxConnectionsPerAddress) {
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

    // The deadline keeper cannot touch a connection another thread may own: it marks it
    // expired and shuts its socket, which wakes whoever arms it next. A request being read
    // keeps its sending side, for the 408.
    static int64_t steadyMs(Clock::time_point when)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    }
    void setTimer(Connection& connection, long milliseconds)
    {
        const int how = connection.phase == Connection::Phase::Reading ? SHUT_RD : SHUT_RDWR;
        connection.deadline = (steadyMs(Clock::now()) + milliseconds) * 4 + how;
    }
    static void clearTimer(Connection& connection) { connection.deadline = 0; }

    void expire()
    {
        uint64_t count = 0;
        if (::read(m_timerFd, &count, sizeof count) != sizeof count)
            return;  // another thread has just swept
        {
            std::lock_guard lock(m_mutex);
            const int64_t now = steadyMs(Clock::now());
            for (Connection* connection : m_connections) {
                int64_t deadline = connection->deadline.load();
                // Renewed meanwhile by its owner: the exchange fails and it lives on.
                if (deadline != 0 && deadline / 4 <= now && connection->deadline.compare_exchange_strong(deadline, 0)) {
                    connection->expired = true;
                    ::shutdown(connection->fd, static_cast<int>(deadline % 4));
                }
            }
            resumeAcceptLocked();
        }
        trimAfterHandshakes();
    }

    // Many handshakes at once leave the heap of each request thread's arena full of holes
    // once they are over (1000 callers together: 40 KB per connection kept, 20 KB used).
    // When most of such a wave is over, the free pages go back to the system.
    void handshakeBegins()
    {
        const size_t now = ++m_handshaking;
        size_t peak = m_handshakePeak.load();
        while (now > peak && !m_handshakePeak.compare_exchange_weak(peak, now))
            ;
    }
    void trimAfterHandshakes()
    {
        size_t peak = m_handshakePeak.load();
        if (peak >= 64 && m_handshaking.load() <= peak / 4 && m_handshakePeak.compare_exchange_strong(peak, 0))
            ::malloc_trim(0);
    }

    // Arms the connection for its next event; false when the set would not take it (the
    // caller closes it then: nothing else would ever wake it).
    [[nodiscard]] bool watch(Connection& connection, uint32_t events)
    {
        epoll_event entry{events | EPOLLRDHUP | EPOLLONESHOT, {.ptr = &connection}};
        return ::epoll_ctl(connection.epoll, EPOLL_CTL_MOD, connection.fd, &entry) == 0;
    }

    void close(Connection& connection)
    {
        if (connection.phase == Connection::Phase::Handshake && connection.ssl)
            --m_handshaking;
        recharge(connection, 0);
        {
            // Under the lock, so the deadline keeper and the budget never shut a descriptor
            // reused since.
            std::lock_guard lock(m_mutex);
            m_connections.erase(&connection);
            if (connection.shed)
                m_shedding -= connection.shedCharge;
            resumeAcceptLocked();
        }
        if (connection.ssl) {
            // Not once stopping: the rest are closed on the host's thread, where a write to a
            // peer that has gone would raise SIGPIPE.
            if (!m_stopping)
                SSL_shutdown(connection.ssl);
            SSL_free(connection.ssl);
            ERR_clear_error();
        }
        ::close(connection.fd);
        --m_setLoad[connection.set];
        release(connection.ip);
        delete &connection;
    }

    void beginRequest(Connection& connection)
    {
        connection.phase = Connection::Phase::Reading;
        ++connection.requests;
        connection.scanned = connection.needBytes = connection.lastProbeSize = 0;
        connection.dryProbes = 0;
        connection.headWhole = connection.continueSent = false;
        connection.headChecked = connection.lineStart = 0;
        connection.headEnded = false;
        setTimer(connection, m_limits.requestTimeoutMs);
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
                    ERR_clear_error();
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

    // The buffer grows by doubling, but never past what the request can take (its declared
    // length once known, else the request cap): its capacity is what the budget counts.
    // False when that passes the budget and this connection is the one shed.
    [[nodiscard]] bool append(Connection& connection, const char* data, size_t size)
    {
        RequestBuffer& in = connection.in;
        const size_t wanted = in.size() + size;
        if (wanted > in.capacity()) {
            const size_t most = std::max(wanted, connection.needBytes ? connection.needBytes : m_cap);
            in.reserve(std::min(most, std::max(wanted, 2 * in.capacity())));
        }
        in.append(data, size);
        recharge(connection, in.capacity());
        return withinBudget(connection);
    }

    // Reads what has arrived, up to the request cap, minding the budget with every chunk.
    // Done: the peer ended its side; Failed also when shed for the budget.
    Io receive(Connection& connection, uint32_t& waitFor)
    {
        char buffer[16 * 1024];
        while (connection.in.size() < m_cap) {
            const size_t room = std::min(sizeof buffer, m_cap - connection.in.size());
            if (connection.ssl) {
                const int n = SSL_read(connection.ssl, buffer, static_cast<int>(room));
                if (n > 0) {
                    if (!append(connection, buffer, static_cast<size_t>(n)))
                        return Io::Failed;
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
                if (!append(connection, buffer, static_cast<size_t>(n)))
                    return Io::Failed;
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

    // Moves the connection on as far as it can go without waiting, then arms it again.
    void advance(Connection& connection)
    {
        if (connection.expired.exchange(false) && !timeIsUp(connection))
            return;
        for (;;) {
            switch (connection.phase) {
            case Connection::Phase::Handshake: {
                if (!connection.ssl) {
                    if (!helloArrived(connection.fd))
                        return;
                    connection.ssl = SSL_new(m_ctx);
                    if (!connection.ssl || SSL_set_fd(connection.ssl, connection.fd) != 1) {
                        ERR_clear_error();
                        close(connection);
                        return;
                    }
                    SSL_set_accept_state(connection.ssl);
                    // Its state, from here to the handshake's end, counts against the budget.
                    recharge(connection, handshakeCharge);
                    handshakeBegins();
                    if (!withinBudget(connection)) {
                        close(connection);
                        return;
                    }
                }
                const int rc = SSL_do_handshake(connection.ssl);
                if (rc == 1) {
                    connection.hasClientCertificate = SSL_get0_peer_certificate(connection.ssl) != nullptr;
                    recharge(connection, 0);
                    --m_handshaking;
                    trimAfterHandshakes();
                    beginRequest(connection);
                    continue;
                }
                const int error = SSL_get_error(connection.ssl, rc);
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                    if (!watch(connection, error == SSL_ERROR_WANT_WRITE ? EPOLLOUT : EPOLLIN))
                        close(connection);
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
                    // A caller that does not read its answer keeps it no longer than a request.
                    setTimer(connection, m_limits.requestTimeoutMs);
                    if (!watch(connection, waitFor))
                        close(connection);
                    return;
                }
                if (connection.closeAfterWrite) {
                    close(connection);
                    return;
                }
                if (connection.in.empty()) {
                    connection.in.release();
                    recharge(connection, 0);
                    connection.phase = Connection::Phase::Waiting;
                    setTimer(connection, m_limits.keepAliveTimeoutMs);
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
                    parse(connection, Pass::Serve);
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
                if (!watch(connection, waitFor))
                    close(connection);
                return;
            }
            }
        }
    }

    // True once the first record of the hello is here whole (or something that is no TLS
    // record, or the end: OpenSSL will refuse it at once). Only peeks.
    static bool helloArrived(int fd)
    {
        unsigned char header[5];
        const ssize_t n = ::recv(fd, header, sizeof header, MSG_PEEK);
        if (n < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK;
        if (n == 0 || header[0] != 0x16)
            return true;
        int waiting = 0;
        return n == 5 && ::ioctl(fd, FIONREAD, &waiting) == 0 &&
               waiting >= 5 + ((static_cast<int>(header[3]) << 8) | header[4]);
    }

    // The memory the listener holds for callers' unfinished work, counted as it changes:
    // the buffer of each request being read (its capacity) and a fixed charge for each TLS
    // handshake under way. Changed only by the connection's owner.
    void recharge(Connection& connection, size_t bytes)
    {
        const size_t before = connection.charge.exchange(bytes);
        if (bytes >= before)
            m_charged += bytes - before;
        else
            m_charged -= before - bytes;
    }

    // Past the budget, the connections holding most are shed, the oldest first among equals
    // (a handshake that has waited longest on its peer), until the rest fit: each is marked
    // and its socket shut, which wakes its owner to close it; what they hold counts as
    // given back from then on. False when the one asking is shed itself.
    bool withinBudget(Connection& connection)
    {
        if (m_charged.load() <= m_limits.maxBufferedBytes + m_shedding.load())
            return true;
        std::lock_guard lock(m_mutex);
        // Charges change as their owners read: sorted as they were when looked at.
        std::vector<std::pair<size_t, Connection*>> holders;
        for (Connection* holder : m_connections)
            if (const size_t charge = holder->charge.load(); charge > 0 && !holder->shed)
                holders.emplace_back(charge, holder);
        std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second->accepted < b.second->accepted;
        });
        for (const auto& [charge, holder] : holders) {
            if (m_charged.load() <= m_limits.maxBufferedBytes + m_shedding.load())
                break;
            holder->shed = true;
            holder->shedCharge = charge;
            m_shedding += holder->shedCharge;
            if (holder != &connection) {
                holder->expired = true;
                ::shutdown(holder->fd, SHUT_RDWR);
            }
        }
        return !connection.shed;
    }

    // A deadline passed (the socket is shut): a request being read is settled with what it
    // has, 408 if it is not whole; anything else ends. False when the connection is gone.
    bool timeIsUp(Connection& connection)
    {
        if (connection.shed || connection.phase != Connection::Phase::Reading) {
            close(connection);
            return false;
        }
        connection.peerClosed = true;  // nothing more can be read
        parse(connection, Pass::Final);
        return true;
    }

    // A request can only end after an empty line that follows a line, "\n\r\n": its head, and
    // a chunked body with its trailers. So cpp-httplib is run again only when such a line
    // has come, or the declared body is in. A chunked body sent in tiny pieces would have
    // the whole buffer parsed again for each: after a few tries, only once it has doubled
    // (the request time still settles the last one).
    bool worthParsing(Connection& connection) const
    {
        if (connection.needBytes)
            return connection.in.size() >= connection.needBytes;
        const size_t from = connection.scanned >= 2 ? connection.scanned - 2 : 0;
        const bool lineEnds = connection.in.size() >= from + 3 &&
                              ::memmem(connection.in.data() + from, connection.in.size() - from, "\n\r\n", 3);
        connection.scanned = connection.in.size();
        if (!lineEnds)
            return false;
        return connection.dryProbes < 8 || connection.in.size() >= 2 * connection.lastProbeSize;
    }

    // Runs cpp-httplib over what the request has so far. Whole, it reaches the host's
    // handler on this thread and the answer is queued; not whole, nothing happens but an
    // interim "100 Continue"; refused or malformed, the listener's own answer is queued and
    // the connection will close, since what follows in the stream cannot be trusted.
    void parse(Connection& connection, Pass pass)
    {
        if (!connection.headEnded) {
            if (const int status = headFault(connection)) {
                answerAlone(connection, status);
                return;
            }
            if (!connection.headEnded) {
                // Out of time with a head not whole; a connection that sent nothing is
                // only closed.
                if (pass == Pass::Final)
                    answerAlone(connection, connection.in.empty() ? 0 : 408);
                return;
            }
        }
        parseRequest(connection, pass);
        recharge(connection, connection.in.capacity());
    }

    // The head checked line by line as it comes, for what cpp-httplib would refuse late or
    // close without a word: a line ended by a bare LF (400: it would skip the line and wait
    // for the request time), a request line longer than it takes (414), a header line
    // longer than it takes or a head past the limit (431). Marks the head's end.
    int headFault(Connection& connection) const
    {
        const RequestBuffer& in = connection.in;
        for (;;) {
            const bool requestLine = connection.lineStart == 0;
            const size_t from = connection.headChecked;
            const void* lf = from < in.size() ? std::memchr(in.data() + from, '\n', in.size() - from) : nullptr;
            const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - in.data()) : in.size();
            if (lf && (end == connection.lineStart || in[end - 1] != '\r'))
                return 400;
            const size_t length = end - connection.lineStart - (lf ? 1 : 0);  // without its CR LF
            if (length > lineMax)
                return requestLine ? 414 : 431;
            if (end + (lf ? 1 : 0) > m_limits.maxHeaderBytes)
                return 431;
            if (!lf) {
                connection.headChecked = in.size();
                return 0;
            }
            connection.headChecked = connection.lineStart = end + 1;
            if (length == 0 && !requestLine) {
                connection.headEnded = true;
                return 0;
            }
        }
    }

    // Answers with a status of the listener's own and closes after; 0: closes only.
    void answerAlone(Connection& connection, int status)
    {
        static const std::map<int, const char*> reasons = {{400, "Bad Request"},
                                                           {408, "Request Timeout"},
                                                           {414, "URI Too Long"},
                                                           {431, "Request Header Fields Too Large"}};
        if (status)
            connection.out += "HTTP/1.1 " + std::to_string(status) + " " + reasons.at(status) +
                              "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        connection.closeAfterWrite = true;
        connection.in.release();
        recharge(connection, 0);
        connection.phase = Connection::Phase::Answering;
    }

    void parseRequest(Connection& connection, Pass pass)
    {
        const bool full = connection.in.size() >= m_cap;
        if (full)
            pass = Pass::Final;
        if (pass == Pass::Serve && !worthParsing(connection))
            return;
        BufferStream stream(connection.in.data(), connection.in.size(), pass, m_limits, connection.ip, connection.port,
                            connection.fd);
        stream.expiredIsTimeout = !full;
        stream.hasClientCertificate = connection.hasClientCertificate;
        stream.onWhole = [&] { clearTimer(connection); };  // a slow handler is not a slow caller
        bool closed = false;
        const bool lastRequest = connection.requests >= std::max<size_t>(1, m_limits.keepAliveMaxRequests);
        const bool answered = m_server.run(stream, lastRequest, closed);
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
        if (answered)
            connection.out += stream.routed ? stream.output.substr(stream.interimEnd) : stream.output;
        connection.closeAfterWrite = !answered || closed || lastRequest || stream.closeAfterAnswer ||
                                     !stream.reachedHandler || connection.peerClosed;
        if (stream.reachedHandler)
            connection.in.eraseFront(stream.position());
        else
            connection.in.release();
        connection.phase = Connection::Phase::Answering;
    }

    TPixServerLimits m_limits;
    size_t m_cap;
    LimitedServer& m_server;
    SSL_CTX* m_ctx;
    int m_listenFd;
    size_t m_threadCount;
    std::vector<int> m_epolls;
    std::unique_ptr<std::atomic<size_t>[]> m_setLoad;  // connections of each set
    int m_wake = -1;
    int m_timerFd = -1;
    std::atomic<bool> m_stopping{false};
    std::vector<std::thread> m_threads;

    static constexpr long sweepPaceNs = 50'000'000;
    // The longest line cpp-httplib reads, its CR LF left out.
    static constexpr size_t lineMax = CPPHTTPLIB_HEADER_MAX_LENGTH - 2;
    std::mutex m_mutex;  // the connection register, the accept pause
    std::unordered_set<Connection*> m_connections;
    bool m_acceptPaused = false;

    // What a TLS handshake under way is charged: OpenSSL's state for it, measured at some
    // 30 KB between the server's flight and the caller's answer (its 16 KB message buffer,
    // the key exchange, the transcript), a little more.
    static constexpr size_t handshakeCharge = 32 * 1024;
    std::atomic<size_t> m_charged{0};   // the budget in use (see recharge)
    std::atomic<size_t> m_handshaking{0};    // TLS handshakes under way
    std::atomic<size_t> m_handshakePeak{0};  // their most since the heap was last trimmed
    std::atomic<size_t> m_shedding{0};  // of which held by connections shed, not yet closed

    std::mutex m_countMutex;
    size_t m_open = 0;
    std::unordered_map<std::string, size_t> m_perAddress;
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
    number("ListenerMaxBufferedBytes", limits.maxBufferedBytes);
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
    std::unique_ptr<Reactor> reactor;
    SSL_CTX* ctx = nullptr;
    int listenFd = -1;
    int port = 0;
    TlsSettings tls;
    TPixServerLimits limits;

    // Waits for the handlers running now and ends the open connections.
    ~Running()
    {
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

} // namespace

void TPixServer::start(int port, const TlsSettings& tls)
{
    auto running = std::make_unique<Running>();
    running->port = port;
    running->tls = tls;
    running->limits = m_limits;
    running->ctx = tls.on ? tlsContext(tls.certFile, tls.keyFile, tls.clientCaFile) : nullptr;
    running->server = std::make_unique<LimitedServer>(m_limits);

    auto* owner = running.get();
    const TPixServerLimits limits = m_limits;
    TPixHttpServer* published = &m_server;

    auto answer = [owner, published](const httplib::Request& req, const std::string& body, httplib::Response& res) {
        BufferStream& stream = *currentStream;
        stream.reachedHandler = true;
        if (stream.onWhole)
            stream.onWhole();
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
        if (stream.pass() == Pass::Serve && !req.has_header("Transfer-Encoding") && req.has_header("Content-Length")) {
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
    running->listenFd = listeningSocket(m_host, port);
    if (running->listenFd < 0)
        throw Error("Não foi possível iniciar o serviço na porta " + std::to_string(port) + ".",
                    "bind " + m_host + ":" + std::to_string(port) + ": " + std::strerror(errno));
    running->reactor = std::make_unique<Reactor>(m_limits, server, running->ctx, running->listenFd,
                                                 static_cast<size_t>(std::max(1, m_maxConnections)));
    running->reactor->start();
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
