#include "core/Money.h"

#include "core/Errors.h"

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

Money Money::parse(const QString& input)
{
    const QString text = input.trimmed();
    const auto invalid = [&] {
        return ConversionError(QStringLiteral("'%1' não é um valor válido").arg(input));
    };
    if (text.isEmpty())
        throw invalid();
    const int lastComma = text.lastIndexOf(u',');
    const int lastDot = text.lastIndexOf(u'.');
    const int decimalAt = std::max(lastComma, lastDot);
    QChar decimalSep = decimalAt >= 0 ? text[decimalAt] : QChar();
    // "1.234" (one separator, three digits after it, and a dot) is a thousands group.
    if (decimalAt >= 0 && (lastComma < 0 || lastDot < 0) && decimalSep == u'.' &&
        text.count(u'.') > 1)
        decimalSep = QChar();
    bool negative = false;
    std::int64_t whole = 0, fraction = 0;
    int fractionDigits = 0;
    bool inFraction = false, anyDigit = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (i == 0 && (c == u'-' || c == u'+')) {
            negative = c == u'-';
        } else if (c.isDigit()) {
            anyDigit = true;
            const int digit = c.digitValue();
            if (inFraction) {
                if (++fractionDigits > 2) {
                    if (digit != 0)
                        throw invalid();  // more precision than a cent
                    continue;
                }
                fraction = fraction * 10 + digit;
            } else {
                if (whole > 9'000'000'000'000LL)
                    throw invalid();
                whole = whole * 10 + digit;
            }
        } else if (!decimalSep.isNull() && i == decimalAt) {
            inFraction = true;
        } else if ((c == u'.' || c == u',') && c != decimalSep && !inFraction) {
            continue;  // thousands separator
        } else {
            throw invalid();
        }
    }
    if (!anyDigit)
        throw invalid();
    if (fractionDigits == 1)
        fraction *= 10;
    const std::int64_t cents = whole * 100 + fraction;
    return Money(negative ? -cents : cents);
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
