/*
 * Implements the request builder and its response. The setters only record service, address,
 * headers, body and transport options; send joins base and resource, hands the request to the
 * client and returns every status unchanged. Transport failures become console errors naming the
 * service. The response helpers parse the body as an object, measure its nesting without parsing
 * and cut a short excerpt for error texts.
 */
#include "lookups/RestRequest.h"

nlohmann::json RestResponse::jsonObject() const
{
    // Parsing with exceptions off yields a discarded value on bad JSON, so malformed text and a
    // valid non-object, such as an array, raise the same error.
    nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        throw notAnObject();
    return json;
}

HttpError RestResponse::notAnObject() const
{
    return HttpError(QStringLiteral("Resposta inválida de %1.").arg(service),
                     QStringLiteral("%1 status %2: %3").arg(url).arg(status).arg(bodyStart()));
}

// Counts bracket depth in one pass. For {"a":[1,"]"]} the depth peaks at 2: the bracket inside the
// string is skipped, and a backslash makes the next character inert, so \" does not end a string.
bool RestResponse::nestsWithin(int maxDepth) const
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : body) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // The check happens on each opening bracket, so a body nested one level too deep is
            // refused as soon as that level opens.
            if (++depth > maxDepth)
                return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

QString RestResponse::bodyStart() const
{
    // This is the first 200 bytes of the body, or all of it when the body is shorter.
    return QString::fromUtf8(body.substr(0, 200));
}

// m_ownClient is declared before m_client, so it is built first and m_client can take its address.
RestRequest::RestRequest(const common::HttpSettings& settings)
    : m_ownClient(std::make_unique<common::HttpClient>(settings)), m_client(m_ownClient.get())
{
}

// The borrowed client is not owned, and it must outlive this request.
RestRequest::RestRequest(common::HttpClient& client) : m_client(&client) {}

RestRequest::~RestRequest() = default;

RestRequest& RestRequest::service(const QString& name)
{
    m_service = name;
    return *this;
}

RestRequest& RestRequest::baseUrl(const QString& url)
{
    m_baseUrl = url;
    return *this;
}

RestRequest& RestRequest::resource(const QString& path)
{
    m_resource = path;
    return *this;
}

RestRequest& RestRequest::header(const QString& name, const QString& value)
{
    // Headers are appended, so setting the same name twice sends it twice.
    m_request.headers.emplace_back(name.toStdString(), value.toStdString());
    return *this;
}

RestRequest& RestRequest::contentType(const QString& type)
{
    return header(QStringLiteral("Content-Type"), type);
}

RestRequest& RestRequest::accept(const QString& type)
{
    return header(QStringLiteral("Accept"), type);
}

RestRequest& RestRequest::body(const std::string& text)
{
    m_request.body = text;
    return *this;
}

RestRequest& RestRequest::jsonBody(const nlohmann::ordered_json& json)
{
    // ordered_json keeps the keys in insertion order in the sent text.
    m_request.body = json.dump();
    return contentType(QStringLiteral("application/json"));
}

RestRequest& RestRequest::basicAuth(const QString& user, const QString& password)
{
    m_request.basicUser = user.toStdString();
    m_request.basicPassword = password.toStdString();
    return *this;
}

RestRequest& RestRequest::bearer(const QString& token)
{
    m_request.bearerToken = token.toStdString();
    return *this;
}

RestRequest& RestRequest::followRedirects(bool follow)
{
    m_request.followRedirects = follow;
    return *this;
}

RestRequest& RestRequest::checkRedirect(std::function<bool(const std::string& url)> check)
{
    m_request.checkRedirect = std::move(check);
    return *this;
}

RestRequest& RestRequest::sendsOnce()
{
    m_request.sendsOnce = true;
    return *this;
}

RestResponse RestRequest::send(const std::string& method)
{
    m_request.method = method;
    // The two parts are joined with no separator added, so the base or the resource must supply
    // the slash.
    const QString url = m_baseUrl + m_resource;
    m_request.url = url.toStdString();
    RestResponse response;
    // Without a service name, error texts name the base address instead.
    response.service = m_service.isEmpty() ? m_baseUrl : m_service;
    response.url = url.left(url.indexOf(u'?'));  // all of it when there is no query
    try {
        // Every HTTP status, including errors, is returned to the caller; only a failure to
        // exchange the request reaches the catch.
        common::HttpResponse answer = m_client->send(m_request);
        response.status = answer.status;
        response.body = std::move(answer.body);
        response.headers = std::move(answer.headers);
    } catch (const common::TransportError& e) {
        // The transport error is converted with the service name as the message prefix.
        throwConsoleError(e, response.service + QStringLiteral(": "));
    }
    return response;
}
