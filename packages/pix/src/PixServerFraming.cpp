#include "PixServerLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>
#include <utility>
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

namespace {

// RFC 9110 5.6.2: what a method, the first word of a request, is made of.
bool isTokenChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// The value of a hexadecimal digit, or -1.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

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
    if (connection.chunked && !connection.needBytes) {
        if (const int status = scanChunks(connection)) {
            answerAlone(connection, status);
            return;
        }
    }
    parseRequest(connection, pass);
}

int Reactor::headFault(Connection& connection) const
{
    const RequestBuffer& in = connection.in;
    for (;;) {
        const bool requestLine = connection.lineStart == 0;
        const bool lineBegins = connection.headChecked == connection.lineStart && connection.lineStart < in.size();
        // A request begins with its method, a token: anything else (a TLS hello sent to
        // the plain port) is no HTTP, and would wait for a line end until the request time.
        if (requestLine && lineBegins && !isTokenChar(in[0]))
            return 400;
        // A header line begun by a space or tab continues the one before (obs-fold, RFC
        // 9112 5.2): cpp-httplib would take it for a header of its own.
        if (!requestLine && lineBegins && (in[connection.lineStart] == ' ' || in[connection.lineStart] == '\t'))
            return 400;
        size_t end = in.size();
        bool nul = false;
        in.pieces(connection.headChecked, in.size(), [&](const char* data, size_t length, size_t offset) {
            const void* lf = std::memchr(data, '\n', length);
            const size_t upto = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) : length;
            // A NUL cuts a value short in C strings, so that two readers disagree on it.
            nul = std::memchr(data, '\0', upto) != nullptr;
            if (lf)
                end = offset + upto;
            return !lf && !nul;
        });
        if (nul)
            return 400;
        const bool lf = end < in.size();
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

int Reactor::scanChunks(Connection& connection) const
{
    using Step = ChunkScan::Step;
    ChunkScan& scan = connection.chunks;
    const RequestBuffer& in = connection.in;
    while (scan.at < in.size() && scan.step != Step::Done) {
        if (scan.step == Step::Data) {
            const size_t here = std::min(scan.left, in.size() - scan.at);
            scan.at += here;
            scan.left -= here;
            if (scan.left == 0) {
                scan.step = Step::DataEnd;
                scan.lineStart = scan.at;
            }
            continue;
        }
        // A line: the chunk's size, the end of its data, or a trailer.
        const char c = in[scan.at];
        if (c == '\0')
            return 400;
        if (c != '\n') {
            if (++scan.at - scan.lineStart > lineMax + 1)
                return 400;
            continue;
        }
        const size_t end = scan.at++;
        if (end == scan.lineStart || in[end - 1] != '\r')
            return 400;  // a bare LF
        const size_t lineEnd = end - 1;
        const size_t start = std::exchange(scan.lineStart, scan.at);
        if (scan.step == Step::DataEnd) {
            if (lineEnd != start)
                return 400;  // more data than the chunk's size said
            scan.step = Step::SizeLine;
        } else if (scan.step == Step::Trailer) {
            if (lineEnd == start) {
                scan.step = Step::Done;
                connection.needBytes = scan.at;
            } else if (in[start] == ' ' || in[start] == '\t') {
                return 400;
            }
        } else {
            // RFC 9112 7.1: hexadecimal digits alone, then extensions after ";". cpp-httplib
            // would also take "0x3" or " 3" and read another length than a proxy in front.
            size_t at = start;
            size_t size = 0;
            for (; at < lineEnd && hexValue(in[at]) >= 0; ++at) {
                if (size > (m_limits.maxBodyBytes >> 4))
                    return 413;
                size = size * 16 + static_cast<size_t>(hexValue(in[at]));
            }
            if (at == start)
                return 400;
            while (at < lineEnd && (in[at] == ' ' || in[at] == '\t'))
                ++at;
            if (at < lineEnd && in[at] != ';')
                return 400;
            if (size > m_limits.maxBodyBytes - std::min(scan.body, m_limits.maxBodyBytes))
                return 413;
            scan.body += size;
            scan.step = size == 0 ? Step::Trailer : Step::Data;
            scan.left = size;
        }
    }
    return 0;
}

void Reactor::answerAlone(Connection& connection, int status)
{
    static const std::map<int, const char*> reasons = {{400, "Bad Request"},
                                                       {408, "Request Timeout"},
                                                       {413, "Payload Too Large"},
                                                       {414, "URI Too Long"},
                                                       {431, "Request Header Fields Too Large"}};
    if (status)
        connection.out += "HTTP/1.1 " + std::to_string(status) + " " + reasons.at(status) +
                          "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    connection.closeAfterWrite = true;
    connection.in.release();
    connection.phase = Connection::Phase::Answering;
    recharge(connection);
}

void Reactor::parseRequest(Connection& connection, Pass pass)
{
    const bool full = connection.in.size() >= m_cap;
    if (full)
        pass = Pass::Final;
    const bool whole = connection.needBytes && connection.in.size() >= connection.needBytes;
    // After its head, a request is parsed again only once it is whole (or can be no more):
    // no copy of a partial body is ever made.
    if (pass == Pass::Serve && connection.headParsed && !whole)
        return;
    BufferStream stream(connection.in, pass, m_limits, connection.ip, connection.port, connection.fd);
    stream.expiredIsTimeout = !full;
    stream.bodyWhole = whole;
    stream.hasClientCertificate = connection.hasClientCertificate;
    stream.onWhole = [&](size_t bodyBytes) {
        clearTimer(connection);  // a slow handler is not a slow caller
        connection.handling = true;
        connection.bodyCopy = bodyBytes;
        recharge(connection);
    };
    bool closed = false;
    const bool lastRequest = connection.requests >= std::max<size_t>(1, m_limits.keepAliveMaxRequests);
    const bool answered = m_server.run(stream, lastRequest, closed);
    heapFreed(connection.bodyCopy);
    connection.bodyCopy = 0;
    if (connection.handling) {
        // Heard just now, as far as making room goes: a slow handler is not an idle caller,
        // and a connection waiting for its next request is idle from here (set before its
        // answer leaves, so that its caller never sees one older than it is).
        connection.lastHeard = steadyMs(Clock::now());
        connection.handling = false;
    }
    if (stream.ranDry) {
        connection.headParsed = true;
        if (stream.needBytes)
            connection.needBytes = stream.needBytes;
        if (stream.routed && stream.interimEnd > 0 && !connection.continueSent) {
            connection.continueSent = true;
            connection.out.append(stream.output, 0, stream.interimEnd);
        }
        if (stream.chunked && !connection.chunked) {
            // Its end is found by scanning the chunks as they come; some may be here.
            connection.chunked = true;
            connection.chunks.at = connection.chunks.lineStart = connection.lineStart;
            if (const int status = scanChunks(connection)) {
                answerAlone(connection, status);
                return;
            }
            if (connection.needBytes && connection.in.size() >= connection.needBytes)
                parseRequest(connection, pass);
        }
        recharge(connection);
        return;
    }
    if (answered) {
        if (stream.routed && stream.interimEnd > 0)
            stream.output.erase(0, stream.interimEnd);
        if (connection.out.empty())
            connection.out = std::move(stream.output);
        else
            connection.out += stream.output;
    }
    connection.closeAfterWrite = !answered || closed || lastRequest || stream.closeAfterAnswer ||
                                 !stream.reachedHandler || connection.peerClosed;
    // The end of a chunked body is where the listener found it: cpp-httplib leaves the
    // last line end of an empty trailer unread.
    if (stream.reachedHandler)
        connection.in.eraseFront(connection.chunked ? connection.needBytes : stream.position());
    else
        connection.in.release();
    connection.phase = Connection::Phase::Answering;
    recharge(connection);
    // An answer its caller does not read stays queued: it counts like the rest.
    if (!withinBudget(connection)) {
        std::string().swap(connection.out);
        connection.closeAfterWrite = true;
        connection.in.release();
        recharge(connection);
    }
}

} // namespace pix::listener
