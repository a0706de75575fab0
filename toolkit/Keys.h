#pragma once
// Key codes, modifier sets and menu shortcuts, as the classic desktop API
// numbers them: letters and digits are their upper-case ASCII codes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/Object.h"

namespace tk {

inline constexpr std::uint16_t VK_BACK = 8;
inline constexpr std::uint16_t VK_TAB = 9;
inline constexpr std::uint16_t VK_RETURN = 13;
inline constexpr std::uint16_t VK_SHIFT = 16;
inline constexpr std::uint16_t VK_CONTROL = 17;
inline constexpr std::uint16_t VK_MENU = 18;  ///< Alt
inline constexpr std::uint16_t VK_ESCAPE = 27;
inline constexpr std::uint16_t VK_SPACE = 32;
inline constexpr std::uint16_t VK_PRIOR = 33;  ///< Page Up
inline constexpr std::uint16_t VK_NEXT = 34;   ///< Page Down
inline constexpr std::uint16_t VK_END = 35;
inline constexpr std::uint16_t VK_HOME = 36;
inline constexpr std::uint16_t VK_LEFT = 37;
inline constexpr std::uint16_t VK_UP = 38;
inline constexpr std::uint16_t VK_RIGHT = 39;
inline constexpr std::uint16_t VK_DOWN = 40;
inline constexpr std::uint16_t VK_INSERT = 45;
inline constexpr std::uint16_t VK_DELETE = 46;
inline constexpr std::uint16_t VK_F1 = 112;
inline constexpr std::uint16_t VK_F2 = 113;
inline constexpr std::uint16_t VK_F12 = 123;

/// Modifiers and mouse buttons held with a key or a click.
enum class ShiftFlag { Shift, Alt, Ctrl, Left, Right, Middle, Double };
using TShiftState = TFlags<ShiftFlag>;

/// A menu shortcut: key code | 0x2000 (Shift) | 0x4000 (Ctrl) | 0x8000 (Alt);
/// Ctrl+R is 16466. 0 is no shortcut.
using TShortCut = std::uint16_t;
inline constexpr TShortCut scShift = 0x2000;
inline constexpr TShortCut scCtrl = 0x4000;
inline constexpr TShortCut scAlt = 0x8000;

/// The shortcut for a key pressed with modifiers (mouse flags are ignored).
TShortCut ShortCut(std::uint16_t key, TShiftState shift);
/// "Ctrl+R", "Shift+F2", "Del", "" for 0.
std::string ShortCutToText(TShortCut shortCut);
/// The inverse of ShortCutToText; 0 for a text it cannot read.
TShortCut TextToShortCut(std::string_view text);

/// "Enter", "Esc", "Space", "F2", "A" ... the name of a key code.
std::string KeyName(std::uint16_t key);
/// A key code from its name ("Enter", "esc", "space", "f2", "a", "1",
/// "down"), case-insensitive; std::nullopt for an unknown name.
std::optional<std::uint16_t> KeyFromName(std::string_view name);

/// The character a key produces when pressed with these modifiers, or
/// std::nullopt. Printable keys (letters, lower case unless Shift; digits;
/// space), Enter (13), Escape (27) and Backspace (8) produce characters; no
/// key produces one while Ctrl or Alt is held.
std::optional<char32_t> CharForKey(std::uint16_t key, TShiftState shift);
/// The key code a typed character comes from (letters as their upper-case
/// code, digits, space, Enter, Escape, Backspace, Tab), or 0 when it has no
/// key of its own (punctuation, accented letters).
std::uint16_t KeyForChar(char32_t ch);

}  // namespace tk
