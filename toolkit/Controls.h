#pragma once
// The headless control model: controls with geometry, enabled and visible
// states (which include the parents'), focus, and observer notifications for
// every property a person can see. Renderers (the Qt shell, the recording
// renderer of the tests) mirror the model from these notifications.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/Doors.h"
#include "toolkit/Graphics.h"
#include "toolkit/Keys.h"
#include "toolkit/Object.h"

namespace tk {

class TCanvas;
class TForm;
class TWinControl;
class TControl;
class TLabel;
class TCustomEdit;
class TMaskEdit;
class TPanel;
class TScrollBox;
class TImage;
class TGauge;
class TSpeedButton;
class TDBText;
class TDBNavigator;
class TDBGrid;
class TPageControl;
class TTabSheet;

/// The kinds of control, for code that treats each its own way (the shell's
/// views): control.Accept(visitor) calls the overload of the control's own
/// class, so the choice never depends on the order of a chain of casts. An
/// overload a visitor leaves out falls back to the kind's base: a TMaskEdit
/// to TCustomEdit, a windowed control to TWinControl, every control at last
/// to TControl. A class of another layer derived from one of these (a host
/// button) is visited as its base.
class ControlVisitor {
public:
    virtual ~ControlVisitor() = default;
    virtual void Visit(TControl&) {}
    virtual void Visit(TWinControl& control);
    virtual void Visit(TLabel& control);
    virtual void Visit(TCustomEdit& control);
    virtual void Visit(TMaskEdit& control);
    virtual void Visit(TPanel& control);
    virtual void Visit(TScrollBox& control);
    virtual void Visit(TImage& control);
    virtual void Visit(TGauge& control);
    virtual void Visit(TSpeedButton& control);
    virtual void Visit(TDBText& control);
    virtual void Visit(TDBNavigator& control);
    virtual void Visit(TDBGrid& control);
    virtual void Visit(TPageControl& control);
    virtual void Visit(TTabSheet& control);
    virtual void Visit(TForm& control);
};

/// What changed, in a notification.
enum class Property {
    Enabled, Visible, Caption, Text, Bounds, Align, Color, Font, Hint,
    TabOrder, ReadOnly, MaxLength, EditMask,
    Checked, ShortCut,            ///< menu items
    Glyph, Flat, Down,            ///< speed buttons
    Picture,                      ///< images
    Progress, Min, Max, ForeColor,///< gauge
    Bevel, BorderWidth,           ///< panels
    ActivePage, TabVisible,       ///< page control, tab sheets
    Columns, Options, Selection, Editing, Rows,  ///< grid: layout, options,
                                  ///< selected cell, editor, shown data
    Buttons,                      ///< navigator button states
    DataBinding,                  ///< data source / data field of a data-aware control
    WindowState, FormStyle, HelpFile, Position,  ///< forms
    Focus,                        ///< the form's active control
    Active,                       ///< the form became or stopped being the active form
    Menu,                         ///< the form's main menu
};

/// "enabled", "visible", "caption", ... (lower-case, for transcripts).
const char* PropertyName(Property property);

/// Receives changes of a component and of everything below it. Attach one to
/// a form to hear about the whole form: notifications bubble from a control
/// to its parents, from a menu item to its menu and from the menu to its form.
class ControlObserver {
public:
    virtual ~ControlObserver() = default;
    virtual void ControlChanged(TComponent& component, Property property) { (void)component; (void)property; }
    /// `child` now sits at `index` among `parent`'s children (controls of a
    /// container, items of a menu item; a form's main menu comes after its
    /// controls).
    virtual void ChildAdded(TComponent& parent, TComponent& child, int index) { (void)parent; (void)child; (void)index; }
    virtual void ChildRemoved(TComponent& parent, TComponent& child) { (void)parent; (void)child; }
    /// The component is being destroyed; drop every reference to it.
    virtual void ComponentDestroyed(TComponent& component) { (void)component; }
};

/// A component whose changes observers can hear. Base of controls, menus and
/// menu items.
class TObservedComponent : public TComponent {
public:
    using TComponent::TComponent;
    ~TObservedComponent() override;

    void AddObserver(ControlObserver& observer);
    void RemoveObserver(ControlObserver& observer);
    /// Tells `observer` about the existing tree below this component as
    /// ChildAdded notifications, parents before children, in order. A
    /// renderer attaching late calls this to build its tree.
    void Announce(ControlObserver& observer);

