#include "bank/BoletoPdf.h"

#include "bank/BoletoBarcode.h"
#include "core/BrFormat.h"
#include "core/Errors.h"

#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <qrencode.h>
#include <zint.h>

#include <memory>

namespace BoletoPdf {

QVector<QRectF> interleaved2of5Bars(const QString& digits)
{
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

constexpr qreal left = 10, right = 200, width = right - left;

// Text of `size` mm. Font sizes are whole pixels of the current transform, so text is
// drawn at a tenth of a millimetre; a point size would follow the device's dpi instead.
void text(QPainter& p, const QRectF& box, int flags, const QString& value, qreal size, bool bold = false)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(qRound(size * 10));
    f.setBold(bold);
    p.save();
    p.scale(0.1, 0.1);
    p.setFont(f);
    p.drawText(QRectF(box.x() * 10, box.y() * 10, box.width() * 10, box.height() * 10), flags, value);
    p.restore();
}

// A labelled box of the slip: small caption on top, value below.
void cell(QPainter& p, qreal x, qreal y, qreal w, qreal h, const QString& caption, const QString& value,
          Qt::Alignment align = Qt::AlignLeft, bool bold = false)
{
    p.drawRect(QRectF(x, y, w, h));
    text(p, QRectF(x + 0.8, y + 0.3, w - 1.6, 2.4), Qt::AlignLeft | Qt::AlignTop, caption, 1.6);
    text(p, QRectF(x + 0.8, y + 2.4, w - 1.6, h - 2.6), int(align | Qt::AlignVCenter), value, 2.6, bold);
}

void bankHeader(QPainter& p, qreal y, const QString& bankLogoFile, const QString& rightText)
{
    const QImage logo(bankLogoFile);
    if (!logo.isNull())
        p.drawImage(QRectF(left, y, 35, 8), logo);
    else {
        text(p, QRectF(left, y, 40, 8), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Banco do Brasil"), 3.6, true);
    }
    text(p, QRectF(left + 42, y, 20, 8), Qt::AlignCenter, QStringLiteral("001-9"), 4.4, true);
    text(p, QRectF(left + 64, y, width - 64, 8), Qt::AlignRight | Qt::AlignVCenter, rightText, 3.4, true);
    p.drawLine(QPointF(left, y + 8), QPointF(right, y + 8));
}

void paintQr(QPainter& p, const QRectF& box, const QString& payload)
{
    const QByteArray data = payload.toUtf8();
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(data.constData(), 0, QR_ECLEVEL_M),
                                                         &QRcode_free);
    if (!code)
        throw Error(QStringLiteral("Não foi possível gerar o QR Code Pix do boleto."));
    const qreal module = box.width() / code->width;
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (int row = 0; row < code->width; ++row)
        for (int col = 0; col < code->width; ++col)
            if (code->data[row * code->width + col] & 1)
                p.drawRect(QRectF(box.x() + col * module, box.y() + row * module, module, module));
    p.restore();
}

QString money(Money value)
{
    return BrFormat::money(value);
}

}  // namespace

