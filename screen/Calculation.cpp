// The calculation run started by sbtApurar and mnuApurFat: every marked
// client of the loaded list is calculated on the server, one after the
// other, and the list is then loaded again.
#include <optional>
#include <string>
#include <utility>

#include "host/Consiste.h"
#include "host/Settings.h"
#include "host/Showavi.h"
#include "screen/Cli_kvb17400.h"
#include "toolkit/Dialogs.h"

namespace screen {

using host::CheckResultServ;

namespace {

// The status panel takes the place of the record navigator for the run: the
// navigator must not move the cursor while the run walks the list. Whatever
// ends the run, the navigator comes back, the gauge returns to empty, and
// the run is noted as done.
class StatusShown {
public:
    explicit StatusShown(TfrmApurFatGM& form) : form_(form), navigatorVisible_(form.dbnPadrao.Visible())
    {
        form_.panStatus.SetVisible(true);
        form_.dbnPadrao.SetVisible(false);
    }
    ~StatusShown()
    {
        form_.panStatus.SetVisible(false);
        form_.dbnPadrao.SetVisible(navigatorVisible_);
        form_.gauApuracao.SetProgress(0);
        boVerifca = true;
    }
    StatusShown(const StatusShown&) = delete;
    StatusShown& operator=(const StatusShown&) = delete;

private:
    TfrmApurFatGM& form_;
    bool navigatorVisible_;
};

}  // namespace

// Calculates every client marked "S", in the list's order (principal
// clients first), then reloads the list, which prepares the periods anew.
// A failure ends the run at the client being calculated: the clients before
// it stay calculated, the list is not reloaded, and the grid stands on that
// client.
void TfrmApurFatGM::sbtApurarClick(tk::TObject&)
{
    // A closed list belongs to no checked branch: there is nothing to
    // calculate, and the server must not be asked for an unchecked branch.
    if (!cdsClienFilial.Active())
        return;

    tk::TField& idCheckClie = cdsClienFilial.FieldByName("IDCHECKCLIE");
    tk::TField& idClienPrin = cdsClienFilial.FieldByName("IDCLIENPRIN");
    tk::TField& nmRazSocClie = cdsClienFilial.FieldByName("NMRAZSOCCLIE");
    tk::TField& cdCliente = cdsClienFilial.FieldByName("CDCLIENTE");
    tk::TField& dtIniApur = cdsClienFilial.FieldByName("DTINIAPUR");
    tk::TField& dtFinApur = cdsClienFilial.FieldByName("DTFINAPUR");
    tk::TField& cdFilial = cdsClienFilial.FieldByName("CDFILIAL");
    tk::TField& nrApuracFat = cdsClienFilial.FieldByName("NRAPURACFAT");

    // "S": only the invoices selected on the invoice tab count; "N": the
    // server examines the period's documents anew. Every principal client
    // sets it before its calculation.
    std::string selectedOnly = "S";

    const auto calculateClient = [&] {
        lblNmCliente.SetCaption(msgPadrao.Msg("ApurClie") + nmRazSocClie.AsString());
        Vd_DataInicial(true);
        Vd_DataFinal(true);
        RepaintScreen();

        // The number the calculation runs under; the server may change it
        // from one call to the next.
        std::string controlNumber = GravaCtrlApurFat(CtrlApurVariant::Run);

        if (idClienPrin.AsString() != "S") {
            CheckResultServ(Server().ProApurac_GesDireta(Branch(), cdCliente.AsString(), dtIniApur.AsDateTime(),
                                                         dtFinApur.AsDateTime(), controlNumber),
                            true, 0);
            return;
        }

        stLancNFAF = Server().ProPrxLancNFAF(host::FiliProc(), 3);
        // A client that came without a control number has no invoices
        // selected for it. The row's number is taken as it stands: a run of
        // blanks is a number here.
        if (host::EmptyString(nrApuracFat.AsString()))
            selectedOnly = "N";
        else
            selectedOnly =
                msgPadrao.ShowMsgAlert("NotasFiscais", 3, {"Selecionados", "Verificacao"}, 1) == 10 ? "S" : "N";
        RepaintScreen();

        const std::string cdEmprAtac = cdsParamFilial.FieldByName("CDEMPRATAC").AsString();
        // Until the invoice tab has prepared the branch's invoices, the run
        // prepares them for every principal client.
        if (boPrimeira)
            CheckResultServ(Server().UpNotaFatur(cdFilial.AsString(), controlNumber, Branch(), cdEmprAtac,
                                                 dtFinApur.AsDateTime(), dtIniApur.AsDateTime()),
                            true, 0);
        CheckResultServ(Server().ProApurac_GesMinte(Branch(), host::FiliProc(), stLancNFAF, cdCliente.AsString(),
                                                    dtIniApur.AsDateTime(), dtFinApur.AsDateTime(), controlNumber,
                                                    selectedOnly),
                        true, 0);
    };

    {
        StatusShown status(*this);
        // The bar counts the rows the walk visits, marked or not.
        gauApuracao.SetMaxValue(cdsClienFilial.RecordCount());
        tk::ControlsDisabled walk(cdsClienFilial);
        cdsClienFilial.First();
        std::optional<host::BusyIndicator> busy(std::in_place, *this, 6, msgPadrao.Msg("get_cdsParamFilial"));

        // On the invoice tab the user has the branch parameters and the
        // invoices in front of him already; they stay as the tab loaded them.
        if (pgcPadrao.ActivePage() != &tshNotaFiscal) {
            cdsParamFilial.LoadFromPacket(CheckResultServ(Server().GetParamFilial(Branch()), true, 0));
            LoadNotaFiscal();
        }

        while (!cdsClienFilial.Eof()) {
            RepaintScreen();
            if (idCheckClie.AsString() == "S")
                calculateClient();
            gauApuracao.AddProgress(1);
            cdsClienFilial.Next();
        }

        cdsClienFilial.First();
        busy.reset();
        RepaintScreen();
        tk::ShowInformationBox(msgPadrao.Msg("Sucesso"));
    }

    host::BusyIndicator reloading(*this, 1, msgPadrao.Msg("get_cdsDtApuracao"));
    cdsClienFilial.LoadFromPacket(CheckResultServ(Server().GetClienFilial(Branch(), host::FiliProc()), true, 0));
}

}  // namespace screen
