// The data grid: click order, keys, the cell editor, titles, painting under
// the draw-row scope, and the navigator and data-aware text beside it.

#include <algorithm>
#include <memory>
#include <gtest/gtest.h>

#include "ControlSupport.h"

using namespace tk;
using ctltest::TestForm;

namespace {

// The dialog base is constructed before the form and destroyed after it, so scripted answers are
// in place for the form's whole life. Within the class, form has to stay declared before grid,
// because grid is a reference to one of its members.
class GridTest : public ::testing::Test, public ctltest::DialogFixture {
protected:
    void SetUp() override
    {
        form.Show();
        form.cdsClienFilial.LoadFromPacket(ctltest::ClientPacket(3));
        form.dbgPadrao.UserFocus();
        // Take returns the logged events and empties the log, so what showing, loading and
        // focusing produced does not leak into a test's expected list.
        form.Take();
        // The handler logs the index as it reads it during the event, which proves that the
        // selection has already changed when column enter fires.
        grid.OnColEnter = [this](TObject&) { form.log.push_back("colenter " + std::to_string(grid.SelectedIndex())); };
        grid.OnCellClick = [this](TColumn& c) {
            form.log.push_back("cellclick " + c.FieldName() + " row " + std::to_string(form.cdsClienFilial.RecNo()));
        };
        form.cdsClienFilial.OnAfterScroll = [this](TClientDataSet& ds) {
            form.log.push_back("scroll " + std::to_string(ds.RecNo()));
        };
    }
    TestForm form;
    TDBGrid& grid = form.dbgPadrao;
};

// The order matters to screens: a click handler reads the dataset, so the cursor must already be
// on the clicked row. The logged text "cellclick DTFINAPUR row 3" takes its 3 from RecNo at the
// time of the click.
TEST_F(GridTest, CellClickMovesTheCursorThenEntersTheColumnThenClicks)
{
    EXPECT_EQ(grid.UserCellClick(3, "DTFINAPUR"), DoorResult::Done);
    EXPECT_EQ(form.Take(), (std::vector<std::string>{"scroll 3", "colenter 2", "cellclick DTFINAPUR row 3"}));
    EXPECT_EQ(grid.CurrentRow(), 3);
    // Same column again: no column enter.
    grid.UserCellClick(1, 2);
    EXPECT_EQ(form.Take(), (std::vector<std::string>{"scroll 1", "cellclick DTFINAPUR row 1"}));
}

TEST_F(GridTest, ClickOnAClosedTableOnlyFocuses)
{
    // Focus goes to another control first, so that the click on the grid has an enter event to
    // cause. Take then runs after Close and clears whatever the move and the closing logged.
    form.medCdFilial.UserFocus();
    form.cdsClienFilial.Close();
    form.Take();
    // With the table closed there is no selected field, so callers have to check for null before
    // using it.
    EXPECT_EQ(grid.SelectedField(), nullptr);
    EXPECT_EQ(grid.UserCellClick(1, 0), DoorResult::Done);
    EXPECT_EQ(grid.UserTitleClick(0), DoorResult::Done);
    const auto log = form.Take();
    EXPECT_EQ(log.back(), "enter dbgPadrao");
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& s) { return s.rfind("cellclick", 0) == 0; }), 0);
}

TEST_F(GridTest, TitleClickRunsTheTitleHandler)
{
    std::string clicked;
    grid.OnTitleClick = [&](TColumn& c) { clicked = c.FieldName(); };
    EXPECT_EQ(grid.UserTitleClick("IDCHECKCLIE"), DoorResult::Done);
    EXPECT_EQ(clicked, "IDCHECKCLIE");
}

TEST_F(GridTest, TitleCaptionFallsBackToTheFieldsDisplayLabel)
{
    EXPECT_EQ(grid.Columns()[1].Title().Caption(), "Razão Social");
    EXPECT_EQ(grid.Columns()[2].Title().Caption(), "Data Final Apuração");
    EXPECT_EQ(grid.Columns()[0].Title().Caption(), "IDCHECKCLIE");
}

