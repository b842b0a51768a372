/*
 * Tests common secret protection. protectSecret and unprotectSecret use a key file whose path
 * comes from CARVOMEL_KEY_FILE, while the WithKey variants take key text made by newSecretKeyText.
 * Protected values are recognised by isProtected. Text that is not protected passes through
 * unprotect unchanged. The fixture points the variable at a fresh temporary directory before each
 * test and removes it afterwards, so each test starts with no key file and leaves the environment
 * as it found it.
 */
#include "common/SecretProtection.h"

#include "TempDir.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

class SecretProtection : public ::testing::Test {
protected:
    // The k folder does not exist yet. The first protection must create it together with the key,
    // as the owner-only test confirms with stat.
    void SetUp() override { setenv("CARVOMEL_KEY_FILE", m_dir.file("k/secret.key").c_str(), 1); }
    void TearDown() override { unsetenv("CARVOMEL_KEY_FILE"); }
    testsupport::TempDir m_dir;
};

} // namespace

TEST_F(SecretProtection, RoundTripsAndNeverStoresThePlainText)
{
    const std::string secret = "senha çom acento";
    const std::string stored = common::protectSecret(secret);
    EXPECT_TRUE(common::isProtected(stored));
    EXPECT_EQ(stored.find("senha"), std::string::npos);
    // The random nonce makes two protections of the same text differ, while both still decode.
    EXPECT_NE(common::protectSecret(secret), stored);  // fresh nonce each time
    EXPECT_EQ(common::unprotectSecret(stored), secret);
}

TEST_F(SecretProtection, KeyFileIsReadableByItsOwnerOnly)
{
    common::protectSecret("x");
    struct stat info {};
    ASSERT_EQ(::stat(m_dir.file("k/secret.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SecretProtection, PlainValuesAreReadUnchanged)
{
    EXPECT_EQ(common::unprotectSecret("antiga"), "antiga");
    EXPECT_EQ(common::unprotectSecret(""), "");
}

TEST_F(SecretProtection, ForeignOrDamagedValuesRaise)
{
    std::string stored = common::protectSecret("segredo");
    // One character near the end is swapped for a different one. The damaged value must raise
    // instead of decoding to some other text.
    stored[stored.size() - 6] = stored[stored.size() - 6] == 'A' ? 'B' : 'A';
    EXPECT_THROW(common::unprotectSecret(stored), common::Error);
    // The prefix followed by characters that cannot be decoded must raise too.
    EXPECT_THROW(common::unprotectSecret(std::string(common::protectedPrefix) + "!!"), common::Error);
}

TEST_F(SecretProtection, GivenKeyRoundTripsAndOnlyThatKeyReadsIt)
{
    const std::string key = common::newSecretKeyText();
    const std::string other = common::newSecretKeyText();
    EXPECT_NE(key, other);
    const std::string stored = common::protectSecretWithKey("senha do certificado", key);
    EXPECT_TRUE(common::isProtected(stored));
    EXPECT_EQ(stored.find("senha"), std::string::npos);
    EXPECT_EQ(common::unprotectSecretWithKey(stored, key), "senha do certificado");
    // A value under another key (or the user's key) is refused, not read as garbage.
    EXPECT_EQ(testsupport::errorOf([&] { common::unprotectSecretWithKey(stored, other); }),
              "Não foi possível ler o valor protegido com a chave configurada.");
    // The key file is a different key from the given one, so each kind of value is refused by the
    // other kind of call.
    EXPECT_THROW(common::unprotectSecret(stored), common::Error);
    EXPECT_THROW(common::unprotectSecretWithKey(common::protectSecret("x"), key), common::Error);
    EXPECT_EQ(common::unprotectSecretWithKey("antiga", key), "antiga");
}

TEST_F(SecretProtection, GivenKeyOfWrongSizeOrFormRaises)
{
    // Empty text, short text and text with characters outside the key form are all refused, both
    // when protecting and when reading.
    for (const std::string bad : {"", "curta", "QUJD", "!!!!!!!!"}) {
        EXPECT_THROW(common::protectSecretWithKey("x", bad), common::Error) << bad;
        EXPECT_THROW(common::unprotectSecretWithKey(common::protectSecret("x"), bad), common::Error) << bad;
    }
}
