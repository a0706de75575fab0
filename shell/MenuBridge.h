#pragma once
// A form's main menu as Qt menus, ready to be merged into the main window's
// menu bar while the form is the active child. Choosing an item goes to
// TMenuItem::UserClick. Shortcuts are shown on the items but never taken by
// Qt: the key reaches the form's keyboard door, which runs the item the way
// the toolkit defines it (an enabled item's shortcut, else the key goes on
// to the focused control).

#include <functional>
#include <map>
#include <vector>

#include <QPointer>

#include "toolkit/Menus.h"

class QAction;
class QMenu;

namespace shell {

class MenuBridge {
public:
    explicit MenuBridge(tk::TMainMenu& menu);
    ~MenuBridge();
    MenuBridge(const MenuBridge&) = delete;
    MenuBridge& operator=(const MenuBridge&) = delete;

    /// The top-level menus, in order.
    std::vector<QMenu*> Menus() const;
    /// Rebuilds every menu from the model (items added, removed or moved).
    void Rebuild();
    /// Reads one property of an item into its action.
    void ItemChanged(tk::TMenuItem& item, tk::Property property);
    /// The item is being destroyed: its action no longer reaches it.
    void Forget(const tk::TComponent& component);
    /// The action of an item (null for unknown items).
    QAction* ActionOf(const tk::TMenuItem& item) const;
    tk::TMainMenu* Menu() const { return menu_; }

    /// Runs after every rebuild, so that the window merges the new menus.
    std::function<void()> OnRebuilt;

private:
    void AddItems(QMenu& menu, tk::TMenuItem& parent);
    void Apply(tk::TMenuItem& item, QAction& action);
    void Clear();

    tk::TMainMenu* menu_;
    std::vector<QPointer<QMenu>> menus_;
    std::map<const tk::TMenuItem*, QPointer<QAction>> actions_;
    std::map<const QAction*, tk::TMenuItem*> items_;
};

}  // namespace shell