    /// The children in order (controls of a container, items of a menu).
    virtual std::vector<TObservedComponent*> Children() const { return {}; }

protected:
    /// Where notifications go next (parent control, parent item, menu's form).
    virtual TObservedComponent* NotifyParent() const = 0;
    void Changed(Property property);
    void NotifyChildAdded(TComponent& child, int index);
    void NotifyChildRemoved(TComponent& child);
    /// Call at the start of the most derived destructor that can: observers
    /// hear ComponentDestroyed while the component is still whole.
    void NotifyDestroyed();

private:
    template <class F>
    void Broadcast(F&& f);
    std::vector<ControlObserver*> observers_;
    bool destroyedNotified_ = false;
};

enum class TAlign { None, Top, Bottom, Left, Right, Client };
/// The parent's edges a control keeps its distance to when the parent is
/// resized (controls without an alignment only). Left and top by default; a
/// control anchored to both opposite edges stretches with its parent.
enum class TAnchorKind { Left, Top, Right, Bottom };
using TAnchors = TFlags<TAnchorKind>;
enum class TAlignment { LeftJustify, RightJustify, Center };

/// A control: something with a place on a form.
class TControl : public TObservedComponent {
public:
    explicit TControl(TComponent* owner = nullptr, std::string name = {});
    ~TControl() override;

    // Parent chain.
    TWinControl* Parent() const { return parent_; }
    void SetParent(TWinControl* parent);
    /// The form this control sits on (itself for a form), or null.
    TForm* ParentForm() const;

    // Geometry, relative to the parent's client area.
    int Left() const { return bounds_.left; }
    int Top() const { return bounds_.top; }
    int Width() const { return bounds_.Width(); }
    int Height() const { return bounds_.Height(); }
    TRect BoundsRect() const { return bounds_; }
    void SetBounds(int left, int top, int width, int height);
    void SetLeft(int left) { SetBounds(left, Top(), Width(), Height()); }
    void SetTop(int top) { SetBounds(Left(), top, Width(), Height()); }
    void SetWidth(int width) { SetBounds(Left(), Top(), width, Height()); }
    void SetHeight(int height) { SetBounds(Left(), Top(), Width(), height); }
    TAlign Align() const { return align_; }
    void SetAlign(TAlign align);
    TAnchors Anchors() const { return anchors_; }
    /// Anchors keep the distances the control has now to its parent's edges.
    void SetAnchors(TAnchors anchors);

    // Enabled and visible: the control's own flags, and the effective states
    // that include every parent (what decides whether a door acts).
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    /// Enabled, and every parent enabled.
    bool EnabledWithParents() const;
    /// Visible, every parent visible and showing its children (an inactive
    /// tab sheet does not), and the form shown.
    bool Showing() const;

    // Looks.
    const std::string& Caption() const { return caption_; }
    void SetCaption(std::string caption);
    const std::string& Hint() const { return hint_; }
    void SetHint(std::string hint);
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool show) { showHint_ = show; }
    TColor Color() const { return color_; }
    void SetColor(TColor color);
    const TFont& Font() const { return font_; }
    void SetFont(const TFont& font);
    int HelpContext() const { return helpContext_; }
    void SetHelpContext(int context) { helpContext_ = context; }

    /// True for controls that take the focus when used (edits, grids);
    /// labels, images, speed buttons and menu items never do.
    virtual bool TakesFocus() const { return false; }
    /// The form's active control is this one.
    bool Focused() const;

    /// Asks the form to repaint (throttled, see TForm::Repaint).
    void Repaint();
    /// Marks the form dirty; the next door end paints it.
    void Invalidate();
    /// Paints this control onto a canvas whose origin is the control's
    /// top-left corner. The default draws nothing.
    virtual void PaintTo(TCanvas& canvas);

    /// A click or tap on the control; focuses it first when it takes focus.
    virtual DoorResult UserClick();

    std::function<void(TObject&)> OnClick;
    std::function<void(TObject&)> OnDblClick;

    std::vector<TObservedComponent*> Children() const override { return {}; }

