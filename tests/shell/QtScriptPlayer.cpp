/*
 * Plays script commands against the shell window by sending clicks, keys and menu actions to its
 * Qt widgets, and writes what happens to a transcript. Play hands each command to Execute, which
 * finds the toolkit component by name, asks its door gate whether a user could reach it, and then
 * acts on the widget that mirrors it. The constructor installs process-wide presenters, a fake
 * server factory and a painter, and the destructor removes them, so only one player should exist
 * at a time. Answers and picks wait in replies_, which the dialog and search presenters share, so
 * a script must queue them before the command that opens the box.
 */
#include "QtScriptPlayer.h"

#include <algorithm>
#include <stdexcept>

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include "driver/Inspect.h"
#include "host/Application.h"
#include "host/Crv_msg.h"
#include "host/NetConnection.h"
#include "shell/ControlViews.h"
#include "shell/GridView.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/DBCtrls.h"
#include "toolkit/Menus.h"
#include "toolkit/StdCtrls.h"

namespace shelltest {

namespace {

// Letters and digits have the same values in Qt::Key as in ASCII, so they are cast. Other codes go
// through the switch, and an unknown one throws instead of sending a wrong key.
Qt::Key QtKeyFor(std::uint16_t key)
{
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
        return static_cast<Qt::Key>(key);
    // Both sets number the function keys in sequence, so the distance from F1 carries over: VK_F5
    // is 4 past VK_F1 and gives Qt::Key_F5.
    if (key >= tk::VK_F1 && key <= tk::VK_F12)
        return static_cast<Qt::Key>(Qt::Key_F1 + (key - tk::VK_F1));
    switch (key) {
    case tk::VK_BACK: return Qt::Key_Backspace;
    case tk::VK_TAB: return Qt::Key_Tab;
    case tk::VK_RETURN: return Qt::Key_Return;
    case tk::VK_ESCAPE: return Qt::Key_Escape;
    case tk::VK_SPACE: return Qt::Key_Space;
    case tk::VK_PRIOR: return Qt::Key_PageUp;
    case tk::VK_NEXT: return Qt::Key_PageDown;
    case tk::VK_END: return Qt::Key_End;
    case tk::VK_HOME: return Qt::Key_Home;
    case tk::VK_LEFT: return Qt::Key_Left;
    case tk::VK_UP: return Qt::Key_Up;
    case tk::VK_RIGHT: return Qt::Key_Right;
    case tk::VK_DOWN: return Qt::Key_Down;
    case tk::VK_INSERT: return Qt::Key_Insert;
    case tk::VK_DELETE: return Qt::Key_Delete;
    default: throw std::runtime_error("no Qt key for key code " + std::to_string(key));
    }
}

Qt::KeyboardModifiers QtModifiers(tk::TShiftState shift)
{
    Qt::KeyboardModifiers m;
    if (shift.Contains(tk::ShiftFlag::Shift))
        m |= Qt::ShiftModifier;
    if (shift.Contains(tk::ShiftFlag::Ctrl))
        m |= Qt::ControlModifier;
    if (shift.Contains(tk::ShiftFlag::Alt))
        m |= Qt::AltModifier;
    return m;
}

// Compares the pointer without dereferencing it, so it may be asked about a form that has already
// been destroyed.
bool StillOpen(const tk::TForm* form)
{
    const auto& forms = tk::Screen().Forms();
    return std::find(forms.begin(), forms.end(), form) != forms.end();
}

}  // namespace

// The catalogue is passed as a function because it lives on a form that a script opens later; it
// is looked up when a dialog needs it.
QtScriptPlayer::QtScriptPlayer(shell::ShellWindow& window, std::ostream& out, bool printCalls)
    : window_(window), transcript_(out), dialogs_(transcript_, replies_, [this] { return Catalogue(); })
{
    tk::SetDialogPresenter(&dialogs_);
    host::SetBusyPresenter(std::make_shared<driver::ScriptBusyPresenter>(transcript_));
    host::SetSearchPresenter(std::make_shared<driver::ScriptSearchPresenter>(transcript_, replies_));
    // No network is involved: the address is only printed, and each connection gets a fake server
    // writing to this transcript. The factory captures this, so the destructor has to clear it.
    host::SetServerObjectFactory(
        [this, printCalls](const std::string& address, int port) -> std::unique_ptr<wire::IrdmApurFatGM> {
            if (printCalls)
                transcript_.Print("server: connect " + address + ":" + std::to_string(port));
            return std::make_unique<driver::ScriptFakeServer>(transcript_, printCalls);
        });
    tk::Screen().AddPainter(painter_);
}

QtScriptPlayer::~QtScriptPlayer()
{
    // Silenced first, so that whatever the forms do while being destroyed stays out of the
    // transcript.
    transcript_.SetEnabled(false);
    // The forms go while the presenters, the factory and the painter are still installed, because
    // their closing code may still call on them.
    host::Application().DestroyAllForms();
    tk::Screen().RemovePainter(painter_);
    host::SetServerObjectFactory({});
    host::SetSearchPresenter(nullptr);
    host::SetBusyPresenter(nullptr);
    tk::SetDialogPresenter(nullptr);
}

// Stops the whole run with the script line of the current command. Find ends on this call without
// returning a value, so it must always throw.
void QtScriptPlayer::Fail(const std::string& message) const
{
    throw std::runtime_error("line " + std::to_string(line_) + ": " + message);
}

// Runs the commands in order and lets each one settle before the next. A failure leaves through
// the exception, so later commands do not run.
void QtScriptPlayer::Play(const std::vector<driver::Command>& commands)
{
    for (const driver::Command& command : commands) {
        // Set before Execute, so that Fail and the transcript refer to the command being run.
        line_ = command.line;
        transcript_.SetLine(command.line);
        Execute(command);
        ForcePaint();
        // Objects given to deleteLater are normally deleted on return to the event loop, which
        // this loop does not do. Without this, a closed window would still be there for the next
        // command.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A leftover reply means an expected box or search never opened. The line reported is that of
    // the last command, not of the reply.
    if (!replies_.answers.empty() || !replies_.picks.empty())
        Fail("a queued reply was never used");
}

void QtScriptPlayer::ForcePaint()
{
    // As the driver does after every command: every shown window paints,
    // which runs the grids' draw handlers.
    tk::RunDoor(tk::DoorResult::Done, [] {
        // Draw handlers run script-visible code that may open or close forms, so the loop walks a
        // copy of the list and checks that each form still exists before touching it.
        for (tk::TForm* form : std::vector<tk::TForm*>(tk::Screen().Forms()))
            if (StillOpen(form) && form->Visible())
                form->Paint();
    });
}

// Picks the form that Activate and Close act on: the active MDI child, or else the first form not
// yet released. Null means no screen is open.
tk::TForm* QtScriptPlayer::ScreenForm() const
{
    if (tk::TForm* active = host::Application().ActiveMDIChild())
        return active;
    for (tk::TForm* form : host::Application().Forms())
        if (!form->Released())
            return form;
    return nullptr;
}

// Searches the forms in the application's order, trying each form's own name before its
// components. If two forms have a control of the same name, the first form wins. Released forms
// are skipped, since they are on their way out.
tk::TComponent& QtScriptPlayer::Find(const std::string& name) const
{
    for (tk::TForm* form : host::Application().Forms()) {
        if (form->Released())
            continue;
        if (form->Name() == name)
            return *form;
        if (tk::TComponent* found = form->FindComponent(name))
            return *found;
    }
    Fail("unknown control " + name);
}

// Returns the first message catalogue found on a form, or null when no open form has one.
const host::TMessages* QtScriptPlayer::Catalogue() const
{
    for (tk::TForm* form : host::Application().Forms())
        if (auto* catalogue = form->Find<host::TMessages>("msgPadrao"))
            return catalogue;
    return nullptr;
}

// Gets from a component to its window by way of its form: the component may be the form itself, a
// control with a parent form, or an item of a menu that belongs to a form. Any other component, or
// a form the shell does not show, ends the run.
shell::FormView& QtScriptPlayer::ViewOf(tk::TComponent& component) const
{
    tk::TForm* form = dynamic_cast<tk::TForm*>(&component);
    if (!form)
        if (auto* control = dynamic_cast<tk::TControl*>(&component))
            form = control->ParentForm();
    if (!form)
        if (auto* item = dynamic_cast<tk::TMenuItem*>(&component); item && item->Menu())
            form = item->Menu()->Form();
    shell::FormView* view = form ? window_.ViewOf(*form) : nullptr;
    if (!view)
        Fail(component.Name() + " is on no window of the shell");
    return *view;
}

QWidget& QtScriptPlayer::WidgetOf(tk::TComponent& component) const
{
    shell::FormView& view = ViewOf(component);
    // A form has no control view of its own; its widget is the form view itself.
    if (&component == view.Form())
        return view;
    shell::ControlView* control = view.ViewOf(component);
    if (!control)
        Fail(component.Name() + " has no widget");
    return control->Widget();
}

// Prints why a user could not have done the step, and returns true only for Done. Some callers
// stop on false; others ignore it and still send the input, so that the widget itself shows it
// does nothing.
bool QtScriptPlayer::Report(tk::DoorResult gate, const std::string& name)
{
    if (gate == tk::DoorResult::IgnoredDisabled)
        transcript_.Print("ignored: " + name + " disabled");
    else if (gate == tk::DoorResult::IgnoredHidden)
        transcript_.Print("ignored: " + name + " hidden");
    return gate == tk::DoorResult::Done;
}

// Takes the focus with a real click, so enter and exit handlers run as they would for a user. The
// focus may still end up elsewhere, so callers that depend on it check Focused() afterwards.
void QtScriptPlayer::ClickToFocus(tk::TWinControl& control)
{
    QWidget& widget = WidgetOf(control);
    if (dynamic_cast<tk::TDBGrid*>(&control)) {
        // Below the rows and right of the columns: the grid takes the focus
        // without a cell being clicked.
        QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(widget.width() - 3, widget.height() - 3));
        return;
    }
    QTest::mouseClick(&widget, Qt::LeftButton, {}, widget.rect().center());
}

void QtScriptPlayer::PressKey(QWidget& target, std::uint16_t key, tk::TShiftState shift)
{
    Qt::Key qtKey = QtKeyFor(key);
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier still set.
    if (qtKey == Qt::Key_Tab && shift.Contains(tk::ShiftFlag::Shift))
        qtKey = Qt::Key_Backtab;
    QTest::keyClick(&target, qtKey, QtModifiers(shift));
}

// Carries out one command. Mistakes in the script, such as an unknown control or one of the wrong
// kind, go to Fail and end the run; steps a user could not take are printed as ignored and the
// script goes on.
void QtScriptPlayer::Execute(const driver::Command& c)
{
    using driver::Verb;
    // Echoed before acting, so that everything the command causes appears below it.
    transcript_.Print("> " + c.text);
    switch (c.verb) {
    case Verb::Open: {
        // The actions exist only after the menu has been told it is about to show, so this must
        // come before the search.
        emit window_.ModuleMenu().aboutToShow();
        QAction* open = nullptr;
        for (QAction* a : window_.ModuleMenu().actions())
            if (a->objectName() == "kvb17400")
                open = a;
        if (!open)
            Fail("the module menu does not list kvb17400");
        open->trigger();
        break;
    }
    case Verb::Activate: {
        tk::TForm* form = ScreenForm();
        if (!form)
            Fail("no screen is open");
        if (!Report(tk::DoorGate(*form), form->Name()))
            break;
        // Making the active child active again changes nothing in Qt and would fire no activation,
        // hence the detour through no active window.
        QMdiSubWindow* sub = ViewOf(*form).SubWindow();
        // The user goes to the main window and comes back to the child.
        if (window_.MdiArea().activeSubWindow() == sub)
            window_.MdiArea().setActiveSubWindow(nullptr);
        window_.MdiArea().setActiveSubWindow(sub);
        break;
    }
    case Verb::Close: {
        tk::TForm* form = ScreenForm();
        if (!form)
            Fail("no screen is open");
        if (!Report(tk::DoorGate(*form), form->Name()))
            break;
        // Closes the MDI window as its close button would. Play then delivers the deferred
        // deletions.
        ViewOf(*form).SubWindow()->close();
        break;
    }
    case Verb::Focus: {
        auto* control = dynamic_cast<tk::TWinControl*>(&Find(c.control));
        if (!control || !control->TakesFocus())
            Fail(c.control + " is not a control that takes the focus");
        if (Report(tk::DoorGate(*control), c.control))
            ClickToFocus(*control);
        break;
    }
    case Verb::Type: {
        auto* edit = dynamic_cast<tk::TCustomEdit*>(&Find(c.control));
        if (!edit)
            Fail(c.control + " is not an edit");
        if (!Report(tk::DoorGate(*edit), c.control))
            break;
        QWidget& widget = WidgetOf(*edit);
        ClickToFocus(*edit);
        // The click may not have brought the focus, for instance when another control's exit
        // handler keeps it. Nothing is typed then.
        if (!edit->Focused())
            break;
        // What selecting all and typing over it does, with keys: the old
        // text goes, then the new one is typed character by character.
        QTest::keyClick(&widget, Qt::Key_End);
        // The count comes from the shown text, which can differ from Text(). For "0001" at most
        // five Backspaces are sent, stopping as soon as the text is empty; the limit also ends the
        // loop on an edit that refuses the key.
        const int length = static_cast<int>(shell::EditView::ShownText(*edit).size());
        for (int i = 0; i <= length && !edit->Text().empty(); ++i)
            QTest::keyClick(&widget, Qt::Key_Backspace);
        // An empty argument just clears the edit.
        if (!c.argument.empty())
            QTest::keyClicks(&widget, QString::fromStdString(c.argument));
        break;
    }
    case Verb::Tab: {
        // Tab names no control: it goes to whatever has the focus on the active form, and does
        // nothing if that form is not in the shell.
        tk::TForm* form = tk::Screen().ActiveForm();
        shell::FormView* view = form ? window_.ViewOf(*form) : nullptr;
        if (!view)
            break;
        if (!Report(tk::DoorGate(*form), form->Name()))
            break;
        QWidget* target = view->focusWidget() ? view->focusWidget() : view;
        QTest::keyClick(target, c.back ? Qt::Key_Backtab : Qt::Key_Tab, c.back ? Qt::ShiftModifier : Qt::NoModifier);
        break;
    }
    // Navigators, menu items and tab sheets come first because their target is not the centre of
    // their own widget: it is one button, a menu action or one tab.
    case Verb::Click: {
        tk::TComponent& component = Find(c.control);
        if (auto* navigator = dynamic_cast<tk::TDBNavigator*>(&component)) {
            if (!c.button)
                Fail(c.control + " is a navigator: name its button");
            if (!Report(tk::DoorGate(*navigator), c.control))
                break;
            const std::string name = c.control + " " + tk::NavigateBtnName(*c.button);
            if (!navigator->ButtonVisible(*c.button)) {
                transcript_.Print("ignored: " + name + " hidden");
                break;
            }
            // Unlike a hidden button, a disabled one is still clicked after the message, and Qt
            // ignores the click.
            if (!navigator->ButtonEnabled(*c.button))
                transcript_.Print("ignored: " + name + " disabled");
            auto& view = static_cast<shell::NavigatorView&>(WidgetOf(*navigator));
            if (QToolButton* b = view.Button(*c.button))
                QTest::mouseClick(b, Qt::LeftButton);
            break;
        }
        if (auto* item = dynamic_cast<tk::TMenuItem*>(&component)) {
            // The result is not needed here, because the action is triggered either way.
            Report(tk::DoorGate(*item), c.control);
            shell::MenuBridge* menus = ViewOf(*item).Menus();
            QAction* action = menus ? menus->ActionOf(*item) : nullptr;
            if (!action)
                Fail(c.control + " has no menu action");
            action->trigger();  // a disabled action does nothing, as its item
            break;
        }
        if (auto* sheet = dynamic_cast<tk::TTabSheet*>(&component)) {
            tk::TPageControl* pages = sheet->PageControl();
            if (!pages)
                Fail(c.control + " is a tab on no page control");
            // The page control is asked first, then the sheet. Hidden is tested before disabled,
            // so a sheet that is both is reported as hidden.
            tk::DoorResult gate = tk::DoorGate(*pages);
            if (gate == tk::DoorResult::Done && (!sheet->Visible() || !sheet->TabVisible()))
                gate = tk::DoorResult::IgnoredHidden;
            if (gate == tk::DoorResult::Done && !sheet->Enabled())
                gate = tk::DoorResult::IgnoredDisabled;
            Report(gate, c.control);
            auto& view = static_cast<shell::PageControlView&>(WidgetOf(*pages));
            const int index = pages->IndexOfPage(*sheet);
            // A hidden tab has no place to click. A disabled one is clicked all the same, and the
            // tab bar refuses it.
            if (view.Tabs().isTabVisible(index))
                QTest::mouseClick(&view.Tabs(), Qt::LeftButton, {}, view.Tabs().tabRect(index).center());
            break;
        }
        auto* control = dynamic_cast<tk::TControl*>(&component);
        if (!control)
            Fail(c.control + " is not a control");
        // Only reports: the click below is sent even to a disabled control.
        Report(tk::DoorGate(*control), c.control);
        QWidget& widget = WidgetOf(*control);
        QTest::mouseClick(&widget, Qt::LeftButton, {}, widget.rect().center());
        break;
    }
    case Verb::Key: {
        tk::TComponent& component = Find(c.control);
        if (auto* form = dynamic_cast<tk::TForm*>(&component)) {
            if (!Report(tk::DoorGate(*form), c.control))
                break;
            shell::FormView& view = ViewOf(*form);
            // A key aimed at a form goes to the widget that has the focus in it, or to the view
            // when none has.
            PressKey(view.focusWidget() ? *view.focusWidget() : view, c.key, c.shift);
            break;
        }
        auto* control = dynamic_cast<tk::TWinControl*>(&component);
        if (!control || !control->TakesFocus())
            Fail(c.control + " is not a control that takes the focus");
        if (!Report(tk::DoorGate(*control), c.control))
            break;
        // Clicks only when the focus is elsewhere, since another click could have effects of its
        // own.
        if (!control->Focused()) {
            ClickToFocus(*control);
            if (!control->Focused()) {
                transcript_.Print("ignored: " + c.control + " not focused");
                break;
            }
        }
        PressKey(WidgetOf(*control), c.key, c.shift);
        break;
    }
    case Verb::Cell:
    case Verb::Title: {
        auto* grid = dynamic_cast<tk::TDBGrid*>(&Find(c.control));
        if (!grid)
            Fail(c.control + " is not a grid");
        const tk::TColumn* column = grid->Columns().Find(c.field);
        if (!column)
            Fail("grid " + c.control + " has no column for field " + c.field);
        if (!Report(tk::DoorGate(*grid), c.control))
            break;
        auto& view = static_cast<shell::GridView&>(WidgetOf(*grid));
        // Stays -1 for Title, which CellCentre takes as the heading row.
        int visibleRow = -1;
        if (c.verb == Verb::Cell) {
            // The script names a record number while the view counts visible rows from 0: with
            // records 5, 6 and 7 on the screen, row 6 becomes 1. A record scrolled out of sight
            // ends the run.
            const auto recNos = grid->VisibleRecNos();
            const auto it = std::find(recNos.begin(), recNos.end(), c.row);
            if (it != recNos.end())
                visibleRow = static_cast<int>(it - recNos.begin());
            else if (c.row == 1 && recNos.empty())
                visibleRow = 0;  // the blank row of an empty or closed grid
            else
                Fail("row " + std::to_string(c.row) + " of " + c.control + " is not on the screen");
        }
        QTest::mouseClick(&view, Qt::LeftButton, {}, view.CellCentre(visibleRow, column->Index()));
        break;
    }
    case Verb::Edit: {
        auto* grid = dynamic_cast<tk::TDBGrid*>(&Find(c.control));
        if (!grid)
            Fail(c.control + " is not a grid");
        const tk::TColumn* column = grid->Columns().Find(c.field);
        if (!column)
            Fail("grid " + c.control + " has no column for field " + c.field);
        if (!Report(tk::DoorGate(*grid), c.control))
            break;
        auto& view = static_cast<shell::GridView&>(WidgetOf(*grid));
        ClickToFocus(*grid);
        // Without the focus or an open dataset there is nothing to edit, and the command ends with
        // no message.
        if (!grid->Focused() || !grid->DataActive())
            break;
        // The column is reached with the arrow keys, as a person would
        // without clicking into (and so acting on) another cell.
        for (int guard = 0; grid->SelectedIndex() != column->Index() && guard < 64; ++guard)
            QTest::keyClick(&view, grid->SelectedIndex() < column->Index() ? Qt::Key_Right : Qt::Key_Left);
        // Checked after the move, so the selected column changes even in a grid that cannot be
        // edited.
        if (!grid->Options().Contains(tk::GridOption::Editing)) {
            transcript_.Print("ignored: " + c.control + " not editable");
            break;
        }
        if (c.argument.empty()) {
            // With no characters to type, F2 opens the editor on the present value and Backspace
            // empties it, at most 64 times.
            QTest::keyClick(&view, Qt::Key_F2);
            for (int i = 0; i < 64 && !grid->EditorText().empty(); ++i)
                QTest::keyClick(&view, Qt::Key_Backspace);
        } else {
            QTest::keyClicks(&view, QString::fromStdString(c.argument));
        }
        // Return ends the edit in both cases, whether text was typed or erased.
        QTest::keyClick(&view, Qt::Key_Return);
        break;
    }
    // Only queued here; a later dialog uses it. The line is kept with it so that it can be traced
    // back to the script.
    case Verb::Answer: replies_.answers.push_back({c.argument, c.line}); break;
    case Verb::Pick: replies_.picks.push_back({c.argument, c.line}); break;
    case Verb::Show: {
        auto* grid = dynamic_cast<tk::TDBGrid*>(&Find(c.control));
        if (!grid)
            Fail(c.control + " is not a grid");
        if (!grid->Showing()) {
            transcript_.Print("ignored: " + c.control + " hidden");
            break;
        }
        // A grid without a recorded raster is painted now. If there is still none afterwards, no
        // lines are printed.
        if (!painter_.Raster(*grid))
            ForcePaint();
        if (const tk::TRasterCanvas* raster = painter_.Raster(*grid))
            for (const std::string& line : driver::GridLines(*grid, *raster))
                transcript_.Print(line);
        break;
    }
    case Verb::State: {
        // No door gate here: the state of a disabled or hidden control can be printed too.
        const auto line = driver::StateLine(Find(c.control));
        if (!line)
            Fail(c.control + " is not a control");
        transcript_.Print(*line);
        break;
    }
    }
}

}  // namespace shelltest
