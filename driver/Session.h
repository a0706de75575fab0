#pragma once
// A scripted session: the host configured as a shell would configure it,
// one screen module, and a script of user actions played through the
// toolkit's user doors, with a transcript of what the screen shows.
//
//     driver::Session session(std::cout);
//     session.Install(driver::ServerKind::Fake, /*printCalls=*/false);
//     session.Load(path);
//     int rc = session.Run(driver::ParseScript(text), std::cerr);
//     session.Shutdown();

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "driver/Module.h"
#include "driver/Presenters.h"
#include "driver/Script.h"
#include "toolkit/DBGrids.h"
#include "toolkit/Doors.h"

namespace tk {
class TComponent;
class TForm;
}  // namespace tk

namespace driver {

enum class ServerKind {
    Remote,  ///< the socket client of the real application server
    Fake,    ///< the recording stand-in, without scripted replies
};

/// The exit codes of a run.
enum ExitCode : int {
    ExitRan = 0,        ///< the script ran to its end
    ExitFailure = 1,    ///< the driver could not start (settings, module, server)
    ExitScript = 2,     ///< a wrong command line, a syntax error, or an unknown control, field, row or button
    ExitReplies = 3,    ///< a question or search without a queued reply, or a reply never used
};

class Session {
public:
    explicit Session(std::ostream& out);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// Configures the host before any module is loaded: the dialog, busy and
    /// search presenters, the server-object factory, the grid painter, and
    /// the shell's main window (shown, as a shell's is).
    void Install(ServerKind server, bool printCalls);
    /// Loads the module (see Module); raises ModuleError.
    void Load(const std::string& modulePath);
    /// Plays the commands in order and returns the exit code. Messages for
    /// codes 2 and 3 go to `err`, naming the script line.
    int Run(const std::vector<Command>& commands, std::ostream& err);
    /// Destroys the screen's forms while the module is loaded and puts the
    /// host's defaults back. Prints nothing more. Also run by the destructor.
    void Shutdown();

private:
    void Execute(const Command& command);
    // What each verb does (Execute's table).
    void RunOpen(const Command& c);
    void RunActivate(const Command& c);
    void RunClose(const Command& c);
    void RunFocus(const Command& c);
    void RunType(const Command& c);
    void RunTab(const Command& c);
    void RunClick(const Command& c);
    void RunKey(const Command& c);
    void RunCell(const Command& c);
    void RunTitle(const Command& c);
    void RunEdit(const Command& c);
    void RunAnswer(const Command& c);
    void RunPick(const Command& c);
    void RunShow(const Command& c);
    void RunState(const Command& c);
    void ForcePaint();

    [[noreturn]] void Stop(int exitCode, const std::string& message) const;
    /// The screen: the application's active child window, else its first form.
    tk::TForm* ScreenForm() const;
    tk::TForm& RequireScreen() const;
    tk::TComponent& Find(const std::string& name) const;
    template <class T>
    T& FindAs(const std::string& name, const char* kind) const;
    tk::TDBGrid& FindGrid(const std::string& name) const;
    int ColumnOf(const tk::TDBGrid& grid, const std::string& field) const;
    const host::TMessages* Catalogue() const;
    /// Prints "ignored: NAME disabled" / "hidden" for a door that did not act.
    void Report(tk::DoorResult result, const std::string& name);

    Transcript transcript_;
    ReplyQueue replies_;
    std::unique_ptr<ScriptDialogPresenter> dialogs_;
    tk::GridRasterPainter painter_;
    std::unique_ptr<Module> module_;
    bool installed_ = false;
};

}  // namespace driver
