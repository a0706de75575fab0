#pragma once
// The host application's main window: an MDI area holding one child window
// per shown form, the menus of the active child merged into the menu bar,
// the module menu, and the painter that paints a form when the toolkit asks
// (TForm::Paint, synchronous and throttled by the toolkit).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QPointer>

#include "shell/FormView.h"
#include "shell/ModuleLoader.h"
#include "toolkit/Forms.h"

class QMdiArea;
class QMdiSubWindow;
class QMenu;

namespace shell {

/// The shortcut ("Ctrl+R") of the form's menu item captioned `text` (its
/// `&` left out), or empty: what a toolbar button's tip adds to its hint.
QString ShortcutOfCommand(const tk::TForm& form, const QString& text);

class ShellWindow : public QMainWindow, private tk::FormObserver, private tk::PaintObserver {
public:
    /// `loader` opens modules from the module menu and OpenModule (may be
    /// null: no module menu entries).
    explicit ShellWindow(ModuleLoader* loader = nullptr, QWidget* parent = nullptr);
    ~ShellWindow() override;

    QMdiArea& MdiArea() const { return *mdi_; }
    /// The view of a form (null when the form is not mirrored).
    FormView* ViewOf(const tk::TForm& form) const;
    std::vector<FormView*> Views() const;
    /// Mirrors a form that exists already (forms created later are mirrored
    /// when the toolkit announces them).
    FormView& Mirror(tk::TForm& form);

    /// Opens a module through the loader, as the module menu does: a user
    /// action whose failure is shown in an error box.
    tk::DoorResult OpenModule(const std::string& name);
    /// The widget a busy indicator over `form` covers: the form's child
    /// window, or the MDI area for the application's main form.
    QWidget& BusyTarget(tk::TForm& form);
    /// The menus of the shell itself.
    QMenu& ModuleMenu() const { return *moduleMenu_; }
    QMenu& WindowMenu() const { return *windowMenu_; }
    /// The busy cursor while the screen waits for the server (on top of
    /// the model's own cursor, which comes back after).
    void SetWaitingCursor(bool waiting);
    /// How many times the toolkit asked for a form's paint.
    int PaintRequests() const { return paintRequests_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // tk::FormObserver
    void FormCreated(tk::TForm& form) override;
    void FormDestroyed(tk::TForm& form) override;
    void ActiveFormChanged(tk::TForm* form) override;
    void CursorChanged(tk::TCursor cursor) override;
    // tk::PaintObserver
    void PaintForm(tk::TForm& form) override;

    void BuildMenus();
    void RefreshModuleMenu();
    void MergeMenus();
    void SubWindowActivated(QMdiSubWindow* subWindow);
    FormView* ViewOfSubWindow(const QMdiSubWindow* subWindow) const;
    /// The view of the child window a widget sits in (null: none).
    FormView* ViewAround(QObject* object) const;

    ModuleLoader* loader_;
    QMdiArea* mdi_;
    QMenu* fileMenu_ = nullptr;
    QMenu* moduleMenu_ = nullptr;
    QMenu* windowMenu_ = nullptr;
    std::map<const tk::TForm*, QPointer<FormView>> views_;
    std::vector<QPointer<QAction>> merged_;
    void ApplyCursor();
    bool cursorOverridden_ = false;
    tk::TCursor modelCursor_ = tk::TCursor::Default;
    bool waitingCursor_ = false;
    int syncing_ = 0;
    int paintRequests_ = 0;
};

}  // namespace shell
