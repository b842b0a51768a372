#include "PixServerLoop.h"

#include "PixServerTls.h"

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
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <new>
#include <tuple>
#include <utility>
#include <cstring>

namespace pix::listener {

Reactor::Reactor(const TPixServerLimits& limits, LimitedServer& server, SSL_CTX* ctx, int listenFd, size_t threads)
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

Reactor::~Reactor()
{
    stop();
    // Every thread has ended: nothing else touches the connections now.
    for (Connection* connection : std::vector<Connection*>(m_connections.begin(), m_connections.end()))
        close(*connection);
    closeOwn();
}

void Reactor::start()
{
    for (size_t i = 0; i < m_threadCount; ++i)
        m_threads.emplace_back([this, epoll = m_epolls[i % m_epolls.size()]] { run(epoll); });
}

void Reactor::stop()
{
    m_stopping = true;
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
    for (auto& thread : m_threads)
        thread.join();
    m_threads.clear();
}

void Reactor::closeOwn()
{
    for (int fd : m_epolls)
        if (fd >= 0)
            ::close(fd);
    for (int fd : {m_timerFd, m_wake})
        if (fd >= 0)
            ::close(fd);
}

void Reactor::run(int epoll)
{
    // Writing to a peer that has gone raises SIGPIPE, which would end the host program:
    // blocked here, the write fails with EPIPE instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    m_pool.beginThreadCache();
    struct CacheEnd {
        ChunkPool& pool;
        ~CacheEnd() { pool.endThreadCache(); }
    } cacheEnd{m_pool};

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

size_t Reactor::leastLoadedSet() const
{
    size_t best = 0;
    for (size_t i = 1; i < m_epolls.size(); ++i)
        if (m_setLoad[i].load(std::memory_order_relaxed) < m_setLoad[best].load(std::memory_order_relaxed))
            best = i;
    return best;
}

bool Reactor::listen(bool on)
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

void Reactor::resumeAcceptLocked()
{
    if (m_acceptPaused && !m_stopping)
        m_acceptPaused = !listen(true);
}

void Reactor::acceptAll()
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
        const Admission admission = admit(ip);
        if (admission == Admission::Refused) {
            ::close(fd);
            continue;
        }
        // Headers and body may leave in separate writes: without this, Nagle's algorithm
        // holds the second until the caller's delayed acknowledgement, some 40 ms.
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto* connection = new Connection(m_pool);
        connection->provisional = admission == Admission::Provisional;
        connection->fd = fd;
        connection->accepted = steadyMs(Clock::now());
        connection->lastHeard = connection->accepted;
        connection->set = leastLoadedSet();
        connection->epoll = m_epolls[connection->set];
        ++m_setLoad[connection->set];
        connection->ip = std::move(ip);
        connection->port = port;
        {
            std::lock_guard lock(m_mutex);
            m_connections.insert(connection);
        }
        recharge(*connection);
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
        if (connection->provisional)
            setTimer(*connection, quietMs);
        // From here on its owner may take it at any moment: not touched again here,
        // unless no set would take it.
        epoll_event entry{events, {.ptr = connection}};
        if (::epoll_ctl(connection->epoll, EPOLL_CTL_ADD, fd, &entry) != 0)
            close(*connection);
    }
}

Reactor::Admission Reactor::admit(const std::string& ip)
{
    std::lock_guard lock(m_countMutex);
    if (countLocked(ip))
        return Admission::Admitted;
    auto& waiting = m_provisional[ip];
    if (m_provisionalCount >= provisionalMost || waiting >= provisionalPerAddress) {
        if (waiting == 0)
            m_provisional.erase(ip);
        return Admission::Refused;
    }
    ++m_provisionalCount;
    ++waiting;
    return Admission::Provisional;
}

