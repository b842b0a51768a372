/*
 * Draws boleto slips with QPainter in millimetres. paintTitles prepares the device, scales the
 * painter from the device's dpi to millimetres and calls paintTitle once per page. paintTitle gets
 * the codes from codesOf, builds the display strings and lays out the receipt and the compensation
 * slip top to bottom, advancing a single y. Each box goes through cell and text, which shrink or
 * wrap a value until it fits. The barcode comes from interleaved2of5Bars, scaled to a fixed width,
 * and the QR code from paintQr.
 */
#include "BoletoPdf.h"

#include "bank/BoletoBarcode.h"
#include "core/BrFormat.h"
#include "core/Errors.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>

#include <qrencode.h>
#include <zint.h>

#include <algorithm>
#include <memory>

namespace BoletoPdf {

QVector<QRectF> interleaved2of5Bars(const QString& digits)
{
    // The unique_ptr frees the zint symbol on every exit, including the throws below.
    std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)> symbol(ZBarcode_Create(), &ZBarcode_Delete);
    if (!symbol)
        throw Error(QStringLiteral("Não foi possível gerar o código de barras do boleto."));
    symbol->symbology = BARCODE_C25INTER;
    symbol->show_hrt = 0;
    symbol->height = 1.0f;
    symbol->scale = 0.5f;  // one module per vector unit
    const QByteArray data = digits.toLatin1();
    const int rc = ZBarcode_Encode_and_Buffer_Vector(symbol.get(), reinterpret_cast<const unsigned char*>(data.constData()),
                                                     static_cast<int>(data.size()), 0);
    if (rc >= ZINT_ERROR || !symbol->vector)
        throw Error(QStringLiteral("Não foi possível gerar o código de barras do boleto."),
                    QString::fromLatin1(symbol->errtxt));
    QVector<QRectF> bars;
    // The narrowest rectangle is taken as one module, so every x and width is divided by it; a bar
    // twice the narrowest becomes 2 modules wide.
    float unit = 0;
    for (const zint_vector_rect* r = symbol->vector->rectangles; r; r = r->next)
        if (unit == 0 || r->width < unit)
            unit = r->width;
    for (const zint_vector_rect* r = symbol->vector->rectangles; r; r = r->next)
        bars.append(QRectF(r->x / unit, 0, r->width / unit, 1));
    // Bars relative to the first one: the quiet zone is the page's business.
    const qreal start = bars.isEmpty() ? 0 : bars.first().x();
    for (QRectF& bar : bars)
        bar.moveLeft(bar.x() - start);
    return bars;
}

