// Display formats and number texts, with separators from injected settings.

#include <gtest/gtest.h>

#include "toolkit/Exceptions.h"
#include "toolkit/Format.h"

namespace {

tk::FormatSettings Brazilian() { return tk::FormatSettings::Brazilian(); }

// Neither separator is one a parser or formatter would find by habit, so a hard-coded comma or
// point shows up as a failure. The two-byte one also catches code that handles a separator as a
// single char.
tk::FormatSettings Odd()
{
    tk::FormatSettings s;
    s.decimalSeparator = "#";
    s.thousandSeparator = "\u00a0";  // a no-break space, two bytes
    return s;
}

struct FloatCase {
    const char* name;
    const char* format;
    double value;
    tk::FormatSettings settings;
    const char* expected;
};

class DisplayFormat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(DisplayFormat, FormatsTheNumber)
{
    const auto& c = GetParam();
    EXPECT_EQ(tk::FormatFloat(c.format, c.value, c.settings), c.expected);
}

// Rounding works on the decimal text: 2.675 is stored in binary slightly below the tie, yet must
// give 2,68. It also comes before grouping and before the sign is chosen: 999.999 becomes 1.000,00
// with a new group, and -0.001 becomes 0,00 without a minus. A negative section gets the absolute
// value, so -5 gives (5,00) with the brackets as its only sign.
const FloatCase kFloatCases[] = {
    {"GroupsAndRounds", "#,##0.00", 1234567.891, Brazilian(), "1.234.567,89"},
    {"Negative", "#,##0.00", -1234.5, Brazilian(), "-1.234,50"},
    {"Zero", "#,##0.00", 0, Brazilian(), "0,00"},
    {"BelowOne", "#,##0.00", 0.5, Brazilian(), "0,50"},
    {"ExactlyThreeDigits", "#,##0.00", 999.999, Brazilian(), "1.000,00"},
    {"TieRoundsAwayFromZero", "0.00", 0.125, Brazilian(), "0,13"},
    {"TieOnTheDecimalText", "0.00", 2.675, Brazilian(), "2,68"},
    {"AnotherDecimalTie", "0.00", 1.005, Brazilian(), "1,01"},
    {"NegativeTie", "0.00", -2.675, Brazilian(), "-2,68"},
    {"NegativeRoundingToZeroHasNoSign", "0.00", -0.001, Brazilian(), "0,00"},
    {"NoDecimals", "#,##0", 1234.5, Brazilian(), "1.235"},
    {"OptionalDecimals", "0.##", 1.5, Brazilian(), "1,5"},
    {"OptionalDecimalsDropped", "0.##", 2.0, Brazilian(), "2"},
    {"NoGrouping", "0.00", 1234567.0, Brazilian(), "1234567,00"},
    {"Literals", "'R$ '#,##0.00", 12.3, Brazilian(), "R$ 12,30"},
    {"NegativeSection", "#,##0.00;(#,##0.00)", -5, Brazilian(), "(5,00)"},
    {"ZeroSection", "#,##0.00;-#,##0.00;'zero'", 0, Brazilian(), "zero"},
    {"LargeValue", "#,##0.00", 123456789012.34, Brazilian(), "123.456.789.012,34"},
    {"OddSeparators", "#,##0.00", 1234567.891, Odd(), "1\u00a0234\u00a0567#89"},
    {"CarryIntoANewDigit", "0.0", 9.96, Brazilian(), "10,0"},
    {"SmallValue", "0.0000", 0.00012345, Brazilian(), "0,0001"},
};

INSTANTIATE_TEST_SUITE_P(Table, DisplayFormat, ::testing::ValuesIn(kFloatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatInteger, UsesTheSameFormats)
{
    EXPECT_EQ(tk::FormatInteger("#,##0", 1234567, Brazilian()), "1.234.567");
    EXPECT_EQ(tk::FormatInteger("#,##0.00", -42, Brazilian()), "-42,00");
    // An empty format means plain digits without grouping or decimals.
    EXPECT_EQ(tk::FormatInteger("", -42, Brazilian()), "-42");
}

struct PlainCase {
    const char* name;
    double value;
    const char* expected;
};

class PlainText : public ::testing::TestWithParam<PlainCase> {};

// The digit limit is what hides binary noise: 0.1 + 0.2 is 0.30000000000000004 at 17 digits and
// 0,3 at 15. Very large and very small values switch to an exponent, written without a plus sign
// or padding zeros.
TEST_P(PlainText, HasFifteenSignificantDigitsAndNoGrouping)
{
    EXPECT_EQ(tk::FloatToStr(GetParam().value, Brazilian()), GetParam().expected);
}

const PlainCase kPlainCases[] = {
    {"Fraction", 1234.5, "1234,5"},
    {"Whole", 20, "20"},
    {"Negative", -0.25, "-0,25"},
    {"NoBinaryNoise", 0.1 + 0.2, "0,3"},
    {"Large", 1.5e20, "1,5E20"},
    {"Tiny", 1e-7, "1E-7"},
};

INSTANTIATE_TEST_SUITE_P(Table, PlainText, ::testing::ValuesIn(kPlainCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StrToFloat, ReadsWithTheSettingsDecimalSeparator)
{
    EXPECT_EQ(tk::StrToFloat(" 1234,5 ", Brazilian()), 1234.5);
    EXPECT_EQ(tk::StrToFloat("-0,25", Brazilian()), -0.25);
    EXPECT_EQ(tk::StrToFloat("1,5E3", Brazilian()), 1500);
    EXPECT_EQ(tk::StrToFloat("3#5", Odd()), 3.5);
    double v = 0;
    // Grouped text is refused even when the thousand separator is the right one, so text from a
    // grouping format cannot be read back directly.
    EXPECT_FALSE(tk::TryStrToFloat("1.234,5", Brazilian(), v));
    // A separator with no digit on either side is not a number, and empty text is not zero.
    EXPECT_FALSE(tk::TryStrToFloat(",", Brazilian(), v));
    EXPECT_FALSE(tk::TryStrToFloat("", Brazilian(), v));
    try {
        // The point is the thousand separator here. Refusing it keeps 12.5 from being read as 125
        // or as twelve and a half.
        tk::StrToFloat("12.5", Brazilian());
        FAIL() << "no error";
    } catch (const tk::EConvertError& e) {
        EXPECT_STREQ(e.what(), "'12.5' is not a valid floating point value");
    }
}

TEST(StrToInt, IsStrict)
{
    EXPECT_EQ(tk::StrToInt(" 42"), 42);
    EXPECT_EQ(tk::StrToInt("-7"), -7);
    EXPECT_EQ(tk::StrToInt("+7"), 7);
    std::int64_t v = 0;
    EXPECT_FALSE(tk::TryStrToInt("4.2", v));
    // Twenty nines exceed the 64-bit maximum of about 9.22E18, so overflow has to be reported as a
    // refusal and not wrapped or clamped.
    EXPECT_FALSE(tk::TryStrToInt("99999999999999999999", v));
    EXPECT_THROW(tk::StrToInt("x"), tk::EConvertError);
}

// These values are what callers get when they pass no settings of their own. Changing one changes
// the meaning of their texts, for example 1,5 or 01/02/2024.
TEST(DefaultSettings, AreBrazilian)
{
    const tk::FormatSettings& s = tk::DefaultFormatSettings();
    EXPECT_EQ(s.decimalSeparator, ",");
    EXPECT_EQ(s.thousandSeparator, ".");
    EXPECT_EQ(s.dateSeparator, "/");
    EXPECT_EQ(s.dateOrder, tk::DateOrder::DayMonthYear);
}

}  // namespace
