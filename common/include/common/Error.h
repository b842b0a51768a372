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
    // Whether any byte of the request may have reached the peer.
    enum class Delivery {
        Unknown,   // it may have: sent, partly sent, or sent and unanswered
        NotSent,   // provably not: the name did not resolve, the connection or its TLS
                   // handshake failed, the request was refused before it was sent
    };
    explicit TransportError(const std::string& message, std::string detail = {}, Delivery delivery = Delivery::Unknown)
        : Error(message, std::move(detail)), m_delivery(delivery) {}
    Delivery delivery() const noexcept { return m_delivery; }
    // A call that bills or registers may count as not made.
    bool neverSent() const noexcept { return m_delivery == Delivery::NotSent; }

private:
    Delivery m_delivery;
};

} // namespace common
