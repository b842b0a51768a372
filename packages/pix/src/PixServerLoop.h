#pragma once
// The listener's event loop and the connections it serves, shared by the files that step
// them: PixServerLoop.cpp (the loop, accepting, deadlines, closing), PixServerTls.cpp (TLS
// stepping), PixServerFraming.cpp (request framing and limits), PixServerBudget.cpp (the
// memory budget).
#include "PixServer.h"
#include "PixServerBudget.h"
#include "PixServerFraming.h"

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pix::listener {

using Clock = std::chrono::steady_clock;

inline int64_t steadyMs(Clock::time_point when)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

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
    Reactor(const TPixServerLimits& limits, LimitedServer& server, SSL_CTX* ctx, int listenFd, size_t threads);
    ~Reactor();
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    void start();
    // Waits for the handlers running now; the open connections are closed after.
    void stop();

private:
    enum class Io { Done, Blocked, Failed };

    // The event loop and the life of a connection (PixServerLoop.cpp).
    void closeOwn();
    void run(int epoll);
    size_t leastLoadedSet() const;
    // False when a set could not take the listening socket (it is then in none).
    bool listen(bool on);
    // Under m_mutex: accepting again after a pause; a failure leaves it paused, and the next
    // sweep tries again.
    void resumeAcceptLocked();
    void acceptAll();
    // Open connections, in all and per peer address.
    bool admit(const std::string& ip);
    void release(const std::string& ip);
    // The deadline keeper cannot touch a connection another thread may own: it marks it
    // expired and shuts its socket, which wakes whoever arms it next. A request being read
    // keeps its sending side, for the 408.
    void setTimer(Connection& connection, long milliseconds);
    static void clearTimer(Connection& connection) { connection.deadline = 0; }
    void expire();
    // Arms the connection for its next event; false when the set would not take it (the
    // caller closes it then: nothing else would ever wake it).
    [[nodiscard]] bool watch(Connection& connection, uint32_t events);
    void close(Connection& connection);
    void beginRequest(Connection& connection);
    // Sends what is in `out`; Blocked sets what to wait for.
    Io flush(Connection& connection, uint32_t& waitFor);
    // Reads what has arrived, up to the request cap, minding the budget with every chunk.
    // Done: the peer ended its side; Failed also when shed for the budget.
    Io receive(Connection& connection, uint32_t& waitFor);
    // Moves the connection on as far as it can go without waiting, then arms it again.
    void advance(Connection& connection);
    // A deadline passed (the socket is shut): a request being read is settled with what it
    // has, 408 if it is not whole; anything else ends. False when the connection is gone.
    bool timeIsUp(Connection& connection);

    // TLS stepping (PixServerTls.cpp).
    // Many handshakes at once leave the heap of each request thread's arena full of holes
    // once they are over (1000 callers together: 40 KB per connection kept, 20 KB used).
    // When most of such a wave is over, the free pages go back to the system.
    void handshakeBegins();
    void trimAfterHandshakes();
    // One step of the handshake; false when the connection waits or is gone.
    bool stepHandshake(Connection& connection);

    // The memory budget (PixServerBudget.cpp).
    // The memory the listener holds for callers' unfinished work, counted as it changes:
    // the buffer of each request being read (its capacity) and a fixed charge for each TLS
    // handshake under way. Changed only by the connection's owner.
    void recharge(Connection& connection, size_t bytes);
    // Past the budget, the connections holding most are shed, the oldest first among equals
    // (a handshake that has waited longest on its peer), until the rest fit: each is marked
    // and its socket shut, which wakes its owner to close it; what they hold counts as
    // given back from then on. False when the one asking is shed itself.
    bool withinBudget(Connection& connection);
    // The buffer grows by doubling, but never past what the request can take (its declared
    // length once known, else the request cap): its capacity is what the budget counts.
    // False when that passes the budget and this connection is the one shed.
    [[nodiscard]] bool append(Connection& connection, const char* data, size_t size);

    // Request framing and limits (PixServerFraming.cpp).
    // A request can only end after an empty line that follows a line, "\n\r\n": its head, and
    // a chunked body with its trailers. So cpp-httplib is run again only when such a line
    // has come, or the declared body is in. A chunked body sent in tiny pieces would have
    // the whole buffer parsed again for each: after a few tries, only once it has doubled
    // (the request time still settles the last one).
    bool worthParsing(Connection& connection) const;
    // Runs cpp-httplib over what the request has so far. Whole, it reaches the host's
    // handler on this thread and the answer is queued; not whole, nothing happens but an
    // interim "100 Continue"; refused or malformed, the listener's own answer is queued and
    // the connection will close, since what follows in the stream cannot be trusted.
    void parse(Connection& connection, Pass pass);
    // The head checked line by line as it comes, for what cpp-httplib would refuse late or
    // close without a word: a line ended by a bare LF (400: it would skip the line and wait
    // for the request time), a request line longer than it takes (414), a header line
    // longer than it takes or a head past the limit (431). Marks the head's end.
    int headFault(Connection& connection) const;
    // Answers with a status of the listener's own and closes after; 0: closes only.
    void answerAlone(Connection& connection, int status);
    void parseRequest(Connection& connection, Pass pass);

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

} // namespace pix::listener
