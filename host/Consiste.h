#pragma once
// The host's checks and user-interface routines: ending an action with a
// message, the result check of server calls, text and date helpers, and the
// grid and container helpers the screens use.

#include <optional>
#include <string>
#include <string_view>

#include "wire/ServerObject.h"
#include "wire/Packet.h"
#include "wire/Value.h"

namespace tk {
class TField;
class TDBGrid;
class TWinControl;
}  // namespace tk

namespace host {

// Ending an action.

/// Shows `text` in an error box (through the toolkit's dialog presenter).
/// With `abortAction` true (the way the screens call it) it then ends the
/// current action with the silent abort tk::EAbort; with false it returns
/// after the box is closed.
void MensErro(const std::string& text, bool abortAction = true);

/// The check every server result passes through.
///
/// A good result returns its packet, or an empty packet when it has none (a
/// status). A failure result shows the server's message in an error box and
/// ends the action with tk::EAbort when `abortAction` is true; with false it
/// raises tk::Exception carrying the message, which the door shows once the
/// action has unwound. `options` is kept for the callers' sake; no option is
/// defined and every value behaves as 0.
///
///     cdsFiliFatur.LoadFromPacket(CheckResultServ(Server().GetFiliFatur(branch), true, 0));
wire::DataPacket CheckResultServ(const wire::ServerResult& result, bool abortAction = true, int options = 0);
/// The same check for a result the caller hands over (a server call's
/// return value): a good result's packet is moved out, not copied.
wire::DataPacket CheckResultServ(wire::ServerResult&& result, bool abortAction = true, int options = 0);

// Text helpers.

/// True only for the empty text; a run of blanks is not empty.
bool EmptyString(std::string_view text);

/// Fits a code to `width` characters: blanks around it are dropped, then a
/// shorter code is right-aligned with leading zeros ("1" -> "0001",
/// "ZZ" -> "00ZZ"). A code of the width is returned as it is, and so is a
/// longer one: nothing of what was typed is cut away, and the lookup that
/// follows then reports the code as unknown. Widths count characters (UTF-8
/// code points), not bytes.
std::string Ajusta(std::string_view text, int width);

/// The display mask of a registration number by registration type: "J"
/// (company) "99.999.999/9999-99;0;_", "F" (person) "999.999.999-99;0;_",
/// any other type "" (no mask: the number is shown as stored).
std::string PictPess(std::string_view registrationType);

/// The edit mask of date fields: "!99/99/9999;1;_".
std::string DateMask();

// Dates: TDateTime values in days since 30/12/1899.

/// Reads "dd/mm/yyyy" (day and month of one or two digits, a four-digit
/// year, blanks around the text allowed); std::nullopt for anything else,
/// impossible dates such as 31/02/2024 included.
std::optional<wire::TDateTime> TryStrToDate(std::string_view text);
/// True for a date text that holds no digit at all: "", blanks, and the
/// empty forms of the date mask ("  /  /    ", "__/__/____").
bool IsBlankDateText(std::string_view text);

/// Stores typed date text into a date field. A blank text (IsBlankDateText)
/// stores no value; a valid date is stored; any other text raises
/// tk::Exception("'31/02/2024' não é uma data válida") and leaves the field
/// unchanged.
void DateSetText(tk::TField& field, const std::string& text);

/// The last day of the value's month (midnight; the time of day is dropped).
wire::TDateTime UltimoDiaMes(wire::TDateTime value);

// Grid and container helpers.

/// The index of the grid column that shows the field (names compare without
/// regard to ASCII case), or -1 when no column shows it.
int IndiceCol(const tk::TDBGrid& grid, std::string_view fieldName);

/// The text that the grid's column of the field shows in the table's current
/// row: the field's display text, or its edit text when `editText` is true.
/// It reads the field directly, so it works while the table's bound controls
/// are disabled. A grid without such a column, or without a table, raises
/// tk::Exception.
std::string GridText(const tk::TDBGrid& grid, std::string_view fieldName, bool editText = false);

/// Enables or disables every control inside the container, at every depth;
/// the container itself keeps its state.
void SetChildEnabled(tk::TWinControl& container, bool enabled);

}  // namespace host
