#pragma once
// Request framing and limits: cpp-httplib's request parsing run over the bytes a connection
// has gathered so far, with the listener's limits on what a caller may send.
#include "PixServer.h"
#include "PixServerBudget.h"

#include <httplib.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

namespace pix::listener {

void addressText(const sockaddr_storage& address, std::string& ip, int& port);
bool equalsNoCase(const std::string& a, const std::string& b);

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
    BufferStream(const RequestBuffer& input, Pass pass, const TPixServerLimits& limits,
                 const std::string& remoteIp, int remotePort, int socket)
        : m_input(input), m_available(input.size()), m_pass(pass), m_limits(limits), m_remoteIp(remoteIp),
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
    bool chunked = false;            // its body is chunked, and not whole yet
    bool bodyWhole = false;          // the request's bytes are all here (told by the reactor)
    // Called before the host's handler with the size of the body it is given.
    std::function<void(size_t bodyBytes)> onWhole;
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
        m_input.copyOut(m_position, ptr, n);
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
    const RequestBuffer& m_input;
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
extern thread_local BufferStream* currentStream;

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
int refusal(const httplib::Request& request, const TPixServerLimits& limits);
bool hasBody(const httplib::Request& request);
// How many bytes one request may take in the buffer: its head, its body, and what chunk
// lines may add to a chunked body. Saturates instead of wrapping for huge limits.
size_t requestCap(const TPixServerLimits& limits);

} // namespace pix::listener
