#pragma once
// Sends one e-mail at a time over SMTP (libcurl, MIME through curl_mime): implicit TLS,
// required STARTTLS or plain, as the server settings say, with the server's certificate
// and host name verified whenever TLS is on. A send is tried up to `attempts` times, but
// only while the server cannot have taken the message; a message it may have taken is
// never sent again. Header values lose CR and LF, non-ASCII text goes out as RFC 2047
// encoded words, and the recipient must be exactly one address.
// Throws MailError: what() is the user's text in Portuguese, detail() the SMTP outcome
// for the log. The password of a send is never part of either, and nothing is logged.
#include "common/Error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

class MailError : public Error {
public:
    using Error::Error;
};

// The mail server, as the issuer settings of the installation describe it.
struct SmtpServer {
    std::string host;
    int port = 25;
    std::string user;   // AUTH user name; AUTH is used when it and the send's password are set
    bool ssl = false;   // TLS from the first byte (smtps); wins over tls when both are set
    bool tls = false;   // STARTTLS, required: a server that does not offer it gets nothing
};

// How this installation sends mail.
struct SmtpOptions {
    std::string caBundle;                 // CA file to trust; empty: the system's bundle
    long connectTimeoutMs = 10000;
    long timeoutMs = 120000;              // one attempt, from connecting to the server's last answer
    int attempts = 3;
    long retryPauseMs = 2000;             // pause before an attempt is repeated
    std::uintmax_t maxAttachmentBytes = 20u * 1024u * 1024u;  // per file
};

struct MailAddress {
    std::string name;     // display name, UTF-8; may be empty
    std::string address;  // one addr-spec (local@domain), ASCII
};

enum class AttachmentDisposition { Attachment, Inline };

struct MailAttachment {
    std::string path;  // the part is named by the file's name
    AttachmentDisposition disposition = AttachmentDisposition::Attachment;
};

struct MailMessage {
    MailAddress from;
    MailAddress to;
    std::string subject;  // UTF-8
    std::string body;     // plain text, UTF-8; lines end in "\n" or "\r\n"
    std::vector<MailAttachment> attachments;
};

class SmtpMailer {
public:
    using Pause = std::function<void(std::chrono::milliseconds)>;

    explicit SmtpMailer(SmtpServer server, SmtpOptions options = {});

    // Replaces the sleep between attempts (tests record it instead of waiting).
    void setPause(Pause pause) { m_pause = std::move(pause); }

    // Sends the message. The password serves this send only: it is handed to the
    // connection of each attempt and never stored in the mailer.
    // Attachments are read whole before the first attempt: a missing file or one above
    // maxAttachmentBytes ends the send before anything reaches the server.
    void send(const MailMessage& message, std::string_view password) const;

    const SmtpServer& server() const { return m_server; }
    const SmtpOptions& options() const { return m_options; }

private:
    SmtpServer m_server;
    SmtpOptions m_options;
    Pause m_pause;
};

} // namespace common
