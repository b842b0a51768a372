#pragma once
// Failures of the shared helpers: what() is the sentence a user may see,
// detail() what a developer needs (never a secret).
#include <stdexcept>
#include <string>

namespace common {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::string detail = {})
        : std::runtime_error(message), m_detail(std::move(detail)) {}
    const std::string& detail() const noexcept { return m_detail; }

private:
    std::string m_detail;
};

// The request did not complete: no connection, TLS failure, time-out, refused protocol.
class TransportError : public Error {
public:
    using Error::Error;
};

} // namespace common
