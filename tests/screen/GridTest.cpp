// The clients grid: how its cells are drawn (mark images, bold principal
// clients), when it edits in place, and which typed characters it drops.

#include <ostream>
#include <string>
#include <vector>

#include "ScreenFixture.h"
#include "host/Consiste.h"
#include "toolkit/Canvas.h"
#include "toolkit/Keys.h"

namespace screentest {
namespace {

using tk::DataSetState;
using tk::DoorResult;
using tk::FontStyle;
using Strings = std::vector<std::string>;

// Shared steps for the grid tests: load clients through the screen, paint the grid into memory,
// and read back fields, options and column positions. The screen is already open when a test body
// starts.
class GridTest : public ScreenTest {
protected:
    tk::TDBGrid& Grid() { return form().dbgPadrao; }

    // Scripts the server's replies, picks branch 0001 as a user would, and checks that every
    // client arrived. The recorded calls are then cleared, so a test sees only those it causes
    // itself. A failing ASSERT here leaves just this helper; the test body carries on.
    void Load(const std::vector<ClientRow>& clients)
    {
        ScriptBranchLoad(clients);
        ASSERT_EQ(ChooseBranch("0001"), DoorResult::Done);
        ASSERT_EQ(form().cdsClienFilial.RecordCount(), static_cast<int>(clients.size()));
        server->ClearCalls();
    }

    // Non-principal clients with the given marks and a final date.
    void LoadMarks(const Strings& marks)
    {
        // Codes are built from the position, so the first row is "000001". The fixed prefix gives
        // six digits for up to nine marks; a tenth would produce the seven-character "0000010".
        std::vector<ClientRow> rows;
        for (std::size_t i = 0; i < marks.size(); ++i)
            rows.push_back(ClientRow{.cdCliente = "00000" + std::to_string(i + 1),
                                     .dtFinApur = Dt("31/03/2024"),
                                     .idCheckClie = marks[i]});
        Load(rows);
    }

    // The grid as a paint shows it.
    tk::TRasterCanvas Paint()
    {
        // Each call paints a new canvas of the grid's current size and returns it by value, so a
        // later change to the grid does not affect a picture already taken.
        tk::TRasterCanvas canvas(Grid().Width(), Grid().Height());
        Grid().PaintTo(canvas);
        return canvas;
    }

    // Reads one field of record recNo, counted from 1. The row scope has to stay alive until the
    // text has been taken; the returned string is a copy that outlives it.
    std::string Field(int recNo, const char* name)
    {
        tk::TClientDataSet::DrawRowScope row(form().cdsClienFilial, recNo);
        return form().cdsClienFilial.FieldByName(name).AsString();
    }

