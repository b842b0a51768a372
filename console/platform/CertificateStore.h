#pragma once
// The user's certificate store as the certificate picker offers it: the PEM or DER
// certificate files (*.pem, *.crt, *.cer) of one folder. Files that hold no
// certificate are passed over; a missing folder is an empty store.
#include <QDate>
#include <QString>

#include <vector>

struct StoredCertificate {
    QString serial;   // hexadecimal, upper case, as the signing side looks it up
    QString subject;  // common name, else the whole subject line
    QString issuer;   // common name of the issuer, else its whole line
    QDate notAfter;
    QString path;
    bool operator==(const StoredCertificate&) const = default;
};

// Ordered by subject (Brazilian collation), then serial.
std::vector<StoredCertificate> listStoredCertificates(const QString& folder);