namespace {

// Page geometry in millimetres on A4: every box spans from 10 to 200 mm, 190 mm wide.
constexpr qreal left = 10, right = 200, width = right - left;
constexpr qreal smallestText = 1.5;  // mm; below this a slip is no longer readable

// "AAAAA.AAAAD BBBBB.BBBBBD CCCCC.CCCCCD K UUUUVVVVVVVVVV" from the 47 digits.
QString typeableGroups(const QString& d)
{
    // Any length other than 47 is returned as given, ungrouped.
    if (d.size() != 47)
        return d;
    // Groups of 5, 5, 5, 6, 5, 6, 1 and 14 digits; the first six are paired around dots. For
    // example "00190000090123456700400171234172913810000014990" becomes "00190.00009 01234.567004
    // 00171.234172 9 13810000014990".
    return QStringLiteral("%1.%2 %3.%4 %5.%6 %7 %8")
        .arg(d.mid(0, 5), d.mid(5, 5), d.mid(10, 5), d.mid(15, 6), d.mid(21, 5), d.mid(26, 6), d.mid(32, 1),
             d.mid(33, 14));
}

QFont slipFont(qreal size, bool bold)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    // Whole pixels of a tenth of a millimetre: a point size would follow the device.
    f.setPixelSize(std::max(1, qRound(size * 10)));
    f.setBold(bold);
    // No ligatures: "Beneficiário" must stay those letters for whoever reads the text
    // back (search, copy, screen readers, the bank's scanners).
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

// Draws value in box (mm). Too long for one line at `size`: a smaller size on one
// line, down to three quarters; then wrapped at sizes down to the smallest readable.
void text(QPainter& p, const QRectF& box, int flags, const QString& value, qreal size, bool bold = false)
{
    // The box is moved to tenths of a millimetre so that metrics and drawing use the same units as
    // slipFont's pixel sizes.
    const QRectF area(box.x() * 10, box.y() * 10, box.width() * 10, box.height() * 10);
    const auto fits = [&](const QFont& font, int drawFlags) {
        const QRectF need = QFontMetricsF(font, p.device()).boundingRect(area, drawFlags, value);
        // The 0.01 slack keeps rounding in the measured rectangle from rejecting a text that fits
        // exactly.
        return need.width() <= area.width() + 0.01 && need.height() <= area.height() + 0.01;
    };
    QFont chosen = slipFont(size, bold);
    int drawFlags = flags;
    bool found = false;
    // Single-line sizes only: at 2.6 mm this tries 2.6, 2.5 … 2.0, stopping at 0.75 × 2.6 = 1.95.
    // The 1e-9 keeps the last step despite drift from repeated subtraction. Callers that already
    // pass TextWordWrap, like the instructions, are wrapped in this pass too.
    for (qreal s = size; s >= size * 0.75 - 1e-9 && !found; s -= 0.1) {
        const QFont f = slipFont(s, bold);
        if (fits(f, flags)) {
            chosen = f;
            found = true;
        }
    }
    // The second pass starts again from the full size, now with word wrap, and goes down to 1.5
    // mm.
    for (qreal s = size; s >= smallestText - 1e-9 && !found; s -= 0.1) {
        const QFont f = slipFont(s, bold);
        if (fits(f, flags | Qt::TextWordWrap)) {
            chosen = f;
            drawFlags = flags | Qt::TextWordWrap;
            found = true;
        }
    }
    // Nothing fitted: the smallest size with wrapping anywhere inside words. The text is drawn
    // even if it still overflows the box.
    if (!found) {
        chosen = slipFont(smallestText, bold);
        drawFlags = flags | Qt::TextWrapAnywhere;
    }
    // save and restore undo the 0.1 scale and the font, so the caller's millimetre transform is
    // intact for the next box.
    p.save();
    p.scale(0.1, 0.1);
    p.setFont(chosen);
    p.drawText(area, drawFlags, value);
    p.restore();
}

// A labelled box of the slip: small caption on top, value below.
void cell(QPainter& p, qreal x, qreal y, qreal w, qreal h, const QString& caption, const QString& value,
          Qt::Alignment align = Qt::AlignLeft, bool bold = false)
{
    // The caption gets a 2.2 mm band at 1.6 mm text. The value fills the rest of the box from 2.5
    // mm down, centred vertically, with a 0.8 mm inset on either side.
    p.drawRect(QRectF(x, y, w, h));
    text(p, QRectF(x + 0.8, y + 0.3, w - 1.6, 2.2), Qt::AlignLeft | Qt::AlignTop, caption, 1.6);
    text(p, QRectF(x + 0.8, y + 2.5, w - 1.6, h - 2.8), int(align | Qt::AlignVCenter), value, 2.6, bold);
}

void bankHeader(QPainter& p, qreal y, const QString& bankLogoFile, const QString& rightText)
{
    // A missing or unreadable logo file gives a null image and falls back to the bank's name drawn
    // as text.
    const QImage logo = bankLogoFile.isEmpty() ? QImage() : QImage(bankLogoFile);
    if (!logo.isNull())
        p.drawImage(QRectF(left, y, 35, 8), logo);
    else
        text(p, QRectF(left, y, 40, 8), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Banco do Brasil"), 3.6, true);
    text(p, QRectF(left + 42, y, 20, 8), Qt::AlignCenter, QStringLiteral("001-9"), 4.4, true);
    text(p, QRectF(left + 64, y, width - 64, 8), Qt::AlignRight | Qt::AlignVCenter, rightText, 3.4, true);
    // The rule sits 8 mm below y; callers then advance y by 9 to start the boxes just under it.
    p.drawLine(QPointF(left, y + 8), QPointF(right, y + 8));
}

// The QR symbol inside box with its quiet zone of four modules on every side.
void paintQr(QPainter& p, const QRectF& box, const QString& payload)
{
    const QByteArray data = payload.toUtf8();
    // Version 0 lets libqrencode pick the smallest symbol that holds the payload, at error
    // correction level M; the unique_ptr frees it on every path.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(data.constData(), 0, QR_ECLEVEL_M),
                                                         &QRcode_free);
    if (!code)
        throw Error(QStringLiteral("Não foi possível gerar o QR Code Pix do boleto."));
    constexpr int quiet = 4;
    // Eight extra modules make room for the quiet zone. A 29-module symbol in a 31 mm box gives 31
    // / 37 ≈ 0.84 mm per module. The symbol is anchored top-left, so in a box that is not square
    // the spare space is on the right or at the bottom.
    const qreal module = std::min(box.width(), box.height()) / (code->width + 2 * quiet);
    const QPointF origin(box.x() + quiet * module, box.y() + quiet * module);
    p.save();
    p.setPen(Qt::NoPen);
    // The whole box is painted white first, so the quiet zone is clean whatever was drawn beneath
    // it.
    p.fillRect(box, Qt::white);
    p.setBrush(Qt::black);
    for (int row = 0; row < code->width; ++row)
        for (int col = 0; col < code->width; ++col)
            if (code->data[row * code->width + col] & 1)
                p.drawRect(QRectF(origin.x() + col * module, origin.y() + row * module, module, module));
    p.restore();
}

QString money(Money value)
{
    return BrFormat::money(value);
}

QString joinedAddress(const QStringList& parts)
{
    // Parts are trimmed and blank ones dropped, so no " - " is left dangling: {"Rua A, 1", "", "
    // Centro "} gives "Rua A, 1 - Centro".
    QStringList present;
    for (const QString& part : parts)
        if (!part.trimmed().isEmpty())
            present << part.trimmed();
    return present.join(QStringLiteral(" - "));
}

}  // namespace

