#include "core/Money.h"

#include "core/Errors.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

Money Money::fromDouble(double reais)
{
    if (!std::isfinite(reais))
        throw ConversionError(QStringLiteral("Valor inválido."));
    // Through 6 decimals first, so 0.285 (stored as 0.28499999...) is 29 cents, as typed.
    const double cents = QString::number(reais * 100.0, 'f', 6).toDouble();
    return Money(static_cast<std::int64_t>(std::llround(cents)));
}

namespace {

// Sign, whole digits and fraction digits, already split by the caller's own form; the
// value in units of 10^-decimals.
std::int64_t fromParts(const QString& input, bool negative, const QString& whole, const QString& fraction,
                       int decimals)
{
    const auto invalid = [&] { return ConversionError(QStringLiteral("'%1' não é um valor válido").arg(input)); };
    if (whole.isEmpty() && fraction.isEmpty())
        throw invalid();
    // Beyond the kept places only zeros may follow ("19.9900" from a four-decimal column).
    for (int i = decimals; i < fraction.size(); ++i)
        if (fraction[i] != u'0')
            throw invalid();
    QString digits = whole;
    digits.remove(u'.');
    // More whole digits would overflow the units.
    while (digits.size() > 1 && digits.startsWith(u'0'))
        digits.remove(0, 1);
    if (digits.size() > 18 - decimals)
        throw invalid();
    std::int64_t scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    const std::int64_t wholeUnits = digits.isEmpty() ? 0 : digits.toLongLong();
    const std::int64_t part =
        decimals == 0 || fraction.isEmpty() ? 0 : fraction.left(decimals).leftJustified(decimals, u'0').toLongLong();
    return negative ? -(wholeUnits * scale + part) : wholeUnits * scale + part;
}

// The wire form "[+-]digits[.digits]" of [begin, end), already trimmed, in units of
// 10^-decimals; nothing when it is not that form or does not fit. Read by hand: a list
// total runs it for every company listed.
template <class Unit>
std::optional<std::int64_t> wireUnitsOf(const Unit* p, const Unit* end, int decimals)
{
    const auto isDigit = [](Unit c) { return c >= Unit('0') && c <= Unit('9'); };
    bool negative = false;
    if (p != end && (*p == Unit('+') || *p == Unit('-'))) {
        negative = *p == Unit('-');
        ++p;
    }
    const Unit* whole = p;
    while (p != end && isDigit(*p))
        ++p;
    const Unit* wholeEnd = p;
    const Unit* fraction = p;
    if (p != end && *p == Unit('.')) {
        fraction = ++p;
        while (p != end && isDigit(*p))
            ++p;
        if (p == fraction)
            return std::nullopt;
    }
    const Unit* fractionEnd = p;
    if (p != end || whole == wholeEnd)
        return std::nullopt;
    // Beyond the kept places only zeros may follow ("19.9900" from a four-decimal column).
    for (const Unit* q = fraction + std::min<std::ptrdiff_t>(decimals, fractionEnd - fraction); q < fractionEnd; ++q)
        if (*q != Unit('0'))
            return std::nullopt;
    while (wholeEnd - whole > 1 && *whole == Unit('0'))
        ++whole;
    // More whole digits would overflow the units.
    if (wholeEnd - whole > 18 - decimals)
        return std::nullopt;
    std::int64_t units = 0;
    for (const Unit* q = whole; q < wholeEnd; ++q)
        units = units * 10 + (*q - Unit('0'));
    for (int i = 0; i < decimals; ++i)
        units = units * 10 + (fraction + i < fractionEnd ? fraction[i] - Unit('0') : 0);
    return negative ? -units : units;
}

void checkPlaces(int decimals)
{
    if (decimals < 0 || decimals > 4)
        throw ConversionError(QStringLiteral("Valor inválido."));
}

} // namespace

Money Money::parse(const QString& input)
{
    return Money(parseUnits(input, 2));
}

Money Money::fromWire(const QString& input)
{
    return Money(wireUnits(input, 2));
}

std::int64_t Money::parseUnits(const QString& input, int decimals)
{
    checkPlaces(decimals);
    // A leading group of one to three digits (not a zero) and dotted groups of exactly
    // three, or plain digits; then a comma and the decimals.
    static const QRegularExpression typed(
        QStringLiteral("^([+-]?)((?:[1-9][0-9]{0,2}(?:\\.[0-9]{3})+)|[0-9]*)(?:,([0-9]+))?$"));
    const QRegularExpressionMatch match = typed.match(input.trimmed());
    if (!match.hasMatch())
        throw ConversionError(QStringLiteral("'%1' não é um valor válido").arg(input));
    return fromParts(input, match.captured(1) == u"-", match.captured(2), match.captured(3), decimals);
}

std::int64_t Money::wireUnits(const QString& input, int decimals)
{
    checkPlaces(decimals);
    const QString text = input.trimmed();
    const char16_t* begin = reinterpret_cast<const char16_t*>(text.utf16());
    if (const std::optional<std::int64_t> units = wireUnitsOf(begin, begin + text.size(), decimals))
        return *units;
    throw ConversionError(QStringLiteral("'%1' não é um valor válido").arg(input));
}

Money Money::fromWireUtf8(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (const std::optional<std::int64_t> cents = wireUnitsOf(text.data(), text.data() + text.size(), 2))
        return Money(*cents);
    throw ConversionError(
        QStringLiteral("'%1' não é um valor válido").arg(QString::fromUtf8(text.data(), qsizetype(text.size()))));
}

Money Money::scaled(std::int64_t numerator, std::int64_t denominator) const
{
    if (denominator <= 0)
        throw ConversionError(QStringLiteral("Valor inválido."));
    // 128 bits: a fee in cents times a percentage scaled to millionths still fits.
    const __int128 product = static_cast<__int128>(m_cents) * numerator;
    const __int128 magnitude = product < 0 ? -product : product;
    __int128 quotient = magnitude / denominator;
    if ((magnitude % denominator) * 2 >= denominator)
        ++quotient;
    const __int128 result = product < 0 ? -quotient : quotient;
    if (result > std::numeric_limits<std::int64_t>::max() || result < std::numeric_limits<std::int64_t>::min())
        throw ConversionError(QStringLiteral("Valor inválido."));
    return Money(static_cast<std::int64_t>(result));
}

QString Money::wire() const
{
    return unitsWire(m_cents, 2);
}

QString Money::unitsWire(std::int64_t units, int decimals)
{
    checkPlaces(decimals);
    // Written from the right by hand: every amount bound to a statement or put in a body
    // goes through here, and QString::arg parses its pattern each time.
    std::uint64_t absolute = units < 0 ? 0 - std::uint64_t(units) : std::uint64_t(units);
    char16_t text[32];
    qsizetype at = std::size(text);
    for (int i = 0; i < decimals; ++i, absolute /= 10)
        text[--at] = char16_t(u'0' + absolute % 10);
    if (decimals > 0)
        text[--at] = u'.';
    do {
        text[--at] = char16_t(u'0' + absolute % 10);
        absolute /= 10;
    } while (absolute > 0);
    if (units < 0)
        text[--at] = u'-';
    return QString(reinterpret_cast<const QChar*>(text + at), qsizetype(std::size(text)) - at);
}
