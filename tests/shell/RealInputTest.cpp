// The screen in the shell on a real X server with a window manager, driven
// the way a clerk drives it: mouse clicks, the wheel and key presses arrive
// as X events (XTest, through xdotool), never as calls on the widgets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include <algorithm>
#include <cmath>
#include <map>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QMdiSubWindow>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMdiArea>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolTip>
#include <QToolButton>

#include "ScreenSupport.h"
#include "XSession.h"
#include "host/RemoteServer.h"
#include "shell/CallWaiter.h"
#include "shell/QtCanvas.h"

namespace {

using shelltest::Client;
using shelltest::WaitUntil;
using shelltest::Xdo;

// One X session for the whole program; a test that cannot have it fails.
shelltest::XSession* session = nullptr;
std::string sessionError;

class XEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        session = new shelltest::XSession;
        sessionError = session->Start();
        if (sessionError.empty()) {
            // The real window system, not the offscreen one the other tests use.
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            // Remembered geometry goes to the session's own configuration
            // directory (XDG_CONFIG_HOME), never the user's.
            QCoreApplication::setOrganizationName(QStringLiteral("apurfat-tests"));
        }
    }
    void TearDown() override
    {
        delete session;
        session = nullptr;
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

std::vector<Client> ManyClients(int count)
{
    std::vector<Client> out;
    for (int i = 1; i <= count; ++i) {
        char code[12];
        std::snprintf(code, sizeof code, "%06d", i);
        out.push_back({code, "Cliente " + std::to_string(i), "N", i % 7 == 0 ? "S" : "N"});
    }
    return out;
}

class RealInput : public shelltest::ScreenInShell {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sessionError.empty()) << sessionError;
        ScreenInShell::SetUp();
        // Nothing remembered from an earlier test: the window opens at its design.
        QSettings().clear();
        shelltest::ScriptServer(server, ManyClients(160));
        // Room around the child window for the drags.
        window->resize(1200, 740);
        OpenScreen();
        window->activateWindow();
        // On a loaded machine the window manager may take its time to map
        // the window; a window it missed is shown once more.
        if (!QTest::qWaitForWindowExposed(window.get(), 30000)) {
            window->hide();
            window->show();
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
        window->raise();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 30000));
        // The window manager places the window after it maps it: the input
        // waits until the window stays where it is.
        QRect last = window->frameGeometry();
        int still = 0;
        ASSERT_TRUE(WaitUntil([&] {
            QTest::qWait(50);
            const QRect now = window->frameGeometry();
            still = now == last ? still + 1 : 0;
            last = now;
            return still >= 6;
        }, 30000));
        ASSERT_TRUE(WaitUntil([&] { return View().SubWindow()->isVisible() && View().isVisible(); }));
    }

    void TearDown() override
    {
        ScreenInShell::TearDown();
        QSettings().clear();
    }

    /// The point of a widget on the screen (its centre when none is given).
    static QPoint OnScreen(QWidget& widget, std::optional<QPoint> at = std::nullopt)
    {
        return widget.mapToGlobal(at.value_or(widget.rect().center()));
    }
    static void MoveTo(QPoint p) { Xdo({"mousemove", "--sync", std::to_string(p.x()), std::to_string(p.y())}); }
    static void ClickAt(QPoint p)
    {
        MoveTo(p);
        Xdo({"click", "1"});
    }
    void Click(QWidget& widget, std::optional<QPoint> at = std::nullopt)
    {
        ClickAt(OnScreen(widget, at));
        shelltest::Settle();
    }
    static void Keys(const std::vector<std::string>& keys)
    {
        std::vector<std::string> args{"key", "--delay", "30"};
        args.insert(args.end(), keys.begin(), keys.end());
        Xdo(args);
    }
    static void Type(const std::string& text) { Xdo({"type", "--delay", "40", text}); }

    /// Types the branch into its box and leaves it with Tab, all with real keys.
    void LoadBranch(const std::string& code)
    {
        auto& box = WidgetOf<QLineEdit>(Screen(), "medCdFilial");
        Click(box);
        ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == &box; }))
            << "focus: " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
        Keys({"End", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace"});
        Type(code);
        Keys({"Tab"});
        ASSERT_TRUE(WaitUntil([&] { return Clients().Active() && Clients().RecordCount() == 160; }))
            << ::testing::PrintToString(BoxTexts());
        recorder.Clear();
    }

    /// The widget that has Qt's focus is the one of the model's active control.
    ::testing::AssertionResult FocusFollowsTheModel()
    {
        QWidget* expected = View().FocusWidget();
        if (!WaitUntil([&] { return QApplication::focusWidget() == expected; }, 10000)) {
            QWidget* actual = QApplication::focusWidget();
            return ::testing::AssertionFailure()
                   << "Qt's focus is on " << (actual ? actual->metaObject()->className() : "nothing") << " "
                   << (actual ? actual->objectName().toStdString() : "") << ", the model's on "
                   << (expected ? expected->objectName().toStdString() : "nothing");
        }
        return ::testing::AssertionSuccess();
    }

    tk::TDBGrid& ClientsGrid() { return Control<tk::TDBGrid>("dbgPadrao"); }

    /// A point inside a line edit where a click lands on the boundary before
    /// character `index`, as the widget lays its text out.
    static QPoint BoundaryPoint(QLineEdit& box, int index)
    {
        const int y = box.height() / 2;
        for (int x = 0; x < box.width(); ++x)
            if (box.cursorPositionAt(QPoint(x, y)) == index)
                return QPoint(x + 1, y);
        ADD_FAILURE() << "no point of " << box.objectName().toStdString() << " is before character " << index;
        return QPoint(box.width() / 2, y);
    }

    /// The caret and the selection the widget draws are the model's.
    static ::testing::AssertionResult DrawnAsTheModelHasIt(QLineEdit& box, const tk::TCustomEdit& edit)
    {
        const bool same = WaitUntil([&] {
            return box.text() == shell::EditView::ShownText(edit) && box.cursorPosition() == edit.CaretPos() &&
                   static_cast<int>(box.selectedText().size()) == edit.SelLength() &&
                   (edit.SelLength() == 0 || box.selectionStart() == edit.SelStart());
        }, 10000);
        if (same)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the widget shows \"" << box.text().toStdString() << "\" with the caret at " << box.cursorPosition()
               << " and \"" << box.selectedText().toStdString() << "\" selected; the model has the caret at "
               << edit.CaretPos() << " with " << edit.SelLength() << " selected";
    }
};

TEST_F(RealInput, AfterTheToolbarsEditButtonTheTypedPeriodReachesTheGridsCell)
{
    LoadBranch("0001");
    EXPECT_TRUE(FocusFollowsTheModel());
    Click(WidgetOf<QToolButton>(Screen(), "sbtAlterar"));
    ASSERT_TRUE(WaitUntil([&] { return Clients().State() == tk::DataSetState::Edit; }));
    EXPECT_TRUE(FocusFollowsTheModel());
    Type("20112026");
    EXPECT_TRUE(WaitUntil([&] { return ClientsGrid().EditorText() == "20/11/2026"; }))
        << "the cell shows \"" << ClientsGrid().EditorText() << "\"";
    EXPECT_EQ(ClientsGrid().SelectedColumn()->FieldName(), "DTINIAPUR");
}

