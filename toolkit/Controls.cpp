/*
 * Carries the state of the control tree and tells observers about its changes. A setter typically
 * ignores an unchanged value, stores a new one, and broadcasts it from the control up through its
 * parents, so an observer on a form hears of everything below it. Size changes also flow down: a
 * container moves its anchored children, then lays out the aligned ones. Parents and children hold
 * plain pointers to each other, which their destructors unhook. User actions go through RunDoor,
 * with DoorGate deciding first whether they are allowed.
 */
#include "toolkit/Controls.h"

#include <algorithm>

#include "toolkit/Canvas.h"
#include "toolkit/Exceptions.h"
#include "toolkit/Forms.h"

namespace tk {

const char* PropertyName(Property p)
{
    // There is no default label, so compilers that check enum switches can point out a Property
    // added without a name. A value outside the enum falls through to "?".
    switch (p) {
    case Property::Enabled: return "enabled";
    case Property::Visible: return "visible";
    case Property::Caption: return "caption";
    case Property::Text: return "text";
    case Property::Bounds: return "bounds";
    case Property::Align: return "align";
    case Property::Color: return "color";
    case Property::Font: return "font";
    case Property::Hint: return "hint";
    case Property::TabOrder: return "taborder";
    case Property::ReadOnly: return "readonly";
    case Property::MaxLength: return "maxlength";
    case Property::EditMask: return "editmask";
    case Property::Checked: return "checked";
    case Property::ShortCut: return "shortcut";
    case Property::Glyph: return "glyph";
    case Property::Flat: return "flat";
    case Property::Down: return "down";
    case Property::Picture: return "picture";
    case Property::Progress: return "progress";
    case Property::Min: return "min";
    case Property::Max: return "max";
    case Property::ForeColor: return "forecolor";
    case Property::Bevel: return "bevel";
    case Property::BorderWidth: return "borderwidth";
    case Property::ActivePage: return "activepage";
    case Property::TabVisible: return "tabvisible";
    case Property::Columns: return "columns";
    case Property::Options: return "options";
    case Property::Selection: return "selection";
    case Property::Editing: return "editing";
    case Property::Rows: return "rows";
    case Property::Buttons: return "buttons";
    case Property::DataBinding: return "databinding";
    case Property::WindowState: return "windowstate";
    case Property::FormStyle: return "formstyle";
    case Property::HelpFile: return "helpfile";
    case Property::Position: return "position";
    case Property::Focus: return "focus";
    case Property::Active: return "active";
    case Property::Menu: return "menu";
    }
    return "?";
}

// --- TObservedComponent ---------------------------------------------------

TObservedComponent::~TObservedComponent() = default;

// Adding an observer twice has no further effect, so it hears each change of this component once.
// Only the pointer is kept: the observer must be removed before it dies.
void TObservedComponent::AddObserver(ControlObserver& observer)
{
    if (std::find(observers_.begin(), observers_.end(), &observer) == observers_.end())
        observers_.push_back(&observer);
}

void TObservedComponent::RemoveObserver(ControlObserver& observer)
{
    std::erase(observers_, &observer);
}

namespace {
// Goes depth first and reports a parent's child before anything below that child, so a receiver
// can build its tree as the calls arrive. Indexes restart at 0 for each parent.
void AnnounceBelow(TObservedComponent& parent, ControlObserver& observer)
{
    int index = 0;
    for (TObservedComponent* child : parent.Children()) {
        observer.ChildAdded(parent, *child, index++);
        AnnounceBelow(*child, observer);
    }
}
}  // namespace

// Replays the existing tree to one observer, which need not be registered. The root itself is not
// reported, only what lies below it.
void TObservedComponent::Announce(ControlObserver& observer)
{
    AnnounceBelow(*this, observer);
}

template <class F>
void TObservedComponent::Broadcast(F&& f)
{
    // Climbs from this component to the root. Each observer list is copied before it is walked, so
    // a callback may add or remove observers without breaking the loop. An observer removed during
    // the walk can still be called from the copy, and one registered at two levels hears the same
    // change twice.
    for (TObservedComponent* c = this; c; c = c->NotifyParent())
        for (ControlObserver* o : std::vector<ControlObserver*>(c->observers_))
            f(*o);
}

void TObservedComponent::Changed(Property property)
{
    Broadcast([&](ControlObserver& o) { o.ControlChanged(*this, property); });
}

void TObservedComponent::NotifyChildAdded(TComponent& child, int index)
{
    Broadcast([&](ControlObserver& o) { o.ChildAdded(*this, child, index); });
}

void TObservedComponent::NotifyChildRemoved(TComponent& child)
{
    Broadcast([&](ControlObserver& o) { o.ChildRemoved(*this, child); });
}

void TObservedComponent::NotifyDestroyed()
{
    // Each destructor in the class chain calls this, and only the first call gets through. That is
    // the most derived one, made while most of the object is still intact; a tab sheet, for
    // instance, announces itself before its TWinControl and TControl parts do.
    if (destroyedNotified_)
        return;
    destroyedNotified_ = true;
    Broadcast([&](ControlObserver& o) { o.ComponentDestroyed(*this); });
}

// --- TControl -------------------------------------------------------------

TControl::TControl(TComponent* owner, std::string name) : TObservedComponent(owner, std::move(name)) {}

TControl::~TControl()
{
    // Must come before RemoveControl, which clears parent_ and with it the way to the observers
    // above.
    NotifyDestroyed();
    if (parent_)
        parent_->RemoveControl(*this);
}

TObservedComponent* TControl::NotifyParent() const { return parent_; }

void TControl::SetParent(TWinControl* parent)
{
    if (parent == parent_)
        return;
    // The old parent lets go first, so observers hear ChildRemoved before ChildAdded and the
    // control is never in two child lists.
    if (parent_)
        parent_->RemoveControl(*this);
    if (parent)
        parent->InsertControl(*this);
}

// Climbs to the topmost control and asks whether that is a form. The result is null for a control
// whose tree is not on a form.
TForm* TControl::ParentForm() const
{
    const TControl* c = this;
    while (c->parent_)
        c = c->parent_;
    return const_cast<TForm*>(c->AsForm());
}

// Remembers the control's place together with the size of the parent's area at that moment.
// AnchorChildren later works out positions from this pair.
void TControl::KeepAnchorOrigin(int left, int top, int width, int height)
{
    originLeft_ = left;
    originTop_ = top;
    originWidth_ = width;
    originHeight_ = height;
    if (parent_) {
        const TRect area = parent_->AlignRect();
        originAreaWidth_ = area.Width();
        originAreaHeight_ = area.Height();
    } else {
        // A width of -1 marks that no parent area is known yet; AnchorChildren fills it in at the
        // parent's first resize.
        originAreaWidth_ = originAreaHeight_ = -1;
    }
}

void TControl::SetAnchors(TAnchors anchors)
{
    anchors_ = anchors;
    // The present place becomes the new starting point, so changing the anchors moves nothing by
    // itself.
    KeepAnchorOrigin(Left(), Top(), Width(), Height());
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    // While AnchorChildren is moving the control, the origin stays as it was. Otherwise limits
    // would wear it away: a width of 50 cut to 0 in a small window could not grow back to 50.
    if (!anchoring_)
        KeepAnchorOrigin(left, top, width, height);
    const TRect r = Bounds(left, top, std::max(0, width), std::max(0, height));
    if (r == bounds_)
        return;
    const bool resized = r.Width() != bounds_.Width() || r.Height() != bounds_.Height();
    auto* win = resized ? AsWinControl() : nullptr;
    // The area has to be read before bounds_ changes, since AlignRect may depend on the control's
    // size.
    const TRect areaBefore = win ? win->AlignRect() : TRect{};
    bounds_ = r;
    Changed(Property::Bounds);
    if (win) {
        // Anchored children move first, by the change in area; Realign then lays out the aligned
        // ones. A mere move skips both, because the area keeps its size.
        win->AnchorChildren(areaBefore, win->AlignRect());
        win->Realign();
    }
    if (resized)
        Resized();
    // An aligned control's new size changes the room left for its siblings. When the call comes
    // from the parent's own Realign, the aligning_ flag there makes this one return at once.
    if (parent_ && align_ != TAlign::None)
        parent_->Realign();
}

void TControl::SetAlign(TAlign align)
{
    if (align == align_)
        return;
    align_ = align;
    Changed(Property::Align);
    if (parent_)
        parent_->Realign();
}

void TControl::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    Changed(Property::Enabled);
    Invalidate();
}

