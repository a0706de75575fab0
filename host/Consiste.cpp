/*
 * Holds the helpers that end an action with a message, check server results, handle codes and
 * dates as text, and read grids. CheckResultServ unwraps a good result or goes to FailResult,
 * which leaves by an exception. Typed dates pass from DateSetText to TryStrToDate, which splits
 * them at the slashes and has Digits check each part. GridText finds its column through IndiceCol,
 * which compares names with SameName.
 */
#include "host/Consiste.h"

#include <chrono>

#include "toolkit/DBGrids.h"
#include "toolkit/DataSet.h"
#include "toolkit/DateTime.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Exceptions.h"

namespace host {

namespace {

using namespace std::chrono;

// Space and tab are the blanks; a line break counts as content and is not trimmed.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Counts UTF-8 code points: continuation bytes are not characters.
int CharCount(std::string_view text)
{
    int count = 0;
    // Continuation bytes start with the bits 10, so "ção" is 5 bytes but 3 characters.
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

// Reads an unsigned number of minLen to maxLen digits; a sign or a blank inside gives no value.
// The callers ask for at most four digits, which keeps the value far below the limit of int.
std::optional<int> Digits(std::string_view text, std::size_t minLen, std::size_t maxLen)
{
    if (text.size() < minLen || text.size() > maxLen)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

void MensErro(const std::string& text, bool abortAction)
{
    // The box comes first, because Abort throws and nothing after it would run.
    tk::ShowErrorBox(text);
    if (abortAction)
        tk::Abort();
}

namespace {

// A failed result: the message box and the abort, or the exception.
[[noreturn]] void FailResult(const wire::ServerResult& result, bool abortAction)
{
    if (!abortAction)
        throw tk::Exception(result.message);
    MensErro(result.message.empty() ? "O servidor de aplicação informou uma falha sem mensagem." : result.message, true);
    throw tk::EAbort();  // not reached: MensErro ends the action
}

}  // namespace

wire::DataPacket CheckResultServ(const wire::ServerResult& result, bool abortAction, int options)
{
    (void)options;
    if (result.ok)
        return result.packet.value_or(wire::DataPacket{});
    FailResult(result, abortAction);
}

wire::DataPacket CheckResultServ(wire::ServerResult&& result, bool abortAction, int options)
{
    (void)options;
    // Moves from the packet alone, so on the failing path the message is still whole when
    // FailResult reads it.
    if (result.ok)
        return result.packet ? std::move(*result.packet) : wire::DataPacket{};
    FailResult(result, abortAction);
}

bool EmptyString(std::string_view text) { return text.empty(); }

std::string Ajusta(std::string_view text, int width)
{
    const std::string_view code = TrimBlanks(text);
    // With width 4, "12" has 2 missing and becomes "0012", while "12345" has -1 missing and comes
    // back whole. Blank text has all 4 missing and becomes "0000".
    const int missing = width - CharCount(code);
    if (missing <= 0)
        return std::string(code);
    return std::string(static_cast<std::size_t>(missing), '0') + std::string(code);
}

std::string PictPess(std::string_view registrationType)
{
    if (registrationType == "J")
        return "99.999.999/9999-99;0;_";
    if (registrationType == "F")
        return "999.999.999-99;0;_";
    return "";
}

std::string DateMask() { return "!99/99/9999;1;_"; }

std::optional<wire::TDateTime> TryStrToDate(std::string_view text)
{
    text = TrimBlanks(text);
    const auto slash1 = text.find('/');
    if (slash1 == std::string_view::npos)
        return std::nullopt;
    const auto slash2 = text.find('/', slash1 + 1);
    if (slash2 == std::string_view::npos)
        return std::nullopt;
    const auto d = Digits(text.substr(0, slash1), 1, 2);
    const auto m = Digits(text.substr(slash1 + 1, slash2 - slash1 - 1), 1, 2);
    // Everything after the second slash must be exactly four digits, so a third slash or a time of
    // day makes the text fail.
    const auto y = Digits(text.substr(slash2 + 1), 4, 4);
    // Year 0000 is refused here because the calendar check below would accept it.
    if (!d || !m || !y || *y < 1)
        return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
    // Catches month 13 and days the month lacks: 29/02/2023 fails, 29/02/2024 passes.
    if (!date.ok())
        return std::nullopt;
    return tk::FromYearMonthDay(date);
}

bool IsBlankDateText(std::string_view text)
{
    // One character outside these four is enough, a letter as well as a digit; DateSetText then
    // tries to read the text as a date instead of clearing the field.
    for (const char c : text)
        if (c != ' ' && c != '_' && c != '/' && c != '\t')
            return false;
    return true;
}

void DateSetText(tk::TField& field, const std::string& text)
{
    // Tested before parsing, because an unfilled mask such as "__/__/____" would otherwise be
    // reported as an invalid date.
    if (IsBlankDateText(text)) {
        field.Clear();
        return;
    }
    const auto value = TryStrToDate(text);
    if (!value)
        throw tk::Exception("'" + text + "' não é uma data válida");
    field.SetAsDateTime(*value);
}

wire::TDateTime UltimoDiaMes(wire::TDateTime value)
{
    const year_month_day date = tk::ToYearMonthDay(value);
    // The calendar resolves last to the length of the month, so any day of February 2024 gives
    // 29/02/2024.
    return tk::FromYearMonthDay(year_month_day(date.year() / date.month() / last));
}

// Grid and container helpers.

namespace {
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters by the fixed distance of 32 ('a' 97, 'A' 65) and ignores the locale;
        // bytes of accented letters must match exactly.
        const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        if (up(a[i]) != up(b[i]))
            return false;
    }
    return true;
}
}  // namespace

int IndiceCol(const tk::TDBGrid& grid, std::string_view fieldName)
{
    const tk::TDBGridColumns& columns = grid.Columns();
    // When two columns show the same field, the leftmost index is returned.
    for (int i = 0; i < columns.Count(); ++i)
        if (SameName(columns[i].FieldName(), fieldName))
            return i;
    return -1;
}

std::string GridText(const tk::TDBGrid& grid, std::string_view fieldName, bool editText)
{
    const int index = IndiceCol(grid, fieldName);
    if (index < 0)
        throw tk::Exception("grid " + grid.Name() + " has no column of field " + std::string(fieldName));
    tk::TClientDataSet* dataSet = grid.DataSet();
    if (!dataSet)
        throw tk::Exception("grid " + grid.Name() + " has no table");
    // A closed table has no current row: its columns show nothing.
    if (!dataSet->Active())
        return "";
    // Uses the column's own spelling of the name, since the caller's may differ in case.
    tk::TField& field = dataSet->FieldByName(grid.Columns()[index].FieldName());
    return editText ? field.Text() : field.DisplayText();
}

void SetChildEnabled(tk::TWinControl& container, bool enabled)
{
    for (tk::TControl* control : container.Controls()) {
        // No earlier state is remembered: disabling and then enabling a container also enables
        // controls that had been disabled individually.
        control->SetEnabled(enabled);
        if (auto* inner = control->AsWinControl())
            SetChildEnabled(*inner, enabled);
    }
}

}  // namespace host
