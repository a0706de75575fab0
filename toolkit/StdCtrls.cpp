/*
 * Implements the standard controls: label, text and masked edits, panel, scroll box, image, gauge
 * and speed button. Many setters return early when nothing changes, then store the value, report
 * it through Changed and repaint or realign where needed. For edits, user input comes in through
 * UserType, UserClickAt and the key handlers, and ends in TypeChar, DeleteChars and SetCaret.
 * TMaskEdit has its own versions of the editing steps, which work on input_ and then copy the
 * result into text_ and stored_. Positions and lengths count characters, not bytes.
 */
#include "toolkit/StdCtrls.h"

#include <algorithm>

#include "toolkit/Canvas.h"
#include "toolkit/Forms.h"
#include "toolkit/Utf8.h"

namespace tk {

// --- TLabel ---------------------------------------------------------------

TLabel::TLabel(TComponent* owner, std::string name) : TControl(owner, std::move(name)) {}

void TLabel::SetAlignment(TAlignment alignment)
{
    if (alignment == alignment_)
        return;
    alignment_ = alignment;
    // Alignment goes out as a caption change, so listeners to Caption hear of it too.
    Changed(Property::Caption);
}

void TLabel::PaintTo(TCanvas& canvas)
{
    canvas.SetFont(Font());
    // A transparent label skips the fill and leaves what lies beneath visible.
    if (!transparent_) {
        canvas.Brush().color = Color();
        canvas.FillRect(TRect{0, 0, Width(), Height()});
    }
    canvas.TextRect(TRect{0, 0, Width(), Height()}, 0, 0, Caption());
}

// --- TCustomEdit ----------------------------------------------------------

TCustomEdit::TCustomEdit(TComponent* owner, std::string name) : TWinControl(owner, std::move(name))
{
    SetTabStop(true);
    SetColor(clWindow);
}

// Text set by the program is not held to maxLength_ or readOnly_; those bind typing only. The
// caret goes to the end before TextChanged, so an OnChange handler finds it in place.
void TCustomEdit::SetText(const std::string& text)
{
    if (text == text_)
        return;
    text_ = text;
    SetCaret(static_cast<int>(Utf8Length(text_)));
    TextChanged();
}

// Typed and assigned text both pass through here, so both set modified_. OnChange runs last, when
// the new state is complete.
void TCustomEdit::TextChanged()
{
    modified_ = true;
    Changed(Property::Text);
    Invalidate();
    if (OnChange)
        OnChange(*this);
}

void TCustomEdit::SetMaxLength(int maxLength)
{
    if (maxLength == maxLength_)
        return;
    // A negative limit becomes 0, which TypeChar reads as no limit. Text already longer is not
    // cut.
    maxLength_ = std::max(0, maxLength);
    Changed(Property::MaxLength);
}

void TCustomEdit::SetReadOnly(bool readOnly)
{
    if (readOnly == readOnly_)
        return;
    readOnly_ = readOnly;
    Changed(Property::ReadOnly);
}

void TCustomEdit::SetSelection(int start, int length)
{
    const int len = static_cast<int>(Utf8Length(text_));
    start = std::clamp(start, 0, len);
    // The length is limited by what remains after the clamped start, so start must be settled
    // first. In a text of 5, SetSelection(3, 10) selects 2 characters from 3.
    length = std::clamp(length, 0, len - start);
    if (start == selStart_ && length == selLength_)
        return;
    selStart_ = start;
    selLength_ = length;
    Changed(Property::Selection);
}

void TCustomEdit::SelectAll() { SetSelection(0, static_cast<int>(Utf8Length(text_))); }

void TCustomEdit::DoEnter()
{
    // Selects before the base class handles the entry, so that code finds the text already
    // selected.
    if (autoSelect_)
        SelectAll();
    TWinControl::DoEnter();
}

DoorResult TCustomEdit::UserClickAt(int charIndex)
{
    return RunDoor(DoorGate(*this), [&] {
        TForm* form = ParentForm();
        if (!form->Active())
            form->Activate();
        // Focus comes before the caret, because entering may select the whole text and would undo
        // the clicked position.
        form->FocusControl(this);
        // An enter handler may have sent the focus elsewhere.
        if (form->ActiveControl() == this)
            SetCaret(ClickCaret(charIndex));
        Click();
    });
}

void TCustomEdit::SetTypedText(const std::string& text, int caret)
{
    // Compared before text_ is overwritten. Typing "a" over a selected "a" moves the caret but
    // raises no change.
    const bool changed = text != text_;
    text_ = text;
    SetCaret(caret);
    if (changed)
        TextChanged();
}

bool TCustomEdit::TypeChar(char32_t ch)
{
    if (readOnly_)
        return false;
    // Works on a decoded copy, so indexes match characters and a refusal leaves text_ untouched.
    std::u32string chars = Utf8Decode(text_);
    // The selection is held inside the text here, so replace cannot be given a start past the end.
    const auto start = static_cast<std::size_t>(std::min<int>(selStart_, static_cast<int>(chars.size())));
    const auto length = std::min<std::size_t>(static_cast<std::size_t>(selLength_), chars.size() - start);
    chars.replace(start, length, 1, ch);
    // The limit is checked after the selection has been replaced, so a full edit can still be
    // typed over. With a limit of 3 and "b" selected in "abc", "x" gives "axc".
    if (maxLength_ > 0 && static_cast<int>(chars.size()) > maxLength_)
        return false;
    SetTypedText(Utf8Encode(chars), static_cast<int>(start) + 1);
    return true;
}

void TCustomEdit::DeleteChars(bool backward)
{
    if (readOnly_)
        return;
    std::u32string chars = Utf8Decode(text_);
    int start = std::min<int>(selStart_, static_cast<int>(chars.size()));
    int length = std::min<int>(selLength_, static_cast<int>(chars.size()) - start);
    // A selection is deleted whole in either direction. Without one, a single character goes: in
    // "abc" with the caret at 2, backward removes "b" and leaves the caret at 1, forward removes
    // "c" and leaves it at 2.
    if (length == 0) {
        if (backward) {
            if (start == 0)
                return;
            --start;
        } else if (start >= static_cast<int>(chars.size())) {
            return;
        }
        length = 1;
    }
    chars.erase(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
    SetTypedText(Utf8Encode(chars), start);
}

void TCustomEdit::DoKeyDown(std::uint16_t& key, TShiftState shift)
{
    const int len = static_cast<int>(Utf8Length(text_));
    // Ctrl+A selects the whole text; Shift with Right, End and Home
    // selects from the caret (the caret stays at the selection's end, as
    // the model keeps it).
    const bool ctrl = shift.Contains(ShiftFlag::Ctrl) && !shift.Contains(ShiftFlag::Alt);
    if (key == 'A' && ctrl) {
        SelectAll();
        return;
    }
    // Keys not listed in this switch, such as Shift+Left, go on to the plain handling below.
    if (shift.Contains(ShiftFlag::Shift) && !ctrl && !shift.Contains(ShiftFlag::Alt)) {
        switch (key) {
        case VK_RIGHT: SetSelection(selStart_, std::min(len - selStart_, selLength_ + 1)); return;
        // In a text of 5 with the caret at 2, this selects 3 characters from 2.
        case VK_END: SetSelection(selStart_, len - selStart_); return;
        // Extends back to the start but keeps the old end: start 2, length 1 becomes start 0,
        // length 3.
        case VK_HOME: SetSelection(0, std::min(len, selStart_ + selLength_)); return;
        default: break;
        }
    }
    switch (key) {
    case VK_DELETE: DeleteChars(false); break;
    // With a selection the arrows first end it at its start or its end.
    case VK_LEFT: SetCaret(selLength_ > 0 ? selStart_ : std::max(0, selStart_ - 1)); break;
    case VK_RIGHT: SetCaret(selLength_ > 0 ? selStart_ + selLength_ : std::min(len, selStart_ + 1)); break;
    case VK_HOME: SetCaret(0); break;
    case VK_END: SetCaret(len); break;
    default: break;
    }
}

void TCustomEdit::DoKeyPress(char32_t& key)
{
    // Backspace is handled here as character 8, while Delete is handled as a key code in
    // DoKeyDown. The other control characters are dropped, so Enter and Escape do not end up in
    // the text.
    if (key == 8)
        DeleteChars(true);
    else if (key >= 32 && key != 127)
        TypeChar(key);
}

DoorResult TCustomEdit::UserType(const std::string& text)
{
    return RunDoor(DoorGate(*this), [&] {
        TForm* form = ParentForm();
        if (!form->Active())
            form->Activate();
        form->FocusControl(this);
        if (ParentForm()->ActiveControl() != this)
            return;  // a handler took the focus elsewhere
        // Makes the first typed character replace the old text, so the call sets the content
        // instead of adding to it.
        SelectAll();
        // With nothing to type, one Backspace removes the selection and empties the edit.
        if (text.empty()) {
            form->DispatchKey(VK_BACK, {});
            return;
        }
        // Characters go through the form's dispatch, not straight to TypeChar, and are decoded
        // first so that each call carries a whole character.
        for (char32_t ch : Utf8Decode(text))
            form->DispatchChar(ch);
    });
}

void TCustomEdit::PaintTo(TCanvas& canvas)
{
    canvas.Brush().color = Color();
    canvas.FillRect(TRect{0, 0, Width(), Height()});
    canvas.SetFont(Font());
    // A masked edit must paint its display text; its Text() is the stored form, which can differ.
    const auto* mask = dynamic_cast<const TMaskEdit*>(this);
    canvas.TextRect(TRect{0, 0, Width(), Height()}, 2, 2, mask ? mask->EditText() : Text());
}

// --- TMaskEdit ------------------------------------------------------------

TMaskEdit::TMaskEdit(TComponent* owner, std::string name) : TCustomEdit(owner, std::move(name)) {}

void TMaskEdit::SetEditMask(std::string mask)
{
    if (mask == editMask_)
        return;
    // Read before editMask_ changes, because Text() picks its source by whether a mask is set.
    const std::string stored = Text();
    editMask_ = std::move(mask);
    input_ = MaskInput(tk::EditMask(editMask_));
    if (!editMask_.empty()) {
        // Feeds the old value through the new mask, then refreshes both copies from it.
        input_.SetStored(stored);
        InputChanged();
    }
    Changed(Property::EditMask);
    // Text is reported too, since the same value may read differently under another mask.
    Changed(Property::Text);
}

// Gives what the user sees, where Text() gives what the program reads. Without a mask both are
// text_.
std::string TMaskEdit::EditText() const
{
    return editMask_.empty() ? text_ : input_.DisplayText();
}

std::string TMaskEdit::Text() const
{
    return editMask_.empty() ? text_ : stored_;
}

// Must follow a change to input_. The base class measures and paints from text_, and Text()
// returns stored_, so both would otherwise lag behind.
void TMaskEdit::InputChanged()
{
    text_ = input_.DisplayText();
    stored_ = input_.StoredText();
}

void TMaskEdit::SetText(const std::string& text)
{
    if (editMask_.empty()) {
        TCustomEdit::SetText(text);
        return;
    }
    const std::string before = input_.DisplayText();
    input_.SetStored(text);
    InputChanged();
    // With a mask the caret goes to the start, ready to fill the first slot; a plain edit puts it
    // at the end.
    SetCaret(0);
    if (text_ != before)
        TextChanged();
}

int TMaskEdit::ClickCaret(int charIndex) const
{
    // A click beyond the typed part lands at its end: with TypedEnd() at 3, a click at 7 puts the
    // caret at 3.
    return editMask_.empty() ? charIndex : std::min(charIndex, input_.TypedEnd());
}

// Changes input_ and the caret only; callers must still run InputChanged, or restore input_ as
// TypeChar does.
void TMaskEdit::ClearSelectedSlots()
{
    const int length = SelLength();
    const int start = SelStart();
    if (length <= 0)
        return;
    // A selection over the whole mask is cleared in one step instead of slot by slot.
    if (start == 0 && length >= input_.Mask().MaxLength()) {
        input_.Clear();
    } else {
        for (int pos = start; pos < start + length; ++pos)
            input_.DeleteAt(pos);
    }
    SetCaret(start);
}

bool TMaskEdit::TypeChar(char32_t ch)
{
    if (editMask_.empty())
        return TCustomEdit::TypeChar(ch);
    if (ReadOnly())
        return false;
    const std::string before = input_.DisplayText();
    // The selected slots are cleared before it is known whether the mask accepts the character, so
    // a copy is needed to go back to.
    const MaskInput saved = input_;
    const int start = SelStart();
    const int length = SelLength();
    ClearSelectedSlots();
    const auto next = input_.TypeChar(start, ch);
    if (!next) {
        // Refused: the text and the selection stay as they were.
        input_ = saved;
        // ClearSelectedSlots moved the caret, so the selection must be restored as well. text_ and
        // stored_ were not refreshed yet and still match the restored input_.
        SetSelection(start, length);
        return false;
    }
    SetCaret(*next);
    InputChanged();
    // Typing the character a slot already shows advances the caret without raising a change.
    if (text_ != before)
        TextChanged();
    return true;
}

void TMaskEdit::DeleteChars(bool backward)
{
    if (editMask_.empty()) {
        TCustomEdit::DeleteChars(backward);
        return;
    }
    if (ReadOnly())
        return;
    const std::string before = input_.DisplayText();
    // A selection takes precedence over the direction. Otherwise Backspace moves the caret to the
    // position input_ returns, and Delete leaves it in place.
    if (SelLength() > 0)
        ClearSelectedSlots();
    else if (backward)
        SetCaret(input_.Backspace(SelStart()));
    else
        input_.DeleteAt(SelStart());
    InputChanged();
    if (text_ != before)
        TextChanged();
}

// --- TPanel ---------------------------------------------------------------

TPanel::TPanel(TComponent* owner, std::string name) : TWinControl(owner, std::move(name)) {}

void TPanel::SetBevelInner(TBevelCut bevel)
{
    if (bevel == bevelInner_)
        return;
    bevelInner_ = bevel;
    Changed(Property::Bevel);
    // The bevel takes part in AlignRect, so children have to be laid out again.
    Realign();
}

void TPanel::SetBevelOuter(TBevelCut bevel)
{
    if (bevel == bevelOuter_)
        return;
    bevelOuter_ = bevel;
    Changed(Property::Bevel);
    Realign();
}

void TPanel::SetBorderWidth(int width)
{
    if (width == borderWidth_)
        return;
    // A negative width would push the inner area beyond the panel's edges, so it becomes 0.
    borderWidth_ = std::max(0, width);
    Changed(Property::BorderWidth);
    Realign();
}

TRect TPanel::AlignRect() const
{
    // Each bevel that is not None takes one pixel. A border of 2 with both bevels insets by 4, so
    // a 100 by 40 panel leaves 4,4 to 96,36.
    const int inset = borderWidth_ + (bevelInner_ != TBevelCut::None ? 1 : 0) + (bevelOuter_ != TBevelCut::None ? 1 : 0);
    // The max keeps the right and bottom from falling before the left and top: a width of 6 with
    // inset 4 gives an empty strip at 4, not one ending at 2.
    return TRect{inset, inset, std::max(inset, Width() - inset), std::max(inset, Height() - inset)};
}

void TPanel::PaintTo(TCanvas& canvas)
{
    canvas.Brush().color = Color();
    canvas.FillRect(TRect{0, 0, Width(), Height()});
    if (!Caption().empty()) {
        canvas.SetFont(Font());
        canvas.TextRect(AlignRect(), 2, 2, Caption());
    }
}

// --- TScrollBox -----------------------------------------------------------

TScrollBox::TScrollBox(TComponent* owner, std::string name) : TWinControl(owner, std::move(name)) {}

void TScrollBox::SetBorderStyle(TBorderStyle style)
{
    if (style == borderStyle_)
        return;
    borderStyle_ = style;
    Changed(Property::Bevel);
    Realign();
}

TRect TScrollBox::AlignRect() const
{
    // A single border takes 2 pixels on each side, so a box 100 wide leaves 2 to 98 for its
    // children.
    const int inset = borderStyle_ == TBorderStyle::Single ? 2 : 0;
    return TRect{inset, inset, std::max(inset, Width() - inset), std::max(inset, Height() - inset)};
}

// --- TImage ---------------------------------------------------------------

TImage::TImage(TComponent* owner, std::string name) : TControl(owner, std::move(name)) {}

void TImage::SetPicture(TBitmap picture)
{
    if (picture == picture_)
        return;
    picture_ = std::move(picture);
    Changed(Property::Picture);
    Invalidate();
}

void TImage::PaintTo(TCanvas& canvas)
{
    // Only the transparent case passes a colour to leave out, which the picture itself supplies,
    // along with the control's bounds.
    if (transparent_)
        canvas.Draw(0, 0, picture_, picture_.DefaultTransparentColor(), TRect{0, 0, Width(), Height()});
    else
        canvas.Draw(0, 0, picture_);
}

// --- TGauge ---------------------------------------------------------------

TGauge::TGauge(TComponent* owner, std::string name) : TControl(owner, std::move(name)) {}

int TGauge::Clamp(int value) const
{
    // std::clamp requires the low bound not to exceed the high one, so an empty or reversed range
    // is settled first, at min_.
    if (max_ <= min_)
        return min_;
    return std::clamp(value, min_, max_);
}

void TGauge::SetMinValue(int value)
{
    if (value == min_)
        return;
    min_ = value;
    Changed(Property::Min);
    // Pulls the progress into the new range: raising the minimum from 0 to 10 lifts a progress of
    // 5 to 10.
    SetProgress(progress_);
}

void TGauge::SetMaxValue(int value)
{
    if (value == max_)
        return;
    max_ = value;
    Changed(Property::Max);
    SetProgress(progress_);
    // The percentage depends on the range, so a repaint is due even when the progress stays. At
    // 50, raising the maximum from 100 to 200 turns 50% into 25%.
    Invalidate();
}

void TGauge::SetProgress(int value)
{
    value = Clamp(value);
    if (value == progress_)
        return;
    progress_ = value;
    Changed(Property::Progress);
    Invalidate();
}

int TGauge::PercentDone() const
{
    // Avoids dividing by zero on an empty range, and also reports 0 when the maximum is 0 or less.
    if (max_ <= min_ || max_ <= 0)
        return 0;
    // Multiplies in long long so that a large progress does not overflow int. The division
    // truncates: 2 of 3 gives 66.
    return static_cast<int>((static_cast<long long>(progress_ - min_) * 100) / (max_ - min_));
}

void TGauge::SetForeColor(TColor color)
{
    if (color == foreColor_)
        return;
    foreColor_ = color;
    Changed(Property::ForeColor);
    Invalidate();
}

void TGauge::PaintTo(TCanvas& canvas)
{
    canvas.Brush().color = backColor_;
    canvas.FillRect(TRect{0, 0, Width(), Height()});
    // Follows the truncated percentage, so bar and text agree: a width of 150 at 33% fills 49
    // pixels.
    const int filled = Width() * PercentDone() / 100;
    if (filled > 0) {
        canvas.Brush().color = foreColor_;
        canvas.FillRect(TRect{0, 0, filled, Height()});
    }
    // Drawn last so the text lies over the bar, starting 8 pixels left of the middle.
    if (showText_) {
        canvas.SetFont(Font());
        canvas.TextRect(TRect{0, 0, Width(), Height()}, Width() / 2 - 8, 1, std::to_string(PercentDone()) + "%");
    }
}

// --- TSpeedButton ---------------------------------------------------------

TSpeedButton::TSpeedButton(TComponent* owner, std::string name) : TControl(owner, std::move(name)) {}

void TSpeedButton::SetGlyph(TBitmap glyph)
{
    if (glyph == glyph_)
        return;
    glyph_ = std::move(glyph);
    Changed(Property::Glyph);
    Invalidate();
}

void TSpeedButton::SetNumGlyphs(int count)
{
    // Clamped before the comparison, so 0 on a button that has 1 glyph counts as no change.
    count = std::clamp(count, 1, 4);
    if (count == numGlyphs_)
        return;
    numGlyphs_ = count;
    Changed(Property::Glyph);
}

namespace {
// Copies one cell out of a strip of equal cells side by side. A strip 64 wide with 4 cells has 16
// per cell, so index 1 copies columns 16 to 31. Columns left over by the division are not used.
// Callers check that the strip has at least count columns, so a cell is never empty in width.
TBitmap Slice(const TBitmap& strip, int index, int count, const std::string& suffix)
{
    const int width = strip.Width() / count;
    TBitmap out(strip.Name() + suffix, width, strip.Height());
    for (int y = 0; y < strip.Height(); ++y)
        for (int x = 0; x < width; ++x)
            out.SetPixel(x, y, strip.Pixel(index * width + x, y));
    return out;
}
}  // namespace

// The first cell is the normal picture and keeps the strip's name. A strip too narrow to divide is
// returned whole.
TBitmap TSpeedButton::EnabledGlyph() const
{
    if (numGlyphs_ > 1 && glyph_.Width() >= numGlyphs_)
        return Slice(glyph_, 0, numGlyphs_, "");
    return glyph_;
}

TBitmap TSpeedButton::DisabledGlyph() const
{
    // The second cell is the disabled picture. Without one a greyed copy stands in, and both carry
    // the ".disabled" suffix, which tells them apart from the enabled glyph.
    if (numGlyphs_ > 1 && glyph_.Width() >= numGlyphs_)
        return Slice(glyph_, 1, numGlyphs_, ".disabled");
    TBitmap grey = glyph_.Greyed();
    grey.SetName(glyph_.Name() + ".disabled");
    return grey;
}

TBitmap TSpeedButton::CurrentGlyph() const
{
    return EnabledWithParents() ? EnabledGlyph() : DisabledGlyph();
}

void TSpeedButton::SetFlat(bool flat)
{
    if (flat == flat_)
        return;
    flat_ = flat;
    Changed(Property::Flat);
}

void TSpeedButton::SetDown(bool down)
{
    if (down == down_)
        return;
    down_ = down;
    Changed(Property::Down);
    // Pressing a button releases the others with the same non-zero group on the same parent. The
    // nested SetDown(false) calls skip this block because down_ is then false, so the recursion
    // stops after one level.
    if (down_ && groupIndex_ != 0 && Parent())
        for (TControl* c : Parent()->Controls())
            if (auto* b = dynamic_cast<TSpeedButton*>(c); b && b != this && b->groupIndex_ == groupIndex_)
                b->SetDown(false);
    Invalidate();
}

void TSpeedButton::Click()
{
    if (!EnabledWithParents())
        return;
    if (groupIndex_ != 0)
        SetDown(allowAllUp_ ? !down_ : true);
    // Runs after SetDown, so the handler sees the new Down state.
    if (OnClick)
        OnClick(*this);
}

DoorResult TSpeedButton::UserClick()
{
    return RunDoor(DoorGate(*this), [this] { Click(); });
}

void TSpeedButton::PaintTo(TCanvas& canvas)
{
    canvas.Brush().color = Color();
    canvas.FillRect(TRect{0, 0, Width(), Height()});
    const TBitmap glyph = CurrentGlyph();
    if (!glyph.Empty())
        canvas.Draw((Width() - glyph.Width()) / 2, (Height() - glyph.Height()) / 2, glyph,
                    glyph.DefaultTransparentColor(), TRect{0, 0, Width(), Height()});
    if (!Caption().empty()) {
        canvas.SetFont(Font());
        canvas.TextRect(TRect{0, 0, Width(), Height()}, 2, 2, Caption());
    }
}

}  // namespace tk
