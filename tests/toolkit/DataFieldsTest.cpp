// Fields: settings, reads and writes by kind, texts through handlers,
// fixed-length strings and sizes counted in characters.

#include <gtest/gtest.h>

#include "DataSupport.h"
#include "toolkit/DateTime.h"
#include "toolkit/Exceptions.h"

namespace {

using wire::FieldKind;
using tk::TClientDataSet;
using tk::TField;
using wire::Value;

// Builds a small open table with fields of five kinds and checks how they behave: settings, typed
// reads, text parsing, display text, handlers and refusals. Each test gets a fresh table with two
// rows, the first mostly filled and the second almost empty, and starts on the first row, so Next
// is what brings the missing values into view. A write through a field puts the row in edit
// without a call to Edit, and Post or Cancel ends that edit. Several refusals are checked by their
// exact message and then by the table still being in Browse, which shows that the refused write
// opened no edit.
class Fields : public ::testing::Test {
protected:
    Fields()
    {
        ds.AddField("NRAPURACFAT", FieldKind::FixedString, 10);
        ds.AddField("NMRAZSOCCLIE", FieldKind::String, 5);
        ds.AddField("DTINIAPUR", FieldKind::DateTime);
        ds.AddField("VRNOTAFISC", FieldKind::Float);
        ds.AddField("QTDE", FieldKind::Integer);
        ds.AddField("CDFILIAL", FieldKind::FixedString, 4);
        wire::DataPacket p;
        p.AddColumn("NRAPURACFAT", FieldKind::FixedString, 10)
            .AddColumn("NMRAZSOCCLIE", FieldKind::String, 5)
            .AddColumn("DTINIAPUR", FieldKind::DateTime)
            .AddColumn("VRNOTAFISC", FieldKind::Float)
            .AddColumn("QTDE", FieldKind::Integer)
            .AddColumn("CDFILIAL", FieldKind::FixedString, 4);
        p.AddRow({Value{}, "Ana", tk::EncodeDate(2024, 1, 31), 1234567.891, std::int64_t{3}, "0001"});
        // Ten blanks fill the fixed field to its full size and count as a value; the four Value{}
        // cells after "Bia" are the missing values other tests read.
        p.AddRow({"          ", "Bia", Value{}, Value{}, Value{}, Value{}});
        ds.LoadFromPacket(p);
    }

    TClientDataSet ds{"cdsClienFilial"};
};

TEST_F(Fields, SettingsHaveTheirDefaultsAndKeepWhatIsSet)
{
    TField& f = ds.FieldByName("CDFILIAL");
    EXPECT_EQ(f.DisplayLabel(), "CDFILIAL");
    // Nobody has set a width yet, so it comes from the declared size of 4.
    EXPECT_EQ(f.DisplayWidth(), 4);
    EXPECT_TRUE(f.FixedLength());
    EXPECT_FALSE(ds.FieldByName("NMRAZSOCCLIE").FixedLength());
    EXPECT_TRUE(f.Visible());
    f.SetDisplayLabel("Filial");
    f.SetDisplayWidth(6);
    f.SetEditMask(">aaaa;0; ");
    f.SetVisible(false);
    f.SetTag(1);
    f.SetRequired(true);
    EXPECT_EQ(f.DisplayLabel(), "Filial");
    EXPECT_EQ(f.DisplayWidth(), 6);
    EXPECT_EQ(f.EditMask(), ">aaaa;0; ");
    EXPECT_FALSE(f.Visible());
    EXPECT_EQ(f.Tag(), 1);
    EXPECT_TRUE(f.Required());
    // The display width of 6 set above leaves the storage size alone.
    EXPECT_EQ(f.Size(), 4);
    // Positions count from zero in the order of declaration, so the sixth field has index 5.
    EXPECT_EQ(f.Index(), 5);
    EXPECT_EQ(&f.DataSet(), &ds);
}

TEST_F(Fields, FieldByNameReturnsTheSameFieldEveryTime)
{
    TField& f = ds.FieldByName("DTINIAPUR");
    ds.Next();
    // A field belongs to the table and not to a row, so a reference taken before Next stays good
    // and reads the new row.
    EXPECT_EQ(&ds.FieldByName("DTINIAPUR"), &f);
    // FindField answers an unknown name with null, while FieldByName throws; callers choose by
    // whether the field may be absent.
    EXPECT_EQ(ds.FindField("NADA"), nullptr);
    try {
        ds.FieldByName("NADA");
        FAIL() << "no error";
    } catch (const tk::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "cdsClienFilial: field 'NADA' not found");
    }
}

