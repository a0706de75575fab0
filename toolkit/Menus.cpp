/*
 * Implements a form's menu as a tree of items, with captions, state, shortcut lookup and clicks.
 * Items point at each other without owning, so Insert, Remove and the destructors must keep both
 * ends of each link in step. Changes are reported upwards along NotifyParent, from item to parent
 * item, from the root item to its menu, and from there to the form. A user's choice enters through
 * UserClick, which may activate the form and then ends in Click.
 */
#include "toolkit/Menus.h"

#include <algorithm>
#include <stdexcept>

#include "toolkit/Forms.h"
#include "toolkit/Utf8.h"

namespace tk {

// --- TMenuItem ------------------------------------------------------------

TMenuItem::TMenuItem(TComponent* owner, std::string name) : TObservedComponent(owner, std::move(name)) {}

TMenuItem::~TMenuItem()
{
    // Comes first, while parent_ and items_ are intact, so NotifyParent and Children can still
    // answer.
    NotifyDestroyed();
    if (parent_)
        parent_->Remove(*this);
    // Children are not owned and may live on; without this their parent_ would dangle.
    for (TMenuItem* child : items_)
        child->parent_ = nullptr;
}

TObservedComponent* TMenuItem::NotifyParent() const
{
    if (parent_)
        return parent_;
    return menu_;
}

void TMenuItem::SetCaption(std::string caption)
{
    if (caption == caption_)
        return;
    caption_ = std::move(caption);
    Changed(Property::Caption);
}

// A single "&" is dropped, even at the end, and a pair becomes one: "A&&B &C" gives "A&B C".
std::string TMenuItem::DisplayCaption() const
{
    std::string out;
    for (std::size_t i = 0; i < caption_.size(); ++i) {
        if (caption_[i] == '&') {
            if (i + 1 < caption_.size() && caption_[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += caption_[i];
    }
    return out;
}

char32_t TMenuItem::Accelerator() const
{
    // Stopping one short of the end ignores a trailing "&", which has no letter to mark.
    for (std::size_t i = 0; i + 1 < caption_.size(); ++i) {
        if (caption_[i] != '&')
            continue;
        // Skips both halves of a pair, so the second is not taken for a mark: "R&&D &Z" gives Z.
        if (caption_[i + 1] == '&') {
            ++i;
            continue;
        }
        std::size_t pos = i + 1;
        // Reads a whole UTF-8 character, so an accented letter can be the accelerator. The first
        // mark wins.
        return UpperChar(Utf8Next(caption_, pos));
    }
    return 0;
}

void TMenuItem::SetChecked(bool checked)
{
    if (checked == checked_)
        return;
    checked_ = checked;
    Changed(Property::Checked);
}

void TMenuItem::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    Changed(Property::Enabled);
}

void TMenuItem::SetVisible(bool visible)
{
    if (visible == visible_)
        return;
    visible_ = visible;
    Changed(Property::Visible);
}

void TMenuItem::SetHint(std::string hint)
{
    if (hint == hint_)
        return;
    hint_ = std::move(hint);
    Changed(Property::Hint);
}

void TMenuItem::SetShortCut(TShortCut shortCut)
{
    if (shortCut == shortCut_)
        return;
    shortCut_ = shortCut;
    Changed(Property::ShortCut);
}

bool TMenuItem::EnabledWithParents() const
{
    for (const TMenuItem* i = this; i; i = i->parent_)
        if (!i->enabled_)
            return false;
    return true;
}

bool TMenuItem::VisibleWithParents() const
{
    for (const TMenuItem* i = this; i; i = i->parent_)
        if (!i->visible_)
            return false;
    return true;
}

void TMenuItem::Add(TMenuItem& item) { Insert(Count(), item); }

void TMenuItem::Insert(int index, TMenuItem& item)
{
    if (&item == this)
        throw std::invalid_argument("a menu item cannot hold itself");
    // Refuses a cycle, which would make the loops that climb parent_ run forever.
    for (const TMenuItem* p = this; p; p = p->parent_)
        if (p == &item)
            throw std::invalid_argument("a menu item cannot hold one of its parents");
    if (item.parent_)
        item.parent_->Remove(item);
    // Clamped only after the item has left its old parent, since that may be this one and Count()
    // has then dropped. Moving the first of three items to index 3 yields index 2, the new end.
    index = std::clamp(index, 0, Count());
    items_.insert(items_.begin() + index, &item);
    item.parent_ = this;
    // The root item stands for its menu: renderers see the menu's items.
    if (menu_)
        menu_->NotifyChildAdded(item, index);
    else
        NotifyChildAdded(item, index);
}

// An item that is not a direct child is ignored. Both links are cut before the notification, so
// listeners see the item already detached.
void TMenuItem::Remove(TMenuItem& item)
{
    auto it = std::find(items_.begin(), items_.end(), &item);
    if (it == items_.end())
        return;
    items_.erase(it);
    item.parent_ = nullptr;
    if (menu_)
        menu_->NotifyChildRemoved(item);
    else
        NotifyChildRemoved(item);
}

int TMenuItem::IndexOf(const TMenuItem& item) const
{
    auto it = std::find(items_.begin(), items_.end(), &item);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

TMainMenu* TMenuItem::Menu() const
{
    // Only the root item has menu_ set, so the climb must reach the top. A tree outside a menu
    // gives null.
    const TMenuItem* root = this;
    while (root->parent_)
        root = root->parent_;
    return root->menu_;
}

TMenuItem* TMenuItem::FindShortCut(TShortCut shortCut) const
{
    // Items without a shortcut hold 0, so a search for 0 would match the first of them.
    if (shortCut == 0)
        return nullptr;
    // Depth first: an item is tested before its own children, and the first match in menu order
    // wins. Enabled state is not checked here; Click does that.
    for (TMenuItem* item : items_) {
        if (item->shortCut_ == shortCut)
            return item;
        if (TMenuItem* found = item->FindShortCut(shortCut))
            return found;
    }
    return nullptr;
}

void TMenuItem::Click()
{
    if (!EnabledWithParents())
        return;
    if (OnClick)
        OnClick(*this);
}

DoorResult TMenuItem::UserClick()
{
    return RunDoor(DoorGate(*this), [this] {
        // The form is activated before OnClick runs. An item outside a menu, or a menu without a
        // form, skips this step.
        if (TMainMenu* menu = Menu(); menu && menu->Form() && !menu->Form()->Active())
            menu->Form()->Activate();
        Click();
    });
}

std::vector<TObservedComponent*> TMenuItem::Children() const
{
    return {items_.begin(), items_.end()};
}

// --- TMainMenu ------------------------------------------------------------

TMainMenu::TMainMenu(TComponent* owner, std::string name) : TObservedComponent(owner, std::move(name))
{
    // Marks root_ as the top of the tree, which Menu() and NotifyParent rely on.
    root_.menu_ = this;
}

TMainMenu::~TMainMenu()
{
    NotifyDestroyed();
    if (form_)
        form_->SetMenu(nullptr);
    // root_ is destroyed after this body, and its own destructor must not reach back to a menu
    // that is going away.
    root_.menu_ = nullptr;
}

TObservedComponent* TMainMenu::NotifyParent() const { return form_; }

std::vector<TObservedComponent*> TMainMenu::Children() const { return root_.Children(); }

}  // namespace tk
