/*
 * Converts between UTF-8 and UTF-16 by hand and supplies the UTF-16 helpers the routines use: a
 * 1-based substring, trimming, and strict integer parsing that throws ConversionError.
 */
#include "Utf16.h"

#include "PixErrors.h"

#include <limits>

namespace pix::detail {

std::u16string toUtf16(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    // Malformed input never stops the loop. A bad lead byte, a short or broken sequence, an
    // overlong form, a surrogate or a value past U+10FFFF yields U+FFFD and consumes one byte, so
    // decoding resumes at the next byte; C0 80 gives two U+FFFD.
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else {
            size_t need = 0;
            char32_t min = 0;
            // é is C3 A9, so cp = (0x03 << 6) | 0x29 = 0xE9.
            if ((b & 0xE0) == 0xC0) { need = 1; cp = b & 0x1F; min = 0x80; }
            else if ((b & 0xF0) == 0xE0) { need = 2; cp = b & 0x0F; min = 0x800; }
            else if ((b & 0xF8) == 0xF0) { need = 3; cp = b & 0x07; min = 0x10000; }
            bool ok = need > 0;
            for (size_t k = 1; ok && k <= need; ++k) {
                if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
                    ok = false;
                else
                    cp = (cp << 6) | (p[i + k] & 0x3F);
            }
            if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
                ok = false;
            if (ok)
                len = need + 1;
            else
                cp = 0xFFFD;
        }
        i += len;
        // Beyond the BMP a surrogate pair is written: U+1F600 leaves 0xF600, which gives D83D and
        // DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

namespace {

void append(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::string toUtf8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // Only a high surrogate followed by a low one joins into one code point; either one alone
        // becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            append(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            append(out, 0xFFFD);
        } else {
            append(out, c);
        }
    }
    return out;
}

std::string toUtf8(char16_t c) { return toUtf8(std::u16string(1, c)); }

std::u16string copy(const std::u16string& s, long first, long count)
{
    // A position before 1 starts at 1 without shortening count. substr cuts count to what remains,
    // so copy(u"abc", 2, 10) is u"bc".
    if (first < 1)
        first = 1;
    if (count <= 0 || first > static_cast<long>(s.size()))
        return {};
    return s.substr(static_cast<size_t>(first - 1), static_cast<size_t>(count));
}

std::u16string trim(const std::u16string& s)
{
    size_t b = 0, e = s.size();
    // isBlank counts every code unit up to the space, control characters included, and an
    // all-blank string comes out empty.
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

std::int32_t toInt(const std::u16string& text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    if (i == text.size())
        throw ConversionError("'" + toUtf8(text) + "' não é um valor inteiro válido");
    // The value is accumulated in 64 bits and stopped as soon as its magnitude passes 2^31, so a
    // long run of digits cannot overflow. 2^31 itself is let through for "-2147483648", while
    // "2147483648" fails the check after the sign.
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i]))
            throw ConversionError("'" + toUtf8(text) + "' não é um valor inteiro válido");
        value = value * 10 + (text[i] - u'0');
        if (value > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1)
            throw ConversionError("'" + toUtf8(text) + "' não é um valor inteiro válido");
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<std::int32_t>::max())
        throw ConversionError("'" + toUtf8(text) + "' não é um valor inteiro válido");
    return static_cast<std::int32_t>(value);
}

std::int32_t digitValue(char16_t c)
{
    // Any non-digit, a sign included, makes toInt throw, so this never returns for it.
    if (!isDigit(c))
        return toInt(std::u16string(1, c));  // throws with the character in the text
    return c - u'0';
}

} // namespace pix::detail
