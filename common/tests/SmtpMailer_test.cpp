/*
 * Drives common::SmtpMailer against a local SmtpSink that records what it received. The tests
 * check the MIME parts a reader sees, header encoding, removal of line breaks, the address,
 * attachment and server checks made before connecting, the retry rules, TLS verification and
 * login. Recorder builds each mailer with setPause replaced by a function that only records each
 * requested wait, so retries finish at once and their pauses can be compared. failureOf runs one
 * send and returns the MailError text and detail. sink.count tallies events such as connect, mail,
 * rcpt and auth, which shows a check happened before any connection or that a step was not
 * repeated.
 */
#include "common/SmtpMailer.h"

#include "SmtpSink.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using common::AttachmentDisposition;
using common::MailError;
using common::MailMessage;
using common::SmtpMailer;
using common::SmtpOptions;
using common::SmtpServer;
using testsupport::ReceivedMailbox;
using testsupport::SmtpSink;
using testsupport::SmtpSinkOptions;
using namespace std::chrono_literals;

namespace {

// Every send hands this password over; no error text may ever carry it.
const std::string password = "S3nh@-Mu1to-Secreta";
// This address is both the login user and the sender. Recorder fills it into any server that has
// no user.
const std::string user = "notas@zantor.com.br";

// Both fields empty means the send succeeded, so the success cases expect an empty what.
struct Failure {
    std::string what, detail;
};

// The MailError of the action (an empty one when it succeeded), checked for the password.
Failure failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const MailError& e) {
        EXPECT_EQ(std::string(e.what()).find(password), std::string::npos) << e.what();
        EXPECT_EQ(e.detail().find(password), std::string::npos) << e.detail();
        return {e.what(), e.detail()};
    }
    return {};
}

MailMessage messageTo(const std::string& address, const std::string& name = "Cliente")
{
    MailMessage message;
    message.from = {"ZANTOR SISTEMAS - Notas Fiscais", user};
    message.to = {name, address};
    message.subject = "Teste";
    message.body = "Olá\n";
    return message;
}

struct Recorder {
    std::vector<std::chrono::milliseconds> pauses;
    // The server is taken by value so a missing user can be filled in. The pause lambda captures
    // this, so the Recorder must outlive every send made through the mailer.
    SmtpMailer mailer(SmtpServer server, SmtpOptions options = {})
    {
        if (server.user.empty())
            server.user = user;
        SmtpMailer made(std::move(server), std::move(options));
        made.setPause([this](std::chrono::milliseconds wait) { pauses.push_back(wait); });
        return made;
    }
};

SmtpServer plainServer(const SmtpSink& sink)
{
    // The two false flags turn off implicit TLS and STARTTLS, matching the ssl and tls order used
    // in the TLS cases.
    return {"127.0.0.1", sink.port(), user, false, false};
}

std::string allBytes()
{
    std::string bytes;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            bytes += static_cast<char>(b);
    return bytes;
}

} // namespace

