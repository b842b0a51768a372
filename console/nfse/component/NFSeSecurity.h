#pragma once
// The NFS-e component's signing and checking: the issuer's key and certificate from a
// PKCS#12 file of the certificate store, the enveloped XMLDSig of one element, and the
// provider's schema. The types hold libxml2/xmlsec/OpenSSL objects behind pointers
// so callers need none of those headers. Throws NFSeError with the user's text.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

typedef struct _xmlDoc xmlDoc;
typedef struct _xmlNode xmlNode;

// The key and certificate that sign, loaded once per operation.
class SigningIdentity {
public:
    SigningIdentity();
    ~SigningIdentity();
    SigningIdentity(SigningIdentity&&) noexcept;
    SigningIdentity& operator=(SigningIdentity&&) noexcept;

    // Opens the PKCS#12 file of the store folder whose certificate has this serial,
    // with password, and checks it is valid at `now`. Throws NFSeError naming what
    // is wrong: no serial, not found, wrong password, not yet or no longer valid.
    static SigningIdentity fromStore(const QString& folder, const QString& serial, const QString& password,
                                     const QDateTime& now);
    // One PKCS#12 file, checked the same way (no serial to match).
    static SigningIdentity fromFile(const QString& path, const QString& password, const QDateTime& now);

    bool isLoaded() const { return m_state != nullptr; }
    QString serial() const;     // hexadecimal, upper case
    QString path() const;       // the PKCS#12 file
    QDateTime notAfter() const;

    // Signs `element` (which carries the Id attribute `id`) with an enveloped XMLDSig
    // placed right after it: RSA-SHA1, SHA-1 digest, enveloped-signature and C14N 1.0
    // transforms, the certificate in KeyInfo/X509Data.
    void signEnveloped(xmlDoc* doc, xmlNode* element, const QString& id) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The provider's schema, read once from the Schemas folder.
class NfseSchema {
public:
    // Reads folder/nfse.xsd (and what it imports from the same folder). Throws
    // NFSeError when it is missing or unreadable.
    explicit NfseSchema(const QString& folder);
    ~NfseSchema();
    NfseSchema(const NfseSchema&) = delete;
    NfseSchema& operator=(const NfseSchema&) = delete;

    // The messages of every violation, in document order; empty when doc is valid.
    QStringList violations(xmlDoc* doc) const;
    const QString& folder() const { return m_folder; }

private:
    QString m_folder;
    void* m_schema = nullptr;  // xmlSchema
};

// Normalised serial for comparison: upper case, no separators, no leading zeros.
QString normalisedSerial(const QString& serial);
