#pragma once
// A throw-away certificate authority with a server certificate for 127.0.0.1 and
// localhost, one for another host and a client certificate, made with the openssl tool
// at test time.
#include "TempDir.h"

#include <string>

namespace testsupport {

class TestCertificates {
public:
    TestCertificates();

    std::string caFile() const { return m_dir.file("ca.pem"); }
    std::string serverCert() const { return m_dir.file("server.pem"); }
    std::string serverKey() const { return m_dir.file("server.key"); }
    std::string clientCert() const { return m_dir.file("client.pem"); }
    std::string clientKey() const { return m_dir.file("client.key"); }
    std::string clientP12() const { return m_dir.file("client.p12"); }  // password p12Password()
    static std::string p12Password() { return "teste123"; }
    // From the trusted authority, but for another host (mail.example.invalid) only.
    std::string otherHostCert() const { return m_dir.file("otherhost.pem"); }
    std::string otherHostKey() const { return m_dir.file("otherhost.key"); }
    // A second authority nobody trusts, with its own server certificate.
    std::string strangerCert() const { return m_dir.file("stranger.pem"); }
    std::string strangerKey() const { return m_dir.file("stranger.key"); }

private:
    TempDir m_dir;
};

// A signing certificate of the kind an issuer keeps (an A1 certificate in a PKCS#12
// file): a fresh RSA key and a self-signed certificate with the serial and validity
// asked for, so tests can name it by serial and make it expired.
struct SigningCertificateFields {
    std::string serialHex = "1A2B3C4D5E6F";
    std::string commonName = "EMPRESA EMISSORA TESTE:12345678000195";
    int validFromDays = -1;   // days from now
    int validToDays = 365;
};
// Writes the PKCS#12 file (key and certificate encrypted under password).
void writeSigningP12(const std::string& file, const std::string& password, const SigningCertificateFields& fields = {});

} // namespace testsupport
