/*
 * Turns a mask text into a list of slots, one per character position, and uses that list both to
 * format stored values and to hold a masked edit's input. The EditMask constructor cuts the mask
 * into its parts and reads the body into slots; FormatStored then lays a stored value over them.
 * MaskInput keeps one character per slot in a parallel array, where 0 means not typed, and every
 * edit goes through the slot rules. Loading reuses FormatStored, so case and leading-blank
 * handling are the same in both paths.
 */
#include "toolkit/EditMask.h"

#include <algorithm>

#include "toolkit/Utf8.h"

namespace tk {

namespace {

/// Splits "body;save;blank" at the last two unescaped ';'.
void SplitMask(std::string_view mask, std::string_view& body, std::optional<std::string_view>& save,
               std::optional<std::string_view>& blank)
{
    // Cuts are gathered first because the parts are counted from the end: with three or more
    // unescaped ';' the earlier ones stay in the body as literals. For ">aaaa;0; " the cuts are 5
    // and 7, giving body ">aaaa", save "0" and blank " ".
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] == '\\') {
            // Steps over the escaped character so that "\;" is not a cut. The backslash stays in
            // the body, where the constructor reads the escape again.
            ++i;
        } else if (mask[i] == ';') {
            cuts.push_back(i);
        }
    }
    body = mask;
    if (cuts.empty()) return;
    // A single cut means the blank part was left out, so `blank` stays unset and the default is
    // kept.
    if (cuts.size() == 1) {
        body = mask.substr(0, cuts[0]);
        save = mask.substr(cuts[0] + 1);
        return;
    }
    std::size_t a = cuts[cuts.size() - 2], b = cuts.back();
    body = mask.substr(0, a);
    save = mask.substr(a + 1, b - a - 1);
    blank = mask.substr(b + 1);
}

// Adds one slot per decoded character, so a separator of several characters takes several
// positions and an empty one takes none.
void AppendSettingText(std::vector<EditMask::Slot>& slots, std::string_view text, EditMask::CaseMode mode)
{
    for (char32_t ch : Utf8Decode(text))
        slots.push_back({EditMask::CharClass::Literal, false, mode, ch});
}

}  // namespace

EditMask::EditMask(std::string_view mask, const FormatSettings& settings)
{
    std::string_view body;
    std::optional<std::string_view> save, blank;
    SplitMask(mask, body, save, blank);
    if (save) saveLiterals_ = *save != "0";
    // An empty third part keeps the default blank; from a longer one only the first character
    // counts.
    if (blank && !blank->empty()) {
        std::size_t pos = 0;
        blank_ = Utf8Next(*blank, pos);
    }
    std::u32string chars = Utf8Decode(body);
    // The case mode is copied into each slot as it is made, so a '>' or '<' affects only the slots
    // after it.
    CaseMode mode = CaseMode::Keep;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        char32_t c = chars[i];
        switch (c) {
        case U'!': leadingBlanks_ = true; break;
        case U'>': mode = CaseMode::Upper; break;
        case U'<':
            // "<>" must be looked for before a plain '<' is accepted; otherwise the '>' would be
            // read on its own and switch to upper case.
            if (i + 1 < chars.size() && chars[i + 1] == U'>') {
                mode = CaseMode::Keep;
                ++i;
            } else {
                mode = CaseMode::Lower;
            }
            break;
        case U'\\':
            // The escaped character is consumed here by ++i, so a mask letter after '\' never
            // reaches its own case.
            slots_.push_back({CharClass::Literal, false, mode, i + 1 < chars.size() ? chars[++i] : U'\\'});
            break;
        case U'L': slots_.push_back({CharClass::Letter, true, mode, 0}); break;
        case U'l': slots_.push_back({CharClass::Letter, false, mode, 0}); break;
        case U'A': slots_.push_back({CharClass::AlphaNumeric, true, mode, 0}); break;
        case U'a': slots_.push_back({CharClass::AlphaNumeric, false, mode, 0}); break;
        case U'C': slots_.push_back({CharClass::Any, true, mode, 0}); break;
        case U'c': slots_.push_back({CharClass::Any, false, mode, 0}); break;
        case U'0': slots_.push_back({CharClass::Digit, true, mode, 0}); break;
        case U'9': slots_.push_back({CharClass::Digit, false, mode, 0}); break;
        case U'#': slots_.push_back({CharClass::DigitOrSign, false, mode, 0}); break;
        case U':': AppendSettingText(slots_, settings.timeSeparator, mode); break;
        case U'/': AppendSettingText(slots_, settings.dateSeparator, mode); break;
        default: slots_.push_back({CharClass::Literal, false, mode, c}); break;
        }
    }
}

