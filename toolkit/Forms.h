#pragma once
// Forms (windows) and the screen that knows them: MDI child windows with a
// caption, position, window state and help file; the active control and the
// focus order; create/show/activate/close events; key routing from the
// keyboard door to shortcuts and controls; and the throttled repaint.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/Controls.h"

namespace tk {

class TMainMenu;

enum class TFormStyle { Normal, MDIChild, MDIForm, StayOnTop };
enum class TWindowState { Normal, Minimized, Maximized };
enum class TPosition { Designed, Default, DefaultPosOnly, DefaultSizeOnly, ScreenCenter, MainFormCenter };
/// What closing does, chosen by the close handler (by reference).
enum class TCloseAction { caNone, caHide, caFree, caMinimize };
enum class TCursor { Default, HourGlass, Arrow };

const char* WindowStateName(TWindowState state);  ///< "normal", "minimized", "maximized"
const char* CloseActionName(TCloseAction action); ///< "caNone", ...

/// Paints a form: front ends render it, the headless driver paints its grids
/// through a raster canvas.
class PaintObserver {
public:
    virtual ~PaintObserver() = default;
    virtual void PaintForm(TForm& form) = 0;
};

/// Hears about forms as they come and go; a front end uses it to observe
/// every form as it is created.
class FormObserver {
public:
    virtual ~FormObserver() = default;
    /// After the form's create event (see TForm::AfterConstruction).
    virtual void FormCreated(TForm& form) { (void)form; }
    virtual void FormDestroyed(TForm& form) { (void)form; }
    /// The form closed with caFree; its owner should destroy it now. Runs
    /// when the door that closed it has unwound.
    virtual void FormReleased(TForm& form) { (void)form; }
    virtual void ActiveFormChanged(TForm* form) { (void)form; }
    virtual void CursorChanged(TCursor cursor) { (void)cursor; }
};

/// The least time between two paints of a form.
inline constexpr std::chrono::milliseconds RepaintInterval{16};

class TForm : public TWinControl {
public:
    void Accept(ControlVisitor& visitor) override { visitor.Visit(*this); }
    TForm* AsForm() override { return this; }
    const TForm* AsForm() const override { return this; }
    explicit TForm(TComponent* owner = nullptr, std::string name = {});
    ~TForm() override;

    /// Whoever creates a form calls this once its constructor has run: it
    /// runs OnCreate and then tells the form observers (FormCreated).
    void AfterConstruction();

    // Window properties. The caption is TControl::Caption.
    TFormStyle FormStyle() const { return formStyle_; }
    void SetFormStyle(TFormStyle style);
    TWindowState WindowState() const { return windowState_; }
    void SetWindowState(TWindowState state);
    TPosition Position() const { return position_; }
    void SetPosition(TPosition position);
    const std::string& HelpFile() const { return helpFile_; }
    void SetHelpFile(std::string helpFile);
    bool KeyPreview() const { return keyPreview_; }
    void SetKeyPreview(bool preview) { keyPreview_ = preview; }
    TMainMenu* Menu() const { return menu_; }
    void SetMenu(TMainMenu* menu);

    // Size. The bounds are the window's outer rectangle; the client area is
    // what is left inside the window's frame (borders, title bar, menu bar),
    // and the aligned regions share it.
    int ClientWidth() const { return std::max(0, Width() - frameWidth_); }
    int ClientHeight() const { return std::max(0, Height() - frameHeight_); }
    /// The frame's total width and height (outer size less client size). A
    /// renderer whose windows have another frame says so here; the client
    /// area changes, and the regions follow it. Defaults: 16 and 52.
    void SetFrameExtent(int width, int height);
    int FrameWidth() const { return frameWidth_; }
    int FrameHeight() const { return frameHeight_; }

    /// Shows the form (OnShow when it was hidden) and brings it to the front,
    /// which activates it.
    void Show();
    /// Hides the form (no close events); another shown form becomes active.
    void Hide();
    /// Closes the form: OnCloseQuery may refuse; OnClose chooses the action
    /// (starting from caMinimize for an MDI child, caHide otherwise).
    void Close();
    /// True once the form closed with caFree: it must not be shown again.
    bool Released() const { return released_; }
    bool Active() const;
    /// Makes the form the active form (the program's activation): the
    /// previous active form runs OnDeactivate, this one OnActivate, and on
    /// its first activation the focus enters its first control.
    void Activate();

    // Focus.
    TWinControl* ActiveControl() const { return activeControl_; }
    /// Before the form is shown: the control that gets the focus first. On a
    /// shown form: moves the focus there (FocusControl).
    void SetActiveControl(TWinControl* control);
    /// Moves the focus to `control` (or to no control): exit events from the
    /// old control up to, not including, the common container, then enter
    /// events from below the common container down to the new one. A failure
    /// in an exit handler leaves the focus where it was; a handler that moves
    /// the focus itself wins over this change.
    void FocusControl(TWinControl* control);
    /// The next (or previous) focusable control in Tab order after `from`.
    TWinControl* FindNextControl(TWinControl* from, bool forward) const;

