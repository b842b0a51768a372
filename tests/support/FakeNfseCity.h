#pragma once
// The city's NFS-e web service for tests: a FakeHttpServer (HTTP, or HTTPS with the
// TestCertificates files) that takes SOAP 1.1 posts of the synchronous batch issue
// (RecepcionarLoteRpsSincrono), the cancellation (CancelarNfse) and the query of a
// note by its RPS (ConsultarNfsePorRps, unsigned), validates the
// message inside every envelope against the provider's nfse.xsd, verifies each
// enveloped signature with xmlsec against the certificate it carries, records all of
// it, and answers from a script of replies (the default reply when the script is
// empty). A message that fails the schema or the signature is answered with a
// rejection (code "E999") so a test cannot pass on an invalid message.
//
// Independent of the console: libxml2 and xmlsec only, so its verdicts do not share
// the console's code.
#include "FakeHttpServer.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct CityMessage {
    std::string codigo;
    std::string mensagem;
    std::string correcao;  // empty: no Correcao element
};

struct CityReply {
    enum class Kind {
        Authorised,   // issue: the note (CompNfse) echoing the RPS; cancel: the confirmation
        Rejected,     // ListaMensagemRetorno with `messages` (none: an answer with neither)
        RejectedLote, // issue only: ListaMensagemRetornoLote with `messages`
        SoapFault,    // HTTP 500 with a SOAP Fault
        Garbage,      // HTTP 200, a body that is no XML
        HttpError,    // HTTP `status` with an HTML page, or a page of `messages` when there are some
        Stall,        // no answer until the city is destroyed or `stall` has passed
        IssuedButLost,  // issue: the note is issued (and found by the query), the answer an HTTP 502
        OtherNote,    // issue: the note of another RPS, taker and value; cancel: another note confirmed;
                      // query: the note issued for the RPS, its value changed to 9999.00
        SlowIssue,    // issue: the note is issued only after `stall` (the query does not find it
                      // before), then answered as authorised; a console that gave up meanwhile
                      // never reads the answer
    };
    Kind kind = Kind::Authorised;
    std::vector<CityMessage> messages;
    int status = 500;
    std::chrono::milliseconds stall{10000};

    static CityReply authorised() { return {}; }
    static CityReply rejected(std::vector<CityMessage> list) { return {Kind::Rejected, std::move(list)}; }
    static CityReply of(Kind kind) { return {kind, {}}; }
};

// The city's answer to the query of an RPS it never got (ABRASF's message table).
inline constexpr const char* rpsNotFoundCode = "E4";
inline constexpr const char* rpsNotFoundMessage = "Esse RPS n\xc3\xa3o foi enviado para a nossa base de dados";

// What the city got in one post.
struct CityReceived {
    RecordedRequest request;
    std::string operation;       // local name of the SOAP body's first element
    std::string message;         // the message element inside it, serialised alone
    bool schemaValid = false;
    std::string schemaErrors;    // libxml2's messages, one a line
    int signatures = 0;          // Signature elements found in the message
    bool signaturesValid = false;  // every one verified (and at least one present)
    std::string signatureError;
    std::string signerSerial;    // hexadecimal, upper case, of the first signature's certificate
};

// How much work the city does besides answering. The tests keep every check; a benchmark
// that has checked its messages once may turn them off, so the city's own CPU does not
// dilute what it measures.
struct CityOptions {
    bool checkMessages = true;     // schema and signature of every post; off: both recorded as valid
    bool compressAnswers = false;  // as the client's Accept-Encoding allows (a real city may not)
};

class FakeNfseCity {
public:
    // schemaFolder: the folder holding nfse.xsd; empty: the copy kept in the repository.
    explicit FakeNfseCity(const std::string& schemaFolder = {}, CityOptions options = {});
    FakeNfseCity(const TlsFiles& tls, const std::string& schemaFolder = {}, CityOptions options = {});
    ~FakeNfseCity();
    FakeNfseCity(const FakeNfseCity&) = delete;
    FakeNfseCity& operator=(const FakeNfseCity&) = delete;

    // The endpoint address: baseUrl + "/notafiscal-abrasfv203-ws/NotaFiscalSoap".
    std::string url() const;
    FakeHttpServer& server() { return *m_server; }

    void setDefaultReply(CityReply reply);
    void enqueue(CityReply reply);
    // Replies of the query by RPS (failures, a message list of Rejected, OtherNote; an
    // empty script, or any other reply, answers from what the city issued).
    void enqueueQuery(CityReply reply);

    std::vector<CityReceived> received() const;
    size_t receivedCount() const;
    CityReceived lastReceived() const;  // throws std::out_of_range when none

    // The RPS numbers of the notes the city issued, in order: a test sees a note issued
    // twice for one company as two entries.
    std::vector<std::string> issuedRps() const;

    // The numbers of the notes the city hands out: first, then first + 1, ...
    void setFirstNoteNumber(long number);
    static std::string verificationCodeFor(long noteNumber);  // "CV" + number, 9 characters at most
    static std::string cancellationMoment() { return "2024-05-10T14:30:00"; }

private:
    FakeResponse answer(const RecordedRequest& request);
    CityReply nextReply();

    CityOptions m_options;
    std::string m_schemaFile;
    std::shared_ptr<void> m_schema;  // the parsed xmlSchema
    std::unique_ptr<FakeHttpServer> m_server;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_closing = false;
    CityReply m_default;
    std::vector<CityReply> m_script;
    std::vector<CityReply> m_queryScript;
    std::vector<CityReceived> m_received;
    long m_nextNumber = 1001;
    std::vector<std::pair<std::string, std::string>> m_issued;  // RPS number, its CompNfse
    std::vector<std::string> m_cancelledNotes;
};

// The issuer's certificate of the NFS-e tests (the default SigningCertificateFields under
// nfseCertificatePassword), made once per test program: a 2048-bit key takes a while.
inline constexpr const char* nfseCertificatePassword = "senha-do-pfx";
const std::string& nfseSigningP12();
// An installation folder as the console's NFS-e reads it: the provider's schemas in
// Schemas/ and that certificate as certificados/emissor.pfx.
void prepareNfseFolder(const std::filesystem::path& home);

} // namespace testsupport
