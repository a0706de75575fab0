/*
 * Mirrors a toolkit main menu as Qt menus and sends clicks back to the model. Rebuild creates the
 * whole tree and fills two maps in step, item to action and action to item, while Apply copies one
 * item's state into its action. A click finds its item through items_, and a model change finds
 * its action through actions_. Forget has to run when an item goes away, so that neither map keeps
 * a pointer to it.
 */
#include "shell/MenuBridge.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include "shell/KeyMap.h"

namespace shell {

MenuBridge::MenuBridge(tk::TMainMenu& menu) : menu_(&menu) { Rebuild(); }

MenuBridge::~MenuBridge() { Clear(); }

void MenuBridge::Clear()
{
    // With the maps emptied first, a trigger that arrives before the deferred deletion finds no
    // item and does nothing.
    items_.clear();
    actions_.clear();
    for (auto& m : menus_)
        if (m)
            m->deleteLater();  // an action of it may be running right now
    menus_.clear();
}

std::vector<QMenu*> MenuBridge::Menus() const
{
    std::vector<QMenu*> out;
    for (const auto& m : menus_)
        if (m)
            out.push_back(m);
    return out;
}

void MenuBridge::Rebuild()
{
    Clear();
    if (!menu_)
        return;
    tk::TMenuItem& root = menu_->Items();
    for (int i = 0; i < root.Count(); ++i) {
        tk::TMenuItem& top = root.Items(i);
        auto* menu = new QMenu(QString::fromStdString(top.Caption()));
        menu->setObjectName(QString::fromStdString(top.Name()));
        // A top-level menu has no parent here, so Clear has to delete it. Submenus belong to the
        // menu they were added to and go with it.
        menus_.emplace_back(menu);
        actions_[&top] = menu->menuAction();
        items_[menu->menuAction()] = &top;
        Apply(top, *menu->menuAction());
        AddItems(*menu, top);
    }
    if (OnRebuilt)
        OnRebuilt();
}

void MenuBridge::AddItems(QMenu& menu, tk::TMenuItem& parent)
{
    for (int i = 0; i < parent.Count(); ++i) {
        tk::TMenuItem& item = parent.Items(i);
        QAction* action = nullptr;
        if (item.Count() > 0) {
            QMenu* sub = menu.addMenu(QString::fromStdString(item.Caption()));
            sub->setObjectName(QString::fromStdString(item.Name()));
            action = sub->menuAction();
            AddItems(*sub, item);
        } else {
            action = menu.addAction(QString());
            // The item is looked up at click time rather than captured, since Forget may have
            // dropped it in the meantime.
            QObject::connect(action, &QAction::triggered, action, [this, action] {
                auto it = items_.find(action);
                if (it == items_.end())
                    return;
                tk::TMenuItem* target = it->second;
                // The click may rebuild the menu or destroy the item, so afterwards target serves
                // only as a lookup key until actions_ confirms it.
                target->UserClick();
                // Qt toggled the check mark by itself; the model decides.
                if (auto again = actions_.find(target); again != actions_.end() && again->second)
                    again->second->setChecked(target->Checked());
            });
        }
        action->setObjectName(QString::fromStdString(item.Name()));
        actions_[&item] = action;
        items_[action] = &item;
        Apply(item, *action);
    }
}

void MenuBridge::Apply(tk::TMenuItem& item, QAction& action)
{
    action.setSeparator(item.IsSeparator());
    if (!item.IsSeparator())
        action.setText(QString::fromStdString(item.Caption()));
    action.setEnabled(item.Enabled());
    action.setVisible(item.Visible());
    // An unchecked item that is no radio item is not checkable, so Qt does not toggle it on a
    // click.
    action.setCheckable(item.Checked() || item.RadioItem());
    action.setChecked(item.Checked());
    action.setStatusTip(QString::fromStdString(item.Hint()));
    action.setToolTip(QString::fromStdString(item.Hint()));
    if (item.ShortCut() != 0) {
        action.setShortcut(QKeySequence(QString::fromStdString(ShortCutToQtText(item.ShortCut()))));
        // Shown in the menu, answered by the form's keyboard door.
        action.setShortcutContext(Qt::WidgetShortcut);
    } else {
        action.setShortcut(QKeySequence());
    }
}

void MenuBridge::ItemChanged(tk::TMenuItem& item, tk::Property property)
{
    (void)property;
    // Whatever the property, the item's whole state is read again. An item without a live action,
    // such as a new one, causes a full rebuild.
    auto it = actions_.find(&item);
    if (it == actions_.end() || !it->second) {
        Rebuild();
        return;
    }
    Apply(item, *it->second);
}

void MenuBridge::Forget(const tk::TComponent& component)
{
    if (&component == menu_) {
        menu_ = nullptr;
        Clear();
        return;
    }
    // The pointer is only compared as a key; nothing is read through it.
    auto it = actions_.find(static_cast<const tk::TMenuItem*>(&component));
    if (it == actions_.end())
        return;
    if (it->second) {
        // This needs the action's address, so it comes before the erase from actions_. The action
        // itself is only hidden and goes with its menu at the next Clear.
        items_.erase(it->second.data());
        it->second->setVisible(false);
    }
    actions_.erase(it);
}

QAction* MenuBridge::ActionOf(const tk::TMenuItem& item) const
{
    auto it = actions_.find(&item);
    return it == actions_.end() ? nullptr : it->second.data();
}

}  // namespace shell
