/*
 * Plays a city's NFS-e SOAP service on top of FakeHttpServer, whose handler, set in each
 * constructor, sends every post through answer(). answer() takes the first element of the SOAP
 * Body as the operation and that element's first child as the message. It parses the message again
 * on its own and, when checkMessages is set, checks it against nfse.xsd and verifies its XML
 * signatures. The request, with these findings, is kept as a CityReceived before any answer is
 * built. Replies come from the test's queues or defaults, issued notes are stored as CompNfse text
 * keyed by RPS number, and cancelled note numbers are kept so later queries can echo them, all
 * under m_mutex.
 */
#include "FakeNfseCity.h"

#include "TempDir.h"
#include "TestCertificates.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlschemas.h>

#include <xmlsec/crypto.h>
#include <xmlsec/keysdata.h>
#include <xmlsec/list.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <stdexcept>

#ifndef CARVOMEL_NFSE_SCHEMAS
#error "CARVOMEL_NFSE_SCHEMAS must name the repository's schema folder"
#endif

namespace testsupport {

namespace {

// The SOAP 1.1 envelope namespace, used by both the answer envelope and the fault text.
const char* soapNs = "http://schemas.xmlsoap.org/soap/envelope/";
// Given, with the prefix ns2, to the operation's Response element in every envelope answer.
const char* operationNs = "http://nfse.abrasf.org.br";
// Only appended to the base URL by url(); answer() never looks at the request's path, so every
// path gets the same treatment.
const char* endpointPath = "/notafiscal-abrasfv203-ws/NotaFiscalSoap";

// Lets Doc free a tree with xmlFreeDoc; a null Doc, as left by a failed parse, calls nothing.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// A cast with no copy, so the text must live through the libxml call, as the temporaries passed at
// the call sites do.
const xmlChar* X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

// A null pointer, as from an absent attribute, reads as an empty string.
std::string str(const xmlChar* text)
{
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

// Compares the local name only and ignores the namespace, so soap:Envelope and an unprefixed
// Envelope both match; a null node is never named.
bool isNamed(const xmlNode* node, const char* localName)
{
    return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(localName)) == 0;
}

// Skips whitespace text and comments, which would otherwise be taken as the Body's operation or
// the operation's message.
xmlNode* firstElement(xmlNode* node)
{
    for (xmlNode* child = node ? node->children : nullptr; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE)
            return child;
    return nullptr;
}

// Looks at direct children only, unlike find().
xmlNode* child(xmlNode* node, const char* localName)
{
    for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
        if (isNamed(c, localName))
            return c;
    return nullptr;
}

// The first element of that name below node, depth first.
xmlNode* find(xmlNode* node, const char* localName)
{
    // Pre-order: a child is tested before its own subtree, and a whole earlier subtree before any
    // later sibling, so the result is the first match in document order.
    for (xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
        if (isNamed(c, localName))
            return c;
        if (xmlNode* below = find(c, localName))
            return below;
    }
    return nullptr;
}

// The concatenated text of the node and all its descendants; a null node gives an empty string.
std::string text(xmlNode* node)
{
    if (!node)
        return {};
    xmlChar* content = xmlNodeGetContent(node);
    std::string value = str(content);
    xmlFree(content);
    return value;
}

// The attribute's value, or an empty string when the node is null or has no such attribute.
std::string property(xmlNode* node, const char* name)
{
    xmlChar* value = node ? xmlGetProp(node, X(name)) : nullptr;
    std::string out = str(value);
    xmlFree(value);
    return out;
}

// Writes the node's markup with no indentation (level 0, format 0); the node must not be null.
std::string serialise(xmlNode* node)
{
    xmlBuffer* buffer = xmlBufferCreate();
    xmlNodeDump(buffer, node->doc, node, 0, 0);
    std::string out = str(xmlBufferContent(buffer));
    xmlBufferFree(buffer);
    return out;
}

// Uses the returned size rather than a terminator and writes the XML declaration with UTF-8
// encoding.
std::string serialiseDoc(xmlDoc* doc)
{
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &bytes, &size, "UTF-8");
    std::string out(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    xmlFree(bytes);
    return out;
}

// NONET stops any network fetch and the two error flags keep libxml silent; bad XML gives a null
// Doc, which answer() turns into an unknown-operation fault.
Doc parse(const std::string& bytes)
{
    return Doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-8",
                             XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR));
}

