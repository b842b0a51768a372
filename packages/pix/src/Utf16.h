#pragma once
// The public API speaks UTF-8 while the routines' rules count UTF-16 code units; these
// convert at the boundary. Invalid UTF-8 bytes and unpaired surrogates become U+FFFD.
#include <cstdint>
#include <string>

namespace pix::detail {

std::u16string toUtf16(const std::string& text);
std::string toUtf8(const std::u16string& text);
std::string toUtf8(char16_t c);

inline bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
inline bool isLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
inline bool isBlank(char16_t c) { return c <= u' '; }

// 1-based positions, as the routines describe them; beyond the end yields what exists.
std::u16string copy(const std::u16string& s, long first, long count);
std::u16string trim(const std::u16string& s);

// The platform's text-to-integer conversion: optional blanks are not accepted, an
// optional sign and decimal digits are; anything else throws ConversionError.
std::int32_t toInt(const std::u16string& text);
std::int32_t digitValue(char16_t c);

} // namespace pix::detail
