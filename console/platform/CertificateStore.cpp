/*
 * Reads the certificate files of one folder into StoredCertificate records, sorted for the picker.
 * listStoredCertificates keeps only files with the right suffix and size. It hands PKCS#12 files
 * to readPkcs12Certificate with the caller's password and all other files to readCertificate, then
 * fills each record through serialText, nameText and dateOf. Each parse ends by clearing OpenSSL's
 * error queue, so a bad file leaves no error behind for later OpenSSL calls.
 * certificateStoreFolder picks the folder from environment variables, with a fixed path under the
 * home folder as the fallback.
 */
#include "CertificateStore.h"

#include <QCollator>
#include <QDir>
#include <QLocale>
#include <QFile>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <memory>

namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Tries PEM first, then DER on the same bytes; the result is null when neither form parses.
X509Ptr readCertificate(const QByteArray& bytes)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())),
                                                  BIO_free);
    if (!bio)
        return {nullptr, X509_free};
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!cert) {
        // d2i_X509 advances the pointer it is given, so it gets a local copy rather than the
        // buffer's own pointer.
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
        cert = d2i_X509(nullptr, &data, static_cast<long>(bytes.size()));
    }
    // A file that is no certificate leaves parse errors that must not reach the next
    // caller of OpenSSL.
    ERR_clear_error();
    return {cert, X509_free};
}

// Prefers the first common-name entry, converted to UTF-8; without one, or if the conversion
// fails, it falls back to OpenSSL's one-line form of the whole name, or to an empty string.
QString nameText(const X509_NAME* name)
{
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index >= 0) {
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
        unsigned char* utf8 = nullptr;
        const int size = ASN1_STRING_to_UTF8(&utf8, data);
        if (size >= 0) {
            QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), size);
            OPENSSL_free(utf8);
            return text;
        }
    }
    char* line = X509_NAME_oneline(name, nullptr, 0);
    QString text = line ? QString::fromUtf8(line) : QString();
    OPENSSL_free(line);
    return text;
}

QString serialText(const X509* cert)
{
    // The serial goes through a BIGNUM to get hex text; for example, serial 255 becomes "FF".
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr),
                                                   BN_free);
    if (!bn)
        return {};
    char* hex = BN_bn2hex(bn.get());
    QString text = hex ? QString::fromLatin1(hex).toUpper() : QString();
    OPENSSL_free(hex);
    return text;
}

QDate dateOf(const ASN1_TIME* time)
{
    std::tm tm{};
    // A failed conversion gives an invalid QDate.
    if (ASN1_TIME_to_tm(time, &tm) != 1)
        return {};
    // struct tm counts years from 1900 and months from 0, hence the offsets.
    return QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The suffix alone decides the file's kind, in any letter case; the content is not checked.
bool isPkcs12(const QFileInfo& info)
{
    const QString suffix = info.suffix().toLower();
    return suffix == u"pfx" || suffix == u"p12";
}

// The certificate of a PKCS#12 file; none when the file is no PKCS#12 or the password
// does not open it. An empty password also tries the "no password" form.
X509Ptr readPkcs12Certificate(const QByteArray& bytes, const QString& password)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())),
                                                  BIO_free);
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr,
                                                         PKCS12_free);
    X509* cert = nullptr;
    if (p12) {
        const QByteArray pass = password.toUtf8();
        // An empty password is tried first as "" and then as a null pointer, because PKCS#12
        // treats these as different passwords.
        std::vector<const char*> tries = {pass.constData()};
        if (pass.isEmpty())
            tries.push_back(nullptr);
        for (const char* p : tries) {
            EVP_PKEY* key = nullptr;
            // The MAC check rejects a wrong password before parsing; only the certificate is kept,
            // so the private key is freed at once.
            if (PKCS12_verify_mac(p12.get(), p, -1) && PKCS12_parse(p12.get(), p, &key, &cert, nullptr)) {
                EVP_PKEY_free(key);
                break;
            }
        }
    }
    ERR_clear_error();
    return {cert, X509_free};
}

} // namespace

QString certificateStoreFolder()
{
    // An environment variable that is set but empty counts as unset.
    if (const QString store = qEnvironmentVariable("CARVOMEL_CERT_STORE"); !store.isEmpty())
        return store;
    if (const QString data = qEnvironmentVariable("XDG_DATA_HOME"); !data.isEmpty())
        return data + QStringLiteral("/carvomel/certificados");
    return QDir::homePath() + QStringLiteral("/.local/share/carvomel/certificados");
}

std::vector<StoredCertificate> listStoredCertificates(const QString& folder, const QString& pkcs12Password,
                                                      QStringList* lockedFiles)
{
    std::vector<StoredCertificate> found;
    const QDir dir(folder);
    // Unreadable files are skipped without notice, and a missing folder gives an empty list.
    const auto files = dir.entryInfoList({QStringLiteral("*.pem"), QStringLiteral("*.crt"), QStringLiteral("*.cer"),
                                          QStringLiteral("*.pfx"), QStringLiteral("*.p12")},
                                         QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& info : files) {
        QFile file(info.absoluteFilePath());
        // A store file is small; a large one is no certificate and is not read whole.
        if (info.size() > maxCertificateFileBytes || !file.open(QIODevice::ReadOnly))
            continue;
        const bool withKey = isPkcs12(info);
        const X509Ptr cert = withKey ? readPkcs12Certificate(file.readAll(), pkcs12Password)
                                     : readCertificate(file.readAll());
        // Only PKCS#12 files that fail are reported in lockedFiles; a PEM or DER file that fails
        // to parse is just skipped.
        if (!cert) {
            if (withKey && lockedFiles)
                lockedFiles->append(info.absoluteFilePath());
            continue;
        }
        found.push_back({serialText(cert.get()), nameText(X509_get_subject_name(cert.get())),
                         nameText(X509_get_issuer_name(cert.get())), dateOf(X509_get0_notAfter(cert.get())),
                         info.absoluteFilePath(), withKey});
    }
    // Names sort as a Brazilian reader expects ("Ávila" before "Zantor"), whatever the
    // machine's locale.
    const QCollator collator(QLocale(QLocale::Portuguese, QLocale::Brazil));
    std::sort(found.begin(), found.end(), [&](const StoredCertificate& a, const StoredCertificate& b) {
        const int bySubject = collator.compare(a.subject, b.subject);
        // Equal subjects are ordered by comparing the serial text, not by number: "100" sorts
        // before "FF" because "1" < "F".
        return bySubject != 0 ? bySubject < 0 : a.serial < b.serial;
    });
    return found;
}
