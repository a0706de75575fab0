/*
 * Carries Qt key presses over to a form and menu shortcuts over to Qt. ForwardKey first decides
 * whether a press is typing or a command: typed text goes straight to the form, while other keys
 * pass through ToVirtualKey and ToShiftState to become a key code with its modifier set.
 * ShortCutToQtText stands apart from that path and only rewrites a shortcut's text.
 */
#include "shell/KeyMap.h"

#include <QKeyEvent>
#include <QString>

#include "toolkit/Forms.h"

namespace shell {

std::uint16_t ToVirtualKey(int qtKey)
{
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return static_cast<std::uint16_t>(qtKey);  // letters and digits share their codes
    // Both ranges run without gaps, so the offset carries over: Key_F3 lies two past Key_F1 and
    // gives VK_F1 + 2. F13 and above fall through to 0.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return static_cast<std::uint16_t>(tk::VK_F1 + (qtKey - Qt::Key_F1));
    switch (qtKey) {
    case Qt::Key_Backspace: return tk::VK_BACK;
    // Qt reports Shift+Tab as a key of its own. Both map to VK_TAB, and ForwardKey adds the Shift
    // that tells them apart.
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return tk::VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return tk::VK_RETURN;
    case Qt::Key_Escape: return tk::VK_ESCAPE;
    case Qt::Key_Space: return tk::VK_SPACE;
    case Qt::Key_PageUp: return tk::VK_PRIOR;
    case Qt::Key_PageDown: return tk::VK_NEXT;
    case Qt::Key_End: return tk::VK_END;
    case Qt::Key_Home: return tk::VK_HOME;
    case Qt::Key_Left: return tk::VK_LEFT;
    case Qt::Key_Up: return tk::VK_UP;
    case Qt::Key_Right: return tk::VK_RIGHT;
    case Qt::Key_Down: return tk::VK_DOWN;
    case Qt::Key_Insert: return tk::VK_INSERT;
    case Qt::Key_Delete: return tk::VK_DELETE;
    default: return 0;
    }
}

tk::TShiftState ToShiftState(Qt::KeyboardModifiers modifiers)
{
    tk::TShiftState shift;
    if (modifiers & Qt::ShiftModifier)
        shift.Include(tk::ShiftFlag::Shift);
    if (modifiers & Qt::ControlModifier)
        shift.Include(tk::ShiftFlag::Ctrl);
    if (modifiers & Qt::AltModifier)
        shift.Include(tk::ShiftFlag::Alt);
    return shift;
}

std::string ShortCutToQtText(tk::TShortCut shortCut)
{
    // The toolkit writes "Ctrl+R", "Shift+F2", "Del"; Qt reads the same
    // portable form except for a few key names.
    std::string text = tk::ShortCutToText(shortCut);
    // Only a match at the end counts, because the key name comes last: "Ctrl+Del" becomes
    // "Ctrl+Delete". The size test keeps the unsigned subtraction from wrapping on a shorter text.
    auto replace = [&](const std::string& from, const std::string& to) {
        if (text.size() >= from.size() && text.compare(text.size() - from.size(), from.size(), from) == 0)
            text.replace(text.size() - from.size(), from.size(), to);
    };
    replace("Del", "Delete");
    replace("Ins", "Insert");
    replace("Esc", "Escape");
    return text;
}

namespace {
// Keys that never type through UserChar even when Qt gives them a text.
bool IsControlKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Backspace:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Delete:
        return true;
    default:
        return false;
    }
}
}  // namespace

bool ForwardKey(tk::TForm& form, const QKeyEvent& event)
{
    const int qtKey = event.key();
    Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    tk::TShiftState shift = ToShiftState(modifiers);
    if (qtKey == Qt::Key_Backtab)
        shift.Include(tk::ShiftFlag::Shift);
    const bool commandKey = shift.Contains(tk::ShiftFlag::Ctrl) || shift.Contains(tk::ShiftFlag::Alt);
    const QString text = event.text();
    // Ctrl+A skips this branch and reaches UserKey as the code of A with Ctrl in the shift state.
    if (!commandKey && !IsControlKey(qtKey) && !text.isEmpty() && text.at(0).isPrint()) {
        for (char32_t ch : text.toUcs4())
            form.UserChar(ch);
        return true;
    }
    const std::uint16_t key = ToVirtualKey(qtKey);
    if (key == 0)
        return false;
    form.UserKey(key, shift);
    return true;
}

}  // namespace shell
