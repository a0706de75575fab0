#pragma once
// The driver's script language: one command a line, words separated by
// blanks, double quotes around a word that holds blanks (docs/SCRIPTING.md).
//
//     auto commands = driver::ParseScript("type medCdFilial 0001\ntab\n");
//
// A whole script is read before anything runs, so a script with a syntax
// error changes nothing.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/DBCtrls.h"
#include "toolkit/Keys.h"

namespace driver {

/// A script that cannot be read, or a command that names something that is
/// not there; carries the script line it was found on.
class ScriptError : public std::runtime_error {
public:
    ScriptError(int line, const std::string& message)
        : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line), message_(message) {}
    int Line() const { return line_; }
    /// The message without the line number.
    const std::string& Message() const { return message_; }

private:
    int line_;
    std::string message_;
};

/// Splits one line into words. Blanks are spaces and tabs. A word in double
/// quotes may hold blanks; "" is the empty word; inside quotes \" stands for
/// a quote and \\ for a backslash (any other backslash is kept as it is). A
/// line whose first non-blank character is '#' has no words. Raises
/// ScriptError for an unterminated quote, a quote inside an unquoted word, a
/// closing quote not followed by a blank, and text that is not UTF-8.
std::vector<std::string> SplitWords(std::string_view line, int lineNumber);

enum class Verb { Open, Activate, Close, Focus, Type, Tab, Click, Key, Cell, Title, Edit, Answer, Pick, Show, State };
inline constexpr std::size_t kVerbCount = 15;

/// "open", "activate", ... as written in scripts.
const char* VerbName(Verb verb);

/// One command, checked for its syntax. Names of controls and fields are
/// only resolved when the command runs, because the controls exist only
/// once the screen has been created.
struct Command {
    int line = 0;          ///< 1-based line of the script
    std::string text;      ///< the line as written, without its line end
    Verb verb = Verb::Open;
    std::string control;   ///< CONTROL or GRID
    std::string field;     ///< FIELD (cell, title, edit)
    std::string argument;  ///< TEXT (type, edit), REPLY (answer), CODE (pick)
    int row = 0;           ///< ROW (cell), from 1
    bool back = false;     ///< tab back
    std::optional<tk::NavigateBtn> button;  ///< click NAVIGATOR BUTTON
    std::uint16_t key = 0;                  ///< key: the key code
    std::string keyName;                    ///< key: the name as written
    tk::TShiftState shift;                  ///< key: ctrl, shift, alt
};

/// The key code of a key name of the language: a single letter (either
/// case) or digit, SPACE, ENTER, ESCAPE, TAB, INSERT, DELETE, UP, DOWN,
/// LEFT, RIGHT, F2. std::nullopt for any other name.
std::optional<std::uint16_t> ScriptKey(std::string_view name);

/// Reads a whole script (UTF-8; a leading byte-order mark and CR line ends
/// are accepted). Blank lines and comments are skipped. Raises ScriptError
/// for the first line that is not a valid command.
std::vector<Command> ParseScript(std::string_view script);

}  // namespace driver
