/*
 * Loads the signer's key and certificate from a PKCS#12 file, signs one element of an XML document
 * with an enveloped XMLDSig, and checks documents against the provider's schema. fromStore finds
 * the file by serial among the stored certificates and hands it to fromFile. fromFile opens it,
 * checks that the key matches the certificate and that the certificate is valid at the given
 * moment, and builds an xmlsec key kept in a private State. signEnveloped then uses a copy of that
 * key for each signature, so one loaded identity can sign many messages. NfseSchema parses
 * nfse.xsd once, and each call to violations gets a fresh validation context.
 */
#include "NFSeSecurity.h"

#include "core/BrFormat.h"
#include "CertificateStore.h"
#include "NFSeComponent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlschemas.h>

#include <xmlsec/crypto.h>
#include <xmlsec/keys.h>
#include <xmlsec/list.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <ctime>
#include <mutex>

namespace {

const xmlChar* X(const QByteArray& text)
{
    return reinterpret_cast<const xmlChar*>(text.constData());
}

// xmlsec keeps global lists of its transforms and key kinds; it is started once per
// process and left running (other code of the process, such as a test's fake city,
// may have started it already: its key-data list is then filled).
void startXmlsec()
{
    // If the lambda throws, std::call_once leaves the flag unset, so a later call tries the start
    // again.
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // A filled key-data list means xmlsec was already started in this process, and starting it
        // a second time is skipped.
        if (xmlSecPtrListIsValid(xmlSecKeyDataIdsGet()))
            return;
        if (xmlSecInit() < 0 || xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0)
            throw NFSeError(QStringLiteral("Falha ao iniciar a assinatura digital do XML."));
    });
}

QString serialOf(const X509* cert)
{
    // Reads the certificate serial as a big number and gives its hexadecimal text upper-cased. It
    // gives an empty text when the conversion fails.
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr), BN_free);
    char* hex = bn ? BN_bn2hex(bn.get()) : nullptr;
    QString text = hex ? QString::fromLatin1(hex).toUpper() : QString();
    OPENSSL_free(hex);
    return text;
}

QDateTime momentOf(const ASN1_TIME* time)
{
    // std::tm counts years from 1900 and months from 0, which is why the offsets are added below.
    // When the time cannot be read, an invalid QDateTime comes back, and fromFile then skips that
    // bound.
    std::tm tm{};
    if (ASN1_TIME_to_tm(time, &tm) != 1)
        return {};
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                     QTimeZone::utc());
}

} // namespace

struct SigningIdentity::State {
    QString path;
    QString serial;
    QDateTime notAfter;
    // The State owns this key and destroys it with the State. The key is never handed out, and
    // signEnveloped signs with a duplicate.
    xmlSecKeyPtr key = nullptr;  // private key with the signer's certificate
    ~State()
    {
        if (key)
            xmlSecKeyDestroy(key);
    }
};

SigningIdentity::SigningIdentity() = default;
SigningIdentity::~SigningIdentity() = default;
SigningIdentity::SigningIdentity(SigningIdentity&&) noexcept = default;
SigningIdentity& SigningIdentity::operator=(SigningIdentity&&) noexcept = default;

QString SigningIdentity::serial() const
{
    return m_state ? m_state->serial : QString();
}

QString SigningIdentity::path() const
{
    return m_state ? m_state->path : QString();
}

QDateTime SigningIdentity::notAfter() const
{
    return m_state ? m_state->notAfter : QDateTime();
}

// Used on both sides of every serial comparison. It keeps letters and digits upper-cased and
// strips leading zeros, but keeps at least one character: "00:ab:1c" gives "AB1C" and "000" gives
// "0". A serial made only of separators gives an empty text.
QString normalisedSerial(const QString& serial)
{
    QString out;
    for (const QChar c : serial)
        if (c.isLetterOrNumber())
            out += c.toUpper();
    while (out.size() > 1 && out.front() == u'0')
        out.remove(0, 1);
    return out;
}

SigningIdentity SigningIdentity::fromStore(const QString& folder, const QString& serial, const QString& password,
                                           const QDateTime& now)
{
    // An empty or separator-only serial is refused before the folder is read.
    if (normalisedSerial(serial).isEmpty())
        throw NFSeError(QStringLiteral("Nenhum certificado digital selecionado: preencha \"Série Certificado\" em "
                                       "Configurações > Certificado."));
    QStringList locked;
    // Only entries that carry a private key can match. The first match is opened with the same
    // password and moment, so fromFile still checks its validity.
    for (const StoredCertificate& c : listStoredCertificates(folder, password, &locked))
        if (c.hasKey && normalisedSerial(c.serial) == normalisedSerial(serial))
            return fromFile(c.path, password, now);
    // A file the password does not open may be the one: its serial cannot be read.
    if (!locked.isEmpty())
        throw NFSeError(QStringLiteral("A senha do certificado digital não abre o certificado de série %1 na pasta de "
                                       "certificados (%2). Confira \"Senha\" e \"Série Certificado\" em Configurações > "
                                       "Certificado.")
                            .arg(serial.trimmed(), folder));
    // This is reached only when no entry matched and the listing reported no locked file.
    throw NFSeError(QStringLiteral("Certificado digital de série %1 não encontrado na pasta de certificados (%2).")
                        .arg(serial.trimmed(), folder));
}