int EditMask::InputLength() const
{
    int n = 0;
    for (const auto& slot : slots_)
        if (slot.cls != CharClass::Literal) ++n;
    return n;
}

bool EditMask::Accepts(const Slot& slot, char32_t ch)
{
    switch (slot.cls) {
    case CharClass::Literal: return ch == slot.literal;
    case CharClass::Letter: return IsLetterChar(ch);
    case CharClass::AlphaNumeric: return IsLetterChar(ch) || IsDigitChar(ch);
    // Control characters are refused even where any character fits.
    case CharClass::Any: return ch >= 0x20;
    case CharClass::Digit: return IsDigitChar(ch);
    case CharClass::DigitOrSign: return IsDigitChar(ch) || ch == U'+' || ch == U'-';
    }
    return false;
}

char32_t EditMask::ApplyCase(const Slot& slot, char32_t ch)
{
    switch (slot.caseMode) {
    case CaseMode::Upper: return UpperChar(ch);
    case CaseMode::Lower: return LowerChar(ch);
    case CaseMode::Keep: break;
    }
    return ch;
}

std::string EditMask::FormatStored(std::string_view stored) const
{
    if (slots_.empty()) return std::string(stored);
    std::u32string chars = Utf8Decode(stored);
    // Starting from blanks means a short value needs no padding step: input slots it does not
    // reach simply stay ' '.
    std::u32string out(slots_.size(), U' ');
    if (saveLiterals_) {
        // The stored text holds the literals too: position by position.
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            // Literals come from the mask, not from the stored text, whose character at that
            // position is ignored. The index moves on for both, so the two stay aligned.
            const Slot& slot = slots_[i];
            if (slot.cls == CharClass::Literal)
                out[i] = slot.literal;
            else if (i < chars.size())
                out[i] = ApplyCase(slot, chars[i]);
        }
    } else {
        // Holds the positions that take input, so the stored characters can be placed by counting
        // input slots alone.
        std::vector<std::size_t> inputSlots;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].cls == CharClass::Literal)
                out[i] = slots_[i].literal;
            else
                inputSlots.push_back(i);
        }
        // Stored characters beyond the last input slot are dropped. For mask "!9999;0;_" and "12",
        // count is 2 and first is 4 - 2 = 2, which gives "  12"; without '!' it gives "12  ".
        std::size_t count = std::min(chars.size(), inputSlots.size());
        // With '!' a short value fills the last positions (leading blanks).
        std::size_t first = leadingBlanks_ ? inputSlots.size() - count : 0;
        for (std::size_t k = 0; k < count; ++k) {
            std::size_t slot = inputSlots[first + k];
            out[slot] = ApplyCase(slots_[slot], chars[k]);
        }
    }
    return Utf8Encode(out);
}

std::string FormatMaskText(std::string_view mask, std::string_view stored, const FormatSettings& settings)
{
    return EditMask(mask, settings).FormatStored(stored);
}

// Clear sizes chars_ to the slot list; the other methods index both with the same position and
// rely on equal lengths.
MaskInput::MaskInput(EditMask mask) : mask_(std::move(mask)) { Clear(); }

void MaskInput::Clear()
{
    chars_.assign(mask_.Slots().size(), 0);
    for (std::size_t i = 0; i < chars_.size(); ++i)
        if (mask_.Slots()[i].cls == EditMask::CharClass::Literal) chars_[i] = mask_.Slots()[i].literal;
}

int MaskInput::NextInputPos(int pos) const
{
    const auto& slots = mask_.Slots();
    if (pos < 0) pos = 0;
    while (pos < static_cast<int>(slots.size()) && slots[pos].cls == EditMask::CharClass::Literal) ++pos;
    return pos;
}

