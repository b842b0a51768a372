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

} // namespace testsupport
