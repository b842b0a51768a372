/*
 * Amounts are held as a signed 64-bit count of ten-thousandths. They are built from doubles or
 * text, rounded half away from zero, and printed with 0 to 4 decimals. fromDouble and fromText
 * throw pix::Error for values that do not fit or do not parse.
 */
#include "Currency.h"

#include "PixErrors.h"

#include <cmath>
#include <limits>

namespace pix {

namespace {

// Callers here only pass 0 to 4, so the product stays small.
constexpr std::int64_t pow10(int n)
{
    std::int64_t r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

[[noreturn]] void invalidAmount(const std::string& text)
{
    throw Error("Valor inválido: " + text + ".");
}

} // namespace

Currency Currency::fromDouble(double value)
{
    // std::round sends halves away from zero at the fourth decimal. The 9.2e18 limit sits just
    // under the int64 maximum (about 9.22e18), so the cast below cannot overflow.
    const double scaled = std::round(value * scale);
    if (!std::isfinite(scaled) || std::fabs(scaled) > 9.2e18)
        throw Error("Valor fora do intervalo permitido.");
    return Currency(static_cast<std::int64_t>(scaled));
}

Currency Currency::fromText(const std::string& text)
{
    size_t i = 0;
    bool negative = false;
    // Only one leading sign is taken; a second sign falls to the else branch and is refused.
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    std::int64_t whole = 0, fraction = 0;
    int wholeDigits = 0, decimals = 0;
    bool separator = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            if (separator) {
                // A fifth decimal is refused rather than rounded: "1.23456" throws.
                if (++decimals > 4)
                    invalidAmount(text);
                fraction = fraction * 10 + (c - '0');
            } else {
                // Tested before each whole digit, so whole never passes the int64 maximum divided
                // by scale.
                if (whole > (std::numeric_limits<std::int64_t>::max() / scale - 9) / 10)
                    invalidAmount(text);
                whole = whole * 10 + (c - '0');
                ++wholeDigits;
            }
        } else if ((c == '.' || c == ',') && !separator) {
            separator = true;
        } else {
            invalidAmount(text);
        }
    }
    // Empty text, or a sign or separator alone such as "-" or ",", is refused; ".5" and "5." are
    // accepted.
    if (wholeDigits == 0 && decimals == 0)
        invalidAmount(text);
    // For "12,5": whole 12, fraction 5, decimals 1, giving 12 * 10000 + 5 * 1000 = 125000 units.
    const std::int64_t units = whole * scale + fraction * pow10(4 - decimals);
    return Currency(negative ? -units : units);
}

Currency Currency::rounded(int decimals) const
{
    if (decimals < 0 || decimals > 4)
        throw Error("Número de casas decimais inválido.");
    const std::int64_t step = pow10(4 - decimals);
    const std::int64_t magnitude = m_units < 0 ? -m_units : m_units;
    // For 1.2350 (12350 units) rounded to 2 decimals, step is 100 and (12350 + 50) / 100 * 100 =
    // 12400, which is 1.24. Negatives use their magnitude, so halves also move away from zero.
    const std::int64_t r = (magnitude + step / 2) / step * step;
    return Currency(m_units < 0 ? -r : r);
}

std::string Currency::toFixed(int decimals) const
{
    const std::int64_t units = rounded(decimals).units();
    const std::int64_t magnitude = units < 0 ? -units : units;
    std::string text = std::to_string(magnitude / scale);
    if (decimals > 0) {
        // Adding scale keeps leading zeros. 0.05 is 500 units, "10500" minus its first character
        // is "0500", and 2 decimals print "0.05".
        std::string fraction = std::to_string(magnitude % scale + scale).substr(1);
        text += "." + fraction.substr(0, static_cast<size_t>(decimals));
    }
    // The sign comes from the rounded value, so -0.001 printed with 2 decimals gives "0.00", not
    // "-0.00".
    return units < 0 ? "-" + text : text;
}

} // namespace pix
