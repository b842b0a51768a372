#include "common/SmtpMailer.h"

#include "CurlGlobal.h"
#include "common/HttpClient.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace common {

namespace {

constexpr std::string_view hiddenSecret = "***";

// ---- header text ----------------------------------------------------------------

// A CR or LF in a header value would start a header of the caller's choosing (a Bcc,
// a second To); a NUL would cut the value short inside libcurl.
std::string withoutLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '\0')
            out += c;
    return out;
}

bool isPrintableAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::string base64(std::string_view bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(written));
    return out;
}

// Length of the UTF-8 sequence that starts with this byte; a stray byte counts as one.
size_t sequenceLength(unsigned char lead)
{
    if (lead >= 0xf0 && lead < 0xf8)
        return 4;
    if (lead >= 0xe0)
        return lead < 0xf0 ? 3 : 1;
    if (lead >= 0xc0)
        return 2;
    return 1;
}

// RFC 2047 "B" encoded words, each at most 39 bytes of text (52 characters of base64)
// so that "Subject: " and one word fit in a 78-character line. Words end on character
// boundaries: a reader decodes each word on its own.
std::vector<std::string> encodedWords(std::string_view text)
{
    constexpr size_t maxBytes = 39;
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size()) {
            const size_t next = std::min(text.size(), end + sequenceLength(static_cast<unsigned char>(text[end])));
            if (next - start > maxBytes && end > start)
                break;
            end = next;
        }
        words.push_back("=?UTF-8?B?" + base64(text.substr(start, end - start)) + "?=");
        start = end;
    }
    return words;
}

// Plain text stays readable where it can: printable ASCII that cannot be mistaken for
// an encoded word and fits in one line. Anything else becomes encoded words, one per
// folded line.
bool needsEncoding(std::string_view text)
{
    return !isPrintableAscii(text) || text.find("=?") != std::string_view::npos || text.size() > 60;
}

std::string encodedText(std::string_view text)
{
    std::string out;
    for (const auto& word : encodedWords(text)) {
        if (!out.empty())
            out += "\r\n ";
        out += word;
    }
    return out;
}

std::string unstructured(const std::string& value)
{
    const std::string text = withoutLineBreaks(value);
    return needsEncoding(text) ? encodedText(text) : text;
}

std::string quotedString(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

std::string mailbox(const MailAddress& who, const std::string& address)
{
    const std::string name = withoutLineBreaks(who.name);
    if (name.empty())
        return address;
    return (needsEncoding(name) ? encodedText(name) : quotedString(name)) + " <" + address + ">";
}

// ---- addresses, server ------------------------------------------------------------

bool isAtext(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// One addr-spec with a dot-atom local part and a host name (RFC 5321 limits). Lists,
// display names, angle brackets, quotes and comments are refused, so what reaches the
// envelope and the header is exactly one mailbox.
bool isSingleAddress(std::string_view address)
{
    const size_t at = address.find('@');
    if (address.size() > 254 || at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos)
        return false;
    const std::string_view local = address.substr(0, at);
    const std::string_view domain = address.substr(at + 1);
    if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.' ||
        local.find("..") != std::string_view::npos ||
        !std::all_of(local.begin(), local.end(), [](char c) { return c == '.' || isAtext(c); }))
        return false;
    if (domain.empty() || domain.size() > 253)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t dot = domain.find('.', start);
        const std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }))
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Outside text (what the user typed, a server's reply) safe to show in a message: one
// line, at most `limit` bytes, cut on a character boundary.
std::string shown(std::string_view text, size_t limit = 100)
{
    std::string line = withoutLineBreaks(text);
    if (line.size() <= limit)
        return line;
    size_t end = 0;
    while (end < line.size()) {
        const size_t next = end + sequenceLength(static_cast<unsigned char>(line[end]));
        if (next > limit)
            break;
        end = next;
    }
    return line.substr(0, end) + "...";
}

std::string checkedAddress(const std::string& address, const char* role)
{
    const std::string clean = trimmed(address);
    if (!isSingleAddress(clean))
        throw MailError(std::string("E-mail do ") + role + " inválido: \"" + shown(address) + "\".",
                        std::string(role) + " address is not one addr-spec");
    return clean;
}

// Only the characters of a host name or an IP address, so that a stored host cannot
// carry a user, a path or another scheme into the URL.
std::string serverUrl(const SmtpServer& server)
{
    const std::string host = trimmed(server.host);
    if (host.empty())
        throw MailError("Servidor SMTP não configurado.", "empty SMTP host");
    const bool isName = std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    });
    const bool isIpv6 = host.find(':') != std::string::npos && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
    if (!isName && !isIpv6)
        throw MailError("Servidor SMTP inválido: \"" + shown(host) + "\".", "SMTP host with other characters");
    if (server.port < 1 || server.port > 65535)
        throw MailError("Porta do servidor SMTP inválida: " + std::to_string(server.port) + ".", "SMTP port out of range");
    return std::string(server.ssl ? "smtps://" : "smtp://") + (isIpv6 ? "[" + host + "]" : host) + ":" +
           std::to_string(server.port);
}

