/*
 * Builds a test certificate set by running the openssl tool inside a TempDir: two self-signed
 * authorities, certificates each one signs from a fresh key and request, and a PKCS#12 bundle of
 * the client pair. writeSigningP12 instead builds a self-signed RSA certificate and its PKCS#12
 * file in process through the OpenSSL library.
 */
#include "TestCertificates.h"

#include "common/Process.h"

#include <stdexcept>

namespace testsupport {

namespace {

// Runs in the folder, so relative file names land there; a nonzero exit code throws, naming the
// subcommand, which is args[1] after the insert (for example req).
void openssl(const TempDir& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), "openssl");
    common::ProcessOptions options;
    options.workingDirectory = dir.path().string();
    options.timeLimit = std::chrono::seconds(60);
    auto result = common::runProcess(args, options);
    if (result.exitCode != 0)
        throw std::runtime_error("openssl " + args[1] + " failed");
}

void issue(const TempDir& dir, const std::string& name, const std::string& ca, const std::string& subject,
           const std::string& extensions)
{
    dir.write(name + ".ext", extensions);
    // -nodes leaves the private key unencrypted.
    openssl(dir, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                  "-subj", subject});
    // -CAcreateserial creates the authority's serial file in the folder on first use.
    openssl(dir, {"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                  "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"});
}

void makeAuthority(const TempDir& dir, const std::string& name)
{
    openssl(dir, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".pem",
                  "-days", "2", "-subj", "/CN=Carvomel Test " + name});
}

} // namespace

TestCertificates::TestCertificates()
{
    // The authority comes first because issue signs with ca.pem and ca.key; the PKCS#12 export
    // needs client.pem and client.key already written.
    makeAuthority(m_dir, "ca");
    issue(m_dir, "server", "ca", "/CN=127.0.0.1",
          "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n");
    issue(m_dir, "otherhost", "ca", "/CN=mail.example.invalid",
          "subjectAltName=DNS:mail.example.invalid\nextendedKeyUsage=serverAuth\n");
    issue(m_dir, "client", "ca", "/CN=carvomel-client", "extendedKeyUsage=clientAuth\n");
    openssl(m_dir, {"pkcs12", "-export", "-in", "client.pem", "-inkey", "client.key", "-out", "client.p12",
                    "-passout", "pass:" + p12Password()});
    makeAuthority(m_dir, "strangerca");
    issue(m_dir, "stranger", "strangerca", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
}

} // namespace testsupport

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

namespace testsupport {

void writeSigningP12(const std::string& file, const std::string& password, const SigningCertificateFields& fields)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert)
        throw std::runtime_error("signing certificate: no key");
    // The version field is zero-based: 2 means an X.509 v3 certificate.
    X509_set_version(cert.get(), 2);
    BIGNUM* serial = nullptr;
    if (!BN_hex2bn(&serial, fields.serialHex.c_str()))
        throw std::runtime_error("signing certificate: bad serial " + fields.serialHex);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
    BN_free(serial);
    // Offsets are seconds from now, computed in long: validFromDays -1 puts notBefore 86400 s ago,
    // validToDays 365 puts notAfter 31536000 s ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(fields.validFromDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(fields.validToDays) * 86400);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("BR"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(fields.commonName.c_str()), -1, -1, 0);
    // Issuer equals subject and the certificate's own key signs it, so it is self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    if (!X509_sign(cert.get(), key.get(), EVP_sha256()))
        throw std::runtime_error("signing certificate: cannot sign");
    // No extra certificates are bundled; the zero arguments take the library's defaults for
    // encryption and iteration settings.
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
        PKCS12_create(password.c_str(), fields.commonName.c_str(), key.get(), cert.get(), nullptr, 0, 0, 0, 0, 0),
        PKCS12_free);
    if (!p12)
        throw std::runtime_error("signing certificate: cannot build PKCS#12");
    std::unique_ptr<FILE, decltype(&fclose)> out(fopen(file.c_str(), "wb"), fclose);
    if (!out || i2d_PKCS12_fp(out.get(), p12.get()) != 1)
        throw std::runtime_error("signing certificate: cannot write " + file);
}

} // namespace testsupport
