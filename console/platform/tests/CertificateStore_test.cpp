/*
 * Tests listStoredCertificates on a temporary folder, filled either by running the openssl command
 * line or by the test-support PKCS#12 writer. Each record found is compared whole against an
 * expected StoredCertificate: serial, subject, issuer, expiry, path and whether a key came with
 * it. Expiry depends on the day the test runs, so the tests check it against a tolerance and then
 * clear it before comparing. PEM and DER certificates are listed and other files are passed over.
 * A missing folder gives an empty list. A PKCS#12 file is listed only when the given password
 * opens it, and the files it does not open are reported through an out list.
 */
#include "CertificateStore.h"

#include "QtPrinters.h"
#include "TempDir.h"
#include "TestCertificates.h"

#include "common/Process.h"

#include <QDateTime>

#include <gtest/gtest.h>

// Googletest uses this overload to print a StoredCertificate in a failed EXPECT_EQ, so a mismatch
// shows its fields instead of raw bytes.
void PrintTo(const StoredCertificate& c, std::ostream* os)
{
    *os << "{" << c.serial.toStdString() << ", " << c.subject.toStdString() << ", " << c.issuer.toStdString() << ", "
        << c.notAfter.toString(Qt::ISODate).toStdString() << ", " << c.path.toStdString() << ", "
        << (c.hasKey ? "with key" : "no key") << "}";
}

namespace {

void openssl(const testsupport::TempDir& dir, std::vector<std::string> args)
{
    // With "openssl" in front, args[1] is the subcommand, which the assertion prints on failure.
    args.insert(args.begin(), "openssl");
    common::ProcessOptions options;
    // The command runs in the temporary folder, so the relative file names it reads and writes
    // land there.
    options.workingDirectory = dir.path().string();
    options.timeLimit = std::chrono::seconds(60);
    ASSERT_EQ(common::runProcess(args, options).exitCode, 0) << args[1];
}

void selfSigned(const testsupport::TempDir& dir, const std::string& name, const std::string& subject,
                const std::string& serial)
{
    // Writes an unencrypted key to name.key and a self-signed certificate to name.pem, so subject
    // and issuer are the same. -utf8 makes openssl read the accented subject as UTF-8. -set_serial
    // fixes the serial: "0x7F" is expected back as "7F".
    openssl(dir, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".pem",
                  "-days", "30", "-utf8", "-subj", subject, "-set_serial", serial});
}

} // namespace

TEST(CertificateStore, OffersPemAndDerCertificatesAndPassesOverOtherFiles)
{
    testsupport::TempDir dir;
    selfSigned(dir, "b", "/O=Zantor/CN=Zantor Sistemas Emissor", "0x0A1B2C3D");
    selfSigned(dir, "a", "/CN=Ávila Serviços", "0x7F");
    // Converts a.pem to DER as a.cer. a.pem is then removed, so certificate "a" can only be found
    // as DER.
    openssl(dir, {"x509", "-in", "a.pem", "-outform", "DER", "-out", "a.cer"});
    std::filesystem::remove(dir.file("a.pem"));
    // A private key and a text file with a certificate's extension are no certificates.
    std::filesystem::rename(dir.file("a.key"), dir.file("chave.pem"));
    dir.write("leia-me.crt", "nada aqui");

    auto found = listStoredCertificates(QString::fromStdString(dir.path().string()));
    // Only b.pem and a.cer count. The renamed key chave.pem and the text file leia-me.crt are
    // skipped despite their extensions.
    ASSERT_EQ(found.size(), 2u);
    // Thirty days after today, matching -days 30. The one-day tolerance below absorbs a run that
    // crosses midnight or a time-zone difference.
    const QDate expiry = QDateTime::currentDateTimeUtc().date().addDays(30);
    for (auto& c : found) {
        // The date is the only part that depends on the day the test runs.
        EXPECT_LE(std::abs(c.notAfter.daysTo(expiry)), 1) << c.notAfter.toString().toStdString();
        c.notAfter = {};
    }
    const QString folder = QString::fromStdString(dir.path().string());
    // The vector is compared in this order, so the order listStoredCertificates returns is part of
    // what is tested. hasKey is left at its default in these records.
    const std::vector<StoredCertificate> expected = {
        {"7F", "Ávila Serviços", "Ávila Serviços", {}, folder + "/a.cer"},
        {"0A1B2C3D", "Zantor Sistemas Emissor", "Zantor Sistemas Emissor", {}, folder + "/b.pem"},
    };
    EXPECT_EQ(found, expected);
}

TEST(CertificateStore, MissingFolderIsAnEmptyStore)
{
    testsupport::TempDir dir;
    // The folder is never created.
    EXPECT_TRUE(listStoredCertificates(QString::fromStdString(dir.file("nao-existe"))).empty());
}

TEST(CertificateStore, OffersThePkcs12FilesThePasswordOpens)
{
    testsupport::TempDir dir;
    testsupport::writeSigningP12(dir.file("emissor.pfx"), "certa", {"0B0C", "Emissor Certo", -1, 10});
    testsupport::writeSigningP12(dir.file("outro.p12"), "outra", {"0D0E", "Outro Emissor", -1, 10});
    const QString folder = QString::fromStdString(dir.path().string());

    QStringList locked;
    // Only emissor.pfx was written with "certa". outro.p12 was written with "outra", so it must
    // land in locked rather than in the result.
    auto found = listStoredCertificates(folder, "certa", &locked);
    ASSERT_EQ(found.size(), 1u);
    found[0].notAfter = {};
    // The sixth field, true, records that the PKCS#12 file carried a key.
    EXPECT_EQ(found[0], (StoredCertificate{"0B0C", "Emissor Certo", "Emissor Certo", {}, folder + "/emissor.pfx", true}));
    // The file the password does not open is named, so a caller can tell a wrong
    // password from a missing certificate.
    EXPECT_EQ(locked, QStringList{folder + "/outro.p12"});
    // With no password and no out list, neither PKCS#12 file is offered.
    EXPECT_TRUE(listStoredCertificates(folder).empty());
}