// A tree parsed without a DTD has no ID attributes, yet xmlsec resolves a Reference such as
// URI="#rps1" by ID, so every Id attribute is registered; when two share a value, the first in
// document order keeps it.
void registerIds(xmlDoc* doc, xmlNode* node)
{
    for (xmlNode* c = node; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        if (xmlAttr* id = xmlHasProp(c, X("Id"))) {
            xmlChar* value = xmlNodeListGetString(doc, id->children, 1);
            if (value && !xmlGetID(doc, value))
                xmlAddID(nullptr, doc, value, id);
            xmlFree(value);
        }
        registerIds(doc, c->children);
    }
}

// Takes only Signature elements in the XML-DSig namespace and does not descend into one it has
// taken.
void collectSignatures(xmlNode* node, std::vector<xmlNode*>& out)
{
    for (xmlNode* c = node; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        if (isNamed(c, "Signature") && c->ns && xmlStrcmp(c->ns->href, xmlSecDSigNs) == 0)
            out.push_back(c);
        else
            collectSignatures(c->children, out);
    }
}

// Strips the line breaks that XML base64 carries, since EVP_DecodeBlock does not accept them; the
// buffer is as long as the text, more than the decoded size needs. The result is the serial in
// BN_bn2hex's uppercase hex, e.g. serial 4096 gives "1000", or empty on any failure.
std::string serialOfCertificate(const std::string& base64)
{
    std::string clean;
    for (char c : base64)
        if (!isspace(static_cast<unsigned char>(c)))
            clean += c;
    std::vector<unsigned char> der(clean.size());
    const int size = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                     static_cast<int>(clean.size()));
    if (size <= 0)
        return {};
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, size);  // trailing base64 padding bytes are ignored
    if (!cert)
        return {};
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* hex = BN_bn2hex(bn);
    std::string serial = hex ? hex : "";
    OPENSSL_free(hex);
    BN_free(bn);
    X509_free(cert);
    return serial;
}

// Started once per process; the console's signing code of the same test may have
// started it already (its key-data list is then set up).
void initXmlsec()
{
    // A function-local static runs its initialiser once even across threads; if it throws, the
    // next call tries again.
    static const bool ready = [] {
        xmlInitParser();
        // A valid key-data list means xmlsec has already been started in this process, so it is
        // not started a second time.
        if (xmlSecPtrListIsValid(xmlSecKeyDataIdsGet()))
            return true;
        if (xmlSecInit() < 0 || xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0)
            throw std::runtime_error("fake city: xmlsec does not start");
        return true;
    }();
    (void)ready;
}

// Verifies every enveloped signature of the message; each must sign the element right
// before it (the one whose Id its Reference names), with the key of its certificate.
void verifySignatures(xmlDoc* doc, CityReceived& out)
{
    // IDs are registered before verification so that each Reference URI resolves within this
    // document.
    initXmlsec();
    registerIds(doc, xmlDocGetRootElement(doc));
    std::vector<xmlNode*> signatures;
    collectSignatures(xmlDocGetRootElement(doc), signatures);
    // The count is recorded even when a later check fails.
    out.signatures = static_cast<int>(signatures.size());
    if (signatures.empty()) {
        out.signatureError = "no signature";
        return;
    }
    for (xmlNode* signature : signatures) {
        // Walks back over whitespace text to the nearest preceding element sibling, which must be
        // the signed one.
        xmlNode* signed_ = signature->prev;
        while (signed_ && signed_->type != XML_ELEMENT_NODE)
            signed_ = signed_->prev;
        // Only the first Reference of the signature is compared. For example, an element with
        // Id="rps1" followed by its Signature passes only when that URI is "#rps1".
        xmlNode* reference = find(signature, "Reference");
        const std::string uri = property(reference, "URI");
        const std::string expected = "#" + property(signed_, "Id");
        if (!signed_ || uri != expected) {
            out.signatureError = "reference " + uri + " is not the element before the signature";
            return;
        }
        // Only the certificate of the first signature gives the recorded signer serial.
        if (out.signerSerial.empty())
            out.signerSerial = serialOfCertificate(text(find(signature, "X509Certificate")));

        // The key comes from the certificate in the message, so one manager serves every
        // post: building one loads the system's CA bundle, which costs more than the check.
        static xmlSecKeysMngr* const manager = [] {
            xmlSecKeysMngr* made = xmlSecKeysMngrCreate();
            if (!made || xmlSecCryptoAppDefaultKeysMngrInit(made) < 0)
                throw std::runtime_error("fake city: no xmlsec key manager");
            return made;
        }();
        // The manager is shared by the server's threads, so every verification takes this lock.
        static std::mutex managerInUse;
        std::lock_guard lock(managerInUse);
        // A fresh context for each signature, destroyed before the next one is checked.
        xmlSecDSigCtx* ctx = xmlSecDSigCtxCreate(manager);
        // A self-signed test certificate: the key is what is checked, not a chain.
        ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
        const int rc = xmlSecDSigCtxVerify(ctx, signature);
        // A non-negative return code only says processing ran; the status says whether the digests
        // and signature matched, so both are needed.
        const bool ok = rc >= 0 && ctx->status == xmlSecDSigStatusSucceeded;
        xmlSecDSigCtxDestroy(ctx);
        if (!ok) {
            out.signatureError = "signature of " + uri + " does not verify";
            return;
        }
    }
    // Reached only when every signature has matched its element and verified.
    out.signaturesValid = true;
}

