#include "core/BrFormat.h"
#include "core/Errors.h"
#include "core/Money.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

using testsupport::errorOf;

// What users type: "." only between groups of three digits, "," the decimal mark. The
// old reader took "1.250" for 1,25 and "12.3.4" for 1.234,00.
TEST(Money, ParsesWhatUsersTypeTheBrazilianWay)
{
    struct Case { const char* text; std::int64_t cents; };
    const std::vector<Case> cases = {
        {"1.234,56", 123456}, {"1234,56", 123456}, {"1.250", 125000},    {"1.234", 123400},
        {"1.234.567", 123456700}, {"0,01", 1},      {"-7,50", -750},     {"+3,2", 320},
        {"12", 1200},         {" 3,2 ", 320},       {",5", 50},          {"150,500", 15050},
        {"0", 0},             {"9.999.999.999.999.999,99", 999999999999999999},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Money::parse(QString::fromUtf8(c.text)).cents(), c.cents) << "text: " << c.text;
}

TEST(Money, RefusesTypedTextThatIsNotABrazilianAmount)
{
    for (const char* text : {"", " ", "abc", "12.3.4", "12,3,4", "1234.56", "150.5", "1.23", "1.2345", "01.234",
                             "0.500", "1,", "1.", ".5", "12,345", "--1", "1.2.3,4,5", "R$ 10,00", "1 250",
                             "10000000000000000", "1,2e3"}) {
        const QString typed = QString::fromUtf8(text);
        EXPECT_EQ(errorOf([&] { Money::parse(typed); }), "'" + std::string(text) + "' não é um valor válido")
            << "text: " << text;
    }
}

// Columns and bodies: "1234.56" and a column's four decimals; nothing typed the Brazilian
// way is taken for it.
TEST(Money, ReadsTheWireForm)
{
    struct Case { const char* text; std::int64_t cents; };
    const std::vector<Case> cases = {{"1234.56", 123456}, {"150.5", 15050}, {"19.9900", 1999},
                                     {"12", 1200},        {"-0.50", -50},   {"1.250", 125}};
    for (const auto& c : cases)
        EXPECT_EQ(Money::fromWire(QString::fromUtf8(c.text)).cents(), c.cents) << "text: " << c.text;
    for (const char* text : {"", "1.234,56", "1,5", "1.234.567", "19.9901", "abc", ".5"})
        EXPECT_THROW(Money::fromWire(QString::fromUtf8(text)), ConversionError) << "text: " << text;
}

TEST(Money, RoundsToNearestCentFromDouble)
{
    // Truncating 19.99 * 100 gives 1998: the classic fault.
    EXPECT_EQ(Money::fromDouble(19.99).cents(), 1999);
    EXPECT_EQ(Money::fromDouble(150.50).cents(), 15050);
    EXPECT_EQ(Money::fromDouble(0.285).cents(), 29);
    EXPECT_EQ(Money::fromDouble(-2.675).cents(), -268);
}

TEST(Money, WireFormKeepsTwoDecimals)
{
    EXPECT_EQ(Money::fromCents(123456).wire(), "1234.56");
    EXPECT_EQ(Money::fromCents(5).wire(), "0.05");
    EXPECT_EQ(Money::fromCents(-750).wire(), "-7.50");
    EXPECT_EQ((Money::fromCents(199) + Money::fromCents(1)).wire(), "2.00");
}

// The wire form is written digit by digit: every number of places, signs, zeros and the
// extremes of 64 bits must come out as the decimal text of the units.
TEST(Money, UnitsWireWritesEveryPlaceCount)
{
    struct Case { std::int64_t units; int decimals; const char* text; };
    const std::vector<Case> cases = {
        {0, 0, "0"},         {7, 0, "7"},          {-7, 0, "-7"},        {0, 2, "0.00"},
        {5, 2, "0.05"},      {-5, 2, "-0.05"},     {100, 2, "1.00"},     {-123456, 2, "-1234.56"},
        {1, 1, "0.1"},       {-10, 1, "-1.0"},     {12345, 3, "12.345"}, {1, 4, "0.0001"},
        {-99999, 4, "-9.9999"},
        {std::numeric_limits<std::int64_t>::max(), 2, "92233720368547758.07"},
        {std::numeric_limits<std::int64_t>::min(), 4, "-922337203685477.5808"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Money::unitsWire(c.units, c.decimals), QString::fromLatin1(c.text)) << c.text;
    EXPECT_THROW(Money::unitsWire(1, 5), ConversionError);
}

TEST(Money, ScalesByAFractionRoundingHalvesAwayFromZero)
{
    struct Case { std::int64_t cents, numerator, denominator, expected; };
    const std::vector<Case> cases = {
        {20000, 105, 100, 21000},     // 200,00 plus 5 %
        {9500, 10526, 10000, 10000},  // 99,997 rounds up to 100,00
        {101, 1, 2, 51},              // 50,5 cents: the half goes up
        {-101, 1, 2, -51},            // and away from zero when negative
        {333, 1, 3, 111},
        {100, 0, 7, 0},
        // 9e16 cents times 3e8 overflows 64 bits before the division.
        {90'000'000'000'000'000, 300'000'000, 300'000'000, 90'000'000'000'000'000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Money::fromCents(c.cents).scaled(c.numerator, c.denominator).cents(), c.expected)
            << c.cents << " * " << c.numerator << " / " << c.denominator;
    EXPECT_THROW(Money::fromCents(1).scaled(1, 0), ConversionError);
}
