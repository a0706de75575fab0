// The invoice tab: loading, invoice marks and saving every change to the server.
//
// The invoice list in cdsNotaFiscal belongs to the client row it was loaded
// for, and every load remembers that row's control key (nfCdFilial_,
// nfNrApuracFat_). The record navigator stays usable while the invoice tab is
// shown, so the current client row may already be another one when an
// invoice is marked: marks therefore attach invoices to the remembered key,
// never to the key of whatever client row is current at that moment.
#include <string>

#include "host/Consiste.h"
#include "host/Showavi.h"
#include "screen/Cli_kvb17400.h"
#include "screen/MarkImages.h"
#include "toolkit/EditMask.h"
#include "toolkit/Keys.h"

namespace screen {

using host::CheckResultServ;
using host::EmptyString;
using host::IndiceCol;

namespace {

constexpr const char* kMarkField = "NRAPFATUTNF";

}  // namespace

// ---------------------------------------------------------------------------
// Invoice tab loading.

// Runs whenever the active tab changes: the menu items and the edit command
// follow the page; showing the invoice tab loads the current client's
// invoices, makes sure the client has a control record and, on the first
// visit after a branch load that finds invoices, has the server prepare them
// before they are loaded again.
void TfrmApurFatGM::pgcPadraoChange(tk::TObject&)
{
    const bool clientesTab = pgcPadrao.ActivePage() == &tshPadrao;
    const bool notasTab = pgcPadrao.ActivePage() == &tshNotaFiscal;
    mnuPadrao.SetChecked(clientesTab);
    mnuNotaFiscal.SetChecked(notasTab);

    // The edit command belongs to the clients grid; while the list is
    // closed it stays off, as the state change rule has it.
    mnuAlterar.SetEnabled(clientesTab && cdsClienFilial.Active());
    sbtAlterar.SetEnabled(mnuAlterar.Enabled());

    if (!notasTab)
        return;

    cdsParamFilial.LoadFromPacket(CheckResultServ(Server().GetParamFilial(Branch()), true, 0));
    LoadNotaFiscal();
    if (cdsNotaFiscal.IsEmpty())
        return;

    tk::TField& cdFilial = cdsClienFilial.FieldByName("CDFILIAL");
    tk::TField& nrApuracFat = cdsClienFilial.FieldByName("NRAPURACFAT");
    {
        // A new control record gives the row a new key: the list loaded
        // above is then the list of that key, also when a later step fails.
        // The cursor has not moved since the load, so the row's key is the
        // list's key on every path out of this step.
        struct KeyFollowsRow {
            TfrmApurFatGM& form;
            tk::TField& cdFilial;
            tk::TField& nrApuracFat;
            ~KeyFollowsRow()
            {
                form.nfCdFilial_ = cdFilial.AsString();
                form.nfNrApuracFat_ = nrApuracFat.AsString();
            }
        } keyFollowsRow{*this, cdFilial, nrApuracFat};
        GravaCtrlApurFat(CtrlApurVariant::WriteBack);
    }

    if (boPrimeira) {
        std::string controlNumber = nrApuracFat.AsString();
        CheckResultServ(Server().UpNotaFatur(cdFilial.AsString(), controlNumber, Branch(),
                                             cdsParamFilial.FieldByName("CDEMPRATAC").AsString(),
                                             cdsClienFilial.FieldByName("DTFINAPUR").AsDateTime(),
                                             cdsClienFilial.FieldByName("DTINIAPUR").AsDateTime()),
                        true, 0);
    }
    boPrimeira = false;

    LoadNotaFiscal();
}

// Showing a page from code runs no change event: the menu items and the
// filter panel run the tab change themselves.
void TfrmApurFatGM::mnuPadraoClick(tk::TObject& sender)
{
    pgcPadrao.SetActivePage(&tshPadrao);
    pgcPadraoChange(sender);
}

void TfrmApurFatGM::mnuNotaFiscalClick(tk::TObject& sender)
{
    pgcPadrao.SetActivePage(&tshNotaFiscal);
    pgcPadraoChange(sender);
}

// Going to the branch box means working with the client list again.
void TfrmApurFatGM::panFiltroEnter(tk::TObject& sender)
{
    pgcPadrao.SetActivePage(&tshPadrao);
    pgcPadraoChange(sender);
}

void TfrmApurFatGM::LoadNotaFiscal()
{
    const std::string cdFilial = cdsClienFilial.FieldByName("CDFILIAL").AsString();
    const std::string nrApuracFat = cdsClienFilial.FieldByName("NRAPURACFAT").AsString();
    cdsNotaFiscal.LoadFromPacket(CheckResultServ(
        Server().GetNotaFiscal(Branch(), cdsParamFilial.FieldByName("CDEMPRATAC").AsString(),
                               cdsClienFilial.FieldByName("DTINIAPUR").AsDateTime(),
                               cdsClienFilial.FieldByName("DTFINAPUR").AsDateTime(), cdFilial, nrApuracFat),
        true, 0));
    // Marks made on this list attach its invoices to the client it was
    // loaded for, whichever client row is current when they are made.
    nfCdFilial_ = cdFilial;
    nfNrApuracFat_ = nrApuracFat;
}

// ---------------------------------------------------------------------------
// Invoice marks and saving.

// A marked invoice carries the control key of the list's client; an
// unmarked one carries none. The post sends the change to the server
// (cdsNotaFiscalAfterPost).
void TfrmApurFatGM::WriteNotaFiscalMark(bool mark)
{
    cdsNotaFiscal.Edit();
    if (mark) {
        cdsNotaFiscal.FieldByName("CDFILIAPFATU").SetAsString(nfCdFilial_);
        cdsNotaFiscal.FieldByName(kMarkField).SetAsString(nfNrApuracFat_);
    } else {
        cdsNotaFiscal.FieldByName("CDFILIAPFATU").SetAsString("");
        cdsNotaFiscal.FieldByName(kMarkField).SetAsString("");
        cdsNotaFiscal.FieldByName("NRMRDPAPUR").SetAsString("");
    }
    cdsNotaFiscal.Post();
}

void TfrmApurFatGM::ToggleNotaFiscal()
{
    cdsNotaFiscal.Edit();
    WriteNotaFiscalMark(EmptyString(cdsNotaFiscal.FieldByName(kMarkField).AsString()));
}

void TfrmApurFatGM::dbgNotaFiscalCellClick(tk::TColumn& column)
{
    if (column.FieldName() == kMarkField && !cdsNotaFiscal.IsEmpty())
        ToggleNotaFiscal();
}

// Space toggles the current invoice, Ctrl+Space marks or unmarks them all;
// an invoice without a supplier registration number takes no key. The key
// goes on to the grid unchanged.
void TfrmApurFatGM::dbgNotaFiscalKeyDown(tk::TObject&, std::uint16_t& key, tk::TShiftState shift)
{
    if (EmptyString(cdsNotaFiscal.FieldByName("NRINSJURFORN").AsString()))
        return;
    if (key != tk::VK_SPACE)
        return;
    if (shift.Contains(tk::ShiftFlag::Ctrl)) {
        const int markColumn = IndiceCol(dbgNotaFiscal, kMarkField);
        if (markColumn >= 0)
            dbgNotaFiscalTitleClick(dbgNotaFiscal.Columns()[markColumn]);
    } else {
        ToggleNotaFiscal();
    }
}

// The mark column's title makes every mark equal to the opposite of the
// first invoice's mark. Each row is saved as it is posted; a refused save
// ends the walk at its row, whose change stays pending, and the cursor stays
// there.
void TfrmApurFatGM::dbgNotaFiscalTitleClick(tk::TColumn& column)
{
    if (column.Index() != IndiceCol(dbgNotaFiscal, kMarkField))
        return;

    host::BusyIndicator busy(*this, 1, msgPadrao.Msg("pro_UpdateCtrlApurFat"));
    tk::ControlsDisabled controlsDisabled(cdsNotaFiscal);
    cdsNotaFiscal.First();
    const bool mark = EmptyString(cdsNotaFiscal.FieldByName(kMarkField).AsString());
    while (!cdsNotaFiscal.Eof()) {
        WriteNotaFiscalMark(mark);
        cdsNotaFiscal.Next();
    }
    cdsNotaFiscal.First();
}

// The mark column shows a check box. An invoice without a supplier
// registration number cannot stay marked: its cell shows no mark at all (the
// grid's text, the control number, is covered with the cell's background),
// and drawing it empties its mark as a change of the drawn row, left
// unposted (the next post saves it, a cancel drops it). The change is made
// only where the table lets a drawn row be written: in browse, or when the
// drawn row is the row in edit; otherwise it waits for a later paint, and
// the cell is blank meanwhile. An invoice with no mark to lose is not put
// into edit: the table has one row in edit, and an edit that changes nothing
// would hold it on every paint, so that a marked invoice drawn after it
// would never lose its mark.
void TfrmApurFatGM::dbgNotaFiscalDrawColumnCell(tk::TObject&, const tk::TRect& rect, int, tk::TColumn& column,
                                                tk::TGridDrawState)
{
    if (cdsNotaFiscal.IsEmpty() || column.FieldName() != kMarkField)
        return;

    tk::TField& mark = cdsNotaFiscal.FieldByName(kMarkField);
    tk::TCanvas& canvas = dbgNotaFiscal.Canvas();
    if (EmptyString(cdsNotaFiscal.FieldByName("NRINSJURFORN").AsString())) {
        if (!mark.IsNull() && cdsNotaFiscal.CanWriteDrawRow()) {
            cdsNotaFiscal.Edit();
            mark.SetAsString("");
        }
        canvas.FillRect(rect);
        return;
    }

    const tk::TBitmap& image = EmptyString(mark.AsString()) ? imgUncheck.Picture() : imgCheck.Picture();
    canvas.FillRect(rect);
    const int left = rect.left + 2;
    canvas.Draw(left, rect.top, image, kMarkBackground,
                tk::TRect{left, rect.top, left + image.Width(), rect.bottom});
}

// Every post and every delete sends the pending changes to the server and
// accepts them. A refused save leaves them pending: they go again, with
// later ones, with the next save.
void TfrmApurFatGM::cdsNotaFiscalAfterPost(tk::TClientDataSet&)
{
    if (cdsNotaFiscal.ChangeCount() <= 0)
        return;
    CheckResultServ(Server().UpdNotaFiscal(cdsNotaFiscal.GetDelta()), true, 0);
    cdsNotaFiscal.MergeChangeLog();
}

// The supplier's registration number in the mask of its own registration type.
void TfrmApurFatGM::cdsNotaFiscalNRINSJURFORNGetText(tk::TField& sender, std::string& text, bool)
{
    const std::string mask = host::PictPess(sender.DataSet().FieldByName("IDTPIJURFORN").AsString());
    text = tk::FormatMaskText(mask, sender.AsString(), sender.DataSet().GetFormatSettings());
}

}  // namespace screen
