#pragma once
// The one HTTP(S) client of every deliverable, over libcurl. TLS peer and host are
// verified (TLS 1.2 at least), every request has connect and total time-outs, an answer
// is capped after decoding, and a client keeps its connection open across requests. Any
// HTTP status is returned as a response; only transport failures (an answer over the cap
// and a refused redirect included) throw TransportError, whose text says in Portuguese
// what failed and where (libcurl's own text goes to its detail).
#include "common/Error.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace common {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpSettings {
    std::string caBundle;            // CA file to trust; empty: the system's bundle
    long connectTimeoutMs = 10000;
    long timeoutMs = 60000;          // whole request
    // Largest answer body kept, counted after gzip/deflate/br decoding, so a small
    // compressed answer cannot unfold into gigabytes.
    std::size_t maxResponseBytes = 32u * 1024 * 1024;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;
    std::string basicUser, basicPassword;  // Basic authentication when basicUser is set
    std::string bearerToken;               // "Authorization: Bearer ..." when set
    // Optional client certificate (mutual TLS). certType "PEM" or "P12".
    std::string clientCert, clientKey, clientKeyPassword, clientCertType = "PEM";
    // Redirects stay within http and https, never go from https to http, and end after
    // ten hops. Credentials are not carried to another origin.
    bool followRedirects = false;
    // Asked for every hop's address before it is followed; false refuses the redirect.
    std::function<bool(const std::string& url)> checkRedirect;
    // A request that bills, registers, issues or cancels: it goes out at most once. It
    // may reuse an open connection, but where libcurl would send a request again by
    // itself (a reused connection that closed before any answer) it fails instead,
    // without connecting anew: a connection that dies under it is an unknown outcome
    // (TransportError). Only such a request is ever told as never sent
    // (TransportError::neverSent), and only when no attempt of it reached the peer.
    bool sendsOnce = false;
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers;
    std::string body;
    std::string effectiveUrl;

    bool isSuccess() const { return status >= 200 && status < 300; }
    // First header of that name, compared without case; empty when absent.
    std::string header(const std::string& name) const;
};

class HttpClient {
public:
    explicit HttpClient(HttpSettings settings = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpResponse send(const HttpRequest& request);

    const HttpSettings& settings() const { return m_settings; }
    void setSettings(const HttpSettings& settings) { m_settings = settings; }

private:
    struct Handle;
    // One request without following redirects; location receives the redirect's target.
    HttpResponse perform(const HttpRequest& request, std::string& location);

    HttpSettings m_settings;
    std::unique_ptr<Handle> m_handle;
};

// Percent-encoding (RFC 3986): letters, digits and the characters of `keep` stay,
// everything else is %XX. The default keeps the unreserved set only.
std::string urlEncode(const std::string& text, const std::string& keep = "-._~");
// application/x-www-form-urlencoded body from name/value pairs.
std::string formEncode(const HttpHeaders& fields);

} // namespace common