Codes codesOf(const BoletoBeneficiary& b, const BoletoTitle& t)
{
    // The title's own number is preferred, with the document number as fallback; paintTitle
    // repeats this choice for the printed Nosso Número.
    const QString complement = t.nossoNumero.isEmpty() ? t.numeroDocumento : t.nossoNumero;
    // Our codes are computed even when the bank sent its own, so any failure in compute surfaces
    // in either case.
    const BoletoBarcode::Codes own =
        BoletoBarcode::compute(b.convenio, complement, t.carteira, t.valorDocumento, t.vencimento);
    // Either bank field alone triggers the check. Both are compared as digits only, so an empty
    // partner field never matches and throws.
    if (!t.codBarras.isEmpty() || !t.linhaDigitavel.isEmpty()) {
        if (BrFormat::digits(t.codBarras) != own.barcode || BrFormat::digits(t.linhaDigitavel) != BrFormat::digits(own.typeableLine))
            throw Error(QStringLiteral("O código de barras do boleto %1 não confere com o registrado no banco.")
                            .arg(t.numeroDocumento),
                        QStringLiteral("bank %1 / %2, computed %3").arg(t.codBarras, t.linhaDigitavel, own.barcode));
        // The bank's typeable line may come without dots or spaces; it is regrouped for printing.
        return {BrFormat::digits(t.codBarras), typeableGroups(BrFormat::digits(t.linhaDigitavel))};
    }
    return {own.barcode, own.typeableLine};
}