bool Reactor::countLocked(const std::string& ip)
{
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

bool Reactor::promote(Connection& connection)
{
    if (!makeRoom(connection))
        return false;
    setTimer(connection, connection.phase == Connection::Phase::Handshake ? m_limits.handshakeTimeoutMs
                                                                          : m_limits.requestTimeoutMs);
    return true;
}

void Reactor::unprovisionLocked(Connection& connection)
{
    connection.provisional = false;
    --m_provisionalCount;
    auto found = m_provisional.find(connection.ip);
    if (found != m_provisional.end() && --found->second == 0)
        m_provisional.erase(found);
}

void Reactor::release(Connection& connection)
{
    std::lock_guard lock(m_countMutex);
    if (std::exchange(connection.uncounted, true))
        return;  // given to a newcomer already
    if (connection.provisional) {
        --m_provisionalCount;
        auto found = m_provisional.find(connection.ip);
        if (found != m_provisional.end() && --found->second == 0)
            m_provisional.erase(found);
        return;
    }
    --m_open;
    auto found = m_perAddress.find(connection.ip);
    if (found != m_perAddress.end() && --found->second == 0)
        m_perAddress.erase(found);
}

bool Reactor::makeRoom(Connection& newcomer)
{
    // Both locks, so that the place freed is the newcomer's and no one else's.
    std::lock_guard lock(m_mutex);
    std::lock_guard countLock(m_countMutex);
    if (countLocked(newcomer.ip)) {
        unprovisionLocked(newcomer);
        return true;
    }
    const auto found = m_perAddress.find(newcomer.ip);
    const bool ownAddress = found != m_perAddress.end() && found->second >= m_limits.maxConnectionsPerAddress;
    const int64_t now = steadyMs(Clock::now());
    Connection* longest = nullptr;
    int64_t since = std::numeric_limits<int64_t>::max();
    for (Connection* candidate : m_connections) {
        if (candidate->shed || candidate->evicted || candidate->handling || candidate->provisional ||
            candidate->uncounted || (ownAddress && candidate->ip != newcomer.ip))
            continue;
        const Connection::Phase phase = candidate->phase;
        const int64_t heard = candidate->lastHeard;
        const bool idle = phase == Connection::Phase::Waiting ||
                          ((phase == Connection::Phase::Handshake || phase == Connection::Phase::Reading) &&
                           now - heard >= quietMs);
        if (idle && heard < since) {
            since = heard;
            longest = candidate;
        }
    }
    if (!longest)
        return false;
    // Its place goes to the newcomer now; its owner closes it on its own time.
    longest->evicted = true;
    longest->expired = true;
    ::shutdown(longest->fd, SHUT_RDWR);
    longest->uncounted = true;
    --m_open;
    auto place = m_perAddress.find(longest->ip);
    if (place != m_perAddress.end() && --place->second == 0)
        m_perAddress.erase(place);
    const bool counted = countLocked(newcomer.ip);
    if (counted)
        unprovisionLocked(newcomer);
    return counted;
}

void Reactor::resumePausedLocked()
{
    for (Connection* connection : m_paused) {
        connection->paused = false;
        // Writable at once: bytes OpenSSL has opened are read then, as new ones would be.
        if (!watch(*connection, EPOLLIN | EPOLLOUT)) {
            connection->expired = true;
            ::shutdown(connection->fd, SHUT_RDWR);
        }
    }
    m_paused.clear();
}

void Reactor::setTimer(Connection& connection, long milliseconds)
{
    const int how = connection.phase == Connection::Phase::Reading ? SHUT_RD : SHUT_RDWR;
    connection.deadline = (steadyMs(Clock::now()) + milliseconds) * 4 + how;
}

void Reactor::expire()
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
        resumePausedLocked();
    }
    trimAfterHandshakes();
    trimHeap();
}

bool Reactor::watch(Connection& connection, uint32_t events)
{
    epoll_event entry{events | EPOLLRDHUP | EPOLLONESHOT, {.ptr = &connection}};
    return ::epoll_ctl(connection.epoll, EPOLL_CTL_MOD, connection.fd, &entry) == 0;
}

