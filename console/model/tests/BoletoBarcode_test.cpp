/*
 * Tests the boleto barcode: the due-date factor and its wrap past 9999, the barcode and typeable
 * line of a seven-digit agreement, refusal of numbers that do not fit their positions, and that
 * the PDF's bars read back to the barcode's digits through the Interleaved 2 of 5 reader defined
 * here.
 */
#include "bank/BoletoBarcode.h"
#include "BoletoPdf.h"
#include "core/Errors.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Reads an Interleaved 2 of 5 symbol back from its bars: start (n bar, n space, n bar,
// n space), pairs of digits (five bars for one, the five spaces between them for the
// next; two wide of five), stop (w bar, n space, n bar).
QString decodeInterleaved2of5(const QVector<QRectF>& bars)
{
    // Even indexes are bar widths and odd ones the gap to the next bar (its x minus the previous
    // bar's right edge), so widths always starts and ends with a bar.
    std::vector<double> widths;  // bar, space, bar, space, ...
    for (int i = 0; i < bars.size(); ++i) {
        if (i > 0)
            widths.push_back(bars[i].x() - bars[i - 1].right());
        widths.push_back(bars[i].width());
    }
    const std::map<QString, char> digits = {{"nnwwn", '0'}, {"wnnnw", '1'}, {"nwnnw", '2'}, {"wwnnn", '3'},
                                            {"nnwnw", '4'}, {"wnwnn", '5'}, {"nwwnn", '6'}, {"nnnww", '7'},
                                            {"wnnwn", '8'}, {"nwnwn", '9'}};
    // Any width above 1.5 reads as wide, anything else as narrow.
    const auto kind = [](double w) { return w > 1.5 ? 'w' : 'n'; };
    QString out;
    // Seven is the four start elements plus the three stop elements, with no digits between.
    if (widths.size() < 7)
        return "(too short)";
    for (int i = 0; i < 4; ++i)
        if (kind(widths[i]) != 'n')
            return "(bad start)";
    std::size_t i = 4;
    // Each pair takes ten elements. For 44 digits, 22 pairs run from 4 to 224, and 227 widths
    // leave exactly the three stop elements.
    while (i + 10 <= widths.size() - 3) {
        QString first, second;
        for (int k = 0; k < 5; ++k) {
            first += kind(widths[i + 2 * k]);
            second += kind(widths[i + 2 * k + 1]);
        }
        if (!digits.count(first) || !digits.count(second))
            return "(bad pair " + first + "/" + second + ")";
        out += digits.at(first);
        out += digits.at(second);
        i += 10;
    }
    // Anything left over that is not exactly wide bar, narrow space, narrow bar is reported after
    // the digits already read.
    if (i != widths.size() - 3 || kind(widths[i]) != 'w' || kind(widths[i + 1]) != 'n' || kind(widths[i + 2]) != 'n')
        return out + "(bad stop)";
    return out;
}

}  // namespace

TEST(BoletoBarcode, DueDateFactorRestartsAtOneThousandAfter9999)
{
    struct Case { QDate due; int factor; };
    // 2025-02-22 restarts at 1000; 2026-03-10 is 365 + 16 days later, so its factor is 1381.
    const std::vector<Case> cases = {{QDate(2000, 7, 3), 1000},   {QDate(2025, 2, 21), 9999},
                                     {QDate(2025, 2, 22), 1000},  {QDate(2025, 2, 23), 1001},
                                     {QDate(2026, 3, 10), 1381}};
    for (const auto& c : cases)
        EXPECT_EQ(BoletoBarcode::dueDateFactor(c.due), c.factor) << c.due.toString(Qt::ISODate).toStdString();
}

TEST(BoletoBarcode, BuildsBarcodeAndTypeableLineOfASevenDigitAgreement)
{
    const auto codes = BoletoBarcode::compute("1234567", "171234", "17", Money::fromCents(14990), QDate(2026, 3, 10));
    // The barcode is 001, 9, check digit 9, factor 1381, value 0000014990, then six zeros, the
    // agreement, the nosso número padded to ten digits, and 17.
    EXPECT_EQ(codes.barcode.toStdString(), "00199138100000149900000001234567000017123417");
    EXPECT_EQ(codes.typeableLine.toStdString(), "00190.00009 01234.567004 00171.234172 9 13810000014990");
    // Three zeros, the agreement, then 171234 padded to ten digits: twenty digits in all.
    EXPECT_EQ(BoletoBarcode::numeroTituloCliente("1234567", "171234").toStdString(), "00012345670000171234");
}

TEST(BoletoBarcode, RefusesNumbersThatDoNotFitTheirPositions)
{
    using testsupport::errorOf;
    const QDate due(2026, 3, 10);
    EXPECT_EQ(errorOf([&] { BoletoBarcode::compute("12345678", "1", "17", Money::fromCents(1), due); }),
              "Convênio do boleto inválido: \"12345678\".");
    EXPECT_EQ(errorOf([&] { BoletoBarcode::compute("1234567", "17123412345", "17", Money::fromCents(1), due); }),
              "Nosso número do boleto inválido: \"17123412345\".");
    EXPECT_EQ(errorOf([&] { BoletoBarcode::compute("1234567", "1", "17", Money::fromCents(1), QDate()); }),
              "Vencimento do boleto inválido.");
}

TEST(BoletoBarcode, BarsDecodeBackToTheBarcodeDigits)
{
    const QString barcode = "00199138100000149900000001234567000017123417";
    EXPECT_EQ(decodeInterleaved2of5(BoletoPdf::interleaved2of5Bars(barcode)).toStdString(), barcode.toStdString());
}
