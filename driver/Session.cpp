/*
 * Plays parsed commands against the live forms as a user would and writes what happens to the
 * transcript. Install plugs the presenters, the server factory and the painter into the toolkit
 * and the host, Load opens the module that the open command needs, Run executes the commands in
 * order, and Shutdown unplugs it all again. A command that names a control finds it among the open
 * forms and acts on it through the toolkit, and a paint follows each command. A script mistake
 * throws ScriptStop and ends the run, whereas a disabled or hidden target only prints an "ignored"
 * line.
 */
#include "driver/Session.h"

#include <algorithm>
#include <exception>

#include "driver/Inspect.h"
#include "host/Application.h"
#include "host/Crv_msg.h"
#include "host/NetConnection.h"
#include "host/Presenters.h"
#include "host/RemoteServer.h"
#include "host/Settings.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/DBCtrls.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Forms.h"
#include "toolkit/Menus.h"
#include "toolkit/StdCtrls.h"

namespace driver {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Compares addresses without dereferencing the pointer, so it may be asked about a form that has
// already been destroyed.
bool StillOpen(const tk::TForm* form)
{
    const auto& forms = tk::Screen().Forms();
    return std::find(forms.begin(), forms.end(), form) != forms.end();
}

}  // namespace

Session::Session(std::ostream& out) : transcript_(out) {}

Session::~Session() { Shutdown(); }

void Session::Install(ServerKind server, bool printCalls)
{
    // The session keeps ownership of this presenter, since the toolkit is handed a bare pointer;
    // the two below are passed as shared pointers. The lambda looks the catalogue up anew for each
    // question, because the open screen changes during a run.
    dialogs_ = std::make_unique<ScriptDialogPresenter>(transcript_, replies_, [this] { return Catalogue(); });
    tk::SetDialogPresenter(dialogs_.get());
    host::SetBusyPresenter(std::make_shared<ScriptBusyPresenter>(transcript_));
    host::SetSearchPresenter(std::make_shared<ScriptSearchPresenter>(transcript_, replies_));
    if (server == ServerKind::Fake) {
        // The factory runs after Install has returned and uses this session's transcript, so
        // Shutdown has to take it out before the session goes away.
        host::SetServerObjectFactory(
            [this, printCalls](const std::string& address, int port) -> std::unique_ptr<wire::IrdmApurFatGM> {
                if (printCalls)
                    transcript_.Print("server: connect " + address + ":" + std::to_string(port));
                return std::make_unique<ScriptFakeServer>(transcript_, printCalls);
            });
    } else {
        host::SetServerObjectFactory(
            [](const std::string& address, int port) -> std::unique_ptr<wire::IrdmApurFatGM> {
                // Connects at its first call: opening the screen never waits on the server.
                auto remote = std::make_unique<host::RemoteServer>(address, port, host::CallTimeoutMs(),
                                                                   host::ConnectTimeoutMs());
                remote->SetSecurity(host::WebSecurity());
                return remote;
            });
    }
    tk::Screen().AddPainter(painter_);
    // A shell's main window is always shown; the screen is a child window
    // in front of it.
    host::Application().MainForm().Show();
    // Arms Shutdown, which does nothing until this is set.
    installed_ = true;
}

// Opens the library and finds its entry, but does not call it; the open command does that.
void Session::Load(const std::string& modulePath) { module_ = std::make_unique<Module>(modulePath); }

void Session::Shutdown()
{
    if (!installed_)
        return;
    // Cleared first, so that a second call, such as the destructor's after an explicit Shutdown,
    // returns at once.
    installed_ = false;
    // Silenced before the forms go, since destroying them can still reach the presenters or end a
    // server, and the transcript should hold only what the script did.
    transcript_.SetEnabled(false);
    // The forms go while the presenters and the painter are still in place, because code that runs
    // during their destruction may use them.
    host::Application().DestroyAllForms();
    host::Application().MainForm().Hide();
    tk::Screen().RemovePainter(painter_);
    host::SetServerObjectFactory({});
    host::SetSearchPresenter(nullptr);
    host::SetBusyPresenter(nullptr);
    tk::SetDialogPresenter(nullptr);
}

