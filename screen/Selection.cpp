// Client selection marks and the clients grid's drawing, column and key handling.
//
// A client row carries its mark in IDCHECKCLIE: "S" is calculated by the
// next run, "N" (or a blank, or anything else) is not, and "G" cannot be
// marked at all. The screen itself writes only "S" and "N". A change that
// leaves a client unmarked brings its control record in line with the row
// (GravaCtrlApurFat); the calculate command follows the latest mark change.
#include "screen/Cli_kvb17400.h"

#include <string>

#include "host/Consiste.h"
#include "screen/MarkImages.h"
#include "toolkit/Canvas.h"
#include "toolkit/Exceptions.h"
#include "toolkit/Keys.h"

namespace screen {

using host::EmptyString;
using host::IndiceCol;
using host::MensErro;

namespace {

constexpr const char* kMarkField = "IDCHECKCLIE";

bool IsMarkColumn(const tk::TColumn& column) { return column.FieldName() == kMarkField; }

// The toggle: "S" becomes "N", every other value becomes "S".
std::string Toggled(const std::string& mark) { return mark == "S" ? "N" : "S"; }

// A toggle's own save skips the period checks; whatever ends the toggle,
// they are back on afterwards.
class ToggleScope {
public:
    ToggleScope() = default;
    ~ToggleScope() { boInsert = false; }
    ToggleScope(const ToggleScope&) = delete;
    ToggleScope& operator=(const ToggleScope&) = delete;
};

// The walk over every row saves its changes without the period checks: the
// before-post handler is detached for it and attached again on every path.
class PeriodChecksDetached {
public:
    explicit PeriodChecksDetached(TfrmApurFatGM& form) : form_(form)
    {
        form_.cdsClienFilial.OnBeforePost = nullptr;
    }
    ~PeriodChecksDetached()
    {
        form_.cdsClienFilial.OnBeforePost = [&form = form_](tk::TClientDataSet& dataSet) {
            form.cdsClienFilialBeforePost(dataSet);
        };
    }
    PeriodChecksDetached(const PeriodChecksDetached&) = delete;
    PeriodChecksDetached& operator=(const PeriodChecksDetached&) = delete;

private:
    TfrmApurFatGM& form_;
};

// A mark change of the current row by click or key. A client whose products
// have no parameters cannot be marked. A client left unmarked gets its
// control record written, also when the toggle was skipped because the row
// is being edited.
void ChangeCurrentMark(TfrmApurFatGM& form)
{
    tk::TField& mark = form.cdsClienFilial.FieldByName(kMarkField);
    if (mark.AsString() == "G")
        MensErro(form.msgPadrao.Msg("Clien_Inv"), true);
    form.AlteraCheck();
    if (mark.AsString() != "S")
        form.GravaCtrlApurFat(CtrlApurVariant::WriteBack);
}

// The mark image of a client row; null for a mark that shows none.
const tk::TBitmap* MarkImage(const TfrmApurFatGM& form, const std::string& mark)
{
    if (mark == "S")
        return &form.imgCheck.Picture();
    if (mark == "G")
        return &form.imgGray.Picture();
    if (mark == "N" || mark == " ")
        return &form.imgUncheck.Picture();
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Client selection marks.

// Toggles the current row's mark. With a final date the row is saved at once,
// without the period checks; without one it stays in edit with the cursor on
// the final date, for the user to type it and save the row (checked) or
// cancel it. A row already being edited is left alone.
void TfrmApurFatGM::AlteraCheck()
{
    ToggleScope toggle;
    if (cdsClienFilial.State() != tk::DataSetState::Browse)
        return;
    {
        tk::ControlsDisabled quiet(cdsClienFilial);
        cdsClienFilial.Edit();
        tk::TField& mark = cdsClienFilial.FieldByName(kMarkField);
        mark.SetAsString(Toggled(mark.AsString()));
        if (EmptyString(cdsClienFilial.FieldByName("DTFINAPUR").AsString())) {
            dbgPadrao.SetOption(tk::GridOption::Editing, true);
            dbgPadrao.SetSelectedIndex(IndiceCol(dbgPadrao, "DTFINAPUR"));
        } else {
            boInsert = true;
            cdsClienFilial.Post();
        }
    }
    dtsPadraoStateChange(dtsPadrao);
}

void TfrmApurFatGM::dbgPadraoCellClick(tk::TColumn& column)
{
    if (!IsMarkColumn(column) || !cdsClienFilial.Active())
        return;
    ChangeCurrentMark(*this);
    dbgPadrao.Repaint();
}

// The space bar toggles the current row whatever column is selected;
// Ctrl+Space inverts every row as the mark column's title does. The key is
// left to the grid's own handling afterwards.
void TfrmApurFatGM::dbgPadraoKeyDown(tk::TObject&, std::uint16_t& key, tk::TShiftState shift)
{
    if (key != tk::VK_SPACE || !cdsClienFilial.Active())
        return;
    if (shift.Contains(tk::ShiftFlag::Ctrl)) {
        dbgPadraoTitleClick(dbgPadrao.Columns()[IndiceCol(dbgPadrao, kMarkField)]);
        return;
    }
    ChangeCurrentMark(*this);
}

// Inverts the mark of every row, one row at a time, without the period
// checks and without the server. A client that cannot be marked stops the
// walk there: the rows before it keep their inverted marks.
void TfrmApurFatGM::dbgPadraoTitleClick(tk::TColumn& column)
{
    tk::TClientDataSet* clients = dtsPadrao.DataSet();
    if (!IsMarkColumn(column) || !clients || !clients->Active())
        return;
    PeriodChecksDetached unchecked(*this);
    tk::TField& mark = clients->FieldByName(kMarkField);
    clients->First();
    while (!clients->Eof()) {
        if (mark.AsString() == "G")
            MensErro(msgPadrao.Msg("Clien_Inv"), true);
        if (clients->State() == tk::DataSetState::Browse) {
            tk::ControlsDisabled quiet(*clients);
            clients->Edit();
            mark.SetAsString(Toggled(mark.AsString()));
        }
        clients->Next();
    }
    clients->First();
}

// The calculate command follows the latest mark change, not the number of
// marked rows.
void TfrmApurFatGM::cdsClienFilialIDCHECKCLIEChange(tk::TField& sender)
{
    SetApurarEnabled(sender.AsString() == "S");
}

// A mark shows only as its image.
void TfrmApurFatGM::cdsClienFilialIDCHECKCLIEGetText(tk::TField&, std::string& text, bool)
{
    text.clear();
}

// The mark as the cancel finds it, before the row is restored.
void TfrmApurFatGM::cdsClienFilialBeforeCancel(tk::TClientDataSet&)
{
    stCheck = cdsClienFilial.FieldByName(kMarkField).AsString();
}

// After every save and every cancel of a client row the grid is back on the
// mark column with editing off. A cancel that brought back another mark
// puts the calculate command in line with it.
void TfrmApurFatGM::cdsClienFilialAfterPost(tk::TClientDataSet&)
{
    dbgPadrao.SetOption(tk::GridOption::Editing, false);
    dbgPadrao.SetSelectedIndex(0);
    if (EmptyString(stCheck))
        return;
    const std::string mark = cdsClienFilial.FieldByName(kMarkField).AsString();
    if (mark != stCheck) {
        if (mark == "S") {
            SetApurarEnabled(true);
        } else {
            --inChecked;
            SetApurarEnabled(false);
        }
    }
    stCheck.clear();
}

// Client rows are only ever loaded from the server.
void TfrmApurFatGM::cdsClienFilialBeforeInsert(tk::TClientDataSet&)
{
    throw tk::EAbort{};
}

// ---------------------------------------------------------------------------
// Client grid presentation.

// The mark column shows the mark's image; the other columns show the field's
// edit text, in bold for a principal client.
void TfrmApurFatGM::dbgPadraoDrawColumnCell(tk::TObject&, const tk::TRect& rect, int, tk::TColumn& column,
                                            tk::TGridDrawState)
{
    if (cdsClienFilial.IsEmpty())
        return;
    tk::TField* field = column.Field();
    if (!field)
        return;
    tk::TCanvas& canvas = dbgPadrao.Canvas();
    if (IsMarkColumn(column)) {
        const tk::TBitmap* image = MarkImage(*this, field->AsString());
        canvas.FillRect(rect);
        if (image) {
            // Unscaled, cut only where the cell's height ends.
            const int left = rect.left + 2;
            canvas.Draw(left, rect.top, *image, kMarkBackground,
                        tk::TRect{left, rect.top, left + image->Width(), rect.bottom});
        }
        return;
    }
    tk::TFont font = canvas.Font();
    font.style.Set(tk::FontStyle::Bold, cdsClienFilial.FieldByName("IDCLIENPRIN").AsString() == "S");
    canvas.SetFont(font);
    canvas.FillRect(rect);
    canvas.TextRect(rect, rect.left + 2, rect.top + 2, field->Text());
}

// Marks change by click and key only: the mark column is never edited in
// place, every other column may be.
void TfrmApurFatGM::dbgPadraoColEnter(tk::TObject&)
{
    const tk::TField* field = dbgPadrao.SelectedField();
    if (!field)
        return;
    dbgPadrao.SetOption(tk::GridOption::Editing, field->FieldName() != kMarkField);
}

// Fields whose tag has its lowest bit set are shown, never typed into.
void TfrmApurFatGM::dbgPadraoKeyPress(tk::TObject& sender, char32_t& key)
{
    TfrmPadraoGrid::dbgPadraoKeyPress(sender, key);
    const tk::TField* field = dbgPadrao.SelectedField();
    if (field && (field->Tag() & 1) != 0)
        key = 0;
}

}  // namespace screen
