#pragma once
// Data-aware text and the record navigator. Both read the table only through
// their data link, which is silent while the table's controls are disabled.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/Controls.h"
#include "toolkit/DataSet.h"

namespace tk {

/// Shows the display text of one field of the current row as its caption.
class TDBText : public TControl {
public:
    void Accept(ControlVisitor& visitor) override { visitor.Visit(*this); }
    explicit TDBText(TComponent* owner = nullptr, std::string name = {});
    ~TDBText() override;

    TDataSource* DataSource() const { return link_.DataSource(); }
    void SetDataSource(TDataSource* source);
    const std::string& DataField() const { return dataField_; }
    void SetDataField(std::string fieldName);
    /// The field shown; null while the table is closed.
    TField* Field() const;
    void PaintTo(TCanvas& canvas) override;

private:
    class TextLink : public TDataLink {
    public:
        explicit TextLink(TDBText& text) : text_(text) {}
        void DataEventReceived(DataEvent event, TField* field) override;
    private:
        TDBText& text_;
    };
    void Refresh();
    TextLink link_;
    std::string dataField_;
};

enum class NavigateBtn { First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh };
using TNavButtonSet = TFlags<NavigateBtn>;
/// "first", "prior", "next", "last", "insert", "delete", "edit", "post", "cancel", "refresh".
const char* NavigateBtnName(NavigateBtn button);
std::optional<NavigateBtn> NavigateBtnFromName(std::string_view name);

/// Buttons that move through and change the table, each enabled by the
/// table's state: first/prior not at the beginning, next/last not at the
/// end, insert/edit/refresh in browse (delete and edit also need a row),
/// post/cancel in edit or insert; everything disabled while closed.
class TDBNavigator : public TWinControl {
public:
    void Accept(ControlVisitor& visitor) override { visitor.Visit(*this); }
    explicit TDBNavigator(TComponent* owner = nullptr, std::string name = {});
    ~TDBNavigator() override;
    bool TakesFocus() const override { return false; }

    TDataSource* DataSource() const { return link_.DataSource(); }
    void SetDataSource(TDataSource* source);
    TNavButtonSet VisibleButtons() const { return visibleButtons_; }
    void SetVisibleButtons(TNavButtonSet buttons);
    bool ButtonVisible(NavigateBtn button) const { return visibleButtons_.Contains(button); }
    /// As the navigator shows it now (updated by data events).
    bool ButtonEnabled(NavigateBtn button) const { return enabledButtons_.Contains(button); }
    /// Delete asks "Excluir registro?" first.
    bool ConfirmDelete() const { return confirmDelete_; }
    void SetConfirmDelete(bool confirm) { confirmDelete_ = confirm; }

    /// The program presses a button: BeforeAction, the table operation, OnClick.
    void BtnClick(NavigateBtn button);
    /// The user presses a button; a hidden or disabled button does nothing.
    /// Takes no focus.
    DoorResult UserClick(NavigateBtn button);

    std::function<void(TObject&, NavigateBtn)> BeforeAction;
    std::function<void(TObject&, NavigateBtn)> OnClick;

private:
    // A click on the navigator is always a click on one of its buttons; the
    // control's own click stays reachable only through TControl.
    using TWinControl::UserClick;
    class NavLink : public TDataLink {
    public:
        explicit NavLink(TDBNavigator& nav) : nav_(nav) {}
        void DataEventReceived(DataEvent event, TField* field) override;
    private:
        TDBNavigator& nav_;
    };
    void UpdateButtons();
    NavLink link_;
    TNavButtonSet visibleButtons_;
    TNavButtonSet enabledButtons_;
    bool confirmDelete_ = true;
};

}  // namespace tk
