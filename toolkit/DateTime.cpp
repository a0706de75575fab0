/*
 * Converts between day-count values, calendar dates and text. The conversions meet in
 * FromYearMonthDay and ToYearMonthDay, which shift by kDateTimeEpoch and leave leap years and
 * month lengths to std::chrono. Writing splits a value into whole days and a fraction; reading
 * walks the text with one position that the Read helpers advance, checks the date through
 * TryEncodeDate and adds the fraction from EncodeTime. Nothing is kept between calls; separators
 * and field order come from the FormatSettings passed in.
 */
#include "toolkit/DateTime.h"

#include <cmath>
#include <cstdio>

#include "toolkit/Exceptions.h"

namespace tk {

namespace {

using namespace std::chrono;

constexpr double kMillisecondsPerDay = 86'400'000.0;

std::string TwoDigits(unsigned n)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02u", n % 100);
    return buffer;
}

std::string FourDigits(int n)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d", n);
    return buffer;
}

/// Reads exactly `count` digits at `pos`.
bool ReadDigits(std::string_view text, std::size_t& pos, int count, unsigned& value)
{
    // Checked before a character is read, so text[pos + i] stays in bounds and text that ends
    // early is a plain failure.
    if (pos + count > text.size()) return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // pos moves only once all the digits were read; after a failure value may hold a partial
    // number.
    pos += count;
    return true;
}

bool ReadSeparator(std::string_view text, std::size_t& pos, std::string_view separator)
{
    // An empty separator never matches. At the end of the text substr gives an empty view, which
    // fails too; a pos past the end would make it throw.
    if (separator.empty() || text.substr(pos, separator.size()) != separator) return false;
    pos += separator.size();
    return true;
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

wire::TDateTime FromYearMonthDay(year_month_day date)
{
    // Negative before the epoch: 01/01/1900 gives 2 and 29/12/1899 gives -1.
    return static_cast<wire::TDateTime>((sys_days(date) - sys_days(kDateTimeEpoch)).count());
}

year_month_day ToYearMonthDay(wire::TDateTime value)
{
    // The whole days; a negative value's fraction is still a time of day.
    auto days = static_cast<long long>(std::trunc(value));
    // Truncation goes toward zero, so -1.25 is day -1, 29/12/1899, and TimeOf reads its .25 as
    // 06:00.
    return year_month_day(sys_days(kDateTimeEpoch) + std::chrono::days(days));
}

bool TryEncodeDate(int year, unsigned month, unsigned day, wire::TDateTime& value)
{
    year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    // Without ok() the sys_days conversion would carry 31/02/2024 over to 02/03/2024. On failure
    // value is left untouched.
    if (year < 1 || year > 9999 || !date.ok()) return false;
    value = FromYearMonthDay(date);
    return true;
}

wire::TDateTime EncodeDate(int year, unsigned month, unsigned day)
{
    wire::TDateTime value = 0;
    if (!TryEncodeDate(year, month, day, value))
        throw EConvertError("Invalid date " + TwoDigits(day) + "/" + TwoDigits(month) + "/" + FourDigits(year));
    return value;
}

wire::TDateTime EncodeTime(unsigned hour, unsigned minute, unsigned second, unsigned millisecond)
{
    if (hour > 23 || minute > 59 || second > 59 || millisecond > 999)
        throw EConvertError("Invalid time " + TwoDigits(hour) + ":" + TwoDigits(minute) + ":" + TwoDigits(second));
    // The 60.0 factors keep the sum in floating point: 06:30 is 23,400,000 ms, about 0.2708 of a
    // day.
    return ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 / kMillisecondsPerDay + millisecond / kMillisecondsPerDay;
}

DateParts DecodeDate(wire::TDateTime value)
{
    auto date = ToYearMonthDay(value);
    return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day())};
}

wire::TDateTime LastDayOfMonth(wire::TDateTime value)
{
    auto date = ToYearMonthDay(value);
    // The day stays open until the conversion below resolves it for that year, so 10/02/2024
    // becomes 29/02/2024.
    year_month_day_last last{date.year(), month_day_last{date.month()}};
    return FromYearMonthDay(year_month_day{last}) + TimeOf(value);
}

wire::TDateTime DateOf(wire::TDateTime value) { return std::trunc(value); }
wire::TDateTime TimeOf(wire::TDateTime value) { return std::fabs(value - std::trunc(value)); }

wire::TDateTime Today()
{
    return FromYearMonthDay(year_month_day{floor<days>(system_clock::now())});
}

