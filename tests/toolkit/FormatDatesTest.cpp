// Date-time values: days since 30/12/1899, dd/mm/yyyy texts.

#include <chrono>

#include <gtest/gtest.h>

#include "toolkit/DateTime.h"
#include "toolkit/Exceptions.h"

namespace {

using tk::DateParts;
using tk::FormatSettings;

// The expected value is compared exactly as a double, which holds here because whole day numbers
// have an exact binary form.
struct DayCase {
    const char* name;
    int year;
    unsigned month, day;
    double value;
};

class DayNumbers : public ::testing::TestWithParam<DayCase> {};

// Each row is checked in both directions, so a row must name a real calendar date. A date that
// encoding refuses belongs in InvalidDatesAreRefused.
TEST_P(DayNumbers, EncodeAndDecode)
{
    const auto& c = GetParam();
    EXPECT_EQ(tk::EncodeDate(c.year, c.month, c.day), c.value);
    EXPECT_EQ(tk::DecodeDate(c.value), (DateParts{c.year, c.month, c.day}));
}

// Century pins the calendar after the epoch: 01/01/1900 is day 2, 01/02/1900 is day 33, and 28
// days of February give 61, so 1900 has no leap day. BeforeEpoch shows that days before the base
// count down from zero.
const DayCase kDays[] = {
    {"Epoch", 1899, 12, 30, 0},
    {"DayOne", 1899, 12, 31, 1},
    {"Century", 1900, 3, 1, 61},
    {"Y2K", 2000, 1, 1, 36526},
    {"LeapDay", 2024, 2, 29, 45351},
    {"BeforeEpoch", 1899, 12, 29, -1},
};

INSTANTIATE_TEST_SUITE_P(Table, DayNumbers, ::testing::ValuesIn(kDays),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DateTime, InvalidDatesAreRefused)
{
    double v = 0;
    EXPECT_FALSE(tk::TryEncodeDate(2023, 2, 29, v));
    EXPECT_FALSE(tk::TryEncodeDate(2024, 13, 1, v));
    try {
        tk::EncodeDate(2024, 2, 31);
        // FAIL records the failure and returns from the test. By default it throws nothing, so the
        // catch below cannot swallow it.
        FAIL() << "no error";
    } catch (const tk::EConvertError& e) {
        EXPECT_STREQ(e.what(), "Invalid date 31/02/2024");
    }
}

// The day part moves to the month's end while the fraction stays: 31/12/2024 plus 0.5 is already
// the last day and comes back with its noon.
TEST(DateTime, LastDayOfMonthKeepsTheTime)
{
    EXPECT_EQ(tk::LastDayOfMonth(tk::EncodeDate(2024, 2, 10)), tk::EncodeDate(2024, 2, 29));
    EXPECT_EQ(tk::LastDayOfMonth(tk::EncodeDate(2023, 2, 10)), tk::EncodeDate(2023, 2, 28));
    EXPECT_EQ(tk::LastDayOfMonth(tk::EncodeDate(2024, 12, 31) + 0.5), tk::EncodeDate(2024, 12, 31) + 0.5);
}

TEST(DateTime, ChronoRoundTrip)
{
    using namespace std::chrono;
    year_month_day d{year{2024}, month{1}, day{31}};
    EXPECT_EQ(tk::FromYearMonthDay(d), 45322);
    // The fraction .75 is dropped, so any time on the 31st still gives the 31st.
    EXPECT_EQ(tk::ToYearMonthDay(45322.75), d);
    // The day after the end of a locked period: end + 1.
    EXPECT_EQ(tk::ToYearMonthDay(tk::FromYearMonthDay(d) + 1), (year_month_day{year{2024}, month{2}, day{1}}));
}

TEST(DateTime, TimeParts)
{
    // A time is a fraction of a day, so 12 of 24 hours is 0.5. Halves and quarters are exact in
    // binary, which allows the exact comparisons.
    EXPECT_EQ(tk::EncodeTime(12, 0, 0), 0.5);
    EXPECT_EQ(tk::DateOf(45322.75), 45322);
    EXPECT_EQ(tk::TimeOf(45322.75), 0.75);
    EXPECT_THROW(tk::EncodeTime(24, 0, 0), tk::EConvertError);
}

struct TextCase {
    const char* name;
    const char* text;
    std::optional<double> value;
};

class DateText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DateText, IsReadStrictly)
{
    EXPECT_EQ(tk::TryStrToDateTime(GetParam().text, FormatSettings{}), GetParam().value);
}

// An 18:00 time adds 18/24 = 0.75 to day 45322. MaskBlanks is the text an empty date mask with
// saved literals stores, so an untouched masked field reads as no date. The names become test
// names, which googletest wants unique and made of letters and digits.
const TextCase kTexts[] = {
    {"Plain", "31/01/2024", 45322.0},
    {"Blanks", " 31/01/2024 ", 45322.0},
    {"WithTime", "31/01/2024 18:00", 45322.75},
    {"WithSeconds", "31/01/2024 18:00:00", 45322.75},
    {"NoSuchDay", "31/02/2024", std::nullopt},
    {"NotLeap", "29/02/2023", std::nullopt},
    {"MonthThirteen", "01/13/2024", std::nullopt},
    {"OneDigitDay", "1/02/2024", std::nullopt},
    {"TwoDigitYear", "01/02/24", std::nullopt},
    {"WrongSeparator", "01-02-2024", std::nullopt},
    {"MaskBlanks", "  /  /    ", std::nullopt},
    {"Trailing", "01/02/2024x", std::nullopt},
    {"BadHour", "01/02/2024 25:00", std::nullopt},
    {"Empty", "", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Table, DateText, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DateTime, TextsFollowTheSettings)
{
    FormatSettings br;
    EXPECT_EQ(tk::DateToStr(45322, br), "31/01/2024");
    // Day 0 prints as an empty text, so the epoch date itself cannot be shown.
    EXPECT_EQ(tk::DateToStr(0, br), "");
    EXPECT_EQ(tk::DateTimeToStr(45322.75, br), "31/01/2024 18:00:00");
    FormatSettings odd;
    odd.dateSeparator = ".";
    // The order setting drives both directions: the same settings write 2024.01.31 and read it
    // back as 45322.
    odd.dateOrder = tk::DateOrder::YearMonthDay;
    EXPECT_EQ(tk::DateToStr(45322, odd), "2024.01.31");
    EXPECT_EQ(tk::TryStrToDateTime("2024.01.31", odd), std::optional<double>{45322});
    odd.dateOrder = tk::DateOrder::MonthDayYear;
    EXPECT_EQ(tk::DateToStr(45322, odd), "01.31.2024");
    try {
        tk::StrToDateTime("31/02/2024", br);
        FAIL() << "no error";
    } catch (const tk::EConvertError& e) {
        EXPECT_STREQ(e.what(), "'31/02/2024' is not a valid date");
    }
}

}  // namespace
