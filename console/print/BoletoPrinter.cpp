/*
 * Implements the console's boleto renderer on BoletoPdf. print hands the painting to the window's
 * preview callback, which supplies the device. writePdf paints one title into an in-memory A4 PDF
 * at 300 dpi with no margins, then passes the bytes to writeUserFile.
 */
#include "BoletoPrinter.h"

#include "BoletoPdf.h"
#include "core/Errors.h"
#include "core/UserFiles.h"

#include <QBuffer>
#include <QPageSize>
#include <QPdfWriter>

void QtBoletoRenderer::print(const BoletoBeneficiary& beneficiary, const std::vector<BoletoTitle>& titles,
                             const QString& bankLogoFile)
{
    // Both checks run before the preview opens, so no empty or unprintable preview is shown.
    if (titles.empty())
        throw Error(QStringLiteral("Nenhum título na lista de boletos."));
    if (!m_preview)
        throw Error(QStringLiteral("Nenhuma impressora disponível para os boletos."));
    // The lambda captures the arguments by reference, so it is valid only while the preview
    // callback runs inside this call.
    m_preview([&](QPagedPaintDevice& device) { BoletoPdf::paintTitles(device, beneficiary, titles, bankLogoFile); });
}

void QtBoletoRenderer::writePdf(const BoletoBeneficiary& beneficiary, const BoletoTitle& title,
                                const QString& bankLogoFile, const QString& path)
{
    // Drawn in memory and written whole: QPdfWriter on the file itself left a cut or
    // empty slip on a full disk, told as written.
    QByteArray pdf;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("Boleto %1").arg(title.numeroDocumento));
        writer.setCreator(QStringLiteral("Carvomel"));
        // The error text names the target path, although painting only reaches the in-memory
        // buffer here.
        BoletoPdf::paintTitles(writer, beneficiary, {title}, bankLogoFile,
                               QStringLiteral("Não foi possível gravar o arquivo \"%1\".").arg(path));
    }
    writeUserFile(path, pdf);
}
