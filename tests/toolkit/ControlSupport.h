/*
 * Builds a whole form in memory, with its parents, data link, grid columns and menu connected in
 * the constructor, and logs enter and exit events of most windowed controls into one list that
 * Take hands over. ClientPacket makes rows whose three columns match the fields of the form's data
 * set, but the form does not load them itself. DialogFixture is independent of the form and covers
 * dialogs.
 */
#pragma once
// A small form for the control tests: a filter panel with a masked edit and
// an edit, a page control with a grid over a two-column table, a menu, a
// speed button, and a recorder of every focus, key and click event in order.

#include <string>
#include <vector>

#include "toolkit/ComCtrls.h"
#include "toolkit/DBCtrls.h"
#include "toolkit/DBGrids.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Forms.h"
#include "toolkit/Menus.h"
#include "toolkit/StdCtrls.h"

namespace ctltest {

// Odd rows are marked "S" and even ones "N": 3 rows give S, N, S with "Cliente 1" to "Cliente 3"
// and an empty last column. Zero rows still give a packet with its columns.
inline wire::DataPacket ClientPacket(int rows)
{
    wire::DataPacket p;
    p.AddColumn("IDCHECKCLIE", wire::FieldKind::String, 1).AddColumn("NMRAZSOCCLIE", wire::FieldKind::String, 20)
        .AddColumn("DTFINAPUR", wire::FieldKind::String, 10);
    for (int i = 1; i <= rows; ++i)
        p.AddRow({std::string(i % 2 ? "S" : "N"), "Cliente " + std::to_string(i), std::string{}});
    return p;
}

class TestForm : public tk::TForm {
public:
    TestForm() : tk::TForm(nullptr, "frmTest")
    {
        SetCaption("Teste");
        SetBounds(0, 0, 627, 330);
        panFiltro.SetParent(this);
        panFiltro.SetBounds(0, 0, 611, 33);
        panFiltro.SetAlign(tk::TAlign::Top);
        medCdFilial.SetParent(&panFiltro);
        medCdFilial.SetBounds(45, 6, 52, 21);
        medCdFilial.SetEditMask(">aaaa;0; ");
        edtNmFilial.SetParent(&panFiltro);
        edtNmFilial.SetBounds(124, 6, 332, 21);
        sbtApurar.SetParent(&panFiltro);
        sbtApurar.SetBounds(460, 3, 25, 22);

        pgcPadrao.SetParent(this);
        // Starts at 33, where the filter panel above ends (0 + 33).
        pgcPadrao.SetBounds(0, 33, 611, 167);
        tshPadrao.SetPageControl(&pgcPadrao);
        tshPadrao.SetCaption("Clientes");
        tshNotaFiscal.SetPageControl(&pgcPadrao);
        tshNotaFiscal.SetCaption("Notas de Entrada");
        panDbgPadrao.SetParent(&tshPadrao);
        panDbgPadrao.SetAlign(tk::TAlign::Client);
        dbgPadrao.SetParent(&panDbgPadrao);
        dbgPadrao.SetAlign(tk::TAlign::Client);
        edtNota.SetParent(&tshNotaFiscal);

        cdsClienFilial.AddField("IDCHECKCLIE", wire::FieldKind::String, 1);
        // Headings are set in two ways, here on the field and below on a column title, while
        // IDCHECKCLIE gets neither.
        cdsClienFilial.AddField("NMRAZSOCCLIE", wire::FieldKind::String, 20).SetDisplayLabel("Razão Social");
        cdsClienFilial.AddField("DTFINAPUR", wire::FieldKind::String, 10);
        dtsPadrao.SetDataSet(&cdsClienFilial);
        dbgPadrao.SetDataSource(&dtsPadrao);
        dbgPadrao.Columns().Add("IDCHECKCLIE", 18);
        dbgPadrao.Columns().Add("NMRAZSOCCLIE", 218);
        dbgPadrao.Columns().Add("DTFINAPUR", 105).Title().SetCaption("Data Final Apuração");

        mnuMenu.Items().Add(mnuManutencao);
        mnuManutencao.SetCaption("&Manutenção");
        mnuManutencao.Add(mnuApurFat);
        mnuApurFat.SetCaption("Apurar &Faturamento");
        mnuApurFat.SetShortCut(tk::scCtrl | 'R');
        SetMenu(&mnuMenu);
        SetActiveControl(&medCdFilial);

        // Hooked last, so setting the active control above leaves no entry and the log starts
        // empty. The tab sheet tshNotaFiscal is not in the list, so its own events go unrecorded.
        for (tk::TWinControl* c : std::vector<tk::TWinControl*>{&panFiltro, &medCdFilial, &edtNmFilial, &pgcPadrao,
                                                                 &tshPadrao, &panDbgPadrao, &dbgPadrao, &edtNota}) {
            c->OnEnter = [this](tk::TObject& s) { log.push_back("enter " + dynamic_cast<tk::TComponent&>(s).Name()); };
            c->OnExit = [this](tk::TObject& s) { log.push_back("exit " + dynamic_cast<tk::TComponent&>(s).Name()); };
        }
    }

    // Returns the events since the previous call. The clear is needed because a moved-from vector
    // has no guaranteed content.
    std::vector<std::string> Take()
    {
        auto out = std::move(log);
        log.clear();
        return out;
    }

    // Declared before the controls and so destroyed after them: a handler that runs during
    // teardown still finds a live list.
    std::vector<std::string> log;

    // Containers are declared before what they hold, so destruction in reverse order takes each
    // child before its parent.
    tk::TPanel panFiltro{this, "panFiltro"};
    tk::TMaskEdit medCdFilial{this, "medCdFilial"};
    tk::TEdit edtNmFilial{this, "edtNmFilial"};
    tk::TSpeedButton sbtApurar{this, "sbtApurar"};
    tk::TPageControl pgcPadrao{this, "pgcPadrao"};
    tk::TTabSheet tshPadrao{this, "tshPadrao"};
    tk::TTabSheet tshNotaFiscal{this, "tshNotaFiscal"};
    tk::TPanel panDbgPadrao{this, "panDbgPadrao"};
    tk::TDBGrid dbgPadrao{this, "dbgPadrao"};
    tk::TEdit edtNota{this, "edtNota"};
    tk::TMainMenu mnuMenu{this, "mnuMenu"};
    tk::TMenuItem mnuManutencao{this, "mnuManutencao"};
    tk::TMenuItem mnuApurFat{this, "mnuApurFat"};
    tk::TClientDataSet cdsClienFilial{"cdsClienFilial"};
    tk::TDataSource dtsPadrao{"dtsPadrao"};
};

/// Installs a recording presenter for the test's lifetime.
struct DialogFixture {
    // Must precede scope, which refers to it: it is built first and outlives the installation.
    tk::RecordingDialogPresenter dialogs;
    tk::ScopedDialogPresenter scope{dialogs};
};

}  // namespace ctltest
