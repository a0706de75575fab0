/*
 * Turns script text into a list of checked commands. ParseScript cuts the text into lines,
 * SplitWords cuts a line into words, and the first word selects a Shape from the Verbs table. The
 * word count is checked against the shape before its read function fills the Command; that order
 * matters, because the read functions index the words without looking at the size. An error throws
 * ScriptError and drops the commands gathered so far, so the caller gets the full list or none.
 */
#include "driver/Script.h"

#include <map>

namespace driver {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool ValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra;
        char32_t cp;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            // The number of continuation bytes comes from the lead byte's high bits, and the bits
            // left over start the code point.
            extra = 1;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra and must lie inside the text. A lead E2
        // followed by only one byte at the end gives 0 + 2 >= 2 and is refused before anything is
        // read past the end.
        if (i + static_cast<std::size_t>(extra) >= text.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 41 =
            // 233, U+00E9.
            cp = (cp << 6) | (c & 0x3F);
        }
        // Indexed by the count of continuation bytes: the smallest code point that needs that
        // length. C0 80 decodes to 0, which is below 0x80, and so is refused as overlong. Entry 0
        // is only a filler, since single bytes were handled above.
        static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

std::string Quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

// A component name: not empty, no blanks (names never hold them).
std::string Name(const std::string& word, const char* what, int line)
{
    if (word.empty())
        throw ScriptError(line, std::string("empty ") + what);
    for (char c : word)
        if (IsBlank(c))
            throw ScriptError(line, std::string(what) + " " + Quoted(word) + " holds a blank");
    return word;
}

int Row(const std::string& word, int line)
{
    // Nine digits at most keep std::stoi in range, as 999999999 still fits a 32-bit int. Leading
    // zeros pass, so "007" is row 7.
    bool digits = !word.empty() && word.size() <= 9;
    for (char c : word)
        digits = digits && c >= '0' && c <= '9';
    // Malformed words become 0 and so share the error of a real zero below.
    const int row = digits ? std::stoi(word) : 0;
    if (row < 1)
        throw ScriptError(line, "ROW must be a whole number from 1, not " + Quoted(word));
    return row;
}

// What each verb reads from the words after it (words[0] is the verb; the
// count is already within its shape's bounds).
using Words = std::vector<std::string>;

void ReadNothing(Command&, const Words&, int) {}

void ReadControl(Command& c, const Words& words, int line) { c.control = Name(words[1], "control name", line); }

void ReadGrid(Command& c, const Words& words, int line) { c.control = Name(words[1], "grid name", line); }

void ReadType(Command& c, const Words& words, int line)
{
    c.control = Name(words[1], "control name", line);
    c.argument = words[2];
}

// Without a second word c.back keeps its default, false, which means forward.
void ReadTab(Command& c, const Words& words, int line)
{
    if (words.size() == 2) {
        if (words[1] != "back")
            throw ScriptError(line, "usage: tab [back]");
        c.back = true;
    }
}

void ReadClick(Command& c, const Words& words, int line)
{
    c.control = Name(words[1], "control name", line);
    if (words.size() == 3) {
        // The button's name is checked here, but whether the control is a navigator shows only
        // when the command runs.
        c.button = tk::NavigateBtnFromName(words[2]);
        if (!c.button)
            throw ScriptError(line, "unknown navigator button " + Quoted(words[2]) +
                                        " (first, prior, next, last, insert, delete, edit, post, cancel, refresh)");
    }
}

void ReadKey(Command& c, const Words& words, int line)
{
    c.control = Name(words[1], "control name", line);
    c.keyName = words[2];
    const auto key = ScriptKey(words[2]);
    if (!key)
        throw ScriptError(line, "unknown key " + Quoted(words[2]));
    c.key = *key;
    // Modifiers start at the fourth word and may come in any order. The shape's limit of five
    // words leaves room for the control, the key and each modifier once.
    for (std::size_t w = 3; w < words.size(); ++w) {
        tk::ShiftFlag flag;
        if (words[w] == "ctrl")
            flag = tk::ShiftFlag::Ctrl;
        else if (words[w] == "shift")
            flag = tk::ShiftFlag::Shift;
        else if (words[w] == "alt")
            flag = tk::ShiftFlag::Alt;
        else
            throw ScriptError(line, "unknown modifier " + Quoted(words[w]) + " (ctrl, shift, alt)");
        if (c.shift.Contains(flag))
            throw ScriptError(line, "modifier " + Quoted(words[w]) + " given twice");
        c.shift.Include(flag);
    }
}

void ReadCell(Command& c, const Words& words, int line)
{
    c.control = Name(words[1], "grid name", line);
    c.row = Row(words[2], line);
    c.field = Name(words[3], "field name", line);
}

void ReadTitle(Command& c, const Words& words, int line)
{
    c.control = Name(words[1], "grid name", line);
    c.field = Name(words[2], "field name", line);
}

void ReadEdit(Command& c, const Words& words, int line)
{
    // GRID and FIELD stand in the same places as for title. The text after them skips the Name
    // check, so it may be empty or hold blanks.
    ReadTitle(c, words, line);
    c.argument = words[3];
}

void ReadAnswer(Command& c, const Words& words, int line)
{
    // An empty reply is refused here, while pick accepts one because the search presenter reads it
    // as cancelling.
    if (words[1].empty())
        throw ScriptError(line, "empty reply");
    c.argument = words[1];
}

void ReadPick(Command& c, const Words& words, int) { c.argument = words[1]; }

// The language's verbs: how many words follow each (at least, at most),
// how to name them in a message, and what it reads from them.
struct Shape {
    Verb verb;
    std::size_t least;
    std::size_t most;
    const char* usage;
    void (*read)(Command& c, const Words& words, int line);
};

// The table is built at the first call and lives until the process ends, which is what lets
// VerbName hand out a pointer into its keys. The transparent comparison allows lookups by other
// string types without building a std::string.
const std::map<std::string, Shape, std::less<>>& Verbs()
{
    static const std::map<std::string, Shape, std::less<>> verbs{
        {"open", {Verb::Open, 0, 0, "open", ReadNothing}},
        {"activate", {Verb::Activate, 0, 0, "activate", ReadNothing}},
        {"close", {Verb::Close, 0, 0, "close", ReadNothing}},
        {"focus", {Verb::Focus, 1, 1, "focus CONTROL", ReadControl}},
        {"type", {Verb::Type, 2, 2, "type CONTROL TEXT", ReadType}},
        {"tab", {Verb::Tab, 0, 1, "tab [back]", ReadTab}},
        {"click", {Verb::Click, 1, 2, "click CONTROL [BUTTON]", ReadClick}},
        {"key", {Verb::Key, 2, 5, "key CONTROL KEY [ctrl] [shift] [alt]", ReadKey}},
        {"cell", {Verb::Cell, 3, 3, "cell GRID ROW FIELD", ReadCell}},
        {"title", {Verb::Title, 2, 2, "title GRID FIELD", ReadTitle}},
        {"edit", {Verb::Edit, 3, 3, "edit GRID FIELD TEXT", ReadEdit}},
        {"answer", {Verb::Answer, 1, 1, "answer REPLY", ReadAnswer}},
        {"pick", {Verb::Pick, 1, 1, "pick CODE", ReadPick}},
        {"show", {Verb::Show, 1, 1, "show GRID", ReadGrid}},
        {"state", {Verb::State, 1, 1, "state CONTROL", ReadControl}},
    };
    return verbs;
}

}  // namespace

