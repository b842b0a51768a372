/*
 * Encrypts short secret strings with AES-256-GCM, under either a per-user 32-byte key file created
 * on first use or a caller-supplied base64 key. Protected text is protectedPrefix followed by the
 * base64 of nonce, ciphertext and tag. The unprotect functions return text without the prefix
 * unchanged, so plain and protected values can coexist.
 */
#include "common/SecretProtection.h"

#include "common/Error.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace common {

namespace {

// Sizes for AES-256, the usual GCM nonce and a full tag. A 5-byte secret becomes 12+5+16 = 33
// bytes, which is 44 base64 characters.
constexpr size_t keySize = 32, nonceSize = 12, tagSize = 16;

std::string base64Encode(const unsigned char* data, size_t size)
{
    // Four characters per started 3-byte group: 33 bytes give 44, and 1 byte gives 4 with "=="
    // padding.
    std::string out(4 * ((size + 2) / 3), '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<size_t>(written));
    return out;
}

std::vector<unsigned char> base64Decode(const std::string& text)
{
    if (text.size() % 4 != 0)
        throw Error("Valor protegido inválido.", "base64 length");
    std::vector<unsigned char> out(text.size() / 4 * 3);
    int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (written < 0)
        throw Error("Valor protegido inválido.", "base64 decode");
    size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it)
        ++padding;
    // EVP_DecodeBlock counts padding as zero bytes. For "QQ==", written is 3 and padding is 2,
    // which leaves 1 byte.
    out.resize(static_cast<size_t>(written) - padding);
    return out;
}

std::vector<unsigned char> readOrCreateKey()
{
    const std::string path = secretKeyPath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::vector<unsigned char> key(keySize);
    // O_NOFOLLOW refuses a symlink at the key path.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Only a missing file triggers creation; any other open error reaches the throw below.
    if (fd < 0 && errno == ENOENT) {
        if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
            throw Error("Falha ao gerar a chave de proteção.", "RAND_bytes");
        // The pid in the temporary name keeps concurrent processes from colliding before the link.
        std::string temp = path + ".tmp" + std::to_string(::getpid());
        // Mode 0600 with O_EXCL makes the new key readable by its owner only and never reuses an
        // existing temporary file.
        int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0)
            throw Error("Falha ao criar a chave de proteção.", path + ": " + std::strerror(errno));
        bool ok = ::write(out, key.data(), key.size()) == static_cast<ssize_t>(key.size());
        ::close(out);
        // link() fails when another process created the key first: then use that one.
        if (!ok || (::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)) {
            ::unlink(temp.c_str());
            throw Error("Falha ao criar a chave de proteção.", path + ": " + std::strerror(errno));
        }
        ::unlink(temp.c_str());
        // Reopened rather than reusing the generated bytes, so a process that lost the link race
        // reads the winner's key.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        throw Error("Falha ao ler a chave de proteção.", path + ": " + std::strerror(errno));
    ssize_t got = ::read(fd, key.data(), key.size());
    ::close(fd);
    // A file shorter than 32 bytes is refused.
    if (got != static_cast<ssize_t>(key.size()))
        throw Error("Chave de proteção inválida.", path + ": wrong size");
    return key;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::vector<unsigned char> keyFromText(const std::string& keyText)
{
    std::vector<unsigned char> key;
    try {
        // A base64 error is rethrown with a key-specific message.
        key = base64Decode(keyText);
    } catch (const Error&) {
        throw Error("Chave de proteção inválida.", "key is not base64");
    }
    // Must be exactly 32 bytes, as produced by newSecretKeyText (44 characters with one '=').
    if (key.size() != keySize)
        throw Error("Chave de proteção inválida.", "key is not 32 bytes");
    return key;
}

std::string encrypt(const std::string& plain, const std::vector<unsigned char>& key)
{
    std::vector<unsigned char> out(nonceSize + plain.size() + tagSize);
    // A fresh random nonce for each call, stored in the first 12 bytes, so equal plaintexts give
    // different outputs.
    if (RAND_bytes(out.data(), nonceSize) != 1)
        throw Error("Falha ao proteger o valor.", "RAND_bytes");
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    // The chain stops at the first failing step. The tag is written right after the ciphertext, at
    // offset nonceSize + plain.size().
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) == 1 &&
              EVP_EncryptUpdate(ctx.get(), out.data() + nonceSize, &len,
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), out.data() + nonceSize + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize,
                                  out.data() + nonceSize + plain.size()) == 1;
    if (!ok)
        throw Error("Falha ao proteger o valor.", "AES-GCM encrypt");
    return protectedPrefix + base64Encode(out.data(), out.size());
}

// text carries the prefix; wrongKeyMessage is what the user reads when the tag fails.
std::string decrypt(const std::string& text, const std::vector<unsigned char>& key, const char* wrongKeyMessage)
{
    // Callers check isProtected first, so the prefix is known to be present.
    const auto data = base64Decode(text.substr(std::strlen(protectedPrefix)));
    // 28 bytes is the minimum, which is an empty secret.
    if (data.size() < nonceSize + tagSize)
        throw Error("Valor protegido inválido.", "too short");
    const size_t size = data.size() - nonceSize - tagSize;
    std::string plain(size, '\0');
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    std::vector<unsigned char> tag(data.end() - tagSize, data.end());
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), data.data()) == 1 &&
              EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                                data.data() + nonceSize, static_cast<int>(size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
    if (!ok)
        throw Error(wrongKeyMessage, "AES-GCM tag mismatch");
    return plain;
}

} // namespace

std::string secretKeyPath()
{
    // Lookup order: explicit key-file variable, then XDG_CONFIG_HOME, then HOME, then the current
    // directory. Empty values count as unset.
    if (const char* file = std::getenv("CARVOMEL_KEY_FILE"); file && *file)
        return file;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::string(xdg) + "/carvomel/secret.key";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/carvomel/secret.key";
}

bool isProtected(const std::string& text)
{
    // rfind starting at position 0 is a starts-with test.
    return text.rfind(protectedPrefix, 0) == 0;
}

std::string protectSecret(const std::string& plain)
{
    // The key file is read, or created, on every call.
    return encrypt(plain, readOrCreateKey());
}

std::string unprotectSecret(const std::string& text)
{
    if (!isProtected(text))
        return text;
    return decrypt(text, readOrCreateKey(), "Não foi possível ler o valor protegido com a chave deste usuário.");
}

std::string newSecretKeyText()
{
    std::vector<unsigned char> key(keySize);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        throw Error("Falha ao gerar a chave de proteção.", "RAND_bytes");
    // 32 random bytes become 44 base64 characters that keyFromText accepts.
    return base64Encode(key.data(), key.size());
}

std::string protectSecretWithKey(const std::string& plain, const std::string& keyText)
{
    return encrypt(plain, keyFromText(keyText));
}

std::string unprotectSecretWithKey(const std::string& text, const std::string& keyText)
{
    if (!isProtected(text))
        return text;
    return decrypt(text, keyFromText(keyText), "Não foi possível ler o valor protegido com a chave configurada.");
}

} // namespace common
