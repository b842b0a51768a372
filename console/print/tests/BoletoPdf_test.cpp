/*
 * Exercises BoletoPdf and QtBoletoRenderer through real PDFs: slips are written with QPdfWriter or
 * QPrinter, then read back with the external pdftotext and pdftoppm tools. One test checks that a
 * full disk leaves the old file intact. Another checks that every long value appears whole in the
 * extracted text. A third checks the barcode width and the QR quiet zone at millimetre scale on a
 * raster. The last checks that the bank's codes are accepted only when they match computed ones.
 */
#include "BoletoPdf.h"
#include "BoletoPrinter.h"

#include "bank/BoletoBarcode.h"
#include "core/BrFormat.h"

#include "FullDisk.h"
#include "QtPrinters.h"
#include "TempDir.h"
#include "TestHelpers.h"


#include <QImage>
#include <QPrinter>
#include <QProcess>

#include <qrencode.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::errorOf;

// The long values the fields allow: a company name of 50 characters and a full address.
BoletoTitle longTitle()
{
    // Values at the limits of their fields, so the shrinking and wrapping in BoletoPdf's text are
    // exercised on real boxes.
    BoletoTitle t;
    t.numeroDocumento = "1234";
    t.nossoNumero = "171234";
    t.dataProcessamento = t.dataDocumento = QDate(2026, 3, 1);
    t.vencimento = QDate(2026, 3, 10);
    t.valorDocumento = Money::fromCents(14990);
    t.especieDoc = "DS";
    t.especieMod = "R$";
    t.carteira = "17";
    t.qrCodeEmv = "00020101021226870014br.gov.bcb.pix2565qrcodepix.bb.com.br/pix/v2/cobv/abc5204000053039865802BR"
                  "5914ZANTOR SISTEMAS6008TERESINA62070503***6304ABCD";
    t.sacado = {"DROGARIA E FARMACIA POPULAR DO POVO DE TERESINA LT", "12345678000190",
                "AVENIDA GOVERNADOR ALBERTO TAVARES SILVA ESQUINA C", "12345", "PARQUE SAO JOAO DA BOA VISTA",
                "SAO JOAO DO ARRAIAL DO CABROBO", "PI", "64000100"};
    t.valorMoraJuros = Money::fromCents(200);
    t.codigoMoraJuros = CodigoMoraJuros::ValorMensal;
    t.percentualMulta = Money::fromCents(500);
    t.multaValorFixo = true;
    t.dataMoraJuros = QDate(2026, 3, 11);
    t.dataLimitePagto = QDate(2026, 6, 8);
    t.mensagem = QStringList({"A ZANTOR SISTEMAS AGRADECE A PREFERENCIA ",
                              QString::fromUtf8("REFERENTE AO SUPORTE MENSAL E LOCAÇÃO\u00A0DO\u00A0SISTEMA")});
    return t;
}

BoletoBeneficiary payee()
{
    BoletoBeneficiary b;
    b.nome = "ZANTOR SISTEMAS LTDA";
    b.cnpjCpf = "11222333000181";
    b.convenio = "1234567";
    b.agencia = "3064";
    b.conta = "12345";
    b.logradouro = "RUA AREOLINO DE ABREU, 1000";
    b.complemento = "SALA 2";
    b.bairro = "CENTRO";
    b.cidade = "TERESINA";
    b.uf = "PI";
    b.cep = "64000020";
    return b;
}

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The page raster at `dpi`, grey, from the PDF at path.
QImage raster(const std::string& path, int dpi, const testsupport::TempDir& dir)
{
    // With -singlefile, pdftoppm writes exactly the given name plus ".png", with no page number.
    run("pdftoppm", {"-r", QString::number(dpi), "-gray", "-singlefile", "-png", QString::fromStdString(path),
                     QString::fromStdString(dir.file("page"))});
    return QImage(QString::fromStdString(dir.file("page.png")));
}

bool dark(const QImage& image, int x, int y)
{
    // Half-grey is the threshold, so antialiased edge pixels lighter than mid-grey count as blank.
    return qGray(image.pixel(x, y)) < 128;
}

} // namespace

// A slip written by QPdfWriter on the file itself was cut or empty on a full disk, and
// told as written. Drawn in memory and written whole, it fails naming the file and
// leaves the last slip as it was.
TEST(BoletoPdf, ASlipOnAFullDiskKeepsTheLastOneAndNamesTheFile)
{
    testsupport::TempDir dir;
    testsupport::FullDisk disk(dir.path() / "gerados");
    // An earlier file is put in place before the disk is filled, so the test can see it survive
    // the failed write.
    dir.write("gerados/slip.pdf", "%PDF-1.4 anterior");
    disk.fill();
    // An empty preview is enough, since writePdf never calls it.
    QtBoletoRenderer renderer({});
    const std::string path = dir.file("gerados/slip.pdf");
    EXPECT_EQ(errorOf([&] { renderer.writePdf(payee(), longTitle(), QString(), QString::fromStdString(path)); }),
              "Não foi possível gravar o arquivo \"" + path + "\": " + disk.reason() + ".");
    EXPECT_EQ(dir.read("gerados/slip.pdf"), "%PDF-1.4 anterior");
    disk.empty();
    // Once space is back, the same call writes a real PDF of over 1000 bytes.
    renderer.writePdf(payee(), longTitle(), QString(), QString::fromStdString(path));
    EXPECT_TRUE(dir.read("gerados/slip.pdf").starts_with("%PDF-1."));
    EXPECT_GT(dir.read("gerados/slip.pdf").size(), 1000u);
}

