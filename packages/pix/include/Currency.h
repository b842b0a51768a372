#pragma once
// Whole ten-thousandths for the hosts' four-decimal amounts; rounds halves away from zero.
// Bodies' amount texts cut at the cent instead (PixApi). Throws pix::Error for a text that
// is no amount or a value out of range.
#include "PixExport.h"

#include <compare>
#include <cstdint>
#include <string>

namespace pix {

class PIX_API Currency {
public:
    static constexpr std::int64_t scale = 10000;

    constexpr Currency() = default;
    static constexpr Currency fromUnits(std::int64_t units) { return Currency(units); }
    // Rounded to the nearest ten-thousandth, halves away from zero.
    static Currency fromDouble(double value);
    // "10.5", "-1234.5678" or "10,50": an optional sign, digits, one '.' or ',' and at
    // most four decimals. No thousands separators.
    static Currency fromText(const std::string& text);

    constexpr std::int64_t units() const { return m_units; }
    double toDouble() const { return static_cast<double>(m_units) / scale; }
    // Rounded to the given number of decimals (0 to 4), halves away from zero.
    Currency rounded(int decimals) const;
    // Plain decimal text with '.' and exactly that many decimals, after rounding ("10.50").
    std::string toFixed(int decimals) const;

    constexpr auto operator<=>(const Currency&) const = default;

private:
    constexpr explicit Currency(std::int64_t units) : m_units(units) {}
    std::int64_t m_units = 0;
};

} // namespace pix
