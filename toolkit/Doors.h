#pragma once
// The user-input doors: the one way in for every front end and test.
//
// Every user action (a click, a key, typed text, a focus change, a menu
// command, a tab pick) enters through a door on its control. A door:
//   - does nothing when its control, or any parent, is hidden or disabled,
//     and says so in its result;
//   - catches the silent abort (tk::EAbort) quietly and shows any other
//     failure (std::exception) in an error box through the Dialogs presenter;
//   - paints every dirty form and hands released forms to their owners
//     before it returns.
// A door entered while another one runs (a handler that calls a door) is part
// of the outer action: it checks its gate but lets failures through, and the
// outer door does the catching and painting.

#include <functional>

namespace tk {

class TControl;
class TMenuItem;

enum class DoorResult {
    Done,             ///< the action ran to its end
    IgnoredDisabled,  ///< the control or a parent is disabled: nothing happened
    IgnoredHidden,    ///< the control or a parent is hidden: nothing happened
    Aborted,          ///< a handler ended the action with the silent abort
    Failed,           ///< a failure ended the action; its message was shown
};

/// "done", "ignored (disabled)", "ignored (hidden)", "aborted", "failed".
const char* DoorResultName(DoorResult result);

/// Whether a control's door may act: Done, IgnoredHidden or IgnoredDisabled
/// (hidden wins when both apply). A control is hidden when it or a parent is
/// invisible, or its form is not shown.
DoorResult DoorGate(const TControl& control);
/// The same for a menu item: the item and every parent item must be visible
/// and enabled, and the menu's form shown and enabled.
DoorResult DoorGate(const TMenuItem& item);

/// Runs one user action behind its gate (see the file comment).
DoorResult RunDoor(DoorResult gate, const std::function<void()>& action);

/// True while a door runs.
bool InDoor();

}  // namespace tk