// Traced from column 0: Tab to 1, Tab to 2, Shift+Tab back to 1, Down to record 2 in the same
// column, Left to 0. The row change gives a scroll event and no column enter.
TEST_F(GridTest, TabAndArrowsMoveTheSelectionFiringColumnEnter)
{
    form.UserKey(VK_TAB);
    form.UserKey(VK_TAB);
    form.UserKey(VK_TAB, {ShiftFlag::Shift});
    form.UserKey(VK_DOWN);
    form.UserKey(VK_LEFT);
    EXPECT_EQ(form.Take(), (std::vector<std::string>{"colenter 1", "colenter 2", "colenter 1", "scroll 2", "colenter 0"}));
    EXPECT_EQ(form.ActiveControl(), &grid);  // the grid keeps Tab for itself
}

// The key is passed by reference, and setting it to 0 consumes it. Codes 40, 38 and 32 are Down,
// Up and Space; after keydown 38 no scroll follows, so the cursor stays on record 2. Space also
// reaches key press because it is a character, while the arrows do not.
TEST_F(GridTest, ScreenKeyHandlersRunBeforeTheGridsOwnHandling)
{
    grid.OnKeyDown = [&](TObject&, std::uint16_t& key, TShiftState) {
        form.log.push_back("keydown " + std::to_string(key));
        if (key == VK_UP)
            key = 0;  // taken by the screen: the grid does not move
    };
    grid.OnKeyPress = [&](TObject&, char32_t& key) { form.log.push_back("keypress " + std::to_string(key)); };
    form.UserKey(VK_DOWN);
    form.UserKey(VK_UP);
    form.UserKey(VK_SPACE);
    EXPECT_EQ(form.Take(), (std::vector<std::string>{"keydown 40", "scroll 2", "keydown 38", "keydown 32", "keypress 32"}));
}

