// Edit masks: stored values shown through a mask, and typing into a masked
// text. Separators come from an injected settings value.

#include <gtest/gtest.h>

#include "toolkit/EditMask.h"

namespace {

using tk::EditMask;
using tk::MaskInput;

struct StoredCase {
    const char* name;
    const char* mask;
    const char* stored;
    const char* shown;
};

class FormatStored : public ::testing::TestWithParam<StoredCase> {};

TEST_P(FormatStored, ShowsTheStoredCharactersThroughTheMask)
{
    const auto& c = GetParam();
    // The settings are passed explicitly, so the expected separators do not depend on the
    // process-wide defaults.
    EXPECT_EQ(EditMask(c.mask, tk::FormatSettings{}).FormatStored(c.stored), c.shown);
}

// With 0 in the middle part the stored text has no literals and its characters fill the slots in
// turn: 1234 becomes "123.4  .   -  ". With 1 the stored text includes them and is matched
// position by position. A leading ! puts the blanks in front, so 12 in four slots gives "  12".
// Unfilled slots are shown as spaces here, not as the mask's blank character.
const StoredCase kStoredCases[] = {
    {"Cnpj", "99.999.999/9999-99;0;_", "12345678000190", "12.345.678/0001-90"},
    {"Cpf", "999.999.999-99;0;_", "12345678901", "123.456.789-01"},
    {"ShortValueLeavesBlanks", "999.999.999-99;0;_", "1234", "123.4  .   -  "},
    {"EmptyValueShowsTheLiterals", "999.999.999-99;0;_", "", "   .   .   -  "},
    {"LongValueIsCut", "99-99;0;_", "123456", "12-34"},
    {"UpperCase", ">aaaa;0; ", "ab1", "AB1 "},
    {"LowerThenKeep", "<LL<>LL;0;_", "ABCD", "abCD"},
    {"SavedLiteralsGoPositionByPosition", "!99/99/9999;1;_", "01/02/2024", "01/02/2024"},
    {"SavedLiteralsOfAnEmptyDate", "!99/99/9999;1;_", "  /  /    ", "  /  /    "},
    {"LeadingBlanksWithBang", "!9999;0;_", "12", "  12"},
    {"EscapedMaskCharacter", "\\A-99;0;_", "12", "A-12"},
    {"NoMask", "", "abc", "abc"},
    {"AccentedLetters", ">LLL;0;_", "ção", "ÇÃO"},
};

INSTANTIATE_TEST_SUITE_P(Table, FormatStored, ::testing::ValuesIn(kStoredCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EditMaskParse, ReadsTheThreeParts)
{
    EditMask date("!99/99/9999;1;_");
    EXPECT_TRUE(date.SaveLiterals());
    EXPECT_EQ(date.BlankChar(), U'_');
    EXPECT_TRUE(date.LeadingBlanks());
    EXPECT_EQ(date.MaxLength(), 10);
    // The mask has ten positions, two of them slashes, which leaves eight to type into. The
    // leading ! takes no position.
    EXPECT_EQ(date.InputLength(), 8);
    EditMask branch(">aaaa;0; ");
    EXPECT_FALSE(branch.SaveLiterals());
    EXPECT_EQ(branch.BlankChar(), U' ');
    EXPECT_EQ(branch.MaxLength(), 4);
    // When the second and third parts are missing, literals are saved and the blank character is
    // an underscore.
    EditMask bare("000");
    EXPECT_TRUE(bare.SaveLiterals());
    EXPECT_EQ(bare.BlankChar(), U'_');
    EXPECT_TRUE(EditMask("").Empty());
}

// A slash or colon in a mask stands for the separator in the settings, not for itself. The
// replacement also reaches the stored text, so whoever parses that text needs the same settings.
TEST(EditMaskParse, DateAndTimeSeparatorsComeFromTheSettings)
{
    tk::FormatSettings odd;
    odd.dateSeparator = "-";
    odd.timeSeparator = "h";
    EXPECT_EQ(EditMask("99/99;0;_", odd).FormatStored("0102"), "01-02");
    EXPECT_EQ(EditMask("99:99;0;_", odd).FormatStored("1230"), "12h30");
    MaskInput in(EditMask("!99/99/9999;1;_", odd));
    EXPECT_EQ(in.DisplayText(), "__-__-____");
    EXPECT_EQ(in.StoredText(), "  -  -    ");
}

struct TypingCase {
    const char* name;
    const char* mask;
    const char* typed;
    const char* display;
    const char* stored;
    bool complete;
};

class Typing : public ::testing::TestWithParam<TypingCase> {};

TEST_P(Typing, GivesTheDisplayAndTheStoredText)
{
    const auto& c = GetParam();
    MaskInput in{EditMask(c.mask, tk::FormatSettings{})};
    // TypeText stops at the first character that is refused, as the tables's "1a2" row shows by
    // ending at "1__".
    in.TypeText(0, c.typed);
    EXPECT_EQ(in.DisplayText(), c.display);
    EXPECT_EQ(in.StoredText(), c.stored);
    EXPECT_EQ(in.IsComplete(), c.complete);
}

// Display uses the mask's blank character, while the stored text has spaces when literals are
// saved and drops the trailing blanks when they are not. A slot marked 0 or L must be filled for
// the text to be complete; one marked 9 or a may stay empty, so even the empty date counts as
// complete. In BranchRefusesPunctuation the hyphen ends the typing, and the b after it is lost.
const TypingCase kTypingCases[] = {
    {"BranchUpperCase", ">aaaa;0; ", "ab", "AB  ", "AB", true},
    {"BranchFull", ">aaaa;0; ", "ab12", "AB12", "AB12", true},
    {"BranchRefusesPunctuation", ">aaaa;0; ", "a-b", "A   ", "A", true},
    {"EmptyDate", "!99/99/9999;1;_", "", "__/__/____", "  /  /    ", true},
    {"DateTypedSkipsLiterals", "!99/99/9999;1;_", "01022024", "01/02/2024", "01/02/2024", true},
    {"DateTypedWithItsSlashes", "!99/99/9999;1;_", "01/02/2024", "01/02/2024", "01/02/2024", true},
    {"PartDate", "!99/99/9999;1;_", "011", "01/1_/____", "01/1 /    ", true},
    {"DigitsRefuseLetters", "000;0;_", "1a2", "1__", "1", false},
    {"RequiredDigitsComplete", "000;0;_", "123", "123", "123", true},
    {"CnpjWithoutLiterals", "99.999.999/9999-99;0;_", "12345678000190", "12.345.678/0001-90", "12345678000190",
     true},
    {"SignInHash", "#99;0;_", "-12", "-12", "-12", true},
    {"RequiredLetter", "LL;0;_", "a", "a_", "a", false},
};

INSTANTIATE_TEST_SUITE_P(Table, Typing, ::testing::ValuesIn(kTypingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MaskInputEditing, BackspaceAndDeleteClearSlots)
{
    MaskInput in(EditMask("!99/99/9999;1;_"));
    int pos = in.TypeText(0, "0102");
    // The four digits take positions 0, 1, 3 and 4, so the next position is 5.
    EXPECT_EQ(pos, 5);
    pos = in.Backspace(pos);  // skips the '/' and clears the 2
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(in.DisplayText(), "01/0_/____");
    // Deleting blanks the slot and leaves the rest where it is, so the 1 does not move into the
    // first place.
    in.DeleteAt(0);
    EXPECT_EQ(in.DisplayText(), "_1/0_/____");
    EXPECT_FALSE(in.IsBlank());
    in.Clear();
    EXPECT_TRUE(in.IsBlank());
}

// An empty result means the character was refused. Otherwise the result is the position for the
// next one, and a caller must keep its old position when it gets nothing.
TEST(MaskInputEditing, ARefusedCharacterChangesNothing)
{
    MaskInput in(EditMask("00;0;_"));
    EXPECT_EQ(in.TypeChar(0, U'x'), std::nullopt);
    EXPECT_EQ(in.TypeChar(0, U'5'), std::optional<int>{1});
    EXPECT_EQ(in.TypeChar(2, U'6'), std::nullopt);  // past the end
    EXPECT_EQ(in.DisplayText(), "5_");
}

TEST(MaskInputEditing, SetStoredLoadsAValue)
{
    MaskInput date(EditMask("!99/99/9999;1;_"));
    date.SetStored("31/12/2023");
    EXPECT_EQ(date.DisplayText(), "31/12/2023");
    // Spaces in a stored date count as empty slots, so loading them wipes the earlier date and
    // shows the blank character again.
    date.SetStored("  /  /    ");
    EXPECT_EQ(date.DisplayText(), "__/__/____");
    EXPECT_TRUE(date.IsBlank());
    MaskInput branch(EditMask(">aaaa;0; "));
    branch.SetStored("ab");
    // The mask's case rule applies to loaded values too, so a stored "ab" comes back as "AB"
    // without any typing.
    EXPECT_EQ(branch.StoredText(), "AB");
}

}  // namespace
