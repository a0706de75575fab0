#pragma once
// The standard controls: label, edit, masked edit, panel, scroll box, image,
// gauge and speed button.

#include <cstdint>
#include <functional>
#include <string>

#include "toolkit/Controls.h"
#include "toolkit/EditMask.h"
#include "toolkit/Graphics.h"

namespace tk {

/// A caption on the form. Takes no focus.
class TLabel : public TControl {
public:
    void Accept(ControlVisitor& visitor) override { visitor.Visit(*this); }
    explicit TLabel(TComponent* owner = nullptr, std::string name = {});
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment alignment);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool transparent) { transparent_ = transparent; }
    void PaintTo(TCanvas& canvas) override;

private:
    TAlignment alignment_ = TAlignment::LeftJustify;
    bool transparent_ = true;
};

/// Text input: what edits and masked edits share. Typing goes through the
/// form's key routing (key down, key press, then the edit's own handling).
class TCustomEdit : public TWinControl {
public:
    void Accept(ControlVisitor& visitor) override { visitor.Visit(*this); }
    explicit TCustomEdit(TComponent* owner = nullptr, std::string name = {});

    /// The control's text. For a masked edit: the stored text, with or
    /// without the mask's literals as the mask's save-literals flag says.
    virtual std::string Text() const { return text_; }
    /// Replaces the text (from the program); OnChange runs when it differs.
    virtual void SetText(const std::string& text);
    /// Up to this many characters (0: no limit).
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int maxLength);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly);
    bool Modified() const { return modified_; }
    void SetModified(bool modified) { modified_ = modified; }

    // Selection, in characters of the text shown (a masked edit's edit
    // text). The caret sits at the end of the selection; typing replaces
    // the selection, Backspace and Delete erase it. Every change is
    // announced as Property::Selection.
    int SelStart() const { return selStart_; }
    int SelLength() const { return selLength_; }
    /// Where the caret is drawn and where typing and Backspace act.
    int CaretPos() const { return selStart_ + selLength_; }
    void SetSelection(int start, int length);
    void SelectAll();
    /// Entering the control by the keyboard or from the program selects its
    /// whole text (on by default); a click then places the caret.
    bool AutoSelect() const { return autoSelect_; }
    void SetAutoSelect(bool on) { autoSelect_ = on; }

    /// A click at a character position of the shown text (0 before the
    /// first character, the length after the last): focuses the control as
    /// a click does, then puts the caret there with nothing selected (in a
    /// masked edit, no further than right after the typed characters).
    DoorResult UserClickAt(int charIndex);
    void DoEnter() override;

    /// The user types text: focuses the control, selects all, and types each
    /// character through the form's key routing (so key down, key press and
    /// the change event run per character). "" empties the control.
    DoorResult UserType(const std::string& text);

    std::function<void(TObject&)> OnChange;

    void PaintTo(TCanvas& canvas) override;

protected:
    void DoKeyDown(std::uint16_t& key, TShiftState shift) override;
    void DoKeyPress(char32_t& key) override;
    /// Types one character over the selection; false when refused.
    virtual bool TypeChar(char32_t ch);
    /// Deletes the selection, or the character before (backspace) or after
    /// (delete) the caret.
    virtual void DeleteChars(bool backward);
    /// Sets the text as typed by the user (OnChange when different).
    void SetTypedText(const std::string& text, int caret);
    /// After the text changed: notifies observers, marks the edit modified
    /// and runs OnChange.
    void TextChanged();
    /// Where a click at a character position puts the caret: there.
    virtual int ClickCaret(int charIndex) const { return charIndex; }
    /// Puts the caret at a position with nothing selected.
    void SetCaret(int caret) { SetSelection(caret, 0); }
    std::string text_;

private:
    int maxLength_ = 0;
    bool readOnly_ = false;
    bool modified_ = false;
    bool autoSelect_ = true;
    int selStart_ = 0;
    int selLength_ = 0;
};

class TEdit : public TCustomEdit {
public:
    using TCustomEdit::TCustomEdit;
};

/// An edit that accepts text through an edit mask ("mask;saveLiterals;blank",
/// e.g. ">aaaa;0; "). The edit text is the text shown, with literals and
/// blanks; Text() is the stored text as the mask's save-literals flag says.
/// Without a mask it behaves as a plain edit.
class TMaskEdit : public TCustomEdit {
public:
    void Accept(ControlVisitor& visitor) override { visitor.Visit(*this); }
    explicit TMaskEdit(TComponent* owner = nullptr, std::string name = {});

    const std::string& EditMask() const { return editMask_; }
    void SetEditMask(std::string mask);
    /// The text as shown, with the mask's literals and blanks.
    std::string EditText() const;
    std::string Text() const override;
    /// Puts the text through the mask (stored form in, edit text shown).
    void SetText(const std::string& text) override;

protected:
    bool TypeChar(char32_t ch) override;
    void DeleteChars(bool backward) override;
    /// A click past the typed characters lands right after them, as in a
    /// plain edit, not among the blanks.
    int ClickCaret(int charIndex) const override;

private:
    void ClearSelectedSlots();
    /// After input_ changed: the shown text and the stored text follow it.
    void InputChanged();
    std::string editMask_;
    MaskInput input_{tk::EditMask()};
    std::string stored_;  ///< input_.StoredText(), kept current (Text() is read often)
};

