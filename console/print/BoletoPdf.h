#pragma once
// The drawing of one boleto title: payer's receipt and the compensation slip with the
// typeable line, the Interleaved 2 of 5 barcode (zint) and the Pix QR code of the
// title's payload. Works on any paged device (a PDF file or the printer the window
// gives). Throws ValidationError when the title's numbers do not make a barcode.
#include "bank/BoletoComponent.h"

#include <QRectF>
#include <QVector>

class QPainter;

namespace BoletoPdf {

// The bars of an Interleaved 2 of 5 symbol of digits, in modules (x and width), each
// one module high.
QVector<QRectF> interleaved2of5Bars(const QString& digits);

// One title on the painter's current page, the page being 210 x 297 logical units (mm).
void paintTitle(QPainter& painter, const BoletoBeneficiary& beneficiary, const BoletoTitle& title,
                const QString& bankLogoFile);

}  // namespace BoletoPdf
