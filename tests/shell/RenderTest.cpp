// The shell mirrors the control model as real widgets, follows it as it
// changes, and sends every input through the toolkit's doors.
#include <chrono>
#include <functional>
#include <thread>
#include <set>

#include <QAction>
#include <QImage>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>

#include "ShellTestSupport.h"
#include "SampleForm.h"
#include "host/Showavi.h"
#include "shell/CallWaiter.h"
#include "shell/ControlViews.h"
#include "shell/GridView.h"
#include "shell/QtCanvas.h"
#include "shell/QtPresenters.h"
#include "toolkit/Exceptions.h"
#include "toolkit/Keys.h"

namespace {

using shelltest::SampleForm;

// Fixture that puts a fresh SampleForm on the shell's window for each test. Tests change the form
// on one side and read the widgets on the other, or send Qt events to the widgets and read the
// form.
class RenderTest : public shelltest::ShellFixture {
protected:
    // The base fixture goes first and the form is shown inside what it prepared. AfterConstruction
    // is called by hand, between the constructor and Show, and Settle comes last so that a test
    // starts from a form already on screen.
    void SetUp() override
    {
        ShellFixture::SetUp();
        form = std::make_unique<SampleForm>();
        form->AfterConstruction();
        form->Show();
        shelltest::Settle();
    }
    // Reverse of SetUp: the form is destroyed while the base fixture's part still stands. In a
    // test that has already reset the form, the reset here does nothing.
    void TearDown() override
    {
        form.reset();
        ShellFixture::TearDown();
    }
    // Looks the widget up again on each call, so no test holds on to a reference across a change
    // of the form.
    shell::GridView& Grid() { return WidgetOf<shell::GridView>(*form, "grid"); }
    /// Clicks a grid cell (visibleRow -1: the title) with real mouse events.
    void ClickCell(int visibleRow, int column, Qt::KeyboardModifiers modifiers = {})
    {
        // Both indexes count from 0 among what is visible. With SampleForm's columns, 0 is MARCA,
        // 1 is ID, 2 is NOME and 3 is DATA, so (2, 2) is the name in the third visible row.
        QTest::mouseClick(&Grid(), Qt::LeftButton, modifiers, Grid().CellCentre(visibleRow, column));
    }
    std::unique_ptr<SampleForm> form;
};

// Walks a table of control names, compares each widget with its control, then checks the window
// around them. Only the named controls are covered, so a new kind of control needs its own row in
// the table.
TEST_F(RenderTest, EveryControlKindBecomesAWidgetAtItsPlace)
{
    struct Case {
        const char* name;
        // Compared with inherits(), which accepts subclasses: a view class of the shell's own
        // passes under the Qt class it derives from. "QWidget" therefore asks for no particular
        // kind of widget.
        const char* qtClass;
    };
    const Case cases[] = {
        {"panTop", "QWidget"},      {"lblName", "QLabel"},       {"medCode", "QLineEdit"},
        {"edtName", "QLineEdit"},   {"sbtRun", "QToolButton"},   {"img", "QLabel"},
        {"gauge", "QProgressBar"},  {"pgc", "QWidget"},          {"tshOne", "QWidget"},
        {"grid", "QWidget"},        {"panBottom", "QWidget"},    {"dbtName", "QLabel"},
        {"nav", "QWidget"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget& w = WidgetOf(*form, c.name);
        EXPECT_TRUE(w.inherits(c.qtClass));
        auto* control = form->Find<tk::TControl>(c.name);
        ASSERT_NE(control, nullptr);
        // QWidget::geometry() is relative to the parent widget, so this holds only if the widgets
        // are nested as the controls are. medCode, for example, is at (45, 6) within panTop, not
        // within the form.
        EXPECT_EQ(w.geometry(), QRect(control->Left(), control->Top(), control->Width(), control->Height()));
        // isVisibleTo asks whether the widget would show if the form's view did, so the answer
        // depends on the form's own controls and not on the state of the windows around it.
        EXPECT_EQ(w.isVisibleTo(&ViewOf(*form)), control->Showing());
    }
    // The sheet of the inactive page is not shown; the window has the form's place and caption.
    EXPECT_FALSE(WidgetOf(*form, "tshTwo").isVisibleTo(&ViewOf(*form)));
    QMdiSubWindow* sub = ViewOf(*form).SubWindow();
    ASSERT_NE(sub, nullptr);
    // The numbers are those of SetBounds in SampleForm's constructor: left 20, top 10, width 627,
    // height 330. They apply to the whole child window, frame included.
    EXPECT_EQ(sub->geometry(), QRect(20, 10, 627, 330));
    EXPECT_EQ(sub->windowTitle(), QString("Amostra"));
    EXPECT_TRUE(sub->isVisible());
}

// Each case changes the model through one call or two and then looks at the widget. The cases
// share one form and run in the order listed, so each change is still in force for the cases after
// it.
TEST_F(RenderTest, WidgetsFollowTheModelAsItChanges)
{
    struct Case {
        const char* what;
        // Touches the model only; the widget must follow without being told by the test.
        std::function<void()> change;
        // Reads the widget only, and finds it by name at the time of the check.
        std::function<bool()> shown;
    };
    // The gauge shows a percentage: progress 1 of 4 gives 25, and a maximum of 0 must give 0. The
    // page case must come before the one that disables tshTwo, since it makes that sheet active.
    const std::vector<Case> cases = {
        {"disabled edit", [&] { form->edtName.SetEnabled(false); },
         [&] { return !WidgetOf(*form, "edtName").isEnabled(); }},
        {"hidden gauge", [&] { form->gauge.Hide(); },
         [&] { return !WidgetOf(*form, "gauge").isVisible(); }},
        {"label caption", [&] { form->lblName.SetCaption("Empresa"); },
         [&] { return WidgetOf<QLabel>(*form, "lblName").text() == "Empresa"; }},
        {"edit text", [&] { form->edtName.SetText("Matriz"); },
         [&] { return WidgetOf<QLineEdit>(*form, "edtName").text() == "Matriz"; }},
        {"masked edit shows its edit text", [&] { form->medCode.SetText("ab"); },
         [&] { return WidgetOf<QLineEdit>(*form, "medCode").text() == QString::fromStdString(form->medCode.EditText()); }},
        {"gauge progress", [&] { form->gauge.SetMaxValue(4); form->gauge.SetProgress(1); },
         [&] { return WidgetOf<QProgressBar>(*form, "gauge").value() == 25; }},
        {"gauge without a range", [&] { form->gauge.SetMaxValue(0); },
         [&] { return WidgetOf<QProgressBar>(*form, "gauge").value() == 0; }},
        {"active page", [&] { form->pgc.SetActivePage(&form->tshTwo); },
         [&] { return WidgetOf(*form, "tshTwo").isVisible() && !WidgetOf(*form, "tshOne").isVisible() &&
                      static_cast<shell::PageControlView&>(WidgetOf(*form, "pgc")).Tabs().currentIndex() == 1; }},
        {"disabled tab", [&] { form->tshTwo.SetEnabled(false); },
         [&] { return !static_cast<shell::PageControlView&>(WidgetOf(*form, "pgc")).Tabs().isTabEnabled(1); }},
        {"moved button", [&] { form->sbtRun.SetBounds(340, 4, 25, 22); },
         [&] { return WidgetOf(*form, "sbtRun").geometry() == QRect(340, 4, 25, 22); }},
        {"data-aware text follows the row", [&] { form->table.Last(); },
         [&] { return WidgetOf<QLabel>(*form, "dbtName").text() == "Cliente 30"; }},
        {"navigator buttons follow the row", [&] { form->table.Last(); },
         [&] { return !static_cast<shell::NavigatorView&>(WidgetOf(*form, "nav")).Button(tk::NavigateBtn::Next)->isEnabled(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No event loop runs between the change and the check, so a view that put its update off
        // until later would fail here.
        c.change();
        EXPECT_TRUE(c.shown());
    }
}

// Checks the look of the button, then counts clicks while the button is enabled and after the
// model has disabled it.
TEST_F(RenderTest, ToolbarButtonShowsItsGlyphAndHintAndClicksThroughTheDoor)
{
    int clicks = 0;
    form->sbtRun.OnClick = [&](tk::TObject&) { ++clicks; };
    auto& button = WidgetOf<QToolButton>(*form, "sbtRun");
    EXPECT_FALSE(button.icon().isNull());
    EXPECT_EQ(button.toolTip(), QString("Executar"));
    EXPECT_TRUE(button.autoRaise());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    // Disabled through the model, not through the widget, so the second click also proves that the
    // state was carried over. The count has to stay at 1.
    form->sbtRun.SetEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    // The disabled look is the model's own greyed glyph.
    const QImage disabled = button.icon().pixmap(16, 16, QIcon::Disabled).toImage();
    // Both pictures are brought to the same format first, because QImage takes images of different
    // formats as unequal even when their pixels look alike.
    const QImage expected = shell::GlyphPixmap(form->sbtRun.DisabledGlyph()).toImage();
    EXPECT_EQ(disabled.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
}

// Follows single keys from the widget to the model's masked text and back to the widget.
TEST_F(RenderTest, TypingGoesThroughTheFormAndTheEditMask)
{
    std::vector<std::string> changes;
    form->medCode.OnChange = [&](tk::TObject&) { changes.push_back(form->medCode.Text()); };
    auto& edit = WidgetOf<QLineEdit>(*form, "medCode");
    QTest::mouseClick(&edit, Qt::LeftButton);
    // Stops the test if the click did not make medCode the active control, since the keys below
    // would then say nothing about its mask.
    ASSERT_EQ(form->ActiveControl(), &form->medCode);
    QTest::keyClicks(&edit, "ab1-x9");
    // Upper case forced, '-' refused by the mask, at most four characters.
    EXPECT_EQ(form->medCode.Text(), "AB1X");
    // The widget is compared with EditText, the text as it is edited under the mask, while Text
    // above is the value the model gives out.
    EXPECT_EQ(edit.text(), QString::fromStdString(form->medCode.EditText()));
    // One entry for each accepted key: a, b, 1 and x. The refused '-' and the 9, which finds the
    // four places taken, must not raise OnChange.
    EXPECT_EQ(changes, (std::vector<std::string>{"A", "AB", "AB1", "AB1X"}));
}

// One shared list takes the events of three controls, so it proves their order as well as their
// number: medCode must be left before edtName is entered.
TEST_F(RenderTest, ClicksAndTabMoveTheModelFocusWithExitAndEnter)
{
    std::vector<std::string> events;
    form->medCode.OnExit = [&](tk::TObject&) { events.push_back("exit medCode"); };
    form->edtName.OnEnter = [&](tk::TObject&) { events.push_back("enter edtName"); };
    form->grid.OnEnter = [&](tk::TObject&) { events.push_back("enter grid"); };
    // medCode is already the form's active control from SampleForm's constructor. The click puts
    // Qt's side on it too before the focus starts to move.
    QTest::mouseClick(&WidgetOf(*form, "medCode"), Qt::LeftButton);
    QTest::mouseClick(&WidgetOf(*form, "edtName"), Qt::LeftButton);
    EXPECT_EQ(form->ActiveControl(), &form->edtName);
    // Tab has to pass over the speed button, the image and the gauge that follow edtName on the
    // panel and land in the grid on the active page.
    QTest::keyClick(&WidgetOf(*form, "edtName"), Qt::Key_Tab);
    EXPECT_EQ(form->ActiveControl(), &form->grid);
    EXPECT_EQ(events, (std::vector<std::string>{"exit medCode", "enter edtName", "enter grid"}));
    // Qt's focus follows the model's.
    EXPECT_EQ(ViewOf(*form).focusWidget(), &WidgetOf(*form, "grid"));
}

// Picks a tab with the mouse, first one that may be chosen and then a disabled one, and compares
// the model's active page with the tab bar after each.
TEST_F(RenderTest, TabPickGoesThroughThePageControlDoor)
{
    int changes = 0;
    form->pgc.OnChange = [&](tk::TObject&) { ++changes; };
    auto& pages = static_cast<shell::PageControlView&>(WidgetOf(*form, "pgc"));
    // tabRect is in the tab bar's own coordinates, which is why the click is sent to Tabs() and
    // not to the page control's view.
    const QPoint second = pages.Tabs().tabRect(1).center();
    QTest::mouseClick(&pages.Tabs(), Qt::LeftButton, {}, second);
    EXPECT_EQ(form->pgc.ActivePage(), &form->tshTwo);
    // Exactly one OnChange: an echo from the widget being set to the page the model has just taken
    // would be counted as a second.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(WidgetOf(*form, "lblOther").isVisible());
    // A disabled tab refuses the pick: nothing changes on either side.
    form->tshOne.SetEnabled(false);
    QTest::mouseClick(&pages.Tabs(), Qt::LeftButton, {}, pages.Tabs().tabRect(0).center());
    EXPECT_EQ(form->pgc.ActivePage(), &form->tshTwo);
    // Checks the tab bar separately, because it could have moved to the clicked tab while the
    // model stayed on its page.
    EXPECT_EQ(pages.Tabs().currentIndex(), 1);
    EXPECT_EQ(changes, 1);
}

// Finds the form's menu in the window's menu bar, compares its items, then runs one item both
// ways, by its action and by its key.
TEST_F(RenderTest, MenusAreMergedWithAcceleratorsAndShortcuts)
{
    // Stays null if the form's menu was not merged into the bar; the ASSERT then ends the test
    // before the pointer is used.
    QMenu* ops = nullptr;
    for (QAction* a : window->menuBar()->actions())
        if (a->text() == "&Operação")
            ops = a->menu();
    ASSERT_NE(ops, nullptr);
    QStringList texts;
    for (QAction* a : ops->actions())
        texts << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(texts, (QStringList{"Clie&ntes", "-", "Apurar &Faturamento"}));
    // Position 2, since the separator takes position 1. Position 0 is the checked "Clie&ntes"
    // item.
    QAction* run = ops->actions().at(2);
    EXPECT_EQ(run->shortcut(), QKeySequence("Ctrl+R"));
    EXPECT_TRUE(ops->actions().at(0)->isChecked());

    // Puts the focus in edtName, the control that gets Ctrl+R below.
    QTest::mouseClick(&WidgetOf(*form, "edtName"), Qt::LeftButton);
    int runs = 0;
    form->mnuRun.OnClick = [&](tk::TObject&) { ++runs; };
    run->trigger();
    EXPECT_EQ(runs, 1);
    // Ctrl+R pressed in a control reaches the item through the form's keyboard door.
    QTest::keyClick(&WidgetOf(*form, "edtName"), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(runs, 2);
    // A disabled item neither runs nor takes its key, which goes on to the control.
    std::vector<std::uint16_t> keys;
    // Hooked only now, for the case where the key is left to the control. The list must then hold
    // a single entry, the key code of R.
    form->edtName.OnKeyDown = [&](tk::TObject&, std::uint16_t& key, tk::TShiftState) { keys.push_back(key); };
    form->mnuRun.SetEnabled(false);
    EXPECT_FALSE(run->isEnabled());
    QTest::keyClick(&WidgetOf(*form, "edtName"), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(keys, (std::vector<std::uint16_t>{'R'}));
    // The model's check mark wins over Qt's toggle.
    ops->actions().at(0)->trigger();
    // Triggering a checkable QAction flips its mark. mnuShow has no handler that changes Checked,
    // so the model still says checked and the action has to be set back to it.
    EXPECT_TRUE(ops->actions().at(0)->isChecked());
}

// Records which rows are read while the grid paints. With 1000 rows loaded, a grid that read them
// all would show up at once in the set.
TEST_F(RenderTest, GridReadsOnlyTheVisibleRows)
{
    form->Load(1000);
    std::set<std::int64_t> read;
    // Notes the row and still fills in the text, because a field with this handler takes its
    // display text from it. ID equals the row's number, so the set holds row numbers.
    form->table.FieldByName("ID").OnGetText = [&](tk::TField& f, std::string& text, bool) {
        read.insert(f.AsInteger());
        text = f.AsString();
    };
    // repaint() paints before it returns, so the set is complete on the next line. The handler was
    // hooked after Load, so reads during loading are not counted.
    Grid().repaint();
    // Must hold before begin() and rbegin() are dereferenced below.
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(*read.begin(), 1);
    EXPECT_LE(static_cast<int>(read.size()), form->grid.VisibleRowCount());
    // Together with the lines above this fixes both ends: reading starts at row 1 and stops at the
    // last visible row, with no row read ahead.
    EXPECT_EQ(*read.rbegin(), form->grid.VisibleRowCount());
}

// Samples single pixels of the mark that SampleForm's OnDrawColumnCell draws in the first column.
TEST_F(RenderTest, GridCellsArePaintedThroughTheCanvasAndTheDrawHandler)
{
    const QImage shot = Grid().grab().toImage();
    // Row 1 is marked "S": the check image's centre is black; row 2's is white.
    const tk::TRect first = form->grid.CellRect(0, 0);
    const tk::TRect second = form->grid.CellRect(1, 0);
    // The handler draws the image 2 pixels in from the cell's left edge, hence the + 2. Image
    // pixel (7, 7) lies in the black square, which covers 6 to 9 in both directions; without the
    // square it is part of the white inside.
    EXPECT_EQ(QColor(shot.pixel(first.left + 2 + 7, first.top + 7)), QColor(Qt::black));
    EXPECT_EQ(QColor(shot.pixel(second.left + 2 + 7, second.top + 7)), QColor(Qt::white));
    // The image's olive background is transparent: the cell's colour shows.
    const QColor corner(shot.pixel(second.left + 2 + 15, second.top + 15));
    // Image pixel (15, 15) is outside the box outline, which ends at 13, so it has the olive
    // background (128, 128, 0). Seeing that colour here would mean that the transparent colour was
    // painted.
    EXPECT_NE(corner, QColor(128, 128, 0));
}

// Numbers are right-aligned where the grid writes them itself, measured with
// the font the widget draws in; texts stay on the left.
TEST_F(RenderTest, GridWritesNumbersAgainstTheRightEdgeOfTheirCells)
{
    // RGB32 gives one known pixel format to read.
    const QImage shot = Grid().grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Cell rectangles are in logical pixels and the grabbed image is in device pixels. At a ratio
    // of 2, the point x = 10 is read from image column 20.
    const qreal dpr = shot.devicePixelRatio();
    // The first and last columns of ink (dark pixels) of a cell.
    auto ink = [&](const tk::TRect& cell) {
        // -1 stands for no ink found, which a real column, counted from the widget's left edge,
        // cannot be.
        int first = -1;
        int last = -1;
        for (int x = cell.left; x < cell.right; ++x)
            for (int y = cell.top; y < cell.bottom; ++y)
                if (qGray(shot.pixel(QPointF(QPointF(x, y) * dpr).toPoint())) < 100) {
                    // Columns are scanned from left to right and each is left at its first dark
                    // pixel. The first hit sets `first` once, while `last` moves on with every
                    // column that has ink.
                    if (first < 0)
                        first = x;
                    last = x;
                    break;
                }
        return std::pair{first, last};
    };
    // Columns are looked up by field name, so the check does not depend on their order in the
    // form.
    const int idColumn = form->grid.Columns().Find("ID")->Index();
    const int nameColumn = form->grid.Columns().Find("NOME")->Index();
    // On the selected row a dark selection colour would count as ink and spoil the measure.
    for (int row : {1, 2}) {  // off the selected row
        const tk::TRect id = form->grid.CellRect(row, idColumn);
        const auto [idFirst, idLast] = ink(id);
        // An empty cell would give -1, and the comparisons below would have no meaning.
        ASSERT_GE(idFirst, 0) << "row " << row;
        EXPECT_GE(idLast, id.right - 6) << "row " << row;
        // The ID column is 60 wide and rows 1 and 2 hold the single digits 2 and 3, so the ink
        // must start past the middle of the cell as well as end near its right edge.
        EXPECT_GT(idFirst, id.left + (id.right - id.left) / 2) << "row " << row;
        const tk::TRect name = form->grid.CellRect(row, nameColumn);
        const auto [nameFirst, nameLast] = ink(name);
        EXPECT_LE(nameFirst, name.left + 5) << "row " << row;
        // "Cliente 2" is short against a column 200 wide, so text kept on the left ends before the
        // middle.
        EXPECT_LT(nameLast, name.left + (name.right - name.left) / 2) << "row " << row;
    }
}

// Clicks a cell, a title and another cell, and logs what each handler was told.
TEST_F(RenderTest, GridClicksReachTheCellAndTitleDoors)
{
    std::vector<std::string> clicks;
    // Adds RecNo to the log, which shows that the table is already on the clicked row when the
    // handler runs: visible row 2 must give record 3.
    form->grid.OnCellClick = [&](tk::TColumn& c) { clicks.push_back("cell " + c.FieldName() + " " + std::to_string(form->table.RecNo())); };
    form->grid.OnTitleClick = [&](tk::TColumn& c) { clicks.push_back("title " + c.FieldName()); };
    ClickCell(2, 2);
    ClickCell(-1, 0);
    ClickCell(0, 0);
    EXPECT_EQ(clicks, (std::vector<std::string>{"cell NOME 3", "title MARCA", "cell MARCA 1"}));
    EXPECT_EQ(form->ActiveControl(), &form->grid);
    // The last click was in column 0, so the selected column has followed the mouse.
    EXPECT_EQ(form->grid.SelectedIndex(), 0);
}

// Sends keys to the grid's widget and logs them in the form's own terms, then checks what the grid
// did with the two that move.
TEST_F(RenderTest, GridKeysReachTheGridThroughTheForm)
{
    std::vector<std::string> keys;
    // Only Ctrl is added to the name, so a key with another modifier would be logged like the
    // plain key.
    form->grid.OnKeyDown = [&](tk::TObject&, std::uint16_t& key, tk::TShiftState shift) {
        keys.push_back(tk::KeyName(key) + (shift.Contains(tk::ShiftFlag::Ctrl) ? "+ctrl" : ""));
    };
    // Starts on record 1, column 1. Down must then lead to record 2 and Tab to column 2, the
    // values checked at the end.
    ClickCell(0, 1);
    QTest::keyClick(&Grid(), Qt::Key_Space);
    QTest::keyClick(&Grid(), Qt::Key_Space, Qt::ControlModifier);
    QTest::keyClick(&Grid(), Qt::Key_Escape);
    QTest::keyClick(&Grid(), Qt::Key_Down);
    QTest::keyClick(&Grid(), Qt::Key_Tab);
    EXPECT_EQ(keys, (std::vector<std::string>{"Space", "Space+ctrl", "Esc", "Down", "Tab"}));
    EXPECT_EQ(form->table.RecNo(), 2);
    EXPECT_EQ(form->grid.SelectedIndex(), 2);  // Tab moves between cells
}

// Presses Ctrl+Delete twice, with Cancel as the answer the first time. The record count tells the
// two outcomes apart: 30 as loaded, then 29.
TEST_F(RenderTest, CtrlDeleteAsksBeforeDeleting)
{
    form->grid.SetOption(tk::GridOption::Editing, true);
    ClickCell(0, 1);
    recorder.QueueAnswer(1);  // Cancel
    QTest::keyClick(&Grid(), Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(form->table.RecordCount(), 30);
    // No answer is queued for this second question, and the test counts on that being taken as OK.
    QTest::keyClick(&Grid(), Qt::Key_Delete, Qt::ControlModifier);  // OK
    EXPECT_EQ(form->table.RecordCount(), 29);
    // Two entries: the question is asked again after a Cancel, and the first one was really shown
    // and not skipped.
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Excluir registro?", "Excluir registro?"}));
}

// Types a date into a cell, looks at the editor while it is open, then accepts it with Return.
TEST_F(RenderTest, DateCellIsEditedInPlaceWithTheFieldsMask)
{
    form->grid.SetOption(tk::GridOption::Editing, true);
    // Second visible row, DATA column. The editor is not opened by the test itself; typing has to
    // do it.
    ClickCell(1, 3);
    QTest::keyClicks(&Grid(), "01022024");
    EXPECT_TRUE(form->grid.EditorMode());
    // Only the eight digits were typed. The slashes come from the edit mask that SampleForm sets
    // on the DATA field.
    EXPECT_EQ(form->grid.EditorText(), "01/02/2024");
    // The editor is drawn over the cell: white, whatever the selection colour.
    const tk::TRect cell = form->grid.CellRect(1, 3);
    const QImage shot = Grid().grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(cell.right - 3, cell.top + 3)), QColor(Qt::white));
    QTest::keyClick(&Grid(), Qt::Key_Return);
    // Read from the field, which shows that Return handed the editor's text to the table.
    EXPECT_EQ(form->table.FieldByName("DATA").Text(), "01/02/2024");
}

// Replaces the toolkit's clock, so that time passes only where the test adds to `now`, and counts
// the paints of the form and of the grid.
TEST_F(RenderTest, RepaintIsSynchronousAndThrottledByTheToolkit)
{
    auto now = std::chrono::steady_clock::now();
    tk::Screen().SetClock([&] { return now; });
    // Takes the test's clock away again on every way out, a failed ASSERT included. The clock
    // refers to the local `now`, and as `restore` is declared after it, the clock is gone before
    // `now` is.
    struct Restore {
        ~Restore() { tk::Screen().SetClock({}); }
    } restore;
    form->Paint();  // the reference paint
    // The counts are taken after the reference paint, so the checks below speak of differences and
    // not of how often the form was painted while being shown.
    const int gridPaints = Grid().PaintCount();
    const int requests = form->PaintCount();
    // A change of the grid's rows is painted by the next paint of the form,
    // at once: no event loop is involved.
    now += std::chrono::milliseconds(20);
    // 20 ms after the reference paint a repaint is let through; the one 5 ms after that is held
    // back. The shortest gap the toolkit allows lies between the two.
    form->table.Next();
    form->Repaint();
    EXPECT_EQ(form->PaintCount(), requests + 1);
    EXPECT_EQ(Grid().PaintCount(), gridPaints + 1);
    // Too soon after it: only marked dirty, nothing painted.
    now += std::chrono::milliseconds(5);
    form->table.Next();
    form->Repaint();
    EXPECT_EQ(form->PaintCount(), requests + 1);
    EXPECT_EQ(Grid().PaintCount(), gridPaints + 1);
    EXPECT_TRUE(form->Dirty());
    // A door paints what is dirty before it returns.
    QTest::mouseClick(&WidgetOf(*form, "edtName"), Qt::LeftButton);
    // The clock has not moved since the repaint that was held back, so the paint at the end of a
    // door does not wait for the gap to pass.
    EXPECT_FALSE(form->Dirty());
    // One paint more for the whole click, although a click is a press and a release.
    EXPECT_EQ(form->PaintCount(), requests + 2);
    EXPECT_EQ(Grid().PaintCount(), gridPaints + 2);
}

// Shows and hides the busy box twice, over the form and over the main form, and checks what it
// leaves on the window in between.
TEST_F(RenderTest, BusyOverlayIsPaintedAtOnceWithItsCaption)
{
    shell::QtBusyPresenter busy(*window);
    busy.ShowBusy(*form, 1, "Carregando clientes...");
    shell::BusyOverlay* overlay = busy.Overlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->Caption(), QString("Carregando clientes..."));
    // The box belongs to the form's child window, not to the shell's window, so it covers that
    // form only.
    EXPECT_EQ(overlay->parentWidget(), ViewOf(*form).SubWindow());
    EXPECT_GE(overlay->PaintCount(), 1);  // painted before any event was processed
    busy.HideBusy();
    EXPECT_EQ(busy.Overlay(), nullptr);
    // What the window shows now (its backing store) is the window without
    // the box: nothing of it is left over the controls below.
    const QImage shown = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, fresh);
    // Over the application's main form it covers the MDI area.
    busy.ShowBusy(host::Application().MainForm(), 6, "");
    ASSERT_NE(busy.Overlay(), nullptr);
    // The main form has no child window in the MDI area to cover, so the box is laid over the area
    // itself.
    EXPECT_EQ(busy.Overlay()->parentWidget(), &window->MdiArea());
    busy.HideBusy();
}

// Qt keeps override cursors on a stack. A null result at the end shows that going back to Default
// took the hourglass off and did not put an arrow on top of it.
TEST_F(RenderTest, ScreenCursorBecomesTheOverrideCursor)
{
    tk::Screen().SetCursor(tk::TCursor::HourGlass);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    tk::Screen().SetCursor(tk::TCursor::Default);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Closes the child window as its close button would and lets the form's handler decide the
// outcome.
TEST_F(RenderTest, ClosingTheWindowGoesThroughTheCloseDoor)
{
    int closes = 0;
    form->OnClose = [&](tk::TObject&, tk::TCloseAction& action) {
        ++closes;
        // Hiding keeps the form and its view alive, which the checks after the close depend on.
        action = tk::TCloseAction::caHide;
    };
    ViewOf(*form).SubWindow()->close();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(form->Visible());
    EXPECT_FALSE(ViewOf(*form).SubWindow()->isVisible());
}

// Puts a second form on the window and then switches back on Qt's side, without a call on the
// model.
TEST_F(RenderTest, ActivatingAnotherChildWindowActivatesItsForm)
{
    // A local object with only 5 rows. It is destroyed when the test ends, before TearDown
    // destroys the fixture's form.
    SampleForm other(5, "frmOther");
    other.SetBounds(300, 60, 400, 300);
    other.AfterConstruction();
    other.Show();
    // Showing the second form must have made it active; otherwise there would be no switch to
    // observe below.
    ASSERT_TRUE(other.Active());
    int activations = 0;
    form->OnActivate = [&](tk::TObject&) { ++activations; };
    window->MdiArea().setActiveSubWindow(ViewOf(*form).SubWindow());
    EXPECT_TRUE(form->Active());
    // One activation only: the model's answer to the switch must not come back through Qt as
    // another.
    EXPECT_EQ(activations, 1);
    // The menu bar shows the active form's menus.
    int merged = 0;
    // Both forms bring a menu with this text, so 2 would mean that the menu of the form left
    // behind was still in the bar.
    for (QAction* a : window->menuBar()->actions())
        merged += a->text() == "&Operação";
    EXPECT_EQ(merged, 1);
}

TEST_F(RenderTest, DestroyedFormTakesItsWindowAndMenusAway)
{
    // QPointer turns null when the window is deleted, so the check below never has to touch a dead
    // window.
    QPointer<QMdiSubWindow> sub = ViewOf(*form).SubWindow();
    form.reset();
    // The window may go a little after the form does; it is looked for only once the events have
    // been worked off.
    shelltest::Settle();
    EXPECT_TRUE(sub.isNull());
    for (QAction* a : window->menuBar()->actions())
        EXPECT_NE(a->text(), QString("&Operação"));
}

}  // namespace

namespace {

// A long series of quick calls (a branch's preparation: thousands of calls,
// each answered in a few milliseconds) is one wait for the clerk: the window
// is served meanwhile (a posted paint runs), the strip appears after a
// second with the answers counted, and it goes once the loop runs freely.
TEST_F(RenderTest, ASeriesOfQuickCallsKeepsTheWindowServedAndShowsProgress)
{
    // The waiter under test works on the real window and on real time, so this test takes about a
    // second and a half.
    shell::QtCallWaiter waiter(*window);
    int served = 0;
    QTimer ticker;
    // The ticks stand in for the window's own work: each one counted during the loop means that
    // events were processed inside a Wait.
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++served; });
    ticker.start();
    // Each call is far shorter than the second after which the strip appears, so the strip can
    // only come from the series as a whole.
    const auto quickCall = [] { std::this_thread::sleep_for(std::chrono::milliseconds(4)); };
    const auto never = [] {};
    shell::WaitingStrip* strip = nullptr;
    QString progress;
    const auto start = std::chrono::steady_clock::now();
    int calls = 0;
    // Runs past the one second at which the strip is due, and ends before the text would change to
    // 2 s. At 4 ms a call, at most 350 calls fit in.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1400)) {
        ASSERT_TRUE(waiter.Wait(host::CallWait{"GetDtApuracao", false}, quickCall, never));
        ++calls;
        if (waiter.Strip()) {
            strip = waiter.Strip();
            // Kept while the series is running, because the strip goes away afterwards. Each round
            // overwrites the text, so the last count seen is the one checked.
            progress = strip->Progress().text();
        }
    }
    // Stopped before the checks, so that ticks during the Settle below cannot help the count.
    ticker.stop();
    // The window's timers ran about every 50 ms of the series, not only after it.
    EXPECT_GE(served, 10) << "the window was served " << served << " times in " << calls << " calls";
    ASSERT_NE(strip, nullptr) << "no strip after more than a second";
    // The strip is still there to be read, as no event loop has run freely since the last Wait.
    EXPECT_TRUE(strip->Text().text().startsWith(QStringLiteral("Aguardando resposta do servidor… (1 s)")))
        << strip->Text().text().toStdString();
    EXPECT_TRUE(progress.startsWith(QStringLiteral("Respostas recebidas: "))) << progress.toStdString();
    // The text before the number is 21 characters long, the final space included. toInt gives 0 if
    // what follows is not a plain number, which fails the check too.
    EXPECT_GT(progress.mid(21).toInt(), 50);
    // The series is over once an event loop runs freely.
    shelltest::Settle();
    EXPECT_EQ(waiter.Strip(), nullptr);
}

// A call's failure reaches the caller as it was raised, through the wait.
TEST_F(RenderTest, AFailedCallIsRaisedAgainAfterTheWait)
{
    // Throws from inside the awaited call and checks type, text and the waiter's state afterwards.
    shell::QtCallWaiter waiter(*window);
    const auto failing = [] {
        // Lets the wait get under way before the call fails.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        throw tk::Exception("Conexão com o servidor 127.0.0.1:1 perdida: o servidor encerrou a conexão.");
    };
    try {
        waiter.Wait(host::CallWait{"GetParamFilial", false}, failing, [] {});
        // Reached only if Wait returned normally, which would mean that the failure was lost.
        ADD_FAILURE() << "no failure";
    } catch (const tk::Exception& e) {
        // Catching tk::Exception already proves the type; any other exception would leave the test
        // and fail it.
        EXPECT_STREQ(e.what(), "Conexão com o servidor 127.0.0.1:1 perdida: o servidor encerrou a conexão.");
    }
    // The waiter must not count as waiting after a failure, just as after a normal return.
    EXPECT_FALSE(waiter.Waiting());
}

}  // namespace