TEST(SmtpMailer, DeliversEnvelopeHeadersBodyAndAttachmentsAsAReaderSeesThem)
{
    SmtpSink sink;
    testsupport::TempDir files;
    // A UTF-8 byte order mark and CRLF endings must come back byte for byte in the inline part.
    const std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<Nfse><Razao>Padaria São João</Razao></Nfse>\r\n";
    files.write("2024000123-nfse.xml", xml);
    files.write("relatório de notas.pdf", allBytes());

    MailMessage message;
    message.from = {"ZANTOR SISTEMAS - Notas Fiscais", user};
    message.to = {"Padaria São João Ltda", "financeiro@padaria.com.br"};
    message.subject = "Nota Fiscal de Serviço Eletrônica - Padaria São João Ltda";
    // Trailing blanks, a line of one blank, a line starting with a dot (it would end
    // the data unless escaped) and a line longer than quoted-printable's 76 characters.
    message.body = "Olá, Padaria São João Ltda\n \nSegue em anexo a sua Nota Fiscal de Serviço Eletrônica (NFS-e) "
                   "em formato PDF e XML.\n \nAtenciosamente, \nZANTOR SISTEMAS \n.\n.assinatura";
    // One file is inline and one is an attachment, so both disposition values get checked.
    message.attachments = {{files.file("2024000123-nfse.xml"), AttachmentDisposition::Inline},
                           {files.file("relatório de notas.pdf"), AttachmentDisposition::Attachment}};
    Recorder recorder;
    recorder.mailer(plainServer(sink)).send(message, password);

    const auto mails = sink.messages();
    ASSERT_EQ(mails.size(), 1u);
    const auto& mail = mails[0];
    EXPECT_EQ(mail.mailFrom, user);
    EXPECT_EQ(mail.rcptTos, std::vector<std::string>{"financeiro@padaria.com.br"});
    EXPECT_EQ(mail.from, (std::vector<ReceivedMailbox>{{"ZANTOR SISTEMAS - Notas Fiscais", user}}));
    EXPECT_EQ(mail.to, (std::vector<ReceivedMailbox>{{"Padaria São João Ltda", "financeiro@padaria.com.br"}}));
    EXPECT_EQ(mail.subject, "Nota Fiscal de Serviço Eletrônica - Padaria São João Ltda");
    EXPECT_EQ(mail.header("Date").size(), 1u);
    EXPECT_EQ(mail.header("Message-ID").size(), 1u);
    // An empty defects list means the reader found nothing malformed in the structure or the
    // encoding.
    EXPECT_EQ(mail.defects, std::vector<std::string>{});

    // The body comes first, then the attachments in the order they were given.
    ASSERT_EQ(mail.parts.size(), 3u);
    EXPECT_EQ(mail.parts[0].contentType, "text/plain");
    EXPECT_EQ(mail.parts[0].charset, "utf-8");
    // LF comes back as CRLF. The trailing blanks, the line of one blank and the lines starting
    // with a dot return unchanged, so line wrapping and dot escaping were both undone.
    EXPECT_EQ(mail.parts[0].content,
              "Olá, Padaria São João Ltda\r\n \r\nSegue em anexo a sua Nota Fiscal de Serviço Eletrônica (NFS-e) "
              "em formato PDF e XML.\r\n \r\nAtenciosamente, \r\nZANTOR SISTEMAS \r\n.\r\n.assinatura");
    EXPECT_EQ(mail.parts[1].contentType, "application/xml");
    EXPECT_EQ(mail.parts[1].disposition, "inline");
    EXPECT_EQ(mail.parts[1].filename, "2024000123-nfse.xml");
    EXPECT_EQ(mail.parts[1].content, xml);
    EXPECT_EQ(mail.parts[2].contentType, "application/pdf");
    EXPECT_EQ(mail.parts[2].disposition, "attachment");
    EXPECT_EQ(mail.parts[2].filename, "relatório de notas.pdf");
    EXPECT_EQ(mail.parts[2].content, allBytes());

    // The message is 7-bit text in lines of at most 78 characters (but for libcurl's own
    // multipart header, which carries its long boundary).
    EXPECT_TRUE(std::all_of(mail.raw.begin(), mail.raw.end(), [](char c) { return (c & 0x80) == 0; }));
    size_t longest = 0;
    // Walks the raw text line by line. When no CRLF is left, end clamps to the size, and start
    // then passes the size, which ends the loop.
    for (size_t start = 0; start < mail.raw.size();) {
        const size_t end = std::min(mail.raw.find("\r\n", start), mail.raw.size());
        // 30 is the length of that prefix, so only libcurl's multipart header line is left out of
        // the measure.
        if (mail.raw.compare(start, 30, "Content-Type: multipart/mixed;") != 0)
            longest = std::max(longest, end - start);
        start = end + 2;
    }
    EXPECT_LE(longest, 78u) << mail.raw;
    // A send that succeeds at the first try asks for no pause.
    EXPECT_EQ(recorder.pauses.size(), 0u);
}

