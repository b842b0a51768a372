// Base64, CRC-16 and the character shift of the utility unit.
#include "uLibUtils.h"

#include "Crc16Bytes.h"
#include "Utf16.h"

#include <array>

namespace pix {

using detail::toUtf16;
using detail::toUtf8;

namespace {

// Each character's index is its 6-bit value. The decoder builds its reverse table from this same
// array.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encodeBase64(const std::string& bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Only whole groups of three bytes are encoded here. A tail of one or two bytes is padded
    // after the loop.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        // Example: the single byte "M" gives "TQ==", and the two bytes "Ma" give "TWE=".
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Strict decoding: line breaks are skipped (providers wrap long texts), any other
// character outside the alphabet, a length that is not a multiple of four or padding
// before the end makes the text undecodable.
bool decodeBase64(const std::string& text, std::string& bytes)
{
    // Every byte outside the alphabet, '=' included, maps to -1.
    static const std::array<int, 256> values = [] {
        std::array<int, 256> table{};
        table.fill(-1);
        for (int i = 0; i < 64; ++i)
            table[static_cast<unsigned char>(alphabet[i])] = i;
        return table;
    }();
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n')
            clean += c;
    if (clean.size() % 4 != 0)
        return false;
    bytes.clear();
    bytes.reserve(clean.size() / 4 * 3);
    for (size_t i = 0; i < clean.size(); i += 4) {
        const bool last = i + 4 == clean.size();
        int pad = 0;
        unsigned v = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = clean[i + k];
            int d = values[static_cast<unsigned char>(c)];
            // '=' is accepted only in the third or fourth position of the final group. Once
            // padding has started, any later real character fails through pad > 0. "TQ==" decodes,
            // while "T=Q=" is rejected.
            if (c == '=' && last && k >= 2) {
                ++pad;
                d = 0;
            } else if (d < 0 || pad > 0) {
                return false;
            }
            v = (v << 6) | static_cast<unsigned>(d);
        }
        // Each '=' removes one trailing byte, so "TQ==" yields one byte and "TWE=" yields two.
        bytes += static_cast<char>((v >> 16) & 0xFF);
        if (pad < 2)
            bytes += static_cast<char>((v >> 8) & 0xFF);
        if (pad < 1)
            bytes += static_cast<char>(v & 0xFF);
    }
    return true;
}

// Only the low byte of each unit is kept, shifted by the key's low byte modulo 256 and stored back
// as a code unit. Example: 'A' with key 3 and direction +1 becomes 'D'. The + 256 keeps the sum
// non-negative when shifting backward.
std::string shift(const std::string& text, std::int32_t key, int direction)
{
    const std::u16string wide = toUtf16(text);
    if (detail::trim(wide).empty() || key == 0)
        return text;
    const unsigned k = static_cast<unsigned>(key) & 0xFF;
    std::u16string out;
    out.reserve(wide.size());
    for (char16_t c : wide)
        out += static_cast<char16_t>(((c & 0xFF) + direction * static_cast<int>(k) + 256) & 0xFF);
    return toUtf8(out);
}

} // namespace

// Undecodable text gives nullptr. Otherwise the caller owns the new stream.
std::unique_ptr<TMemoryStream> StreamFromBase64(const std::string& base64)
{
    std::string bytes;
    if (!decodeBase64(base64, bytes))
        return nullptr;
    return std::make_unique<TMemoryStream>(std::move(bytes));
}

// The whole stream is read from its start, and the caller's position is restored afterwards. If
// Read returns fewer bytes than Size reported, the buffer shrinks to what was actually read.
std::string Base64FromStream(TStream* Input)
{
    if (!Input)
        return {};
    std::string bytes(Input->Size(), '\0');
    const std::size_t keep = Input->Position();
    Input->SetPosition(0);
    bytes.resize(Input->Read(bytes.data(), bytes.size()));
    Input->SetPosition(keep);
    return encodeBase64(bytes);
}

std::string Base64FromBitmap(const TPngImage* Bitmap)
{
    if (!Bitmap)
        return {};
    TMemoryStream png;
    Bitmap->SaveToStream(png);
    return encodeBase64(png.Bytes());
}

namespace {

// Processes eight bits, most significant first. When the top bit is set it shifts and XORs in the
// polynomial, and it masks to 16 bits on every step.
unsigned crc16Step(unsigned crc, std::uint16_t polynom)
{
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 0x8000) ? ((crc << 1) ^ polynom) & 0xFFFF : (crc << 1) & 0xFFFF;
    return crc;
}

// The CCITT polynomial of every BR Code, a byte at a time: bit by bit its CRC cost
// as much as building the rest of the payload.
const std::array<std::uint16_t, 256> ccittTable = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        table[byte] = static_cast<std::uint16_t>(crc16Step(byte << 8, 0x1021));
    return table;
}();

} // namespace

// The table path covers only 0x1021. Other polynomials go bit by bit. Both paths are MSB-first
// with no final XOR, so they agree. For "123456789" with 0x1021 and seed 0xFFFF the result is
// 0x29B1.
std::uint16_t detail::crc16Bytes(const std::string& bytes, std::uint16_t polynom, std::uint16_t seed)
{
    unsigned crc = seed;
    if (polynom == 0x1021) {
        for (unsigned char c : bytes)
            crc = ((crc << 8) ^ ccittTable[((crc >> 8) ^ c) & 0xFF]) & 0xFFFF;
        return static_cast<std::uint16_t>(crc);
    }
    for (unsigned char c : bytes) {
        crc = crc16Step(crc ^ (static_cast<unsigned>(c) << 8), polynom);
    }
    return static_cast<std::uint16_t>(crc);
}

std::uint16_t Crc16(const std::string& texto, std::uint16_t Polynom, std::uint16_t Seed)
{
    // Only the low byte of each UTF-16 code unit enters the CRC.
    std::string lowBytes;
    // The input is decoded from UTF-8 first, so "é" contributes the single byte 0xE9 rather than
    // its two UTF-8 bytes.
    for (char16_t c : toUtf16(texto))
        lowBytes += static_cast<char>(c & 0xFF);
    return detail::crc16Bytes(lowBytes, Polynom, Seed);
}

std::string Criptografa(const std::string& ATexto, std::int32_t AChave)
{
    return shift(ATexto, AChave, +1);
}

std::string Descriptografa(const std::string& ATexto, std::int32_t AChave)
{
    return shift(ATexto, AChave, -1);
}

// True when decrypting the encrypted text gives the input back. Text with units above 0xFF loses
// their high bytes in the shift and fails, unless the text is blank or the key is 0.
bool VerificaChaveCriptografia(const std::string& ATexto, std::int32_t AChave)
{
    return Descriptografa(Criptografa(ATexto, AChave), AChave) == ATexto;
}

} // namespace pix