    /// Calls the visitor's overload of this control's kind (ControlVisitor).
    virtual void Accept(ControlVisitor& visitor) { visitor.Visit(*this); }
    /// This control as a windowed control (one that holds controls and may
    /// take the focus), or null; as a form, or null.
    virtual TWinControl* AsWinControl() { return nullptr; }
    virtual const TWinControl* AsWinControl() const { return nullptr; }
    virtual TForm* AsForm() { return nullptr; }
    virtual const TForm* AsForm() const { return nullptr; }

protected:
    TObservedComponent* NotifyParent() const override;
    /// Whether this control shows its children (tab sheets override it).
    virtual bool ShowsChildren() const { return true; }
    /// Runs OnClick; overridden by controls that do more on a click.
    virtual void Click();
    /// After the size changed (and the children were laid out again).
    virtual void Resized() {}

private:
    friend class TWinControl;
    TWinControl* parent_ = nullptr;
    TRect bounds_;
    // What the anchors keep: the bounds the layout gave last (not the
    // anchors; a size below zero kept as given) and the size of the
    // parent's area then (-1: not known yet). Anchored bounds are worked
    // out from these, never from the last anchored ones, so a parent that
    // shrinks below the layout and grows back gives the layout back.
    void KeepAnchorOrigin(int left, int top, int width, int height);
    int originLeft_ = 0, originTop_ = 0, originWidth_ = 0, originHeight_ = 0;
    int originAreaWidth_ = -1, originAreaHeight_ = -1;
    bool anchoring_ = false;
    TAlign align_ = TAlign::None;
    TAnchors anchors_{TAnchorKind::Left, TAnchorKind::Top};
    bool enabled_ = true;
    bool visible_ = true;
    std::string caption_;
    std::string hint_;
    bool showHint_ = false;
    TColor color_ = clBtnFace;
    TFont font_;
    int helpContext_ = 0;
};

/// A control that can hold other controls and take the focus.
class TWinControl : public TControl {
public:
    void Accept(ControlVisitor& visitor) override { visitor.Visit(*this); }
    TWinControl* AsWinControl() override { return this; }
    const TWinControl* AsWinControl() const override { return this; }
    explicit TWinControl(TComponent* owner = nullptr, std::string name = {});
    ~TWinControl() override;

    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl& Control(int index) const { return *controls_.at(index); }
    const std::vector<TControl*>& Controls() const { return controls_; }
    /// True when `control` is this control or sits anywhere below it.
    bool ContainsControl(const TControl& control) const;

    bool TakesFocus() const override { return true; }
    /// Part of the Tab order.
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool tabStop) { tabStop_ = tabStop; }
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int order);
    /// Takes focus, showing and enabled with every parent.
    bool CanFocus() const;
    /// Moves the focus here (exit and enter events as for a user focus
    /// change, see TForm::FocusControl). Raises tk::Exception "Cannot focus
    /// a disabled or invisible window" when CanFocus() is false. Failures of
    /// the exit and enter handlers propagate to the caller.
    void SetFocus();
    /// The user puts the focus here (a click into the control, a tab).
    DoorResult UserFocus();
    DoorResult UserClick() override;

    /// Keys, in the order the form routes them (TForm::UserKey): KeyDown runs
    /// OnKeyDown and then, when the key survived (not set to 0), the control's
    /// own handling (DoKeyDown); KeyPress likewise with OnKeyPress and
    /// DoKeyPress. Called by the form; not a door.
    void KeyDown(std::uint16_t& key, TShiftState shift);
    void KeyPress(char32_t& key);
    /// True when the control handles this key itself instead of letting the
    /// form use it for navigation (Tab in a grid with the Tabs option).
    virtual bool WantsKey(std::uint16_t key, TShiftState shift) const { (void)key; (void)shift; return false; }

    std::function<void(TObject&)> OnEnter;
    std::function<void(TObject&)> OnExit;
    std::function<void(TObject& sender, std::uint16_t& key, TShiftState shift)> OnKeyDown;
    std::function<void(TObject& sender, char32_t& key)> OnKeyPress;

    std::vector<TObservedComponent*> Children() const override;
    void PaintTo(TCanvas& canvas) override;  ///< fills the control with its colour

    // Focus-change hooks, run by the form: run OnEnter / OnExit.
    virtual void DoEnter();
    virtual void DoExit();

protected:
    virtual void DoKeyDown(std::uint16_t& key, TShiftState shift) { (void)key; (void)shift; }
    virtual void DoKeyPress(char32_t& key) { (void)key; }
    /// Re-lays out aligned children after a size or alignment change.
    void Realign();
    /// Moves or stretches the children without an alignment by the change
    /// of the align area, as their anchors ask.
    void AnchorChildren(const TRect& before, const TRect& after);
    /// The area aligned children share (the client area less borders).
    virtual TRect AlignRect() const { return TRect{0, 0, Width(), Height()}; }

private:
    friend class TControl;
    void InsertControl(TControl& control);
    void RemoveControl(TControl& control);
    std::vector<TControl*> controls_;
    bool aligning_ = false;
    bool tabStop_ = false;
    int tabOrder_ = -1;
};

}  // namespace tk
