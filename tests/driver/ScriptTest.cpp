// The script reader: words, quotes, comments, and the shape of every command.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/Inspect.h"
#include "driver/Script.h"

namespace {

using driver::Command;
using driver::ParseScript;
using driver::ScriptError;
using driver::SplitWords;
using driver::Verb;
using Words = std::vector<std::string>;

// The name becomes the suffix of the generated test's name, so it must be unique in its table and
// hold only letters, digits and underscores.
struct WordsCase {
    const char* name;
    std::string line;
    Words words;
};

class SplitWordsTest : public testing::TestWithParam<WordsCase> {};

// The vectors are compared whole, so a missing, extra or reordered word fails the case. The 1 is
// only the line number handed along with the text; no case here expects an error.
TEST_P(SplitWordsTest, SplitsAsWritten) { EXPECT_EQ(SplitWords(GetParam().line, 1), GetParam().words); }

// A hash opens a comment only as the first character after leading blanks: "a#b" and a lone "#"
// further along stay words. Quotes keep inner blanks as written, and an empty pair still yields a
// word. A backslash escapes just a quote or another backslash inside quotes, so \n there remains
// two characters and c\d outside quotes is untouched.
INSTANTIATE_TEST_SUITE_P(
    Words, SplitWordsTest,
    testing::Values(
        WordsCase{"blanks", "  type   medCdFilial\t0001  ", {"type", "medCdFilial", "0001"}},
        WordsCase{"empty_line", "", {}},
        WordsCase{"only_blanks", " \t ", {}},
        WordsCase{"comment", "# a comment", {}},
        WordsCase{"indented_comment", "   # type x y", {}},
        WordsCase{"hash_inside", "type edt a#b", {"type", "edt", "a#b"}},
        WordsCase{"hash_word", "type edt #", {"type", "edt", "#"}},
        WordsCase{"quoted_blanks", "type edtNome \"Razão  Social\"", {"type", "edtNome", "Razão  Social"}},
        WordsCase{"empty_word", "type edtNome \"\"", {"type", "edtNome", ""}},
        WordsCase{"escaped_quote", R"(type e "a \"b\" c")", {"type", "e", "a \"b\" c"}},
        WordsCase{"escaped_backslash", R"(type e "C:\\")", {"type", "e", "C:\\"}},
        WordsCase{"other_backslash", R"(type e "a\nb" c\d)", {"type", "e", "a\\nb", "c\\d"}},
        WordsCase{"utf8", "answer \"Nova verificação\"", {"answer", "Nova verificação"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Here line is the number the error must report, counted from 1 over the whole script, and message
// is the text without its "line N: " prefix.
struct ErrorCase {
    const char* name;
    std::string script;
    int line;
    std::string message;
};

class ParseErrorTest : public testing::TestWithParam<ErrorCase> {};

// The script has to throw. FAIL() returns from the test body when nothing is thrown, and an
// exception of another type passes the catch and is reported by the framework as a failure.
TEST_P(ParseErrorTest, NamesLineAndFault)
{
    const ErrorCase& c = GetParam();
    try {
        ParseScript(c.script);
        FAIL() << "no error for " << c.script;
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.Line(), c.line);
        EXPECT_EQ(e.Message(), c.message);
        EXPECT_EQ(std::string(e.what()), "line " + std::to_string(c.line) + ": " + c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ParseErrorTest,
    testing::Values(
        ErrorCase{"unknown_command", "open\nclik btn\n", 2, "unknown command \"clik\""},
        ErrorCase{"command_case", "Open\n", 1, "unknown command \"Open\""},
        ErrorCase{"unterminated", "type e \"abc\n", 1, "unterminated quote"},
        ErrorCase{"quote_in_word", "type e ab\"c\"\n", 1, "a quote inside a word; quote the whole word"},
        ErrorCase{"glued_quote", "type e \"ab\"c\n", 1, "a closing quote must be followed by a blank"},
        ErrorCase{"bad_utf8", "type e \xC3\x28\n", 1, "the line is not valid UTF-8"},
        ErrorCase{"overlong_utf8", "type e \xC0\xAF\n", 1, "the line is not valid UTF-8"},
        ErrorCase{"open_extra", "open now\n", 1, "usage: open"},
        ErrorCase{"activate_extra", "activate x\n", 1, "usage: activate"},
        ErrorCase{"close_extra", "close x\n", 1, "usage: close"},
        ErrorCase{"focus_missing", "focus\n", 1, "usage: focus CONTROL"},
        ErrorCase{"focus_extra", "focus a b\n", 1, "usage: focus CONTROL"},
        ErrorCase{"focus_empty", "focus \"\"\n", 1, "empty control name"},
        ErrorCase{"name_blank", "state \"a b\"\n", 1, "control name \"a b\" holds a blank"},
        ErrorCase{"type_missing_text", "type edt\n", 1, "usage: type CONTROL TEXT"},
        ErrorCase{"tab_word", "tab forward\n", 1, "usage: tab [back]"},
        ErrorCase{"tab_extra", "tab back back\n", 1, "usage: tab [back]"},
        ErrorCase{"click_missing", "click\n", 1, "usage: click CONTROL [BUTTON]"},
        ErrorCase{"click_button", "click dbnPadrao up\n", 1,
                  "unknown navigator button \"up\" (first, prior, next, last, insert, delete, edit, post, "
                  "cancel, refresh)"},
        ErrorCase{"key_missing", "key edt\n", 1, "usage: key CONTROL KEY [ctrl] [shift] [alt]"},
        ErrorCase{"key_unknown", "key edt F5\n", 1, "unknown key \"F5\""},
        ErrorCase{"key_lower_name", "key edt space\n", 1, "unknown key \"space\""},
        ErrorCase{"key_modifier", "key edt A meta\n", 1, "unknown modifier \"meta\" (ctrl, shift, alt)"},
        ErrorCase{"key_twice", "key edt A ctrl ctrl\n", 1, "modifier \"ctrl\" given twice"},
        ErrorCase{"key_too_many", "key edt A ctrl shift alt ctrl\n", 1,
                  "usage: key CONTROL KEY [ctrl] [shift] [alt]"},
        ErrorCase{"cell_row_zero", "cell dbg 0 F\n", 1, "ROW must be a whole number from 1, not \"0\""},
        ErrorCase{"cell_row_text", "cell dbg one F\n", 1, "ROW must be a whole number from 1, not \"one\""},
        ErrorCase{"cell_row_sign", "cell dbg +1 F\n", 1, "ROW must be a whole number from 1, not \"+1\""},
        ErrorCase{"cell_row_huge", "cell dbg 99999999999 F\n", 1,
                  "ROW must be a whole number from 1, not \"99999999999\""},
        ErrorCase{"cell_missing", "cell dbg 1\n", 1, "usage: cell GRID ROW FIELD"},
        ErrorCase{"cell_empty_field", "cell dbg 1 \"\"\n", 1, "empty field name"},
        ErrorCase{"title_missing", "title dbg\n", 1, "usage: title GRID FIELD"},
        ErrorCase{"edit_missing", "edit dbg F\n", 1, "usage: edit GRID FIELD TEXT"},
        ErrorCase{"answer_missing", "answer\n", 1, "usage: answer REPLY"},
        ErrorCase{"answer_empty", "answer \"\"\n", 1, "empty reply"},
        ErrorCase{"pick_missing", "pick\n", 1, "usage: pick CODE"},
        ErrorCase{"show_missing", "show\n", 1, "usage: show GRID"},
        ErrorCase{"show_empty", "show \"\"\n", 1, "empty grid name"},
        ErrorCase{"state_extra", "state a b\n", 1, "usage: state CONTROL"},
        ErrorCase{"counts_skipped_lines", "# one\n\nopen\n  # four\nbogus\n", 5, "unknown command \"bogus\""},
        ErrorCase{"crlf_lines", "open\r\nopen x\r\n", 2, "usage: open"}),
    [](const auto& info) { return std::string(info.param.name); });

// One script covers the accepted shape of each command, with a UTF-8 byte order mark in front and
// a mix of CRLF and LF endings. The checks go by position, so a command inserted in the middle
// shifts every index and line number after it.
TEST(ParseScript, ReadsEveryCommand)
{
    const auto commands = ParseScript(
        "\xEF\xBB\xBF# a script\r\n"
        "open\r\n"
        "activate\n"
        "focus medCdFilial\n"
        "type medCdFilial \"\"\n"
        "tab\n"
        "tab back\n"
        "click sbtApurar\n"
        "click dbnPadrao next\n"
        "key dbgPadrao SPACE ctrl\n"
        "key dbgPadrao r alt shift\n"
        "cell dbgPadrao 12 IDCHECKCLIE\n"
        "title dbgPadrao IDCHECKCLIE\n"
        "edit dbgPadrao DTFINAPUR 31/01/2024\n"
        "answer Selecionados\n"
        "pick \"\"\n"
        "show dbgPadrao\n"
        "state tshNotaFiscal\n"
        "close\n");
    // The script has 19 lines, of which the first is a comment, leaving 18 commands. ASSERT ends
    // the test on a mismatch, since the indexing below would otherwise run past the vector.
    ASSERT_EQ(commands.size(), 18u);

    EXPECT_EQ(commands[0].verb, Verb::Open);
    EXPECT_EQ(commands[0].line, 2);
    // The stored text carries no trailing CR, even though this line ended in CRLF.
    EXPECT_EQ(commands[0].text, "open");
    EXPECT_EQ(commands[1].verb, Verb::Activate);
    EXPECT_EQ(commands[2].control, "medCdFilial");
    EXPECT_EQ(commands[3].verb, Verb::Type);
    // An empty quoted text is a valid argument for type, and for pick further down, whereas the
    // error table rejects it for answer.
    EXPECT_EQ(commands[3].argument, "");
    // The text keeps the spelling of the script, quotes included, while the argument holds the
    // unquoted value.
    EXPECT_EQ(commands[3].text, "type medCdFilial \"\"");
    EXPECT_FALSE(commands[4].back);
    EXPECT_TRUE(commands[5].back);
    // Without a third word the button stays unset, which tells a plain click from a click on a
    // navigator button.
    EXPECT_FALSE(commands[6].button.has_value());
    EXPECT_EQ(commands[7].button, tk::NavigateBtn::Next);
    EXPECT_EQ(commands[8].key, tk::VK_SPACE);
    EXPECT_EQ(commands[8].shift, (tk::TShiftState{tk::ShiftFlag::Ctrl}));
    // The script says "r"; a letter key is stored as the code of its capital.
    EXPECT_EQ(commands[9].key, static_cast<std::uint16_t>('R'));
    EXPECT_EQ(commands[9].shift, (tk::TShiftState{tk::ShiftFlag::Alt, tk::ShiftFlag::Shift}));
    EXPECT_EQ(commands[10].row, 12);
    EXPECT_EQ(commands[10].field, "IDCHECKCLIE");
    EXPECT_EQ(commands[11].verb, Verb::Title);
    EXPECT_EQ(commands[12].argument, "31/01/2024");
    EXPECT_EQ(commands[12].field, "DTFINAPUR");
    EXPECT_EQ(commands[13].argument, "Selecionados");
    EXPECT_EQ(commands[14].verb, Verb::Pick);
    EXPECT_EQ(commands[14].argument, "");
    EXPECT_EQ(commands[15].verb, Verb::Show);
    EXPECT_EQ(commands[16].verb, Verb::State);
    EXPECT_EQ(commands[17].verb, Verb::Close);
    // The last command closes the count: 18 commands plus the comment line make 19.
    EXPECT_EQ(commands[17].line, 19);
}

TEST(ParseScript, EmptyScriptHasNoCommands)
{
    EXPECT_TRUE(ParseScript("").empty());
    EXPECT_TRUE(ParseScript("# only a comment\n\n   \n").empty());
}

// Single letters are accepted in either case and both give the capital's code, but longer names
// must match exactly: "ENTER" is a key and "enter" is not.
TEST(ScriptKey, NamesOfTheLanguage)
{
    const std::pair<const char*, std::uint16_t> keys[] = {
        {"a", 'A'},           {"Z", 'Z'},           {"0", '0'},          {"9", '9'},
        {"SPACE", tk::VK_SPACE}, {"ENTER", tk::VK_RETURN}, {"ESCAPE", tk::VK_ESCAPE}, {"TAB", tk::VK_TAB},
        {"INSERT", tk::VK_INSERT}, {"DELETE", tk::VK_DELETE}, {"UP", tk::VK_UP}, {"DOWN", tk::VK_DOWN},
        {"LEFT", tk::VK_LEFT}, {"RIGHT", tk::VK_RIGHT}, {"F2", tk::VK_F2},
    };
    for (const auto& [name, code] : keys)
        EXPECT_EQ(driver::ScriptKey(name), code) << name;
    // Rejected names give an empty optional instead of an exception. "F1" fails although "F2" is
    // known, and "é" takes two bytes in UTF-8, so it is no single ASCII letter.
    for (const char* bad : {"", "ab", "F1", "Esc", "enter", "-", "é"})
        EXPECT_FALSE(driver::ScriptKey(bad).has_value()) << bad;
}

// The output uses the same quoting that SplitWords reads: the text is wrapped in quotes, and a
// quote or backslash inside gets a backslash in front. Thus a "b" \c becomes "a \"b\" \\c". The
// ampersand passes through unchanged.
TEST(QuoteText, EscapesQuotesAndBackslashes)
{
    EXPECT_EQ(driver::QuoteText(""), "\"\"");
    EXPECT_EQ(driver::QuoteText("Apurar &Faturamento"), "\"Apurar &Faturamento\"");
    EXPECT_EQ(driver::QuoteText("a \"b\" \\c"), "\"a \\\"b\\\" \\\\c\"");
}

}  // namespace
