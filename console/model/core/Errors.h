#pragma once
// The console's errors: what() is the sentence the user sees, detail() what goes to
// the developer (driver text, HTTP status, URL without secrets). Slots never catch
// them except through runAction.
#include "common/Error.h"

#include <QString>

#include <stdexcept>
#include <string>

class Error : public std::runtime_error {
public:
    explicit Error(const QString& message, const QString& detail = {})
        : std::runtime_error(message.toStdString()), m_detail(detail) {}
    QString message() const { return QString::fromUtf8(what()); }
    const QString& detail() const noexcept { return m_detail; }

private:
    QString m_detail;
};

class DbError : public Error {
public:
    using Error::Error;
};

class ValidationError : public Error {
public:
    using Error::Error;
};

class HttpError : public Error {
public:
    using Error::Error;
};

// A request that bills, registers, issues or cancels provably never left this machine
// (common::TransportError::neverSent): nothing was made outside.
class RequestNotSent : public HttpError {
public:
    using HttpError::HttpError;
};

// Invalid text where a date or number was expected (the conversion error of an edit).
class ConversionError : public Error {
public:
    using Error::Error;
};

// The one conversion of a failure of the shared helpers (common::Error) into the
// console's own: the same user text, led by prefix when one is given, and the helper's
// detail unless the caller gives its own (a helper's detail may name a value the
// caller must keep out of the log). A transport failure becomes HttpError, and
// RequestNotSent when its request provably never left.
[[noreturn]] inline void throwConsoleError(const common::Error& e, const QString& prefix = {},
                                           const QString& detail = {})
{
    const QString message = prefix + QString::fromUtf8(e.what());
    const QString developer = detail.isEmpty() ? QString::fromStdString(e.detail()) : detail;
    if (const auto* transport = dynamic_cast<const common::TransportError*>(&e)) {
        if (transport->neverSent())
            throw RequestNotSent(message, developer);
        throw HttpError(message, developer);
    }
    throw Error(message, developer);
}

// Runs fn; a common::Error it raises comes out through throwConsoleError.
template <class Fn>
auto withConsoleErrors(Fn&& fn, const QString& detail = {}) -> decltype(fn())
{
    try {
        return fn();
    } catch (const common::Error& e) {
        throwConsoleError(e, {}, detail);
    }
}