// Works in two steps: try the character against the run of literals at `pos`, then against the
// next input slot. With "99/99/9999" at position 2, '/' returns 3 and stores nothing, while '5'
// goes into slot 3 and returns 4.
std::optional<int> MaskInput::TypeChar(int pos, char32_t ch)
{
    const auto& slots = mask_.Slots();
    if (pos < 0) pos = 0;
    // A typed literal that matches the literal at the position moves past it.
    if (pos < static_cast<int>(slots.size()) && slots[pos].cls == EditMask::CharClass::Literal) {
        int p = pos;
        while (p < static_cast<int>(slots.size()) && slots[p].cls == EditMask::CharClass::Literal) {
            // The literal wins over the input slot behind it, even when that slot would accept the
            // same character.
            if (slots[p].literal == ch) return p + 1;
            ++p;
        }
    }
    int target = NextInputPos(pos);
    // No input slot is left, so the character is refused and the caller keeps its position.
    if (target >= static_cast<int>(slots.size())) return std::nullopt;
    if (!EditMask::Accepts(slots[target], ch)) return std::nullopt;
    chars_[target] = EditMask::ApplyCase(slots[target], ch);
    return target + 1;
}

int MaskInput::TypeText(int pos, std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        // Utf8Next moves `i` past the character it reads, which is what ends the loop. Both
        // "12032024" and "12/03/2024" fill a "99/99/9999" mask the same way, because TypeChar
        // handles the literals.
        auto next = TypeChar(pos, Utf8Next(text, i));
        if (!next) break;
        pos = *next;
    }
    return pos;
}

int MaskInput::Backspace(int pos)
{
    const auto& slots = mask_.Slots();
    // A position past the end is clamped first. In "99/99" from position 3, the scan passes the
    // '/' at 2, clears slot 1 and returns 1.
    int p = std::min(pos, static_cast<int>(slots.size())) - 1;
    while (p >= 0 && slots[p].cls == EditMask::CharClass::Literal) --p;
    if (p < 0) return 0;
    chars_[p] = 0;
    return p;
}

void MaskInput::DeleteAt(int pos)
{
    // Only this slot is emptied; the characters after it keep their positions.
    int p = NextInputPos(pos);
    if (p < static_cast<int>(chars_.size())) chars_[p] = 0;
}

void MaskInput::SetStored(std::string_view stored)
{
    Clear();
    const auto& slots = mask_.Slots();
    // FormatStored places the characters and applies case without checking them, so each one is
    // tested against its slot below before it is kept.
    std::u32string shown = Utf8Decode(mask_.FormatStored(stored));
    for (std::size_t i = 0; i < slots.size() && i < shown.size(); ++i) {
        if (slots[i].cls == EditMask::CharClass::Literal) continue;
        char32_t ch = shown[i];
        // A blank the stored text left is "not typed"; so is a refused character.
        if (ch == U' ') continue;
        if (EditMask::Accepts(slots[i], ch)) chars_[i] = ch;
    }
}

std::string MaskInput::DisplayText() const
{
    std::string out;
    for (char32_t ch : chars_) Utf8Append(out, ch ? ch : mask_.BlankChar());
    return out;
}

std::string MaskInput::StoredText() const
{
    const auto& slots = mask_.Slots();
    std::u32string out;
    if (mask_.SaveLiterals()) {
        // Untyped positions are saved as ' ' rather than the mask's blank character, because
        // SetStored takes ' ' as not typed. The text keeps one character per slot, as FormatStored
        // expects when literals are saved.
        for (char32_t ch : chars_) out += ch ? ch : U' ';
        return Utf8Encode(out);
    }
    // Inner gaps must be kept or later characters would move to earlier slots on loading:
    // "9999;0;_" with only slots 0 and 2 typed as 1 and 3 gives "1 3".
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i].cls != EditMask::CharClass::Literal) out += chars_[i] ? chars_[i] : U' ';
    while (!out.empty() && out.back() == U' ') out.pop_back();
    return Utf8Encode(out);
}

bool MaskInput::IsComplete() const
{
    const auto& slots = mask_.Slots();
    // Literal slots are never marked required, so only input slots can make this fail.
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i].required && !chars_[i]) return false;
    return true;
}

int MaskInput::TypedEnd() const
{
    const auto& slots = mask_.Slots();
    // The decrement sits in the condition so that the unsigned index can count down through 0
    // without wrapping inside the body.
    for (std::size_t i = slots.size(); i-- > 0;)
        if (slots[i].cls != EditMask::CharClass::Literal && chars_[i])
            return static_cast<int>(i) + 1;
    return 0;
}

bool MaskInput::IsBlank() const
{
    const auto& slots = mask_.Slots();
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i].cls != EditMask::CharClass::Literal && chars_[i]) return false;
    return true;
}

}  // namespace tk
