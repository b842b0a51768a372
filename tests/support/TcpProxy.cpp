/*
 * Relays TCP connections from a loopback port to a target server, one thread per accepted
 * connection, while a test arms a one-shot trigger that cuts, swallows or stalls the connection
 * whose client packet holds a text. The constructor binds and starts the accept thread, acceptLoop
 * starts a relay thread per connection, and each relay asks actionFor about every client chunk.
 * Shared state is atomic or guarded by m_mutex (trigger, action, open descriptors). Teardown goes
 * through m_stop and one byte on the wake pipe that every poll watches.
 */
#include "TcpProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace testsupport {

namespace {

// Returns a connected socket to host:port, or -1 when the connect fails; relay then closes the
// client at once.
int connectTo(const std::string& host, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Loops over partial sends until every byte is out; MSG_NOSIGNAL turns a send to a closed peer
// into an error instead of SIGPIPE, and a 0 return counts as failure.
bool sendAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

} // namespace

TcpProxy::TcpProxy(std::string targetHost, int targetPort) : m_host(std::move(targetHost)), m_targetPort(targetPort)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed port lets the kernel pick a free one; getsockname reads back which it chose, kept
    // as m_port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listen, 16) != 0)
        throw std::runtime_error("proxy: cannot listen on 127.0.0.1");
    socklen_t length = sizeof address;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    if (::pipe(m_wake) != 0)
        throw std::runtime_error("proxy: no pipe");
    m_acceptor = std::thread([this] { acceptLoop(); });
}

TcpProxy::~TcpProxy()
{
    m_stop = true;
    // The byte is never read, so the pipe stays readable and wakes every poll on it, the accept
    // loop's and each relay's.
    const char byte = 0;
    (void)!::write(m_wake[1], &byte, 1);
    // The acceptor is joined first because only it appends to m_relays; after it ends, the list no
    // longer changes.
    m_acceptor.join();
    for (auto& relay : m_relays)
        relay.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void TcpProxy::cutOn(const std::string& text)
{
    arm(text, Action::Cut);
}

void TcpProxy::swallowAnswerTo(const std::string& text)
{
    arm(text, Action::Swallow);
}

void TcpProxy::stallOn(const std::string& text)
{
    arm(text, Action::Stall);
}

void TcpProxy::stopListening()
{
    // A listening socket shut down leaves the listening state at once (the accept loop
    // wakes and stops looking at it) and the port answers a new connection with a reset.
    m_listening = false;
    ::shutdown(m_listen, SHUT_RDWR);
}

void TcpProxy::dropConnections()
{
    std::lock_guard lock(m_mutex);
    // Shut down here, closed by their relays, which see them end: a descriptor is
    // closed only once it left the list, so none shut down here belongs to another.
    for (const int fd : m_relayed)
        ::shutdown(fd, SHUT_RDWR);
}

void TcpProxy::arm(const std::string& text, Action action)
{
    std::lock_guard lock(m_mutex);
    m_trigger = text;
    m_action = action;
}

// Matches only within the bytes of one recv. A match clears the trigger so it fires once, and
// m_cuts counts it whatever the action: after cutOn("INSERT"), a chunk holding INSERT returns Cut
// and the next returns Pass.
TcpProxy::Action TcpProxy::actionFor(const char* data, std::size_t size)
{
    std::lock_guard lock(m_mutex);
    if (m_trigger.empty() || std::search(data, data + size, m_trigger.begin(), m_trigger.end()) == data + size)
        return Action::Pass;
    m_trigger.clear();
    ++m_cuts;
    return m_action;
}

void TcpProxy::acceptLoop()
{
    while (!m_stop) {
        // A negative descriptor is left out of the poll.
        pollfd fds[2] = {{m_listening ? m_listen : -1, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // Wake readable: back to check m_stop. Not listening: the shut-down socket woke poll, and
        // the next round polls only the pipe.
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) || !m_listening)
            continue;
        const int client = ::accept(m_listen, nullptr, nullptr);
        if (client < 0)
            continue;
        // Refused clients are accepted then closed, so they see the connection end rather than a
        // refusal.
        if (m_refuse) {
            ::close(client);
            continue;
        }
        m_relays.emplace_back([this, client] { relay(client); });
    }
}

void TcpProxy::relay(int client)
{
    // The port is read per connection, so retarget affects only connections accepted afterwards.
    const int server = connectTo(m_host, m_targetPort);
    {
        std::lock_guard lock(m_mutex);
        m_relayed.push_back(client);
        if (server >= 0)
            m_relayed.push_back(server);
    }
    const auto forget = [this](int fd) {
        std::lock_guard lock(m_mutex);
        m_relayed.erase(std::remove(m_relayed.begin(), m_relayed.end(), fd), m_relayed.end());
    };
    char buffer[65536];
    while (server >= 0 && !m_stop) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) <= 0 || (fds[2].revents & POLLIN))
            break;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            const Action action = actionFor(buffer, static_cast<std::size_t>(n));
            if (action == Action::Cut)
                break;
            // The packet is dropped and the client closed; the server side is held unread until
            // the wake pipe fires or m_stop is set, checked every 100 ms.
            if (action == Action::Stall) {
                forget(client);
                ::shutdown(client, SHUT_RDWR);
                ::close(client);
                pollfd wake{m_wake[0], POLLIN, 0};
                while (!m_stop && ::poll(&wake, 1, 100) == 0) {
                }
                forget(server);
                ::close(server);
                return;
            }
            if (!sendAll(server, buffer, n))
                break;
            if (action == Action::Swallow) {
                // The answer is awaited so that the statement has surely run.
                pollfd answer{server, POLLIN, 0};
                // Waits up to 10 s for the answer and drops one recv's worth of it; the break then
                // closes both sides.
                if (::poll(&answer, 1, 10000) > 0)
                    (void)::recv(server, buffer, sizeof buffer, 0);
                break;
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            if (n <= 0 || !sendAll(client, buffer, n))
                break;
        }
    }
    // Both sides go: the client sees a lost connection, the server a client that left,
    // so it rolls back whatever transaction that connection had open.
    if (server >= 0) {
        forget(server);
        ::shutdown(server, SHUT_RDWR);
        ::close(server);
    }
    forget(client);
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
}

} // namespace testsupport
