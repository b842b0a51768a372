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
// Where a chunked body stands, scanned as its bytes come (Reactor::scanChunks).
struct ChunkScan {
    enum class Step { SizeLine, Data, DataEnd, Trailer, Done };
    Step step = Step::SizeLine;
    size_t at = 0;         // the next byte to look at, from the start of the buffer
    size_t lineStart = 0;  // of the line being read
    size_t left = 0;       // bytes of the chunk still to come
    size_t body = 0;       // body bytes so far
};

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
    // Changed by its owner only; read also by a thread making room for a newcomer.
    std::atomic<Phase> phase{Phase::Reading};
    std::atomic<bool> handling{false};  // its request is in the host's handler
    std::string ip;
    int port = 0;
    bool hasClientCertificate = false;
    bool peerClosed = false;
    bool closeAfterWrite = false;
    std::atomic<bool> expired{false};  // set by the deadline keeper, which also shut the socket
    std::atomic<bool> shed{false};     // closed to bring the memory budget back (Reactor::shed)
    std::atomic<bool> evicted{false};  // closed to make room for a newcomer (Reactor::makeRoom)
    bool uncounted = false;            // its place was given to a newcomer; under the count lock
    // Let in over the counts, to be given a place once it speaks (Reactor::promote); set
    // before it is armed, then under the count lock.
    bool provisional = false;
    bool paused = false;  // waits, unarmed, for memory to be freed (Reactor::resumePausedLocked)
    size_t shedCharge = 0;             // its charge when it was shed; under the register's lock
    std::atomic<size_t> charge{0};     // bytes of the memory budget it holds
    int64_t accepted = 0;              // steady-clock milliseconds
    std::atomic<int64_t> lastHeard{0};  // when a byte last came, steady-clock milliseconds
    // When the current phase must end, in steady-clock milliseconds, times 4, plus how the
    // socket is shut then (SHUT_RD or SHUT_RDWR); 0: none.
    std::atomic<int64_t> deadline{0};
    RequestBuffer in;     // received, not yet consumed
    std::string out;      // to send
    size_t outSent = 0;   // of which sent
    size_t bodyCopy = 0;  // the body handed to the host's handler, while it runs
    size_t requests = 0;  // begun on this connection
    // The request being read.
    size_t needBytes = 0;  // it is whole with this many bytes; 0: not known yet
    bool headParsed = false;  // cpp-httplib has read its head (and refused it, or not)
    bool chunked = false;
    ChunkScan chunks;
    // The head as checked line by line so far (see Reactor::headFault).
    size_t headChecked = 0;
    size_t lineStart = 0;
    bool headEnded = false;
    bool continueSent = false;

    explicit Connection(ChunkPool& pool) : in(pool) {}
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
    // Open connections, in all and per peer address. Over the counts, a newcomer is let in
    // provisionally (a few at a time, and fewer from one address) and closed unless it
    // speaks within quietMs: only a caller that speaks may take an idle connection's
    // place, so that callers that redial and stay silent cannot close each other in turn.
    enum class Admission { Admitted, Provisional, Refused };
    Admission admit(const std::string& ip);
    bool countLocked(const std::string& ip);  // under m_countMutex
    // A provisional connection that spoke takes a place, making room if it must; false
    // when there is none to take.
    bool promote(Connection& connection);
    void unprovisionLocked(Connection& connection);  // under m_countMutex
    void release(Connection& connection);
    // With the house full, or the newcomer's address at its limit, the connection that has
    // been idle longest with no request under way (waiting between requests, or a
    // handshake or request that has sent nothing for quietMs) is closed and its place
    // given up, as busy servers do when their pool runs out: from the newcomer's own
    // address when that is at its limit, from anyone when the house is full. False when
    // none may go (every place is busy).
    bool makeRoom(Connection& newcomer);
    // The deadline keeper cannot touch a connection another thread may own: it marks it
    // expired and shuts its socket, which wakes whoever arms it next. A request being read
    // keeps its sending side, for the 408.
    void setTimer(Connection& connection, long milliseconds);
    // Under m_mutex: arms again the connections that waited for memory.
    void resumePausedLocked();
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
    // Counts what the connection holds now (chargeOf) in the budget; called by its owner
    // whenever that changes.
    void recharge(Connection& connection);
    // What the connection holds now: its record, its request's chunks, the copy of its body
    // the handler is given, its answer still to send, and OpenSSL's state.
    size_t chargeOf(const Connection& connection) const;
    // Past the budget (what connections hold, and the idle chunks of the pool), the idle
    // chunks' pages are handed back first; then the connections holding most are shed, the
    // oldest first among equals, until the rest fit: each is marked and its socket shut,
    // which wakes its owner to close it. Their charge stays until it is freed, but no more
    // is shed for it meanwhile. False when the one asking is shed itself.
    bool withinBudget(Connection& connection);
    // What the listener gave back to the C library's heap (OpenSSL's state of connections
    // closed, bodies handed to handlers, answers sent): the allocator keeps it in the arena
    // of the thread that freed it, one per request thread, out of the budget's sight (120 to
    // 230 MiB with 1000 peers redialing). Once enough has been freed, and at most once a
    // second, the deadline sweep hands the free pages back (trimHeap).
    void heapFreed(size_t bytes);
    void trimHeap();

    // Request framing and limits (PixServerFraming.cpp).
    // Looks at what the request has so far: its head line by line, then the chunks of a
    // chunked body. cpp-httplib is run over it when its head is whole (to refuse it, or to
    // learn where its body ends) and again when the whole request is here: it then reaches
    // the host's handler on this thread and the answer is queued. Refused or malformed,
    // the listener's own answer is queued and the connection will close, since what
    // follows in the stream cannot be trusted.
    void parse(Connection& connection, Pass pass);
    // The head checked line by line as it comes, for what cpp-httplib would refuse late,
    // close without a word or read otherwise than a proxy in front: a line ended by a bare
    // LF, a NUL, a folded header line, a first byte that cannot begin a method (400); a
    // request line longer than it takes (414), a header line longer than it takes or a
    // head past the limit (431). Marks the head's end.
    int headFault(Connection& connection) const;
    // Follows a chunked body as it comes, to know where it ends (needBytes): 400 for a
    // chunk line that is not hexadecimal digits with extensions, a bare LF, a NUL, data
    // longer than its size or a folded trailer; 413 past the body limit.
    int scanChunks(Connection& connection) const;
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
    std::vector<Connection*> m_paused;
    bool m_acceptPaused = false;

    // What a TLS handshake under way is charged: OpenSSL's state for it, measured at some
    // 30 KB between the server's flight and the caller's answer (its 16 KB message buffer,
    // the key exchange, the transcript), a little more.
    static constexpr size_t handshakeCharge = 32 * 1024;
    // OpenSSL's state of a connection after its handshake, its buffers given back while
    // idle (SSL_MODE_RELEASE_BUFFERS): some 24 KB measured with 1000 peers.
    static constexpr size_t sessionCharge = 24 * 1024;
    // Its buffer for one record (16 KiB and the record's framing), kept while a request
    // comes in or an answer waits to go out.
    static constexpr size_t recordBufferCharge = 17 * 1024;
    // The connection's record and bookkeeping, some 0.6 KB.
    static constexpr size_t recordCharge = 1024;
    // How long a handshake or a request must have sent nothing to be closed for a newcomer.
    static constexpr int64_t quietMs = 1000;
    // The most a connection reads at one wake-up.
    static constexpr size_t readSlice = 64 * 1024;
    ChunkPool m_pool;
    static constexpr size_t heapTrimBytes = 16 * 1024 * 1024;
    static constexpr int64_t heapTrimPaceMs = 1000;
    std::atomic<size_t> m_heapFreed{0};
    std::atomic<int64_t> m_lastTrim{0};
    std::atomic<size_t> m_charged{0};   // the budget in use (see recharge)
    std::atomic<size_t> m_handshaking{0};    // TLS handshakes under way
    std::atomic<size_t> m_handshakePeak{0};  // their most since the heap was last trimmed
    std::atomic<size_t> m_shedding{0};  // of which held by connections shed, not yet closed

    std::mutex m_countMutex;
    size_t m_open = 0;
    std::unordered_map<std::string, size_t> m_perAddress;
    static constexpr size_t provisionalMost = 256;
    static constexpr size_t provisionalPerAddress = 16;
    size_t m_provisionalCount = 0;
    std::unordered_map<std::string, size_t> m_provisional;
};

} // namespace pix::listener
