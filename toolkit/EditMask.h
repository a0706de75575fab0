#pragma once
// Edit masks "mask;save-literals;blank", as the screen's fields and masked
// edits declare them (">aaaa;0; ", "!99/99/9999;1;_", "99.999.999/9999-99;0;_").
//
// Mask characters:
//   !   optional characters that are left out show as leading blanks
//   >   upper case from here on;  <  lower case;  <>  no case change
//   \   the next character is a literal
//   L l a letter (required / optional)        A a  a letter or digit
//   C c any character                          0 9  a digit
//   #   a digit or a sign (optional)
//   :   the time separator;  /  the date separator (from the settings)
//   any other character is a literal.
// The second part is "0" when literals are not part of the stored text (any
// other text, or none, keeps them); the third is the blank character shown
// for positions not typed yet ("_" when missing).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/Format.h"

namespace tk {

class EditMask {
public:
    enum class CharClass { Literal, Letter, AlphaNumeric, Any, Digit, DigitOrSign };
    enum class CaseMode { Keep, Upper, Lower };

    /// One position of the masked text.
    struct Slot {
        CharClass cls = CharClass::Literal;
        bool required = false;
        CaseMode caseMode = CaseMode::Keep;
        char32_t literal = 0;  ///< for Literal slots
    };

    EditMask() = default;
    /// Reads a mask; never fails (a trailing '\' is a literal '\').
    explicit EditMask(std::string_view mask, const FormatSettings& settings = DefaultFormatSettings());

    bool Empty() const { return slots_.empty(); }
    bool SaveLiterals() const { return saveLiterals_; }
    char32_t BlankChar() const { return blank_; }
    bool LeadingBlanks() const { return leadingBlanks_; }
    const std::vector<Slot>& Slots() const { return slots_; }
    /// Characters of the masked text (literals included).
    int MaxLength() const { return static_cast<int>(slots_.size()); }
    /// Characters the user types (literals excluded).
    int InputLength() const;

    /// The display text of a stored value: stored characters go into the
    /// character positions in order (with saved literals, position by
    /// position), case rules apply, positions the stored text does not reach
    /// show as blanks (' '). With an empty mask the text is returned as is.
    ///   EditMask("99.999.999/9999-99;0;_").FormatStored("12345678000190")
    ///     == "12.345.678/0001-90"
    std::string FormatStored(std::string_view stored) const;

    /// Whether a character may go into a slot (case is not looked at).
    static bool Accepts(const Slot& slot, char32_t ch);
    /// The character after the slot's case rule.
    static char32_t ApplyCase(const Slot& slot, char32_t ch);

private:
    std::vector<Slot> slots_;
    bool saveLiterals_ = true;
    bool leadingBlanks_ = false;
    char32_t blank_ = U'_';
};

/// Formats a stored value with a mask text (a shortcut for the get-text
/// handlers that show registration numbers).
std::string FormatMaskText(std::string_view mask, std::string_view stored,
                           const FormatSettings& settings = DefaultFormatSettings());

/// What a masked edit holds while the user types: one character per slot,
/// literals fixed. Positions count characters of the masked text.
///   MaskInput in(EditMask(">aaaa;0; "));
///   in.TypeText(0, "ab");      // in.DisplayText() == "AB  ", in.StoredText() == "AB"
class MaskInput {
public:
    explicit MaskInput(EditMask mask);

    const EditMask& Mask() const { return mask_; }

    /// Applies a typed character at `pos`: literal positions are skipped (a
    /// typed literal that matches the next literal just moves past it), the
    /// character must fit its slot and takes the slot's case. Returns the
    /// position after it, or std::nullopt when the character is refused
    /// (nothing changes then).
    std::optional<int> TypeChar(int pos, char32_t ch);
    /// Types each character of a UTF-8 text in turn; stops at the first
    /// refused one. Returns the position after the last accepted character.
    int TypeText(int pos, std::string_view text);
    /// Clears the character slot before `pos` (skipping literals); returns
    /// the new position.
    int Backspace(int pos);
    /// Clears the character slot at or after `pos`.
    void DeleteAt(int pos);
    void Clear();

    /// Loads a stored value (as FormatStored maps it; refused characters
    /// stay blank).
    void SetStored(std::string_view stored);

    /// The text with blanks: "__/__/____" for an empty date.
    std::string DisplayText() const;
    /// The text to store: with saved literals every position, untyped ones as
    /// ' ' ("  /  /    " for an empty date); without, the typed characters
    /// with inner gaps as ' ' and trailing ones dropped ("AB").
    std::string StoredText() const;

    bool IsComplete() const;  ///< every required slot typed
    bool IsBlank() const;     ///< nothing typed
    /// The first character position at or after `pos`, or MaxLength().
    int NextInputPos(int pos) const;
    /// The position after the last typed character (0 when nothing is typed).
    int TypedEnd() const;

private:
    EditMask mask_;
    std::vector<char32_t> chars_;  ///< 0 = not typed; literals hold themselves
};

}  // namespace tk