TEST_F(RealInput, TheKeyboardStaysWithTheModelsControlAfterNavigatorAndToolbarClicks)
{
    LoadBranch("0001");
    auto& navigator = static_cast<shell::NavigatorView&>(WidgetOf(Screen(), "dbnPadrao"));
    ASSERT_NE(navigator.Button(tk::NavigateBtn::Next), nullptr);
    Click(*navigator.Button(tk::NavigateBtn::Next));
    ASSERT_TRUE(WaitUntil([&] { return Clients().RecNo() == 2; }));
    EXPECT_TRUE(FocusFollowsTheModel());
    Keys({"Down"});
    EXPECT_TRUE(WaitUntil([&] { return Clients().RecNo() == 3; })) << Clients().RecNo();

    // A click on the child window's frame area takes nothing away either.
    Click(*View().SubWindow(), QPoint(View().SubWindow()->width() / 2, 4));
    EXPECT_TRUE(FocusFollowsTheModel());
    Keys({"Down"});
    EXPECT_TRUE(WaitUntil([&] { return Clients().RecNo() == 4; })) << Clients().RecNo();

    // A click into the branch box brings the keyboard there, and a click
    // into the grid brings it back, even though the model had it there.
    auto& box = WidgetOf<QLineEdit>(Screen(), "medCdFilial");
    Click(box);
    EXPECT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == &box; }));
    shell::GridView& grid = GridWidget("dbgPadrao");
    Click(grid, grid.CellCentre(0, 2));
    ASSERT_TRUE(WaitUntil([&] { return Screen().ActiveControl() == &ClientsGrid(); }));
    EXPECT_TRUE(FocusFollowsTheModel());
    Keys({"Down"});
    EXPECT_TRUE(WaitUntil([&] { return Clients().RecNo() == ClientsGrid().TopRow() + 1; })) << Clients().RecNo();
}

TEST_F(RealInput, TheGridScrollsByWheelScrollBarAndKeys)
{
    LoadBranch("0001");
    shell::GridView& grid = GridWidget("dbgPadrao");
    QScrollBar& bar = grid.VerticalBar();
    ASSERT_TRUE(WaitUntil([&] { return bar.isVisible(); }));
    EXPECT_EQ(bar.maximum(), 160);
    EXPECT_EQ(bar.value(), 1);
    EXPECT_FALSE(grid.HorizontalBar().isVisible());

    // Two notches of the wheel: three rows each.
    MoveTo(OnScreen(grid, grid.CellCentre(2, 2)));
    Xdo({"click", "--repeat", "2", "--delay", "80", "5"});
    ASSERT_TRUE(WaitUntil([&] { return Clients().RecNo() == 7; })) << Clients().RecNo();
    EXPECT_TRUE(WaitUntil([&] { return bar.value() == 7; }));
    EXPECT_EQ(ClientsGrid().VisibleRecNos().front(), ClientsGrid().TopRow());
    Xdo({"click", "4"});
    EXPECT_TRUE(WaitUntil([&] { return Clients().RecNo() == 4; })) << Clients().RecNo();

    // The slider dragged to the end of the bar: the last client.
    const QPoint handle = OnScreen(bar, QPoint(bar.width() / 2, bar.width() + 4));
    MoveTo(handle);
    Xdo({"mousedown", "1"});
    MoveTo(handle + QPoint(0, bar.height() / 2));
    MoveTo(OnScreen(bar, QPoint(bar.width() / 2, bar.height() + 40)));
    Xdo({"mouseup", "1"});
    EXPECT_TRUE(WaitUntil([&] { return Clients().RecNo() == 160; })) << Clients().RecNo();
    EXPECT_EQ(ClientsGrid().VisibleRecNos().back(), 160);
    EXPECT_TRUE(FocusFollowsTheModel());

    // A click on the bar above the slider: a page up.
    Click(bar, QPoint(bar.width() / 2, bar.width() + 6));
    EXPECT_TRUE(WaitUntil([&] { return Clients().RecNo() < 160 && bar.value() == Clients().RecNo(); }))
        << Clients().RecNo();

    // The keys of the grid.
    Keys({"ctrl+Home"});
    EXPECT_TRUE(WaitUntil([&] { return Clients().RecNo() == 1; })) << Clients().RecNo();
    Keys({"Next"});
    EXPECT_TRUE(WaitUntil([&] { return Clients().RecNo() == 1 + ClientsGrid().VisibleRowCount(); }))
        << Clients().RecNo();
    Keys({"ctrl+End"});
    EXPECT_TRUE(WaitUntil([&] { return Clients().RecNo() == 160; })) << Clients().RecNo();
    Keys({"Prior"});
    EXPECT_TRUE(WaitUntil([&] { return Clients().RecNo() == 160 - ClientsGrid().VisibleRowCount(); }))
        << Clients().RecNo();
    EXPECT_TRUE(WaitUntil([&] { return bar.value() == Clients().RecNo(); }));
}

TEST_F(RealInput, ResizingTheWindowGivesTheGridTheRoomAndMaximizingFillsTheScreen)
{
    LoadBranch("0001");
    QMdiSubWindow& sub = *View().SubWindow();
    shell::GridView& grid = GridWidget("dbgPadrao");
    const QSize before = grid.size();
    const int rowsBefore = ClientsGrid().VisibleRowCount();
    EXPECT_GE(rowsBefore, 6);

    // The child window's lower right corner dragged by 160 x 120 pixels.
    const QPoint corner = sub.mapToGlobal(QPoint(sub.width() - 2, sub.height() - 2));
    MoveTo(corner);
    Xdo({"mousedown", "1"});
    MoveTo(corner + QPoint(80, 60));
    MoveTo(corner + QPoint(160, 120));
    Xdo({"mouseup", "1"});
    ASSERT_TRUE(WaitUntil([&] { return grid.width() == before.width() + 160 && grid.height() == before.height() + 120; }))
        << grid.width() << "x" << grid.height() << " (was " << before.width() << "x" << before.height() << ")";
    EXPECT_EQ(ClientsGrid().Width(), grid.width());
    EXPECT_EQ(ClientsGrid().Height(), grid.height());
    EXPECT_GE(ClientsGrid().VisibleRowCount(), rowsBefore + 6);
    EXPECT_EQ(Screen().ClientWidth(), View().width());
    EXPECT_EQ(Screen().ClientHeight(), View().height());
    // The navigator keeps to the bottom, its buttons to the right.
    QWidget& navigatorPanel = WidgetOf(Screen(), "panNavigator");
    EXPECT_EQ(navigatorPanel.geometry().bottom(), View().height() - 1);
    EXPECT_EQ(WidgetOf(Screen(), "dbnPadrao").geometry().right(), navigatorPanel.width() - 5);

    // The main window maximized through its frame's title bar (the window
    // manager's double click), then the child window through its own.
    const QRect frame = window->frameGeometry();
    const int titleY = frame.top() + (window->geometry().top() - frame.top()) / 2;
    MoveTo(QPoint(frame.center().x(), titleY));
    Xdo({"click", "--repeat", "2", "--delay", "60", "1"});
    ASSERT_TRUE(WaitUntil([&] { return window->isMaximized(); })) << "the window manager did not maximize";
    const QPoint subTitle = sub.mapToGlobal(QPoint(sub.width() / 2, View().mapTo(&sub, QPoint(0, 0)).y() / 2));
    MoveTo(subTitle);
    Xdo({"click", "--repeat", "2", "--delay", "60", "1"});
    ASSERT_TRUE(WaitUntil([&] { return sub.isMaximized(); }));
    QScreen* screen = window->screen();
    ASSERT_TRUE(WaitUntil([&] {
        return View().width() > screen->geometry().width() - 40 && ClientsGrid().Width() == grid.width() &&
               ClientsGrid().Height() == grid.height();
    })) << View().width() << " of " << screen->geometry().width();
    EXPECT_GE(ClientsGrid().VisibleRowCount(), 30);
    EXPECT_TRUE(grid.VerticalBar().isVisible());
    // Painted, then photographed as the X server shows it.
    QTest::qWait(300);
    shelltest::Settle();
    const QImage shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const std::filesystem::path artifacts = std::filesystem::path(APURFAT_BUILD_DIR) / "artifacts";
    std::filesystem::create_directories(artifacts);
    ASSERT_TRUE(shot.save(QString::fromStdString((artifacts / "shell-maximized.png").string())));

    // The layout in the picture: the grid reaches down to the status
    // panel's room above the navigator panel (its row lines run to the last visible row), the scroll bar at
    // its right edge is drawn (a groove and a slider of other colours than
    // the rows), and the navigator panel sits at the bottom of the screen.
    const qreal dpr = shot.devicePixelRatio();
    auto pixel = [&](QPoint global) { return QColor(shot.pixel(QPointF(QPointF(global) * dpr).toPoint())); };
    const QRect gridOnScreen(grid.mapToGlobal(QPoint(0, 0)), grid.size());
    const QRect barOnScreen(grid.VerticalBar().mapToGlobal(QPoint(0, 0)), grid.VerticalBar().size());
    const QRect navOnScreen(navigatorPanel.mapToGlobal(QPoint(0, 0)), navigatorPanel.size());
    EXPECT_LE(screen->geometry().bottom() - navOnScreen.bottom(), 12);
    // (Between them: the page control's frame and the status panel's room.)
    EXPECT_LE(navOnScreen.top() - gridOnScreen.bottom(), 25 + 12);
    EXPECT_LE(screen->geometry().right() - barOnScreen.right(), 16);
    const QColor rowLine(160, 160, 160);
    int lastLine = -1;
    int lines = 0;
    const int x = gridOnScreen.left() + ClientsGrid().CellRect(0, 2).left + 30;
    for (int y = gridOnScreen.top(); y <= gridOnScreen.bottom(); ++y)
        if (pixel(QPoint(x, y)) == rowLine) {
            ++lines;
            lastLine = y;
        }
    EXPECT_GE(lines, ClientsGrid().VisibleRowCount());
    EXPECT_GE(lastLine, gridOnScreen.bottom() - ClientsGrid().RowHeight() - 8);
    std::set<QRgb> barColours;
    for (int y = barOnScreen.top(); y <= barOnScreen.bottom(); ++y)
        barColours.insert(pixel(QPoint(barOnScreen.center().x(), y)).rgb());
    EXPECT_GE(barColours.size(), 2u);
    EXPECT_EQ(barColours.count(rowLine.rgb()), 0u);
}

