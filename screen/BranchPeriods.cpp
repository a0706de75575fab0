// Branch box, client load, period preparation, period checks and command
// enabling of the billing calculation screen.
//
// The list in cdsClienFilial always belongs to the code in the branch box at
// the moment the box was last left: every way of changing the code closes
// the list first (entering the box, a pick with the search button), and only
// leaving the box loads it again.
#include "screen/Cli_kvb17400.h"

#include <optional>
#include <string>

#include "host/Application.h"
#include "host/Consiste.h"
#include "host/Settings.h"
#include "host/Showavi.h"
#include "toolkit/DateTime.h"
#include "toolkit/EditMask.h"
#include "toolkit/Exceptions.h"

namespace screen {

using host::CheckResultServ;
using host::EmptyString;
using host::GridText;
using host::IndiceCol;
using host::MensErro;

namespace {

// Runs a checking step of the branch box. When the step fails (a check has
// shown its message, the query or the server failed), the focus goes back to
// the box before the action ends. A box that cannot take the focus (the host
// fixes the branch and the box is disabled) is left alone.
template <class Step>
void FocusBackOnFailure(tk::TWinControl& box, Step&& step)
{
    try {
        step();
    } catch (...) {
        if (box.CanFocus())
            box.SetFocus();
        throw;
    }
}

// Runs a period check. When it fails, the grid's cursor goes to the column
// the user has to correct, after the message, before the action ends.
template <class Check>
void SelectColumnOnFailure(tk::TDBGrid& grid, const char* fieldName, Check&& check)
{
    try {
        check();
    } catch (...) {
        grid.SetSelectedIndex(IndiceCol(grid, fieldName));
        throw;
    }
}

// The list preparation saves rows of its own: the period checks stay out of
// those saves while it runs, and come back on every path.
class PreparingList {
public:
    PreparingList() { boInsert = true; }
    ~PreparingList() { boInsert = false; }
    PreparingList(const PreparingList&) = delete;
    PreparingList& operator=(const PreparingList&) = delete;
};

}  // namespace

// ---------------------------------------------------------------------------
// Branch selection and client loading.

// Entering the box closes the list: whatever code the box holds next, the
// list on the screen never belongs to another branch than the box shows.
// The calculate command goes with the list it was enabled for.
void TfrmApurFatGM::medCdFilialEnter(tk::TObject&)
{
    cdsClienFilial.Close();
    SetApurarEnabled(false);
}

void TfrmApurFatGM::medCdFilialChange(tk::TObject&)
{
    edtNmFilial.SetText("");
}

// Leaving the box checks the code against the host database and the
// server's billing registration, then loads the branch's clients; opening
// the table prepares their periods before the user sees them.
void TfrmApurFatGM::medCdFilialExit(tk::TObject&)
{
    boPrimeira = true;

    FocusBackOnFailure(medCdFilial, [&] {
        if (EmptyString(medCdFilial.Text()))
            MensErro(msgPadrao.Msg("Filial_Inf"), true);
        medCdFilial.SetText(host::Ajusta(medCdFilial.Text(), 4));

        qryFilial.Close();
        qryFilial.ParamByName("P_FILIAL").SetAsString(Branch());
        qryFilial.ParamByName("P_TFILIAL").SetAsString("");
        qryFilial.Open();
        if (qryFilial.IsEmpty())
            MensErro(msgPadrao.Msg("Filial_Cad"), true);

        cdsFiliFatur.LoadFromPacket(CheckResultServ(Server().GetFiliFatur(Branch()), true, 0));
        if (cdsFiliFatur.IsEmpty())
            MensErro(msgPadrao.Msg("FiliFat_Cad"), true);
        edtNmFilial.SetText(qryFilial.FieldByName("NMFILIAL").AsString());
    });

    host::BusyIndicator busy(host::Application().MainForm(), 6);
    cdsClienFilial.LoadFromPacket(
        CheckResultServ(Server().GetClienFilial(Branch(), host::FiliProc()), true, 0));
}

void TfrmApurFatGM::btpFilialBeforePesq(tk::TObject&, bool&)
{
    qryFilial.Close();
    qryFilial.ParamByName("P_FILIAL").SetAsString("");
    qryFilial.ParamByName("P_TFILIAL").SetAsString("T");
    qryFilial.Open();
}

// The search button takes no focus, so a pick can change the code while the
// list of the previous branch is still open. The list is closed as entering
// the box closes it, before anything reads the picked code (the search
// button has only put it into the box, which clears the name), and the box
// gets the focus: the picked branch's clients load when the box is left, as
// for a typed code.
void TfrmApurFatGM::btpFilialAfterPesq(tk::TObject&)
{
    if (cdsClienFilial.Active())
        medCdFilialEnter(medCdFilial);
    medCdFilial.SetText(qryFilial.FieldByName("CDFILIAL").AsString());
    edtNmFilial.SetText(qryFilial.FieldByName("NMFILIAL").AsString());
    if (medCdFilial.CanFocus())
        medCdFilial.SetFocus();
}

void TfrmApurFatGM::sbtVerificarClick(tk::TObject&)
{
    medCdFilialExit(medCdFilial);
}

// ---------------------------------------------------------------------------
// Period preparation.

// Settles every client's next period from its control record and history
// on the server. The first pass treats every client; the second gives each
// principal client without a record, or with a locked one, a new control
// number. Only the screen's copy of the rows is written: the numbers become
// control records through GravaCtrlApurFat.
void TfrmApurFatGM::cdsClienFilialAfterOpen(tk::TClientDataSet&)
{
    tk::TField& cdCliente = cdsClienFilial.FieldByName("CDCLIENTE");
    tk::TField& dtIniApur = cdsClienFilial.FieldByName("DTINIAPUR");
    tk::TField& dtFinApur = cdsClienFilial.FieldByName("DTFINAPUR");
    tk::TField& idBloqData = cdsClienFilial.FieldByName("IDBLOQDATA");
    tk::TField& nrApuracFat = cdsClienFilial.FieldByName("NRAPURACFAT");
    tk::TField& idClienPrin = cdsClienFilial.FieldByName("IDCLIENPRIN");
    tk::TField& cdFilial = cdsClienFilial.FieldByName("CDFILIAL");

    tk::TField& recordStart = cdsDtApuracao.FieldByName("DTINIAPURAC");
    tk::TField& recordEnd = cdsDtApuracao.FieldByName("DTFIMAPURAC");
    tk::TField& recordLocked = cdsDtApuracao.FieldByName("IDBLOQUEADO");
    tk::TField& recordNumber = cdsDtApuracao.FieldByName("NRAPURACFAT");

    const auto loadControlRecord = [&] {
        cdsDtApuracao.LoadFromPacket(
            CheckResultServ(Server().GetDtApuracao(cdCliente.AsString(), Branch()), true, 0));
    };

    boInsere = false;
    {
        PreparingList preparing;
        tk::ControlsDisabled walk(cdsClienFilial);
        cdsClienFilial.First();

        // First pass: every client.
        while (!cdsClienFilial.Eof()) {
            RepaintScreen();
            loadControlRecord();
            const bool locked = recordLocked.AsString() == "S";
            cdsClienFilial.Edit();
            if (cdsDtApuracao.IsEmpty()) {
                idBloqData.SetAsString("N");
                dtIniApur.SetAsDateTime(host::DataProc(Branch()));
            }
            if (locked) {
                // The locked period is closed: the next one starts the day after.
                idBloqData.SetAsString("S");
                dtIniApur.SetAsDateTime(recordEnd.AsDateTime() + 1.0);
            } else {
                cdsApurCliente.LoadFromPacket(
                    CheckResultServ(Server().GetApurCliente(cdCliente.AsString(), Branch()), true, 0));
                idBloqData.SetAsString(cdsApurCliente.RecordCount() >= 2 ? "S" : "N");
                cdFilial.SetAsString(Branch());
                if (!cdsDtApuracao.IsEmpty()) {
                    nrApuracFat.SetAsString(recordNumber.AsString());
                    dtIniApur.SetAsDateTime(recordStart.AsDateTime());
                    dtFinApur.SetAsDateTime(recordEnd.AsDateTime());
                }
            }
            cdsClienFilial.Post();
            cdsClienFilial.Next();
        }

        cdsClienFilial.First();
        {
            tk::ControlsDisabled secondWalk(cdsClienFilial);
            RepaintScreen();

            // Second pass: principal clients get a new control number when
            // they have no record or a locked one.
            while (!cdsClienFilial.Eof()) {
                RepaintScreen();
                if (idClienPrin.AsString() == "S") {
                    loadControlRecord();
                    if (cdsDtApuracao.IsEmpty()) {
                        const std::string number = Server().ProPrxApurFat(host::FiliProc());
                        cdsClienFilial.Edit();
                        cdFilial.SetAsString(Branch());
                        nrApuracFat.SetAsString(number);
                        dtIniApur.SetAsDateTime(host::DataProc(Branch()));
                        dtFinApur.SetAsDateTime(host::UltimoDiaMes(host::DataProc(Branch())));
                        cdsClienFilial.Post();
                    } else if (recordLocked.AsString() == "S") {
                        const std::string number = Server().ProPrxApurFat(host::FiliProc());
                        cdsClienFilial.Edit();
                        nrApuracFat.SetAsString(number);
                        cdFilial.SetAsString(Branch());
                        cdsClienFilial.Post();
                        boInsere = true;
                    }
                }
                cdsClienFilial.Next();
            }
        }

        cdsClienFilial.First();
        RepaintScreen();
    }
    inChecked = 1;
    SetApurarEnabled(false);
}

// Only a principal client has purchase invoices.
void TfrmApurFatGM::cdsClienFilialAfterScroll(tk::TClientDataSet&)
{
    const tk::TField& idClienPrin = cdsClienFilial.FieldByName("IDCLIENPRIN");
    tshNotaFiscal.SetEnabled(idClienPrin.AsString() == "S");
    mnuNotaFiscal.SetEnabled(idClienPrin.AsString() == "S");
}

// ---------------------------------------------------------------------------
// Period editing and validation.

// The start of the period: present, and after the end of the last period
// the server has closed for the client.
void TfrmApurFatGM::Vd_DataInicial(bool required)
{
    if (boInsert)
        return;
    SelectColumnOnFailure(dbgPadrao, "DTINIAPUR", [&] {
        if (EmptyString(GridText(dbgPadrao, "DTINIAPUR", false)) && required)
            MensErro(msgPadrao.Msg("DataIni_Inf"), true);

        cdsDtApurBloq.LoadFromPacket(CheckResultServ(
            Server().GetDtApurBloq(cdsClienFilial.FieldByName("CDCLIENTE").AsString(), Branch()), true, 0));
        // Compared as dates: a time of day on either side decides nothing.
        if (!cdsDtApurBloq.IsEmpty() && tk::DateOf(cdsDtApurBloq.FieldByName("DTFIMAPURAC").AsDateTime()) >=
                                            tk::DateOf(cdsClienFilial.FieldByName("DTINIAPUR").AsDateTime()))
            MensErro(msgPadrao.Msg("DataApur<Inicial"), true);
    });
}

// The end of the period: present, and not before the start.
void TfrmApurFatGM::Vd_DataFinal(bool required)
{
    if (boInsert)
        return;
    SelectColumnOnFailure(dbgPadrao, "DTFINAPUR", [&] {
        if (EmptyString(GridText(dbgPadrao, "DTFINAPUR", false)) && required)
            MensErro(msgPadrao.Msg("DataFim_Inf"), true);
    });
    SelectColumnOnFailure(dbgPadrao, "DTINIAPUR", [&] {
        // A column text that is no date cannot be shown to be in order, so
        // it fails as a reversed period does.
        // The texts are read as the table shows them (its format settings,
        // a time of day included) and compared as dates.
        const tk::FormatSettings& format = cdsClienFilial.GetFormatSettings();
        const std::optional<wire::TDateTime> end =
            tk::TryStrToDateTime(GridText(dbgPadrao, "DTFINAPUR", false), format);
        const std::optional<wire::TDateTime> start =
            tk::TryStrToDateTime(GridText(dbgPadrao, "DTINIAPUR", false), format);
        if (!end || !start || tk::DateOf(*end) < tk::DateOf(*start))
            MensErro(msgPadrao.Msg("DataFinal<Inicial"), true);
    });
}

void TfrmApurFatGM::cdsClienFilialBeforePost(tk::TClientDataSet&)
{
    Vd_DataInicial(true);
    Vd_DataFinal(true);
}

// The edit command starts on the date the user may change: the end when the
// start is locked, the start otherwise.
void TfrmApurFatGM::sbtAlterarClick(tk::TObject& sender)
{
    dbgPadrao.SetOption(tk::GridOption::Editing, true);
    TfrmPadraoGrid::sbtAlterarClick(sender);
    const bool startLocked = cdsClienFilial.FieldByName("IDBLOQDATA").AsString() == "S";
    dbgPadrao.SetSelectedIndex(IndiceCol(dbgPadrao, startLocked ? "DTFINAPUR" : "DTINIAPUR"));
}

// The confirm command checks the start itself (no server call for an empty
// one), then the end; the save that follows runs both checks again.
void TfrmApurFatGM::sbtConfirmarClick(tk::TObject& sender)
{
    // The confirm button takes no focus: a date still in the grid's cell
    // editor goes into the row before the checks read it.
    cdsClienFilial.UpdateRecord();
    if (EmptyString(cdsClienFilial.FieldByName("DTINIAPUR").Text())) {
        dbgPadrao.SetSelectedIndex(IndiceCol(dbgPadrao, "DTINIAPUR"));
        MensErro(msgPadrao.Msg("Dtini_inf"), true);
    }
    Vd_DataFinal(true);
    TfrmPadraoGrid::sbtConfirmarClick(sender);
}

void TfrmApurFatGM::cdsClienFilialDTINIAPURSetText(tk::TField& sender, const std::string& text)
{
    host::DateSetText(sender, text);
}

void TfrmApurFatGM::cdsClienFilialDTFINAPURSetText(tk::TField& sender, const std::string& text)
{
    host::DateSetText(sender, text);
}

// The registration number in the form its registration type gives it, for
// display and for editing alike.
void TfrmApurFatGM::cdsClienFilialNRINSJURCLIEGetText(tk::TField& sender, std::string& text, bool)
{
    const std::string mask = host::PictPess(sender.DataSet().FieldByName("IDTPIJURCLIE").AsString());
    text = tk::FormatMaskText(mask, sender.AsString(), sender.DataSet().GetFormatSettings());
}

// ---------------------------------------------------------------------------
// Command enabling.

// The maintenance commands, the navigator, the invoice tab and the branch
// panel follow the state of the client table.
void TfrmApurFatGM::dtsPadraoStateChange(tk::TDataSource&)
{
    const tk::DataSetState state = dtsPadrao.State();
    const bool saving = state == tk::DataSetState::Edit || state == tk::DataSetState::Insert;
    const bool browse = state == tk::DataSetState::Browse;
    const bool rows = browse && !cdsClienFilial.IsEmpty();

    for (tk::TMenuItem* item : SaveCommandItems())
        item->SetEnabled(saving);
    for (tk::TMenuItem* item : RowCommandItems())
        item->SetEnabled(rows);
    for (tk::TMenuItem* item : SaveCommandItems())
        ButtonOf(*item)->SetEnabled(item->Enabled());
    for (tk::TMenuItem* item : RowCommandItems())
        ButtonOf(*item)->SetEnabled(item->Enabled());

    dbnPadrao.SetEnabled(browse);

    // Invoices belong to a principal client that has a control number.
    const auto invoicesAllowed = [&] {
        return !EmptyString(cdsClienFilial.FieldByName("NRAPURACFAT").AsString()) &&
               cdsClienFilial.FieldByName("IDCLIENPRIN").AsString() == "S" && browse;
    };
    tshNotaFiscal.SetEnabled(invoicesAllowed());
    mnuNotaFiscal.SetEnabled(invoicesAllowed());

    // A fixed branch keeps the panel as the show handler set it.
    if (!host::ModuFili())
        host::SetChildEnabled(panFiltro, cdsClienFilial.State() != tk::DataSetState::Edit);
}

}  // namespace screen