    bool Editing() { return Grid().Options().Contains(tk::GridOption::Editing); }
    // Looks the position up by field name, so the tests do not depend on the order of the columns.
    // The exception is the mark column, which they address directly as index 0.
    int Column(const char* field) { return host::IndiceCol(Grid(), field); }
};

// What a mark cell must show: the cell cleared to `background`, then the
// image (if any) 2 pixels in on the top edge, its olive pixels left as the
// background, cut at the cell's bottom.
void ExpectMarkCell(const tk::TRasterCanvas& canvas, const tk::TRect& cell, const tk::TBitmap* image,
                    tk::TColor background)
{
    // Counts every wrong pixel but describes only the first three, so a misplaced image does not
    // flood the output. The check after the loop still fails on the full count.
    int wrong = 0;
    for (int y = cell.top; y < cell.bottom; ++y)
        for (int x = cell.left; x < cell.right; ++x) {
            tk::TColor expected = background;
            // Translates the cell pixel into image coordinates. At x = cell.left + 1, ix is -1 and
            // the background is expected; at cell.left + 2, ix is 0, the image's first column.
            // There is no inset from the top, so iy starts at 0.
            const int ix = x - cell.left - 2;
            const int iy = y - cell.top;
            // The bounds come before the Pixel call, which therefore runs only with coordinates
            // inside the image. Pixels to the right of or below the image keep the background as
            // their expected colour.
            if (image && ix >= 0 && ix < image->Width() && iy < image->Height() &&
                image->Pixel(ix, iy) != tk::clOlive)
                expected = image->Pixel(ix, iy);
            if (canvas.Pixel(x, y) != expected && ++wrong <= 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << tk::ColorToString(canvas.Pixel(x, y))
                              << ", expected " << tk::ColorToString(expected);
        }
    EXPECT_EQ(wrong, 0);
    // The pixels alone would not show a second image or text that was drawn and then covered, so
    // the recorded drawing operations are compared as well.
    EXPECT_EQ(canvas.ImagesIn(cell), image ? Strings{image->Name()} : Strings{});
    EXPECT_EQ(canvas.TextIn(cell), "");
}

// --- Mark cells ---------------------------------------------------------------

struct MarkImageCase {
    std::string mark;
    const char* image;  // "check", "gray", "uncheck" or none
};

TEST_F(GridTest, EachMarkShowsItsImageOrAClearedCell)
{
    // A blank mark and an empty one differ: " " shows the unchecked image, while "" clears the
    // cell, just like the unknown mark "X".
    const std::vector<MarkImageCase> cases = {
        {"S", "check"}, {"G", "gray"}, {"N", "uncheck"}, {" ", "uncheck"}, {"", nullptr}, {"X", nullptr},
    };
    Strings marks;
    for (const auto& c : cases)
        marks.push_back(c.mark);
    LoadMarks(marks);
    // All six rows must be on screen, because the loop below asks for the cell rectangle of each
    // one.
    ASSERT_GE(Grid().VisibleRowCount(), static_cast<int>(cases.size()));
    // The selection away from the mark column: every mark cell on the
    // column's own colour.
    ASSERT_EQ(Grid().UserCellClick(1, "NMRAZSOCCLIE"), DoorResult::Done);

    const tk::TRasterCanvas canvas = Paint();

    // r counts rows from 0, as CellRect does, whereas UserCellClick and record numbers start at 1.
    for (std::size_t r = 0; r < cases.size(); ++r) {
        SCOPED_TRACE("mark '" + cases[r].mark + "'");
        // Turns the null of a cleared case into an empty text, since a std::string cannot be built
        // from a null pointer. The empty text matches none of the names below and ends as a null
        // bitmap, which ExpectMarkCell takes as no image.
        const std::string image = cases[r].image ? cases[r].image : "";
        const tk::TBitmap* bitmap = image == "check"     ? &form().imgCheck.Picture()
                                    : image == "gray"    ? &form().imgGray.Picture()
                                    : image == "uncheck" ? &form().imgUncheck.Picture()
                                                         : nullptr;
        ExpectMarkCell(canvas, Grid().CellRect(static_cast<int>(r), 0), bitmap, Grid().Columns()[0].Color());
    }
}

// The selected mark cell: the image on the highlight colour, which shows
// through the image's olive background.
TEST_F(GridTest, SelectedMarkCellShowsItsImageOnTheHighlight)
{
    LoadMarks({"S", "N"});
    // The expected colours rest on this start: column 0 of the first record is selected right
    // after loading, so row 0 is highlighted and row 1 has the normal window colour.
    ASSERT_EQ(Grid().SelectedIndex(), 0);
    ASSERT_EQ(form().cdsClienFilial.RecNo(), 1);

    const tk::TRasterCanvas canvas = Paint();

    ExpectMarkCell(canvas, Grid().CellRect(0, 0), &form().imgCheck.Picture(), tk::clHighlight);
    ExpectMarkCell(canvas, Grid().CellRect(1, 0), &form().imgUncheck.Picture(), tk::clWindow);
}

// A row lower than the image shows its top part only; nothing reaches past
// the cell.
TEST_F(GridTest, MarkImageIsCutAtTheCellsHeightNotStretched)
{
    LoadMarks({"S", "S"});
    Grid().SetRowHeight(10);
    // Taken after the row height changes, because the rectangle depends on it. The second row is
    // used since the first holds the selection and would be highlighted.
    const tk::TRect cell = Grid().CellRect(1, 0);

    const tk::TRasterCanvas canvas = Paint();

    ExpectMarkCell(canvas, cell, &form().imgCheck.Picture(), tk::clWindow);
    // Rectangles exclude their bottom edge, so y = cell.bottom is the first pixel line below the
    // cell. Any overflow of the image would appear there.
    for (int x = cell.left; x < cell.right; ++x)
        EXPECT_EQ(canvas.Pixel(x, cell.bottom), tk::clWindow) << "x = " << x;
    // Draws are matched by their top edge, and the loop would pass silently if none matched. The
    // flag makes a missing draw a failure.
    bool drawn = false;
    for (const auto& draw : canvas.ImageDraws())
        if (draw.y == cell.top) {
            drawn = true;
            EXPECT_EQ(draw.x, cell.left + 2);
            // The clip spans the full image width, from 2 to 18 pixels past the cell's left edge,
            // which makes 16. In height it ends at the cell's bottom, so the image is cut there
            // and not scaled.
            EXPECT_EQ(draw.clip, (tk::TRect{cell.left + 2, cell.top, cell.left + 18, cell.bottom}));
        }
    EXPECT_TRUE(drawn);
}

TEST_F(GridTest, EmptyListKeepsTheBlankRowBlank)
{
    Load({});

    const tk::TRasterCanvas canvas = Paint();

    // Goes through the mark column as well as the text columns: with no record, neither an image
    // nor a text may be drawn in row 0.
    for (int c = 0; c < Grid().Columns().Count(); ++c) {
        const tk::TRect cell = Grid().CellRect(0, c);
        EXPECT_EQ(canvas.ImagesIn(cell), Strings{}) << "column " << c;
        EXPECT_EQ(canvas.TextIn(cell), "") << "column " << c;
    }
}

// --- Text cells -----------------------------------------------------------------

// A principal client's row in bold, each cell with the field's edit text 2
// pixels in and down; other rows lose a bold the column would give them,
// and every other style of the column stays.
TEST_F(GridTest, PrincipalClientsAreBoldAndOtherStylesStay)
{
    // The first row is principal and the second is not, so a single paint covers both styles. The
    // second also has an 11-digit number with type "F", which is displayed in a different format
    // from the first row's 14 digits.
    Load({ClientRow{.cdCliente = "000001", .nmRazSocClie = "Principal", .idClienPrin = "S"},
          ClientRow{.cdCliente = "000002", .nrInsJurClie = "12345678901", .nmRazSocClie = "Outro",
                    .dtFinApur = Dt("30/04/2024"), .idTpIJurClie = "F"}});
    ASSERT_EQ(Field(1, "IDCLIENPRIN"), "S");
    // Bold is put on the column itself, together with italic and underline. Only then can the test
    // show that a non-principal row loses the bold but keeps the other two.
    tk::TFont styled = Grid().Columns()[Column("NMRAZSOCCLIE")].Font();
    styled.style = {FontStyle::Bold, FontStyle::Italic, FontStyle::Underline};
    Grid().Columns()[Column("NMRAZSOCCLIE")].SetFont(styled);

    const tk::TRasterCanvas canvas = Paint();

    struct Expected {
        int row;
        const char* field;
        std::string text;
        tk::TFontStyles style;
    };
    // Rows count from 0 here. In row 0 bold is expected even where the column's font was left
    // alone; in row 1 the name column keeps italic and underline only. The texts are the formatted
    // ones, such as 123.456.789-01 for the stored 12345678901.
    const Expected expected[] = {
        {0, "NRINSJURCLIE", "12.345.678/0001-95", {FontStyle::Bold}},
        {0, "NMRAZSOCCLIE", "Principal", {FontStyle::Bold, FontStyle::Italic, FontStyle::Underline}},
        {0, "DTINIAPUR", "15/03/2024", {FontStyle::Bold}},
        {0, "DTFINAPUR", "31/03/2024", {FontStyle::Bold}},
        {1, "NRINSJURCLIE", "123.456.789-01", {}},
        {1, "NMRAZSOCCLIE", "Outro", {FontStyle::Italic, FontStyle::Underline}},
        {1, "DTINIAPUR", "15/03/2024", {}},
        {1, "DTFINAPUR", "30/04/2024", {}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(std::string(e.field) + " of row " + std::to_string(e.row + 1));
        const tk::TRect cell = Grid().CellRect(e.row, Column(e.field));
        const auto runs = canvas.TextRunsIn(cell);
        // Exactly one run per cell is required, both so that runs[0] exists and so that a default
        // text drawn underneath would be noticed.
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].text, e.text);
        EXPECT_EQ(runs[0].x, cell.left + 2);
        EXPECT_EQ(runs[0].y, cell.top + 2);
        EXPECT_EQ(runs[0].clip, cell);
        EXPECT_EQ(runs[0].font.style, e.style);
    }
    // The principal client's mark looks like any other.
    ExpectMarkCell(canvas, Grid().CellRect(0, 0), &form().imgUncheck.Picture(), tk::clHighlight);
}

// --- Editing in place ------------------------------------------------------------

enum class Move { ClickMark, ClickInscricao, ClickDate, Left, Right, Tab, ShiftTab, EditCommand };

// One way of reaching a column. selected and editing describe the state after the move, whereas
// from has to be established and checked before it.
struct ColumnCase {
    const char* name;
    const char* from;  // the column selected first (by a click)
    Move move;
    const char* selected;
    bool editing;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name in its
// messages, instead of the raw bytes of the struct.
void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }

const ColumnCase kColumnCases[] = {
    {"ClickOnTheMarkColumn", "NMRAZSOCCLIE", Move::ClickMark, "IDCHECKCLIE", false},
    {"ClickOnTheRegistrationNumber", "NMRAZSOCCLIE", Move::ClickInscricao, "NRINSJURCLIE", true},
    {"ClickOnADate", "NMRAZSOCCLIE", Move::ClickDate, "DTINIAPUR", true},
    {"LeftArrowToTheMarkColumn", "NRINSJURCLIE", Move::Left, "IDCHECKCLIE", false},
    {"RightArrowOffTheMarkColumn", "IDCHECKCLIE", Move::Right, "NRINSJURCLIE", true},
    {"TabOffTheMarkColumn", "IDCHECKCLIE", Move::Tab, "NRINSJURCLIE", true},
    {"ShiftTabToTheMarkColumn", "NRINSJURCLIE", Move::ShiftTab, "IDCHECKCLIE", false},
    {"EditCommandSelectsADate", "IDCHECKCLIE", Move::EditCommand, "DTINIAPUR", true},
};

class ColumnEntry : public GridTest, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(ColumnEntry, EditingIsOffOnlyInTheMarkColumn)
{
    const ColumnCase& c = GetParam();
    Load({ClientRow{.dtFinApur = Dt("31/03/2024")}});
    // The list opens on the mark column; a click there would toggle the mark.
    if (Column(c.from) != Grid().SelectedIndex()) {
        ASSERT_EQ(Grid().UserCellClick(1, std::string_view(c.from)), DoorResult::Done);
    }
    // Both starting conditions are fatal: if the selection or the editing option were already
    // wrong here, the result after the move would prove nothing.
    ASSERT_EQ(Grid().SelectedIndex(), Column(c.from));
    ASSERT_EQ(Editing(), Column(c.from) != 0);