TEST_F(RealInput, TheHelpButtonShowsTheClerksPageInAHelpWindow)
{
    Click(WidgetOf<QToolButton>(Screen(), "sbtAjuda"));
    ASSERT_TRUE(WaitUntil([&] { return presenters->Help().Window() && presenters->Help().Window()->isVisible(); }))
        << ::testing::PrintToString(BoxTexts());
    auto* browser = qobject_cast<QTextBrowser*>(presenters->Help().Window());
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->windowTitle(), QString("Ajuda - Cálculo da Apuração (Gestão Mista)"));
    const QString page = browser->toPlainText();
    for (const char* part : {"Escolher a filial", "As marcas", "O período", "O cálculo", "Notas de Entrada",
                             "Filial não cadastrada", "Ctrl+End"})
        EXPECT_TRUE(page.contains(QString::fromUtf8(part))) << part;
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    browser->close();
}

TEST_F(RealInput, TheWindowComesBackWhereTheClerkLeftIt)
{
    QMdiSubWindow& sub = *View().SubWindow();
    EXPECT_EQ(sub.size(), QSize(627, 330));
    const QPoint corner = sub.mapToGlobal(QPoint(sub.width() - 2, sub.height() - 2));
    MoveTo(corner);
    Xdo({"mousedown", "1"});
    MoveTo(corner + QPoint(50, 40));
    MoveTo(corner + QPoint(100, 80));
    Xdo({"mouseup", "1"});
    ASSERT_TRUE(WaitUntil([&] { return sub.size() == QSize(727, 410); })) << sub.width() << "x" << sub.height();
    const QRect left = sub.geometry();
    Screen().UserClose();
    shelltest::Settle();
    ASSERT_EQ(tk::Screen().FindForm("frmApurFatGM"), nullptr);
    OpenScreen();
    ASSERT_TRUE(WaitUntil([&] { return View().SubWindow()->isVisible(); }));
    EXPECT_EQ(View().SubWindow()->geometry(), left);
    EXPECT_EQ(Screen().ClientHeight(), View().height());
}

// A click places the caret at the character under the mouse, typing then
// overwrites there, and BackSpace erases the character left of the drawn
// caret; entering the box by the keyboard selects its text and typing
// replaces it.
TEST_F(RealInput, TheCaretInTheBranchBoxIsWhereTheClerkClicked)
{
    auto& box = WidgetOf<QLineEdit>(Screen(), "medCdFilial");
    auto& edit = Control<tk::TMaskEdit>("medCdFilial");
    ASSERT_EQ(edit.EditText(), "0001");  // the default branch

    // The screen opens with the focus entered into the box: its whole text
    // is selected, drawn so, and the first character typed replaces it.
    ASSERT_EQ(Screen().ActiveControl(), &edit);
    ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == &box; }));
    EXPECT_EQ(edit.SelStart(), 0);
    EXPECT_EQ(edit.SelLength(), 4);
    EXPECT_TRUE(DrawnAsTheModelHasIt(box, edit));
    Type("0");
    ASSERT_TRUE(WaitUntil([&] { return edit.EditText() == "0   "; })) << "\"" << edit.EditText() << "\"";
    EXPECT_EQ(edit.CaretPos(), 1);
    EXPECT_TRUE(DrawnAsTheModelHasIt(box, edit));
    Type("001");
    ASSERT_TRUE(WaitUntil([&] { return edit.EditText() == "0001"; })) << "\"" << edit.EditText() << "\"";

    // A click between the second and the third character puts the caret
    // there; typing overwrites (the same digit too: the caret moves on).
    Click(box, BoundaryPoint(box, 2));
    ASSERT_TRUE(WaitUntil([&] { return edit.CaretPos() == 2; })) << edit.CaretPos();
    EXPECT_EQ(edit.SelLength(), 0);
    EXPECT_TRUE(DrawnAsTheModelHasIt(box, edit));
    Type("0");
    ASSERT_TRUE(WaitUntil([&] { return edit.CaretPos() == 3; })) << edit.CaretPos();
    EXPECT_EQ(edit.EditText(), "0001");
    EXPECT_TRUE(DrawnAsTheModelHasIt(box, edit));
    Type("2");
    ASSERT_TRUE(WaitUntil([&] { return edit.EditText() == "0002"; })) << edit.EditText();
    EXPECT_EQ(edit.CaretPos(), 4);
    EXPECT_TRUE(DrawnAsTheModelHasIt(box, edit));
    // BackSpace erases the character left of the drawn caret.
    Keys({"Left", "BackSpace"});
    ASSERT_TRUE(WaitUntil([&] { return edit.EditText() == "00 2"; })) << "\"" << edit.EditText() << "\"";
    EXPECT_EQ(edit.CaretPos(), 2);
    EXPECT_TRUE(DrawnAsTheModelHasIt(box, edit));
    Keys({"Home", "Right"});
    ASSERT_TRUE(WaitUntil([&] { return edit.CaretPos() == 1; })) << edit.CaretPos();
    EXPECT_TRUE(DrawnAsTheModelHasIt(box, edit));
}

