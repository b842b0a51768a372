#pragma once
// The user's certificate store as the certificate picker offers it: the PEM or DER
// certificate files (*.pem, *.crt, *.cer) of one folder, and its PKCS#12 files (*.pfx,
// *.p12: certificate with its private key, the kind that signs) that open with the
// password given. Files that hold no certificate are passed over; a missing folder is
// an empty store.
#include <QDate>
#include <QString>
#include <QStringList>

#include <vector>

struct StoredCertificate {
    QString serial;   // hexadecimal, upper case, as the signing side looks it up
    QString subject;  // common name, else the whole subject line
    QString issuer;   // common name of the issuer, else its whole line
    QDate notAfter;
    QString path;
    bool hasKey = false;  // a PKCS#12 file: the certificate with its private key
    bool operator==(const StoredCertificate&) const = default;
};

// Ordered by subject (Brazilian collation), then serial. PKCS#12 files that do not
// open with pkcs12Password are left out and, when lockedFiles is given, named there.
std::vector<StoredCertificate> listStoredCertificates(const QString& folder, const QString& pkcs12Password = {},
                                                      QStringList* lockedFiles = nullptr);

// The store's folder: $CARVOMEL_CERT_STORE, else $XDG_DATA_HOME/carvomel/certificados,
// else ~/.local/share/carvomel/certificados.
QString certificateStoreFolder();

// The largest file the store reads; larger files are no certificates.
constexpr qint64 maxCertificateFileBytes = 1024 * 1024;
