#pragma once
// The mirror of one form: the client widget of an MDI child window holding
// a widget per control, kept in line with the model by observer
// notifications, and the form's main menu as Qt menus.

#include <functional>
#include <map>
#include <memory>

#include <QMdiSubWindow>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include "shell/ControlViews.h"
#include "shell/MenuBridge.h"
#include "toolkit/Forms.h"

namespace shell {

/// The child window's client: the form's view, with scroll bars when the
/// window is smaller than the view's minimum (the form's designed client
/// size). Its size hint is the view's, so the MDI area's cascade and tile
/// never collapse a screen.
class FormScroller : public QScrollArea {
public:
    explicit FormScroller(QWidget* view);
    QSize sizeHint() const override;
};

class FormView : public QWidget, private tk::ControlObserver {
public:
    /// Mirrors `form` (its existing tree through Announce). The caller puts
    /// the view into a sub-window (SetSubWindow).
    explicit FormView(tk::TForm& form, QWidget* parent = nullptr);
    ~FormView() override;

    /// The form, or null once it has been destroyed.
    tk::TForm* Form() const { return form_; }
    void SetSubWindow(QMdiSubWindow* subWindow);
    QMdiSubWindow* SubWindow() const { return subWindow_; }

    /// The view of a control of this form (null when unknown or gone).
    ControlView* ViewOf(const tk::TComponent& component) const;
    /// The widget of the named control (null when unknown).
    QWidget* WidgetNamed(const std::string& name) const;
    template <class W>
    W* Find(const std::string& name) const { return dynamic_cast<W*>(WidgetNamed(name)); }
    MenuBridge* Menus() const { return menus_.get(); }

    /// Paints the form's window now (the form's repaint, TForm::Paint).
    void PaintNow();
    /// Runs a paint step of the model: a silent abort ends it quietly, any
    /// other failure is shown once the paint is over (never from inside it).
    void PaintGuarded(const std::function<void()>& paint);
    /// Applies the model's window state, visibility, title and geometry.
    void SyncWindow(tk::Property property);
    /// Gives the Qt focus to the widget of the form's active control.
    void SyncFocus();
    /// The widget that should have Qt's focus while the form is active: the
    /// active control's, or this view when no control has the focus.
    QWidget* FocusWidget() const;
    /// Brings Qt's focus back to FocusWidget once the input event being
    /// handled is over (a click on a widget that takes no focus, Qt moving
    /// the focus to the child window itself).
    void QueueFocusSync();
    /// The geometry this form's window had when it was last moved or
    /// resized by the user, remembered between runs (QSettings).
    void RestoreGeometry();
    void SaveGeometry() const;
    /// Whether the window is maximized, remembered the same way.
    void SaveWindowState() const;
    /// The form's designed client size: the view's minimum and size hint.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    /// True while a model change is being applied (Qt signals it causes are
    /// not user input).
    bool Syncing() const { return syncing_ > 0; }

    /// The form was destroyed: drop every reference to it.
    void FormGone();

    /// Runs after the menus were rebuilt or replaced.
    std::function<void()> OnMenusChanged;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// Tab reaches the form's keyboard door instead of moving Qt's focus.
    bool focusNextPrevChild(bool next) override;

private:
    void ControlChanged(tk::TComponent& component, tk::Property property) override;
    void ChildAdded(tk::TComponent& parent, tk::TComponent& child, int index) override;
    void ChildRemoved(tk::TComponent& parent, tk::TComponent& child) override;
    void ComponentDestroyed(tk::TComponent& component) override;

    struct Entry {
        QPointer<QWidget> widget;
        ControlView* view = nullptr;
    };
    QWidget* AreaOf(const tk::TComponent& parent) const;
    void AddControl(tk::TControl& control, QWidget& area, int index);
    void DropView(const tk::TComponent& component);
    void SetMenu(tk::TMainMenu* menu);

    tk::TForm* form_;
    QPointer<QMdiSubWindow> subWindow_;
    QSize designed_;  ///< the form's outer size as the screen laid it out
    std::map<const tk::TComponent*, Entry> views_;
    std::unique_ptr<MenuBridge> menus_;
    /// The model's size follows the window (the user resized it).
    void FollowWindow();
    int syncing_ = 0;
    bool followingWindow_ = false;  ///< the model takes the window's geometry
    bool focusSyncQueued_ = false;
    bool restoreMaximized_ = false;  ///< shown maximized the first time it shows normal
    bool announcing_ = false;  ///< the existing tree is being announced
};

}  // namespace shell