// Stops at the first failure and returns its exit code. Replies left in the queues are looked at
// only after every command has run, so an earlier failure is not hidden by them.
int Session::Run(const std::vector<Command>& commands, std::ostream& err)
{
    const auto fail = [&](int code, const std::string& message) {
        err << "apurfat-driver: " << message << '\n';
        return code;
    };
    for (const Command& command : commands) {
        // The presenters and Stop take the line number for their messages from the transcript, so
        // it is set before the command runs.
        transcript_.SetLine(command.line);
        try {
            Execute(command);
            // Painted inside the same try block, so a ScriptStop or an exception that escapes from
            // painting is reported with this command's line.
            ForcePaint();
        } catch (const ScriptStop& stop) {
            // ScriptStop is no std::exception, so it needs a handler of its own; its message
            // already carries the line.
            return fail(stop.exitCode, stop.message);
        } catch (const std::exception& e) {
            // A failure outside every door: the driver's own fault or the
            // module's, never the script's.
            return fail(ExitFailure, "line " + std::to_string(command.line) + ": " + e.what());
        }
    }
    if (!replies_.answers.empty()) {
        // Only the oldest unused reply is reported, with the line that queued it, and answers come
        // before picks.
        const QueuedReply& left = replies_.answers.front();
        return fail(ExitReplies, "line " + std::to_string(left.line) + ": answer " + Quoted(left.text) +
                                     " was never used: no question came");
    }
    if (!replies_.picks.empty()) {
        const QueuedReply& left = replies_.picks.front();
        return fail(ExitReplies, "line " + std::to_string(left.line) + ": pick " + Quoted(left.text) +
                                     " was never used: no search came");
    }
    return ExitRan;
}

// Always throws, which is why callers use a pointer after testing it for null and calling Stop,
// without returning themselves.
void Session::Stop(int exitCode, const std::string& message) const
{
    throw ScriptStop{exitCode, "line " + std::to_string(transcript_.Line()) + ": " + message};
}

// The active child window counts as the screen. When none is active, the first form not yet
// released stands in; null means no screen is open.
tk::TForm* Session::ScreenForm() const
{
    if (tk::TForm* active = host::Application().ActiveMDIChild())
        return active;
    const auto forms = host::Application().Forms();
    for (tk::TForm* form : forms)
        if (!form->Released())
            return form;
    return nullptr;
}

tk::TForm& Session::RequireScreen() const
{
    tk::TForm* form = ScreenForm();
    if (!form)
        Stop(ExitScript, "no screen is open");
    return *form;
}

// The current screen is searched before the other forms, so when two forms hold the same name the
// screen's component wins. A form's own name is tested ahead of its components.
tk::TComponent& Session::Find(const std::string& name) const
{
    std::vector<tk::TForm*> forms;
    if (tk::TForm* screen = ScreenForm())
        forms.push_back(screen);
    // Leaves out the screen, which is already first in the list, and forms that are released and
    // about to go.
    for (tk::TForm* form : host::Application().Forms())
        if (std::find(forms.begin(), forms.end(), form) == forms.end() && !form->Released())
            forms.push_back(form);
    for (tk::TForm* form : forms) {
        if (form->Name() == name)
            return *form;
        if (tk::TComponent* found = form->FindComponent(name))
            return *found;
    }
    Stop(ExitScript, "unknown control " + name + (forms.empty() ? " (no screen is open)" : ""));
}

// The kind completes the message, as in "edtA is not a grid", so it is passed with its article.
template <class T>
T& Session::FindAs(const std::string& name, const char* kind) const
{
    tk::TComponent& component = Find(name);
    auto* typed = dynamic_cast<T*>(&component);
    if (!typed)
        Stop(ExitScript, name + " is not " + kind);
    return *typed;
}

tk::TDBGrid& Session::FindGrid(const std::string& name) const { return FindAs<tk::TDBGrid>(name, "a grid"); }

