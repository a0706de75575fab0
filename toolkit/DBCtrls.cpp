/*
 * Keeps a text control and a row of record buttons in step with a data set. Data events reach each
 * control through its nested link, and the control then works out its whole state again from the
 * data set instead of applying the single change. Observers hear the results as property changes.
 * User clicks travel the other way: UserClick checks the button, BtnClick runs the data set
 * operation, and the button states are worked out afresh.
 */
#include "toolkit/DBCtrls.h"

#include "toolkit/Canvas.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Forms.h"

namespace tk {

// --- TDBText --------------------------------------------------------------

TDBText::TDBText(TComponent* owner, std::string name) : TControl(owner, std::move(name)), link_(*this) {}

TDBText::~TDBText()
{
    // Observers must hear of the destruction while this class is still whole; by the time the base
    // destructor runs, the link and field name are gone.
    NotifyDestroyed();
    link_.SetDataSource(nullptr);
}

void TDBText::TextLink::DataEventReceived(DataEvent, TField*) { text_.Refresh(); }

void TDBText::SetDataSource(TDataSource* source)
{
    link_.SetDataSource(source);
    Changed(Property::DataBinding);
    Refresh();
}

void TDBText::SetDataField(std::string fieldName)
{
    dataField_ = std::move(fieldName);
    Changed(Property::DataBinding);
    Refresh();
}

// The name is looked up on every call, so the field name, the source and the opening of the table
// may come in any order.
TField* TDBText::Field() const
{
    TClientDataSet* ds = link_.DataSet();
    if (!ds || !ds->Active() || dataField_.empty())
        return nullptr;
    return ds->FindField(dataField_);
}

void TDBText::Refresh()
{
    TField* f = Field();
    const TClientDataSet* ds = link_.DataSet();
    // An open table without rows can still have the field, so emptiness is tested separately and
    // gives an empty caption.
    SetCaption(f && ds && !ds->IsEmpty() ? f->DisplayText() : std::string{});
}

void TDBText::PaintTo(TCanvas& canvas)
{
    canvas.SetFont(Font());
    canvas.TextRect(TRect{0, 0, Width(), Height()}, 0, 0, Caption());
}

// --- TDBNavigator ---------------------------------------------------------

const char* NavigateBtnName(NavigateBtn button)
{
    switch (button) {
    case NavigateBtn::First: return "first";
    case NavigateBtn::Prior: return "prior";
    case NavigateBtn::Next: return "next";
    case NavigateBtn::Last: return "last";
    case NavigateBtn::Insert: return "insert";
    case NavigateBtn::Delete: return "delete";
    case NavigateBtn::Edit: return "edit";
    case NavigateBtn::Post: return "post";
    case NavigateBtn::Cancel: return "cancel";
    case NavigateBtn::Refresh: return "refresh";
    }
    return "?";
}

std::optional<NavigateBtn> NavigateBtnFromName(std::string_view name)
{
    // The bounds rely on First being 0 and Refresh being the last enumerator; a button added after
    // Refresh would not be found. The match is exact: "last" returns at i = 3, "Last" gives
    // nullopt.
    for (int i = 0; i <= static_cast<int>(NavigateBtn::Refresh); ++i)
        if (name == NavigateBtnName(static_cast<NavigateBtn>(i)))
            return static_cast<NavigateBtn>(i);
    return std::nullopt;
}

TDBNavigator::TDBNavigator(TComponent* owner, std::string name)
    : TWinControl(owner, std::move(name)), link_(*this),
      visibleButtons_{NavigateBtn::First, NavigateBtn::Prior, NavigateBtn::Next, NavigateBtn::Last,
                      NavigateBtn::Insert, NavigateBtn::Delete, NavigateBtn::Edit, NavigateBtn::Post,
                      NavigateBtn::Cancel, NavigateBtn::Refresh}
{
}

TDBNavigator::~TDBNavigator()
{
    NotifyDestroyed();
    link_.SetDataSource(nullptr);
}

void TDBNavigator::NavLink::DataEventReceived(DataEvent, TField*) { nav_.UpdateButtons(); }

void TDBNavigator::SetDataSource(TDataSource* source)
{
    link_.SetDataSource(source);
    Changed(Property::DataBinding);
    UpdateButtons();
}

void TDBNavigator::SetVisibleButtons(TNavButtonSet buttons)
{
    if (buttons == visibleButtons_)
        return;
    visibleButtons_ = buttons;
    Changed(Property::Buttons);
}

void TDBNavigator::UpdateButtons()
{
    // Starting from an empty set disables every button when there is no open table. In browse on
    // the first of several rows, with Bof true and Eof false, the result is Next, Last, Insert,
    // Refresh, Delete and Edit.
    TNavButtonSet enabled;
    const TClientDataSet* ds = link_.DataSet();
    if (ds && ds->Active()) {
        const bool browse = ds->State() == DataSetState::Browse;
        const bool editing = ds->State() == DataSetState::Edit || ds->State() == DataSetState::Insert;
        const bool empty = ds->IsEmpty();
        if (!ds->Bof() && !empty) {
            enabled.Include(NavigateBtn::First);
            enabled.Include(NavigateBtn::Prior);
        }
        if (!ds->Eof() && !empty) {
            enabled.Include(NavigateBtn::Next);
            enabled.Include(NavigateBtn::Last);
        }
        if (browse) {
            enabled.Include(NavigateBtn::Insert);
            enabled.Include(NavigateBtn::Refresh);
            if (!empty) {
                enabled.Include(NavigateBtn::Delete);
                enabled.Include(NavigateBtn::Edit);
            }
        }
        if (editing) {
            enabled.Include(NavigateBtn::Post);
            enabled.Include(NavigateBtn::Cancel);
        }
    }
    // Data events that leave the set unchanged cause no notification and no repaint.
    if (enabled == enabledButtons_)
        return;
    enabledButtons_ = enabled;
    Changed(Property::Buttons);
    Invalidate();
}

// Does not check whether the button is visible or enabled; UserClick does that. With no open table
// it returns before BeforeAction, so neither handler runs.
void TDBNavigator::BtnClick(NavigateBtn button)
{
    TClientDataSet* ds = link_.DataSet();
    if (!ds || !ds->Active())
        return;
    if (BeforeAction)
        BeforeAction(*this, button);
    switch (button) {
    case NavigateBtn::First: ds->First(); break;
    case NavigateBtn::Prior: ds->Prior(); break;
    case NavigateBtn::Next: ds->Next(); break;
    case NavigateBtn::Last: ds->Last(); break;
    case NavigateBtn::Insert: ds->Insert(); break;
    case NavigateBtn::Delete:
        // Declining the question skips only the deletion; the button update and OnClick still
        // follow.
        if (!confirmDelete_ || ConfirmOkCancel(DeleteRecordQuestion))
            ds->Delete();
        break;
    case NavigateBtn::Edit: ds->Edit(); break;
    case NavigateBtn::Post: ds->Post(); break;
    case NavigateBtn::Cancel: ds->Cancel(); break;
    case NavigateBtn::Refresh: break;  // an in-memory table has nothing to fetch again
    }
    // The link is silent while the table's controls are disabled, so the buttons are updated here
    // too. An exception from the operation skips this and OnClick.
    UpdateButtons();
    if (OnClick)
        OnClick(*this, button);
}

DoorResult TDBNavigator::UserClick(NavigateBtn button)
{
    DoorResult gate = DoorGate(*this);
    // The first refusal stands: a button both hidden and disabled reports IgnoredHidden.
    if (gate == DoorResult::Done && !ButtonVisible(button))
        gate = DoorResult::IgnoredHidden;
    if (gate == DoorResult::Done && !ButtonEnabled(button))
        gate = DoorResult::IgnoredDisabled;
    return RunDoor(gate, [&] {
        // The form is activated before the button acts; without a parent form the button still
        // acts.
        if (TForm* form = ParentForm(); form && !form->Active())
            form->Activate();
        BtnClick(button);
    });
}

}  // namespace tk
