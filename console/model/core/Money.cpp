#include "core/Money.h"

#include "core/Errors.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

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
    static const QRegularExpression wireForm(QStringLiteral("^([+-]?)([0-9]+)(?:\\.([0-9]+))?$"));
    const QRegularExpressionMatch match = wireForm.match(input.trimmed());
    if (!match.hasMatch())
        throw ConversionError(QStringLiteral("'%1' não é um valor válido").arg(input));
    return fromParts(input, match.captured(1) == u"-", match.captured(2), match.captured(3), decimals);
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
    const std::int64_t absolute = m_cents < 0 ? -m_cents : m_cents;
    return QStringLiteral("%1%2.%3")
        .arg(m_cents < 0 ? QStringLiteral("-") : QString())
        .arg(absolute / 100)
        .arg(absolute % 100, 2, 10, QChar(u'0'));
}
