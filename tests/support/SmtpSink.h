#pragma once
// The SMTP sink of the tests: smtp_sink.py beside this file, run with Debian's
// python3-aiosmtpd on 127.0.0.1 and a free port, started by the constructor and
// stopped by the destructor. It records every SMTP event and every message it
// accepts; messages come back as Python's email package reads them (decoded headers,
// each leaf part's decoded bytes), so tests compare what a mail reader would see.
// The sink writes an event and a message before it answers the command, so everything
// a finished send caused is there when the send returns.
#include "TempDir.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testsupport {

struct SmtpSinkOptions {
    enum class Tls { None, StartTls, Implicit };
    enum class Stage { Recipient, Data };

    std::string refuseRecipient;       // answered 550 at RCPT
    int temporaryFailures = 0;         // the first N transactions are answered 451 ...
    Stage temporaryFailureStage = Stage::Recipient;  // ... at RCPT or after the data
    bool dropAfterData = false;        // take and store the message, close without answering
    Tls tls = Tls::None;
    std::string certFile, keyFile;     // the server's certificate when tls is on
    std::string authUser, authPassword;  // AUTH PLAIN and LOGIN offered, also without TLS
};

struct ReceivedPart {
    std::string contentType;       // "text/plain", lower case
    std::string charset;
    std::string disposition;       // "inline", "attachment" or empty
    std::string filename;          // decoded
    std::string transferEncoding;
    std::string content;           // decoded bytes
};

struct ReceivedMailbox {
    std::string name, address;
    bool operator==(const ReceivedMailbox&) const = default;
};
void PrintTo(const ReceivedMailbox& mailbox, std::ostream* out);

struct ReceivedMail {
    std::string mailFrom;
    std::vector<std::string> rcptTos;
    bool overTls = false;
    std::string authenticatedAs;
    std::string raw;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, values decoded
    std::string subject;                                        // decoded
    std::vector<ReceivedMailbox> from, to;
    std::vector<std::string> defects;  // what the email package found wrong
    std::vector<ReceivedPart> parts;   // leaf parts in order

    // Decoded values of every header of that name (case-insensitive).
    std::vector<std::string> header(const std::string& name) const;
};

class SmtpSink {
public:
    explicit SmtpSink(SmtpSinkOptions options = {});
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    int port() const { return m_port; }
    std::vector<ReceivedMail> messages() const;
    // Every event so far, each an object with "event" (connect, ehlo, auth, mail, rcpt,
    // data) and its fields.
    std::vector<nlohmann::json> events() const;
    int count(const std::string& event) const;

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace testsupport