void Reactor::close(Connection& connection)
{
    if (connection.phase == Connection::Phase::Handshake && connection.ssl)
        --m_handshaking;
    {
        // Under the lock, so the deadline keeper and the budget never shut a descriptor
        // reused since.
        std::lock_guard lock(m_mutex);
        m_connections.erase(&connection);
        std::erase(m_paused, &connection);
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
    release(connection);
    // Its charge is given back once what it held is freed, not before.
    const size_t held = connection.charge.load();
    const size_t going = connection.shed ? connection.shedCharge : 0;
    const size_t chunks = connection.in.held();
    delete &connection;
    m_charged -= held;
    m_shedding -= going;
    if (going) {
        std::lock_guard lock(m_mutex);
        resumePausedLocked();
    }
    heapFreed(held > chunks ? held - chunks : 0);
}

void Reactor::beginRequest(Connection& connection)
{
    connection.phase = Connection::Phase::Reading;
    ++connection.requests;
    connection.needBytes = 0;
    connection.headParsed = connection.chunked = connection.continueSent = false;
    connection.headChecked = connection.lineStart = 0;
    connection.headEnded = false;
    connection.chunks = ChunkScan{};
    setTimer(connection, m_limits.requestTimeoutMs);
}

Reactor::Io Reactor::flush(Connection& connection, uint32_t& waitFor)
{
    size_t& sent = connection.outSent;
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
    if (sent == connection.out.size()) {
        heapFreed(connection.out.capacity());
        std::string().swap(connection.out);
        sent = 0;
        recharge(connection);
    }
    return result;
}

Reactor::Io Reactor::receive(Connection& connection, uint32_t& waitFor)
{
    Io result = Io::Blocked;
    waitFor = EPOLLIN;
    size_t taken = 0;
    while (connection.in.size() < m_cap) {
        // One slice per wake-up, so that a peer sending fast keeps the other connections of
        // this thread waiting no longer than that (bytes OpenSSL has opened are read on,
        // since nothing would wake us for them).
        if (taken >= readSlice && !(connection.ssl && SSL_pending(connection.ssl) > 0))
            break;
        // Past the budget while connections shed for it are still being closed, it reads no
        // more into new memory until they are: what they hold counts until it is freed.
        if (connection.in.tailFull() && m_pool.idleBytes() == 0 && m_shedding.load() > 0 &&
            m_charged.load() + ChunkPool::chunkSize > m_limits.maxBufferedBytes) {
            connection.paused = true;
            break;
        }
        const size_t heldBefore = connection.in.held();
        char* room = nullptr;
        size_t length = 0;
        try {
            std::tie(room, length) = connection.in.room();
        } catch (const std::bad_alloc&) {
            return Io::Failed;
        }
        // A chunk taken counts once bytes came into it (else it goes back below).
        const bool fresh = connection.in.held() != heldBefore;
        auto charged = [&] {
            if (!fresh)
                return true;
            recharge(connection);
            return withinBudget(connection);
        };
        length = std::min(length, m_cap - connection.in.size());
        if (connection.ssl) {
            const int n = SSL_read(connection.ssl, room, static_cast<int>(length));
            if (n > 0) {
                connection.in.grew(static_cast<size_t>(n));
                taken += static_cast<size_t>(n);
                if (!charged())
                    return Io::Failed;
                continue;
            }
            const int error = SSL_get_error(connection.ssl, n);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                waitFor = error == SSL_ERROR_WANT_WRITE ? EPOLLOUT : EPOLLIN;
            } else {
                ERR_clear_error();
                result = error == SSL_ERROR_ZERO_RETURN ? Io::Done : Io::Failed;
            }
            break;
        }
        const ssize_t n = ::recv(connection.fd, room, length, 0);
        if (n > 0) {
            connection.in.grew(static_cast<size_t>(n));
            taken += static_cast<size_t>(n);
            if (!charged())
                return Io::Failed;
        } else if (n == 0) {
            result = Io::Done;
            break;
        } else if (errno != EINTR) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                result = Io::Failed;
            break;
        }
    }
    if (taken > 0)
        connection.lastHeard = steadyMs(Clock::now());
    // A chunk taken for bytes that did not come goes back.
    if (connection.in.empty() && connection.in.held() > 0) {
        connection.in.release();
        recharge(connection);
    }
    // Full: the parse after this settles the request, so nothing stays unread for long.
    return result;
}

void Reactor::advance(Connection& connection)
{
    if (connection.expired.exchange(false) && !timeIsUp(connection))
        return;
    for (;;) {
        switch (connection.phase) {
        case Connection::Phase::Handshake:
            if (!stepHandshake(connection))
                return;
            continue;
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
                connection.phase = Connection::Phase::Waiting;
                recharge(connection);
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
            if (connection.provisional && !connection.in.empty() && !promote(connection)) {
                close(connection);
                return;
            }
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
            if (connection.paused) {
                // Armed again once memory is freed (resumePausedLocked): not touched here.
                std::lock_guard lock(m_mutex);
                m_paused.push_back(&connection);
                return;
            }
            if (!watch(connection, waitFor))
                close(connection);
            return;
        }
        }
    }
}

bool Reactor::timeIsUp(Connection& connection)
{
    if (connection.shed || connection.evicted || connection.phase != Connection::Phase::Reading) {
        close(connection);
        return false;
    }
    connection.peerClosed = true;  // nothing more can be read
    parse(connection, Pass::Final);
    return true;
}

} // namespace pix::listener