void TControl::SetVisible(bool visible)
{
    if (visible == visible_)
        return;
    visible_ = visible;
    Changed(Property::Visible);
    // Realign skips invisible controls, so hiding an aligned control gives its room to the others
    // and showing it takes the room back.
    if (parent_ && align_ != TAlign::None)
        parent_->Realign();
    // A focused control that disappears gives up the focus.
    if (!visible)
        if (TForm* form = ParentForm(); form && form != this && form->ActiveControl()) {
            auto* self = AsWinControl();
            // The focus may sit on the control itself or anywhere inside it, and ContainsControl
            // covers both.
            if (self && self->ContainsControl(*form->ActiveControl()))
                form->FocusControl(nullptr);
        }
    Invalidate();
}

// One disabled ancestor is enough to make the result false, although the control's own flag stays
// as it was.
bool TControl::EnabledWithParents() const
{
    for (const TControl* c = this; c; c = c->parent_)
        if (!c->enabled_)
            return false;
    return true;
}

bool TControl::Showing() const
{
    if (!visible_)
        return false;
    // Each ancestor must be visible and willing to show its children. The chain must end in a
    // form, so a visible control without one does not count as showing.
    if (parent_)
        return parent_->ShowsChildren() && parent_->Showing();
    return AsForm() != nullptr;
}