TEST_F(Fields, ReadsOfTheFirstRow)
{
    EXPECT_TRUE(ds.FieldByName("NRAPURACFAT").IsNull());
    EXPECT_EQ(ds.FieldByName("NRAPURACFAT").AsString(), "");
    EXPECT_EQ(ds.FieldByName("DTINIAPUR").AsDateTime(), tk::EncodeDate(2024, 1, 31));
    // A date at midnight is written without a time part.
    EXPECT_EQ(ds.FieldByName("DTINIAPUR").AsString(), "31/01/2024");
    EXPECT_EQ(ds.FieldByName("VRNOTAFISC").AsFloat(), 1234567.891);
    // Plain text has a decimal comma, no thousand separators and all the decimals; grouping and
    // rounding belong to DisplayText.
    EXPECT_EQ(ds.FieldByName("VRNOTAFISC").AsString(), "1234567,891");
    EXPECT_EQ(ds.FieldByName("QTDE").AsInteger(), 3);
    EXPECT_EQ(ds.FieldByName("QTDE").AsString(), "3");
}

TEST_F(Fields, NoValueReadsAsEmptyTextAndZero)
{
    ds.Next();
    EXPECT_TRUE(ds.FieldByName("DTINIAPUR").IsNull());
    // The typed reads turn a missing value into 0, so only IsNull tells it from a stored zero.
    EXPECT_EQ(ds.FieldByName("DTINIAPUR").AsDateTime(), 0);
    EXPECT_EQ(ds.FieldByName("DTINIAPUR").AsString(), "");
    EXPECT_EQ(ds.FieldByName("VRNOTAFISC").AsFloat(), 0);
    EXPECT_EQ(ds.FieldByName("QTDE").AsInteger(), 0);
    EXPECT_EQ(ds.FieldByName("CDFILIAL").AsString(), "");
}

TEST_F(Fields, AFixedFieldKeepsARunOfBlanks)
{
    // Trimmed and untrimmed emptiness tests differ on such a value.
    ds.Next();
    TField& f = ds.FieldByName("NRAPURACFAT");
    EXPECT_FALSE(f.IsNull());
    EXPECT_EQ(f.AsString(), "          ");
    // Two blanks in a field of size 10 must come back as two: neither trimmed to nothing nor
    // padded to ten.
    f.SetAsString("  ");
    EXPECT_EQ(f.AsString(), "  ");
    ds.Post();
    // Read again after the post, since the stored row could differ from the edited one.
    EXPECT_EQ(f.AsString(), "  ");
}

TEST_F(Fields, AFixedFieldIsNotPadded)
{
    TField& f = ds.FieldByName("CDFILIAL");
    f.SetAsString("12");
    ds.Post();
    EXPECT_EQ(f.AsString(), "12");
}

TEST_F(Fields, SizesCountCharactersNotBytes)
{
    TField& f = ds.FieldByName("NMRAZSOCCLIE");
    f.SetAsString("Ação!");  // five characters, seven bytes
    EXPECT_EQ(f.AsString(), "Ação!");
    // Ends the edit begun by the accepted write, so the Browse and "Ana" checks below speak only
    // of the refused one.
    ds.Cancel();
    try {
        // Nine characters but eleven bytes; the message must give the character count.
        f.SetAsString("Açãozinha");
        FAIL() << "no error";
    } catch (const tk::EDatabaseError& e) {
        EXPECT_STREQ(e.what(),
                     "cdsClienFilial: field 'NMRAZSOCCLIE': 'Açãozinha' has 9 characters, more than the field's "
                     "size of 5");
    }
    EXPECT_EQ(ds.State(), tk::DataSetState::Browse);
    EXPECT_EQ(f.AsString(), "Ana");
}

TEST_F(Fields, EmptyTextAndZeroDateStoreNoValue)
{
    ds.FieldByName("NMRAZSOCCLIE").SetAsString("");
    ds.FieldByName("DTINIAPUR").SetAsDateTime(0);
    EXPECT_TRUE(ds.FieldByName("NMRAZSOCCLIE").IsNull());
    EXPECT_TRUE(ds.FieldByName("DTINIAPUR").IsNull());
}