void paintTitle(QPainter& p, const BoletoBeneficiary& b, const BoletoTitle& t, const QString& bankLogoFile)
{
    const Codes codes = codesOf(b, t);
    const QString complement = t.nossoNumero.isEmpty() ? t.numeroDocumento : t.nossoNumero;
    // Convênio followed by the number padded to 10 digits: "1234567" and "171234" give
    // "12345670000171234". A longer number is not cut.
    const QString nossoNumero = b.convenio + complement.rightJustified(10, QLatin1Char('0'));
    // Check digits get a hyphen only when present: "3064 / 12345" without them, "3064-1 / 12345-6"
    // with them.
    const QString agencia = b.agencia + (b.agenciaDigito.isEmpty() ? QString() : "-" + b.agenciaDigito) + " / " +
                            b.conta + (b.contaDigito.isEmpty() ? QString() : "-" + b.contaDigito);
    const QString pagador = t.sacado.nomeSacado + " - CNPJ/CPF: " + BrFormat::cnpjCpf(t.sacado.cnpjCpf);
    const QString enderecoPagador = joinedAddress(
        {t.sacado.logradouro + (t.sacado.numero.isEmpty() ? QString() : ", " + t.sacado.numero), t.sacado.bairro,
         t.sacado.cidade + (t.sacado.uf.isEmpty() ? QString() : "/" + t.sacado.uf),
         t.sacado.cep.isEmpty() ? QString() : "CEP " + BrFormat::cep(t.sacado.cep)});
    const QString beneficiario = b.nome + " - CNPJ/CPF: " + BrFormat::cnpjCpf(b.cnpjCpf);
    const QString enderecoBeneficiario = joinedAddress(
        {b.logradouro + (b.complemento.isEmpty() ? QString() : ", " + b.complemento), b.bairro,
         b.cidade + (b.uf.isEmpty() ? QString() : "/" + b.uf), b.cep.isEmpty() ? QString() : "CEP " + BrFormat::cep(b.cep)});
    const QString beneficiarioCompleto =
        enderecoBeneficiario.isEmpty() ? beneficiario : beneficiario + "\n" + enderecoBeneficiario;

    p.save();
    // A 0.2 mm pen is used for every box outline; the dashed cut line and the barcode change it
    // and set it back.
    p.setPen(QPen(Qt::black, 0.2));

    const QImage companyLogo = t.arquivoLogoEmp.isEmpty() ? QImage() : QImage(t.arquivoLogoEmp);
    if (!companyLogo.isNull())
        p.drawImage(QRectF(left, 8, 30, 12), companyLogo);
    text(p, QRectF(left + 35, 8, width - 35, 12), Qt::AlignLeft | Qt::AlignVCenter, b.nome, 3.2, true);

    // Payer's receipt.
    qreal y = 24;
    bankHeader(p, y, bankLogoFile, QStringLiteral("Recibo do Pagador"));
    y += 9;
    cell(p, left, y, 120, 10, QStringLiteral("Beneficiário"), beneficiarioCompleto);
    cell(p, left + 120, y, 35, 10, QStringLiteral("Agência/Código do Beneficiário"), agencia);
    cell(p, left + 155, y, 35, 10, QStringLiteral("Vencimento"), BrFormat::date(t.vencimento), Qt::AlignRight, true);
    y += 10;
    cell(p, left, y, 120, 10, QStringLiteral("Pagador"), pagador);
    cell(p, left + 120, y, 35, 10, QStringLiteral("Nosso Número"), nossoNumero);
    cell(p, left + 155, y, 35, 10, QStringLiteral("Valor do Documento"), money(t.valorDocumento), Qt::AlignRight, true);
    y += 10;
    cell(p, left, y, 190, 9, QStringLiteral("Linha Digitável"), codes.typeableLine);
    y += 13;
    p.setPen(QPen(Qt::black, 0.2, Qt::DashLine));
    p.drawLine(QPointF(left, y), QPointF(right, y));
    p.setPen(QPen(Qt::black, 0.2));

    // Compensation slip.
    y += 5;
    bankHeader(p, y, bankLogoFile, codes.typeableLine);
    y += 9;
    cell(p, left, y, 145, 9, QStringLiteral("Local de Pagamento"),
         t.localPagamento.isEmpty() ? QStringLiteral("Pagável em qualquer banco") : t.localPagamento);
    cell(p, left + 145, y, 45, 9, QStringLiteral("Vencimento"), BrFormat::date(t.vencimento), Qt::AlignRight, true);
    y += 9;
    cell(p, left, y, 145, 10, QStringLiteral("Beneficiário"), beneficiarioCompleto);
    cell(p, left + 145, y, 45, 10, QStringLiteral("Agência/Código do Beneficiário"), agencia, Qt::AlignRight);
    y += 10;
    cell(p, left, y, 30, 9, QStringLiteral("Data do Documento"), BrFormat::date(t.dataDocumento));
    cell(p, left + 30, y, 40, 9, QStringLiteral("Nº do Documento"), t.numeroDocumento);
    cell(p, left + 70, y, 20, 9, QStringLiteral("Espécie Doc."), t.especieDoc);
    cell(p, left + 90, y, 15, 9, QStringLiteral("Aceite"), t.aceite ? QStringLiteral("S") : QStringLiteral("N"));
    cell(p, left + 105, y, 40, 9, QStringLiteral("Data Processamento"), BrFormat::date(t.dataProcessamento));
    cell(p, left + 145, y, 45, 9, QStringLiteral("Nosso Número"), nossoNumero, Qt::AlignRight);
    y += 9;
    cell(p, left, y, 30, 9, QStringLiteral("Uso do Banco"), QString());
    cell(p, left + 30, y, 25, 9, QStringLiteral("Carteira"), t.carteira);
    cell(p, left + 55, y, 20, 9, QStringLiteral("Espécie"), t.especieMod);
    cell(p, left + 75, y, 35, 9, QStringLiteral("Quantidade"), QString());
    cell(p, left + 110, y, 35, 9, QStringLiteral("Valor"), QString());
    cell(p, left + 145, y, 45, 9, QStringLiteral("(=) Valor do Documento"), money(t.valorDocumento), Qt::AlignRight, true);
    y += 9;

    p.drawRect(QRectF(left, y, 145, 36));
    text(p, QRectF(left + 0.8, y + 0.3, 140, 2.2), Qt::AlignLeft | Qt::AlignTop,
         QStringLiteral("Instruções (texto de responsabilidade do beneficiário)"), 1.6);
    text(p, QRectF(left + 0.8, y + 3.5, 110, 32), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
         slipInstructions(t).join(QLatin1Char('\n')), 2.4);
    if (!t.qrCodeEmv.isEmpty()) {
        // Placed to the right of the instructions, which stop 110 mm in, so the two never overlap;
        // there is no QR code when the title has no payload.
        paintQr(p, QRectF(left + 113, y + 1.5, 31, 31), t.qrCodeEmv);
        text(p, QRectF(left + 112, y + 32.5, 33, 3), Qt::AlignCenter, QStringLiteral("Pague com Pix"), 1.6);
    }
    const char* const rightCaptions[] = {"(-) Desconto / Abatimento", "(-) Outras Deduções", "(+) Mora / Multa",
                                         "(+) Outros Acréscimos"};
    // The four right-hand rows of 9 mm exactly fill the 36 mm instructions box beside them.
    for (int i = 0; i < 4; ++i)
        cell(p, left + 145, y + i * 9, 45, 9, QString::fromUtf8(rightCaptions[i]), QString());
    y += 36;
    cell(p, left, y, 145, 13, QStringLiteral("Pagador"), pagador + "\n" + enderecoPagador);
    cell(p, left + 145, y, 45, 13, QStringLiteral("(=) Valor Cobrado"), QString());
    y += 16;

    // FEBRABAN: 13 mm high, 103 mm wide, with a quiet zone around it.
    const QVector<QRectF> bars = interleaved2of5Bars(codes.barcode);
    qreal modules = 0;
    for (const QRectF& bar : bars)
        modules = std::max(modules, bar.right());
    // The symbol is stretched to exactly 103 mm, whatever its module count: a symbol of 206
    // modules gets 0.5 mm per module.
    const qreal module = 103.0 / modules;
    // No pen, so bar edges are not widened by the 0.2 mm outline; the 5 mm offset from the margin
    // leaves a blank area before the first bar.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (const QRectF& bar : bars)
        p.drawRect(QRectF(left + 5 + bar.x() * module, y, bar.width() * module, 13));
    p.setPen(QPen(Qt::black, 0.2));
    // The caption starts at 140 mm, to the right of the barcode, which ends at 118 mm.
    text(p, QRectF(right - 60, y, 60, 4), Qt::AlignRight, QStringLiteral("Autenticação Mecânica - Ficha de Compensação"),
         1.6);
    p.restore();
}

