#include "common/HttpClient.h"

#include "CurlGlobal.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <string_view>

namespace common {

namespace {

bool equalsNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The answer body up to the client's cap; a piece that would pass it ends the transfer.
struct BodySink {
    std::string& body;
    std::size_t limit;
    bool exceeded = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* target)
{
    auto* sink = static_cast<BodySink*>(target);
    const size_t n = size * count;
    if (n > sink->limit - sink->body.size()) {
        sink->exceeded = true;
        return 0;  // libcurl stops with CURLE_WRITE_ERROR
    }
    sink->body.append(data, n);
    return n;
}

// The attempts libcurl makes of one request. libcurl calls its pre-request callback
// before each attempt goes out, once the connection is up or reused: from the first
// call on, the request may have reached the service. It sends a request again by
// itself when a reused connection closes before any answer ("Connection died,
// retrying a fresh connect"): for a request that goes out once, the reconnect is
// stopped as its socket is made (CURLE_ABORTED_BY_CALLBACK) and any further attempt
// refused, so nothing is sent again and no other peer (a closed port, another
// certificate) is met. The request itself can still reuse the open connection, and
// its body goes with its head.
struct Attempts {
    bool sendsOnce = false;
    int made = 0;
};

int countAttempt(void* attempts, char*, char*, int, int)
{
    auto* a = static_cast<Attempts*>(attempts);
    return ++a->made == 1 || !a->sendsOnce ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

int refuseReconnect(void* attempts, curl_socket_t, curlsocktype)
{
    return static_cast<Attempts*>(attempts)->made == 0 ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
}

size_t writeHeader(char* data, size_t size, size_t count, void* target)
{
    auto* response = static_cast<HttpResponse*>(target);
    // Read in place: only the name and the value are copied out.
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        response->headers.clear();  // a new response (after a redirect or 100-continue)
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        if (response->headers.capacity() == 0)
            response->headers.reserve(16);
        response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

// RFC 4648 base64 of text, as a Basic authentication header carries it.
std::string base64(const std::string& text)
{
    std::string out(4 * ((text.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(std::max(written, 0)));
    return out;
}

// URL without user info or query, for error details that must not carry secrets.
std::string safeUrl(const std::string& url)
{
    auto cut = url.find_first_of("?#");
    std::string base = url.substr(0, cut);
    auto scheme = base.find("://");
    auto at = base.find('@', scheme == std::string::npos ? 0 : scheme + 3);
    if (scheme != std::string::npos && at != std::string::npos)
        base = base.substr(0, scheme + 3) + base.substr(at + 1);
    return base;
}

struct UrlParts {
    std::string scheme, host, port;
};

// Scheme, host and port (the scheme's default when none is written), as libcurl reads them.
std::optional<UrlParts> urlParts(const std::string& url)
{
    CURLU* handle = curl_url();
    if (!handle)
        return std::nullopt;
    std::optional<UrlParts> parts;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        auto part = [handle](CURLUPart which, unsigned flags) {
            char* text = nullptr;
            std::string value;
            if (curl_url_get(handle, which, &text, flags) == CURLUE_OK && text)
                value = text;
            curl_free(text);
            return value;
        };
        parts = UrlParts{part(CURLUPART_SCHEME, 0), part(CURLUPART_HOST, 0), part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
        for (auto* text : {&parts->scheme, &parts->host})
            std::transform(text->begin(), text->end(), text->begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    curl_url_cleanup(handle);
    return parts;
}

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

constexpr int maxRedirects = 10;

[[noreturn]] void refuseRedirect(const HttpRequest& request, const std::string& target, const std::string& why)
{
    throw TransportError("Falha na comunicação com " + safeUrl(request.url) + ": redirecionamento para " +
                             safeUrl(target) + " recusado.",
                         request.method + " " + safeUrl(request.url) + " redirect to " + safeUrl(target) + ": " + why);
}

// Turns the request into the next hop's: checks the target and drops what must not follow it.
void followTo(HttpRequest& hop, long status, const std::string& target)
{
    const auto from = urlParts(hop.url);
    const auto to = urlParts(target);
    if (!from || !to || (to->scheme != "http" && to->scheme != "https"))
        refuseRedirect(hop, target, "not an http or https address");
    // TLS once asked for is never given up on the way.
    if (from->scheme == "https" && to->scheme != "https")
        refuseRedirect(hop, target, "https to http");
    if (hop.checkRedirect && !hop.checkRedirect(target))
        refuseRedirect(hop, target, "refused by the caller's check");
    if (from->scheme != to->scheme || from->host != to->host || from->port != to->port) {
        // Credentials belong to the origin they were given for.
        hop.basicUser.clear();
        hop.basicPassword.clear();
        hop.bearerToken.clear();
        std::erase_if(hop.headers, [](const auto& header) { return equalsNoCase(header.first, "Authorization"); });
    }
    // The methods browsers and libcurl use: 303 always asks with GET, 301 and 302 turn a POST into a GET.
    if ((status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST")) {
        hop.method = "GET";
        hop.body.clear();
    }
    hop.url = target;
}

// Where a connection goes, as the user reads it: the host, and the port when the address
// names one other than its scheme's.
std::string hostOf(const std::string& url)
{
    const auto parts = urlParts(url);
    if (!parts || parts->host.empty())
        return safeUrl(url);
    const bool usual = (parts->scheme == "https" && parts->port == "443") || (parts->scheme == "http" && parts->port == "80");
    return usual ? parts->host : parts->host + ":" + parts->port;
}

// What a failed transfer tells the user, in Portuguese, and whether its request can have
// left: only a request libcurl never resends (sendsOnce) can tell, since libcurl may have
// sent any other once already on a reused connection before failing anew.
struct Failure {
    std::string message;
    TransportError::Delivery delivery = TransportError::Delivery::Unknown;
};

Failure failureOf(CURL* curl, CURLcode code, const HttpRequest& request, const Attempts& attempts)
{
    const std::string host = hostOf(request.url);
    const std::string address = safeUrl(request.url);
    const auto failed = [&](const std::string& why) {
        return Failure{"Falha na comunicação com " + address + ": " + why + ".", TransportError::Delivery::Unknown};
    };
    // Nothing went out while no attempt reached the pre-request callback. After one did,
    // a connection that fails is libcurl's own reconnect, made because the first
    // attempt's connection closed unanswered: the service may have acted on it.
    const auto notSent = [&](const std::string& message) {
        if (attempts.made > 0)
            return failed("o servidor fechou a conexão sem responder");
        return Failure{message, TransportError::Delivery::NotSent};
    };
    const auto notConnected = [&](const std::string& why) {
        return notSent("Não foi possível conectar a " + host + ": " + why + ".");
    };
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return notConnected("nome não encontrado");
    case CURLE_COULDNT_CONNECT: {
        long error = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &error);
        if (error == ECONNREFUSED)
            return notConnected("conexão recusada");
        if (error == ETIMEDOUT)
            return notConnected("tempo esgotado");
        if (error == ENETUNREACH || error == EHOSTUNREACH)
            return notConnected("endereço inacessível");
        return notConnected("conexão não estabelecida");
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
        return notConnected("falha de TLS/certificado");
    case CURLE_UNSUPPORTED_PROTOCOL:
        return notSent("Falha na comunicação com " + address + ": só http e https são permitidos.");
    case CURLE_URL_MALFORMAT:
        return notSent("Endereço inválido: " + address + ".");
    case CURLE_OPERATION_TIMEDOUT:
        // A reused connection reads a connect time of 0: only the attempts tell.
        if (attempts.made == 0)
            return notConnected("tempo esgotado");
        return failed("tempo esgotado sem resposta");
    case CURLE_GOT_NOTHING:
    case CURLE_ABORTED_BY_CALLBACK:  // a reused connection closed unanswered; not sent again
        return failed("o servidor fechou a conexão sem responder");
    case CURLE_RECV_ERROR: {
        curl_off_t received = 0;
        curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
        long headers = 0;
        curl_easy_getinfo(curl, CURLINFO_HEADER_SIZE, &headers);
        return failed(received > 0 || headers > 0 ? "a conexão caiu durante a resposta"
                                                  : "o servidor fechou a conexão sem responder");
    }
    case CURLE_SEND_ERROR:
        return failed("a conexão caiu durante o envio");
    case CURLE_PARTIAL_FILE:
        return failed("a resposta veio incompleta");
    case CURLE_SSL_CLIENTCERT:
        return failed("o servidor recusou o certificado do cliente");
    default:
        return failed("erro " + std::to_string(static_cast<int>(code)) + " do cliente HTTP");
    }
}

} // namespace

struct HttpClient::Handle {
    CURL* curl = nullptr;
    Handle()
    {
        detail::initCurlOnce();
        curl = curl_easy_init();
    }
    ~Handle() { curl_easy_cleanup(curl); }
};

std::string HttpResponse::header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (equalsNoCase(key, name))
            return value;
    return {};
}

HttpClient::HttpClient(HttpSettings settings)
    : m_settings(std::move(settings)), m_handle(std::make_unique<Handle>())
{
    if (!m_handle->curl)
        throw TransportError("Falha ao iniciar o cliente HTTP.", "curl_easy_init failed");
}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::send(const HttpRequest& request)
{
    std::string location;
    if (!request.followRedirects)
        return perform(request, location);
    // Redirects are followed here rather than by libcurl, so that every hop is checked.
    HttpRequest hop = request;
    for (int redirects = 0;; ++redirects) {
        location.clear();
        HttpResponse response = perform(hop, location);
        if (location.empty() || !isRedirect(response.status))
            return response;
        if (redirects == maxRedirects)
            refuseRedirect(hop, location, "more than " + std::to_string(maxRedirects) + " redirects");
        followTo(hop, response.status, location);
    }
}

HttpResponse HttpClient::perform(const HttpRequest& request, std::string& location)
{
    CURL* curl = m_handle->curl;
    curl_easy_reset(curl);  // keeps the connection cache, drops last request's options

    HttpResponse response;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, m_settings.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, m_settings.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // gzip/deflate decoded
    if (!m_settings.caBundle.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_settings.caBundle.c_str());
    if (!request.clientCert.empty()) {
        curl_easy_setopt(curl, CURLOPT_SSLCERT, request.clientCert.c_str());
        curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, request.clientCertType.c_str());
        if (!request.clientKey.empty())
            curl_easy_setopt(curl, CURLOPT_SSLKEY, request.clientKey.c_str());
        if (!request.clientKeyPassword.empty())
            curl_easy_setopt(curl, CURLOPT_KEYPASSWD, request.clientKeyPassword.c_str());
    }

    struct curl_slist* headerList = nullptr;
    auto addHeader = [&headerList](const std::string& line) {
        headerList = curl_slist_append(headerList, line.c_str());
    };
    if (!request.bearerToken.empty())
        addHeader("Authorization: Bearer " + request.bearerToken);
    // Basic authentication written as libcurl writes it, and as it does only when no
    // Authorization header is given otherwise: handing libcurl the user and password
    // instead cost each such request some 40k instructions of its own.
    const bool authorizationGiven =
        !request.bearerToken.empty() || std::any_of(request.headers.begin(), request.headers.end(), [](const auto& h) {
            return equalsNoCase(h.first, "Authorization");
        });
    if (!request.basicUser.empty() && !authorizationGiven)
        addHeader("Authorization: Basic " + base64(request.basicUser + ':' + request.basicPassword));
    bool hasExpect = false;
    for (const auto& [name, value] : request.headers) {
        hasExpect = hasExpect || equalsNoCase(name, "Expect");
        // "Name;" sends a header with an empty value; "Name:" would remove it.
        addHeader(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!hasExpect)
        addHeader("Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);

    const std::string& method = request.method;
    Attempts attempts{request.sendsOnce};
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, countAttempt);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &attempts);
    if (request.sendsOnce) {
        curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, refuseReconnect);
        curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &attempts);
    }
    // A GET that carries a body (some lookup services document one) goes out as a
    // custom GET with the body; a plain GET stays a plain GET.
    if (method == "GET" && request.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    BodySink sink{response.body, m_settings.maxResponseBytes};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);

    CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headerList);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (sink.exceeded) {
        const std::string limit = std::to_string(m_settings.maxResponseBytes);
        throw TransportError("Falha na comunicação com " + safeUrl(request.url) +
                                 ": resposta maior que o limite de " + limit + " bytes.",
                             request.method + " " + safeUrl(request.url) + " answer over " + limit + " bytes");
    }
    if (code != CURLE_OK) {
        const std::string text = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        const Failure failure = failureOf(curl, code, request, attempts);
        throw TransportError(failure.message,
                             request.method + " " + safeUrl(request.url) + " curl " + std::to_string(code) + ": " + text,
                             request.sendsOnce ? failure.delivery : TransportError::Delivery::Unknown);
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective)
        response.effectiveUrl = effective;
    char* redirect = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect);
    location = redirect ? redirect : "";
    return response;
}

std::string urlEncode(const std::string& text, const std::string& keep)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string formEncode(const HttpHeaders& fields)
{
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty())
            out += '&';
        out += urlEncode(name) + '=' + urlEncode(value);
    }
    return out;
}

} // namespace common
