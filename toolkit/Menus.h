#pragma once
// The main menu and its items. Items take no focus; a disabled item, or an
// item under a disabled or hidden parent, neither clicks nor answers its
// shortcut.

#include <functional>
#include <string>
#include <vector>

#include "toolkit/Controls.h"
#include "toolkit/Keys.h"

namespace tk {

class TMainMenu;

class TMenuItem : public TObservedComponent {
public:
    explicit TMenuItem(TComponent* owner = nullptr, std::string name = {});
    ~TMenuItem() override;

    /// "&" marks the accelerator letter ("Apurar &Faturamento"); "-" makes
    /// the item a separator.
    const std::string& Caption() const { return caption_; }
    void SetCaption(std::string caption);
    bool IsSeparator() const { return caption_ == "-"; }
    /// The caption without its accelerator marks ("&&" stays one "&").
    std::string DisplayCaption() const;
    /// The accelerator letter in upper case, or 0.
    char32_t Accelerator() const;

    bool Checked() const { return checked_; }
    void SetChecked(bool checked);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    const std::string& Hint() const { return hint_; }
    void SetHint(std::string hint);
    TShortCut ShortCut() const { return shortCut_; }
    void SetShortCut(TShortCut shortCut);
    bool RadioItem() const { return radioItem_; }
    void SetRadioItem(bool radio) { radioItem_ = radio; }
    int GroupIndex() const { return groupIndex_; }
    void SetGroupIndex(int index) { groupIndex_ = index; }

    /// Enabled, and every parent item enabled.
    bool EnabledWithParents() const;
    /// Visible, and every parent item visible.
    bool VisibleWithParents() const;

    // Children (not owned).
    int Count() const { return static_cast<int>(items_.size()); }
    TMenuItem& Items(int index) const { return *items_.at(index); }
    void Add(TMenuItem& item);
    /// Inserts at `index` (0..Count()); the item leaves its old parent first.
    void Insert(int index, TMenuItem& item);
    void Remove(TMenuItem& item);
    int IndexOf(const TMenuItem& item) const;
    TMenuItem* Parent() const { return parent_; }
    /// The main menu this item belongs to (through its parents), or null.
    TMainMenu* Menu() const;
    /// The item below this one (any depth) with this shortcut, or null.
    TMenuItem* FindShortCut(TShortCut shortCut) const;

    /// Runs OnClick when enabled (the program's click, like the classic one).
    void Click();
    /// The user chooses the item. Takes no focus.
    DoorResult UserClick();

    std::function<void(TObject&)> OnClick;

    std::vector<TObservedComponent*> Children() const override;

protected:
    TObservedComponent* NotifyParent() const override;

private:
    friend class TMainMenu;
    std::string caption_;
    bool checked_ = false;
    bool enabled_ = true;
    bool visible_ = true;
    std::string hint_;
    TShortCut shortCut_ = 0;
    bool radioItem_ = false;
    int groupIndex_ = 0;
    TMenuItem* parent_ = nullptr;
    TMainMenu* menu_ = nullptr;  ///< set on the root item only
    std::vector<TMenuItem*> items_;
};

/// A form's menu bar. Its Items() root holds the top-level menus.
class TMainMenu : public TObservedComponent {
public:
    explicit TMainMenu(TComponent* owner = nullptr, std::string name = {});
    ~TMainMenu() override;

    TMenuItem& Items() { return root_; }
    const TMenuItem& Items() const { return root_; }
    TForm* Form() const { return form_; }
    /// The item answering this shortcut, or null.
    TMenuItem* FindShortCut(TShortCut shortCut) const { return root_.FindShortCut(shortCut); }

    std::vector<TObservedComponent*> Children() const override;

protected:
    TObservedComponent* NotifyParent() const override;

private:
    friend class TForm;
    friend class TMenuItem;
    TMenuItem root_;
    TForm* form_ = nullptr;
};

}  // namespace tk