void TControl::SetCaption(std::string caption)
{
    if (caption == caption_)
        return;
    caption_ = std::move(caption);
    Changed(Property::Caption);
    Invalidate();
}

void TControl::SetHint(std::string hint)
{
    if (hint == hint_)
        return;
    hint_ = std::move(hint);
    Changed(Property::Hint);
}

void TControl::SetColor(TColor color)
{
    if (color == color_)
        return;
    color_ = color;
    Changed(Property::Color);
    Invalidate();
}

void TControl::SetFont(const TFont& font)
{
    if (font == font_)
        return;
    font_ = font;
    Changed(Property::Font);
    Invalidate();
}

bool TControl::Focused() const
{
    const TForm* form = ParentForm();
    return form && form->ActiveControl() == this;
}

void TControl::Repaint()
{
    if (TForm* form = ParentForm())
        form->Repaint();
}

void TControl::Invalidate()
{
    if (TForm* form = ParentForm())
        form->Invalidate();
}

// The base control paints nothing; kinds with something to show override this.
void TControl::PaintTo(TCanvas&) {}

void TControl::Click()
{
    if (OnClick)
        OnClick(*this);
}

DoorResult TControl::UserClick()
{
    // The gate is evaluated before RunDoor is entered, and Click is only handed over for it to
    // run.
    return RunDoor(DoorGate(*this), [this] { Click(); });
}

// --- TWinControl ----------------------------------------------------------

TWinControl::TWinControl(TComponent* owner, std::string name) : TControl(owner, std::move(name)) {}

TWinControl::~TWinControl()
{
    NotifyDestroyed();
    // The form must not keep pointing at a control that is going away, nor at one inside it. The
    // pointer is cleared directly, without FocusControl.
    if (TForm* form = ParentForm(); form && form != this && form->ActiveControl() && ContainsControl(*form->ActiveControl()))
        form->activeControl_ = nullptr;
    // Children outliving their container (declared before it) forget it.
    for (TControl* c : controls_)
        c->parent_ = nullptr;
    // The children are not deleted here. Those still alive lost their parent pointer above, so
    // their destructors will not call RemoveControl on this object.
    controls_.clear();
}

// A control contains itself, so callers can use one test for "this control or anything in it".
bool TWinControl::ContainsControl(const TControl& control) const
{
    for (const TControl* c = &control; c; c = c->parent_)
        if (c == this)
            return true;
    return false;
}

void TWinControl::SetTabOrder(int order)
{
    if (order == tabOrder_)
        return;
    tabOrder_ = order;
    Changed(Property::TabOrder);
}

bool TWinControl::CanFocus() const
{
    return TakesFocus() && Showing() && EnabledWithParents();
}