// The same in a date cell of the grid: the click on the open editor places
// its caret, typing overwrites the month, BackSpace erases left of it.
TEST_F(RealInput, TheCellEditorsCaretIsWhereTheClerkClicked)
{
    LoadBranch("0001");
    Click(WidgetOf<QToolButton>(Screen(), "sbtAlterar"));
    ASSERT_TRUE(WaitUntil([&] { return Clients().State() == tk::DataSetState::Edit; }));
    Type("20112026");
    ASSERT_TRUE(WaitUntil([&] { return ClientsGrid().EditorText() == "20/11/2026"; })) << ClientsGrid().EditorText();
    EXPECT_EQ(ClientsGrid().EditorCaret(), 10);

    // The boundary after "20/1", as the editor lays its text out.
    shell::GridView& grid = GridWidget("dbgPadrao");
    const auto recNos = ClientsGrid().VisibleRecNos();
    const int row = static_cast<int>(std::find(recNos.begin(), recNos.end(), ClientsGrid().CurrentRow()) - recNos.begin());
    const tk::TRect cell = ClientsGrid().CellRect(row, ClientsGrid().SelectedIndex());
    const QFontMetrics metrics(shell::ToQFont(ClientsGrid().SelectedColumn()->Font()));
    const QPoint at(cell.left + 2 + metrics.horizontalAdvance(QStringLiteral("20/1")), (cell.top + cell.bottom) / 2);
    ASSERT_EQ(grid.EditorCharAt(at), 4);
    Click(grid, at);
    ASSERT_TRUE(WaitUntil([&] { return ClientsGrid().EditorCaret() == 4; })) << ClientsGrid().EditorCaret();
    EXPECT_EQ(ClientsGrid().EditorSelLength(), 0);
    EXPECT_EQ(ClientsGrid().EditorText(), "20/11/2026");
    Type("2");
    ASSERT_TRUE(WaitUntil([&] { return ClientsGrid().EditorText() == "20/12/2026"; })) << ClientsGrid().EditorText();
    EXPECT_EQ(ClientsGrid().EditorCaret(), 5);
    Keys({"Left", "BackSpace"});
    ASSERT_TRUE(WaitUntil([&] { return ClientsGrid().EditorText() == "20/_2/2026"; })) << ClientsGrid().EditorText();
    EXPECT_EQ(ClientsGrid().EditorCaret(), 3);
    EXPECT_EQ(Clients().State(), tk::DataSetState::Edit);
}

// While the box of a period error raised inside the save is open, the grid
// behind it paints every row with its own client: the screenshot taken with
// the box shown has, row for row, the name cells painted after it closed.
TEST_F(RealInput, WhileASavesErrorBoxIsOpenEveryRowShowsItsOwnClient)
{
    LoadBranch("0001");
    // A locked period up to the end of March: a start inside it fails in
    // the save's check.
    server.Handle("GetDtApurBloq", [](const standin::RecordedCall&) {
        wire::DataPacket p = shelltest::LockedRecordsPacket();
        p.AddRow({wire::Value{shelltest::Dt("01/03/2024")}, wire::Value{shelltest::Dt("31/03/2024")},
                  wire::Value{std::string("S")}, wire::Value{std::string("0001")}, wire::Value{std::string("0000000001")}});
        return standin::Reply::WithPacket(p);
    });
    Click(WidgetOf<QToolButton>(Screen(), "sbtAlterar"));
    ASSERT_TRUE(WaitUntil([&] { return Clients().State() == tk::DataSetState::Edit; }));
    Type("15032024");
    ASSERT_TRUE(WaitUntil([&] { return ClientsGrid().EditorText() == "15/03/2024"; })) << ClientsGrid().EditorText();

    // The error box is the shell's own, shown for real; boxes are recorded
    // again when the test ends, however it ends (closing asks questions).
    dialogs.reset();
    struct Recorded {
        std::unique_ptr<tk::ScopedDialogPresenter>& dialogs;
        tk::RecordingDialogPresenter& recorder;
        ~Recorded() { dialogs = std::make_unique<tk::ScopedDialogPresenter>(recorder); }
    } recordAgain{dialogs, recorder};
    shell::GridView& grid = GridWidget("dbgPadrao");
    QScreen* screen = window->screen();
    const int nameColumn = ClientsGrid().Columns().Find("NMRAZSOCCLIE")->Index();
    const int rows = std::min<int>(4, static_cast<int>(ClientsGrid().VisibleRecNos().size()));
    auto nameCells = [&](const QImage& shot) {
        std::vector<QImage> cells;
        const qreal dpr = shot.devicePixelRatio();
        for (int r = 1; r < rows; ++r) {  // row 0 is the row in edit
            const tk::TRect c = ClientsGrid().CellRect(r, nameColumn);
            const QRect global(grid.mapToGlobal(QPoint(c.left, c.top)), QSize(c.Width(), c.Height()));
            cells.push_back(shot.copy(QRectF(QRectF(global).topLeft() * dpr, QRectF(global).size() * dpr).toRect()));
        }
        return cells;
    };
    std::vector<QImage> during;
    std::string boxText;
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !during.empty())
            return;
        watch.stop();
        boxText = box->text().toStdString();
        // Out of the way of the rows compared (the main window's lower right).
        const QPoint corner = window->geometry().bottomRight() - QPoint(box->width() + 20, box->height() + 20);
        box->move(corner);
        WaitUntil([&] { return box->geometry().top() > grid.mapToGlobal(QPoint(0, grid.height())).y(); }, 5000);
        // Whatever makes the grid paint now (the box's expose, a change the
        // check made), it paints the table as it is inside the save.
        grid.repaint();
        QTest::qWait(200);
        during = nameCells(screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32));
        Xdo({"key", "Return"});
    });
    watch.start();
    Click(WidgetOf<QToolButton>(Screen(), "sbtConfirmar"));
    ASSERT_TRUE(WaitUntil([&] { return !during.empty() && QApplication::activeModalWidget() == nullptr; }));
    EXPECT_NE(boxText.find("Data"), std::string::npos) << boxText;
    EXPECT_EQ(Clients().State(), tk::DataSetState::Edit);  // the save was refused

    grid.repaint();
    QTest::qWait(200);
    shelltest::Settle();
    const std::vector<QImage> after = nameCells(screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32));
    ASSERT_EQ(during.size(), after.size());
    ASSERT_GE(during.size(), 2u);
    const std::filesystem::path artifacts = std::filesystem::path(APURFAT_BUILD_DIR) / "artifacts";
    std::filesystem::create_directories(artifacts);
    for (std::size_t i = 0; i < during.size(); ++i) {
        during[i].save(QString::fromStdString((artifacts / ("save-error-row" + std::to_string(i + 1) + "-during.png")).string()));
        after[i].save(QString::fromStdString((artifacts / ("save-error-row" + std::to_string(i + 1) + "-after.png")).string()));
    }
    // Pixels that are ink in one picture and paper in the other.
    auto differing = [](const QImage& a, const QImage& b) {
        int n = 0;
        for (int y = 0; y < std::min(a.height(), b.height()); ++y)
            for (int x = 0; x < std::min(a.width(), b.width()); ++x)
                n += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 100;
        return n;
    };
    for (std::size_t i = 0; i < during.size(); ++i)
        EXPECT_LT(differing(during[i], after[i]), 4) << "row " << i + 1 << " was painted otherwise while the box was open";
    // And the rows are not all one client.
    EXPECT_GT(differing(during[0], during[1]), 10);
}