// Each text is sent as subject and as the recipient's name; the reader must get it back
// exactly, whichever way it was written (plain, quoted, encoded words split on
// character boundaries).
TEST(SmtpMailer, EncodesSubjectsAndNamesSoReadersDecodeThemExactly)
{
    // Among the cases are 20 ASCII letters followed by two-byte characters, which test that an
    // encoded word is not split inside a character. There are also runs of three-byte and
    // four-byte characters. A literal encoded-word form must stay plain text and not be decoded.
    const std::vector<std::string> texts = {
        "Boleto de março",
        "Plain ASCII \"quoted\" and \\ backslash",
        "A plain ASCII subject that is much longer than one encoded word or sixty characters",
        std::string(20, 'x') + "çççççççççççççççççççççççççççççççççççççççççç",
        "€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€",
        "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀 fim",
        "Literal =?UTF-8?B?w6dvbQ==?= stays literal",
        "Tab\there",
    };
    SmtpSink sink;
    Recorder recorder;
    // One mailer serves every message, so a const mailer can send again and again.
    const SmtpMailer mailer = recorder.mailer(plainServer(sink));
    for (const auto& text : texts) {
        MailMessage message = messageTo("cliente@padaria.com.br", text);
        message.subject = text;
        mailer.send(message, password);
    }
    const auto mails = sink.messages();
    ASSERT_EQ(mails.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(mails[i].subject, texts[i]) << "text: " << texts[i];
        // Each text also goes out as the recipient's display name and must come back unchanged in
        // To.
        EXPECT_EQ(mails[i].to, (std::vector<ReceivedMailbox>{{texts[i], "cliente@padaria.com.br"}})) << "text: " << texts[i];
        EXPECT_EQ(mails[i].defects, std::vector<std::string>{}) << "text: " << texts[i];
    }
}

// A CR LF in a subject or a name would start a header of the sender's choosing.
TEST(SmtpMailer, RemovesLineBreaksFromHeaderValues)
{
    SmtpSink sink;
    MailMessage message = messageTo("cliente@padaria.com.br", "Cliente\r\nCc: outro@intruso.com");
    message.from.name = "Zantor\nX-Injetado: 1";
    message.subject = "Nota\r\nBcc: intruso@intruso.com";
    Recorder recorder;
    recorder.mailer(plainServer(sink)).send(message, password);

    const auto mails = sink.messages();
    ASSERT_EQ(mails.size(), 1u);
    // CR and LF are dropped, not replaced, so the text on either side joins into one value.
    EXPECT_EQ(mails[0].subject, "NotaBcc: intruso@intruso.com");
    EXPECT_EQ(mails[0].to, (std::vector<ReceivedMailbox>{{"ClienteCc: outro@intruso.com", "cliente@padaria.com.br"}}));
    EXPECT_EQ(mails[0].from, (std::vector<ReceivedMailbox>{{"ZantorX-Injetado: 1", user}}));
    EXPECT_EQ(mails[0].header("Bcc"), std::vector<std::string>{});
    EXPECT_EQ(mails[0].header("Cc"), std::vector<std::string>{});
    EXPECT_EQ(mails[0].header("X-Injetado"), std::vector<std::string>{});
    // The address written after the line break never becomes an envelope recipient.
    EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"cliente@padaria.com.br"});
}

TEST(SmtpMailer, RefusesAnythingButOneRecipientAddressBeforeConnecting)
{
    // The list covers lists, display-name and angle-bracket forms, an embedded CRLF, and a missing
    // domain. It also covers an empty address, a doubled @, a blank inside, a leading dot, a label
    // starting with a hyphen, an empty label and a non-ASCII local part.
    const std::vector<std::string> refused = {
        "a@padaria.com.br, b@padaria.com.br",
        "a@padaria.com.br;b@padaria.com.br",
        "Fulano <a@padaria.com.br>",
        "<a@padaria.com.br>",
        "a@padaria.com.br\r\nRCPT TO:<b@intruso.com>",
        "fulano",
        "",
        "a@@padaria.com.br",
        "a b@padaria.com.br",
        ".a@padaria.com.br",
        "a@-padaria.com.br",
        "a@padaria..com.br",
        "joão@padaria.com.br",
    };
    SmtpSink sink;
    Recorder recorder;
    const SmtpMailer mailer = recorder.mailer(plainServer(sink));
    for (const auto& address : refused) {
        std::string shown = address;
        // The error quotes the address with CR and LF removed, so the expected text is built the
        // same way.
        std::erase_if(shown, [](char c) { return c == '\r' || c == '\n'; });
        EXPECT_EQ(failureOf([&] { mailer.send(messageTo(address), password); }).what,
                  "E-mail do destinatário inválido: \"" + shown + "\".")
            << "address: " << address;
    }
    MailMessage badSender = messageTo("cliente@padaria.com.br");
    badSender.from.address = "notas@zantor.com.br, outro@zantor.com.br";
    EXPECT_EQ(failureOf([&] { mailer.send(badSender, password); }).what,
              "E-mail do remetente inválido: \"notas@zantor.com.br, outro@zantor.com.br\".");
    // Every refusal above, the sender's included, happens before any connection is made.
    EXPECT_EQ(sink.count("connect"), 0);

    // Blanks around one address are not part of it.
    mailer.send(messageTo("  cliente@padaria.com.br\t"), password);
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].rcptTos, std::vector<std::string>{"cliente@padaria.com.br"});
}

