#include "TestCertificates.h"

#include "common/Process.h"

#include <stdexcept>

namespace testsupport {

namespace {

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
    openssl(dir, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                  "-subj", subject});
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