std::string DateToStr(wire::TDateTime value, const FormatSettings& settings)
{
    // Only exactly 0 is empty; 0.5 lies on day 0 and is written as 30/12/1899.
    if (value == 0) return {};
    auto parts = DecodeDate(value);
    const std::string& sep = settings.dateSeparator;
    switch (settings.dateOrder) {
    case DateOrder::MonthDayYear:
        return TwoDigits(parts.month) + sep + TwoDigits(parts.day) + sep + FourDigits(parts.year);
    case DateOrder::YearMonthDay:
        return FourDigits(parts.year) + sep + TwoDigits(parts.month) + sep + TwoDigits(parts.day);
    case DateOrder::DayMonthYear:
        break;
    }
    return TwoDigits(parts.day) + sep + TwoDigits(parts.month) + sep + FourDigits(parts.year);
}

std::string DateTimeToStr(wire::TDateTime value, const FormatSettings& settings)
{
    std::string text = DateToStr(value, settings);
    double fraction = TimeOf(value);
    if (value == 0 || fraction == 0) return text;
    // Rounding to milliseconds first absorbs the binary error of the fraction; 10:00:01 stored a
    // hair low would otherwise be cut to 10:00:00.
    auto ms = static_cast<long long>(std::llround(fraction * kMillisecondsPerDay));
    auto totalSeconds = static_cast<unsigned>(ms / 1000);
    // A fraction such as 0.999999999 rounds up to 86,400,000 ms, a full day; the cap gives
    // 23:59:59 instead of 24:00:00.
    if (totalSeconds >= 86'400) totalSeconds = 86'399;
    const std::string& sep = settings.timeSeparator;
    return text + " " + TwoDigits(totalSeconds / 3600) + sep + TwoDigits(totalSeconds / 60 % 60) + sep +
           TwoDigits(totalSeconds % 60);
}

std::optional<wire::TDateTime> TryStrToDateTime(std::string_view text, const FormatSettings& settings)
{
    text = TrimBlanks(text);
    std::size_t pos = 0;
    unsigned first = 0, second = 0, third = 0;
    bool yearFirst = settings.dateOrder == DateOrder::YearMonthDay;
    // Field widths follow the order: 4-2-2 with the year first, otherwise 2-2-4. "5/3/2024" fails
    // because a slash sits where the second digit is due.
    if (!ReadDigits(text, pos, yearFirst ? 4 : 2, first) || !ReadSeparator(text, pos, settings.dateSeparator) ||
        !ReadDigits(text, pos, 2, second) || !ReadSeparator(text, pos, settings.dateSeparator) ||
        !ReadDigits(text, pos, yearFirst ? 2 : 4, third))
        return std::nullopt;
    // Day first is the default: "05/03/2024" is 5 March, but 3 May under MonthDayYear.
    unsigned day = first, month = second, year = third;
    if (settings.dateOrder == DateOrder::MonthDayYear) {
        day = second;
        month = first;
    } else if (yearFirst) {
        year = first;
        month = second;
        day = third;
    }
    wire::TDateTime value = 0;
    if (!TryEncodeDate(static_cast<int>(year), month, day, value)) return std::nullopt;
    if (pos == text.size()) return value;
    // An optional time of day.
    unsigned hour = 0, minute = 0, secs = 0;
    // pos is inside the text here, since reaching the end returned above.
    if (text[pos] != ' ') return std::nullopt;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (!ReadDigits(text, pos, 2, hour) || !ReadSeparator(text, pos, settings.timeSeparator) ||
        !ReadDigits(text, pos, 2, minute))
        return std::nullopt;
    // Seconds may be absent and stay 0, but whatever follows the minutes must start with a
    // separator and two digits.
    if (pos < text.size() && (!ReadSeparator(text, pos, settings.timeSeparator) || !ReadDigits(text, pos, 2, secs)))
        return std::nullopt;
    // Ranges are tested here because EncodeTime raises on them, while this function answers bad
    // text with nullopt.
    if (pos != text.size() || hour > 23 || minute > 59 || secs > 59) return std::nullopt;
    return value + EncodeTime(hour, minute, secs);
}

wire::TDateTime StrToDateTime(std::string_view text, const FormatSettings& settings)
{
    auto value = TryStrToDateTime(text, settings);
    if (!value) throw EConvertError("'" + std::string(text) + "' is not a valid date");
    return *value;
}

}  // namespace tk
