#pragma once
// Qt keyboard events in the toolkit's terms: key codes, modifier sets and
// the choice between a key door (TForm::UserKey) and a typing door
// (TForm::UserChar).

#include <cstdint>
#include <optional>
#include <string>

#include <Qt>

#include "toolkit/Keys.h"

class QKeyEvent;

namespace tk {
class TForm;
}

namespace shell {

/// The toolkit's key code for a Qt key, or 0 for a key the toolkit has no
/// code for (modifier keys alone, media keys).
std::uint16_t ToVirtualKey(int qtKey);
tk::TShiftState ToShiftState(Qt::KeyboardModifiers modifiers);
/// The Qt key sequence text of a menu shortcut ("Ctrl+R").
std::string ShortCutToQtText(tk::TShortCut shortCut);

/// Hands a key press to the form's doors: printable text (no Ctrl or Alt)
/// goes through UserChar one character at a time, every other key through
/// UserKey. Returns false when the event carried nothing the toolkit knows.
bool ForwardKey(tk::TForm& form, const QKeyEvent& event);

}  // namespace shell
