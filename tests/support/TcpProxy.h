#pragma once
// A TCP proxy on 127.0.0.1 and a free port in front of another loopback server (the
// test MariaDB), for tests of lost connections: it can cut the connection that sends
// a given text (a statement's text when it is prepared, a bound value when it runs)
// and refuse new connections, as a server that went away does; it can also let such
// a packet through and lose the server's answer (the statement ran, the client never
// hears of it), or hold the server's side open as a server that has not noticed the
// client went away. It can also stop listening, so that a new connection is refused
// outright (as to a server that is down) while those already open go on, or relay new
// connections to another server (one with another certificate, say).
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class TcpProxy {
public:
    TcpProxy(std::string targetHost, int targetPort);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int port() const { return m_port; }
    // The first client packet that contains text closes its connection, both ways,
    // before the server sees it. Once: the trigger is gone after it fired.
    void cutOn(const std::string& text);
    // The first client packet that contains text reaches the server; its answer is
    // read and dropped, then the connection is closed both ways. Once.
    void swallowAnswerTo(const std::string& text);
    // The first client packet that contains text is dropped and the client's side
    // closed; the server's side stays open, silent, until the proxy ends. Once.
    void stallOn(const std::string& text);
    // New connections are closed as soon as they are accepted.
    void refuseNewConnections(bool refuse) { m_refuse = refuse; }
    // From now on a connection to the port is refused (ECONNREFUSED), as no server
    // listens there; the connections already open are relayed as before. For good.
    void stopListening();
    // From now on new connections are relayed to targetPort on the same host; the
    // connections already open stay with the server they reached.
    void retarget(int targetPort) { m_targetPort = targetPort; }
    // Every connection relayed now is closed, both ways, before this returns: the
    // clients see their connections lost, as when the server stops.
    void dropConnections();
    int cuts() const { return m_cuts; }

private:
    void acceptLoop();
    enum class Action { Pass, Cut, Swallow, Stall };
    void relay(int client);
    void arm(const std::string& text, Action action);
    Action actionFor(const char* data, std::size_t size);

    std::string m_host;
    std::atomic<int> m_targetPort;
    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_refuse{false};
    std::atomic<bool> m_listening{true};
    std::atomic<int> m_cuts{0};
    std::mutex m_mutex;
    std::string m_trigger;
    std::vector<int> m_relayed;  // both sides of every relayed connection, until closed
    Action m_action = Action::Pass;
    std::thread m_acceptor;
    std::vector<std::thread> m_relays;
};

} // namespace testsupport
