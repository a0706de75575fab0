#pragma once
// Number formatting and parsing with separators taken from a settings value,
// never from the machine's locale.

#include <cstdint>
#include <string>
#include <string_view>

namespace tk {

enum class DateOrder { DayMonthYear, MonthDayYear, YearMonthDay };

/// Decimal and thousands separators and the date layout. Separators are
/// UTF-8 texts (usually one character). The defaults are the Brazilian ones:
/// 1.234,56 and dd/mm/yyyy.
struct FormatSettings {
    std::string decimalSeparator = ",";
    std::string thousandSeparator = ".";
    std::string dateSeparator = "/";
    std::string timeSeparator = ":";
    DateOrder dateOrder = DateOrder::DayMonthYear;

    static FormatSettings Brazilian() { return {}; }
    bool operator==(const FormatSettings&) const = default;
};

/// The settings a new data set starts with (the Brazilian defaults unless the
/// host replaced them at start-up).
const FormatSettings& DefaultFormatSettings();
void SetDefaultFormatSettings(FormatSettings settings);

/// Formats a number with a display format made of digit placeholders:
///   "0"  a digit, always shown;   "#"  a digit, shown when significant;
///   "."  the decimal separator;   ","  (anywhere before the decimal point)
///        turns on thousands grouping;
///   'text' or "text" literal text; any other character is copied.
/// Up to three sections separated by ';': positive, negative, zero. With no
/// negative section a negative number gets a leading '-'.
///
/// Rounding goes half away from zero on the shortest decimal text of the
/// value (the digits that read back as the same double), so 2.675 shows as
/// "2,68" and 0.125 as "0,13", which is what the clerk typed. A value that
/// rounds to zero shows without a sign.
///   FormatFloat("#,##0.00", 1234567.891, {}) == "1.234.567,89"
/// An empty format gives FloatToStr().
std::string FormatFloat(std::string_view format, double value, const FormatSettings& settings);
std::string FormatInteger(std::string_view format, std::int64_t value, const FormatSettings& settings);

/// Plain text of a number: up to 15 significant digits, the settings'
/// decimal separator, no grouping ("1234,5"); exponent form outside
/// 1e-5 .. 1e15 ("1,5E20").
std::string FloatToStr(double value, const FormatSettings& settings);

/// Strict readers: optional sign, digits, optionally the decimal separator
/// and digits (and for floats an exponent "E+3"); surrounding blanks are
/// allowed, thousands separators are not. Raise EConvertError with
/// "'<text>' is not a valid floating point value" / "... integer value".
double StrToFloat(std::string_view text, const FormatSettings& settings);
std::int64_t StrToInt(std::string_view text);
bool TryStrToFloat(std::string_view text, const FormatSettings& settings, double& value);
bool TryStrToInt(std::string_view text, std::int64_t& value);

}  // namespace tk
