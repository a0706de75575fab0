#pragma once
// Date-time values: days since 30/12/1899, the fraction is the time of day.
// 0 means "no value". Calendar work goes through std::chrono calendar types.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/Format.h"
#include "wire/Value.h"

namespace tk {

/// The calendar day of 30/12/1899, day 0 of TDateTime.
inline constexpr std::chrono::year_month_day kDateTimeEpoch{
    std::chrono::year{1899}, std::chrono::month{12}, std::chrono::day{30}};

/// Day number of a calendar date. Raises EConvertError "Invalid date
/// 31/02/2024" (dd/mm/yyyy) when the date does not exist.
wire::TDateTime EncodeDate(int year, unsigned month, unsigned day);
bool TryEncodeDate(int year, unsigned month, unsigned day, wire::TDateTime& value);
/// Fraction of a day; raises EConvertError "Invalid time 25:00:00" out of range.
wire::TDateTime EncodeTime(unsigned hour, unsigned minute, unsigned second, unsigned millisecond = 0);

struct DateParts {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    bool operator==(const DateParts&) const = default;
};
/// The calendar date of a value (its whole days; the time of day is ignored).
DateParts DecodeDate(wire::TDateTime value);

std::chrono::year_month_day ToYearMonthDay(wire::TDateTime value);
wire::TDateTime FromYearMonthDay(std::chrono::year_month_day date);

/// The last day of the value's month, keeping the time of day.
wire::TDateTime LastDayOfMonth(wire::TDateTime value);

/// The date part (whole days) and the time part (fraction) of a value.
wire::TDateTime DateOf(wire::TDateTime value);
wire::TDateTime TimeOf(wire::TDateTime value);

/// Today's date (no time), by the machine's clock in UTC.
wire::TDateTime Today();

/// "dd/mm/yyyy" (separator and order from the settings); "" for 0.
std::string DateToStr(wire::TDateTime value, const FormatSettings& settings);
/// The date, followed by " hh:nn:ss" when the value has a time of day.
std::string DateTimeToStr(wire::TDateTime value, const FormatSettings& settings);

/// Strict reader of "dd/mm/yyyy" (separator and order from the settings):
/// two-digit day and month, four-digit year, the date must exist. An optional
/// time " hh:nn" or " hh:nn:ss" may follow. Surrounding blanks are allowed.
std::optional<wire::TDateTime> TryStrToDateTime(std::string_view text, const FormatSettings& settings);
/// As TryStrToDateTime; raises EConvertError "'<text>' is not a valid date".
wire::TDateTime StrToDateTime(std::string_view text, const FormatSettings& settings);

}  // namespace tk