void TWinControl::SetFocus()
{
    TForm* form = ParentForm();
    // A program asking for an impossible focus gets an exception. UserFocus, in contrast, reports
    // a refusal through its DoorResult.
    if (!form || !CanFocus())
        throw Exception("Cannot focus a disabled or invisible window");
    form->FocusControl(this);
}

DoorResult TWinControl::UserFocus()
{
    return RunDoor(DoorGate(*this), [this] {
        TForm* form = ParentForm();
        // The form is activated before the focus moves, so the control receives it in an active
        // window.
        if (!form->Active())
            form->Activate();
        if (TakesFocus())
            form->FocusControl(this);
    });
}

DoorResult TWinControl::UserClick()
{
    return RunDoor(DoorGate(*this), [this] {
        TForm* form = ParentForm();
        if (!form->Active())
            form->Activate();
        // The focus moves before the click handler runs, so the control left behind gives it up
        // first. A control that takes no focus, such as a tab sheet, is still clicked.
        if (TakesFocus())
            form->FocusControl(this);
        Click();
    });
}

void TWinControl::KeyDown(std::uint16_t& key, TShiftState shift)
{
    // The key is passed by reference, so the handler can swallow it: setting it to 0 keeps
    // DoKeyDown from running. KeyPress follows the same rule.
    if (OnKeyDown)
        OnKeyDown(*this, key, shift);
    if (key != 0)
        DoKeyDown(key, shift);
}

void TWinControl::KeyPress(char32_t& key)
{
    if (OnKeyPress)
        OnKeyPress(*this, key);
    if (key != 0)
        DoKeyPress(key);
}

std::vector<TObservedComponent*> TWinControl::Children() const
{
    return {controls_.begin(), controls_.end()};
}

void TWinControl::PaintTo(TCanvas& canvas)
{
    canvas.Brush().color = Color();
    canvas.FillRect(TRect{0, 0, Width(), Height()});
}

void TWinControl::DoEnter()
{
    if (OnEnter)
        OnEnter(*this);
}

void TWinControl::DoExit()
{
    if (OnExit)
        OnExit(*this);
}

void TWinControl::InsertControl(TControl& control)
{
    // parent_ must be set before KeepAnchorOrigin is called, which reads the new parent's area
    // through it.
    control.parent_ = this;
    controls_.push_back(&control);
    control.KeepAnchorOrigin(control.Left(), control.Top(), control.Width(), control.Height());
    // A negative tab order means that none was chosen. The control then goes behind the window
    // controls already here: with two of them present it gets 2. An order set earlier is kept, and
    // controls without a window are not counted.
    if (auto* win = control.AsWinControl(); win && win->tabOrder_ < 0) {
        int count = 0;
        for (TControl* c : controls_)
            if (c != &control && c->AsWinControl())
                ++count;
        win->tabOrder_ = count;
    }
    // The control was appended, so its index is the last one. It is announced before Realign, so
    // observers know the child before they hear of its new bounds.
    NotifyChildAdded(control, static_cast<int>(controls_.size()) - 1);
    if (control.Align() != TAlign::None)
        Realign();
    Invalidate();
}

void TWinControl::RemoveControl(TControl& control)
{
    // Covers a focused control anywhere inside the one being removed. This happens before the
    // links are cut and observers are told, so none of them finds the form focused on a control
    // that has left it.
    if (TForm* form = ParentForm(); form && form->ActiveControl()) {
        if (auto* win = control.AsWinControl(); win && win->ContainsControl(*form->ActiveControl()))
            form->activeControl_ = nullptr;
    }
    std::erase(controls_, &control);
    control.parent_ = nullptr;
    // The notice starts from this container, not from the control, whose parent is already null
    // and would lead nowhere.
    NotifyChildRemoved(control);
    Realign();
    Invalidate();
}