// ---- message parts ----------------------------------------------------------------

std::string rfc5322Date(std::time_t now)
{
    // Day and month names are fixed English words: strftime would follow the locale.
    static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string messageId(std::time_t now, const std::string& fromAddress)
{
    unsigned char random[12];
    if (RAND_bytes(random, sizeof random) != 1)
        throw MailError("Falha ao preparar o e-mail.", "RAND_bytes failed");
    static const char hex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : random) {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    return "<" + id + "." + std::to_string(now) + fromAddress.substr(fromAddress.find('@')) + ">";
}

// Quoted-printable keeps CR LF pairs as line breaks and encodes a lone CR or LF, so every
// line end becomes CR LF first.
std::string crlfLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string lowerExtension(const std::string& name)
{
    std::string ext = std::filesystem::path(name).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

std::string contentTypeFor(const std::string& name)
{
    static const std::array<std::pair<const char*, const char*>, 6> types = {{
        {".xml", "application/xml"}, {".pdf", "application/pdf"}, {".txt", "text/plain"},
        {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
    }};
    const std::string ext = lowerExtension(name);
    for (const auto& [suffix, type] : types)
        if (ext == suffix)
            return type;
    return "application/octet-stream";
}

struct LoadedAttachment {
    std::vector<std::string> headers;  // Content-Type and Content-Disposition
    std::string bytes;
};

std::string sizeText(std::uintmax_t bytes)
{
    constexpr std::uintmax_t mib = 1024 * 1024;
    return bytes % mib == 0 ? std::to_string(bytes / mib) + " MiB" : std::to_string(bytes) + " bytes";
}

LoadedAttachment loadAttachment(const MailAttachment& attachment, std::uintmax_t limit)
{
    namespace fs = std::filesystem;
    const fs::path path(attachment.path);
    const std::string name = withoutLineBreaks(path.filename().string());
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        throw MailError("Anexo não encontrado: " + shown(attachment.path) + ".", "not a regular file");
    const auto size = fs::file_size(path, error);
    if (error)
        throw MailError("Não foi possível ler o anexo " + shown(name) + ".", error.message());
    if (size > limit)
        throw MailError("O anexo " + shown(name) + " passa do tamanho máximo de " + sizeText(limit) + ".",
                        "attachment of " + std::to_string(size) + " bytes, limit " + std::to_string(limit));
    std::ifstream in(path, std::ios::binary);
    LoadedAttachment loaded;
    loaded.bytes.resize(static_cast<size_t>(size));
    // A file that changes size between the check and the read is refused rather than
    // sent cut or beyond the limit.
    in.read(loaded.bytes.data(), static_cast<std::streamsize>(size));
    if (!in || in.peek() != std::ifstream::traits_type::eof())
        throw MailError("Não foi possível ler o anexo " + shown(name) + ".", "short read or file changed while read");
    // Plain names as quoted strings; others as RFC 2231 in the disposition and, for
    // readers that only look at the type, as encoded words in its name. Each parameter
    // goes on a folded line of its own, so the lines stay short.
    const bool plain = isPrintableAscii(name);
    std::string encodedName;
    for (const auto& word : encodedWords(name))
        encodedName += (encodedName.empty() ? "" : " ") + word;
    loaded.headers = {
        "Content-Type: " + contentTypeFor(name) + ";\r\n name=" + (plain ? quotedString(name) : "\"" + encodedName + "\""),
        std::string("Content-Disposition: ") +
            (attachment.disposition == AttachmentDisposition::Inline ? "inline" : "attachment") + ";\r\n " +
            // RFC 2231 (filename*=UTF-8''...) for names that are not plain ASCII.
            (plain ? "filename=" + quotedString(name) : "filename*=UTF-8''" + urlEncode(name, "!#$&+-.^_`|~")),
    };
    return loaded;
}

// ---- one attempt ------------------------------------------------------------------

struct CurlHandle {
    CURL* curl = curl_easy_init();
    ~CurlHandle() { curl_easy_cleanup(curl); }
};

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

Slist makeSlist(const std::vector<std::string>& lines)
{
    curl_slist* list = nullptr;
    for (const auto& line : lines) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown) {
            curl_slist_free_all(list);
            throw MailError("Falha ao preparar o e-mail.", "curl_slist_append failed");
        }
        list = grown;
    }
    return Slist(list);
}

// A copy of the password that lives for one attempt and is wiped afterwards.
class WipedCopy {
public:
    explicit WipedCopy(std::string_view text) : m_text(text) {}
    ~WipedCopy() { OPENSSL_cleanse(m_text.data(), m_text.size()); }
    WipedCopy(const WipedCopy&) = delete;
    WipedCopy& operator=(const WipedCopy&) = delete;
    const char* c_str() const { return m_text.c_str(); }

private:
    std::string m_text;
};

// What the server said, followed through libcurl's protocol trace. Only command verbs
// and the server's replies are kept: the lines that carry the credentials of AUTH are
// neither stored nor looked at beyond their first word.
struct Dialogue {
    std::string lastCommand;        // verb of the last command sent
    bool dataAccepted = false;      // 354 seen: the message itself is being sent
    int replyAfterData = 0;         // the server's verdict on the message, 0 when none came
    int refusal = 0;                // first reply of 400 or more before the data
    std::string refusedCommand;
    std::string refusalText;        // that reply, or the verdict on the message

    static int onTrace(CURL*, curl_infotype type, char* data, size_t size, void* target)
    {
        static_cast<Dialogue*>(target)->trace(type, std::string_view(data, size));
        return 0;
    }

    void trace(curl_infotype type, std::string_view text)
    {
        if (type == CURLINFO_HEADER_OUT) {
            // Compared in place: a line of AUTH LOGIN is the encoded password itself.
            static constexpr std::array<std::string_view, 9> verbs = {"EHLO", "HELO", "STARTTLS", "AUTH", "MAIL",
                                                                      "RCPT", "DATA", "RSET", "QUIT"};
            for (const auto verb : verbs) {
                if (text.size() >= verb.size() &&
                    std::equal(verb.begin(), verb.end(), text.begin(),
                               [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); }) &&
                    (text.size() == verb.size() || std::string_view(" \r\n").find(text[verb.size()]) != std::string_view::npos)) {
                    lastCommand = verb;
                    break;
                }
            }
            return;
        }
        if (type != CURLINFO_HEADER_IN)
            return;
        // Lines of a multi-line reply arrive one by one; the last has a blank after the code.
        while (!text.empty()) {
            const size_t end = text.find('\n');
            const std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                (line.size() == 3 || line[3] != '-'))
                reply(std::stoi(std::string(line.substr(0, 3))), trimmed(shown(line, 200)));
        }
    }

    void reply(int code, std::string text)
    {
        if (code == 354) {
            dataAccepted = true;
        } else if (dataAccepted) {
            if (replyAfterData == 0) {
                replyAfterData = code;
                refusalText = std::move(text);
            }
        } else if (code >= 400 && refusal == 0) {
            refusal = code;
            refusedCommand = lastCommand;
            refusalText = std::move(text);
        }
    }
};