void paintTitle(QPainter& p, const BoletoBeneficiary& b, const BoletoTitle& t, const QString& bankLogoFile)
{
    const QString complement = t.nossoNumero.isEmpty() ? t.numeroDocumento : t.nossoNumero;
    const BoletoBarcode::Codes codes =
        BoletoBarcode::compute(b.convenio, complement, t.carteira, t.valorDocumento, t.vencimento);
    const QString nossoNumero = b.convenio + complement.rightJustified(10, QLatin1Char('0'));
    const QString agencia = b.agencia + (b.agenciaDigito.isEmpty() ? QString() : "-" + b.agenciaDigito) + " / " +
                            b.conta + (b.contaDigito.isEmpty() ? QString() : "-" + b.contaDigito);
    const QString pagador = t.sacado.nomeSacado + " - " + t.sacado.cnpjCpf;
    const QString enderecoPagador = t.sacado.logradouro + (t.sacado.numero.isEmpty() ? QString() : ", " + t.sacado.numero) +
                                    " - " + t.sacado.bairro + " - " + t.sacado.cidade + "/" + t.sacado.uf + " - CEP " +
                                    t.sacado.cep;
    const QString beneficiario = b.nome + " - " + b.cnpjCpf;

    p.save();
    p.setPen(QPen(Qt::black, 0.2));

    const QImage companyLogo(t.arquivoLogoEmp);
    if (!companyLogo.isNull())
        p.drawImage(QRectF(left, 8, 30, 12), companyLogo);
    text(p, QRectF(left + 35, 8, width - 35, 12), Qt::AlignLeft | Qt::AlignVCenter, b.nome, 3.2, true);

    // Payer's receipt.
    qreal y = 24;
    bankHeader(p, y, bankLogoFile, QStringLiteral("Recibo do Pagador"));
    y += 9;
    cell(p, left, y, 120, 9, QStringLiteral("Beneficiário"), beneficiario);
    cell(p, left + 120, y, 35, 9, QStringLiteral("Agência/Código do Beneficiário"), agencia);
    cell(p, left + 155, y, 35, 9, QStringLiteral("Vencimento"), BrFormat::date(t.vencimento), Qt::AlignRight, true);
    y += 9;
    cell(p, left, y, 120, 9, QStringLiteral("Pagador"), pagador);
    cell(p, left + 120, y, 35, 9, QStringLiteral("Nosso Número"), nossoNumero);
    cell(p, left + 155, y, 35, 9, QStringLiteral("Valor do Documento"), money(t.valorDocumento), Qt::AlignRight, true);
    y += 9;
    cell(p, left, y, 190, 9, QStringLiteral("Linha Digitável"), codes.typeableLine);
    y += 14;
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
    cell(p, left, y, 145, 9, QStringLiteral("Beneficiário"), beneficiario);
    cell(p, left + 145, y, 45, 9, QStringLiteral("Agência/Código do Beneficiário"), agencia, Qt::AlignRight);
    y += 9;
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

    QStringList instructions = t.mensagem;
    for (QString& line : instructions)
        line = line.trimmed();
    instructions << QStringLiteral("Após %1, multa de R$ %2 e juros de R$ %3 ao mês.")
                        .arg(BrFormat::date(t.vencimento), money(t.percentualMulta), money(t.valorMoraJuros));
    if (t.dataLimitePagto.isValid())
        instructions << QStringLiteral("Não receber após %1.").arg(BrFormat::date(t.dataLimitePagto));
    p.drawRect(QRectF(left, y, 145, 36));
    text(p, QRectF(left + 0.8, y + 0.3, 140, 2.4), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Instruções (texto de responsabilidade do beneficiário)"), 1.6);
    text(p, QRectF(left + 0.8, y + 3.5, 110, 32), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, instructions.join(QLatin1Char('\n')), 2.4);
    if (!t.qrCodeEmv.isEmpty()) {
        paintQr(p, QRectF(left + 113, y + 2, 30, 30), t.qrCodeEmv);
        text(p, QRectF(left + 110, y + 32, 35, 3), Qt::AlignCenter, QStringLiteral("Pague com Pix"), 1.6);
    }
    const char* const rightCaptions[] = {"(-) Desconto / Abatimento", "(-) Outras Deduções", "(+) Mora / Multa",
                                         "(+) Outros Acréscimos"};
    for (int i = 0; i < 4; ++i)
        cell(p, left + 145, y + i * 9, 45, 9, QString::fromUtf8(rightCaptions[i]), QString());
    y += 36;
    cell(p, left, y, 145, 12, QStringLiteral("Pagador"), pagador + "\n" + enderecoPagador);
    cell(p, left + 145, y, 45, 12, QStringLiteral("(=) Valor Cobrado"), QString());
    y += 15;

    // FEBRABAN: 13 mm high; the symbol spans about 103 mm.
    const QVector<QRectF> bars = interleaved2of5Bars(codes.barcode);
    qreal modules = 0;
    for (const QRectF& bar : bars)
        modules = std::max(modules, bar.right());
    const qreal module = 103.0 / modules;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (const QRectF& bar : bars)
        p.drawRect(QRectF(left + bar.x() * module, y, bar.width() * module, 13));
    p.setPen(QPen(Qt::black, 0.2));
    text(p, QRectF(right - 60, y, 60, 4), Qt::AlignRight, QStringLiteral("Autenticação Mecânica - Ficha de Compensação"), 1.6);
    p.restore();
}

}  // namespace BoletoPdf

void BoletoComponent::paint(QPagedPaintDevice& device) const
{
    if (m_titles.empty())
        throw Error(QStringLiteral("Nenhum título na lista de boletos."));
    QPainter painter;
    if (!painter.begin(&device))
        throw Error(QStringLiteral("Não foi possível iniciar a impressão dos boletos."));
    const QRect page(0, 0, device.width(), device.height());
    painter.setViewport(page);
    painter.setWindow(0, 0, 210, 297);
    const QString bankLogo = logoFolder + QStringLiteral("/001.png");
    for (std::size_t i = 0; i < m_titles.size(); ++i) {
        if (i > 0)
            device.newPage();
        BoletoPdf::paintTitle(painter, cedente, m_titles[i], bankLogo);
    }
    painter.end();
}

void BoletoComponent::writePdf(std::size_t index, const QString& path) const
{
    const BoletoTitle& title = m_titles.at(index);
    {
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("Boleto %1").arg(title.numeroDocumento));
        QPainter painter;
        if (!painter.begin(&writer))
            throw Error(QStringLiteral("Não foi possível gravar o arquivo \"%1\".").arg(path));
        painter.setViewport(0, 0, writer.width(), writer.height());
        painter.setWindow(0, 0, 210, 297);
        BoletoPdf::paintTitle(painter, cedente, title, logoFolder + QStringLiteral("/001.png"));
        painter.end();
    }
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() == 0)
        throw Error(QStringLiteral("Não foi possível gravar o arquivo \"%1\".").arg(path));
}