namespace {

/// The darkest grey of a region of a screenshot (the ink of its text).
int Darkest(const QImage& shot, QRect global)
{
    const qreal dpr = shot.devicePixelRatio();
    const QRect r = QRectF(QRectF(global).topLeft() * dpr, QRectF(global).size() * dpr).toRect() & shot.rect();
    int darkest = 255;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            darkest = std::min(darkest, qGray(shot.pixel(x, y)));
    return darkest;
}

QRect GlobalRect(QWidget& widget, QRect local) { return QRect(widget.mapToGlobal(local.topLeft()), local.size()); }

// The contrast of a text as drawn: its darkest pixel against the area's
// commonest colour (its background), as relative luminances.
double InkContrast(const QImage& shot, QRect global)
{
    const auto luminance = [](QRgb rgb) {
        const auto channel = [](int v) {
            const double c = v / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
    };
    const qreal dpr = shot.devicePixelRatio();
    const QRect r = QRectF(QRectF(global).topLeft() * dpr, QRectF(global).size() * dpr).toRect() & shot.rect();
    std::map<QRgb, int> counts;
    double ink = 1.0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            ++counts[p];
            ink = std::min(ink, luminance(p));
        }
    if (counts.empty())
        return 0;
    const auto background = std::max_element(counts.begin(), counts.end(),
                                              [](const auto& a, const auto& b) { return a.second < b.second; });
    return (luminance(background->first) + 0.05) / (ink + 0.05);
}

QImage Shot(QWidget& any)
{
    QTest::qWait(150);
    shelltest::Settle();
    return any.screen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

// Disabled controls look disabled on the screen: the branch label and box
// while a row is in edit, the invoice tab while the client has no invoices,
// and a disabled menu item; their ink is grey where an enabled one's is black.
TEST_F(RealInput, DisabledControlsAreDrawnGrey)
{
    LoadBranch("0001");
    QWidget& label = WidgetOf(Screen(), "lblFilial");
    auto& box = WidgetOf<QLineEdit>(Screen(), "medCdFilial");
    QImage shot = Shot(*window);
    const int labelInk = Darkest(shot, GlobalRect(label, label.rect()));
    const int boxInk = Darkest(shot, GlobalRect(box, box.rect().adjusted(3, 3, -3, -3)));
    EXPECT_LT(labelInk, 80);
    EXPECT_LT(boxInk, 80);

    Click(WidgetOf<QToolButton>(Screen(), "sbtAlterar"));
    ASSERT_TRUE(WaitUntil([&] { return Clients().State() == tk::DataSetState::Edit; }));
    ASSERT_TRUE(WaitUntil([&] { return !label.isEnabled() && !box.isEnabled(); }));
    shot = Shot(*window);
    EXPECT_GT(Darkest(shot, GlobalRect(label, label.rect())), labelInk + 50) << "the label's ink while a row is in edit";
    EXPECT_GT(Darkest(shot, GlobalRect(box, box.rect().adjusted(3, 3, -3, -3))), boxInk + 50)
        << "the box's text while a row is in edit";
    // Grey, yet legible: at least 3:1 against what it is drawn on.
    EXPECT_GE(InkContrast(shot, GlobalRect(label, label.rect())), 3.0) << "the disabled label";
    EXPECT_GE(InkContrast(shot, GlobalRect(box, box.rect().adjusted(3, 3, -3, -3))), 3.0) << "the disabled box";
    Keys({"Escape", "Escape"});
    ASSERT_TRUE(WaitUntil([&] { return Clients().State() == tk::DataSetState::Browse; }));
    ASSERT_TRUE(WaitUntil([&] { return label.isEnabled() && box.isEnabled(); }));

    // The invoice tab: the last client is not a principal one, so it is off.
    Click(GridWidget("dbgPadrao"), GridWidget("dbgPadrao").CellCentre(0, 2));
    Keys({"ctrl+End"});
    ASSERT_TRUE(WaitUntil([&] { return Clients().RecNo() == 160; })) << Clients().RecNo();
    ASSERT_EQ(Clients().FieldByName("IDCLIENPRIN").AsString(), "N");
    auto& pages = static_cast<shell::PageControlView&>(WidgetOf(Screen(), "pgcPadrao"));
    QTabBar& tabs = pages.Tabs();
    int invoiceTab = -1;
    for (int i = 0; i < tabs.count(); ++i)
        if (pages.SheetAt(i) == &Control<tk::TTabSheet>("tshNotaFiscal"))
            invoiceTab = i;
    ASSERT_GE(invoiceTab, 0);
    const int clientTab = invoiceTab == 0 ? 1 : 0;
    EXPECT_FALSE(tabs.isTabEnabled(invoiceTab));
    shot = Shot(*window);
    EXPECT_LT(Darkest(shot, GlobalRect(tabs, tabs.tabRect(clientTab).adjusted(4, 4, -4, -4))), 80);
    EXPECT_GT(Darkest(shot, GlobalRect(tabs, tabs.tabRect(invoiceTab).adjusted(4, 4, -4, -4))), 80);
    EXPECT_GE(InkContrast(shot, GlobalRect(tabs, tabs.tabRect(invoiceTab).adjusted(4, 4, -4, -4))), 3.0)
        << "the disabled tab";
    // A click on it changes nothing.
    Click(tabs, tabs.tabRect(invoiceTab).center());
    EXPECT_NE(Control<tk::TPageControl>("pgcPadrao").ActivePage(), &Control<tk::TTabSheet>("tshNotaFiscal"));

    // The menu, opened with the mouse: its invoice item is off and grey.
    QAction* invoices = View().Menus()->ActionOf(*Screen().Find<tk::TMenuItem>("mnuNotaFiscal"));
    QAction* clients = View().Menus()->ActionOf(*Screen().Find<tk::TMenuItem>("mnuPadrao"));
    QMenuBar& bar = *window->menuBar();
    QAction* title = nullptr;
    for (QAction* action : bar.actions())
        if (action->menu() && action->menu()->objectName() == QStringLiteral("mnuOperacao"))
            title = action;
    ASSERT_TRUE(invoices && clients && title);
    EXPECT_FALSE(invoices->isEnabled());
    EXPECT_TRUE(clients->isEnabled());
    Click(bar, bar.actionGeometry(title).center());
    QMenu& menu = *title->menu();
    ASSERT_TRUE(WaitUntil([&] { return menu.isVisible(); }));
    shot = Shot(*window);
    EXPECT_LT(Darkest(shot, GlobalRect(menu, menu.actionGeometry(clients).adjusted(20, 3, -20, -3))), 80);
    EXPECT_GT(Darkest(shot, GlobalRect(menu, menu.actionGeometry(invoices).adjusted(20, 3, -20, -3))), 80);
    EXPECT_GE(InkContrast(shot, GlobalRect(menu, menu.actionGeometry(invoices).adjusted(20, 3, -20, -3))), 3.0)
        << "the disabled menu item";
    Keys({"Escape"});
    ASSERT_TRUE(WaitUntil([&] { return !menu.isVisible(); }));
}

}  // namespace

namespace {

// A server that takes connections and calls and never answers, as one
// stopped with SIGSTOP: the kernel completes the connection into the
// listener's backlog and nobody ever reads.
class FrozenServer {
public:
    FrozenServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~FrozenServer() { ::close(fd_); }
    FrozenServer(const FrozenServer&) = delete;
    FrozenServer& operator=(const FrozenServer&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

}  // namespace

// With the server frozen, leaving the branch box waits for the clients'
// list: the window keeps painting and follows a resize, the clerk's clicks
// on the screen are held back, the busy cursor and then the waiting strip
// appear, and Cancelar gives the call up: the clerk is told, and the screen
// works again once the server answers.
TEST_F(RealInput, AFrozenServerLeavesTheWindowAliveAndCancelarGivesTheCallUp)
{
    FrozenServer frozen;
    host::RemoteServer remote("127.0.0.1", frozen.Port(), 30000, 5000);
    clientsFrom = &remote;
    auto& box = WidgetOf<QLineEdit>(Screen(), "medCdFilial");
    Click(box);
    ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == &box; }));
    Keys({"End", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace"});
    Type("0001");

    auto& waiter = presenters->Waiter();
    bool checked = false;
    // The checks run inside the wait: the window's thread is in the
    // waiter's loop until the call ends.
    QTimer::singleShot(50, window.get(), [&] {
        ASSERT_TRUE(waiter.Waiting());
        ASSERT_TRUE(WaitUntil([&] { return waiter.Strip() != nullptr; }, 5000));
        shell::WaitingStrip& strip = *waiter.Strip();
        EXPECT_TRUE(strip.Text().text().startsWith(QStringLiteral("Aguardando resposta do servidor… (")))
            << strip.Text().text().toStdString();
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
        EXPECT_TRUE(WaitUntil([&] { return strip.Text().text().contains(QStringLiteral("(2 s)")); }, 5000))
            << "the seconds count: " << strip.Text().text().toStdString();

        // A click on the grid reaches nothing: the model's focus stays.
        tk::TWinControl* focused = Screen().ActiveControl();
        ClickAt(OnScreen(GridWidget("dbgPadrao")));
        QTest::qWait(200);
        EXPECT_EQ(Screen().ActiveControl(), focused);

        // The window manager resizes the window: the area follows and paints.
        PaintCounter painted(*window->MdiArea().viewport());
        const QSize before = window->size();
        Xdo({"windowsize", std::to_string(window->winId()), std::to_string(before.width() - 100),
             std::to_string(before.height() - 60)});
        EXPECT_TRUE(WaitUntil([&] { return window->size() != before && painted.paints > 0; }, 5000))
            << "size " << window->width() << "x" << window->height() << ", paints " << painted.paints;
        EXPECT_TRUE(WaitUntil([&] {
            return window->rect().contains(strip.geometry()) &&
                   strip.geometry().bottom() <= window->MdiArea().geometry().bottom();
        }, 5000));

        ClickAt(OnScreen(strip.Cancel()));
        checked = true;
    });
    Keys({"Tab"});
    ASSERT_TRUE(WaitUntil([&] { return !waiter.Waiting() && checked; }, 20000));
    EXPECT_TRUE(WaitUntil([&] { return !BoxTexts().empty(); }, 5000));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"A operação foi interrompida: a espera pela resposta do servidor foi cancelada."});
    EXPECT_TRUE(WaitUntil([&] { return waiter.Strip() == nullptr && QApplication::overrideCursor() == nullptr; }, 5000));
    EXPECT_FALSE(remote.Connected());