// Looks the field up among the grid's columns and returns the column's index, which is what the
// grid's click and edit calls take.
int Session::ColumnOf(const tk::TDBGrid& grid, const std::string& field) const
{
    const tk::TColumn* column = grid.Columns().Find(field);
    if (!column)
        Stop(ExitScript, "grid " + grid.Name() + " has no column for field " + field);
    return column->Index();
}

// Null is a normal result: the dialog presenter then matches a reply by caption and keyword only.
// The screen may stand in the list twice, which costs just a second look, as the first catalogue
// found is returned.
const host::TMessages* Session::Catalogue() const
{
    std::vector<tk::TForm*> forms;
    if (tk::TForm* screen = ScreenForm())
        forms.push_back(screen);
    for (tk::TForm* form : host::Application().Forms())
        forms.push_back(form);
    for (tk::TForm* form : forms)
        if (auto* catalogue = form->Find<host::TMessages>("msgPadrao"))
            return catalogue;
    return nullptr;
}

// Prints only for the disabled and hidden results. A door that did its work adds no line of its
// own, and what it caused shows through the presenters.
void Session::Report(tk::DoorResult result, const std::string& name)
{
    if (result == tk::DoorResult::IgnoredDisabled)
        transcript_.Print("ignored: " + name + " disabled");
    else if (result == tk::DoorResult::IgnoredHidden)
        transcript_.Print("ignored: " + name + " hidden");
}

void Session::ForcePaint()
{
    // What runs while a window paints (the grids' draw handlers) runs here
    // too, as one action of its own.
    tk::RunDoor(tk::DoorResult::Done, [] {
        // Walks a copy, because a paint handler may open or close forms and change the screen's
        // list. A form closed meanwhile is still in the copy, so StillOpen is asked before the
        // pointer is used.
        for (tk::TForm* form : std::vector<tk::TForm*>(tk::Screen().Forms()))
            if (StillOpen(form) && form->Visible())
                form->Paint();
    });
}

void Session::Execute(const Command& c)
{
    transcript_.Print("> " + c.text);
    // One member a verb, in the order of Verb.
    struct VerbRun {
        Verb verb;
        void (Session::*run)(const Command&);
    };
    // Indexed directly by the verb's number, so a row out of place would run the wrong command.
    static constexpr VerbRun kRuns[] = {
        {Verb::Open, &Session::RunOpen},
        {Verb::Activate, &Session::RunActivate},
        {Verb::Close, &Session::RunClose},
        {Verb::Focus, &Session::RunFocus},
        {Verb::Type, &Session::RunType},
        {Verb::Tab, &Session::RunTab},
        {Verb::Click, &Session::RunClick},
        {Verb::Key, &Session::RunKey},
        {Verb::Cell, &Session::RunCell},
        {Verb::Title, &Session::RunTitle},
        {Verb::Edit, &Session::RunEdit},
        {Verb::Answer, &Session::RunAnswer},
        {Verb::Pick, &Session::RunPick},
        {Verb::Show, &Session::RunShow},
        {Verb::State, &Session::RunState},
    };
    // Checks at compile time that row i holds verb i and that there are kVerbCount rows. A new
    // verb therefore needs the enum, the count and a row at the same position changed together.
    static_assert(std::size(kRuns) == kVerbCount && [] {
        for (std::size_t i = 0; i < std::size(kRuns); ++i)
            if (static_cast<std::size_t>(kRuns[i].verb) != i) return false;
        return true;
    }(), "one member a verb, in the order of Verb");
    (this->*kRuns[static_cast<std::size_t>(c.verb)].run)(c);
}

void Session::RunOpen(const Command&)
{
    if (!module_)
        Stop(ExitFailure, "no module is loaded");
    // The shell's command that opens a screen: IniProc's failures end
    // up in an error box, as the shell shows them.
    const Module::Entry entry = module_->IniProc();
    tk::RunDoor(tk::DoorResult::Done, [entry] { entry(); });
}