TEST(SmtpMailer, ReportsARefusedRecipientWithoutTryingAgain)
{
    SmtpSinkOptions options;
    options.refuseRecipient = "recusado@padaria.com.br";
    SmtpSink sink(options);
    Recorder recorder;
    const auto failure = failureOf([&] {
        recorder.mailer(plainServer(sink)).send(messageTo("recusado@padaria.com.br"), password);
    });
    EXPECT_EQ(failure.what, "Não foi possível enviar o e-mail para recusado@padaria.com.br: o servidor SMTP recusou "
                            "o destinatário recusado@padaria.com.br (550 5.1.1 Mailbox unavailable).");
    // A permanent 550 refusal is reported after one RCPT, with no pause and nothing stored.
    EXPECT_EQ(sink.count("rcpt"), 1);
    EXPECT_EQ(sink.messages().size(), 0u);
    EXPECT_EQ(recorder.pauses.size(), 0u);
}

// A temporary refusal is tried again; a message the server may have taken is not, even
// though the client never heard the server take it.
TEST(SmtpMailer, TriesAgainOnlyWhileTheServerCannotHaveTakenTheMessage)
{
    // Each case sets up a sink and states the expected error text, the messages stored and the
    // MAIL commands seen.
    struct Case {
        const char* name;
        SmtpSinkOptions sink;
        std::string error;  // empty: sent
        size_t stored;      // messages the sink took
        int transactions;   // MAIL commands it got
    };
    // Builds sink options that give count temporary refusals at the chosen stage.
    auto failing = [](int count, SmtpSinkOptions::Stage stage) {
        SmtpSinkOptions options;
        options.temporaryFailures = count;
        options.temporaryFailureStage = stage;
        return options;
    };
    SmtpSinkOptions dropping;
    dropping.dropAfterData = true;
    // With two refusals the third try succeeds: 3 MAIL commands, 1 stored. With three refusals all
    // 3 tries fail and nothing is stored. A connection dropped after the data leaves the message
    // stored but tries only once, because it may have been delivered.
    const std::vector<Case> cases = {
        {"451 at RCPT twice", failing(2, SmtpSinkOptions::Stage::Recipient), "", 1, 3},
        {"451 after the data twice", failing(2, SmtpSinkOptions::Stage::Data), "", 1, 3},
        {"451 at RCPT every time", failing(3, SmtpSinkOptions::Stage::Recipient),
         "Não foi possível enviar o e-mail para cliente@padaria.com.br: o servidor SMTP recusou o destinatário "
         "cliente@padaria.com.br temporariamente (451 4.7.1 Try again later) (3 tentativas).",
         0, 3},
        {"451 after the data every time", failing(3, SmtpSinkOptions::Stage::Data),
         "Não foi possível enviar o e-mail para cliente@padaria.com.br: o servidor SMTP recusou a mensagem "
         "temporariamente (451 4.3.0 Try again later) (3 tentativas).",
         0, 3},
        {"connection dropped after the data", dropping,
         "Não foi possível confirmar o envio do e-mail para cliente@padaria.com.br: a conexão terminou depois do "
         "envio da mensagem, sem a confirmação do servidor SMTP; ela pode ter sido entregue e não foi enviada de novo.",
         1, 1},
    };
    for (const auto& c : cases) {
        SmtpSink sink(c.sink);
        Recorder recorder;
        SmtpOptions options;
        options.retryPauseMs = 1500;
        const auto failure = failureOf([&] {
            recorder.mailer(plainServer(sink), options).send(messageTo("cliente@padaria.com.br"), password);
        });
        EXPECT_EQ(failure.what, c.error) << c.name;
        EXPECT_EQ(sink.messages().size(), c.stored) << c.name;
        EXPECT_EQ(sink.count("mail"), c.transactions) << c.name;
        // There is one pause fewer than the tries, each of retryPauseMs. For example, 3
        // transactions give two pauses of 1500 ms.
        EXPECT_EQ(recorder.pauses, std::vector<std::chrono::milliseconds>(c.transactions - 1, 1500ms)) << c.name;
    }
}