    // The server answers again: the same box, left again, loads the list.
    clientsFrom = nullptr;
    recorder.Clear();
    LoadBranch("0001");
    EXPECT_TRUE(BoxTexts().empty()) << ::testing::PrintToString(BoxTexts());
}

// Ctrl+Tab leaves the grid and Ctrl+Shift+Tab comes back: the keys reach
// the screen, never the MDI area's window switcher. From the grid the keys
// alone reach the branch box and the grid again.
TEST_F(RealInput, CtrlTabLeavesTheGridAndTheKeysAloneComeBack)
{
    LoadBranch("0001");
    tk::TDBGrid& grid = ClientsGrid();
    ClickCell("dbgPadrao", 1, "NMRAZSOCCLIE");
    ASSERT_TRUE(WaitUntil([&] { return Screen().ActiveControl() == &grid; }));
    tk::TWinControl* const next = Screen().FindNextControl(&grid, true);
    ASSERT_NE(next, nullptr);

    Keys({"ctrl+Tab"});
    EXPECT_TRUE(WaitUntil([&] { return Screen().ActiveControl() == next; }, 5000))
        << "active: " << (Screen().ActiveControl() ? Screen().ActiveControl()->Name() : "none");
    EXPECT_TRUE(FocusFollowsTheModel());
    Keys({"ctrl+shift+Tab"});
    EXPECT_TRUE(WaitUntil([&] { return Screen().ActiveControl() == &grid; }, 5000))
        << "active: " << (Screen().ActiveControl() ? Screen().ActiveControl()->Name() : "none");

    // Grid -> branch box -> grid, by keys alone.
    auto& branch = Control<tk::TWinControl>("medCdFilial");
    for (int i = 0; i < 8 && Screen().ActiveControl() != &branch; ++i) {
        Keys({"ctrl+Tab"});
        QTest::qWait(100);
    }
    ASSERT_EQ(Screen().ActiveControl(), &branch);
    EXPECT_TRUE(FocusFollowsTheModel());
    for (int i = 0; i < 8 && Screen().ActiveControl() != &grid; ++i) {
        Keys({"Tab"});
        QTest::qWait(100);
    }
    EXPECT_EQ(Screen().ActiveControl(), &grid);
    EXPECT_TRUE(FocusFollowsTheModel());
    EXPECT_EQ(window->MdiArea().subWindowList().size(), 1);
}

namespace {
// The grid's layout in the child window: the current row among the rows the
// grid shows, and the grid's bottom above the navigator panel.
::testing::AssertionResult RowInViewAndGridAboveTheNavigator(tk::TDBGrid& grid, QWidget& gridWidget, QWidget& navigator,
                                                               QWidget& view)
{
    const auto shown = grid.VisibleRecNos();
    const int recNo = grid.DataSet()->RecNo();
    if (std::find(shown.begin(), shown.end(), recNo) == shown.end())
        return ::testing::AssertionFailure() << "row " << recNo << " is not among the " << shown.size() << " shown";
    const int gridBottom = gridWidget.mapTo(&view, QPoint(0, gridWidget.height())).y();
    const int navigatorTop = navigator.mapTo(&view, QPoint(0, 0)).y();
    if (gridBottom > navigatorTop)
        return ::testing::AssertionFailure() << "the grid ends at " << gridBottom << ", under the navigator at " << navigatorTop;
    if (grid.Height() != gridWidget.height())
        return ::testing::AssertionFailure() << "the model's grid is " << grid.Height() << " high, its widget " << gridWidget.height();
    return ::testing::AssertionSuccess();
}
}  // namespace

