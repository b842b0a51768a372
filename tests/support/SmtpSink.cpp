/*
 * Runs the sink script as a detached child process and reads back, from its temporary folder, what
 * it recorded. The constructor passes the options as command-line flags and waits for the port
 * file. The destructor sends SIGTERM and waits briefly for the process to go. messages() parses
 * one message-*.json file per accepted mail, decoding its base64 fields with OpenSSL, and events()
 * parses events.jsonl line by line. Both reread the folder on every call, so each reflects what
 * the sink has written so far.
 */
#include "SmtpSink.h"

#include "common/Process.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

// Debian's interpreter, where python3-aiosmtpd is installed, whatever python3 PATH finds.
constexpr const char* python = "/usr/bin/python3";

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// EVP_DecodeBlock writes 3 bytes for every 4 input characters, so the buffer is sized text.size()
// / 4 * 3 before decoding.
std::string fromBase64(const std::string& text)
{
    std::string out(text.size() / 4 * 3, '\0');
    const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (size < 0)
        throw std::runtime_error("sink wrote bad base64");
    // EVP_DecodeBlock counts the padding as data.
    size_t length = static_cast<size_t>(size);
    // A final group ending in "==" is returned as 3 bytes and cut here to 1; one ending in a
    // single "=" is cut to 2.
    if (text.size() >= 1 && text[text.size() - 1] == '=')
        --length;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        --length;
    out.resize(length);
    return out;
}

// Each char is passed to tolower as unsigned char, so bytes above 127 are valid arguments. Strings
// of different lengths never match.
bool sameNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// at() throws when an item lacks name or address, so a malformed sink file fails the caller
// instead of yielding empty fields.
std::vector<ReceivedMailbox> mailboxes(const nlohmann::json& list)
{
    std::vector<ReceivedMailbox> out;
    for (const auto& item : list)
        out.push_back({item.at("name").get<std::string>(), item.at("address").get<std::string>()});
    return out;
}

} // namespace

// GoogleTest picks up this overload to print a mailbox in assertion messages, as "name" <address>.
void PrintTo(const ReceivedMailbox& mailbox, std::ostream* out)
{
    *out << '"' << mailbox.name << "\" <" << mailbox.address << '>';
}

// Every matching header is kept, in header order, so repeated headers all appear; the vector is
// empty when none match.
std::vector<std::string> ReceivedMail::header(const std::string& name) const
{
    std::vector<std::string> values;
    for (const auto& [key, value] : headers)
        if (sameNoCase(key, name))
            values.push_back(value);
    return values;
}

SmtpSink::SmtpSink(SmtpSinkOptions options)
{
    const std::string portFile = m_dir.file("port");
    // The interpreter's full path comes first, then the script. Optional flags follow only for
    // options that differ from their defaults.
    std::vector<std::string> argv = {python, CARVOMEL_SMTP_SINK_SCRIPT, "--dir", m_dir.path().string(),
                                     "--port-file", portFile};
    if (!options.refuseRecipient.empty())
        argv.insert(argv.end(), {"--refuse", options.refuseRecipient});
    if (options.temporaryFailures > 0)
        argv.insert(argv.end(), {"--tempfail", std::to_string(options.temporaryFailures), "--tempfail-stage",
                                 options.temporaryFailureStage == SmtpSinkOptions::Stage::Data ? "data" : "rcpt"});
    if (options.dropAfterData)
        argv.push_back("--drop-after-data");
    if (options.tls != SmtpSinkOptions::Tls::None)
        argv.insert(argv.end(), {options.tls == SmtpSinkOptions::Tls::StartTls ? "--starttls" : "--implicit-tls",
                                 "--cert", options.certFile, "--key", options.keyFile});
    if (!options.authUser.empty())
        argv.insert(argv.end(), {"--auth-user", options.authUser, "--auth-password", options.authPassword});
    common::ProcessOptions spawn;
    spawn.searchPath = false;
    m_pid = common::startDetached(argv, spawn);

    // The sink writes the port only once it listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(portFile)) {
        // kill with signal 0 sends nothing and only tests that the pid still exists. A sink that
        // dies at start therefore fails at once instead of at the deadline.
        if (::kill(m_pid, 0) != 0)
            throw std::runtime_error("the SMTP sink ended before listening (is python3-aiosmtpd installed?)");
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            throw std::runtime_error("the SMTP sink did not start listening");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // stoi reads the number at the start of the file's text and throws when there is none.
    m_port = std::stoi(readFile(portFile));
}

SmtpSink::~SmtpSink()
{
    ::kill(m_pid, SIGTERM);
    // The detached waiter of common::startDetached reaps it; wait for that, briefly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 5 ms for at most 5 s; the destructor returns after that whether or not the
    // process is gone.
    while (::kill(m_pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::vector<ReceivedMail> SmtpSink::messages() const
{
    std::vector<std::filesystem::path> files;
    // directory_iterator gives no order, so the matching file names are collected and sorted to
    // return messages in a stable order.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("message-", 0) == 0 && entry.path().extension() == ".json")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<ReceivedMail> mails;
    for (const auto& file : files) {
        // Every field is read with at(), so a missing key throws out of messages().
        const auto json = nlohmann::json::parse(readFile(file));
        ReceivedMail mail;
        mail.mailFrom = json.at("mail_from").get<std::string>();
        mail.rcptTos = json.at("rcpt_tos").get<std::vector<std::string>>();
        mail.overTls = json.at("tls").get<bool>();
        mail.authenticatedAs = json.at("authenticated_as").get<std::string>();
        // raw and each part's content travel as base64 in the JSON and are decoded to bytes here.
        mail.raw = fromBase64(json.at("raw_b64").get<std::string>());
        for (const auto& header : json.at("headers"))
            mail.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
        mail.subject = json.at("subject").get<std::string>();
        mail.from = mailboxes(json.at("from"));
        mail.to = mailboxes(json.at("to"));
        mail.defects = json.at("defects").get<std::vector<std::string>>();
        for (const auto& part : json.at("parts"))
            mail.parts.push_back({part.at("content_type").get<std::string>(), part.at("charset").get<std::string>(),
                                  part.at("disposition").get<std::string>(), part.at("filename").get<std::string>(),
                                  part.at("transfer_encoding").get<std::string>(),
                                  fromBase64(part.at("content_b64").get<std::string>())});
        mails.push_back(std::move(mail));
    }
    return mails;
}

std::vector<nlohmann::json> SmtpSink::events() const
{
    std::vector<nlohmann::json> out;
    // events.jsonl holds one JSON object per line; blank lines are skipped.
    std::istringstream lines(readFile(m_dir.path() / "events.jsonl"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            out.push_back(nlohmann::json::parse(line));
    return out;
}

// Rereads all events on every call and counts those whose "event" field equals the given name,
// such as "rcpt" for each RCPT command seen.
int SmtpSink::count(const std::string& event) const
{
    const auto all = events();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const nlohmann::json& e) {
        return e.at("event").get<std::string>() == event;
    }));
}

} // namespace testsupport