std::vector<std::string> SplitWords(std::string_view line, int lineNumber)
{
    // Checked before splitting. In valid UTF-8 the bytes of a multi-byte character are all 0x80 or
    // above, so the byte-wise tests for blanks, quotes and backslashes below cannot cut a
    // character apart.
    if (!ValidUtf8(line))
        throw ScriptError(lineNumber, "the line is not valid UTF-8");
    std::vector<std::string> words;
    std::size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
    };
    skipBlanks();
    // Only the line's first non-blank character can start a comment; in "type X #1" the last word
    // is the text #1.
    if (i < line.size() && line[i] == '#')
        return words;
    while (i < line.size()) {
        std::string word;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i];
                if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // An escape is consumed as a pair, so its quote does not reach the closing test
                // above. The word "a\"b" yields a"b, while "C:\dir" keeps its backslash because d
                // is not escapable.
                if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    word += line[i + 1];
                    i += 2;
                    continue;
                }
                word += c;
                ++i;
            }
            if (!closed)
                throw ScriptError(lineNumber, "unterminated quote");
            if (i < line.size() && !IsBlank(line[i]))
                throw ScriptError(lineNumber, "a closing quote must be followed by a blank");
        } else {
            while (i < line.size() && !IsBlank(line[i])) {
                if (line[i] == '"')
                    throw ScriptError(lineNumber, "a quote inside a word; quote the whole word");
                word += line[i++];
            }
        }
        // An empty word can come only from a pair of quotes, since an unquoted word starts at a
        // non-blank character. It is kept, so "" counts as an argument.
        words.push_back(std::move(word));
        skipBlanks();
    }
    return words;
}