// Cascade, tile, a shrink below the design, maximize and restore: after
// each the window keeps a usable size, Page Down and Ctrl+End keep the
// current row in view and the grid above the navigator; below the design
// the child window scrolls, and back at the design the layout is the one
// the screen opened with.
TEST_F(RealInput, CascadeTileShrinkMaximizeAndRestoreKeepTheLayout)
{
    LoadBranch("0001");
    QMdiSubWindow& sub = *View().SubWindow();
    shell::GridView& gridWidget = GridWidget("dbgPadrao");
    tk::TDBGrid& grid = ClientsGrid();
    QWidget& navigator = WidgetOf(Screen(), "panNavigator");
    const QSize designedWindow = sub.size();
    const QSize designedGrid = gridWidget.size();
    ClickCell("dbgPadrao", 0, "NMRAZSOCCLIE");
    ASSERT_TRUE(WaitUntil([&] { return Screen().ActiveControl() == &grid; }));

    const auto walk = [&](const char* after) {
        SCOPED_TRACE(after);
        Keys({"ctrl+Home", "Next", "Next"});
        EXPECT_TRUE(WaitUntil([&] { return grid.DataSet()->RecNo() > 1; }, 5000));
        EXPECT_TRUE(RowInViewAndGridAboveTheNavigator(grid, gridWidget, navigator, View()));
        Keys({"ctrl+End"});
        EXPECT_TRUE(WaitUntil([&] { return grid.DataSet()->RecNo() == 160; }, 5000));
        EXPECT_TRUE(RowInViewAndGridAboveTheNavigator(grid, gridWidget, navigator, View()));
        EXPECT_GE(View().width(), View().minimumWidth());
        EXPECT_GE(View().height(), View().minimumHeight());
    };
    const auto chooseWindowMenu = [&](const QString& text) {
        QMenuBar& bar = *window->menuBar();
        QMenu& menu = window->WindowMenu();
        ClickAt(bar.mapToGlobal(bar.actionGeometry(menu.menuAction()).center()));
        ASSERT_TRUE(WaitUntil([&] { return menu.isVisible(); }, 5000));
        for (QAction* action : menu.actions())
            if (action->text() == text) {
                ClickAt(menu.mapToGlobal(menu.actionGeometry(action).center()));
                break;
            }
        ASSERT_TRUE(WaitUntil([&] { return !menu.isVisible(); }, 5000));
        QTest::qWait(200);
    };

    chooseWindowMenu(QStringLiteral("&Cascata"));
    EXPECT_GE(sub.width(), designedWindow.width() - 16) << "cascaded to " << sub.width() << "x" << sub.height();
    EXPECT_GE(sub.height(), designedWindow.height() - 16) << "cascaded to " << sub.width() << "x" << sub.height();
    walk("cascade");

    chooseWindowMenu(QStringLiteral("&Lado a lado"));
    walk("tile");

    // The lower right corner dragged until the window is 300 x 200.
    const QPoint corner = sub.mapToGlobal(QPoint(sub.width() - 2, sub.height() - 2));
    const QPoint target = corner + QPoint(300 - sub.width(), 200 - sub.height());
    MoveTo(corner);
    Xdo({"mousedown", "1"});
    MoveTo((corner + target) / 2);
    MoveTo(target);
    Xdo({"mouseup", "1"});
    ASSERT_TRUE(WaitUntil([&] { return sub.width() <= 310 && sub.height() <= 210; }))
        << sub.width() << "x" << sub.height();
    auto* scroller = qobject_cast<QScrollArea*>(sub.widget());
    ASSERT_NE(scroller, nullptr);
    EXPECT_TRUE(WaitUntil([&] {
        return scroller->verticalScrollBar()->isVisible() && scroller->horizontalScrollBar()->isVisible();
    }, 5000));
    EXPECT_EQ(View().size(), View().minimumSize());
    EXPECT_TRUE(WaitUntil([&] { return gridWidget.size() == designedGrid; }, 5000))
        << gridWidget.width() << "x" << gridWidget.height() << ", designed " << designedGrid.width() << "x"
        << designedGrid.height();
    walk("shrink");

    // Maximized by a double click on its title bar.
    MoveTo(sub.mapToGlobal(QPoint(sub.width() / 3, scroller->mapTo(&sub, QPoint(0, 0)).y() / 2)));
    Xdo({"click", "--repeat", "2", "--delay", "60", "1"});
    ASSERT_TRUE(WaitUntil([&] { return sub.isMaximized(); }));
    EXPECT_TRUE(WaitUntil([&] { return gridWidget.height() > designedGrid.height(); }, 5000));
    walk("maximize");

    sub.showNormal();  // what the restore button of the menu bar does
    ASSERT_TRUE(WaitUntil([&] { return !sub.isMaximized() && sub.width() <= 310; }));
    walk("restore");

    // Grown back to the design: the layout the screen opened with.
    const QPoint small = sub.mapToGlobal(QPoint(sub.width() - 2, sub.height() - 2));
    const QPoint designedCorner = small + QPoint(designedWindow.width() - sub.width(), designedWindow.height() - sub.height());
    MoveTo(small);
    Xdo({"mousedown", "1"});
    MoveTo((small + designedCorner) / 2);
    MoveTo(designedCorner);
    Xdo({"mouseup", "1"});
    ASSERT_TRUE(WaitUntil([&] { return sub.size() == designedWindow; })) << sub.width() << "x" << sub.height();
    EXPECT_TRUE(WaitUntil([&] { return gridWidget.size() == designedGrid; }, 5000))
        << gridWidget.width() << "x" << gridWidget.height() << ", designed " << designedGrid.width() << "x"
        << designedGrid.height();
    EXPECT_FALSE(scroller->verticalScrollBar()->isVisible());
    walk("designed size");
}

// Remembered geometry never breaks the window: a child window remembered
// larger than the area or outside it comes back inside it; a maximized
// child comes back maximized, and its normal size is the one the clerk
// gave it; the main window comes back where and as it was left.
TEST_F(RealInput, RememberedGeometryComesBackInsideTheWindow)
{
    const auto reopen = [&] {
        Screen().UserClose();
        shelltest::Settle();
        ASSERT_EQ(tk::Screen().FindForm("frmApurFatGM"), nullptr);
        OpenScreen();
        ASSERT_TRUE(WaitUntil([&] { return View().SubWindow()->isVisible(); }));
    };
    // What a maximized child in a maximized main window left behind.
    QSettings().setValue(QStringLiteral("geometry/frmApurFatGM"), QRect(700, 500, 1600, 962));
    reopen();
    const QRect area = window->MdiArea().viewport()->rect();
    EXPECT_TRUE(area.contains(View().SubWindow()->geometry()))
        << "child " << View().SubWindow()->width() << "x" << View().SubWindow()->height() << " at "
        << View().SubWindow()->x() << "," << View().SubWindow()->y() << " in an area of " << area.width() << "x"
        << area.height();

    // Maximized by its title bar, then closed: it comes back maximized, and
    // restored it has the normal geometry it had.
    QMdiSubWindow* sub = View().SubWindow();
    sub->setGeometry(20, 10, 627, 330);
    shelltest::Settle();
    const QRect normal = sub->geometry();
    MoveTo(sub->mapToGlobal(QPoint(sub->width() / 3, sub->widget()->mapTo(sub, QPoint(0, 0)).y() / 2)));
    Xdo({"click", "--repeat", "2", "--delay", "60", "1"});
    ASSERT_TRUE(WaitUntil([&] { return sub->isMaximized(); }));
    QTest::qWait(200);
    reopen();
    sub = View().SubWindow();
    EXPECT_TRUE(WaitUntil([&] { return sub->isMaximized(); }, 5000));
    sub->showNormal();
    EXPECT_TRUE(WaitUntil([&] { return sub->geometry() == normal; }, 5000))
        << sub->geometry().x() << "," << sub->geometry().y() << " " << sub->width() << "x" << sub->height();

    // The main window: its size and place, and maximized.
    Screen().UserClose();
    shelltest::Settle();
    window->resize(900, 600);
    ASSERT_TRUE(WaitUntil([&] { return window->size() == QSize(900, 600); }));
    window->close();
    ASSERT_FALSE(window->isVisible());
    {
        shell::ShellWindow again(loader);
        again.show();
        EXPECT_TRUE(WaitUntil([&] { return again.isVisible() && again.size() == QSize(900, 600); }, 5000))
            << again.width() << "x" << again.height();
        again.showMaximized();
        ASSERT_TRUE(WaitUntil([&] { return again.isMaximized(); }));
        again.close();
    }
    shell::ShellWindow third(loader);
    third.show();
    EXPECT_TRUE(WaitUntil([&] { return third.isMaximized(); }, 5000));
    third.close();
}