TEST(SmtpMailer, TriesThreeTimesWhenNoServerListens)
{
    // Nothing listens on this loopback port, so every connection attempt is refused.
    const int port = testsupport::freeLoopbackPort();
    Recorder recorder;
    const auto failure = failureOf([&] {
        recorder.mailer({"127.0.0.1", port, user, false, false}).send(messageTo("cliente@padaria.com.br"), password);
    });
    EXPECT_EQ(failure.what, "Não foi possível enviar o e-mail para cliente@padaria.com.br: não foi possível conectar "
                            "ao servidor SMTP 127.0.0.1:" + std::to_string(port) + " (3 tentativas).");
    // No retryPauseMs was set here, so the two pauses between the three attempts use the
    // SmtpOptions default of 2000 ms.
    EXPECT_EQ(recorder.pauses, std::vector<std::chrono::milliseconds>(2, 2000ms));
}

TEST(SmtpMailer, SendsOverTlsOnlyToAVerifiedServer)
{
    testsupport::TestCertificates certs;
    using Tls = SmtpSinkOptions::Tls;
    struct Case {
        const char* name;
        Tls sinkTls;
        std::string cert, key;
        bool ssl, tls;
        // From the case names, ssl asks for implicit TLS and tls asks for STARTTLS.
        std::string error;  // "%s" stands for host:port; empty: sent over TLS
    };
    const std::string unverified =
        "Não foi possível enviar o e-mail para cliente@padaria.com.br: o certificado do servidor SMTP %s não pôde "
        "ser verificado.";
    // The case with both flags shows that implicit TLS is chosen when ssl and tls are both set.
    const std::vector<Case> cases = {
        {"STARTTLS", Tls::StartTls, certs.serverCert(), certs.serverKey(), false, true, ""},
        {"implicit TLS", Tls::Implicit, certs.serverCert(), certs.serverKey(), true, false, ""},
        {"both flags: implicit TLS", Tls::Implicit, certs.serverCert(), certs.serverKey(), true, true, ""},
        {"STARTTLS required, not offered", Tls::None, "", "", false, true,
         "Não foi possível enviar o e-mail para cliente@padaria.com.br: o servidor SMTP %s não oferece conexão "
         "segura (STARTTLS)."},
        {"STARTTLS, certificate of another host", Tls::StartTls, certs.otherHostCert(), certs.otherHostKey(), false,
         true, unverified},
        {"STARTTLS, unknown authority", Tls::StartTls, certs.strangerCert(), certs.strangerKey(), false, true,
         unverified},
        {"implicit TLS, certificate of another host", Tls::Implicit, certs.otherHostCert(), certs.otherHostKey(), true,
         false, unverified},
    };
    for (const auto& c : cases) {
        SmtpSinkOptions options;
        options.tls = c.sinkTls;
        options.certFile = c.cert;
        options.keyFile = c.key;
        SmtpSink sink(options);
        Recorder recorder;
        SmtpOptions transport;
        // Only the test authority is trusted. A certificate for another host or from an unknown
        // authority must fail verification.
        transport.caBundle = certs.caFile();
        const auto failure = failureOf([&] {
            recorder.mailer({"127.0.0.1", sink.port(), user, c.ssl, c.tls}, transport)
                .send(messageTo("cliente@padaria.com.br"), password);
        });
        std::string expected = c.error;
        if (const auto at = expected.find("%s"); at != std::string::npos)
            expected.replace(at, 2, "127.0.0.1:" + std::to_string(sink.port()));
        EXPECT_EQ(failure.what, expected) << c.name;
        const auto mails = sink.messages();
        if (c.error.empty()) {
            ASSERT_EQ(mails.size(), 1u) << c.name;
            EXPECT_TRUE(mails[0].overTls) << c.name;
        } else {
            EXPECT_EQ(mails.size(), 0u) << c.name;
            EXPECT_EQ(sink.count("mail"), 0) << c.name;
            // A TLS or verification failure is final: one connection and no MAIL command.
            EXPECT_EQ(sink.count("connect"), 1) << c.name;  // not tried again
        }
    }
}

