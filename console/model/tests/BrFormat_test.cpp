/*
 * Checks BrFormat's Brazilian-style formatting and parsing with table-driven gtest cases. It
 * covers money and decimal text with dot thousands groups and comma decimals, and strict
 * dd/MM/yyyy parsing that throws ConversionError. It also covers date writers compared with
 * QDate's own output, month steps clamped to the month's end, and CNPJ, CPF and CEP masking and
 * check-digit validation. Each table loop streams its input into the failure message, so a failing
 * row names itself.
 */
#include "core/BrFormat.h"
#include "core/Errors.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <vector>

TEST(BrFormat, FormatsMoneyTheBrazilianWay)
{
    // For 123456 cents the whole part 1234 gets a dot every three digits from the right, and 56
    // follows a comma; 5 cents still shows a leading 0.
    EXPECT_EQ(BrFormat::money(Money::fromCents(123456)), "1.234,56");
    EXPECT_EQ(BrFormat::money(Money::fromCents(123456789)), "1.234.567,89");
    EXPECT_EQ(BrFormat::money(Money::fromCents(5)), "0,05");
    EXPECT_EQ(BrFormat::money(Money::fromCents(-100000)), "-1.000,00");
    // The third argument turns grouping off, and the second sets the decimals, padding 56 to 5600
    // with zeros.
    EXPECT_EQ(BrFormat::money(Money::fromCents(123456), 2, false), "1234,56");
    EXPECT_EQ(BrFormat::money(Money::fromCents(123456), 4), "1.234,5600");
}

