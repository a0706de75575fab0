/*
 * Implements application windows and the single screen object that knows them all. A form
 * registers with the screen in its constructor and leaves it in its destructor; the screen keeps
 * plain pointers and owns no form. User input comes in through the User* methods, which run
 * Activate, Close or the Dispatch* methods inside a door, and RouteKey passes keys on to
 * shortcuts, Tab navigation and the focused control. Event handlers may call back into these
 * methods, so the order of state changes and events matters, and several loops walk copies or
 * recheck their state after a call.
 */
#include "toolkit/Forms.h"

#include <algorithm>
#include <exception>

#include "toolkit/Dialogs.h"
#include "toolkit/Exceptions.h"
#include "toolkit/Menus.h"

namespace tk {

const char* WindowStateName(TWindowState state)
{
    switch (state) {
    case TWindowState::Normal: return "normal";
    case TWindowState::Minimized: return "minimized";
    case TWindowState::Maximized: return "maximized";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new enumerator is left out of the switch.
    return "?";
}

const char* CloseActionName(TCloseAction action)
{
    switch (action) {
    case TCloseAction::caNone: return "caNone";
    case TCloseAction::caHide: return "caHide";
    case TCloseAction::caFree: return "caFree";
    case TCloseAction::caMinimize: return "caMinimize";
    }
    return "?";
}

// --- TForm ----------------------------------------------------------------

TForm::TForm(TComponent* owner, std::string name) : TWinControl(owner, std::move(name))
{
    SetVisible(false);  // a form is created hidden; Show() shows it
    // Appends to the screen's list, which keeps creation order; Hide relies on that order when it
    // picks a successor.
    Screen().AddForm(*this);
}

TForm::~TForm()
{
    NotifyDestroyed();
    // Runs while the form is still in the screen's list and still has its menu, so observers can
    // look it up one last time.
    Screen().ForEachFormObserver([&](FormObserver& o) { o.FormDestroyed(*this); });
    // The menu points back at its form; a menu that outlives the form must not keep that pointer.
    if (menu_)
        menu_->form_ = nullptr;
    Screen().RemoveForm(*this);
}

void TForm::AfterConstruction()
{
    // The handler runs before the observers are told, so a front end first meets the form as
    // OnCreate left it.
    if (OnCreate)
        OnCreate(*this);
    Screen().ForEachFormObserver([&](FormObserver& o) { o.FormCreated(*this); });
}

void TForm::SetFormStyle(TFormStyle style)
{
    if (style == formStyle_)
        return;
    formStyle_ = style;
    Changed(Property::FormStyle);
}

void TForm::SetWindowState(TWindowState state)
{
    if (state == windowState_)
        return;
    windowState_ = state;
    Changed(Property::WindowState);
    Invalidate();
}

void TForm::SetPosition(TPosition position)
{
    if (position == position_)
        return;
    position_ = position;
    Changed(Property::Position);
}

void TForm::SetHelpFile(std::string helpFile)
{
    if (helpFile == helpFile_)
        return;
    helpFile_ = std::move(helpFile);
    Changed(Property::HelpFile);
}

void TForm::SetFrameExtent(int width, int height)
{
    width = std::max(0, width);
    height = std::max(0, height);
    if (width == frameWidth_ && height == frameHeight_)
        return;
    // AlignRect depends on the frame fields, so the old rectangle must be taken before they
    // change. With an outer size of 416 x 352, the default frame of 16 and 52 leaves a client area
    // of 400 x 300; a frame of 0 and 0 then gives 416 x 352.
    const TRect before = AlignRect();
    frameWidth_ = width;
    frameHeight_ = height;
    AnchorChildren(before, AlignRect());
    Realign();
}

void TForm::SetMenu(TMainMenu* menu)
{
    if (menu == menu_)
        return;
    // Both pointers are cleared before the notification, so listeners find the old menu fully
    // detached.
    if (menu_) {
        TMainMenu* old = menu_;
        menu_ = nullptr;
        old->form_ = nullptr;
        NotifyChildRemoved(*old);
    }
    menu_ = menu;
    if (menu_) {
        // A menu belongs to one form at a time. The other form must let go before form_ is set
        // here, because its SetMenu(nullptr) clears the menu's form_ as well.
        if (menu_->form_ && menu_->form_ != this)
            menu_->form_->SetMenu(nullptr);
        menu_->form_ = this;
        // The index after the last control matches Children(), which appends the menu at the end.
        NotifyChildAdded(*menu_, ControlCount());
    }
    Changed(Property::Menu);
}

std::vector<TObservedComponent*> TForm::Children() const
{
    auto children = TWinControl::Children();
    if (menu_)
        children.push_back(menu_);
    return children;
}

bool TForm::Active() const { return Screen().ActiveForm() == this; }

void TForm::Show()
{
    if (released_)
        throw Exception("Cannot show a form that was closed and released");
    if (!Visible()) {
        // Visibility is set before OnShow, so the handler sees a visible form. If the handler
        // hides the form again, Activate below does nothing.
        SetVisible(true);
        shownOnce_ = true;
        if (OnShow)
            OnShow(*this);
    }
    Invalidate();
    Activate();
}

void TForm::Hide()
{
    if (!Visible())
        return;
    const bool wasActive = Active();
    SetVisible(false);
    if (OnHide)
        OnHide(*this);
    if (wasActive) {
        // Clearing the active form first means OnDeactivate sees Active() as false, and the next
        // form's Activate finds no previous form, so it does not deactivate this one a second
        // time.
        Screen().SetActiveForm(nullptr);
        Deactivate();
        // The most recently created shown form takes over.
        const auto& forms = Screen().Forms();
        for (auto it = forms.rbegin(); it != forms.rend(); ++it)
            if (*it != this && (*it)->Visible()) {
                (*it)->Activate();
                // Leaving the loop is also needed because activation handlers may create or
                // destroy forms, which would invalidate the iterators.
                break;
            }
    }
}

void TForm::Close()
{
    bool canClose = true;
    if (OnCloseQuery)
        OnCloseQuery(*this, canClose);
    // A refusal ends here, before OnClose is asked for an action.
    if (!canClose)
        return;
    TCloseAction action = formStyle_ == TFormStyle::MDIChild ? TCloseAction::caMinimize : TCloseAction::caHide;
    if (OnClose)
        OnClose(*this, action);
    switch (action) {
    case TCloseAction::caNone:
        return;
    case TCloseAction::caHide:
        Hide();
        return;
    case TCloseAction::caMinimize:
        SetWindowState(TWindowState::Minimized);
        return;
    case TCloseAction::caFree:
        Hide();
        // From here on Show throws. Inside a door the form is only queued, since its own methods
        // and handlers may still be on the call stack.
        released_ = true;
        Screen().QueueRelease(*this);
        // Outside a door nobody else will hand the form over. This may
        // destroy the form: nothing after this line touches it.
        if (!InDoor())
            Screen().FreeReleasedForms();
        return;
    }
}

void TForm::Activate()
{
    // A hidden form cannot become active, and activating the active form raises no events.
    if (!Visible() || Active())
        return;
    TForm* previous = Screen().ActiveForm();
    // The screen changes over before any handler runs, so the previous form's OnDeactivate already
    // sees this form as active.
    Screen().SetActiveForm(this);
    if (previous)
        previous->Deactivate();
    Changed(Property::Active);
    if (OnActivate)
        OnActivate(*this);
    // The handlers above may have activated another form or placed the focus themselves, so both
    // conditions are tested afresh. When no control can take the focus, focusEntered_ stays false
    // and the next activation tries again.
    if (!focusEntered_ && Active())
        EnterFirstFocus();
}

void TForm::Deactivate()
{
    // Callers have already changed the screen's active form; this only raises the event and
    // reports the property.
    if (OnDeactivate)
        OnDeactivate(*this);
    Changed(Property::Active);
}

void TForm::EnterFirstFocus()
{
    // A control chosen before the first activation wins if it can take the focus; otherwise the
    // first Tab stop gets it.
    TWinControl* target = activeControl_ && activeControl_->CanFocus() ? activeControl_ : FindNextControl(nullptr, true);
    if (target)
        FocusControl(target);
}

void TForm::SetActiveControl(TWinControl* control)
{
    // Until the focus has entered the form, the control is only remembered for EnterFirstFocus. A
    // form that is already shown and active gets no such later step, so the focus moves at once.
    if (!Visible() || !focusEntered_) {
        if (control != activeControl_) {
            activeControl_ = control;
            Changed(Property::Focus);
        }
        if (Visible() && Active() && control)
            FocusControl(control);
        return;
    }
    FocusControl(control);
}

namespace {
// Chain from a control up to, not including, the form.
std::vector<TWinControl*> ChainUp(TWinControl* control, const TForm& form)
{
    // Innermost control first; a null control gives an empty chain.
    std::vector<TWinControl*> chain;
    for (TWinControl* c = control; c && c != &form; c = c->Parent())
        chain.push_back(c);
    return chain;
}
}  // namespace

void TForm::FocusControl(TWinControl* control)
{
    if (control && !ContainsControl(*control))
        throw Exception("Cannot focus a control of another form");
    // The control may be recorded as active without having had its enter event, so equality alone
    // is not enough to stop here.
    if (control == activeControl_ && focusEntered_)
        return;
    // A hidden form records the choice without exit or enter events.
    if (!Visible()) {
        if (control != activeControl_) {
            activeControl_ = control;
            Changed(Property::Focus);
        }
        return;
    }
    // Before the first entry no control has been entered, so there is none to exit.
    TWinControl* old = focusEntered_ ? activeControl_ : nullptr;
    const auto oldChain = ChainUp(old, *this);
    const auto newChain = ChainUp(control, *this);
    // The common container: the first of the old chain that also holds the new control.
    std::size_t commonInOld = oldChain.size();
    // Example: the focus goes from an edit in panel A to an edit in panel B, both panels on one
    // page. The page is entry 2 of both chains, so the first edit and A exit, then B and the
    // second edit enter.
    for (std::size_t i = 0; i < oldChain.size(); ++i)
        if (std::find(newChain.begin(), newChain.end(), oldChain[i]) != newChain.end()) {
            commonInOld = i;
            break;
        }
    // With no common container this is null, which is not in the new chain, so the whole new chain
    // is entered.
    const TWinControl* common = commonInOld < oldChain.size() ? oldChain[commonInOld] : nullptr;
    std::size_t commonInNew = newChain.size();
    for (std::size_t i = 0; i < newChain.size(); ++i)
        if (newChain[i] == common) {
            commonInNew = i;
            break;
        }

    for (std::size_t i = 0; i < commonInOld; ++i) {
        oldChain[i]->DoExit();
        if (activeControl_ != old && focusEntered_)
            return;  // an exit handler moved the focus itself
    }
    // Set after the exit events and before the enter events: a throwing exit handler leaves the
    // old focus, and enter handlers already see the new control.
    activeControl_ = control;
    focusEntered_ = true;
    Changed(Property::Focus);
    Invalidate();
    // Counts down from commonInNew - 1 to 0, so the outermost new container is entered first.
    for (std::size_t i = commonInNew; i-- > 0;) {
        newChain[i]->DoEnter();
        if (activeControl_ != control)
            return;  // an enter handler moved the focus itself
    }
}

namespace {
// Walks the tree depth first. A hidden or disabled container drops out with everything inside it.
void CollectTabStops(const TWinControl& parent, std::vector<TWinControl*>& out)
{
    std::vector<TWinControl*> wins;
    for (TControl* c : parent.Controls())
        if (auto* w = c->AsWinControl(); w && w->Showing() && w->EnabledWithParents())
            wins.push_back(w);
    // Tab order only ranks siblings; equal values keep their order in Controls().
    std::stable_sort(wins.begin(), wins.end(), [](TWinControl* a, TWinControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (TWinControl* w : wins) {
        if (w->TakesFocus() && w->TabStop())
            out.push_back(w);
        // Done for containers that are no Tab stop themselves too, since their children may be.
        CollectTabStops(*w, out);
    }
}
}  // namespace

TWinControl* TForm::FindNextControl(TWinControl* from, bool forward) const
{
    std::vector<TWinControl*> stops;
    CollectTabStops(*this, stops);
    if (stops.empty())
        return nullptr;
    // A null `from`, or one that is no longer a Tab stop, starts at the first stop going forward
    // and at the last going back.
    auto it = from ? std::find(stops.begin(), stops.end(), from) : stops.end();
    if (it == stops.end())
        return forward ? stops.front() : stops.back();
    const auto pos = static_cast<std::size_t>(it - stops.begin());
    const std::size_t n = stops.size();
    // Wraps at both ends: with three stops, forward from 2 gives 0 and back from 0 gives (0 + 3 -
    // 1) % 3 = 2. Adding n first keeps the unsigned value from going below zero.
    return stops[forward ? (pos + 1) % n : (pos + n - 1) % n];
}

void TForm::Repaint()
{
    const auto now = Screen().Now();
    // The first paint is not throttled. After a paint at 0 ms, a call at 10 ms only sets the dirty
    // flag and one at 16 ms paints.
    if (!paintedOnce_ || now - lastPaint_ >= RepaintInterval)
        Paint();
    else
        dirty_ = true;
}

void TForm::Paint()
{
    // A draw handler that asks for a paint gets a later one instead of recursion.
    if (painting_) {
        dirty_ = true;
        return;
    }
    // Cleared before the observers run, so an Invalidate made while painting survives for the next
    // pass.
    dirty_ = false;
    if (!Visible())
        return;
    painting_ = true;
    // Clears painting_ on every way out; if it stayed set after an exception, the form would never
    // paint again.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{painting_};
    lastPaint_ = Screen().Now();
    paintedOnce_ = true;
    ++paintCount_;
    // Like an event loop's paint message: a failing draw handler shows its
    // message and the paint goes on with the next observer.
    auto run = [&](PaintObserver& o) {
        try {
            o.PaintForm(*this);
        } catch (const EAbort&) {
        } catch (const std::exception& e) {
            ShowErrorBox(e.what());
        }
    };
    // The copy lets observers register or unregister during the paint. One removed meanwhile is
    // still called in this pass, so it must live until the pass ends.
    for (PaintObserver* o : std::vector<PaintObserver*>(paintObservers_))
        run(*o);
    for (PaintObserver* o : std::vector<PaintObserver*>(Screen().Painters()))
        run(*o);
}

void TForm::AddPaintObserver(PaintObserver& observer)
{
    if (std::find(paintObservers_.begin(), paintObservers_.end(), &observer) == paintObservers_.end())
        paintObservers_.push_back(&observer);
}

void TForm::RemovePaintObserver(PaintObserver& observer) { std::erase(paintObservers_, &observer); }

bool TForm::IsShortCut(std::uint16_t key, TShiftState shift)
{
    const TShortCut sc = ShortCut(key, shift);
    // The form's handler comes before the menu and is called even when sc is 0; only the menu
    // lookup is skipped for 0.
    if (OnShortCut) {
        bool handled = false;
        OnShortCut(*this, sc, handled);
        if (handled)
            return true;
    }
    if (!menu_ || sc == 0)
        return false;
    TMenuItem* item = menu_->FindShortCut(sc);
    // A disabled or hidden item (or one under a disabled parent) ignores its
    // shortcut; the key then goes on to the focused control.
    if (!item || DoorGate(*item) != DoorResult::Done)
        return false;
    item->Click();
    return true;
}

void TForm::RouteKey(std::uint16_t key, TShiftState shift, bool withChar, char32_t ch)
{
    // Activation may also bring in the first focus, so it must come before target() is asked.
    if (!Active())
        Activate();
    // Evaluated anew at each stage, because a handler may move the focus or disable the control in
    // between.
    auto target = [this]() -> TWinControl* {
        return activeControl_ && focusEntered_ && activeControl_->CanFocus() ? activeControl_ : nullptr;
    };
    if (key != 0) {
        if (IsShortCut(key, shift))
            return;
        if (key == VK_TAB && !shift.Contains(ShiftFlag::Alt)) {
            TWinControl* t = target();
            if (!(t && t->WantsKey(key, shift))) {
                if (TWinControl* next = FindNextControl(t, !shift.Contains(ShiftFlag::Shift)))
                    FocusControl(next);
                // Tab ends here even when there is no stop to go to, so it raises no key events
                // unless the focused control wants it.
                return;
            }
        }
        std::uint16_t k = key;
        if (keyPreview_ && OnKeyDown)
            OnKeyDown(*this, k, shift);
        // A handler that sets k to 0 keeps the key from the control. The character below is
        // derived from `key`, so the key press still follows.
        if (k != 0)
            if (TWinControl* t = target())
                t->KeyDown(k, shift);
    }
    // A typed character is passed on as it is, so one without a key of its own still arrives.
    std::optional<char32_t> c = withChar ? std::optional<char32_t>(ch) : CharForKey(key, shift);
    if (!c)
        return;
    char32_t typed = *c;
    if (keyPreview_ && OnKeyPress)
        OnKeyPress(*this, typed);
    // OnKeyPress may replace the character, or swallow it by setting 0.
    if (typed == 0)
        return;
    if (TWinControl* t = target())
        t->KeyPress(typed);
}

void TForm::DispatchKey(std::uint16_t key, TShiftState shift) { RouteKey(key, shift, false, 0); }

void TForm::DispatchChar(char32_t ch)
{
    const std::uint16_t key = KeyForChar(ch);
    TShiftState shift;
    // Only A to Z report Shift; the character itself goes along unchanged either way.
    if (ch >= U'A' && ch <= U'Z')
        shift.Include(ShiftFlag::Shift);
    RouteKey(key, shift, true, ch);
}

DoorResult TForm::UserKey(std::uint16_t key, TShiftState shift)
{
    return RunDoor(DoorGate(*this), [&] { DispatchKey(key, shift); });
}

DoorResult TForm::UserChar(char32_t ch)
{
    return RunDoor(DoorGate(*this), [&] { DispatchChar(ch); });
}

DoorResult TForm::UserTab(bool forward)
{
    // Takes the full key route, so a control that wants Tab receives it instead of losing the
    // focus.
    return UserKey(VK_TAB, forward ? TShiftState{} : TShiftState{ShiftFlag::Shift});
}

DoorResult TForm::UserActivate()
{
    return RunDoor(DoorGate(*this), [this] { Activate(); });
}

DoorResult TForm::UserClose()
{
    return RunDoor(DoorGate(*this), [this] { Close(); });
}

// --- TScreen --------------------------------------------------------------

TScreen& Screen()
{
    // Built on first use. Since the form constructor calls this function, a form with static
    // storage is destroyed before the screen.
    static TScreen screen;
    return screen;
}

TForm* TScreen::FindForm(std::string_view name) const
{
    // Hidden forms are passed over, so one cannot mask a shown form of the same name.
    for (TForm* f : forms_)
        if (f->Name() == name && f->Visible())
            return f;
    return nullptr;
}

void TScreen::SetCursor(TCursor cursor)
{
    if (cursor == cursor_)
        return;
    cursor_ = cursor;
    ForEachFormObserver([&](FormObserver& o) { o.CursorChanged(cursor); });
}

void TScreen::AddFormObserver(FormObserver& observer)
{
    if (std::find(formObservers_.begin(), formObservers_.end(), &observer) == formObservers_.end())
        formObservers_.push_back(&observer);
}

void TScreen::RemoveFormObserver(FormObserver& observer) { std::erase(formObservers_, &observer); }

void TScreen::AddPainter(PaintObserver& painter)
{
    if (std::find(painters_.begin(), painters_.end(), &painter) == painters_.end())
        painters_.push_back(&painter);
}

void TScreen::RemovePainter(PaintObserver& painter) { std::erase(painters_, &painter); }

void TScreen::SetClock(Clock clock) { clock_ = std::move(clock); }

std::chrono::steady_clock::time_point TScreen::Now() const
{
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void TScreen::PaintDirtyForms()
{
    // Painting may destroy forms, so each pointer from the copy is checked against the live list
    // before it is used.
    for (TForm* f : std::vector<TForm*>(forms_))
        if (std::find(forms_.begin(), forms_.end(), f) != forms_.end() && f->Dirty())
            f->Paint();
}

void TScreen::FreeReleasedForms()
{
    while (!released_.empty()) {
        TForm* f = released_.front();
        // Taken out of the queue before the observers run, because one of them may destroy the
        // form, and RemoveForm edits this same queue.
        released_.erase(released_.begin());
        ForEachFormObserver([&](FormObserver& o) {
            // An earlier observer may already have destroyed the form; the later ones are then not
            // called with it.
            if (std::find(forms_.begin(), forms_.end(), f) != forms_.end())
                o.FormReleased(*f);
        });
    }
}

void TScreen::AddForm(TForm& form) { forms_.push_back(&form); }

void TScreen::RemoveForm(TForm& form)
{
    std::erase(forms_, &form);
    std::erase(released_, &form);
    // Observers hear null rather than the form being destroyed. Unlike Hide, this activates no
    // other form.
    if (activeForm_ == &form) {
        activeForm_ = nullptr;
        ForEachFormObserver([&](FormObserver& o) { o.ActiveFormChanged(nullptr); });
    }
}

void TScreen::SetActiveForm(TForm* form)
{
    if (form == activeForm_)
        return;
    // Only records and announces the change; OnActivate and OnDeactivate are raised by the forms.
    activeForm_ = form;
    ForEachFormObserver([&](FormObserver& o) { o.ActiveFormChanged(form); });
}

void TScreen::QueueRelease(TForm& form)
{
    // Closing a form twice with caFree must not hand it over twice.
    if (std::find(released_.begin(), released_.end(), &form) == released_.end())
        released_.push_back(&form);
}

}  // namespace tk