TEST(BoletoPdf, EveryValueShowsWholeInPlainLettersWithMasksAndThePayeesAddress)
{
    testsupport::TempDir dir;
    QtBoletoRenderer renderer({});
    renderer.writePdf(payee(), longTitle(), QString(), QString::fromStdString(dir.file("slip.pdf")));
    const QString text = run("pdftotext", {"-raw", QString::fromStdString(dir.file("slip.pdf")), "-"});
    // Values split over lines by the wrapping are joined again for the comparison.
    const QString flat = QString(text).replace('\n', ' ');
    const QStringList expected = {
        "Beneficiário",  // letters, never the ligature of f and i
        "ZANTOR SISTEMAS LTDA - CNPJ/CPF: 11.222.333/0001-81",
        "RUA AREOLINO DE ABREU, 1000, SALA 2 - CENTRO - TERESINA/PI - CEP 64000-020",
        "DROGARIA E FARMACIA POPULAR DO POVO DE TERESINA LT - CNPJ/CPF: 12.345.678/0001-90",
        "AVENIDA GOVERNADOR ALBERTO TAVARES SILVA ESQUINA C, 12345 - PARQUE SAO JOAO DA BOA VISTA - SAO JOAO DO "
        "ARRAIAL DO CABROBO/PI - CEP 64000-100",
        "Após 10/03/2026, multa de R$ 5,00 e juros de R$ 0,07 por dia de atraso.",
        "Não receber após 08/06/2026.",
        "00190.00009 01234.567004 00171.234172 9 13810000014990",
        "149,90",
    };
    for (const QString& value : expected)
        EXPECT_TRUE(flat.contains(value)) << value.toStdString() << "\n--- in ---\n" << text.toStdString();
    EXPECT_FALSE(text.contains(QChar(0xFB01))) << text.toStdString();
}

TEST(BoletoPdf, PrintsAtTrueScaleWithAQuietZoneAroundTheQr)
{
    testsupport::TempDir dir;
    // A printer with wide margins: the slip must not be squeezed into its printable area.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir.file("printed.pdf")));
    printer.setPageMargins(QMarginsF(20, 25, 20, 25), QPageLayout::Millimeter);
    // The margins would shrink a drawing made on the printable area. paintTitles sets full page,
    // so millimetres stay true.
    BoletoPdf::paintTitles(printer, payee(), {longTitle()}, QString());

    constexpr int dpi = 300;
    const double perMm = dpi / 25.4;
    const QImage page = raster(dir.file("printed.pdf"), dpi, dir);
    ASSERT_FALSE(page.isNull());
    // The barcode: 13 mm high from 169 mm; measured across a row through its middle.
    const int row = qRound(178 * perMm);
    int first = -1, last = -1;
    for (int x = 0; x < qRound(135 * perMm); ++x)
        if (dark(page, x, row)) {
            if (first < 0)
                first = x;
            last = x;
        }
    ASSERT_GE(first, 0);
    EXPECT_NEAR((last - first + 1) / perMm, 103.0, 0.4);
    // The first bar starts 5 mm past the 10 mm margin.
    EXPECT_NEAR(first / perMm, 15.0, 0.4);

    // The QR symbol inside its box (123..154 mm across, 118.5..149.5 mm down): nothing
    // dark within four modules of it.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(longTitle().qrCodeEmv.toUtf8().constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    int left = page.width(), right = -1, top = page.height(), bottom = -1;
    for (int y = qRound(118.5 * perMm); y < qRound(149.5 * perMm); ++y)
        for (int x = qRound(123 * perMm); x < qRound(154 * perMm); ++x)
            if (dark(page, x, y)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0);
    // The dark extent divided by the symbol's module count gives the module size in pixels. This
    // matches because the first and last columns and rows of a QR symbol hold dark finder modules.
    const double module = double(right - left + 1) / code->width;
    // One pixel short of four modules, so antialiasing at the symbol's edge is not counted as a
    // mark in the quiet zone.
    const int quiet = int(4 * module) - 1;
    int darkInQuietZone = 0;
    for (int y = top - quiet; y <= bottom + quiet; ++y)
        for (int x = left - quiet; x <= right + quiet; ++x)
            if ((x < left || x > right || y < top || y > bottom) && dark(page, x, y))
                ++darkInQuietZone;
    EXPECT_EQ(darkInQuietZone, 0);
    // Symbol plus eight quiet modules should equal the 31 mm box side, as paintQr divides it.
    EXPECT_NEAR(module / perMm * (code->width + 8), 31.0, 0.3);
}

TEST(BoletoPdf, UsesTheBanksCodesOnlyWhenTheyAgreeWithOurs)
{
    BoletoTitle t = longTitle();
    const auto own = BoletoBarcode::compute("1234567", "171234", "17", t.valorDocumento, t.vencimento);
    t.codBarras = own.barcode;
    // The bank's line is given bare, without dots or spaces, yet codesOf returns it in groups.
    t.linhaDigitavel = QString(own.typeableLine).remove('.').remove(' ');
    EXPECT_EQ(BoletoPdf::codesOf(payee(), t).typeableLine, own.typeableLine);
    // Digit 20 is switched between '9' and '0' so that it always differs from the computed
    // barcode.
    t.codBarras[20] = t.codBarras[20] == '9' ? '0' : '9';
    EXPECT_EQ(errorOf([&] { BoletoPdf::codesOf(payee(), t); }),
              "O código de barras do boleto 1234 não confere com o registrado no banco.");
}