void Session::RunActivate(const Command&)
{
    tk::TForm& form = RequireScreen();
    const tk::DoorResult gate = tk::DoorGate(form);
    // An active window is left for the main window first, so that its
    // activation runs every time, as when the user comes back to it.
    Report(tk::RunDoor(gate, [&form] {
               if (form.Active())
                   host::Application().MainForm().Activate();
               form.Activate();
           }),
           form.Name());
}

void Session::RunClose(const Command&)
{
    tk::TForm& form = RequireScreen();
    // Copied before closing, since the form may no longer exist when the report is written.
    const std::string name = form.Name();
    Report(form.UserClose(), name);
}

void Session::RunFocus(const Command& c)
{
    auto& control = FindAs<tk::TWinControl>(c.control, "a control that takes the focus");
    // A control that can never be focused is a mistake in the script and stops it; one that is
    // merely disabled or hidden now is left to UserFocus and reported.
    if (!control.TakesFocus())
        Stop(ExitScript, c.control + " is not a control that takes the focus");
    Report(control.UserFocus(), c.control);
}

void Session::RunType(const Command& c)
{
    auto& edit = FindAs<tk::TCustomEdit>(c.control, "an edit");
    Report(edit.UserType(c.argument), c.control);
}

// Acts on the toolkit's active form, which need not be the one ScreenForm picks. Without an active
// form the command does nothing and prints nothing.
void Session::RunTab(const Command& c)
{
    if (tk::TForm* form = tk::Screen().ActiveForm())
        Report(form->UserTab(!c.back), form->Name());
}

void Session::RunClick(const Command& c)
{
    tk::TComponent& component = Find(c.control);
    if (auto* navigator = dynamic_cast<tk::TDBNavigator*>(&component)) {
        // A navigator needs a button name and any other component must not have one. ParseScript
        // cannot check this, because the controls do not exist yet when the script is read.
        if (!c.button)
            Stop(ExitScript, c.control + " is a navigator: name its button");
        // The navigator as a whole is tested first, so its refusal is reported under its own name.
        // Past that, a refusal belongs to the single button and the line names both, as in
        // "ignored: nav post disabled".
        const tk::DoorResult gate = tk::DoorGate(*navigator);
        if (gate != tk::DoorResult::Done)
            Report(gate, c.control);
        else
            Report(navigator->UserClick(*c.button), c.control + " " + tk::NavigateBtnName(*c.button));
        return;
    }
    if (c.button)
        Stop(ExitScript, c.control + " is not a navigator: it has no button " +
                             tk::NavigateBtnName(*c.button));
    // Menu items, tab sheets and plain controls each have their own click. The sheet is tested
    // before TControl because its click has to go to the page control that owns the tabs.
    if (auto* item = dynamic_cast<tk::TMenuItem*>(&component)) {
        Report(item->UserClick(), c.control);
    } else if (auto* sheet = dynamic_cast<tk::TTabSheet*>(&component)) {
        if (!sheet->PageControl())
            Stop(ExitScript, c.control + " is a tab on no page control");
        Report(sheet->PageControl()->UserSelectTab(*sheet), c.control);
    } else if (auto* control = dynamic_cast<tk::TControl*>(&component)) {
        Report(control->UserClick(), c.control);
    } else {
        Stop(ExitScript, c.control + " is not a control");
    }
}

// Sends the key through the form, which passes it to whatever has the focus. For a named control
// the focus is therefore moved there first, and the key is dropped with an "ignored" line if it
// does not arrive.
void Session::RunKey(const Command& c)
{
    tk::TComponent& component = Find(c.control);
    if (auto* form = dynamic_cast<tk::TForm*>(&component)) {
        // The window itself: the key goes wherever its focus is.
        Report(form->UserKey(c.key, c.shift), c.control);
        return;
    }
    auto* control = dynamic_cast<tk::TWinControl*>(&component);
    if (!control || !control->TakesFocus())
        Stop(ExitScript, c.control + " is not a control that takes the focus");
    if (const tk::DoorResult gate = tk::DoorGate(*control); gate != tk::DoorResult::Done) {
        Report(gate, c.control);
        return;
    }
    if (!control->Focused()) {
        // As a click into it would; a handler may keep the focus away.
        if (const tk::DoorResult r = control->UserFocus();
            r == tk::DoorResult::IgnoredDisabled || r == tk::DoorResult::IgnoredHidden) {
            Report(r, c.control);
            return;
        }
        // Asked again, because UserFocus can return without a refusal while a handler has sent the
        // focus elsewhere; the key would then reach the wrong control.
        if (!control->Focused()) {
            transcript_.Print("ignored: " + c.control + " not focused");
            return;
        }
    }
    Report(control->ParentForm()->UserKey(c.key, c.shift), c.control);
}

