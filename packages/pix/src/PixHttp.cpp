/*
 * Wraps common::HttpClient for the Pix calls. Settings are copied from TPixSettings into the
 * client. Every request goes through Impl::send, which attaches the client certificate, the key
 * and the custom headers and turns a non-success status into HttpError. The timeout, CA bundle and
 * size accessors read and write the client's own settings object rather than a copy kept here. The
 * file also supplies the percent-encodings for path segments, query values and form bodies.
 */
#include "PixHttp.h"

#include "CommonErrors.h"

#include <algorithm>
#include <cctype>

namespace pix {

namespace {

common::HttpSettings httpSettings(const TPixSettings& settings)
{
    common::HttpSettings http;
    http.caBundle = settings.caBundle;
    http.connectTimeoutMs = settings.connectTimeoutMs;
    http.timeoutMs = settings.timeoutMs;
    http.maxResponseBytes = settings.maxResponseBytes;
    return http;
}

bool equalsNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string reasonPhrase(long status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Codes not listed fall back by class: 418 reads "Client Error" and 501 reads "Server Error".
    default: return status >= 500 ? "Server Error" : "Client Error";
    }
}

// The address without its query: the developer key travels there.
std::string withoutQuery(const std::string& url)
{
    // find_first_of returns npos when neither '?' nor '#' occurs, and substr(0, npos) then keeps
    // the whole address.
    return url.substr(0, url.find_first_of("?#"));
}

} // namespace

TPixHTTP::Impl::Impl(const TPixSettings& settings) : client(httpSettings(settings)) {}

void TPixHTTP::Impl::apply(const TPixSettings& settings)
{
    client.setSettings(httpSettings(settings));
}

std::string TPixHTTP::Impl::send(common::HttpRequest request)
{
    request.clientCert = clientCert;
    request.clientKey = clientKey;
    // Custom headers are appended after the headers the request already carries.
    request.headers.insert(request.headers.end(), customHeaders.begin(), customHeaders.end());
    const common::HttpResponse response = detail::translatingCommonErrors([&] { return client.send(request); });
    // The exception's message is the status line, e.g. "404 Not Found". The detail adds the
    // method, the address without its query and the first 300 bytes of the body, and the full body
    // travels in the exception as well.
    if (!response.isSuccess())
        throw HttpError(std::to_string(response.status) + " " + reasonPhrase(response.status),
                        request.method + " " + withoutQuery(request.url) + " HTTP " +
                            std::to_string(response.status) + ": " + response.body.substr(0, 300),
                        response.status, response.body);
    return response.body;
}

TPixHTTP::TPixHTTP(const TPixSettings& settings) : m_impl(std::make_unique<Impl>(settings)) {}
TPixHTTP::~TPixHTTP() = default;

long TPixHTTP::ConnectTimeoutMs() const { return m_impl->client.settings().connectTimeoutMs; }
long TPixHTTP::TimeoutMs() const { return m_impl->client.settings().timeoutMs; }
const std::string& TPixHTTP::CABundle() const { return m_impl->client.settings().caBundle; }
std::size_t TPixHTTP::MaxResponseBytes() const { return m_impl->client.settings().maxResponseBytes; }
const std::string& TPixHTTP::CertFile() const { return m_impl->clientCert; }
const std::string& TPixHTTP::KeyFile() const { return m_impl->clientKey; }
void TPixHTTP::SetCertFile(const std::string& value) { m_impl->clientCert = value; }
void TPixHTTP::SetKeyFile(const std::string& value) { m_impl->clientKey = value; }

void TPixHTTP::SetConnectTimeoutMs(long value)
{
    // Each setter copies the whole settings, changes one field and stores the copy back, so the
    // other values are kept.
    auto settings = m_impl->client.settings();
    settings.connectTimeoutMs = value;
    m_impl->client.setSettings(settings);
}

void TPixHTTP::SetTimeoutMs(long value)
{
    auto settings = m_impl->client.settings();
    settings.timeoutMs = value;
    m_impl->client.setSettings(settings);
}

void TPixHTTP::SetCABundle(const std::string& value)
{
    auto settings = m_impl->client.settings();
    settings.caBundle = value;
    m_impl->client.setSettings(settings);
}

void TPixHTTP::SetMaxResponseBytes(std::size_t value)
{
    auto settings = m_impl->client.settings();
    settings.maxResponseBytes = value;
    m_impl->client.setSettings(settings);
}

const std::vector<std::pair<std::string, std::string>>& TPixHTTP::CustomHeaders() const
{
    return m_impl->customHeaders;
}

void TPixHTTP::AddCustomHeader(const std::string& name, const std::string& value)
{
    // The frame's headers carry the token and the body's form; a second one would
    // contradict them. Line breaks would start another header.
    static const char* const frameHeaders[] = {"Accept",  "Accept-Encoding", "Authorization", "cache-control",
                                               "Connection", "Content-Length", "Content-Type",  "Expect",
                                               "Host",    "Transfer-Encoding"};
    // The comparison ignores case, so "content-type" is refused just like "Content-Type".
    for (const char* reserved : frameHeaders)
        if (equalsNoCase(name, reserved))
            throw Error("O cabeçalho " + name + " é definido pelo componente.");
    // An empty name is refused, as is a name with a space, tab, colon or line break, and a value
    // with CR or LF.
    if (name.empty() || name.find_first_of(" \t\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
        throw Error("Cabeçalho HTTP inválido: " + name + ".");
    m_impl->customHeaders.emplace_back(name, value);
}

void TPixHTTP::ClearCustomHeaders()
{
    m_impl->customHeaders.clear();
}

std::string encodePathSegment(const std::string& value)
{
    return common::urlEncode(value, "-._~!$&'()*+,;=:@");
}

std::string encodeQueryValue(const std::string& value)
{
    // Unlike encodePathSegment, '/' and '?' are kept here, as a query allows them, while '&', '='
    // and '+' are not in the kept set.
    return common::urlEncode(value, "-._~!$'()*,;:@/?");
}

std::string encodeFormLine(const std::string& line)
{
    auto encode = [](const std::string& text) {
        static const char hex[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                // The high nibble comes first, then the low one: byte 0xE9 gives "%E9" and '/'
                // gives "%2F".
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    };
    // Only the first '=' splits the line: "a=b=c" gives "a=b%3Dc".
    auto equals = line.find('=');
    if (equals == std::string::npos)
        return encode(line);
    return encode(line.substr(0, equals)) + "=" + encode(line.substr(equals + 1));
}

} // namespace pix
