#pragma once
// The FEBRABAN barcode (44 digits) and typeable line (47 digits) of a Banco do Brasil
// title with a 7-digit agreement (convênio). Throws ValidationError when a part does
// not fit its positions.
#include "core/Money.h"

#include <QDate>
#include <QString>

namespace BoletoBarcode {

// Days since 07/10/1997, restarted at 1000 after 9999 (21/02/2025 is 9999, the day
// after is 1000).
int dueDateFactor(const QDate& due);

// Modulo 11 with weights 2..9 from the right; 0, 10 and 11 become 1.
int generalCheckDigit(const QString& digits43);
// Modulo 10 with weights 2, 1, 2, ... from the right.
int modulo10(const QString& digits);

struct Codes {
    QString barcode;       // 44 digits
    QString typeableLine;  // "AAAAA.AAAAD BBBBB.BBBBBD CCCCC.CCCCCD K UUUUVVVVVVVVVV"
};

// convenio: 7 digits; complement: the title's own number, up to 10 digits;
// carteira: up to 2 digits.
Codes compute(const QString& convenio, const QString& complement, const QString& carteira, Money amount,
              const QDate& due);

// "000" + convênio + complement: the title number the bank's API takes (20 digits).
QString numeroTituloCliente(const QString& convenio, const QString& complement);

}  // namespace BoletoBarcode