struct Outcome {
    bool sent = false;
    bool retry = false;
    bool maybeDelivered = false;
    std::string reason;  // Portuguese, for what()
    std::string detail;
};

std::string hideSecret(std::string text, std::string_view secret)
{
    if (secret.empty())
        return text;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + hiddenSecret.size()))
        text.replace(at, secret.size(), hiddenSecret);
    return text;
}

std::string hostAndPort(const SmtpServer& server)
{
    return trimmed(server.host) + ":" + std::to_string(server.port);
}

// Which failures are worth another attempt: the server cannot have taken the message
// (nothing reached it, or it answered 4xx) and the failure may pass. A 5xx is final,
// TLS and certificate failures are settings to mend, and a failure after the server
// took the message's data without a verdict may hide a delivery: repeating it could
// send the message twice.
Outcome classify(CURLcode code, const Dialogue& talk, const SmtpServer& server, const std::string& recipient)
{
    Outcome outcome;
    const std::string reply = talk.refusalText.empty() ? std::string() : " (" + talk.refusalText + ")";
    if (talk.dataAccepted) {
        if (talk.replyAfterData >= 400 && talk.replyAfterData < 500) {
            outcome.retry = true;
            outcome.reason = "o servidor SMTP recusou a mensagem temporariamente" + reply;
        } else if (talk.replyAfterData >= 500) {
            outcome.reason = "o servidor SMTP recusou a mensagem" + reply;
        } else {
            outcome.maybeDelivered = true;
            outcome.reason = "a conexão terminou depois do envio da mensagem, sem a confirmação do servidor SMTP; "
                             "ela pode ter sido entregue e não foi enviada de novo";
        }
        return outcome;
    }
    if (talk.refusal != 0) {
        outcome.retry = talk.refusal < 500;
        const std::string& verb = talk.refusedCommand;
        const std::string what = verb == "RCPT"   ? "o destinatário " + recipient
                                 : verb == "MAIL" ? std::string("o remetente")
                                 : verb == "AUTH" ? std::string("o usuário ou a senha")
                                 : verb == "DATA" ? std::string("a mensagem")
                                                  : std::string("a conexão");
        outcome.reason = "o servidor SMTP recusou " + what + (outcome.retry ? " temporariamente" : "") + reply;
        return outcome;
    }
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        outcome.retry = true;
        outcome.reason = "o servidor SMTP " + trimmed(server.host) + " não foi encontrado";
        break;
    case CURLE_COULDNT_CONNECT:
        outcome.retry = true;
        outcome.reason = "não foi possível conectar ao servidor SMTP " + hostAndPort(server);
        break;
    case CURLE_OPERATION_TIMEDOUT:
        outcome.retry = true;
        outcome.reason = "o servidor SMTP " + hostAndPort(server) + " não respondeu a tempo";
        break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        outcome.retry = true;
        outcome.reason = "a conexão com o servidor SMTP " + hostAndPort(server) + " foi interrompida";
        break;
    case CURLE_USE_SSL_FAILED:
        outcome.reason = "o servidor SMTP " + hostAndPort(server) + " não oferece conexão segura (STARTTLS)";
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        outcome.reason = "o certificado do servidor SMTP " + hostAndPort(server) + " não pôde ser verificado";
        break;
    case CURLE_SSL_CONNECT_ERROR:
        outcome.reason = "falha ao estabelecer a conexão segura com o servidor SMTP " + hostAndPort(server);
        break;
    case CURLE_LOGIN_DENIED:
        outcome.reason = "o servidor SMTP recusou o usuário ou a senha";
        break;
    default:
        outcome.reason = std::string("falha na comunicação com o servidor SMTP (") + curl_easy_strerror(code) + ")";
        break;
    }
    return outcome;
}

