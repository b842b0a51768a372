#include "core/BrFormat.h"

#include "core/Errors.h"

#include <QRegularExpression>

#include <algorithm>

namespace BrFormat {

QString folded(const QString& text)
{
    QString out;
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    out.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            out += c;
    return out.toCaseFolded();
}

QString shownLine(const QString& text, qsizetype max)
{
    QString line = text;
    for (QChar& c : line) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            c = u' ';
    }
    line = line.simplified();
    if (line.size() <= max)
        return line;
    // Never half of a character written as a surrogate pair.
    qsizetype cut = max;
    if (cut > 0 && line[cut - 1].isHighSurrogate())
        --cut;
    return line.left(cut) + QStringLiteral("…");
}

namespace {

bool allDigits(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QString group(const QString& digits)
{
    QString out;
    const int size = static_cast<int>(digits.size());
    for (int i = 0; i < size; ++i) {
        if (i > 0 && (size - i) % 3 == 0)
            out += u'.';
        out += digits[i];
    }
    return out;
}

// Rounds a non-negative decimal digit string "intpart" + "frac" to `decimals` places.
QString formatDigits(bool negative, QString whole, QString fraction, int decimals, bool grouped)
{
    if (whole.isEmpty())
        whole = QStringLiteral("0");
    bool carry = fraction.size() > decimals && fraction[decimals].digitValue() >= 5;
    fraction = fraction.left(decimals).leftJustified(decimals, u'0');
    QString all = whole + fraction;
    for (int i = static_cast<int>(all.size()) - 1; carry && i >= 0; --i) {
        int digit = all[i].digitValue() + 1;
        carry = digit == 10;
        all[i] = QChar(u'0' + (digit % 10));
    }
    if (carry)
        all.prepend(u'1');
    whole = all.left(all.size() - decimals);
    fraction = all.right(decimals);
    while (whole.size() > 1 && whole[0] == u'0')
        whole.remove(0, 1);
    const bool isZero = std::all_of(all.cbegin(), all.cend(), [](QChar c) { return c == u'0'; });
    QString out = (negative && !isZero) ? QStringLiteral("-") : QString();
    out += grouped ? group(whole) : whole;
    if (decimals > 0)
        out += u',' + fraction;
    return out;
}

// A date of a year from 1000 to 9999 as its year, month and day (yearFirst) or day, month
// and year, parted by separator, written by hand: QDate::toString with a format reads the
// format anew on every call, and these run for every charge sent and stored. Any other
// date goes through toString with format, which has the rules of its year.
QString fourDigitYearDate(const QDate& value, char16_t separator, bool yearFirst, const QString& format)
{
    if (!value.isValid() || value.year() < 1000 || value.year() > 9999)
        return value.toString(format);
    char16_t text[10];
    const auto put = [&text](int at, int number, int digits) {
        for (int i = digits - 1; i >= 0; --i, number /= 10)
            text[at + i] = char16_t(u'0' + number % 10);
    };
    put(yearFirst ? 0 : 6, value.year(), 4);
    put(yearFirst ? 5 : 3, value.month(), 2);
    put(yearFirst ? 8 : 0, value.day(), 2);
    text[yearFirst ? 4 : 2] = text[yearFirst ? 7 : 5] = separator;
    return QString(reinterpret_cast<const QChar*>(text), 10);
}

} // namespace

QString money(Money value, int decimals, bool grouped)
{
    return decimalText(value.wire(), decimals, grouped);
}

QString decimalText(const QString& wire, int decimals, bool grouped)
{
    QString text = wire.trimmed();
    if (text.isEmpty())
        return {};
    const bool negative = text.startsWith(u'-');
    if (negative || text.startsWith(u'+'))
        text.remove(0, 1);
    const int dot = static_cast<int>(text.indexOf(u'.'));
    const QString whole = dot < 0 ? text : text.left(dot);
    const QString fraction = dot < 0 ? QString() : text.mid(dot + 1);
    if (!allDigits(whole) || !allDigits(fraction))
        return wire;  // not a decimal: shown as it is
    return formatDigits(negative, whole, fraction, decimals, grouped);
}

QString date(const QDate& value)
{
    return value.isValid() ? fourDigitYearDate(value, u'/', false, QStringLiteral("dd/MM/yyyy")) : QString();
}

QString dateTime(const QDateTime& moment)
{
    return moment.isValid() ? moment.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")) : QString();
}

QString dateTime(const QDate& day, const QTime& time)
{
    return day.isValid() ? date(day) + u' ' + time.toString(QStringLiteral("hh:mm:ss")) : QString();
}

QDate parseDate(const QString& text)
{
    // The form every window and entity writes, read by hand: the pattern's match costs
    // more than the rest of a charge's date work. Any other text goes through the pattern.
    const auto digitAt = [&text](qsizetype i) { return text[i] >= u'0' && text[i] <= u'9'; };
    if (text.size() == 10 && text[2] == u'/' && text[5] == u'/' && digitAt(0) && digitAt(1) && digitAt(3) &&
        digitAt(4) && digitAt(6) && digitAt(7) && digitAt(8) && digitAt(9)) {
        const QStringView view(text);
        const QDate value(view.mid(6, 4).toInt(), view.mid(3, 2).toInt(), view.left(2).toInt());
        if (!value.isValid())
            throw ConversionError(QStringLiteral("'%1' não é uma data válida").arg(text));
        return value;
    }
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d{1,2})/(\\d{1,2})/(\\d{4})\\s*$"));
    const auto match = pattern.match(text);
    QDate value;
    if (match.hasMatch())
        value = QDate(match.captured(3).toInt(), match.captured(2).toInt(), match.captured(1).toInt());
    if (!value.isValid())
        throw ConversionError(QStringLiteral("'%1' não é uma data válida").arg(text));
    return value;
}

