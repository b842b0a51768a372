#pragma once
// The issuer row the NFS-e tests sign with: the certificate that prepareNfseFolder puts
// in place (named by its serial), homologation, and, when a sender is given,
// mail through a server on loopback (at smtpPort, or where the test sets it later).
// For test programs that link the NFS-e layer.
#include "FakeNfseCity.h"
#include "NFSeIssuerSettings.h"
#include "TestCertificates.h"

#include <optional>

namespace testsupport {

inline CertificadoRow nfseIssuerRow(const QString& sender = {}, std::optional<int> smtpPort = std::nullopt)
{
    CertificadoRow row;
    row.serie_certificado = QString::fromStdString(SigningCertificateFields{}.serialHex);
    row.senha_certificado = QString::fromLatin1(nfseCertificatePassword);
    row.tipo_ambiente = 0;
    if (!sender.isEmpty()) {
        row.smtp = QStringLiteral("127.0.0.1");
        row.porta = smtpPort;
        row.email = sender;
    }
    return row;
}

} // namespace testsupport