    DoorResult result = DoorResult::Done;
    // Clicks go to the grid, while keys are sent to the form and so pass through its key handling
    // on the way. The edit command is a toolbar button that selects the date column by itself.
    switch (c.move) {
    case Move::ClickMark: result = Grid().UserCellClick(1, "IDCHECKCLIE"); break;
    case Move::ClickInscricao: result = Grid().UserCellClick(1, "NRINSJURCLIE"); break;
    case Move::ClickDate: result = Grid().UserCellClick(1, "DTINIAPUR"); break;
    case Move::Left: result = form().UserKey(tk::VK_LEFT); break;
    case Move::Right: result = form().UserKey(tk::VK_RIGHT); break;
    case Move::Tab: result = form().UserKey(tk::VK_TAB); break;
    case Move::ShiftTab: result = form().UserKey(tk::VK_TAB, {tk::ShiftFlag::Shift}); break;
    case Move::EditCommand: result = form().sbtAlterar.UserClick(); break;
    }

    EXPECT_EQ(result, DoorResult::Done);
    EXPECT_EQ(Grid().SelectedIndex(), Column(c.selected));
    EXPECT_EQ(Editing(), c.editing);
}

INSTANTIATE_TEST_SUITE_P(Table, ColumnEntry, ::testing::ValuesIn(kColumnCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One typing attempt. Dates are typed as bare digits and read back with separators: 05022024
// becomes 05/02/2024. stateAfter tells whether the dataset entered edit mode.
struct TypingCase {
    const char* name;
    const char* field;
    std::string typed;
    std::string valueAfter;
    DataSetState stateAfter;
};

void PrintTo(const TypingCase& c, std::ostream* os) { *os << c.name; }

// In the two refused cases the expected value is the one ClientRow supplies by default, and the
// dataset stays in Browse: a dropped character does not even begin an edit.
const TypingCase kTypingCases[] = {
    {"RegistrationNumberRefusesTyping", "NRINSJURCLIE", "999", "12345678000195", DataSetState::Browse},
    {"NameRefusesTyping", "NMRAZSOCCLIE", "Outro", "Cliente Um", DataSetState::Browse},
    {"StartDateTakesTyping", "DTINIAPUR", "05022024", "05/02/2024", DataSetState::Edit},
    {"FinalDateTakesTyping", "DTFINAPUR", "29022024", "29/02/2024", DataSetState::Edit},
};

class Typing : public GridTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(Typing, OnlyFieldsWithoutTheTypingFlagTakeCharacters)
{
    const TypingCase& c = GetParam();
    Load({ClientRow{.dtFinApur = Dt("31/03/2024")}});

    // Done is expected for the refusing columns too, so this result does not show whether the
    // characters were taken. The field value and the dataset state below do.
    ASSERT_EQ(Grid().UserEditCell(std::string_view(c.field), c.typed), DoorResult::Done);

    // In-place editing is on even in the columns that refuse typing. The refusal depends on the
    // field and not on the grid option, which is switched off for the mark column.
    EXPECT_TRUE(Editing());
    EXPECT_EQ(Field(1, c.field), c.valueAfter);
    EXPECT_EQ(form().cdsClienFilial.State(), c.stateAfter);
    EXPECT_EQ(Errors(), Strings{});
}

INSTANTIATE_TEST_SUITE_P(Table, Typing, ::testing::ValuesIn(kTypingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The base form's key handling still runs before the filter: Enter moves on
// from a date under edit to the next column.
TEST_F(GridTest, EnterInADateMovesToTheNextColumn)
{
    Load({ClientRow{.dtFinApur = Dt("31/03/2024")}});
    ASSERT_EQ(form().sbtAlterar.UserClick(), DoorResult::Done);
    // Confirms the starting column, so that the final check really shows a move of one column to
    // the right.
    ASSERT_EQ(Grid().SelectedIndex(), Column("DTINIAPUR"));

    ASSERT_EQ(form().UserKey(tk::VK_RETURN), DoorResult::Done);

    EXPECT_EQ(Grid().SelectedIndex(), Column("DTFINAPUR"));
    EXPECT_TRUE(Editing());
}

// While no list is open the selected column has no field: keys and typing
// change nothing and nothing is drawn into the cells.
TEST_F(ScreenTestClosed, GridWithoutAListChangesNothing)
{
    // A fixed branch makes the opening itself attempt the load, and the unregistered branch makes
    // that load fail. The screen is then open with its client dataset still closed.
    host::SetSetting("ModuFili", "S");
    host::SetSetting("FiliProcFat", "0003");
    BranchScript unregistered;
    unregistered.registered = false;
    ScriptBranchLoad(unregistered);
    OpenScreen();
    tk::TDBGrid& grid = form().dbgPadrao;
    ASSERT_FALSE(form().cdsClienFilial.Active());
    // The keys below are sent to the form, so the grid must hold the focus for them to concern it.
    ASSERT_EQ(grid.UserFocus(), DoorResult::Done);

    EXPECT_EQ(form().UserKey(tk::VK_RIGHT), DoorResult::Done);
    EXPECT_EQ(form().UserChar(U'1'), DoorResult::Done);
    EXPECT_EQ(form().UserKey(tk::VK_RETURN), DoorResult::Done);

    // The right arrow and Enter would normally leave the mark column, as the tests above show, so
    // index 0 means that both had no effect.
    EXPECT_EQ(grid.SelectedIndex(), 0);
    EXPECT_FALSE(grid.Options().Contains(tk::GridOption::Editing));
    tk::TRasterCanvas canvas(grid.Width(), grid.Height());
    grid.PaintTo(canvas);
    EXPECT_TRUE(canvas.ImageDraws().empty());
}

// After every save and cancel the mark column is selected with editing off.
TEST_F(GridTest, SaveAndCancelReturnToTheMarkColumn)
{
    Load({ClientRow{.dtFinApur = Dt("31/03/2024")}});
    // Registered before the confirm click, this answers GetDtApurBloq with a packet built from an
    // empty list.
    server->Handle("GetDtApurBloq", [](const auto&) {
        return standin::Reply::WithPacket(DtApurBloqPacket({}));
    });

    // Typing leaves the selection on the date column with editing on, so the checks after the
    // confirm can hold only if saving moves back to column 0 and switches editing off.
    ASSERT_EQ(Grid().UserEditCell("DTFINAPUR", "30042024"), DoorResult::Done);
    ASSERT_EQ(form().sbtConfirmar.UserClick(), DoorResult::Done);
    EXPECT_EQ(Field(1, "DTFINAPUR"), "30/04/2024");
    EXPECT_EQ(Grid().SelectedIndex(), 0);
    EXPECT_FALSE(Editing());

    // The typed 01/04/2024 must be discarded by the cancel, bringing back the loaded 15/03/2024.
    // The final date saved earlier is not touched by this second edit.
    ASSERT_EQ(Grid().UserEditCell("DTINIAPUR", "01042024"), DoorResult::Done);
    ASSERT_EQ(form().sbtCancelar.UserClick(), DoorResult::Done);
    EXPECT_EQ(Field(1, "DTINIAPUR"), "15/03/2024");
    EXPECT_EQ(Grid().SelectedIndex(), 0);
    EXPECT_FALSE(Editing());
}

}  // namespace
}  // namespace screentest