// One row of the table of accepted texts: `text` is written to `field`, and `stored` is what
// AsValue must then return.
struct TextWriteCase {
    const char* name;
    const char* field;
    const char* text;
    Value stored;
};

class TextWrite : public Fields, public ::testing::WithParamInterface<TextWriteCase> {};

TEST_P(TextWrite, StoresTheParsedValue)
{
    const auto& c = GetParam();
    ds.FieldByName(c.field).SetAsString(c.text);
    // Value is a variant, so this compares the kind as well as the content: an integer field
    // holding 42.0 instead of the integer 42 would fail.
    EXPECT_EQ(ds.FieldByName(c.field).AsValue(), c.stored);
}

// Dates are stored as a count of days with the time as a fraction, so noon adds 0.5 to 45323. A
// date text of blanks alone stores no value instead of failing.
const TextWriteCase kTextWrites[] = {
    {"Date", "DTINIAPUR", "01/02/2024", Value{45323.0}},
    {"DateWithTime", "DTINIAPUR", "01/02/2024 12:00", Value{45323.5}},
    {"BlankDate", "DTINIAPUR", "  ", Value{}},
    {"Float", "VRNOTAFISC", "1234,5", Value{1234.5}},
    {"NegativeFloat", "VRNOTAFISC", "-0,25", Value{-0.25}},
    {"Integer", "QTDE", "42", Value{std::int64_t{42}}},
    {"String", "NMRAZSOCCLIE", "Zé", Value{std::string("Zé")}},
};

// The case name becomes the end of the test name, so it has to be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, TextWrite, ::testing::ValuesIn(kTextWrites),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadTextCase {
    const char* name;
    const char* field;
    const char* text;
    const char* message;
};

class BadText : public Fields, public ::testing::WithParamInterface<BadTextCase> {};

TEST_P(BadText, IsRefusedAndChangesNothing)
{
    const auto& c = GetParam();
    // Taken before the write, so the same check serves fields of every kind in the table.
    Value before = ds.FieldByName(c.field).AsValue();
    try {
        ds.FieldByName(c.field).SetAsString(c.text);
        FAIL() << "no error";
    } catch (const tk::EConvertError& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(ds.FieldByName(c.field).AsValue(), before);
    EXPECT_EQ(ds.State(), tk::DataSetState::Browse);
}

// Parsing is strict: the day must exist in its month, a two-digit year is not completed, the dot
// does not stand in for the decimal comma, and digits followed by a letter are not cut short to 4.
const BadTextCase kBadTexts[] = {
    {"NoSuchDay", "DTINIAPUR", "31/02/2024", "'31/02/2024' is not a valid date"},
    {"ShortYear", "DTINIAPUR", "01/02/24", "'01/02/24' is not a valid date"},
    {"DotInsteadOfComma", "VRNOTAFISC", "12.5", "'12.5' is not a valid floating point value"},
    {"Letters", "QTDE", "4x", "'4x' is not a valid integer value"},
};

INSTANTIATE_TEST_SUITE_P(Table, BadText, ::testing::ValuesIn(kBadTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fields, DisplayTextUsesTheFormatTheMaskAndTheInjectedSeparators)
{
    // The format groups thousands and keeps two decimals, so 1234567.891 shows as 1.234.567,89
    // while Text still gives all three decimals.
    ds.FieldByName("VRNOTAFISC").SetDisplayFormat("#,##0.00");
    // The mask only inserts its dash for display: "0001" shows as "0-001", and Text returns the
    // value without it.
    ds.FieldByName("CDFILIAL").SetEditMask("!9-999;0;_");
    EXPECT_EQ(ds.FieldByName("VRNOTAFISC").DisplayText(), "1.234.567,89");
    EXPECT_EQ(ds.FieldByName("VRNOTAFISC").Text(), "1234567,891");
    EXPECT_EQ(ds.FieldByName("CDFILIAL").DisplayText(), "0-001");
    EXPECT_EQ(ds.FieldByName("CDFILIAL").Text(), "0001");
    tk::FormatSettings odd;
    odd.decimalSeparator = "#";
    odd.thousandSeparator = "'";
    odd.dateSeparator = "-";
    // New separators apply from the next read on, with no reload; the format string itself keeps
    // its own comma and dot.
    ds.SetFormatSettings(odd);
    EXPECT_EQ(ds.FieldByName("VRNOTAFISC").DisplayText(), "1'234'567#89");
    EXPECT_EQ(ds.FieldByName("DTINIAPUR").DisplayText(), "31-01-2024");
    ds.Next();
    // The second row has no amount, and the format must not turn that into "0,00".
    EXPECT_EQ(ds.FieldByName("VRNOTAFISC").DisplayText(), "");
}

TEST_F(Fields, GetTextAndSetTextHandlersTakeOver)
{
    TField& f = ds.FieldByName("NRAPURACFAT");
    std::vector<bool> flags;
    // The flag tells the handler who asks: true from DisplayText, false from Text. Whatever it
    // leaves in `text` is the answer.
    f.OnGetText = [&](TField&, std::string& text, bool displayText) {
        flags.push_back(displayText);
        text = "";  // the mark column never shows text
    };
    f.SetAsString("S");
    EXPECT_EQ(f.DisplayText(), "");
    EXPECT_EQ(f.Text(), "");
    // Exactly two calls, so the write above did not go through the handler.
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));

    TField& date = ds.FieldByName("DTINIAPUR");
    std::string typed;
    // With this handler set, SetText hands over the raw text and leaves parsing and storing to it.
    date.OnSetText = [&](TField& field, const std::string& text) {
        typed = text;
        // An untouched date mask still holds its slashes and would not parse as a date, so it is
        // mapped to 0, which stores no value.
        field.SetAsDateTime(text == "  /  /    " ? 0 : tk::StrToDateTime(text, tk::FormatSettings{}));
    };
    date.SetText("  /  /    ");
    EXPECT_EQ(typed, "  /  /    ");
    EXPECT_TRUE(date.IsNull());
}