TEST_F(GridTest, DownPastTheLastRowAppendsOnlyWhileEditingIsOn)
{
    form.cdsClienFilial.Last();
    form.UserKey(VK_DOWN);
    EXPECT_EQ(form.cdsClienFilial.State(), DataSetState::Browse);
    grid.SetOption(GridOption::Editing, true);
    form.UserKey(VK_DOWN);
    EXPECT_EQ(form.cdsClienFilial.State(), DataSetState::Insert);
    // Escape cancels the new row before it was ever posted, which is why the count is still 3
    // afterwards.
    form.UserKey(VK_ESCAPE);
    EXPECT_EQ(form.cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_EQ(form.cdsClienFilial.RecordCount(), 3);
}

// Abort is the silent way to refuse an operation: the exception ends the insert, the key call
// reports Aborted, and the dialog history stays empty because no error box is shown.
TEST_F(GridTest, AnAbortedInsertIsQuiet)
{
    grid.SetOption(GridOption::Editing, true);
    form.cdsClienFilial.OnBeforeInsert = [](TClientDataSet&) { Abort(); };
    EXPECT_EQ(form.UserKey(VK_INSERT), DoorResult::Aborted);
    EXPECT_TRUE(dialogs.History().empty());
    EXPECT_EQ(form.cdsClienFilial.RecordCount(), 3);
}

TEST_F(GridTest, CtrlDeleteAsksTheToolkitsOwnQuestion)
{
    // One answer is queued for two questions. The first delete is cancelled and keeps 3 records;
    // the second finds the queue empty, is taken as OK and leaves 2.
    dialogs.QueueAnswer(1);  // Cancel
    form.UserKey(VK_DELETE, {ShiftFlag::Ctrl});
    EXPECT_EQ(form.cdsClienFilial.RecordCount(), 3);
    form.UserKey(VK_DELETE, {ShiftFlag::Ctrl});  // OK
    EXPECT_EQ(form.cdsClienFilial.RecordCount(), 2);
    ASSERT_EQ(dialogs.History().size(), 2u);
    EXPECT_EQ(dialogs.History()[0].request.kind, DialogKind::Confirmation);
    EXPECT_EQ(dialogs.History()[0].request.text, "Excluir registro?");
    EXPECT_EQ(form.ActiveControl(), &grid);
}

// The digits pass through the field's mask, which supplies the slashes. Its middle part is 1, so
// the slashes are part of the text handed to the field: 31012024 is committed as 31/01/2024.
TEST_F(GridTest, EditCellTypesThroughTheFieldsMaskAndCommitsWithoutPosting)
{
    form.cdsClienFilial.FieldByName("DTFINAPUR").SetEditMask("!99/99/0000;1;_");
    std::string committed;
    // The handler passes the text on with SetAsString. Without that call the CellText check at the
    // end would have no new value to find.
    form.cdsClienFilial.FieldByName("DTFINAPUR").OnSetText = [&](TField& f, const std::string& text) {
        committed = text;
        f.SetAsString(text);
    };
    // Editing off: the column is selected, nothing is typed.
    EXPECT_EQ(grid.UserEditCell("DTFINAPUR", "31012024"), DoorResult::Done);
    EXPECT_EQ(committed, "");
    EXPECT_EQ(form.Take(), (std::vector<std::string>{"colenter 2"}));

    grid.SetOption(GridOption::Editing, true);
    // The stray letter is refused by its digit slot and the digits after it still go in, so the
    // date comes out complete.
    EXPECT_EQ(grid.UserEditCell("DTFINAPUR", "31a012024"), DoorResult::Done);
    EXPECT_EQ(committed, "31/01/2024");
    EXPECT_EQ(form.cdsClienFilial.State(), DataSetState::Edit);  // typed, committed, not posted
    EXPECT_EQ(form.cdsClienFilial.RecNo(), 1);
    EXPECT_EQ(grid.CellText(1, 2), "31/01/2024");
}

// Every character is zeroed before the editor sees it. The row therefore never enters Edit, and
// the field keeps its loaded text.
TEST_F(GridTest, CharactersDiscardedByKeyPressAreNotTyped)
{
    grid.SetOption(GridOption::Editing, true);
    grid.OnKeyPress = [](TObject&, char32_t& key) { key = 0; };
    grid.UserEditCell("NMRAZSOCCLIE", "Novo");
    EXPECT_EQ(form.cdsClienFilial.FieldByName("NMRAZSOCCLIE").AsString(), "Cliente 1");
    EXPECT_EQ(form.cdsClienFilial.State(), DataSetState::Browse);
}

// Escape works in two steps. The first puts the field's text back in the editor but leaves the row
// in Edit; the second cancels the row and returns the table to Browse. The typed X replaces the
// whole name because the editor opens with its text selected.
TEST_F(GridTest, EscapeDropsTheEditorTextThenCancelsTheRow)
{
    grid.SetOption(GridOption::Editing, true);
    grid.UserCellClick(1, "NMRAZSOCCLIE");
    form.UserChar(U'X');
    EXPECT_TRUE(grid.EditorMode());
    EXPECT_EQ(grid.EditorText(), "X");
    form.UserKey(VK_ESCAPE);
    EXPECT_EQ(grid.EditorText(), "Cliente 1");
    EXPECT_EQ(form.cdsClienFilial.State(), DataSetState::Edit);
    form.UserKey(VK_ESCAPE);
    EXPECT_EQ(form.cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_EQ(form.cdsClienFilial.FieldByName("NMRAZSOCCLIE").AsString(), "Cliente 1");
}

// A post from a button that takes no focus (the confirm command) still
// stores what the clerk typed into the cell and never committed.
TEST_F(GridTest, APostTakesTheCellEditorsUncommittedText)
{
    grid.SetOption(GridOption::Editing, true);
    grid.UserCellClick(1, "NMRAZSOCCLIE");
    form.UserChar(U'X');
    ASSERT_EQ(form.cdsClienFilial.State(), DataSetState::Edit);
    // Typing has put the row in Edit, but the text still lives in the editor alone. Post has to
    // fetch it before storing, or the typed X would be lost.
    EXPECT_EQ(form.cdsClienFilial.FieldByName("NMRAZSOCCLIE").AsString(), "Cliente 1");

    form.cdsClienFilial.Post();

    EXPECT_EQ(form.cdsClienFilial.State(), DataSetState::Browse);
    EXPECT_EQ(form.cdsClienFilial.FieldByName("NMRAZSOCCLIE").AsString(), "X");
}

TEST_F(GridTest, RowGeometryFollowsTheGridHeight)
{
    // With no alignment the explicit bounds decide the size, and the pixel sums below depend on
    // it.
    grid.SetAlign(TAlign::None);
    grid.SetBounds(0, 0, 597, 133);
    grid.SetOption(GridOption::Indicator, false);
    // 129 pixels inside the border; the title row takes 17 + 1, each row 17 + 1.
    EXPECT_EQ(grid.VisibleRowCount(), 6);
    grid.SetOption(GridOption::Titles, false);
    // Without the title row, 129 / 18 gives 7.
    EXPECT_EQ(grid.VisibleRowCount(), 7);
    grid.SetOption(GridOption::Titles, true);
    form.cdsClienFilial.LoadFromPacket(ctltest::ClientPacket(20));
    EXPECT_EQ(grid.TopRow(), 1);
    form.cdsClienFilial.SetRecNo(10);
    // The grid scrolls just far enough to show the current record as the last visible row: 10 - 6
    // + 1 = 5. In the same way record 20 gives 15 below.
    EXPECT_EQ(grid.TopRow(), 5);
    EXPECT_EQ(grid.VisibleRecNos(), (std::vector<int>{5, 6, 7, 8, 9, 10}));
    {
        // The dataset moves at once, but the grid keeps its old row until this object leaves its
        // scope. Only then does it catch up, which the checks after the brace rely on.
        ControlsDisabled off(form.cdsClienFilial);
        form.cdsClienFilial.SetRecNo(20);
        EXPECT_EQ(grid.CurrentRow(), 10);  // the grid does not follow while controls are disabled
    }
    EXPECT_EQ(grid.CurrentRow(), 20);
    EXPECT_EQ(grid.TopRow(), 15);
    const TRect cell = grid.CellRect(0, 1);
    // The second column starts after the first one's 18 pixels and its line. The top is the
    // title's 17 + 1, and the bottom is 18 + 17 = 35.
    EXPECT_EQ(cell, (TRect{19, 18, 19 + 218, 35}));  // no indicator: 18 + 1 for the first column
}

TEST_F(GridTest, ScrollBarsTakeTheirRoomAndMoveTheCursor)
{
    grid.SetAlign(TAlign::None);
    grid.SetOption(GridOption::Indicator, false);
    grid.SetBounds(0, 0, 597, 133);
    form.cdsClienFilial.LoadFromPacket(ctltest::ClientPacket(40));
    EXPECT_FALSE(grid.VertScrollBarShown());  // headless: no bars, the whole area
    grid.SetScrollBarSize(16);
    EXPECT_TRUE(grid.VertScrollBarShown());
    // The 4 is the border, 2 pixels on each side, and the 16 is the vertical bar, leaving 577.
    EXPECT_EQ(grid.DataWidth(), 597 - 4 - 16);
    EXPECT_FALSE(grid.HorzScrollBarShown());  // 344 pixels of columns fit
    EXPECT_EQ(grid.VisibleRowCount(), 6);

    // The bar dragged to a row, the wheel by rows: the cursor follows, within the table.
    struct Case { const char* what; int to; bool absolute; int recNo; };
    // The cases run in sequence on one table, so a relative step starts where the previous case
    // ended: 25 + 3 = 28, then 28 - 30 stops at 1. Reordering them changes the expected record
    // numbers.
    const Case cases[] = {
        {"bar to 25", 25, true, 25}, {"wheel down 3", 3, false, 28}, {"wheel up 30", -30, false, 1},
        {"bar past the end", 99, true, 40}, {"bar before the start", -5, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.absolute ? grid.UserScrollTo(c.to) : grid.UserScrollBy(c.to), DoorResult::Done);
        EXPECT_EQ(form.cdsClienFilial.RecNo(), c.recNo);
        EXPECT_EQ(grid.CurrentRow(), c.recNo);
        const auto shown = grid.VisibleRecNos();
        // Moving the cursor is not enough: the new record must also be among the rows the grid
        // shows.
        EXPECT_NE(std::find(shown.begin(), shown.end(), c.recNo), shown.end());
    }

    // Columns wider than the room: the horizontal bar takes a row's height
    // and scrolls the columns by pixels.
    grid.Columns()[1].SetWidth(500);
    ASSERT_TRUE(grid.HorzScrollBarShown());
    // The bar takes 16 of the 129 pixels and the title 18, so 95 / 18 leaves 5 rows.
    EXPECT_EQ(grid.VisibleRowCount(), 5);
    EXPECT_EQ(grid.UserScrollHorz(1000), DoorResult::Done);
    // The request for 1000 is limited to the point where the last column ends at the right edge.
    // Cell rectangles move left by the same offset, so the first one starts at a negative
    // position.
    EXPECT_EQ(grid.LeftOffset(), grid.ContentWidth() - grid.DataWidth());
    EXPECT_EQ(grid.CellRect(0, 0).left, -grid.LeftOffset());
    // A wider grid ends the scroll.
    grid.SetBounds(0, 0, 900, 133);
    EXPECT_FALSE(grid.HorzScrollBarShown());
    EXPECT_EQ(grid.LeftOffset(), 0);
    EXPECT_EQ(grid.VisibleRowCount(), 6);
}

TEST_F(GridTest, TitleBorderDragResizesAColumnOnlyWithColumnResize)
{
    grid.SetOption(GridOption::ColumnResize, true);
    EXPECT_EQ(grid.UserResizeColumn(1, 300), DoorResult::Done);
    EXPECT_EQ(grid.Columns()[1].Width(), 300);
    EXPECT_EQ(grid.UserResizeColumn(1, -20), DoorResult::Done);
    // A width dragged below zero stops at 1 pixel.
    EXPECT_EQ(grid.Columns()[1].Width(), 1);
    grid.SetOption(GridOption::ColumnResize, false);
    // Done means the gesture was accepted, not that it had an effect: with the option off the
    // width stays at 1.
    EXPECT_EQ(grid.UserResizeColumn(1, 300), DoorResult::Done);
    EXPECT_EQ(grid.Columns()[1].Width(), 1);
}

TEST(Anchors, ChildrenFollowTheirParentsEdgesAsAnchored)
{
    tk::TPanel parent;
    parent.SetBounds(0, 0, 200, 100);
    struct Case { const char* name; tk::TAnchors anchors; TRect after; };
    using K = tk::TAnchorKind;
    // The parent grows by 50 x 30. An edge that is anchored keeps its distance: right alone moves
    // the child from 10 to 60, while left and right together stretch it from 50 to 100 wide. TRect
    // holds edges, whereas SetBounds takes width and height.
    const Case cases[] = {
        {"left top", {K::Left, K::Top}, TRect{10, 10, 60, 30}},
        {"right", {K::Top, K::Right}, TRect{60, 10, 110, 30}},
        {"left right", {K::Left, K::Top, K::Right}, TRect{10, 10, 110, 30}},
        {"bottom", {K::Left, K::Bottom}, TRect{10, 40, 60, 60}},
        {"all", {K::Left, K::Top, K::Right, K::Bottom}, TRect{10, 10, 110, 60}},
    };
    std::vector<std::unique_ptr<tk::TPanel>> children;
    for (const Case& c : cases) {
        children.push_back(std::make_unique<tk::TPanel>());
        children.back()->SetParent(&parent);
        // In the 200 x 100 parent these bounds leave 140 pixels on the right and 70 below. Those
        // distances are what the anchors have to keep.
        children.back()->SetBounds(10, 10, 50, 20);
        children.back()->SetAnchors(c.anchors);
    }
    parent.SetBounds(0, 0, 250, 130);
    for (std::size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(children[i]->BoundsRect(), cases[i].after);
    }
    // Back to the first size: back to the first places.
    parent.SetBounds(0, 0, 200, 100);
    for (auto& child : children)
        EXPECT_EQ(child->BoundsRect(), (TRect{10, 10, 60, 30}));
    // The vector owns the panels and the parent only refers to them, so they are detached before
    // either side is destroyed.
    for (auto& child : children)
        child->SetParent(nullptr);
}

// A parent shrunk below the layout (a child window cascaded to its title
// bar) and grown back gives every anchored child, at every depth, its
// designed place again: the anchors keep distances, never what the
// shrink clamped.
TEST(Anchors, AShrinkBelowTheLayoutAndBackRestoresItExactly)
{
    using K = tk::TAnchorKind;
    tk::TPanel parent;
    parent.SetBounds(0, 0, 400, 300);
    tk::TPanel box;  // the grid's page: anchored on all sides
    box.SetParent(&parent);
    box.SetBounds(8, 40, 384, 200);
    // The distances to keep are 400 - 392 = 8 on the right and 300 - 240 = 60 at the bottom. For
    // the inner panel they are 4 on each side of the box, and for the corner panel 10 and 10.
    box.SetAnchors({K::Left, K::Top, K::Right, K::Bottom});
    tk::TPanel inner;  // the grid inside it
    inner.SetParent(&box);
    inner.SetBounds(4, 4, 376, 192);
    inner.SetAnchors({K::Left, K::Top, K::Right, K::Bottom});
    tk::TPanel corner;  // the navigator: right and bottom
    corner.SetParent(&parent);
    corner.SetBounds(300, 260, 90, 30);
    corner.SetAnchors({K::Right, K::Bottom});

    // At 120 x 28 the box would need a height of 28 - 40 - 60 = -72, which no control can have. If
    // the limited size were taken as the new design, growing back would give wrong places. The
    // rounds share the same panels, so damage from one would also show in the next.
    for (const TRect shrunk : {TRect{0, 0, 120, 28}, TRect{0, 0, 300, 200}, TRect{0, 0, 0, 0}}) {
        SCOPED_TRACE(std::to_string(shrunk.Width()) + "x" + std::to_string(shrunk.Height()));
        parent.SetBounds(0, 0, shrunk.Width(), shrunk.Height());
        parent.SetBounds(0, 0, 400, 300);
        EXPECT_EQ(box.BoundsRect(), (TRect{8, 40, 392, 240}));
        EXPECT_EQ(inner.BoundsRect(), (TRect{4, 4, 380, 196}));
        EXPECT_EQ(corner.BoundsRect(), (TRect{300, 260, 390, 290}));
    }
    // Larger than designed: the distances to the edges stay.
    parent.SetBounds(0, 0, 120, 28);
    parent.SetBounds(0, 0, 600, 500);
    // The edges follow from the designed distances: 600 - 8 = 592 and 500 - 60 = 440. The inner
    // panel depends on the box's new size of 584 x 400, so the change must travel down level by
    // level.
    EXPECT_EQ(box.BoundsRect(), (TRect{8, 40, 592, 440}));
    EXPECT_EQ(inner.BoundsRect(), (TRect{4, 4, 580, 396}));
    EXPECT_EQ(corner.BoundsRect(), (TRect{500, 460, 590, 490}));
    // The layout moving a child is its new place.
    box.SetBounds(10, 40, 580, 400);
    parent.SetBounds(0, 0, 400, 300);
    EXPECT_EQ(box.BoundsRect(), (TRect{10, 40, 390, 240}));
    inner.SetParent(nullptr);
    corner.SetParent(nullptr);
    box.SetParent(nullptr);
}

TEST_F(GridTest, PaintSetsBrushAndFontThenDrawsUnderTheRowScope)
{
    // The option keeps the current row highlighted whether or not the grid has the focus, so the
    // colour checks do not depend on the window's state.
    grid.SetOptions(grid.Options().Without(GridOption::Indicator).With(GridOption::AlwaysShowSelection));
    form.cdsClienFilial.SetRecNo(2);
    struct Seen {
        int recNo;
        std::string mark;
        TColor brush;
        TColor font;
        bool selected;
    };
    std::vector<Seen> seen;
    grid.OnDrawColumnCell = [&](TObject&, const TRect&, int dataCol, TColumn& column, TGridDrawState state) {
        // Recording one column gives one entry per row, so three records make exactly three
        // entries.
        if (dataCol != 0)
            return;
        seen.push_back({form.cdsClienFilial.RecNo(), column.Field()->AsString(), grid.Canvas().Brush().color,
                        grid.Canvas().Font().color, state.Contains(GridDrawFlag::Selected)});
    };
    int scrolls = 0;
    // This replaces the fixture's logging handler with a counter. It is set after SetRecNo, so
    // that move is not counted and any scroll found later comes from painting.
    form.cdsClienFilial.OnAfterScroll = [&](TClientDataSet&) { ++scrolls; };
    TRasterCanvas canvas(grid.Width(), grid.Height());
    grid.PaintTo(canvas);
    ASSERT_EQ(seen.size(), 3u);
    // The handler reads the field of the row being drawn, not of the current record 2. The grid
    // gives it that view of each row without moving the real cursor, as the RecNo and scroll
    // checks below confirm.
    EXPECT_EQ(seen[0].mark, "S");
    EXPECT_EQ(seen[1].mark, "N");
    EXPECT_EQ(seen[0].brush, clWindow);
    EXPECT_EQ(seen[1].brush, clHighlight);
    EXPECT_EQ(seen[1].font, clHighlightText);
    EXPECT_TRUE(seen[1].selected);
    EXPECT_EQ(form.cdsClienFilial.RecNo(), 2);  // the cursor did not move
    EXPECT_EQ(scrolls, 0);
    // Row indexes start at 0 at the top visible row, so row 2 is record 3.
    EXPECT_EQ(canvas.TextIn(grid.CellRect(2, 1)), "Cliente 3");
    EXPECT_EQ(canvas.TextIn(grid.TitleRect(2)), "Data Final Apuração");
}

TEST_F(GridTest, AnEmptyTableDrawsOneBlankRow)
{
    form.cdsClienFilial.LoadFromPacket(ctltest::ClientPacket(0));
    int draws = 0;
    grid.OnDrawColumnCell = [&](TObject&, const TRect&, int, TColumn&, TGridDrawState) { ++draws; };
    TRasterCanvas canvas(grid.Width(), grid.Height());
    grid.PaintTo(canvas);
    // The blank row still calls the handler once for each of the three columns, so a draw handler
    // has to cope with a table that has no record.
    EXPECT_EQ(draws, 3);
    EXPECT_EQ(canvas.TextIn(grid.CellRect(0, 1)), "");
}

TEST(Navigator, ButtonsFollowTheTablesState)
{
    ctltest::DialogFixture dialogs;
    TestForm form;
    // The navigator and the text are declared after the form and the dialog fixture, so they are
    // destroyed first, while the form they were given still exists.
    TDBNavigator nav(&form, "dbnPadrao");
    nav.SetParent(&form);
    nav.SetDataSource(&form.dtsPadrao);
    TDBText text(&form, "dbtNome");
    text.SetParent(&form);
    text.SetDataSource(&form.dtsPadrao);
    text.SetDataField("NMRAZSOCCLIE");
    form.Show();
    EXPECT_FALSE(nav.ButtonEnabled(NavigateBtn::First));
    EXPECT_FALSE(nav.ButtonEnabled(NavigateBtn::Insert));
    form.cdsClienFilial.LoadFromPacket(ctltest::ClientPacket(3));
    EXPECT_EQ(text.Caption(), "Cliente 1");
    EXPECT_FALSE(nav.ButtonEnabled(NavigateBtn::Prior));
    EXPECT_TRUE(nav.ButtonEnabled(NavigateBtn::Next));
    EXPECT_TRUE(nav.ButtonEnabled(NavigateBtn::Edit));
    EXPECT_FALSE(nav.ButtonEnabled(NavigateBtn::Post));
    // A click on a disabled button is reported as ignored and has no effect: the Next that follows
    // goes from record 1 to 2.
    EXPECT_EQ(nav.UserClick(NavigateBtn::Prior), DoorResult::IgnoredDisabled);
    EXPECT_EQ(nav.UserClick(NavigateBtn::Next), DoorResult::Done);
    EXPECT_EQ(text.Caption(), "Cliente 2");
    EXPECT_TRUE(nav.ButtonEnabled(NavigateBtn::Prior));
    EXPECT_EQ(nav.UserClick(NavigateBtn::Edit), DoorResult::Done);
    EXPECT_TRUE(nav.ButtonEnabled(NavigateBtn::Post));
    EXPECT_TRUE(nav.ButtonEnabled(NavigateBtn::Cancel));
    EXPECT_FALSE(nav.ButtonEnabled(NavigateBtn::Insert));
    // Cancel brings the table back to Browse, so the delete below acts on a record that is not
    // being edited.
    EXPECT_EQ(nav.UserClick(NavigateBtn::Cancel), DoorResult::Done);
    // Answer 1 is Cancel, so the question is asked and recorded but the count stays at 3.
    dialogs.dialogs.QueueAnswer(1);
    EXPECT_EQ(nav.UserClick(NavigateBtn::Delete), DoorResult::Done);
    EXPECT_EQ(form.cdsClienFilial.RecordCount(), 3);
    EXPECT_EQ(dialogs.dialogs.History().at(0).request.text, "Excluir registro?");
    {
        ControlsDisabled off(form.cdsClienFilial);
        form.cdsClienFilial.Next();
        EXPECT_EQ(text.Caption(), "Cliente 2");  // the link is silent while controls are disabled
    }
    // The end of the scope delivers the change that was held back, and the text jumps to the
    // record the cursor reached in the meantime.
    EXPECT_EQ(text.Caption(), "Cliente 3");
    form.cdsClienFilial.Close();
    EXPECT_EQ(text.Caption(), "");
}

}  // namespace

namespace {

// The cell editor's caret: typing opens it with everything selected, a click
// on the open editor places the caret, the arrows move it, and typing and
// Backspace act where it is.
TEST_F(GridTest, TheCellEditorsCaretIsWhereTheKeysAct)
{
    form.cdsClienFilial.FieldByName("DTFINAPUR").SetEditMask("!99/99/0000;1;_");
    grid.SetOption(GridOption::Editing, true);
    grid.UserCellClick(1, "DTFINAPUR");
    // The click that places a caret is called with a column index, so the index is kept from the
    // click made by field name.
    const int column = grid.SelectedIndex();
    form.UserChar(U'3');
    // The first character replaces the selected text, so nothing of the old date remains and the
    // mask's blanks fill the other slots.
    EXPECT_EQ(grid.EditorText(), "3_/__/____");
    EXPECT_EQ(grid.EditorCaret(), 1);
    for (char32_t ch : std::u32string(U"1012024"))
        form.UserChar(ch);
    EXPECT_EQ(grid.EditorText(), "31/01/2024");
    // The seven further digits step over both slashes, and the caret ends behind the tenth
    // character.
    EXPECT_EQ(grid.EditorCaret(), 10);
    // A click in the month: typing overwrites there.
    ASSERT_EQ(grid.UserCellClick(1, column, 3), DoorResult::Done);
    EXPECT_EQ(grid.EditorSelLength(), 0);
    EXPECT_EQ(grid.EditorCaret(), 3);
    form.UserChar(U'0');
    form.UserChar(U'2');
    EXPECT_EQ(grid.EditorText(), "31/02/2024");
    EXPECT_EQ(grid.EditorCaret(), 5);
    // Left twice, then Backspace clears the character left of the caret.
    form.UserKey(VK_LEFT);
    form.UserKey(VK_LEFT);
    EXPECT_EQ(grid.EditorCaret(), 3);
    // The character left of position 3 is a slash, which cannot be cleared. Backspace steps over
    // it, blanks the 1 at position 1 and leaves the caret there.
    form.UserKey(VK_BACK);
    EXPECT_EQ(grid.EditorText(), "3_/02/2024");
    EXPECT_EQ(grid.EditorCaret(), 1);
    form.UserKey(VK_END);
    EXPECT_EQ(grid.EditorCaret(), 10);
    form.UserKey(VK_HOME);
    EXPECT_EQ(grid.EditorCaret(), 0);
    EXPECT_EQ(grid.SelectedIndex(), column);  // Home and End stayed in the editor
    // After a commit the whole text is selected again.
    form.UserKey(VK_RETURN);
    EXPECT_EQ(grid.EditorSelStart(), 0);
    EXPECT_EQ(grid.EditorSelLength(), 10);
    EXPECT_EQ(grid.EditorCaret(), 10);
}

TEST_F(GridTest, APlainCellEditorInsertsAtItsCaret)
{
    grid.SetOption(GridOption::Editing, true);
    grid.UserCellClick(1, "NMRAZSOCCLIE");
    const int column = grid.SelectedIndex();
    for (char32_t ch : std::u32string(U"Abc"))
        form.UserChar(ch);
    // With no mask the text shifts to make room: X goes in after A and gives AXbc with the caret
    // at 2. Right moves it to 3, and Backspace removes the b and returns it to 2.
    grid.UserCellClick(1, column, 1);
    form.UserChar(U'X');
    EXPECT_EQ(grid.EditorText(), "AXbc");
    form.UserKey(VK_RIGHT);
    form.UserKey(VK_BACK);
    EXPECT_EQ(grid.EditorText(), "AXc");
    EXPECT_EQ(grid.EditorCaret(), 2);
}

// A box shown by a before-post handler lets the grid repaint while the
// handler runs: each row still paints its own record, not the posted one.
TEST_F(GridTest, APaintInsideABeforePostHandlerDrawsEachRowsOwnRecord)
{
    grid.SetOptions(grid.Options().Without(GridOption::Indicator));
    std::vector<std::string> painted;
    // The handler paints in the middle of the post, when the dataset stands on the edited row. The
    // grid has to look at the other records and then put that row back, which the field read after
    // the loop checks.
    form.cdsClienFilial.OnBeforePost = [&](TClientDataSet&) {
        TRasterCanvas canvas(grid.Width(), grid.Height());
        grid.PaintTo(canvas);
        for (int row = 0; row < 3; ++row)
            painted.push_back(canvas.TextIn(grid.CellRect(row, 1)));
        // The handler itself still reads the row being posted.
        painted.push_back(form.cdsClienFilial.FieldByName("NMRAZSOCCLIE").AsString());
    };
    form.cdsClienFilial.SetRecNo(2);
    form.cdsClienFilial.Edit();
    form.cdsClienFilial.FieldByName("NMRAZSOCCLIE").SetAsString("Segundo");
    form.cdsClienFilial.Post();
    // The second entry is the new text although the post has not finished, because the pending
    // value is what the row shows. The last entry is the handler's own read.
    EXPECT_EQ(painted, (std::vector<std::string>{"Cliente 1", "Segundo", "Cliente 3", "Segundo"}));
}

}  // namespace
