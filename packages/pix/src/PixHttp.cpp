#include "PixHttp.h"

#include <cctype>

namespace pix {

namespace {

common::HttpSettings httpSettings(const TPixSettings& settings)
{
    common::HttpSettings http;
    http.caBundle = settings.caBundle;
    http.connectTimeoutMs = settings.connectTimeoutMs;
    http.timeoutMs = settings.timeoutMs;
    return http;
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
    default: return status >= 500 ? "Server Error" : "Client Error";
    }
}

// The address without its query: the developer key travels there.
std::string withoutQuery(const std::string& url)
{
    return url.substr(0, url.find_first_of("?#"));
}

} // namespace

TPix::Http::Http(const TPixSettings& settings) : client(httpSettings(settings)) {}

void TPix::Http::apply(const TPixSettings& settings)
{
    client.setSettings(httpSettings(settings));
}

std::string TPix::Http::send(common::HttpRequest request)
{
    request.clientCert = clientCert;
    request.clientKey = clientKey;
    common::HttpResponse response;
    try {
        response = client.send(request);
    } catch (const common::Error& e) {
        throw HttpError(e.what(), e.detail(), 0, {});
    }
    if (!response.isSuccess())
        throw HttpError(std::to_string(response.status) + " " + reasonPhrase(response.status),
                        request.method + " " + withoutQuery(request.url) + " HTTP " +
                            std::to_string(response.status) + ": " + response.body.substr(0, 300),
                        response.status, response.body);
    return response.body;
}

std::string encodePathSegment(const std::string& value)
{
    return common::urlEncode(value, "-._~!$&'()*+,;=:@");
}

std::string encodeQueryValue(const std::string& value)
{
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
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    };
    auto equals = line.find('=');
    if (equals == std::string::npos)
        return encode(line);
    return encode(line.substr(0, equals)) + "=" + encode(line.substr(equals + 1));
}

} // namespace pix