// Each structured error's message is appended to the string passed as the callback's data.
void collectSchemaError(void* target, xmlError* error)
{
    auto* errors = static_cast<std::string*>(target);
    if (error && error->message)
        *errors += error->message;
}

// Returns a type-erased owner whose deleter calls xmlSchemaFree; a missing or unparsable file
// throws, which makes the constructors throw.
std::shared_ptr<void> loadSchema(const std::string& schemaFile)
{
    xmlSchemaParserCtxt* parser = xmlSchemaNewParserCtxt(schemaFile.c_str());
    xmlSchema* schema = parser ? xmlSchemaParse(parser) : nullptr;
    xmlSchemaFreeParserCtxt(parser);
    if (!schema)
        throw std::runtime_error("fake city: cannot read schema " + schemaFile);
    return std::shared_ptr<void>(schema, [](void* s) { xmlSchemaFree(static_cast<xmlSchema*>(s)); });
}

// A parsed schema is read-only, so the server's threads validate against one copy.
std::string validate(const std::shared_ptr<void>& schema, xmlDoc* doc, bool& valid)
{
    std::string errors;
    // A new validation context for each call; only the parsed schema is shared between threads.
    xmlSchemaValidCtxt* ctx = xmlSchemaNewValidCtxt(static_cast<xmlSchema*>(schema.get()));
    xmlSchemaSetValidStructuredErrors(ctx, collectSchemaError, &errors);
    // libxml returns 0 when valid, a positive number for invalid input and a negative one for an
    // internal error; any non-zero result counts as invalid.
    valid = xmlSchemaValidateDoc(ctx, doc) == 0;
    xmlSchemaFreeValidCtxt(ctx);
    return errors;
}

// The answer's envelope: the operation's response element holding `message`.
std::string envelope(const std::string& operation, Doc message)
{
    // Builds soap:Envelope/soap:Body/<operation>Response; for CancelarNfse the element is
    // CancelarNfseResponse.
    Doc doc(xmlNewDoc(X("1.0")));
    xmlNode* env = xmlNewNode(nullptr, X("Envelope"));
    xmlNs* soap = xmlNewNs(env, X(soapNs), X("soap"));
    xmlSetNs(env, soap);
    xmlDocSetRootElement(doc.get(), env);
    xmlNode* body = xmlNewChild(env, soap, X("Body"), nullptr);
    xmlNode* response = xmlNewChild(body, nullptr, X((operation + "Response").c_str()), nullptr);
    xmlSetNs(response, xmlNewNs(response, X(operationNs), X("ns2")));
    // A deep copy into the new document, as the message's own tree is freed when this function
    // returns.
    xmlAddChild(response, xmlDocCopyNode(xmlDocGetRootElement(message.get()), doc.get(), 1));
    return serialiseDoc(doc.get());
}

