#include "common/SecretProtection.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

class SecretProtection : public ::testing::Test {
protected:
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
    stored[stored.size() - 6] = stored[stored.size() - 6] == 'A' ? 'B' : 'A';
    EXPECT_THROW(common::unprotectSecret(stored), common::Error);
    EXPECT_THROW(common::unprotectSecret(std::string(common::protectedPrefix) + "!!"), common::Error);
}
