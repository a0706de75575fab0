// The host's text, date, grid and container routines.

#include <gtest/gtest.h>

#include "host/Consiste.h"
#include "toolkit/DBGrids.h"
#include "toolkit/DataSet.h"
#include "toolkit/DateTime.h"
#include "toolkit/EditMask.h"
#include "toolkit/Exceptions.h"
#include "toolkit/StdCtrls.h"

namespace {

using wire::FieldKind;

// Pins down the helpers the host's forms rely on: padding codes, choosing masks, storing typed
// dates, finding month ends, reading grid cells and enabling nested controls. Pure text and date
// functions are checked with tables of inputs and expected results. The date-field and grid tests
// load a small in-memory table from a data packet first, because those helpers act on its current
// row. Refused input is checked by its exact message, and for dates also by the old value staying
// in the field.
TEST(EmptyString, OnlyTheEmptyTextIsEmpty)
{
    EXPECT_TRUE(host::EmptyString(""));
    EXPECT_FALSE(host::EmptyString(" "));
    EXPECT_FALSE(host::EmptyString("    "));
    EXPECT_FALSE(host::EmptyString("0"));
}

// One call of Ajusta and its result. Width is a minimum, not a limit: "12" at width 4 gains two
// zeros, while "12345" stays whole. "Ã1" is three bytes but two characters, so it gains two zeros,
// not one.
struct AjustaCase {
    const char* text;
    int width;
    const char* expected;
};

class AjustaTest : public testing::TestWithParam<AjustaCase> {};

TEST_P(AjustaTest, FitsTheCode)
{
    const AjustaCase& c = GetParam();
    EXPECT_EQ(host::Ajusta(c.text, c.width), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Codes, AjustaTest,
                         testing::Values(AjustaCase{"1", 4, "0001"},       // shorter: leading zeros
                                         AjustaCase{"12", 4, "0012"},
                                         AjustaCase{"ZZ", 4, "00ZZ"},      // letters are padded alike
                                         AjustaCase{"0001", 4, "0001"},    // of the width: unchanged
                                         AjustaCase{"AB12", 4, "AB12"},
                                         AjustaCase{"12345", 4, "12345"},  // longer: kept whole
                                         AjustaCase{" 7  ", 4, "0007"},    // blanks around are dropped
                                         AjustaCase{"", 4, "0000"},
                                         AjustaCase{"Ã1", 4, "00Ã1"}));   // width counts characters

TEST(Ajusta, CodeTypedThroughTheBranchMask)
{
    tk::TMaskEdit medCdFilial;
    // The > in the mask turns typed letters into upper case and the blank is its filler, so "zz"
    // has to reach the padding as ZZ, without filler counted as part of the code.
    medCdFilial.SetEditMask(">aaaa;0; ");
    medCdFilial.SetText("zz");
    EXPECT_EQ(host::Ajusta(medCdFilial.Text(), 4), "00ZZ");
}

// The stored text is the bare number without punctuation; shown is the same text after the mask
// that PictPess gives for the type.
struct PictPessCase {
    const char* type;
    const char* stored;
    const char* mask;
    const char* shown;
};

class PictPessTest : public testing::TestWithParam<PictPessCase> {};

TEST_P(PictPessTest, MaskByRegistrationType)
{
    const PictPessCase& c = GetParam();
    EXPECT_EQ(host::PictPess(c.type), c.mask);
    // Runs the mask through the formatter as well, so a mask with the wrong number of places shows
    // up. An unknown type gets an empty mask, which leaves the text as it is.
    EXPECT_EQ(tk::FormatMaskText(host::PictPess(c.type), c.stored), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Types, PictPessTest,
                         testing::Values(PictPessCase{"J", "12345678000190", "99.999.999/9999-99;0;_", "12.345.678/0001-90"},
                                         PictPessCase{"F", "12345678901", "999.999.999-99;0;_", "123.456.789-01"},
                                         PictPessCase{"X", "ABC-1", "", "ABC-1"},
                                         PictPessCase{"", "123", "", "123"},
                                         PictPessCase{"j", "123", "", "123"}));  // types compare exactly

// The 1 in the middle keeps the slashes in the edit's text and _ is the filler. That is why an
// untouched date box yields text such as "__/__/____", which DateSetText must take as blank.
TEST(DateMask, IsTheDateEditMask) { EXPECT_EQ(host::DateMask(), "!99/99/9999;1;_"); }

class DateSetTextTest : public testing::Test {
protected:
    // Loads one row dated 25/01/2024 and leaves it current. The tests never put the table into
    // edit mode themselves, so DateSetText has to work on a table that was just loaded.
    void SetUp() override
    {
        table.AddField("DTINIAPUR", FieldKind::DateTime);
        wire::DataPacket packet;
        packet.AddColumn("DTINIAPUR", FieldKind::DateTime);
        packet.AddRow({tk::EncodeDate(2024, 1, 25)});
        table.LoadFromPacket(packet);
    }
    tk::TField& Field() { return table.FieldByName("DTINIAPUR"); }
    tk::TClientDataSet table{"cdsTest"};
};

TEST_F(DateSetTextTest, StoresAValidDate)
{
    const struct {
        const char* text;
        wire::TDateTime expected;
    } cases[] = {
        {"05/02/2024", tk::EncodeDate(2024, 2, 5)},
        {"29/02/2024", tk::EncodeDate(2024, 2, 29)},
        {"31/12/1999", tk::EncodeDate(1999, 12, 31)},
        {" 01/03/2025 ", tk::EncodeDate(2025, 3, 1)},
    };
    for (const auto& c : cases) {
        host::DateSetText(Field(), c.text);
        EXPECT_EQ(Field().AsDateTime(), c.expected) << c.text;
    }
}

TEST_F(DateSetTextTest, BlankTextStoresNoValue)
{
    for (const char* text : {"", "  /  /    ", "__/__/____", "   "}) {
        // A valid date goes in before each blank text, so the null found afterwards comes from
        // this round and not from the one before.
        host::DateSetText(Field(), "25/01/2024");
        host::DateSetText(Field(), text);
        EXPECT_TRUE(Field().IsNull()) << "'" << text << "'";
    }
}

// The cases cover days a month lacks, a month 13, a day 0, half-filled masks and plain words. A
// half-filled mask such as "12/03/____" is an error, unlike an entirely blank one.
TEST_F(DateSetTextTest, BadTextIsAClearErrorAndChangesNothing)
{
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"31/02/2024", "'31/02/2024' não é uma data válida"},
        {"29/02/2023", "'29/02/2023' não é uma data válida"},
        {"12/13/2024", "'12/13/2024' não é uma data válida"},
        {"1_/02/2024", "'1_/02/2024' não é uma data válida"},
        {"12/03/____", "'12/03/____' não é uma data válida"},
        {"ontem", "'ontem' não é uma data válida"},
        {"00/01/2024", "'00/01/2024' não é uma data válida"},
    };
    for (const auto& c : cases) {
        try {
            host::DateSetText(Field(), c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const tk::Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The field must still hold the date from SetUp. The cases share one field, so a value
        // stored by a refused text would show here.
        EXPECT_EQ(Field().AsDateTime(), tk::EncodeDate(2024, 1, 25)) << c.text;
    }
}

// y, m and d form the date passed in; ey, em and ed form the expected result. For example
// 10/02/2024 must give 29/02/2024, and the same month of 1900 ends on the 28th.
struct MonthEndCase {
    int y;
    unsigned m, d;
    int ey;
    unsigned em, ed;
};

class UltimoDiaMesTest : public testing::TestWithParam<MonthEndCase> {};

TEST_P(UltimoDiaMesTest, LastDayOfTheMonth)
{
    const MonthEndCase& c = GetParam();
    EXPECT_EQ(host::UltimoDiaMes(tk::EncodeDate(c.y, c.m, c.d)), tk::EncodeDate(c.ey, c.em, c.ed));
}

INSTANTIATE_TEST_SUITE_P(Months, UltimoDiaMesTest,
                         testing::Values(MonthEndCase{2024, 1, 15, 2024, 1, 31},
                                         MonthEndCase{2024, 2, 10, 2024, 2, 29},   // leap year
                                         MonthEndCase{2023, 2, 1, 2023, 2, 28},
                                         MonthEndCase{1900, 2, 5, 1900, 2, 28},    // century, not leap
                                         MonthEndCase{2000, 2, 5, 2000, 2, 29},    // 400 years: leap
                                         MonthEndCase{2024, 4, 30, 2024, 4, 30},   // already the last day
                                         MonthEndCase{2024, 12, 1, 2024, 12, 31},
                                         MonthEndCase{2025, 11, 30, 2025, 11, 30}));

TEST(UltimoDiaMes, DropsTheTimeOfDay)
{
    // A date-time counts days and its fraction is the time, so 0.75 is 18:00. The result must be
    // the bare date, or comparing it with other dates would fail.
    EXPECT_EQ(host::UltimoDiaMes(tk::EncodeDate(2024, 6, 15) + 0.75), tk::EncodeDate(2024, 6, 30));
}

// Day and month may have one digit, but the year needs four, so "01/02/24" is not guessed to be
// 2024. Unreadable text gives nullopt and no exception, which leaves the message to the caller.
TEST(TryStrToDate, ReadsDayMonthYear)
{
    EXPECT_EQ(host::TryStrToDate("1/2/2024"), tk::EncodeDate(2024, 2, 1));
    EXPECT_EQ(host::TryStrToDate("01/02/2024"), tk::EncodeDate(2024, 2, 1));
    EXPECT_EQ(host::TryStrToDate("01/02/24"), std::nullopt);
    EXPECT_EQ(host::TryStrToDate("2024-02-01"), std::nullopt);
    EXPECT_EQ(host::TryStrToDate(""), std::nullopt);
}

class GridHelpersTest : public testing::Test {
protected:
    void SetUp() override
    {
        table.AddField("NRINSJURCLIE", FieldKind::String, 20);
        table.AddField("DTINIAPUR", FieldKind::DateTime);
        // The field holds bare digits and the mask is applied only for display, so the tests can
        // tell whether GridText returns the shown text or the stored one.
        table.FieldByName("NRINSJURCLIE").OnGetText = [](tk::TField& f, std::string& text, bool) {
            text = tk::FormatMaskText("99.999.999/9999-99;0;_", f.AsString());
        };
        wire::DataPacket packet;
        packet.AddColumn("NRINSJURCLIE", FieldKind::String, 20);
        packet.AddColumn("DTINIAPUR", FieldKind::DateTime);
        packet.AddRow({std::string("12345678000190"), tk::EncodeDate(2024, 1, 25)});
        // The second row has a null date, for the empty-cell check.
        packet.AddRow({std::string("98765432000110"), wire::Value{}});
        // The grid reaches the rows through the source. Both links and the columns are set up
        // while the table is still empty; loading then makes the first row current.
        source.SetDataSet(&table);
        grid.SetDataSource(&source);
        grid.Columns().Add("NRINSJURCLIE", 123);
        grid.Columns().Add("DTINIAPUR", 102);
        table.LoadFromPacket(packet);
    }
    tk::TClientDataSet table{"cdsClienFilial"};
    tk::TDataSource source{"dtsPadrao"};
    tk::TDBGrid grid{nullptr, "dbgPadrao"};
};

// The result is the position in the grid's columns, starting at 0. Field names match in any case,
// and a field without a column gives -1 rather than an error.
TEST_F(GridHelpersTest, IndiceColFindsTheColumnOfAField)
{
    EXPECT_EQ(host::IndiceCol(grid, "NRINSJURCLIE"), 0);
    EXPECT_EQ(host::IndiceCol(grid, "DTINIAPUR"), 1);
    EXPECT_EQ(host::IndiceCol(grid, "dtiniapur"), 1);
    EXPECT_EQ(host::IndiceCol(grid, "DTFINAPUR"), -1);
}

TEST_F(GridHelpersTest, GridTextIsWhatTheColumnShowsInTheCurrentRow)
{
    EXPECT_EQ(host::GridText(grid, "NRINSJURCLIE", false), "12.345.678/0001-90");
    EXPECT_EQ(host::GridText(grid, "DTINIAPUR", false), "25/01/2024");
    table.Next();
    // The null date shows as empty text, not as a zero date.
    EXPECT_EQ(host::GridText(grid, "DTINIAPUR", false), "");
}

// While controls are disabled the grid is not told about cursor moves. GridText must therefore
// read the table's own current row, or a loop over a table with its controls disabled would get
// the first row's text each time.
TEST_F(GridHelpersTest, GridTextReadsTheCursorRowWhileControlsAreDisabled)
{
    tk::ControlsDisabled disabled(table);
    table.Next();
    EXPECT_EQ(host::GridText(grid, "NRINSJURCLIE", false), "98.765.432/0001-10");
}

// Unlike IndiceCol with its -1, GridText raises here, since an empty text would look like an empty
// cell. The message names both the grid and the field.
TEST_F(GridHelpersTest, GridTextOfAFieldWithoutColumnIsAnError)
{
    try {
        host::GridText(grid, "DTFINAPUR", false);
        ADD_FAILURE() << "no error";
    } catch (const tk::Exception& e) {
        EXPECT_STREQ(e.what(), "grid dbgPadrao has no column of field DTFINAPUR");
    }
}

TEST_F(GridHelpersTest, GridTextOfAClosedTableIsEmpty)
{
    // The column still exists but there is no row to read, so the answer is empty text and not the
    // missing-column error.
    table.Close();
    EXPECT_EQ(host::GridText(grid, "DTINIAPUR", false), "");
}

TEST(SetChildEnabled, ReachesEveryControlInsideButNotTheContainer)
{
    tk::TPanel panFiltro(nullptr, "panFiltro");
    tk::TLabel lblFilial(nullptr, "lblFilial");
    tk::TMaskEdit medCdFilial(nullptr, "medCdFilial");
    tk::TPanel inner(nullptr, "inner");
    tk::TEdit edtNmFilial(nullptr, "edtNmFilial");
    lblFilial.SetParent(&panFiltro);
    medCdFilial.SetParent(&panFiltro);
    inner.SetParent(&panFiltro);
    edtNmFilial.SetParent(&inner);
    // Disabled beforehand so that the enabling call has something to change. This edit sits two
    // levels down, inside inner, so it changes only if the walk goes through nested containers.
    edtNmFilial.SetEnabled(false);

    host::SetChildEnabled(panFiltro, true);
    EXPECT_TRUE(edtNmFilial.Enabled());

    host::SetChildEnabled(panFiltro, false);
    EXPECT_TRUE(panFiltro.Enabled());
    // The list type is spelled out because the addresses have different pointer types, from which
    // the compiler could not deduce a common one.
    for (const tk::TControl* c : std::initializer_list<const tk::TControl*>{&lblFilial, &medCdFilial, &inner, &edtNmFilial})
        EXPECT_FALSE(c->Enabled()) << c->Name();
}

}  // namespace