// The code and reason are put into the text as they are; the callers pass fixed strings.
std::string faultEnvelope(const std::string& code, const std::string& reason)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") +
           "<soap:Envelope xmlns:soap=\"" + soapNs + "\"><soap:Body><soap:Fault><faultcode>" + code +
           "</faultcode><faultstring>" + reason + "</faultstring></soap:Fault></soap:Body></soap:Envelope>";
}

// An empty value makes an element with no text child; xmlNewTextChild escapes the value it writes.
xmlNode* add(xmlNode* parent, const char* name, const std::string& value = {})
{
    return xmlNewTextChild(parent, nullptr, X(name), value.empty() ? nullptr : X(value.c_str()));
}

// The ListaMensagemRetorno element is added even for an empty list; Correcao appears only when
// set.
void addMessages(xmlNode* parent, const std::vector<CityMessage>& messages)
{
    xmlNode* list = add(parent, "ListaMensagemRetorno");
    for (const auto& m : messages) {
        xmlNode* entry = add(list, "MensagemRetorno");
        add(entry, "Codigo", m.codigo);
        add(entry, "Mensagem", m.mensagem);
        if (!m.correcao.empty())
            add(entry, "Correcao", m.correcao);
    }
}

// A new document whose root carries no namespace.
Doc newMessage(const char* root)
{
    Doc doc(xmlNewDoc(X("1.0")));
    xmlDocSetRootElement(doc.get(), xmlNewNode(nullptr, X(root)));
    return doc;
}

} // namespace

// An empty folder selects the compiled-in schema folder; loadSchema throws when that folder has no
// readable nfse.xsd.
FakeNfseCity::FakeNfseCity(const std::string& schemaFolder, CityOptions options)
    : m_options(options),
      m_schemaFile((schemaFolder.empty() ? std::string(CARVOMEL_NFSE_SCHEMAS) : schemaFolder) + "/nfse.xsd"),
      m_schema(loadSchema(m_schemaFile)),
      m_server(std::make_unique<FakeHttpServer>())
{
    initXmlsec();  // here, before the server's threads may need it
    // The handler calls back into this object, and the options decide compression after answer()
    // has built the response.
    m_server->setHandler([this](const RecordedRequest& request) {
        FakeResponse response = answer(request);
        response.compressible = m_options.compressAnswers;
        return response;
    });
}

// The same as the plain constructor, but served over TLS with these files.
FakeNfseCity::FakeNfseCity(const TlsFiles& tls, const std::string& schemaFolder, CityOptions options)
    : m_options(options),
      m_schemaFile((schemaFolder.empty() ? std::string(CARVOMEL_NFSE_SCHEMAS) : schemaFolder) + "/nfse.xsd"),
      m_schema(loadSchema(m_schemaFile)),
      m_server(std::make_unique<FakeHttpServer>(tls))
{
    initXmlsec();
    m_server->setHandler([this](const RecordedRequest& request) {
        FakeResponse response = answer(request);
        response.compressible = m_options.compressAnswers;
        return response;
    });
}

// Closing is set under the lock so that a waiter's predicate sees it, and the wake comes before
// the server is reset; otherwise joining the server's thread would wait out every Stall and
// SlowIssue delay.
FakeNfseCity::~FakeNfseCity()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_released.notify_all();
    m_server.reset();  // joins the server's thread once no handler waits any more
}

// The server's base URL followed by the service's endpoint path.
std::string FakeNfseCity::url() const
{
    return m_server->baseUrl() + endpointPath;
}

// Used for issue and cancel posts whenever the script is empty.
void FakeNfseCity::setDefaultReply(CityReply reply)
{
    std::lock_guard lock(m_mutex);
    m_default = std::move(reply);
}

// Replies are taken first in, first out, one per issue or cancel post.
void FakeNfseCity::enqueue(CityReply reply)
{
    std::lock_guard lock(m_mutex);
    m_script.push_back(std::move(reply));
}

// Returns a copy taken under the lock, so later posts do not change it.
std::vector<CityReceived> FakeNfseCity::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

size_t FakeNfseCity::receivedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_received.size();
}

// Throws std::out_of_range when nothing has been received yet.
CityReceived FakeNfseCity::lastReceived() const
{
    std::lock_guard lock(m_mutex);
    if (m_received.empty())
        throw std::out_of_range("fake city: nothing received");
    return m_received.back();
}