enum class TBevelCut { None, Lowered, Raised };
enum class TBorderStyle { None, Single };

/// A container with bevels and an optional caption. Takes no focus itself;
/// its enter event runs when the focus moves into it from outside.
class TPanel : public TWinControl {
public:
    void Accept(ControlVisitor& visitor) override { visitor.Visit(*this); }
    explicit TPanel(TComponent* owner = nullptr, std::string name = {});
    bool TakesFocus() const override { return false; }

    TBevelCut BevelInner() const { return bevelInner_; }
    void SetBevelInner(TBevelCut bevel);
    TBevelCut BevelOuter() const { return bevelOuter_; }
    void SetBevelOuter(TBevelCut bevel);
    int BorderWidth() const { return borderWidth_; }
    void SetBorderWidth(int width);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment alignment) { alignment_ = alignment; }
    void PaintTo(TCanvas& canvas) override;

protected:
    TRect AlignRect() const override;

private:
    TBevelCut bevelInner_ = TBevelCut::None;
    TBevelCut bevelOuter_ = TBevelCut::Raised;
    int borderWidth_ = 0;
    TAlignment alignment_ = TAlignment::Center;
};

/// A scrolling container. Takes no focus itself.
class TScrollBox : public TWinControl {
public:
    void Accept(ControlVisitor& visitor) override { visitor.Visit(*this); }
    explicit TScrollBox(TComponent* owner = nullptr, std::string name = {});
    bool TakesFocus() const override { return false; }
    TBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TBorderStyle style);

protected:
    TRect AlignRect() const override;

private:
    TBorderStyle borderStyle_ = TBorderStyle::Single;
};

/// An image holding a bitmap (its picture).
class TImage : public TControl {
public:
    void Accept(ControlVisitor& visitor) override { visitor.Visit(*this); }
    explicit TImage(TComponent* owner = nullptr, std::string name = {});
    const TBitmap& Picture() const { return picture_; }
    void SetPicture(TBitmap picture);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool transparent) { transparent_ = transparent; }
    void PaintTo(TCanvas& canvas) override;

private:
    TBitmap picture_;
    bool transparent_ = false;
};

/// A progress bar. Progress stays within [Min, Max]; a maximum not above the
/// minimum (the calculation run may set 0 or less) shows an empty bar and
/// never divides.
class TGauge : public TControl {
public:
    void Accept(ControlVisitor& visitor) override { visitor.Visit(*this); }
    explicit TGauge(TComponent* owner = nullptr, std::string name = {});
    int MinValue() const { return min_; }
    void SetMinValue(int value);
    int MaxValue() const { return max_; }
    void SetMaxValue(int value);
    int Progress() const { return progress_; }
    void SetProgress(int value);
    /// Adds to the progress, clamped to the maximum.
    void AddProgress(int value) { SetProgress(progress_ + value); }
    /// 0..100; 0 when the maximum is not above the minimum.
    int PercentDone() const;
    TColor ForeColor() const { return foreColor_; }
    void SetForeColor(TColor color);
    TColor BackColor() const { return backColor_; }
    void SetBackColor(TColor color) { backColor_ = color; }
    bool ShowText() const { return showText_; }
    void SetShowText(bool show) { showText_ = show; }
    void PaintTo(TCanvas& canvas) override;

private:
    int Clamp(int value) const;
    int min_ = 0;
    int max_ = 100;
    int progress_ = 0;
    TColor foreColor_ = clBlack;
    TColor backColor_ = clWhite;
    bool showText_ = true;
};

/// A toolbar button. Takes no focus. Its glyph has a disabled look: the
/// second half of a two-glyph bitmap, or a greyed copy of the glyph.
class TSpeedButton : public TControl {
public:
    void Accept(ControlVisitor& visitor) override { visitor.Visit(*this); }
    explicit TSpeedButton(TComponent* owner = nullptr, std::string name = {});
    const TBitmap& Glyph() const { return glyph_; }
    void SetGlyph(TBitmap glyph);
    int NumGlyphs() const { return numGlyphs_; }
    void SetNumGlyphs(int count);
    /// The image shown now: the glyph, or its disabled look while disabled
    /// (including a disabled parent).
    TBitmap CurrentGlyph() const;
    TBitmap EnabledGlyph() const;
    TBitmap DisabledGlyph() const;
    bool Flat() const { return flat_; }
    void SetFlat(bool flat);
    bool Down() const { return down_; }
    void SetDown(bool down);
    int GroupIndex() const { return groupIndex_; }
    void SetGroupIndex(int index) { groupIndex_ = index; }
    bool AllowAllUp() const { return allowAllUp_; }
    void SetAllowAllUp(bool allow) { allowAllUp_ = allow; }
    /// Runs OnClick when enabled (the program's click).
    void Click() override;
    DoorResult UserClick() override;
    void PaintTo(TCanvas& canvas) override;

private:
    TBitmap glyph_;
    int numGlyphs_ = 1;
    bool flat_ = false;
    bool down_ = false;
    int groupIndex_ = 0;
    bool allowAllUp_ = false;
};

}  // namespace tk
