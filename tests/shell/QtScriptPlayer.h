#pragma once
// Plays a driver script on the shell's window with real Qt events: clicks
// and keys go to the widgets, which send them through the toolkit's doors.
// What the screen shows prints through the driver's own presenters, and
// `show` / `state` read the model as the driver does, so the transcript can
// be compared with the driver's.

#include <ostream>
#include <string>
#include <vector>

#include "driver/Presenters.h"
#include "driver/Script.h"
#include "shell/ShellWindow.h"
#include "toolkit/DBGrids.h"

namespace shelltest {

class QtScriptPlayer {
public:
    /// Installs the driver's presenters and, for the fake server, its
    /// recording stand-in (with `printCalls`, calls and connections print).
    QtScriptPlayer(shell::ShellWindow& window, std::ostream& out, bool printCalls);
    ~QtScriptPlayer();
    QtScriptPlayer(const QtScriptPlayer&) = delete;
    QtScriptPlayer& operator=(const QtScriptPlayer&) = delete;

    /// Plays every command; raises std::runtime_error naming the line for a
    /// command that cannot be played with Qt events.
    void Play(const std::vector<driver::Command>& commands);

private:
    void Execute(const driver::Command& command);
    void ForcePaint();
    tk::TForm* ScreenForm() const;
    tk::TComponent& Find(const std::string& name) const;
    const host::TMessages* Catalogue() const;
    shell::FormView& ViewOf(tk::TComponent& component) const;
    QWidget& WidgetOf(tk::TComponent& component) const;
    /// Clicks into a control the way a person gives it the focus.
    void ClickToFocus(tk::TWinControl& control);
    void PressKey(QWidget& target, std::uint16_t key, tk::TShiftState shift);
    bool Report(tk::DoorResult gate, const std::string& name);
    [[noreturn]] void Fail(const std::string& message) const;

    shell::ShellWindow& window_;
    driver::Transcript transcript_;
    driver::ReplyQueue replies_;
    driver::ScriptDialogPresenter dialogs_;
    tk::GridRasterPainter painter_;
    int line_ = 0;
};

}  // namespace shelltest
