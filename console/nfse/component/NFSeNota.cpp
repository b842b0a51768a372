/*
 * Decimal arithmetic on text with no floating point. parseDecimal splits a number into sign,
 * digits and scale. decimalTwoPlaces rounds it half away from zero to two places, and percentOf
 * multiplies a Money's cents by a rate as 128-bit integers. withPoint turns digits and scale back
 * into text and drops the minus sign of a zero.
 */
#include "NFSeNota.h"

#include "core/Errors.h"

#include <QRegularExpression>

namespace {

// A plain decimal number: its sign, all its digits and how many of them are fraction.
struct Decimal {
    bool negative = false;
    QString digits;  // no sign, no point, at least one digit
    int scale = 0;
};

Decimal parseDecimal(const QString& text)
{
    // A point or a comma separates the fraction, with digits required on both sides: "1,5" and
    // "-3" pass, "1." and ".5" throw.
    static const QRegularExpression pattern(QStringLiteral("^([+-]?)([0-9]+)(?:[.,]([0-9]+))?$"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        throw ValidationError(QStringLiteral("Valor decimal inválido: \"%1\".").arg(text));
    Decimal d;
    d.negative = match.captured(1) == u"-";
    // Example: "-12,345" gives negative, digits "12345" and scale 3.
    d.digits = match.captured(2) + match.captured(3);
    d.scale = static_cast<int>(match.captured(3).size());
    return d;
}

// Adds one to a string of decimal digits.
QString incremented(QString digits)
{
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        if (digits[i] != u'9') {
            digits[i] = QChar(digits[i].unicode() + 1);
            return digits;
        }
        digits[i] = u'0';
    }
    // Nines carry all the way past the front: "999" becomes "1000".
    return QStringLiteral("1") + digits;
}

QString withPoint(bool negative, QString digits, int scale)
{
    // Pads so that one digit precedes the point ("5" at scale 2 gives "0.05"), then strips extra
    // leading zeros ("00123" gives "1.23").
    while (digits.size() <= scale)
        digits.prepend(u'0');
    while (digits.size() > scale + 1 && digits.front() == u'0')
        digits.remove(0, 1);
    QString text = scale > 0 ? digits.left(digits.size() - scale) + u'.' + digits.right(scale) : digits;
    const bool zero = !digits.contains(QRegularExpression(QStringLiteral("[1-9]")));
    return negative && !zero ? u'-' + text : text;
}

} // namespace

QString decimalTwoPlaces(const QString& exact)
{
    Decimal d = parseDecimal(exact);
    if (d.scale <= 2)
        return withPoint(d.negative, d.digits + QString(2 - d.scale, u'0'), 2);
    // The magnitude is rounded, so a half goes away from zero on either sign.
    const QChar next = d.digits[d.digits.size() - d.scale + 2];
    // Example: "2.345" has digits "2345" and scale 3; kept is "234", next is "5", so kept becomes
    // "235" and the result "2.35".
    QString kept = d.digits.left(d.digits.size() - d.scale + 2);
    if (next >= u'5')
        kept = incremented(kept);
    return withPoint(d.negative, kept, 2);
}

QString percentOf(Money base, const QString& rate)
{
    const Decimal r = parseDecimal(rate);
    bool ok = false;
    const qlonglong rateUnits = r.digits.toLongLong(&ok);
    if (!ok || r.scale > 6)
        throw ValidationError(QStringLiteral("Alíquota inválida: \"%1\".").arg(rate));
    // cents × rate / 100 reais = cents × units / 10^(scale + 4) reais, exactly.
    const __int128 product = static_cast<__int128>(base.cents()) * rateUnits;
    const bool negative = (product < 0) != r.negative && product != 0;
    unsigned __int128 magnitude = product < 0 ? static_cast<unsigned __int128>(-product)
                                              : static_cast<unsigned __int128>(product);
    QString digits;
    do {
        digits.prepend(QChar(u'0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude > 0);
    QString text = withPoint(negative, digits, r.scale + 4);
    // Trailing zeros and a bare point are removed, so "2.50000" gives "2.5" and "3.00000" gives
    // "3".
    while (text.contains(u'.') && (text.endsWith(u'0') || text.endsWith(u'.')))
        text.chop(1);
    return text;
}
