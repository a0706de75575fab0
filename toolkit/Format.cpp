/*
 * Formats and parses numbers with separators passed in as settings. Formatting first turns the
 * value into decimal digits with a point position, then picks a section of the display format,
 * parses it and renders the digits through it; rounding is done on those digits, not on the binary
 * value. Floats and integers share this path and differ only in how the digits are made. Parsing
 * goes the other way: the text is checked and rewritten into the form std::from_chars reads, and
 * the throwing readers wrap the Try versions. The default settings are one shared value.
 */
#include "toolkit/Format.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "toolkit/Exceptions.h"

namespace tk {

namespace {

// The static is created on first use, so other static initialisers may call this. References
// handed out by DefaultFormatSettings see a later replacement.
FormatSettings& DefaultSettingsStorage()
{
    static FormatSettings settings;
    return settings;
}

/// A non-negative decimal number as its digits and the position of the
/// decimal point among them: digits "1234567891" with point 7 is 1234567.891.
/// The point may lie before the first digit (negative) or past the last.
struct DecimalDigits {
    std::string digits;
    int point = 0;
};

// Expects a finite, non-negative value; FormatFloat filters the rest. 1234567.891 prints as
// "1.234567891e+06", so the digits are "1234567891" and the point is 6 + 1 = 7. For 0.05 the text
// is "5e-02", giving "5" with point -1.
DecimalDigits ShortestDigits(double magnitude)
{
    DecimalDigits out;
    if (magnitude == 0.0) {
        out.digits = "0";
        out.point = 1;
        return out;
    }
    // The shortest text that reads back as the same double.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    std::string_view text(buffer, result.ptr - buffer);
    auto ePos = text.find('e');
    std::string_view mantissa = text.substr(0, ePos);
    int exponent = 0;
    // std::from_chars does not accept a leading '+', so it is stepped over; a '-' is left for it
    // to read.
    std::from_chars(text.data() + ePos + 1 + (text[ePos + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    for (char c : mantissa)
        if (c != '.')
            out.digits += c;
    out.point = exponent + 1;
    return out;
}

DecimalDigits IntegerDigits(std::uint64_t magnitude)
{
    DecimalDigits out;
    out.digits = std::to_string(magnitude);
    out.point = static_cast<int>(out.digits.size());
    return out;
}

/// Rounds half away from zero to `decimals` places after the point.
void RoundDigits(DecimalDigits& number, int decimals)
{
    // `keep` is the number of digits that survive. For 2.675 at two decimals the digits are "2675"
    // with point 1, so keep is 3; the next digit, 5, rounds "267" up to "268".
    int keep = number.point + decimals;
    if (keep >= static_cast<int>(number.digits.size()))
        return;
    // The first digit lies beyond the one that decides the rounding, so the result is zero: 0.0001
    // at two decimals has point -3 and keep -1.
    if (keep < 0) {
        number.digits = "0";
        number.point = 1;
        return;
    }
    bool up = number.digits[keep] >= '5';
    number.digits.resize(keep);
    if (up) {
        // Carries leftwards through nines. Reaching i < 0 means that every kept digit was 9, or
        // none was kept, so a new leading 1 is needed and the point moves right: 9.996 at two
        // decimals turns "999" into "1000" with point 2, and 0.005 becomes "1" with point -1,
        // which is 0.01.
        int i = keep - 1;
        for (; i >= 0; --i) {
            if (number.digits[i] == '9') {
                number.digits[i] = '0';
            } else {
                ++number.digits[i];
                break;
            }
        }
        if (i < 0) {
            number.digits.insert(number.digits.begin(), '1');
            ++number.point;
        }
    }
    // Nothing was kept and nothing carried, as with 0.001 at two decimals. Zero is written out so
    // that `digits` is never left empty.
    if (number.digits.empty()) {
        number.digits = "0";
        number.point = 1;
    }
}

bool IsZero(const DecimalDigits& number)
{
    return number.digits.find_first_not_of('0') == std::string::npos;
}

/// One section of a display format, read once.
struct Section {
    std::string prefix;
    std::string infix;  ///< literals between the integer digits and the decimal point
    std::string suffix;
    bool hasPlaceholder = false;
    bool grouping = false;
    int minInteger = 0;
    int minDecimals = 0;
    int maxDecimals = 0;
};

// Always returns at least one section, so the caller may use the first without a check. Quote
// marks are copied through because ParseSection still needs them; a ';' inside quotes does not
// split.
std::vector<std::string> SplitSections(std::string_view format)
{
    std::vector<std::string> sections(1);
    char quote = 0;
    for (char c : format) {
        if (quote) {
            if (c == quote) quote = 0;
            sections.back() += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            sections.back() += c;
        } else if (c == ';') {
            sections.emplace_back();
        } else {
            sections.back() += c;
        }
    }
    return sections;
}

Section ParseSection(std::string_view text)
{
    Section s;
    bool inDecimals = false;
    bool seenPlaceholder = false;
    // Literal text is held back until the next placeholder, '.' or ',' shows which side of the
    // number it belongs to; whatever remains at the end is placed after the loop.
    std::string pendingLiteral;  // literals after the last placeholder seen so far
    int decimalPlaceholders = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\'' || c == '"') {
            auto end = text.find(c, i + 1);
            // An unclosed quote runs to the end of the section.
            if (end == std::string_view::npos) end = text.size();
            pendingLiteral += text.substr(i + 1, end - i - 1);
            i = end;
            continue;
        }
        bool placeholder = c == '0' || c == '#';
        if (placeholder || c == '.' || c == ',') {
            if (!seenPlaceholder) {
                s.prefix += pendingLiteral;
            } else if (!inDecimals) {
                s.infix += pendingLiteral;
            } else {
                s.suffix += pendingLiteral;
            }
            pendingLiteral.clear();
            seenPlaceholder = true;
        }
        if (placeholder) {
            s.hasPlaceholder = true;
            if (inDecimals) {
                ++decimalPlaceholders;
                // Records the place of the last '0', so the '#' places before it are shown too:
                // "0.0##" needs one decimal and allows three, while "0.0#0" needs three.
                if (c == '0') s.minDecimals = decimalPlaceholders;
            } else if (c == '0') {
                ++s.minInteger;
            }
        } else if (c == '.') {
            inDecimals = true;
        } else if (c == ',') {
            if (!inDecimals) s.grouping = true;
        } else {
            pendingLiteral += c;
        }
    }
    s.maxDecimals = decimalPlaceholders;
    if (!seenPlaceholder)
        s.prefix += pendingLiteral;
    else
        s.suffix += pendingLiteral;
    return s;
}

std::string Render(const Section& s, DecimalDigits number, bool negativeSign, const FormatSettings& settings)
{
    // A section of plain literals replaces the number altogether, for example a zero section that
    // holds only a word.
    if (!s.hasPlaceholder)
        return (negativeSign ? "-" : "") + s.prefix;
    // `number` is a copy, so rounding to this section's decimals leaves the caller's digits alone.
    RoundDigits(number, s.maxDecimals);
    const int len = static_cast<int>(number.digits.size());
    std::string integer;
    // Positions past the stored digits are zeros: 1200 is held as "12" with point 4. A point at or
    // below zero gives no integer digits at all.
    for (int i = 0; i < number.point; ++i)
        integer += i < len ? number.digits[i] : '0';
    // Zeros are stripped and then put back up to the count of '0' placeholders. That is why 0.5
    // shows as ",50" with "#.00" but as "0,50" with "0.00".
    auto firstNonZero = integer.find_first_not_of('0');
    integer = firstNonZero == std::string::npos ? std::string{} : integer.substr(firstNonZero);
    if (static_cast<int>(integer.size()) < s.minInteger)
        integer.insert(0, s.minInteger - integer.size(), '0');
    if (s.grouping && integer.size() > 3) {
        std::string grouped;
        // `lead` is the size of the first, possibly short, group. Seven digits give lead 1 and
        // separators before indexes 1 and 4: 1.234.567. The i > 0 test prevents a leading
        // separator when the length divides by three.
        int lead = static_cast<int>(integer.size()) % 3;
        for (int i = 0; i < static_cast<int>(integer.size()); ++i) {
            if (i > 0 && (i - lead) % 3 == 0)
                grouped += settings.thousandSeparator;
            grouped += integer[i];
        }
        integer = std::move(grouped);
    }
    std::string decimals;
    for (int i = 0; i < s.maxDecimals; ++i) {
        // The position can be negative for small values: 0.05 has point -1, so the first decimal
        // is a filled-in '0' and the second is the stored 5.
        int pos = number.point + i;
        decimals += pos >= 0 && pos < len ? number.digits[pos] : '0';
    }
    // Optional decimals disappear only from the right, and only down to the last '0' placeholder.
    while (static_cast<int>(decimals.size()) > s.minDecimals && decimals.back() == '0')
        decimals.pop_back();
    std::string out;
    // Tested after rounding, so -0.001 with "0.00" shows as "0,00" without a sign.
    if (negativeSign && !IsZero(number))
        out += '-';
    out += s.prefix;
    out += integer;
    out += s.infix;
    // The separator goes away with the decimals, so 2 with "0.##" shows as "2".
    if (!decimals.empty()) {
        out += settings.decimalSeparator;
        out += decimals;
    }
    out += s.suffix;
    return out;
}

// The sign and zero flags describe the value before rounding. A negative section is rendered
// without an added '-', since its own text marks the sign; an empty or absent section falls back
// to the first one.
std::string FormatDigits(std::string_view format, const DecimalDigits& magnitude, bool negative, bool zero,
                         const FormatSettings& settings)
{
    auto sections = SplitSections(format);
    if (negative && sections.size() >= 2 && !sections[1].empty())
        return Render(ParseSection(sections[1]), magnitude, false, settings);
    if (zero && sections.size() >= 3 && !sections[2].empty())
        return Render(ParseSection(sections[2]), magnitude, false, settings);
    return Render(ParseSection(sections[0]), magnitude, negative, settings);
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool StartsWithAt(std::string_view text, std::size_t pos, std::string_view what)
{
    // An empty separator must not match, or the float reader would see a decimal point after any
    // run of digits.
    return !what.empty() && text.substr(pos, what.size()) == what;
}

}  // namespace

const FormatSettings& DefaultFormatSettings() { return DefaultSettingsStorage(); }
void SetDefaultFormatSettings(FormatSettings settings) { DefaultSettingsStorage() = std::move(settings); }

std::string FormatFloat(std::string_view format, double value, const FormatSettings& settings)
{
    // NaN and infinity are caught before ShortestDigits, which needs digits and an exponent to
    // read.
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (format.empty()) return FloatToStr(value, settings);
    return FormatDigits(format, ShortestDigits(std::fabs(value)), value < 0, value == 0, settings);
}

std::string FormatInteger(std::string_view format, std::int64_t value, const FormatSettings& settings)
{
    // Negating as unsigned also works for the smallest 64-bit value, whose magnitude does not fit
    // the signed type. Going through IntegerDigits rather than a double keeps large values exact.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    if (format.empty()) return std::to_string(value);
    return FormatDigits(format, IntegerDigits(magnitude), value < 0, value == 0, settings);
}

std::string FloatToStr(double value, const FormatSettings& settings)
{
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    char buffer[64];
    // Fifteen significant digits hide binary noise: 0.1 + 0.2 comes out as "0,3".
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    std::string_view text(buffer, result.ptr - buffer);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.') {
            out += settings.decimalSeparator;
        } else if (c == 'e') {
            // "1.5e+20" -> "1,5E20", "1e-05" -> "1E-5"
            out += 'E';
            std::size_t j = i + 1;
            if (text[j] == '-') out += '-';
            if (text[j] == '-' || text[j] == '+') ++j;
            while (j + 1 < text.size() && text[j] == '0') ++j;
            out += text.substr(j);
            break;
        } else {
            out += c;
        }
    }
    return out;
}

// Builds `normal` with '.' as the decimal point and without a leading '+', the form
// std::from_chars accepts. `value` is written only on success.
bool TryStrToFloat(std::string_view text, const FormatSettings& settings, double& value)
{
    text = TrimBlanks(text);
    std::string normal;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        if (text[i] == '-') normal += '-';
        ++i;
    }
    int digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        normal += text[i++];
        ++digits;
    }
    if (StartsWithAt(text, i, settings.decimalSeparator)) {
        i += settings.decimalSeparator.size();
        normal += '.';
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            normal += text[i++];
            ++digits;
        }
    }
    // Digits are counted on both sides of the separator, so ",5" and "5," are accepted but a lone
    // separator or sign is not.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        normal += 'e';
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) normal += text[i++];
        int expDigits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            normal += text[i++];
            ++expDigits;
        }
        if (expDigits == 0) return false;
    }
    // Leftover text refuses the input. With the default settings "1.234,5" stops at the '.', which
    // is not the decimal separator.
    if (i != text.size()) return false;
    double parsed = 0;
    auto result = std::from_chars(normal.data(), normal.data() + normal.size(), parsed);
    // This also refuses numbers outside the range of a double, such as "1e999".
    if (result.ec != std::errc{} || result.ptr != normal.data() + normal.size()) return false;
    value = parsed;
    return true;
}

double StrToFloat(std::string_view text, const FormatSettings& settings)
{
    double value = 0;
    // The reader trims its own copy of the view, so the message quotes the text as it was given,
    // blanks included.
    if (!TryStrToFloat(text, settings, value))
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return value;
}

bool TryStrToInt(std::string_view text, std::int64_t& value)
{
    text = TrimBlanks(text);
    // std::from_chars takes a '-' but not a '+', so the plus is removed here.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return false;
    std::int64_t parsed = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // Refuses values that overflow 64 bits as well as trailing characters, so "12a" does not read
    // as 12.
    if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return false;
    value = parsed;
    return true;
}

std::int64_t StrToInt(std::string_view text)
{
    std::int64_t value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return value;
}

}  // namespace tk