// Each issue takes this number and then adds one to it.
void FakeNfseCity::setFirstNoteNumber(long number)
{
    std::lock_guard lock(m_mutex);
    m_nextNumber = number;
}

// "CV" and the number, cut to nine characters: 42 gives "CV42" and 1234567890 gives "CV1234567".
std::string FakeNfseCity::verificationCodeFor(long noteNumber)
{
    return ("CV" + std::to_string(noteNumber)).substr(0, 9);
}

// The RPS numbers in the order issued; an RPS issued twice appears twice.
std::vector<std::string> FakeNfseCity::issuedRps() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& [rps, comp] : m_issued)
        out.push_back(rps);
    return out;
}

// Consumed only by ConsultarNfsePorRps posts, separately from the issue and cancel script.
void FakeNfseCity::enqueueQuery(CityReply reply)
{
    std::lock_guard lock(m_mutex);
    m_queryScript.push_back(std::move(reply));
}

// Pops the front of the script, or copies the default when the script is empty.
CityReply FakeNfseCity::nextReply()
{
    std::lock_guard lock(m_mutex);
    if (m_script.empty())
        return m_default;
    CityReply reply = m_script.front();
    m_script.erase(m_script.begin());
    return reply;
}

FakeResponse FakeNfseCity::answer(const RecordedRequest& request)
{
    CityReceived got;
    got.request = request;
    Doc doc = parse(request.body);
    xmlNode* envelopeNode = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    // An operation is found only when the root is named Envelope and its Body has an element
    // child.
    xmlNode* operation = isNamed(envelopeNode, "Envelope") ? firstElement(child(envelopeNode, "Body")) : nullptr;
    xmlNode* message = firstElement(operation);
    Doc alone;
    if (message) {
        got.operation = str(operation->name);
        got.message = serialise(message);
        // The message is checked on its own, as the city's service takes it out of the
        // envelope: the envelope's namespaces are no part of what was signed.
        alone = parse(got.message);
    }
    // With checking turned off, any message that parses counts as both schema-valid and
    // signature-valid.
    if (alone && m_options.checkMessages) {
        got.schemaErrors = validate(m_schema, alone.get(), got.schemaValid);
        verifySignatures(alone.get(), got);
    } else if (alone) {
        got.schemaValid = got.signaturesValid = true;
    }
    CityReply reply;
    {
        // Recorded before a reply is chosen and before any wait, so received() sees a stalled post
        // while it waits.
        std::lock_guard lock(m_mutex);
        m_received.push_back(got);
    }
    // A query with an empty query script keeps a default-constructed CityReply rather than
    // m_default.
    if (got.operation != "ConsultarNfsePorRps") {
        reply = nextReply();
    } else {
        std::lock_guard lock(m_mutex);
        if (!m_queryScript.empty()) {
            reply = m_queryScript.front();
            m_queryScript.erase(m_queryScript.begin());
        }
    }

    const std::string xml = "text/xml; charset=utf-8";
    // A reply has already been consumed at this point, so an unknown operation or an unparsable
    // message still uses up one scripted entry.
    if (!alone || (got.operation != "RecepcionarLoteRpsSincrono" && got.operation != "CancelarNfse" &&
                   got.operation != "ConsultarNfsePorRps"))
        return {500, faultEnvelope("soap:Client", "Operacao desconhecida"), xml};

    switch (reply.kind) {
    case CityReply::Kind::SoapFault:
        return {500, faultEnvelope("soap:Server", "Erro interno no servidor da prefeitura"), xml};
    case CityReply::Kind::Garbage:
        // A 200 answer whose body is not XML, sent as text/html.
        return {200, "Servi\xc3\xa7o em manuten\xc3\xa7\xc3\xa3o <<< isto n\xc3\xa3o \xc3\xa9 XML", "text/html"};
    case CityReply::Kind::HttpError: {
        // With no messages, a bare HTML page with the scripted status.
        if (reply.messages.empty())
            return {reply.status, "<html><body>Bad Gateway</body></html>", "text/html"};
        // The city's own error page: its message list alone, outside any envelope.
        Doc page = newMessage("Erro");
        addMessages(xmlDocGetRootElement(page.get()), reply.messages);
        return {reply.status, serialiseDoc(page.get()), xml};
    }
    case CityReply::Kind::Stall: {
        std::unique_lock lock(m_mutex);
        // Waits up to reply.stall or until the destructor sets m_closing, then answers with an
        // empty 200 body.
        m_released.wait_for(lock, reply.stall, [this] { return m_closing; });
        return {200, "", xml};
    }
    default:
        break;
    }

    if (got.operation == "ConsultarNfsePorRps") {
        Doc answerDoc = newMessage("ConsultarNfseRpsResposta");
        xmlNode* root = xmlDocGetRootElement(answerDoc.get());
        xmlNode* inMessage = xmlDocGetRootElement(alone.get());
        // The RPS number is the Numero inside the query's IdentificacaoRps.
        const std::string rps = text(find(find(inMessage, "IdentificacaoRps"), "Numero"));
        std::string comp;
        bool cancelled = false;
        {
            std::lock_guard lock(m_mutex);
            // The loop goes through every entry, so when an RPS was issued more than once the
            // latest note wins.
            for (const auto& [number, stored] : m_issued)
                if (number == rps)
                    comp = stored;
            // A plain text search: the note counts as cancelled when any cancelled number, e.g. 7,
            // appears as "<Numero>7</Numero>" anywhere in the stored CompNfse.
            if (!comp.empty())
                for (const auto& note : m_cancelledNotes)
                    cancelled = cancelled || comp.find("<Numero>" + note + "</Numero>") != std::string::npos;
        }
        // Precedence is a scripted rejection, then a schema error, then an unknown RPS, then the
        // stored note; signatures are not looked at for queries.
        if (reply.kind == CityReply::Kind::Rejected) {
            addMessages(root, reply.messages);  // a message list the test chose (an internal error, ...)
        } else if (!got.schemaValid) {
            addMessages(root, {{"E999", "Mensagem invalida: " + got.schemaErrors.substr(0, 150), ""}});
        } else if (comp.empty()) {
            // ABRASF's own "not found" for an RPS the city never got.
            addMessages(root, {{rpsNotFoundCode, rpsNotFoundMessage, "Envie o RPS para emiss\xc3\xa3o da NFS-e."}});
        } else {
            // The stored text is parsed again and deep-copied, so the stored note itself is never
            // changed.
            Doc stored = parse(comp);
            xmlNode* copy = xmlDocCopyNode(xmlDocGetRootElement(stored.get()), answerDoc.get(), 1);
            xmlAddChild(root, copy);
            // Only the copy in this answer gets the changed ValorServicos.
            if (reply.kind == CityReply::Kind::OtherNote)
                // Our RPS, but not the note that was sent: another value.
                xmlNodeSetContent(find(find(find(copy, "DeclaracaoPrestacaoServico"), "Valores"), "ValorServicos"),
                                  X("9999.00"));
            if (cancelled) {
                xmlNode* cancel = add(copy, "NfseCancelamento");
                xmlNewProp(cancel, X("versao"), X("2.03"));
                xmlNode* confirmation = add(cancel, "Confirmacao");
                xmlNode* pedido = add(confirmation, "Pedido");
                xmlNode* inf = add(pedido, "InfPedidoCancelamento");
                xmlNode* ident = add(inf, "IdentificacaoNfse");
                // find returns the first Numero in document order, the one that InfNfse carries
                // ahead of the declaration.
                add(ident, "Numero", text(find(copy, "Numero")));
                xmlAddChild(ident, xmlDocCopyNode(find(find(copy, "IdentificacaoPrestador"), "CpfCnpj"), answerDoc.get(), 1));
                add(ident, "CodigoMunicipio", "2211001");
                add(inf, "CodigoCancelamento", "2");
                add(confirmation, "DataHora", cancellationMoment());
            }
        }
        // The answer message goes back inside an envelope named after the query operation.
        return {200, envelope(got.operation, std::move(answerDoc)), xml};
    }

    // Any other operation that reaches this point is CancelarNfse.
    const bool issue = got.operation == "RecepcionarLoteRpsSincrono";
    Doc answerDoc = newMessage(issue ? "EnviarLoteRpsSincronoResposta" : "CancelarNfseResposta");
    xmlNode* root = xmlDocGetRootElement(answerDoc.get());
    xmlNode* inMessage = xmlDocGetRootElement(alone.get());
    if (!got.schemaValid || !got.signaturesValid) {
        // Only the first 150 characters of the reason are kept, whether they come from the schema
        // errors or the signature error.
        const std::string why = (!got.schemaValid ? got.schemaErrors : got.signatureError).substr(0, 150);
        if (issue)
            add(root, "NumeroLote", text(find(inMessage, "NumeroLote")));
        addMessages(root, {{"E999", "Mensagem invalida: " + why, ""}});
        return {200, envelope(got.operation, std::move(answerDoc)), xml};
    }

    // The protocol is "PROT" followed by the lot number, so lot 15 gives PROT15.
    if (issue) {
        add(root, "NumeroLote", text(find(inMessage, "NumeroLote")));
        add(root, "DataRecebimento", "2024-05-10T14:00:00");
        add(root, "Protocolo", "PROT" + text(find(inMessage, "NumeroLote")));
        // A rejection with no messages answers with the lot header only.
        if (reply.kind == CityReply::Kind::Rejected) {
            if (!reply.messages.empty())
                addMessages(root, reply.messages);
        } else if (reply.kind == CityReply::Kind::RejectedLote) {
            // Every message repeats a copy of the first IdentificacaoRps found in the posted
            // message.
            xmlNode* list = add(root, "ListaMensagemRetornoLote");
            for (const auto& m : reply.messages) {
                xmlNode* entry = add(list, "MensagemRetorno");
                xmlAddChild(entry, xmlDocCopyNode(find(inMessage, "IdentificacaoRps"), answerDoc.get(), 1));
                add(entry, "Codigo", m.codigo);
                add(entry, "Mensagem", m.mensagem);
            }
        } else {
            // The wait comes before the number is taken and the note stored, so a query arriving
            // meanwhile gets the not-found answer.
            if (reply.kind == CityReply::Kind::SlowIssue) {
                // Still working on it: a query asked meanwhile does not find the note.
                std::unique_lock lock(m_mutex);
                m_released.wait_for(lock, reply.stall, [this] { return m_closing; });
            }
            long number;
            {
                std::lock_guard lock(m_mutex);
                // Taken and incremented under the lock, so concurrent issues never share a number:
                // a first number of 100 gives 100, then 101.
                number = m_nextNumber++;
            }
            // The first Rps element of the posted message.
            xmlNode* rps = find(inMessage, "Rps");  // the declaration, with its signature
            xmlNode* comp = add(add(root, "ListaNfse"), "CompNfse");
            xmlNode* nfse = add(comp, "Nfse");
            xmlNewProp(nfse, X("versao"), X("2.03"));
            xmlNode* inf = add(nfse, "InfNfse");
            // The Id is "nfse" followed by the number, e.g. nfse100.
            xmlNewProp(inf, X("Id"), X(("nfse" + std::to_string(number)).c_str()));
            add(inf, "Numero", std::to_string(number));
            add(inf, "CodigoVerificacao", verificationCodeFor(number));
            add(inf, "DataEmissao", "2024-05-10T14:00:00");
            xmlNode* values = add(inf, "ValoresNfse");
            xmlNode* declared = find(rps, "Valores");
            // Both BaseCalculo and ValorLiquidoNfse take the declared ValorServicos.
            add(values, "BaseCalculo", text(child(declared, "ValorServicos")));
            if (xmlNode* rate = child(declared, "Aliquota"))
                add(values, "Aliquota", text(rate));
            if (xmlNode* iss = child(declared, "ValorIss"))
                add(values, "ValorIss", text(iss));
            add(values, "ValorLiquidoNfse", text(child(declared, "ValorServicos")));
            xmlNode* provider = add(inf, "PrestadorServico");
            xmlAddChild(provider,
                        xmlDocCopyNode(child(find(rps, "InfDeclaracaoPrestacaoServico"), "Prestador"), answerDoc.get(), 1));
            // provider->last is the Prestador copy just added, renamed to the name the note uses.
            xmlNodeSetName(provider->last, X("IdentificacaoPrestador"));
            add(provider, "RazaoSocial", "EMPRESA EMISSORA TESTE LTDA");
            xmlNode* address = add(provider, "Endereco");
            add(address, "Endereco", "RUA DAS FLORES");
            add(address, "Numero", "100");
            add(address, "Bairro", "CENTRO");
            add(address, "CodigoMunicipio", "2211001");
            add(address, "Uf", "PI");
            add(address, "Cep", "64000000");
            xmlNode* organ = add(inf, "OrgaoGerador");
            add(organ, "CodigoMunicipio", "2211001");
            add(organ, "Uf", "PI");
            xmlNode* declaration = add(inf, "DeclaracaoPrestacaoServico");
            // Every child of the Rps, including its Signature, is deep-copied into the note's
            // declaration.
            for (xmlNode* c = rps->children; c; c = c->next)
                xmlAddChild(declaration, xmlDocCopyNode(c, answerDoc.get(), 1));
            {
                std::lock_guard lock(m_mutex);
                // Stored before the IssuedButLost and OtherNote branches below, so a later query
                // finds the unchanged note even when this answer is lost or altered.
                m_issued.emplace_back(text(find(find(rps, "IdentificacaoRps"), "Numero")), serialise(comp));
            }
            if (reply.kind == CityReply::Kind::IssuedButLost)
                return {502, "<html><body>Bad Gateway</body></html>", "text/html"};
            if (reply.kind == CityReply::Kind::OtherNote) {
                // Another customer's note of another RPS, as a city that mixes answers up sends it.
                xmlNode* echoed = find(declaration, "IdentificacaoRps");
                // These changes touch only this answer's copy of the declaration.
                xmlNodeSetContent(find(echoed, "Numero"), X("999999999999999"));
                xmlNodeSetContent(find(find(declaration, "Valores"), "ValorServicos"), X("999.00"));
                xmlNodeSetContent(find(find(find(declaration, "Tomador"), "CpfCnpj"), "Cnpj"), X("11222333000181"));
            }
        }
    } else if (reply.kind == CityReply::Kind::Rejected || reply.kind == CityReply::Kind::RejectedLote) {
        // A rejected cancellation with no messages answers with an empty CancelarNfseResposta.
        if (!reply.messages.empty())
            addMessages(root, reply.messages);
    } else {
        xmlNode* cancelled = add(add(root, "RetCancelamento"), "NfseCancelamento");
        xmlNewProp(cancelled, X("versao"), X("2.03"));
        xmlNode* confirmation = add(cancelled, "Confirmacao");
        // The posted Pedido is deep-copied into the confirmation.
        xmlNode* pedido = xmlDocCopyNode(find(inMessage, "Pedido"), answerDoc.get(), 1);
        xmlAddChild(confirmation, pedido);
        add(confirmation, "DataHora", cancellationMoment());
        // With OtherNote the confirmation names another note and nothing is recorded as cancelled.
        if (reply.kind == CityReply::Kind::OtherNote) {
            xmlNodeSetContent(find(find(pedido, "IdentificacaoNfse"), "Numero"), X("9999"));
        } else {
            std::lock_guard lock(m_mutex);
            // The number recorded is the Numero inside the posted IdentificacaoNfse, which later
            // queries match against stored notes.
            m_cancelledNotes.push_back(text(find(find(inMessage, "IdentificacaoNfse"), "Numero")));
        }
    }
    // Every successful issue or cancel answer, and every rejection, is wrapped in the operation's
    // Response envelope.
    return {200, envelope(got.operation, std::move(answerDoc)), xml};
}

const std::string& nfseSigningP12()
{
    // A static TempDir, so the file stays for the whole process.
    static TempDir dir;
    // Written once per process; each later call returns the same path.
    static const std::string file = [] {
        const std::string path = dir.file("emissor.pfx");
        writeSigningP12(path, nfseCertificatePassword, {});
        return path;
    }();
    return file;
}

void prepareNfseFolder(const std::filesystem::path& home)
{
    namespace fs = std::filesystem;
    // Makes the Schemas and certificados folders under home.
    fs::create_directories(home / "Schemas");
    fs::create_directories(home / "certificados");
    // Copies the schema folder recursively, overwriting files already there, then the signing file
    // as emissor.pfx.
    fs::copy(CARVOMEL_NFSE_SCHEMAS, home / "Schemas", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy_file(nfseSigningP12(), home / "certificados" / "emissor.pfx", fs::copy_options::overwrite_existing);
}

} // namespace testsupport
