#include "PixServerLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <charconv>
#include <limits>
#include <map>

namespace pix::listener {

thread_local BufferStream* currentStream = nullptr;

bool equalsNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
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

size_t requestCap(const TPixServerLimits& limits)
{
    const size_t most = std::numeric_limits<size_t>::max() / 4;
    const size_t body = std::min(limits.maxBodyBytes, most);
    return std::min(limits.maxHeaderBytes, most) + body + body / 4 + 4096;
}

bool Reactor::worthParsing(Connection& connection) const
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

void Reactor::parse(Connection& connection, Pass pass)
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

int Reactor::headFault(Connection& connection) const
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

void Reactor::answerAlone(Connection& connection, int status)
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

void Reactor::parseRequest(Connection& connection, Pass pass)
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

} // namespace pix::listener