SigningIdentity SigningIdentity::fromFile(const QString& path, const QString& password, const QDateTime& now)
{
    startXmlsec();
    QFile file(path);
    // The file size is checked before reading, so an oversized file is refused without loading it
    // into memory.
    if (QFileInfo(path).size() > maxCertificateFileBytes || !file.open(QIODevice::ReadOnly))
        throw NFSeError(QStringLiteral("Não foi possível ler o certificado digital %1.").arg(path));
    const QByteArray bytes = file.readAll();
    const QByteArray pass = password.toUtf8();

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())),
                                                  BIO_free);
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr, PKCS12_free);
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    // Both calls must succeed: the MAC check is the password test, and the parse fills rawKey and
    // rawCert.
    auto open = [&](const char* p) {
        return PKCS12_verify_mac(p12.get(), p, -1) && PKCS12_parse(p12.get(), p, &rawKey, &rawCert, nullptr);
    };
    // An empty password may also mean a file made with none at all.
    const bool opened = p12 && (open(pass.constData()) || (pass.isEmpty() && open(nullptr)));
    // Failed tries leave errors on OpenSSL's per-thread queue. Clearing them keeps those errors
    // from showing up in later, unrelated OpenSSL calls.
    ERR_clear_error();
    // The smart pointers take ownership only after every try, because PKCS12_parse writes to the
    // raw pointers.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(rawKey, EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(rawCert, X509_free);
    // The order of these checks picks the message: an unreadable file is reported as not PKCS#12
    // before a wrong password is reported.
    if (!p12)
        throw NFSeError(QStringLiteral("O arquivo %1 não é um certificado digital PKCS#12.").arg(path));
    if (!opened)
        throw NFSeError(QStringLiteral("Senha do certificado digital incorreta (%1).").arg(path));
    const QString serial = cert ? serialOf(cert.get()) : QString();
    if (!key || !cert || X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        throw NFSeError(QStringLiteral("O certificado digital de série %1 não traz a sua chave privada.").arg(serial));
    }
    const QDateTime notBefore = momentOf(X509_get0_notBefore(cert.get()));
    const QDateTime notAfter = momentOf(X509_get0_notAfter(cert.get()));
    // The limits are compared in UTC but shown as local dates. A bound that could not be read does
    // not block the load.
    if (notAfter.isValid() && now > notAfter)
        throw NFSeError(QStringLiteral("O certificado digital de série %1 venceu em %2.")
                            .arg(serial, BrFormat::date(notAfter.toLocalTime().date())));
    if (notBefore.isValid() && now < notBefore)
        throw NFSeError(QStringLiteral("O certificado digital de série %1 só vale a partir de %2.")
                            .arg(serial, BrFormat::date(notBefore.toLocalTime().date())));

    // The xmlsec key: the private key plus the signer's certificate alone, which is
    // what KeyInfo carries (no chain).
    xmlSecKeyDataPtr value = xmlSecOpenSSLEvpKeyAdopt(key.get());
    if (!value)
        throw NFSeError(QStringLiteral("Chave do certificado digital de série %1 não suportada.").arg(serial));
    // Once the key is adopted, the xmlsec key data owns it, so the unique_ptr gives it up only
    // after adoption has succeeded.
    key.release();
    auto state = std::make_unique<State>();
    state->key = xmlSecKeyCreate();
    // If SetValue fails, the key data was not taken and is destroyed here. The half-built State is
    // freed by its destructor as the exception unwinds.
    if (!state->key || xmlSecKeySetValue(state->key, value) < 0) {
        xmlSecKeyDataDestroy(value);
        throw NFSeError(QStringLiteral("Falha ao preparar a chave do certificado digital de série %1.").arg(serial));
    }
    xmlSecKeyDataPtr x509 = xmlSecKeyEnsureData(state->key, xmlSecOpenSSLKeyDataX509Id);
    // Two separate copies are made. One becomes the key's own certificate and the other goes into
    // the certificate list that fills KeyInfo/X509Data. Each adoption takes ownership of its copy.
    X509* keyCert = X509_dup(cert.get());
    X509* listCert = X509_dup(cert.get());
    if (!x509 || xmlSecOpenSSLKeyDataX509AdoptKeyCert(x509, keyCert) < 0) {
        X509_free(keyCert);
        X509_free(listCert);
        throw NFSeError(QStringLiteral("Falha ao preparar o certificado digital de série %1.").arg(serial));
    }
    if (xmlSecOpenSSLKeyDataX509AdoptCert(x509, listCert) < 0) {
        X509_free(listCert);
        throw NFSeError(QStringLiteral("Falha ao preparar o certificado digital de série %1.").arg(serial));
    }
    state->path = path;
    state->serial = serial;
    state->notAfter = notAfter;
    // The State goes into the identity only after every step has succeeded, so a loaded identity
    // always has a key.
    SigningIdentity identity;
    identity.m_state = std::move(state);
    return identity;
}