struct Prepared {
    std::string url;
    std::string from, to;
    std::vector<std::string> headers;
    std::string body;
    std::vector<LoadedAttachment> attachments;
};

curl_mime* buildMime(CURL* curl, const Prepared& message, std::vector<Slist>& partHeaders)
{
    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(curl));
    if (!mime)
        throw MailError("Falha ao preparar o e-mail.", "curl_mime_init failed");
    auto check = [](CURLcode code, const char* what) {
        if (code != CURLE_OK)
            throw MailError("Falha ao preparar o e-mail.", std::string(what) + ": " + curl_easy_strerror(code));
    };
    curl_mimepart* text = curl_mime_addpart(mime.get());
    check(curl_mime_data(text, message.body.data(), message.body.size()), "body");
    check(curl_mime_type(text, "text/plain; charset=UTF-8"), "body type");
    // Quoted-printable keeps the text readable, lines short and trailing blanks intact.
    check(curl_mime_encoder(text, "quoted-printable"), "body encoder");
    for (const auto& file : message.attachments) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        check(curl_mime_data(part, file.bytes.data(), file.bytes.size()), "attachment");
        check(curl_mime_encoder(part, "base64"), "attachment encoder");
        // Our own type and disposition headers: libcurl would write "attachment" whatever
        // the caller asked, and would not fold long parameters.
        partHeaders.push_back(makeSlist(file.headers));
        check(curl_mime_headers(part, partHeaders.back().get(), 0), "attachment headers");
    }
    return mime.release();
}