TEST_F(Fields, TheChangeHandlerRunsAfterTheValueIsStored)
{
    TField& f = ds.FieldByName("CDFILIAL");
    std::vector<std::string> seen;
    // Reading the field inside the handler proves the order: it would see the old text if it ran
    // before the store.
    f.OnChange = [&](TField& field) { seen.push_back(field.AsString()); };
    f.SetAsString("0002");
    // Writing the value already held is no change and calls nothing, hence two entries for three
    // writes.
    f.SetAsString("0002");
    f.SetAsString("0003");
    EXPECT_EQ(seen, (std::vector<std::string>{"0002", "0003"}));
}

TEST_F(Fields, AReadOnlyFieldRefusesWrites)
{
    ds.FieldByName("CDFILIAL").SetReadOnly(true);
    try {
        ds.FieldByName("CDFILIAL").SetAsString("0002");
        FAIL() << "no error";
    } catch (const tk::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "cdsClienFilial: field 'CDFILIAL' cannot be modified");
    }
    // The refusal comes before the row is put in edit, so there is nothing to cancel.
    EXPECT_EQ(ds.State(), tk::DataSetState::Browse);
}

TEST_F(Fields, ARequiredFieldWithoutValueStopsThePost)
{
    ds.FieldByName("CDFILIAL").SetRequired(true);
    // Clearing is an ordinary write and is accepted; the requirement is only checked at the post.
    ds.FieldByName("CDFILIAL").Clear();
    try {
        ds.Post();
        FAIL() << "no error";
    } catch (const tk::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "cdsClienFilial: field 'CDFILIAL' must have a value");
    }
    // The row stays in edit after the refused post, so the missing value can still be filled in or
    // the edit cancelled.
    EXPECT_EQ(ds.State(), tk::DataSetState::Edit);
}

TEST_F(Fields, WritingAValueOfTheWrongKindIsRefused)
{
    try {
        // SetValue takes a typed value and does not parse it, unlike SetAsString, so text is
        // refused here as the wrong kind.
        ds.FieldByName("VRNOTAFISC").SetValue(std::string("x"));
        FAIL() << "no error";
    } catch (const tk::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "cdsClienFilial: field 'VRNOTAFISC': a string value does not fit a float field");
    }
}

TEST_F(Fields, WritesToAClosedTableAreRefused)
{
    // Closing drops the rows but keeps the declared fields: FieldByName still finds them, reads
    // give empty text, and only the write throws.
    ds.Close();
    try {
        ds.FieldByName("CDFILIAL").SetAsString("1");
        FAIL() << "no error";
    } catch (const tk::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "cdsClienFilial: cannot perform this operation on a closed table");
    }
    EXPECT_EQ(ds.FieldByName("CDFILIAL").AsString(), "");
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_EQ(ds.RecordCount(), 0);
}

}  // namespace
