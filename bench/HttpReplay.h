#pragma once
// The bare floor of a client's HTTP work: the requests a fake server recorded from the
// client, sent again byte for byte (method, target, headers, body) with libcurl on one
// kept connection. Host, Content-Length and Accept-Encoding are libcurl's own lines, set
// as the console's client sets them, so the server sees the same request and answers
// with the same encoding. Over https the connection is made as the console's client
// makes it: the peer and host verified against the given CA file, TLS 1.2 at least.
// Header lists are built when the requests are loaded, not while timing.
#include "FakeHttpServer.h"

#include <curl/curl.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

namespace benchsupport {

// What a sender decides about a request, one line per part, for comparing two senders.
// The server's notes on the peer's address and port (REMOTE_*, LOCAL_*) are left out:
// only the port differs between two connections.
inline std::string sentParts(const testsupport::RecordedRequest& r)
{
    std::string text = r.method + ' ' + r.target + '\n';
    for (const auto& [name, value] : r.headers)
        if (name.rfind("REMOTE_", 0) != 0 && name.rfind("LOCAL_", 0) != 0)
            text += name + ": " + value + '\n';
    return text + r.body + '\n';
}

inline std::string sentParts(const std::vector<testsupport::RecordedRequest>& requests)
{
    std::string text;
    for (const auto& r : requests)
        text += sentParts(r);
    return text;
}

class HttpReplay {
public:
    // caFile: the authority to trust over https; empty for plain http.
    explicit HttpReplay(std::string baseUrl, const std::string& caFile = {})
        : m_base(std::move(baseUrl)), m_caFile(caFile), m_curl(curl_easy_init())
    {
        if (!m_curl)
            throw std::runtime_error("curl_easy_init failed");
        if (!m_caFile.empty()) {
            curl_easy_setopt(m_curl, CURLOPT_CAINFO, m_caFile.c_str());
            curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
            curl_easy_setopt(m_curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
        }
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, keep);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &m_answer);
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_curl, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, 5000L);
    }
    ~HttpReplay()
    {
        for (auto& request : m_requests)
            curl_slist_free_all(request.headers);
        curl_easy_cleanup(m_curl);
    }
    HttpReplay(const HttpReplay&) = delete;
    HttpReplay& operator=(const HttpReplay&) = delete;

    void load(const std::vector<testsupport::RecordedRequest>& recorded)
    {
        for (const auto& r : recorded) {
            Request request{r.method, m_base + r.target, r.body, nullptr};
            for (const auto& [name, value] : r.headers)
                if (!isCurlsOwn(name))
                    request.headers = curl_slist_append(request.headers, (name + ": " + value).c_str());
            // As the console's client: no "Expect: 100-continue" round trip before a body.
            request.headers = curl_slist_append(request.headers, "Expect:");
            m_requests.push_back(std::move(request));
        }
    }
    std::size_t size() const { return m_requests.size(); }

    // Sends request i and keeps its answer; anything but a 2xx status stops the bench.
    const std::string& send(std::size_t i)
    {
        const Request& r = m_requests.at(i);
        m_answer.clear();
        curl_easy_setopt(m_curl, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, r.headers);
        if (r.method == "GET" && r.body.empty()) {
            curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, nullptr);
        } else {
            curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, r.body.data());
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        }
        CURLcode code = curl_easy_perform(m_curl);
        // The kept connection may have been closed by the server while the other side
        // ran (its keep-alive time is shorter than a side's run); a request that could
        // not be sent on it goes again on a new connection, as a client's would.
        if (code == CURLE_SEND_ERROR) {
            m_answer.clear();
            code = curl_easy_perform(m_curl);
        }
        long status = 0;
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
        if (code != CURLE_OK || status < 200 || status > 299)
            throw std::runtime_error("replay of " + r.method + ' ' + r.url + " failed: " +
                                     curl_easy_strerror(code) + ", status " + std::to_string(status));
        return m_answer;
    }

private:
    struct Request {
        std::string method, url, body;
        curl_slist* headers;
    };

    static bool isCurlsOwn(const std::string& name)
    {
        std::string lower;
        for (const char c : name)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower == "host" || lower == "content-length" || lower == "accept-encoding" ||
               name.rfind("REMOTE_", 0) == 0 || name.rfind("LOCAL_", 0) == 0;
    }

    static size_t keep(char* data, size_t size, size_t count, void* target)
    {
        static_cast<std::string*>(target)->append(data, size * count);
        return size * count;
    }

    std::string m_base;
    std::string m_caFile;
    CURL* m_curl;
    std::string m_answer;
    std::vector<Request> m_requests;
};

} // namespace benchsupport
