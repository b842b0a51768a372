#pragma once
// The component's HTTP client and the encodings of what goes into addresses and token
// bodies. Not exported.
#include "Pix.h"

#include "common/HttpClient.h"

#include <string>

namespace pix {

struct TPixHTTP::Impl {
    explicit Impl(const TPixSettings& settings);
    void apply(const TPixSettings& settings);
    // Adds the client certificate and the custom headers. Raises HttpError for an error
    // status (with the answer's body) and for a request that did not complete.
    std::string send(common::HttpRequest request);

    common::HttpClient client;
    // Set by the certificate step or the host and kept for the later requests, as a TLS
    // layer keeps them.
    std::string clientCert, clientKey;
    common::HttpHeaders customHeaders;
};

// Percent-encoding of a value put into a path segment: '/', '?', '#' and '%' cannot
// change the address; RFC 3986 path characters (keys like a@b.com or +5586...) stay.
std::string encodePathSegment(const std::string& value);
// Percent-encoding of a query value: '&', '=', '+' and '#' are encoded, ':' stays.
std::string encodeQueryValue(const std::string& value);
// One name=value line of a form body by the HTML form rules: letters, digits and * - . _
// stay, a space becomes '+', every other byte %HH. A line without '=' is encoded whole.
std::string encodeFormLine(const std::string& line);

} // namespace pix
