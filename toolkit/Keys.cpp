/*
 * Converts between key codes, shortcuts packed into 16 bits, readable names and typed characters.
 * ShortCutToText and TextToShortCut add and strip the modifier prefixes and leave the key itself
 * to KeyName and KeyFromName, which share one name table. CharForKey and KeyForChar cover the same
 * ground for typed characters. Nothing here keeps state apart from constant tables built on first
 * use.
 */
#include "toolkit/Keys.h"

#include <cctype>
#include <map>

namespace tk {

namespace {

const std::map<std::uint16_t, std::string>& KeyNames()
{
    static const std::map<std::uint16_t, std::string> names = {
        {VK_BACK, "BkSp"}, {VK_TAB, "Tab"}, {VK_RETURN, "Enter"}, {VK_ESCAPE, "Esc"},
        {VK_SPACE, "Space"}, {VK_PRIOR, "PgUp"}, {VK_NEXT, "PgDn"}, {VK_END, "End"},
        {VK_HOME, "Home"}, {VK_LEFT, "Left"}, {VK_UP, "Up"}, {VK_RIGHT, "Right"},
        {VK_DOWN, "Down"}, {VK_INSERT, "Ins"}, {VK_DELETE, "Del"},
    };
    return names;
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

TShortCut ShortCut(std::uint16_t key, TShiftState shift)
{
    // Keeping the low 13 bits stops a key code from setting modifier bits. Shift+F2 is 113 + 8192
    // = 8305.
    TShortCut sc = key & 0x1FFF;
    if (shift.Contains(ShiftFlag::Shift)) sc |= scShift;
    if (shift.Contains(ShiftFlag::Ctrl)) sc |= scCtrl;
    if (shift.Contains(ShiftFlag::Alt)) sc |= scAlt;
    return sc;
}

std::string KeyName(std::uint16_t key)
{
    const auto& names = KeyNames();
    if (auto it = names.find(key); it != names.end())
        return it->second;
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
        return std::string(1, static_cast<char>(key));
    // F5 is code 116, so 116 - 112 + 1 gives "F5".
    if (key >= VK_F1 && key <= VK_F12)
        return "F" + std::to_string(key - VK_F1 + 1);
    // A code without a name still gets a distinct text: 200 becomes "#200".
    return "#" + std::to_string(key);
}

std::optional<std::uint16_t> KeyFromName(std::string_view name)
{
    const std::string n = Lower(name);
    if (n.empty())
        return std::nullopt;
    // Longer spellings, accepted on input only; KeyName writes the short forms.
    static const std::map<std::string, std::uint16_t> extra = {
        {"backspace", VK_BACK}, {"return", VK_RETURN}, {"escape", VK_ESCAPE}, {"pageup", VK_PRIOR},
        {"pagedown", VK_NEXT}, {"insert", VK_INSERT}, {"delete", VK_DELETE},
    };
    if (auto it = extra.find(n); it != extra.end())
        return it->second;
    // The table is keyed by code, so finding a name takes a scan, with both sides lowered.
    for (const auto& [code, text] : KeyNames())
        if (Lower(text) == n)
            return code;
    if (n.size() == 1 && std::isalnum(static_cast<unsigned char>(n[0])))
        return static_cast<std::uint16_t>(std::toupper(static_cast<unsigned char>(n[0])));
    // A lone "f" was already taken as the letter above, so a digit follows here or the name is
    // refused. Three characters at most keep the number small: "f12" builds 1, then 12, and gives
    // 123, while "f0" and "f13" end as unknown.
    if (n[0] == 'f' && n.size() <= 3) {
        int f = 0;
        for (std::size_t i = 1; i < n.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(n[i])))
                return std::nullopt;
            f = f * 10 + (n[i] - '0');
        }
        if (f >= 1 && f <= 12)
            return static_cast<std::uint16_t>(VK_F1 + f - 1);
    }
    return std::nullopt;
}

std::string ShortCutToText(TShortCut shortCut)
{
    if (shortCut == 0)
        return {};
    std::string text;
    if (shortCut & scShift) text += "Shift+";
    if (shortCut & scCtrl) text += "Ctrl+";
    if (shortCut & scAlt) text += "Alt+";
    return text + KeyName(shortCut & 0x1FFF);
}

TShortCut TextToShortCut(std::string_view text)
{
    TShortCut mods = 0;
    std::string rest(text);
    // Strips one prefix per pass, so modifiers may come in any order, and a repeated one changes
    // nothing. "Ctrl+Shift+R" collects 0x4000 and 0x2000, leaves "R" (82) and gives 24658.
    for (;;) {
        const std::string low = Lower(rest);
        if (low.rfind("shift+", 0) == 0) { mods |= scShift; rest = rest.substr(6); }
        else if (low.rfind("ctrl+", 0) == 0) { mods |= scCtrl; rest = rest.substr(5); }
        else if (low.rfind("alt+", 0) == 0) { mods |= scAlt; rest = rest.substr(4); }
        else break;
    }
    const auto key = KeyFromName(rest);
    // Modifiers without a readable key give 0: "Ctrl+" leaves an empty name, which KeyFromName
    // refuses.
    return key ? static_cast<TShortCut>(mods | *key) : TShortCut{0};
}

std::optional<char32_t> CharForKey(std::uint16_t key, TShiftState shift)
{
    if (shift.Contains(ShiftFlag::Ctrl) || shift.Contains(ShiftFlag::Alt))
        return std::nullopt;
    // ASCII lower case lies 32 above upper case: 65 ('A') becomes 97 ('a').
    if (key >= 'A' && key <= 'Z')
        return shift.Contains(ShiftFlag::Shift) ? char32_t(key) : char32_t(key + 32);
    if (key >= '0' && key <= '9')
        return char32_t(key);
    switch (key) {
    case VK_SPACE: return U' ';
    case VK_RETURN: return U'\r';
    case VK_ESCAPE: return char32_t(27);
    case VK_BACK: return char32_t(8);
    default: return std::nullopt;
    }
}

std::uint16_t KeyForChar(char32_t ch)
{
    if (ch >= U'a' && ch <= U'z')
        return static_cast<std::uint16_t>(ch - 32);
    if ((ch >= U'A' && ch <= U'Z') || (ch >= U'0' && ch <= U'9'))
        return static_cast<std::uint16_t>(ch);
    switch (ch) {
    case U' ': return VK_SPACE;
    // A line feed counts as Enter too, so either line ending works.
    case U'\r': case U'\n': return VK_RETURN;
    case 27: return VK_ESCAPE;
    case 8: return VK_BACK;
    case U'\t': return VK_TAB;
    default: return 0;
    }
}

}  // namespace tk