TEST(BrFormat, FormatsDecimalTextWithoutDouble)
{
    struct Case { const char* wire; int decimals; bool grouped; const char* shown; };
    // The rounding is decimal. "0.005" rounds up to 0,01, and "999.995" carries into a new
    // thousands group. "-0.001" rounds to zero and drops its sign. A wire of fewer decimals is
    // padded, and an empty wire gives an empty result.
    const std::vector<Case> cases = {
        {"1234.5600", 2, true, "1.234,56"}, {"0.005", 2, true, "0,01"},  {"999.995", 2, true, "1.000,00"},
        {"12", 4, true, "12,0000"},         {"-0.001", 2, true, "0,00"}, {"150.50", 2, false, "150,50"},
        {"", 2, true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BrFormat::decimalText(c.wire, c.decimals, c.grouped), QString::fromUtf8(c.shown)) << c.wire;
}

TEST(BrFormat, ParsesDatesStrictly)
{
    EXPECT_EQ(BrFormat::parseDate("01/04/2026"), QDate(2026, 4, 1));
    EXPECT_EQ(BrFormat::parseDate("29/02/2024"), QDate(2024, 2, 29));
    // 31 February must throw instead of rolling over into March, and the message quotes the text
    // as it was given.
    try {
        BrFormat::parseDate("31/02/2026");
        FAIL() << "31/02/2026 must not become 3 March";
    } catch (const ConversionError& e) {
        EXPECT_STREQ(e.what(), "'31/02/2026' não é uma data válida");
    }
    // The blank edit mask, ISO order, a two-digit year and day 32 all throw. isBlankDate
    // recognises that blank mask on its own, without parsing it.
    for (const char* text : {"", "  /  /    ", "2026-04-01", "1/4/26", "32/01/2026"})
        EXPECT_THROW(BrFormat::parseDate(text), ConversionError) << text;
    EXPECT_TRUE(BrFormat::isBlankDate("  /  /    "));
    EXPECT_FALSE(BrFormat::isBlankDate("01/04/2026"));
}

TEST(BrFormat, WritesStatementDateForms)
{
    // The four forms of one day differ only in field order and separator. An invalid QDate or
    // QDateTime writes an empty string instead of throwing.
    const QDate day(2026, 4, 1);
    EXPECT_EQ(BrFormat::date(day), "01/04/2026");
    EXPECT_EQ(BrFormat::dateSlashes(day), "2026/04/01");
    EXPECT_EQ(BrFormat::dateCommas(day), "2026,04,01");
    EXPECT_EQ(BrFormat::dateIso(day), "2026-04-01");
    EXPECT_EQ(BrFormat::date(QDate()), "");
    EXPECT_EQ(BrFormat::dateTime(QDateTime(day, QTime(9, 5, 7))), "01/04/2026 09:05:07");
    EXPECT_EQ(BrFormat::dateTime(QDateTime()), "");
}

// The forms are written by hand for four-digit years: they must be what QDate writes
// with the same format for every date, the years it pads or widens included.
TEST(BrFormat, DateFormsAreQDatesOwnForEveryYear)
{
    // Years below 1000, above 9999 and negative test the padding and widening that QDate applies.
    // The invalid QDate is included as well.
    const std::vector<QDate> days = {QDate(2026, 4, 1),  QDate(2024, 2, 29), QDate(1000, 1, 1), QDate(9999, 12, 31),
                                     QDate(999, 12, 31), QDate(10000, 1, 1), QDate(5, 6, 7),    QDate(-44, 3, 15),
                                     QDate()};
    for (const QDate& day : days) {
        const std::string shown = day.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(BrFormat::dateSlashes(day), day.toString(QStringLiteral("yyyy/MM/dd"))) << shown;
        EXPECT_EQ(BrFormat::dateIso(day), day.toString(QStringLiteral("yyyy-MM-dd"))) << shown;
        // Only date() is held to an empty string for the invalid day; dateSlashes and dateIso must
        // match whatever QDate writes for it.
        EXPECT_EQ(BrFormat::date(day), day.isValid() ? day.toString(QStringLiteral("dd/MM/yyyy")) : QString())
            << shown;
    }
}

// dd/mm/yyyy is read by hand, anything else by the pattern: both must agree on where the
// one ends and the other begins.
TEST(BrFormat, ParsesTheUsualAndTheLooserDateFormsAlike)
{
    struct Case { QString text; QDate date; };
    // Surrounding spaces and a one-digit day or month are accepted, and a zero-padded year "0999"
    // reads as 999. Day 00, month 13, dashes, a letter and full-width digits are all rejected.
    const std::vector<Case> cases = {
        {"01/04/2026", QDate(2026, 4, 1)}, {" 01/04/2026", QDate(2026, 4, 1)}, {"01/04/2026 ", QDate(2026, 4, 1)},
        {"1/4/2026", QDate(2026, 4, 1)},   {"10/12/0999", QDate(999, 12, 10)}, {"00/04/2026", QDate()},
        {"01/13/2026", QDate()},           {"01-04-2026", QDate()},            {"01/04/20a6", QDate()},
        {QString::fromUtf8("01/04/２０２６"), QDate()},
    };
    for (const auto& c : cases) {
        const std::string text = c.text.toStdString();
        QDate read;
        // When parseDate throws, read stays a default, invalid QDate, which is what the rejected
        // cases expect. One comparison therefore covers both outcomes.
        try {
            read = BrFormat::parseDate(c.text);
        } catch (const ConversionError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("'%1' não é uma data válida").arg(c.text)) << text;
        }
        EXPECT_EQ(read, c.date) << text;
    }
}

TEST(BrFormat, MonthStepsClampAtTheMonthsEnd)
{
    // 31 January plus one month clamps to February's last day, 28 or 29 in a leap year. A step
    // past December rolls the year over.
    EXPECT_EQ(BrFormat::addMonthsClamped(QDate(2026, 1, 31), 1), QDate(2026, 2, 28));
    EXPECT_EQ(BrFormat::addMonthsClamped(QDate(2024, 1, 31), 1), QDate(2024, 2, 29));
    EXPECT_EQ(BrFormat::addMonthsClamped(QDate(2026, 12, 15), 1), QDate(2027, 1, 15));
}