    // Repaint.
    /// Paints now when at least RepaintInterval has passed since the last
    /// paint; otherwise marks the form dirty.
    void Repaint();
    void Invalidate() { dirty_ = true; }
    bool Dirty() const { return dirty_; }
    /// Paints now, whatever the time: calls every paint observer.
    void Paint();
    int PaintCount() const { return paintCount_; }
    void AddPaintObserver(PaintObserver& observer);
    void RemovePaintObserver(PaintObserver& observer);

    // Doors.
    /// The user presses a key: menu shortcuts first (an enabled item's
    /// shortcut runs the item and consumes the key), then Tab navigation
    /// unless the focused control wants Tab, then the form's OnKeyDown when
    /// KeyPreview is set, the focused control's key down, and for keys that
    /// produce a character (CharForKey) the form's OnKeyPress (KeyPreview)
    /// and the focused control's key press.
    DoorResult UserKey(std::uint16_t key, TShiftState shift = {});
    /// The user types one character: key down with its key (KeyForChar) when
    /// it has one, then key press with the character itself.
    DoorResult UserChar(char32_t ch);
    /// Tab or Shift+Tab.
    DoorResult UserTab(bool forward = true);
    /// The user brings the form to the front.
    DoorResult UserActivate();
    /// The user closes the window.
    DoorResult UserClose();

    /// Routes a key as UserKey does, inside an action that is already running
    /// (used by the doors that type text).
    void DispatchKey(std::uint16_t key, TShiftState shift);
    void DispatchChar(char32_t ch);

    std::function<void(TObject&)> OnCreate;
    std::function<void(TObject&)> OnShow;
    std::function<void(TObject&)> OnHide;
    std::function<void(TObject&)> OnActivate;
    std::function<void(TObject&)> OnDeactivate;
    std::function<void(TObject&, bool& canClose)> OnCloseQuery;
    std::function<void(TObject&, TCloseAction& action)> OnClose;
    std::function<void(TObject&, TShortCut shortCut, bool& handled)> OnShortCut;

    std::vector<TObservedComponent*> Children() const override;

protected:
    TObservedComponent* NotifyParent() const override { return nullptr; }
    TRect AlignRect() const override { return TRect{0, 0, ClientWidth(), ClientHeight()}; }

private:
    friend class TScreen;
    friend class TWinControl;
    void Deactivate();
    void EnterFirstFocus();
    bool IsShortCut(std::uint16_t key, TShiftState shift);
    void RouteKey(std::uint16_t key, TShiftState shift, bool withChar, char32_t ch);

    TFormStyle formStyle_ = TFormStyle::Normal;
    TWindowState windowState_ = TWindowState::Normal;
    TPosition position_ = TPosition::Designed;
    std::string helpFile_;
    bool keyPreview_ = false;
    int frameWidth_ = 16;
    int frameHeight_ = 52;
    TMainMenu* menu_ = nullptr;
    TWinControl* activeControl_ = nullptr;
    bool focusEntered_ = false;
    bool shownOnce_ = false;
    bool released_ = false;
    bool dirty_ = false;
    int paintCount_ = 0;
    bool painting_ = false;
    std::chrono::steady_clock::time_point lastPaint_{};
    bool paintedOnce_ = false;
    std::vector<PaintObserver*> paintObservers_;
};

/// Every form of the application, the active one, the cursor, the clock of
/// the repaint throttle and the painters that paint every form.
class TScreen {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    const std::vector<TForm*>& Forms() const { return forms_; }
    TForm* ActiveForm() const { return activeForm_; }
    /// The shown form with this name, or null.
    TForm* FindForm(std::string_view name) const;

    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor cursor);

    void AddFormObserver(FormObserver& observer);
    void RemoveFormObserver(FormObserver& observer);
    /// Paint observers called for every form's paint, after its own.
    void AddPainter(PaintObserver& painter);
    void RemovePainter(PaintObserver& painter);

    /// Injects the clock of the repaint throttle; an empty function restores
    /// the steady clock.
    void SetClock(Clock clock);
    std::chrono::steady_clock::time_point Now() const;

    /// Paints every dirty form (the end of every door).
    void PaintDirtyForms();
    /// Hands the forms closed with caFree to their owners (FormReleased).
    void FreeReleasedForms();

    // Used by TForm.
    void AddForm(TForm& form);
    void RemoveForm(TForm& form);
    void SetActiveForm(TForm* form);
    void QueueRelease(TForm& form);
    const std::vector<PaintObserver*>& Painters() const { return painters_; }
    template <class F>
    void ForEachFormObserver(F&& f)
    {
        for (auto* o : std::vector<FormObserver*>(formObservers_))
            f(*o);
    }

private:
    std::vector<TForm*> forms_;
    TForm* activeForm_ = nullptr;
    TCursor cursor_ = TCursor::Default;
    std::vector<FormObserver*> formObservers_;
    std::vector<PaintObserver*> painters_;
    std::vector<TForm*> released_;
    Clock clock_;
};

/// The application's screen.
TScreen& Screen();

}  // namespace tk
