/*
 * Builds a title's 44-digit barcode and 47-digit typeable line from the agreement, title number,
 * portfolio, amount and due date. compute pads each part with field and assembles 43 digits. It
 * takes their modulo-11 general digit, inserts it fifth, then splits the free field into three
 * groups that each close with a modulo-10 digit.
 */
#include "bank/BoletoBarcode.h"

#include "core/Errors.h"

namespace BoletoBarcode {

namespace {

bool allDigits(const QString& text)
{
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Left-padded with zeros to exactly `size` digits.
QString field(const QString& value, int size, const QString& name)
{
    // Input is trimmed first. Empty, over-long or non-digit text throws: with size 7, "123" gives
    // "0000123", and "12a" or eight digits are refused.
    const QString text = value.trimmed();
    if (text.isEmpty() || text.size() > size || !allDigits(text))
        throw ValidationError(QStringLiteral("%1 do boleto inválido: \"%2\".").arg(name, value));
    return text.rightJustified(size, QLatin1Char('0'));
}

}  // namespace

int dueDateFactor(const QDate& due)
{
    if (!due.isValid())
        throw ValidationError(QStringLiteral("Vencimento do boleto inválido."));
    // Under 1000 days is refused. A count of 10000 loses 9000 once and becomes 1000, so the factor
    // always fits four digits.
    qint64 days = QDate(1997, 10, 7).daysTo(due);
    if (days < 1000)
        throw ValidationError(QStringLiteral("Vencimento do boleto inválido."));
    while (days > 9999)
        days -= 9000;
    return static_cast<int>(days);
}

int generalCheckDigit(const QString& digits43)
{
    int sum = 0;
    int weight = 2;
    for (qsizetype i = digits43.size() - 1; i >= 0; --i) {
        sum += digits43.at(i).digitValue() * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    // Example: a weighted sum of 100 leaves 1, so the digit is 10, which becomes 1. A sum of 99
    // gives 11, also 1.
    const int digit = 11 - sum % 11;
    return (digit == 0 || digit == 10 || digit == 11) ? 1 : digit;
}

int modulo10(const QString& digits)
{
    int sum = 0;
    int weight = 2;
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        const int product = digits.at(i).digitValue() * weight;
        // A two-digit product adds its digits: 7 × 2 = 14 counts 5. A sum of 23 gives (10 - 3) %
        // 10 = 7, and a sum of 30 gives 0.
        sum += product / 10 + product % 10;
        weight = weight == 2 ? 1 : 2;
    }
    return (10 - sum % 10) % 10;
}

QString numeroTituloCliente(const QString& convenio, const QString& complement)
{
    return QStringLiteral("000") + field(convenio, 7, QStringLiteral("Convênio")) +
           field(complement, 10, QStringLiteral("Nosso número"));
}

Codes compute(const QString& convenio, const QString& complement, const QString& carteira, Money amount,
              const QDate& due)
{
    // Ten cent digits in the barcode allow 0 to 9999999999 cents.
    if (amount.cents() < 0 || amount.cents() > 9999999999LL)
        throw ValidationError(QStringLiteral("Valor do boleto inválido."));
    // Six zeros, 7 agreement, 10 title and 2 portfolio digits make the 25-digit free field sliced
    // below.
    const QString freeField = QStringLiteral("000000") + field(convenio, 7, QStringLiteral("Convênio")) +
                              field(complement, 10, QStringLiteral("Nosso número")) +
                              field(carteira, 2, QStringLiteral("Carteira"));
    const QString factorAndAmount = QString::number(dueDateFactor(due)).rightJustified(4, QLatin1Char('0')) +
                                    QString::number(amount.cents()).rightJustified(10, QLatin1Char('0'));
    const QString bankAndCurrency = QStringLiteral("0019");
    const QString withoutDigit = bankAndCurrency + factorAndAmount + freeField;
    const QString digit = QString::number(generalCheckDigit(withoutDigit));

    Codes codes;
    codes.barcode = bankAndCurrency + digit + factorAndAmount + freeField;

    // The groups take 4 + 5, 10 and 10 digits. Each gains its check digit and a dot after five,
    // and the general digit and the 14 factor-and-amount digits follow, 47 digits in all.
    const QString g1 = bankAndCurrency + freeField.mid(0, 5);
    const QString g2 = freeField.mid(5, 10);
    const QString g3 = freeField.mid(15, 10);
    const auto group = [](const QString& digits, int split) {
        const QString full = digits + QString::number(modulo10(digits));
        return full.left(split) + QLatin1Char('.') + full.mid(split);
    };
    codes.typeableLine = group(g1, 5) + QLatin1Char(' ') + group(g2, 5) + QLatin1Char(' ') + group(g3, 5) +
                         QLatin1Char(' ') + digit + QLatin1Char(' ') + factorAndAmount;
    return codes;
}

}  // namespace BoletoBarcode