bool isBlankDate(const QString& text)
{
    return text.isEmpty() || text == QStringLiteral("  /  /    ");
}

QString dateSlashes(const QDate& value)
{
    return fourDigitYearDate(value, u'/', true, QStringLiteral("yyyy/MM/dd"));
}

QString dateCommas(const QDate& value)
{
    return value.toString(QStringLiteral("yyyy,MM,dd"));
}

QString dateIso(const QDate& value)
{
    return fourDigitYearDate(value, u'-', true, QStringLiteral("yyyy-MM-dd"));
}

QDate addMonthsClamped(const QDate& value, int months)
{
    return value.addMonths(months);  // QDate clamps 31 Jan + 1 month to 28/29 Feb
}

QString digits(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (c >= u'0' && c <= u'9')
            out += c;
    return out;
}

namespace {

// Digits and the document's own punctuation, nothing else.
bool isDocumentText(const QString& text)
{
    static const QRegularExpression documentText(QStringLiteral("^[0-9./-]*$"));
    return documentText.match(text).hasMatch();
}

} // namespace

QString cnpjCpf(const QString& text)
{
    if (!isDocumentText(text))
        return text;
    const QString d = digits(text);
    if (d.size() == 14)
        return QStringLiteral("%1.%2.%3/%4-%5").arg(d.mid(0, 2), d.mid(2, 3), d.mid(5, 3), d.mid(8, 4), d.mid(12, 2));
    if (d.size() == 11)
        return QStringLiteral("%1.%2.%3-%4").arg(d.mid(0, 3), d.mid(3, 3), d.mid(6, 3), d.mid(9, 2));
    return text;
}

bool isCnpj(const QString& text)
{
    const QString d = QString(text).remove(u'-').remove(u'.').remove(u'/');
    if (d.size() != 14 || d != digits(d) || d == QString(14, d[0]))
        return false;
    // Weights 2 to 9 from the right, starting again at 2; a remainder below 2 gives 0.
    const auto checkDigit = [&](int length) {
        int sum = 0;
        for (int i = length - 1, weight = 2; i >= 0; --i, weight = weight == 9 ? 2 : weight + 1)
            sum += d[i].digitValue() * weight;
        const int remainder = sum % 11;
        return remainder < 2 ? 0 : 11 - remainder;
    };
    return checkDigit(12) == d[12].digitValue() && checkDigit(13) == d[13].digitValue();
}

bool isCpf(const QString& text)
{
    const QString d = QString(text).remove(u'-').remove(u'.');
    if (d.size() != 11 || d != digits(d) || d == QString(11, d[0]))
        return false;
    // Weights from length + 1 down to 2; a remainder below 2 gives 0.
    const auto checkDigit = [&](int length) {
        int sum = 0;
        for (int i = 0; i < length; ++i)
            sum += d[i].digitValue() * (length + 1 - i);
        const int remainder = sum % 11;
        return remainder < 2 ? 0 : 11 - remainder;
    };
    return checkDigit(9) == d[9].digitValue() && checkDigit(10) == d[10].digitValue();
}

QString invalidCnpjCpfMessage(const QString& document)
{
    return QStringLiteral("CNPJ/CPF inválido: \"%1\". Informe os 14 dígitos de um CNPJ ou os 11 de um CPF, com os "
                          "dígitos verificadores corretos.")
        .arg(document);
}

QString invalidCnpjMessage(const QString& cnpj)
{
    return QStringLiteral("CNPJ inválido: \"%1\". Informe os 14 dígitos de um CNPJ com os dígitos verificadores "
                          "corretos.")
        .arg(cnpj);
}

QString payerDocument(const QString& text)
{
    // The count of digits is the receivers' to judge (the bank, the city's schema); what
    // is refused here is what dropping characters would turn into another document.
    const QString d = digits(text);
    if (!isDocumentText(text) || d.isEmpty())
        throw ValidationError(invalidCnpjMessage(text));
    return d;
}

QString cep(const QString& text)
{
    const QString d = digits(text);
    return d.size() == 8 ? d.left(5) + u'-' + d.mid(5) : text;
}

} // namespace BrFormat
