#include "BrFormat.h"
#include "Errors.h"
#include "Money.h"

#include <gtest/gtest.h>

TEST(Money, ParsesBrazilianAndWireTexts)
{
    struct Case { const char* text; std::int64_t cents; };
    const std::vector<Case> cases = {
        {"1.234,56", 123456}, {"1234,56", 123456}, {"1234.56", 123456}, {"0,01", 1},
        {"-7,50", -750},      {"12", 1200},        {"150.5", 15050},    {"1.234.567", 123456700},
        {"19.9900", 1999},    {" 3,2 ", 320},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Money::parse(QString::fromUtf8(c.text)).cents(), c.cents) << "text: " << c.text;
}

TEST(Money, RefusesTextThatIsNotAnAmount)
{
    for (const char* text : {"", "abc", "1,2,3x", "12,345", "--1", "1.2.3,4,5"})
        EXPECT_THROW(Money::parse(QString::fromUtf8(text)), ConversionError) << "text: " << text;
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