void SigningIdentity::signEnveloped(xmlDoc* doc, xmlNode* element, const QString& id) const
{
    if (!m_state)
        throw NFSeError(QStringLiteral("Certificado digital não carregado."));
    // xmlsec finds the signed element through the document's ID table.
    const QByteArray idBytes = id.toUtf8();
    // Without registering the Id attribute as an XML ID, the reference "#id" could not be
    // resolved. Registration fails when the element has no Id attribute or when xmlAddID does not
    // accept the value.
    xmlAttr* attribute = xmlHasProp(element, X("Id"));
    if (!attribute || !xmlAddID(nullptr, doc, X(idBytes), attribute))
        throw NFSeError(QStringLiteral("Falha ao assinar o XML: identificador %1 inválido.").arg(id));

    xmlNode* signature = xmlSecTmplSignatureCreate(doc, xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id, nullptr);
    // The signature becomes the next sibling of the signed element, inside the same parent, as the
    // layout expects.
    xmlAddNextSibling(element, signature);
    const QByteArray uri = "#" + idBytes;
    xmlNode* reference = xmlSecTmplSignatureAddReference(signature, xmlSecTransformSha1Id, nullptr, X(uri), nullptr);
    xmlNode* keyInfo = xmlSecTmplSignatureEnsureKeyInfo(signature, nullptr);
    xmlNode* x509 = keyInfo ? xmlSecTmplKeyInfoAddX509Data(keyInfo) : nullptr;
    if (!reference || !xmlSecTmplReferenceAddTransform(reference, xmlSecTransformEnvelopedId) ||
        !xmlSecTmplReferenceAddTransform(reference, xmlSecTransformInclC14NId) || !x509 ||
        !xmlSecTmplX509DataAddCertificate(x509))
        throw NFSeError(QStringLiteral("Falha ao montar a assinatura do XML."));

    std::unique_ptr<xmlSecDSigCtx, decltype(&xmlSecDSigCtxDestroy)> ctx(xmlSecDSigCtxCreate(nullptr),
                                                                         xmlSecDSigCtxDestroy);
    // The context frees its signKey when it is destroyed, so it gets a duplicate. This leaves the
    // identity's own key usable for later signatures.
    if (!ctx || !(ctx->signKey = xmlSecKeyDuplicate(m_state->key)) || xmlSecDSigCtxSign(ctx.get(), signature) < 0) {
        ERR_clear_error();
        throw NFSeError(QStringLiteral("Falha ao assinar o XML com o certificado digital de série %1.")
                            .arg(m_state->serial));
    }
}

namespace {

// This callback is used both for schema parsing and for validation. It appends each libxml2 error
// message, trimmed, to the QStringList passed as target.
void collectViolation(void* target, xmlError* error)
{
    if (error && error->message)
        static_cast<QStringList*>(target)->append(QString::fromUtf8(error->message).trimmed());
}

} // namespace

NfseSchema::NfseSchema(const QString& folder) : m_folder(folder)
{
    const QString file = QDir(folder).filePath(QStringLiteral("nfse.xsd"));
    if (!QFileInfo::exists(file))
        throw NFSeError(QStringLiteral("Esquema XML da NFS-e não encontrado: %1.").arg(file));
    xmlInitParser();
    xmlSchemaParserCtxt* parser = xmlSchemaNewParserCtxt(QFile::encodeName(file).constData());
    QStringList problems;
    if (parser)
        xmlSchemaSetParserStructuredErrors(parser, collectViolation, &problems);
    // Problems found while parsing the schema are passed as the detail of the exception, one per
    // line.
    m_schema = parser ? xmlSchemaParse(parser) : nullptr;
    xmlSchemaFreeParserCtxt(parser);
    if (!m_schema)
        throw NFSeError(QStringLiteral("Esquema XML da NFS-e ilegível: %1.").arg(file), problems.join(u'\n'));
}

NfseSchema::~NfseSchema()
{
    // The schema is stored as void* so the header needs no libxml2 types, and it is cast back
    // here.
    xmlSchemaFree(static_cast<xmlSchema*>(m_schema));
}

QStringList NfseSchema::violations(xmlDoc* doc) const
{
    QStringList found;
    // Each call makes its own validation context from the shared parsed schema and frees it before
    // returning.
    xmlSchemaValidCtxt* ctx = xmlSchemaNewValidCtxt(static_cast<xmlSchema*>(m_schema));
    if (!ctx)
        return {QStringLiteral("sem memória para validar o XML")};
    xmlSchemaSetValidStructuredErrors(ctx, collectViolation, &found);
    const int rc = xmlSchemaValidateDoc(ctx, doc);
    xmlSchemaFreeValidCtxt(ctx);
    // A non-zero result that produced no messages still gives one entry with the code, so a failed
    // validation never comes back as an empty list.
    if (rc != 0 && found.isEmpty())
        found << QStringLiteral("XML inválido (código %1)").arg(rc);
    return found;
}
