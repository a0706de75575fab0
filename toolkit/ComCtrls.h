#pragma once
// Page control and tab sheets. A tab takes no focus; a disabled or hidden
// tab cannot be picked. Only the active page shows its controls.

#include <functional>
#include <string>
#include <vector>

#include "toolkit/Controls.h"

namespace tk {

class TPageControl;

class TTabSheet : public TWinControl {
public:
    void Accept(ControlVisitor& visitor) override { visitor.Visit(*this); }
    explicit TTabSheet(TComponent* owner = nullptr, std::string name = {});
    ~TTabSheet() override;
    bool TakesFocus() const override { return false; }

    TPageControl* PageControl() const { return pageControl_; }
    /// Puts the sheet on a page control (also makes it its parent).
    void SetPageControl(TPageControl* pageControl);
    int PageIndex() const;
    /// Whether the tab itself is shown in the tab row.
    bool TabVisible() const { return tabVisible_; }
    void SetTabVisible(bool visible);

protected:
    bool ShowsChildren() const override;

private:
    friend class TPageControl;
    TPageControl* pageControl_ = nullptr;
    bool tabVisible_ = true;
};

class TPageControl : public TWinControl {
public:
    void Accept(ControlVisitor& visitor) override { visitor.Visit(*this); }
    explicit TPageControl(TComponent* owner = nullptr, std::string name = {});
    ~TPageControl() override;

    int PageCount() const { return static_cast<int>(pages_.size()); }
    TTabSheet& Pages(int index) const { return *pages_.at(index); }
    int IndexOfPage(const TTabSheet& sheet) const;
    TTabSheet* ActivePage() const { return activePage_; }
    int ActivePageIndex() const;
    /// Makes the sheet the active page from the program: no change event.
    /// When the focused control sat on the old page, the focus moves to the
    /// page control.
    void SetActivePage(TTabSheet* sheet);
    void SetActivePageIndex(int index);

    /// The user picks a tab: refused (IgnoredDisabled / IgnoredHidden) for a
    /// disabled or hidden tab; otherwise OnChanging may refuse, the page
    /// becomes active and OnChange runs. Takes no focus.
    DoorResult UserSelectTab(TTabSheet& sheet);

    std::function<void(TObject&)> OnChange;
    std::function<void(TObject&, bool& allowChange)> OnChanging;

    void PaintTo(TCanvas& canvas) override;

protected:
    /// The pages fill the control below the tab row.
    TRect AlignRect() const override;

private:
    friend class TTabSheet;
    void AddPage(TTabSheet& sheet);
    void RemovePage(TTabSheet& sheet);
    std::vector<TTabSheet*> pages_;
    TTabSheet* activePage_ = nullptr;
};

}  // namespace tk