TEST(SmtpMailer, LogsInWithTheSendsPasswordAndNeverShowsIt)
{
    SmtpSinkOptions options;
    options.authUser = user;
    options.authPassword = password;
    SmtpSink sink(options);
    Recorder recorder;
    const SmtpMailer mailer = recorder.mailer(plainServer(sink));

    // The password given to send is the one used for AUTH, and the sink records the user that
    // logged in.
    mailer.send(messageTo("cliente@padaria.com.br"), password);
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].authenticatedAs, user);

    const std::string wrong = "Outra-S3nh@-Errada";
    Failure failure;
    try {
        mailer.send(messageTo("cliente@padaria.com.br"), wrong);
    } catch (const MailError& e) {
        failure = {e.what(), e.detail()};
    }
    EXPECT_EQ(failure.what, "Não foi possível enviar o e-mail para cliente@padaria.com.br: o servidor SMTP recusou o "
                            "usuário ou a senha (535 5.7.8 Authentication credentials invalid).");
    // failureOf checks only the correct password, so the wrong one is checked here by hand.
    EXPECT_EQ(failure.detail.find(wrong), std::string::npos) << failure.detail;
    // Two AUTH commands in all: the earlier successful login and one failed login that was not
    // repeated.
    EXPECT_EQ(sink.count("auth"), 2);  // the failed login is not tried again
    EXPECT_EQ(sink.messages().size(), 1u);
}

TEST(SmtpMailer, RefusesMissingAndOversizedAttachmentsBeforeConnecting)
{
    SmtpSink sink;
    testsupport::TempDir files;
    files.write("limite.pdf", std::string(1000, 'x'));
    files.write("grande.pdf", std::string(1001, 'x'));
    files.write("enorme.pdf", "");
    // resize_file makes a file one byte over 20 MiB without writing its content.
    std::filesystem::resize_file(files.path() / "enorme.pdf", 20u * 1024 * 1024 + 1);  // sparse, instant
    struct Case {
        std::string file;
        std::uintmax_t limit;
        std::string error;
    };
    // Exactly 1000 bytes passes a limit of 1000 and 1001 fails. The default limit is 20 MiB, as
    // its message shows.
    const std::vector<Case> cases = {
        {"grande.pdf", 1000, "O anexo grande.pdf passa do tamanho máximo de 1000 bytes."},
        {"enorme.pdf", SmtpOptions{}.maxAttachmentBytes, "O anexo enorme.pdf passa do tamanho máximo de 20 MiB."},
        {"falta.pdf", 1000, "Anexo não encontrado: " + files.file("falta.pdf") + "."},
        {"limite.pdf", 1000, ""},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        SmtpOptions options;
        options.maxAttachmentBytes = c.limit;
        MailMessage message = messageTo("cliente@padaria.com.br");
        // Only the path is given, so the attachment uses the default disposition.
        message.attachments = {{files.file(c.file)}};
        EXPECT_EQ(failureOf([&] { recorder.mailer(plainServer(sink), options).send(message, password); }).what, c.error)
            << c.file;
    }
    // Only the last case, within the limit, reaches the sink. Every refusal comes before
    // connecting.
    EXPECT_EQ(sink.count("connect"), 1);  // only the file within the limit went out
    ASSERT_EQ(sink.messages().size(), 1u);
    // Part 0 is the body, so part 1 is the attachment.
    EXPECT_EQ(sink.messages()[0].parts.at(1).content, std::string(1000, 'x'));
}

// The host is stored data: it must not bring a user, a path or another scheme into the URL.
TEST(SmtpMailer, RefusesServerSettingsThatAreNoHostAndPort)
{
    struct Case {
        SmtpServer server;
        std::string error;
    };
    // The cases are an empty host, a host carrying a path, a host carrying a user, and ports 0 and
    // 65536 outside the range 1 to 65535.
    const std::vector<Case> cases = {
        {{"", 25, user, false, false}, "Servidor SMTP não configurado."},
        {{"smtp.zantor.com.br/../x", 25, user, false, false}, "Servidor SMTP inválido: \"smtp.zantor.com.br/../x\"."},
        {{"usuario@smtp.zantor.com.br", 25, user, false, false},
         "Servidor SMTP inválido: \"usuario@smtp.zantor.com.br\"."},
        {{"smtp.zantor.com.br", 0, user, false, false}, "Porta do servidor SMTP inválida: 0."},
        {{"smtp.zantor.com.br", 65536, user, false, false}, "Porta do servidor SMTP inválida: 65536."},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        EXPECT_EQ(failureOf([&] { recorder.mailer(c.server).send(messageTo("cliente@padaria.com.br"), password); }).what,
                  c.error)
            << c.server.host << ":" << c.server.port;
    }
}
