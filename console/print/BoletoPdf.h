#pragma once
// The drawing of a boleto slip: payer's receipt and the compensation slip with the
// typeable line, the Interleaved 2 of 5 barcode (zint) and the Pix QR code of the
// title's payload (libqrencode). Pages are drawn in true millimetres, whatever the
// device: a printer draws the whole sheet, not its printable area stretched, so the
// barcode keeps its 103 mm. Every value is shown whole: a text too long for its box
// is set smaller, then wrapped. Throws ValidationError when the title's numbers make
// no barcode and Error when the bank's barcode differs from ours.
#include "bank/BoletoComponent.h"

#include <QRectF>
#include <QVector>

class QPainter;
class QPagedPaintDevice;

namespace BoletoPdf {

// The bars of an Interleaved 2 of 5 symbol of digits, in modules (x and width), each
// one module high.
QVector<QRectF> interleaved2of5Bars(const QString& digits);

// The slip's lines under the compensation slip's boxes, as drawn.
struct Codes {
    QString barcode;       // 44 digits
    QString typeableLine;  // printed in its five groups
};
// The title's codes: the bank's when it returned them (checked against ours), ours
// otherwise.
Codes codesOf(const BoletoBeneficiary& beneficiary, const BoletoTitle& title);

// One title on the painter's current page; the painter's unit is the millimetre with
// the origin at the sheet's top-left corner (A4, 210 x 297).
void paintTitle(QPainter& painter, const BoletoBeneficiary& beneficiary, const BoletoTitle& title,
                const QString& bankLogoFile);

// Every title on its own page of the device, at true scale. cannotBegin is the error
// text when the device cannot be drawn on (a file that cannot be written).
void paintTitles(QPagedPaintDevice& device, const BoletoBeneficiary& beneficiary,
                 const std::vector<BoletoTitle>& titles, const QString& bankLogoFile,
                 const QString& cannotBegin = QStringLiteral("Não foi possível iniciar a impressão dos boletos."));

}  // namespace BoletoPdf
