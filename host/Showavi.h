#pragma once
// The busy indicator: an animation over a form while a long call blocks it.
// Always paired; prefer the guard, which hides it on every path:
//
//     BusyIndicator busy(Application().MainForm(), 6);
//     cdsClienFilial.LoadFromPacket(CheckResultServ(...));

#include <string>

namespace tk {
class TForm;
}

namespace host {

/// Shows the busy indicator over `form` through the installed busy
/// presenter; `kind` 6 or 1 picks the animation. Calls nest: a nested call
/// replaces the caption, and only the DeactiveShowAvi that matches the
/// outermost call hides the indicator.
void ActiveShowAvi(tk::TForm& form, int kind, const std::string& caption = "");
/// Hides it (see the nesting above); without a matching ActiveShowAvi it
/// does nothing.
void DeactiveShowAvi();
/// True while shown.
bool ShowAviActive();

/// Shows the busy indicator for a scope; hides it on every path.
class BusyIndicator {
public:
    BusyIndicator(tk::TForm& form, int kind, const std::string& caption = "") { ActiveShowAvi(form, kind, caption); }
    ~BusyIndicator() { DeactiveShowAvi(); }
    BusyIndicator(const BusyIndicator&) = delete;
    BusyIndicator& operator=(const BusyIndicator&) = delete;
};

}  // namespace host
