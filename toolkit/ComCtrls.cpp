/*
 * Keeps a page control's list of sheets, the active page and each sheet's back pointer in step.
 * Sheets join and leave through SetPageControl or their destructor, and both sides hold plain
 * pointers that the destructors unhook. Changing the active page notifies observers and moves the
 * focus off the page that was hidden. A user's pick passes the door checks and OnChanging before
 * it reaches the same setter, while a change from the program raises neither event.
 */
#include "toolkit/ComCtrls.h"

#include <algorithm>

#include "toolkit/Canvas.h"
#include "toolkit/Forms.h"

namespace tk {

// --- TTabSheet ------------------------------------------------------------

TTabSheet::TTabSheet(TComponent* owner, std::string name) : TWinControl(owner, std::move(name)) {}

// The announcement comes first, while the parent link still leads to the observers. RemovePage
// then drops the page control's pointer to this sheet.
TTabSheet::~TTabSheet()
{
    NotifyDestroyed();
    if (pageControl_)
        pageControl_->RemovePage(*this);
}

void TTabSheet::SetPageControl(TPageControl* pageControl)
{
    if (pageControl == pageControl_)
        return;
    if (pageControl_)
        pageControl_->RemovePage(*this);
    if (pageControl) {
        // The sheet joins the page list before it gets its parent, so observers told of the new
        // child can already ask for its PageIndex. Client alignment then makes it fill the page
        // control's AlignRect.
        pageControl->AddPage(*this);
        SetParent(pageControl);
        SetAlign(TAlign::Client);
    }
}

int TTabSheet::PageIndex() const { return pageControl_ ? pageControl_->IndexOfPage(*this) : -1; }

void TTabSheet::SetTabVisible(bool visible)
{
    if (visible == tabVisible_)
        return;
    tabVisible_ = visible;
    Changed(Property::TabVisible);
}

// TControl::Showing asks this of each parent, so controls on an inactive page, or on a sheet
// without a page control, do not show and cannot take the focus.
bool TTabSheet::ShowsChildren() const
{
    return pageControl_ && pageControl_->ActivePage() == this;
}

// --- TPageControl ---------------------------------------------------------

TPageControl::TPageControl(TComponent* owner, std::string name) : TWinControl(owner, std::move(name)) {}

TPageControl::~TPageControl()
{
    NotifyDestroyed();
    // Sheets may outlive the page control. Clearing their pointer keeps their destructors from
    // calling RemovePage on a dead object.
    for (TTabSheet* p : pages_)
        p->pageControl_ = nullptr;
}

void TPageControl::AddPage(TTabSheet& sheet)
{
    pages_.push_back(&sheet);
    sheet.pageControl_ = this;
    // The first sheet added becomes the active page; later ones leave the choice alone.
    if (!activePage_) {
        activePage_ = &sheet;
        Changed(Property::ActivePage);
    }
}

void TPageControl::RemovePage(TTabSheet& sheet)
{
    std::erase(pages_, &sheet);
    sheet.pageControl_ = nullptr;
    if (activePage_ == &sheet) {
        // When the active page leaves, the first remaining page takes over, or none if the list is
        // now empty.
        activePage_ = pages_.empty() ? nullptr : pages_.front();
        Changed(Property::ActivePage);
    }
}

int TPageControl::IndexOfPage(const TTabSheet& sheet) const
{
    auto it = std::find(pages_.begin(), pages_.end(), &sheet);
    return it == pages_.end() ? -1 : static_cast<int>(it - pages_.begin());
}

int TPageControl::ActivePageIndex() const { return activePage_ ? IndexOfPage(*activePage_) : -1; }

void TPageControl::SetActivePage(TTabSheet* sheet)
{
    // A sheet of another page control is ignored, while null is accepted and leaves no page
    // active.
    if (sheet && sheet->pageControl_ != this)
        return;
    if (sheet == activePage_)
        return;
    TTabSheet* old = activePage_;
    // This must be set before the focus search below: CanFocus depends on Showing, which compares
    // each sheet with activePage_.
    activePage_ = sheet;
    Changed(Property::ActivePage);
    Invalidate();
    // The focus cannot stay on a page that is no longer shown: it goes to
    // the first control of the page shown now (the clerk goes on typing
    // there), or to the page control when that page has none.
    if (TForm* form = ParentForm(); form && old && form->ActiveControl() && old->ContainsControl(*form->ActiveControl())) {
        // The form's first tab stop inside the page shown.
        TWinControl* first = nullptr;
        if (sheet && CanFocus())
            for (TWinControl *start = form->FindNextControl(nullptr, true), *w = start; w && !first;) {
                if (sheet->ContainsControl(*w) && w->CanFocus())
                    first = w;
                w = form->FindNextControl(w, true);
                // Stops after one full round of the form's tab order. Without this check a page
                // with no focusable control would loop forever.
                if (w == start)
                    break;
            }
        if (first)
            form->FocusControl(first);
        else
            form->FocusControl(CanFocus() ? this : nullptr);
    }
}

void TPageControl::SetActivePageIndex(int index)
{
    // An index out of range clears the active page and raises no error.
    if (index < 0 || index >= PageCount())
        SetActivePage(nullptr);
    else
        SetActivePage(pages_[index]);
}

DoorResult TPageControl::UserSelectTab(TTabSheet& sheet)
{
    // The checks run in order and the first refusal stands. A sheet of another page control is
    // refused as hidden, and a sheet both hidden and disabled reports hidden.
    DoorResult gate = DoorGate(*this);
    if (gate == DoorResult::Done && sheet.pageControl_ != this)
        gate = DoorResult::IgnoredHidden;
    if (gate == DoorResult::Done && (!sheet.Visible() || !sheet.TabVisible()))
        gate = DoorResult::IgnoredHidden;
    if (gate == DoorResult::Done && !sheet.Enabled())
        gate = DoorResult::IgnoredDisabled;
    return RunDoor(gate, [&] {
        if (TForm* form = ParentForm(); form && !form->Active())
            form->Activate();
        // Picking the tab already shown may still activate the form, but raises neither OnChanging
        // nor OnChange.
        if (&sheet == activePage_)
            return;
        // Starts as true, so without an OnChanging handler the change goes ahead.
        bool allow = true;
        if (OnChanging)
            OnChanging(*this, allow);
        if (!allow)
            return;
        SetActivePage(&sheet);
        if (OnChange)
            OnChange(*this);
    });
}

TRect TPageControl::AlignRect() const
{
    // Leaves 4 pixels at the left, right and bottom and 24 at the top: a 300 by 200 control gives
    // (4, 24, 296, 196). The lower limits keep a very small control from producing a negative
    // width or height.
    return TRect{4, 24, std::max(4, Width() - 4), std::max(24, Height() - 4)};
}

void TPageControl::PaintTo(TCanvas& canvas)
{
    canvas.Brush().color = Color();
    canvas.FillRect(TRect{0, 0, Width(), Height()});
    canvas.SetFont(Font());
    int x = 4;
    for (TTabSheet* p : pages_) {
        // Hidden tabs take up no room. With the second of three hidden, the third is drawn at x =
        // 104, right after the first.
        if (!p->TabVisible())
            continue;
        canvas.TextRect(TRect{x, 0, x + 100, 20}, x + 2, 2, p->Caption());
        x += 100;
    }
}

}  // namespace tk