void paintTitles(QPagedPaintDevice& device, const BoletoBeneficiary& beneficiary,
                 const std::vector<BoletoTitle>& titles, const QString& bankLogoFile, const QString& cannotBegin)
{
    // An empty list fails before the printer is changed or the painter started.
    if (titles.empty())
        throw Error(QStringLiteral("Nenhum título na lista de boletos."));
    // A printer draws on its printable area unless told to take the whole sheet; the
    // origin is then the sheet's corner, as the layout's millimetres expect.
    if (auto* printer = dynamic_cast<QPrinter*>(&device)) {
        printer->setFullPage(true);
        printer->setPageSize(QPageSize(QPageSize::A4));
        printer->setPageOrientation(QPageLayout::Portrait);
    }
    QPainter painter;
    if (!painter.begin(&device))
        throw Error(cannotBegin);
    // Millimetres from the device's own resolution: the same size on paper whatever
    // the device's page or printable area.
    painter.scale(device.logicalDpiX() / 25.4, device.logicalDpiY() / 25.4);
    for (std::size_t i = 0; i < titles.size(); ++i) {
        // Each title after the first opens a new page first, so n titles make exactly n pages.
        if (i > 0)
            device.newPage();
        paintTitle(painter, beneficiary, titles[i], bankLogoFile);
    }
    // Ending the painter finishes the document on the device, such as the PDF for a writer.
    painter.end();
}

}  // namespace BoletoPdf