// Moves or stretches the children that are not aligned after this control's inner area has changed
// size. Each new place is worked out from the stored origin rather than the last position, so
// repeated resizing adds up no errors.
void TWinControl::AnchorChildren(const TRect& before, const TRect& after)
{
    if (after.Width() == before.Width() && after.Height() == before.Height())
        return;
    for (TControl* c : controls_) {
        if (c->Align() != TAlign::None)
            continue;
        // The control was placed before it had a parent, so the area before this resize serves as
        // its starting area.
        if (c->originAreaWidth_ < 0) {
            // Placed before it had this parent: its distances are those it has now.
            c->originLeft_ = c->Left();
            c->originTop_ = c->Top();
            c->originWidth_ = c->Width();
            c->originHeight_ = c->Height();
            c->originAreaWidth_ = before.Width();
            c->originAreaHeight_ = before.Height();
        }
        // The differences are taken from the original area, not from the last one. If it was 400
        // wide and is now 500, dw is 100: a child at 300 with width 80 moves to 400 when anchored
        // right only, and grows to 180 when anchored left and right. Without the right anchor it
        // stays.
        const int dw = after.Width() - c->originAreaWidth_;
        const int dh = after.Height() - c->originAreaHeight_;
        const TAnchors a = c->Anchors();
        int left = c->originLeft_, top = c->originTop_, width = c->originWidth_, height = c->originHeight_;
        if (a.Contains(TAnchorKind::Right)) {
            if (a.Contains(TAnchorKind::Left))
                width += dw;
            else
                left += dw;
        }
        if (a.Contains(TAnchorKind::Bottom)) {
            if (a.Contains(TAnchorKind::Top))
                height += dh;
            else
                top += dh;
        }
        // Tells SetBounds to keep the origin. The small guard clears the flag even if an observer
        // or a resize handler throws.
        c->anchoring_ = true;
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{c->anchoring_};
        c->SetBounds(left, top, width, height);
    }
}

// Lays out the visible aligned children by cutting strips off the inner area: top, bottom, left,
// right, and the rest for Client. In an area of 300 by 200, a top panel 30 high and a bottom panel
// 20 high leave 300 by 150 for the client.
void TWinControl::Realign()
{
    // Placing a child calls SetBounds, which asks the parent to realign again. This flag ends that
    // recursion, and the guard below resets it on every way out.
    if (aligning_)
        return;
    aligning_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{aligning_};

    TRect area = AlignRect();
    auto place = [&](TAlign align, auto order) {
        std::vector<TControl*> list;
        for (TControl* c : controls_)
            if (c->Align() == align && c->Visible())
                list.push_back(c);
        // A stable sort keeps children at equal positions in the order they were inserted, so
        // repeated layouts do not swap them.
        std::stable_sort(list.begin(), list.end(), order);
        for (TControl* c : list) {
            switch (align) {
            case TAlign::Top:
                c->SetBounds(area.left, area.top, area.Width(), c->Height());
                // The height is read back after SetBounds, so the strip taken matches the size the
                // child really ended up with.
                area.top += c->Height();
                break;
            case TAlign::Bottom:
                c->SetBounds(area.left, area.bottom - c->Height(), area.Width(), c->Height());
                area.bottom -= c->Height();
                break;
            case TAlign::Left:
                c->SetBounds(area.left, area.top, c->Width(), area.Height());
                area.left += c->Width();
                break;
            case TAlign::Right:
                c->SetBounds(area.right - c->Width(), area.top, c->Width(), area.Height());
                area.right -= c->Width();
                break;
            case TAlign::Client:
                // The area is not reduced here, so several Client children all get the same
                // rectangle. The sheets of a page control rely on this.
                c->SetBounds(area.left, area.top, area.Width(), area.Height());
                break;
            case TAlign::None:
                break;
            }
        }
    };
    place(TAlign::Top, [](TControl* a, TControl* b) { return a->Top() < b->Top(); });
    // Bottom and Right sort the other way round, because their strips are cut from the far edge
    // inwards: the lowest child is placed first and stays lowest.
    place(TAlign::Bottom, [](TControl* a, TControl* b) { return a->Top() > b->Top(); });
    place(TAlign::Left, [](TControl* a, TControl* b) { return a->Left() < b->Left(); });
    place(TAlign::Right, [](TControl* a, TControl* b) { return a->Left() > b->Left(); });
    // Client must come last, as it takes what the others leave. Its comparison finds all children
    // equal, so their order does not change.
    place(TAlign::Client, [](TControl*, TControl*) { return false; });
}

}  // namespace tk
