#pragma once
// The console's errors: what() is the sentence the user sees, detail() what goes to
// the developer (driver text, HTTP status, URL without secrets). Slots never catch
// them except through runAction.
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

// Invalid text where a date or number was expected (the conversion error of an edit).
class ConversionError : public Error {
public:
    using Error::Error;
};