Outcome attemptOnce(const SmtpServer& server, const SmtpOptions& options, const Prepared& message,
                    std::string_view password)
{
    // Declared before the handle, so the handle is cleaned up while they still exist.
    std::vector<Slist> partHeaders;
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    Slist headers = makeSlist(message.headers);
    Slist recipients = makeSlist({"<" + message.to + ">"});
    CurlHandle handle;
    CURL* curl = handle.curl;
    if (!curl)
        throw MailError("Falha ao iniciar o envio de e-mail.", "curl_easy_init failed");
    mime.reset(buildMime(curl, message, partHeaders));
    const std::string mailFrom = "<" + message.from + ">";
    const bool withTls = server.ssl || server.tls;
    const bool withLogin = !server.user.empty() && !password.empty();
    WipedCopy secret(withLogin ? password : std::string_view());

    char errorBuffer[CURL_ERROR_SIZE] = {};
    Dialogue talk;
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_URL, message.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    // Never falls back to a plain connection when TLS was asked for.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, withTls ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    if (!options.caBundle.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.caBundle.c_str());
    if (withLogin) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, server.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, secret.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mailFrom.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // The trace goes to Dialogue only (nothing is printed); it tells a refusal before
    // the data from one after it.
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &Dialogue::onTrace);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &talk);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);

    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
        Outcome sent;
        sent.sent = true;
        return sent;
    }
    Outcome outcome = classify(code, talk, server, message.to);
    outcome.reason = hideSecret(outcome.reason, password);
    outcome.detail = hideSecret(message.url + " curl " + std::to_string(code) + ": " +
                                    (errorBuffer[0] ? errorBuffer : curl_easy_strerror(code)) +
                                    "; last command " + (talk.lastCommand.empty() ? "none" : talk.lastCommand) +
                                    (talk.refusalText.empty() ? "" : "; reply " + talk.refusalText),
                                password);
    return outcome;
}

} // namespace

SmtpMailer::SmtpMailer(SmtpServer server, SmtpOptions options)
    : m_server(std::move(server)), m_options(std::move(options)),
      m_pause([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); })
{
    detail::initCurlOnce();
}

void SmtpMailer::send(const MailMessage& message, std::string_view password) const
{
    Prepared prepared;
    prepared.url = serverUrl(m_server);
    prepared.from = checkedAddress(message.from.address, "remetente");
    prepared.to = checkedAddress(message.to.address, "destinatário");
    for (const auto& attachment : message.attachments)
        prepared.attachments.push_back(loadAttachment(attachment, m_options.maxAttachmentBytes));
    // Date and Message-ID are made once: a repeated attempt carries the same message.
    const std::time_t now = std::time(nullptr);
    prepared.headers = {
        "Date: " + rfc5322Date(now),
        "From: " + mailbox(message.from, prepared.from),
        "To: " + mailbox(message.to, prepared.to),
        "Subject: " + unstructured(message.subject),
        "Message-ID: " + messageId(now, prepared.from),
    };
    prepared.body = crlfLines(message.body);

    const int attempts = std::max(1, m_options.attempts);
    std::string details;
    for (int attempt = 1;; ++attempt) {
        const Outcome outcome = attemptOnce(m_server, m_options, prepared, password);
        if (outcome.sent)
            return;
        details += (details.empty() ? "" : " | ") + ("attempt " + std::to_string(attempt) + "/" +
                                                     std::to_string(attempts) + " " + outcome.detail);
        if (!outcome.retry || attempt == attempts) {
            const std::string tries = attempt > 1 ? " (" + std::to_string(attempt) + " tentativas)" : "";
            throw MailError((outcome.maybeDelivered ? "Não foi possível confirmar o envio do e-mail para "
                                                    : "Não foi possível enviar o e-mail para ") +
                                prepared.to + ": " + outcome.reason + tries + ".",
                            details);
        }
        if (m_pause)
            m_pause(std::chrono::milliseconds(m_options.retryPauseMs));
    }
}

} // namespace common