// Localizar: the filter box has the keys at once and narrows the list as
// the clerk types (accents and case ignored), Enter picks the row shown,
// Esc cancels; the dialog is as wide as its columns.
TEST_F(RealInput, LocalizarFiltersAsTheClerkTypesAndEnterPicks)
{
    LoadBranch("0001");
    auto& search = presenters->Search();
    int shownAfterTyping = -1;
    int width = 0, columns = 0;
    search.OnOpen = [&](shell::SearchDialog& dialog) {
        QTimer::singleShot(0, &dialog, [&] {
            ASSERT_TRUE(WaitUntil([&] { return dialog.isVisible() && QApplication::focusWidget() == &dialog.Filter(); }, 5000));
            for (int c = 0; c < dialog.Table().columnCount(); ++c)
                columns += dialog.Table().columnWidth(c);
            width = dialog.Table().viewport()->width();
            Type("CLÍENTE 15");
            WaitUntil([&] { return dialog.Filter().text() == QStringLiteral("CLÍENTE 15"); }, 5000);
            shownAfterTyping = dialog.VisibleRows();
            Type("0");
            ASSERT_TRUE(WaitUntil([&] { return dialog.VisibleRows() == 1; }, 5000)) << dialog.VisibleRows();
            Keys({"Return"});
        });
    };
    Click(WidgetOf<QToolButton>(Screen(), "sbtLocalizar"));
    ASSERT_TRUE(WaitUntil([&] { return Clients().FieldByName("NMRAZSOCCLIE").AsString() == "Cliente 150"; }, 10000))
        << Clients().FieldByName("NMRAZSOCCLIE").AsString();
    const int picked = Clients().RecNo();
    EXPECT_EQ(shownAfterTyping, 11);  // Cliente 15 and Cliente 150 to 159
    EXPECT_GE(width, columns) << "a column is cut";

    // Esc cancels: the row stays.
    search.OnOpen = [&](shell::SearchDialog& dialog) {
        QTimer::singleShot(0, &dialog, [&] {
            ASSERT_TRUE(WaitUntil([&] { return dialog.isVisible(); }, 5000));
            Type("cliente 3");
            Keys({"Escape"});
        });
    };
    Click(WidgetOf<QToolButton>(Screen(), "sbtLocalizar"));
    QTest::qWait(300);
    EXPECT_EQ(Clients().RecNo(), picked);
    search.OnOpen = nullptr;
}

// F1 opens the help from the grid, centred over the main window and within
// the screen; Esc closes it.
TEST_F(RealInput, F1OpensTheHelpCentredAndEscClosesIt)
{
    LoadBranch("0001");
    ClickCell("dbgPadrao", 0, "NMRAZSOCCLIE");
    ASSERT_TRUE(WaitUntil([&] { return Screen().ActiveControl() == &ClientsGrid(); }));
    Keys({"F1"});
    ASSERT_TRUE(WaitUntil([&] { return presenters->Help().Window() && presenters->Help().Window()->isVisible(); }));
    QWidget& help = *presenters->Help().Window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help, 10000));
    const QRect available = window->screen()->availableGeometry();
    EXPECT_TRUE(WaitUntil([&] { return available.contains(help.frameGeometry()); }, 5000));
    const QPoint offCentre = help.frameGeometry().center() - window->frameGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 60) << offCentre.x() << "," << offCentre.y();
    help.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&help, 10000));
    Keys({"Escape"});
    EXPECT_TRUE(WaitUntil([&] { return !help.isVisible(); }, 5000));
}

// Ctrl+C in the grid copies the current cell as the grid shows it.
TEST_F(RealInput, CtrlCCopiesTheCurrentCell)
{
    LoadBranch("0001");
    QGuiApplication::clipboard()->setText(QStringLiteral("antes"));
    ClickCell("dbgPadrao", 2, "NMRAZSOCCLIE");
    ASSERT_TRUE(WaitUntil([&] { return Screen().ActiveControl() == &ClientsGrid(); }));
    const std::string shown = Clients().FieldByName("NMRAZSOCCLIE").DisplayText();
    ASSERT_FALSE(shown.empty());
    Keys({"ctrl+c"});
    EXPECT_TRUE(WaitUntil([&] { return QGuiApplication::clipboard()->text().toStdString() == shown; }, 5000))
        << QGuiApplication::clipboard()->text().toStdString() << " instead of " << shown;
}

// Operação → Clientes from the invoice tab, where the invoice grid had the
// keys: the clients grid has them now (the hidden page's control gives the
// focus to the first control of the page shown).
TEST_F(RealInput, OperacaoClientesFromTheInvoicesGivesTheClientsGridTheKeys)
{
    LoadBranch("0001");
    // A principal client (every seventh) opens the invoice tab.
    ClickCell("dbgPadrao", 0, "NMRAZSOCCLIE");
    for (int i = 0; i < 12 && Clients().FieldByName("IDCLIENPRIN").AsString() != "S"; ++i) {
        Keys({"Down"});
        QTest::qWait(50);
    }
    ASSERT_EQ(Clients().FieldByName("IDCLIENPRIN").AsString(), "S");
    auto& pages = static_cast<shell::PageControlView&>(WidgetOf(Screen(), "pgcPadrao"));
    QTabBar& tabs = pages.Tabs();
    int invoiceTab = -1;
    for (int i = 0; i < tabs.count(); ++i)
        if (pages.SheetAt(i) == &Control<tk::TTabSheet>("tshNotaFiscal"))
            invoiceTab = i;
    ASSERT_GE(invoiceTab, 0);
    ASSERT_TRUE(WaitUntil([&] { return tabs.isTabEnabled(invoiceTab); }, 5000));
    Click(tabs, tabs.tabRect(invoiceTab).center());
    ASSERT_TRUE(WaitUntil([&] {
        return Control<tk::TPageControl>("pgcPadrao").ActivePage() == &Control<tk::TTabSheet>("tshNotaFiscal");
    }, 5000));
    auto& invoices = Control<tk::TDBGrid>("dbgNotaFiscal");
    Click(GridWidget("dbgNotaFiscal"), GridWidget("dbgNotaFiscal").CellCentre(0, 1));
    ASSERT_TRUE(WaitUntil([&] { return Screen().ActiveControl() == &invoices; }, 5000))
        << (Screen().ActiveControl() ? Screen().ActiveControl()->Name() : "none");

    QAction* clients = View().Menus()->ActionOf(*Screen().Find<tk::TMenuItem>("mnuPadrao"));
    QMenuBar& bar = *window->menuBar();
    QAction* title = nullptr;
    for (QAction* action : bar.actions())
        if (action->menu() && action->menu()->objectName() == QStringLiteral("mnuOperacao"))
            title = action;
    ASSERT_TRUE(clients && title);
    Click(bar, bar.actionGeometry(title).center());
    QMenu& menu = *title->menu();
    ASSERT_TRUE(WaitUntil([&] { return menu.isVisible(); }));
    ClickAt(menu.mapToGlobal(menu.actionGeometry(clients).center()));
    ASSERT_TRUE(WaitUntil([&] {
        return Control<tk::TPageControl>("pgcPadrao").ActivePage() == &Control<tk::TTabSheet>("tshPadrao");
    }, 5000));
    EXPECT_TRUE(WaitUntil([&] { return Screen().ActiveControl() == &ClientsGrid(); }, 5000))
        << (Screen().ActiveControl() ? Screen().ActiveControl()->Name() : "none");
    EXPECT_TRUE(FocusFollowsTheModel());
    // The keys reach it.
    const int at = Clients().RecNo();
    Keys({"Down"});
    EXPECT_TRUE(WaitUntil([&] { return Clients().RecNo() == at + 1; }, 5000));
}

// The mouse resting on the calculate button shows its hint with the
// shortcut of its menu command.
TEST_F(RealInput, AButtonsTipNamesItsShortcut)
{
    LoadBranch("0001");
    QWidget& button = WidgetOf(Screen(), "sbtApurar");
    MoveTo(OnScreen(button) + QPoint(0, 40));
    QTest::qWait(100);
    MoveTo(OnScreen(button));
    EXPECT_TRUE(WaitUntil([&] { return QToolTip::isVisible(); }, 5000));
    EXPECT_EQ(QToolTip::text().toStdString(), "Apurar Faturamento (Ctrl+R)");
}