void Session::RunCell(const Command& c)
{
    tk::TDBGrid& grid = FindGrid(c.control);
    // Resolved before the grid's state is tested, so an unknown field stops the script even when
    // the grid is disabled or hidden.
    const int column = ColumnOf(grid, c.field);
    if (const tk::DoorResult gate = tk::DoorGate(grid); gate != tk::DoorResult::Done) {
        Report(gate, c.control);
        return;
    }
    // An empty or closed grid still shows its one blank row.
    const int rows = grid.DataActive() ? grid.DataSet()->RecordCount() : 0;
    // With 5 records rows 1 to 5 pass and 6 stops the script. With none, row 1 still passes as the
    // blank row, and row 2 stops with "it has 0".
    if (c.row > std::max(rows, 1))
        Stop(ExitScript, "grid " + c.control + " has no row " + std::to_string(c.row) + " (it has " +
                             std::to_string(rows) + ")");
    Report(grid.UserCellClick(c.row, column), c.control);
}

void Session::RunTitle(const Command& c)
{
    tk::TDBGrid& grid = FindGrid(c.control);
    const int column = ColumnOf(grid, c.field);
    Report(grid.UserTitleClick(column), c.control);
}

void Session::RunEdit(const Command& c)
{
    tk::TDBGrid& grid = FindGrid(c.control);
    const int column = ColumnOf(grid, c.field);
    // The grid's edit door in its own steps, so that the transcript can
    // tell when editing was off once the column was selected.
    bool notEditable = false;
    // The lambda leaves early in three cases: no focus, no active data, or editing switched off.
    // Only the last sets the flag, so the first two print nothing beyond what Report says about
    // the door.
    const tk::DoorResult result = tk::RunDoor(tk::DoorGate(grid), [&] {
        grid.UserFocus();
        if (!grid.Focused() || !grid.DataActive())
            return;
        // Moves the selection before the option is tested, so the column changes even in a grid
        // that does not allow editing.
        grid.SetSelectedIndex(column);
        if (!grid.Options().Contains(tk::GridOption::Editing)) {
            notEditable = true;
            return;
        }
        grid.UserEditCell(column, c.argument);
    });
    Report(result, c.control);
    if (notEditable)
        transcript_.Print("ignored: " + c.control + " not editable");
}

void Session::RunAnswer(const Command& c)
{
    // Only queued here. It is used by the first question that comes up later, so an answer line
    // must stand before the command that raises its question; several are used in the order
    // written.
    replies_.answers.push_back({c.argument, c.line});
}

void Session::RunPick(const Command& c)
{
    replies_.picks.push_back({c.argument, c.line});
}

void Session::RunShow(const Command& c)
{
    tk::TDBGrid& grid = FindGrid(c.control);
    if (!grid.Showing()) {
        transcript_.Print("ignored: " + c.control + " hidden");
        return;
    }
    // Run paints after each command, so a canvas is normally there already; this covers a grid
    // that has not been painted yet. If there is still none afterwards, the command prints
    // nothing.
    if (!painter_.Raster(grid))
        ForcePaint();
    if (const tk::TRasterCanvas* raster = painter_.Raster(grid))
        for (const std::string& line : GridLines(grid, *raster))
            transcript_.Print(line);
}

void Session::RunState(const Command& c)
{
    // Find accepts any component, also one with nothing to show; StateLine returns no line for
    // those, and the script stops.
    const auto line = StateLine(Find(c.control));
    if (!line)
        Stop(ExitScript, c.control + " is not a control");
    transcript_.Print(*line);
}

}  // namespace driver