TEST(BrFormat, MasksDocumentsAndPostalCodes)
{
    struct Case { const char* text; const char* document; const char* cep; };
    // cnpjCpf masks 14 digits as a CNPJ and 11 as a CPF, and returns other text unchanged. cep
    // masks 8 digits, also turns "64.000-100" into "64000-100", and returns other lengths
    // unchanged.
    const std::vector<Case> cases = {
        {"11222333000181", "11.222.333/0001-81", "11222333000181"},
        {"11.222.333/0001-81", "11.222.333/0001-81", "11.222.333/0001-81"},
        {"12345678909", "123.456.789-09", "12345678909"},
        {"64000100", "64000100", "64000-100"},
        {"64.000-100", "64.000-100", "64000-100"},
        // Letters are not dropped to make a CPF of what is left.
        {"ABC12345678901", "ABC12345678901", "ABC12345678901"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BrFormat::cnpjCpf(c.text), QString::fromUtf8(c.document)) << c.text;
        EXPECT_EQ(BrFormat::cep(c.text), QString::fromUtf8(c.cep)) << c.text;
    }
}

TEST(BrFormat, ChecksACnpjByItsCheckDigits)
{
    struct Case { const char* text; bool valid; };
    // Punctuation is accepted only in the mask's own positions. Spaces, or a lowercase l in place
    // of a digit, fail, and so do wrong lengths and wrong check digits.
    const std::vector<Case> cases = {
        {"11222333000181", true},   {"11.222.333/0001-81", true}, {"11444777000161", true},
        {"00000000000191", true},   {"11222333000182", false},    {"11222333000191", false},
        {"1122233300018", false},   {"112223330001811", false},   {"00000000000000", false},
        {"99.999.999/9999-99", false}, {"ABC12345678901", false}, {"11 222 333 0001 81", false},
        {"11222333000l81", false},  {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BrFormat::isCnpj(c.text), c.valid) << c.text;
}

TEST(BrFormat, ChecksACpfByItsCheckDigits)
{
    struct Case { const char* text; bool valid; };
    // "11111111111" is refused even though its check digits work out (both compute to 1). A CNPJ's
    // 14 digits are never taken as a CPF.
    const std::vector<Case> cases = {
        {"52998224725", true},  {"529.982.247-25", true}, {"12345678909", true},  {"12345678901", false},
        {"52998224724", false}, {"11111111111", false},   {"5299822472", false},  {"529982247250", false},
        {"11222333000181", false}, {"529/982/247-25", false}, {"5299822472a", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BrFormat::isCpf(c.text), c.valid) << c.text;
}

// A CNPJ with letters lost them and went out as the CPF of its eleven digits.
TEST(BrFormat, PayerDocumentNeverDropsLettersToMakeADocument)
{
    struct Case { const char* text; const char* digits; };
    // The mask punctuation is stripped and the digits returned, and a 13-digit string comes back
    // as it is. Letters, spaces, a trailing blank, or no digits at all throw the CNPJ error, which
    // quotes the input.
    const std::vector<Case> cases = {
        {"11222333000181", "11222333000181"}, {"11.222.333/0001-81", "11222333000181"},
        {"123.456.789-09", "12345678909"},   {"1234567800019", "1234567800019"}, {"ABC12345678901", nullptr},
        {"CPF 12345678909", nullptr},        {"12345678909 ", nullptr}, {"", nullptr}, {"./-", nullptr}};
    for (const auto& c : cases) {
        // A null digits field marks a row that must throw; errorOf captures the thrown message for
        // comparison.
        if (c.digits)
            EXPECT_EQ(BrFormat::payerDocument(c.text), QString::fromUtf8(c.digits)) << c.text;
        else
            EXPECT_EQ(testsupport::errorOf([&] { BrFormat::payerDocument(c.text); }),
                      "CNPJ inválido: \"" + std::string(c.text) +
                          "\". Informe os 14 dígitos de um CNPJ com os dígitos verificadores corretos.")
                << c.text;
    }
}