const char* VerbName(Verb verb)
{
    for (const auto& [name, shape] : Verbs())
        if (shape.verb == verb)
            return name.c_str();
    return "?";
}

std::optional<std::uint16_t> ScriptKey(std::string_view name)
{
    if (name.size() == 1) {
        const char c = name[0];
        // Letter keys use the code of the capital: 'c' gives 99 - 97 + 65 = 67, the same as 'C'.
        if (c >= 'a' && c <= 'z')
            return static_cast<std::uint16_t>(c - 'a' + 'A');
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return static_cast<std::uint16_t>(c);
        return std::nullopt;
    }
    static const std::map<std::string, std::uint16_t, std::less<>> named{
        {"SPACE", tk::VK_SPACE},   {"ENTER", tk::VK_RETURN}, {"ESCAPE", tk::VK_ESCAPE}, {"TAB", tk::VK_TAB},
        {"INSERT", tk::VK_INSERT}, {"DELETE", tk::VK_DELETE}, {"UP", tk::VK_UP},         {"DOWN", tk::VK_DOWN},
        {"LEFT", tk::VK_LEFT},     {"RIGHT", tk::VK_RIGHT},   {"F2", tk::VK_F2},
    };
    // Names are matched with their case, so "F2" is found and "f2" is not.
    if (auto it = named.find(name); it != named.end())
        return it->second;
    return std::nullopt;
}

std::vector<Command> ParseScript(std::string_view script)
{
    // Left in place, the mark would stick to the first word and make it an unknown command.
    if (script.substr(0, 3) == "\xEF\xBB\xBF")
        script.remove_prefix(3);
    std::vector<Command> commands;
    int lineNumber = 0;
    while (!script.empty()) {
        // Counts blank and comment lines too, so that messages give the line number an editor
        // shows.
        ++lineNumber;
        const auto end = script.find('\n');
        std::string_view line = script.substr(0, end);
        // The newline goes with its line, so a script ending in one gains no extra empty line; a
        // last line without one is taken whole.
        script.remove_prefix(end == std::string_view::npos ? script.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        std::vector<std::string> words = SplitWords(line, lineNumber);
        if (words.empty())
            continue;
        const auto verb = Verbs().find(words[0]);
        if (verb == Verbs().end())
            throw ScriptError(lineNumber, "unknown command " + Quoted(words[0]));
        const Shape& shape = verb->second;
        const std::size_t count = words.size() - 1;
        if (count < shape.least || count > shape.most)
            throw ScriptError(lineNumber, "usage: " + std::string(shape.usage));

        Command c;
        c.line = lineNumber;
        c.text = std::string(line);
        c.verb = shape.verb;
        shape.read(c, words, lineNumber);
        commands.push_back(std::move(c));
    }
    return commands;
}

}  // namespace driver
