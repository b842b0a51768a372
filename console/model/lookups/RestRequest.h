#pragma once
// The fluent request builder of the console's services, over the one HTTP client:
//   RestRequest(settings).service("BrasilAPI").baseUrl(url).resource("/api/...")
//       .contentType("application/json").get();
// Every status comes back as a RestResponse; a transport failure (no connection, TLS,
// time-out) raises HttpError naming the service (RequestNotSent when a sendsOnce request
// provably never left).
#include "core/Errors.h"

#include "common/HttpClient.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <functional>
#include <memory>
#include <string>

struct RestResponse {
    long status = 0;
    std::string body;
    common::HttpHeaders headers;
    QString service;
    QString url;  // without query, for error details

    QString content() const { return QString::fromStdString(body); }
    // The body as a JSON object; HttpError naming the service when it is anything else.
    nlohmann::json jsonObject() const;
    // The error jsonObject raises for a body that is no JSON object.
    HttpError notAnObject() const;
    // The start of the body, for error details.
    QString bodyStart() const;
    // Whether the body nests objects and arrays no deeper than maxDepth, counted without
    // parsing (brackets inside strings do not count): a deep answer is refused before the
    // parser's recursion or a copy of it can exhaust the stack.
    bool nestsWithin(int maxDepth) const;
};

class RestRequest {
public:
    // A client of its own with these settings, or a shared one kept by the caller.
    explicit RestRequest(const common::HttpSettings& settings);
    explicit RestRequest(common::HttpClient& client);
    ~RestRequest();
    RestRequest(const RestRequest&) = delete;
    RestRequest& operator=(const RestRequest&) = delete;

    RestRequest& service(const QString& name);  // named in error texts
    RestRequest& baseUrl(const QString& url);
    RestRequest& resource(const QString& path);  // appended to the base as given
    RestRequest& header(const QString& name, const QString& value);
    RestRequest& contentType(const QString& type);
    RestRequest& accept(const QString& type);
    RestRequest& body(const std::string& text);
    RestRequest& jsonBody(const nlohmann::ordered_json& json);  // also sets the content type
    RestRequest& basicAuth(const QString& user, const QString& password);
    RestRequest& bearer(const QString& token);
    RestRequest& followRedirects(bool follow);  // within http and https, never https to http
    // Asked for every redirect hop's address before it is followed; false refuses it.
    RestRequest& checkRedirect(std::function<bool(const std::string& url)> check);
    // A request that bills, registers, issues or cancels: sent at most once, never
    // resent by the transport (common::HttpRequest::sendsOnce).
    RestRequest& sendsOnce();

    RestResponse get() { return send("GET"); }
    RestResponse post() { return send("POST"); }
    RestResponse put() { return send("PUT"); }
    RestResponse patch() { return send("PATCH"); }
    RestResponse del() { return send("DELETE"); }
    RestResponse send(const std::string& method);

private:
    std::unique_ptr<common::HttpClient> m_ownClient;
    common::HttpClient* m_client;
    common::HttpRequest m_request;
    QString m_service;
    QString m_baseUrl;
    QString m_resource;
};
