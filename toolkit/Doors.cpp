/*
 * Runs actions behind a gate and reports the outcome as a DoorResult. DoorGate judges whether a
 * control or menu item can act, and RunDoor takes that verdict. The shared doorDepth tells the
 * outermost run from nested ones: only the outermost catches, and its end paints and frees forms.
 */
#include "toolkit/Doors.h"

#include <exception>

#include "toolkit/Controls.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Exceptions.h"
#include "toolkit/Forms.h"
#include "toolkit/Menus.h"

namespace tk {

namespace {
int doorDepth = 0;

// Counts the doors in progress; the outermost one paints what is dirty and
// hands released forms over when it ends, on every path.
class DoorScope {
public:
    DoorScope() { ++doorDepth; }
    ~DoorScope()
    {
        // The count drops first, so InDoor is already false while forms are painted and freed.
        if (--doorDepth == 0) {
            Screen().PaintDirtyForms();
            Screen().FreeReleasedForms();
        }
    }
    DoorScope(const DoorScope&) = delete;
    DoorScope& operator=(const DoorScope&) = delete;
    bool Outermost() const { return doorDepth == 1; }
};
}  // namespace

const char* DoorResultName(DoorResult result)
{
    switch (result) {
    case DoorResult::Done: return "done";
    case DoorResult::IgnoredDisabled: return "ignored (disabled)";
    case DoorResult::IgnoredHidden: return "ignored (hidden)";
    case DoorResult::Aborted: return "aborted";
    case DoorResult::Failed: return "failed";
    }
    return "?";
}

DoorResult DoorGate(const TControl& control)
{
    // Tested first, so a control both hidden and disabled reports IgnoredHidden.
    if (!control.Showing())
        return DoorResult::IgnoredHidden;
    if (!control.EnabledWithParents())
        return DoorResult::IgnoredDisabled;
    return DoorResult::Done;
}

DoorResult DoorGate(const TMenuItem& item)
{
    if (!item.VisibleWithParents())
        return DoorResult::IgnoredHidden;
    // The form's verdict outranks the item's own enabled state; an item without a menu or form
    // skips this step.
    if (TMainMenu* menu = item.Menu(); menu && menu->Form()) {
        if (const DoorResult form = DoorGate(*menu->Form()); form != DoorResult::Done)
            return form;
    }
    if (!item.EnabledWithParents())
        return DoorResult::IgnoredDisabled;
    return DoorResult::Done;
}

bool InDoor() { return doorDepth > 0; }

DoorResult RunDoor(DoorResult gate, const std::function<void()>& action)
{
    if (gate != DoorResult::Done)
        return gate;
    // Declared outside the try, so the error box below opens inside the door and painting waits
    // until Present returns.
    DoorScope scope;
    if (!scope.Outermost()) {
        // Part of an action already running: its door catches.
        action();
        // An exception skips this line, so Done here means the nested action finished.
        return DoorResult::Done;
    }
    try {
        action();
        return DoorResult::Done;
    } catch (const EAbort&) {
        return DoorResult::Aborted;
    } catch (const std::exception& e) {
        ShowErrorBox(e.what());
        return DoorResult::Failed;
    }
}

}  // namespace tk
