// Construction, module state, the two entries and the lifecycle of the
// billing calculation screen.
#include "screen/Cli_kvb17400.h"

#include "host/Application.h"
#include "host/Consiste.h"
#include "host/Settings.h"
#include "toolkit/Exceptions.h"

namespace screen {

// Constant-initialized: the module's load defaults run from the loader,
// possibly before any dynamic initialization of this file.
constinit TfrmApurFatGM* frmApurFatGM = nullptr;
constinit bool boIdCriado = false;
constinit bool boInsert = false;
constinit bool boInsere = false;
constinit bool boVerifca = false;
constinit bool boPrimeira = true;
constinit int inChecked = 0;
// Not every compiler takes a string's constructor as constant, so the two
// strings are initialized first of everything in the module instead (the
// load defaults write stParam).
__attribute__((init_priority(101))) std::string stParam;
__attribute__((init_priority(101))) std::string stCheck;

void ModuleLoad()
{
    // boInsere, inChecked and stCheck are not set here: they start as the
    // module's fresh data (false, 0 and empty).
    stParam = std::string(1, 'T');  // "T", spelt so to spare GCC 12 a false -Wrestrict
    boIdCriado = false;
    boInsert = false;
    boVerifca = false;
    boPrimeira = true;
}

void ModuleUnload()
{
    std::string().swap(stCheck);
    std::string().swap(stParam);
}

namespace {

// The hourglass for the time the screen is created and shown; the default
// cursor comes back on every path, also when creating fails.
class WaitCursor {
public:
    WaitCursor() { host::Application().SetCursor(tk::TCursor::HourGlass); }
    ~WaitCursor() { host::Application().SetCursor(tk::TCursor::Default); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

void IniProc() { CriaApurMista(); }

void CriaApurMista()
{
    WaitCursor wait;
    // The screen exists at most once. boIdCriado is set only after a
    // successful creation, so a failed one is tried again on the next call.
    // An instance the application destroyed without closing it (at shutdown)
    // has cleared frmApurFatGM: then a new one is made too.
    if (!boIdCriado || frmApurFatGM == nullptr) {
        frmApurFatGM = &host::Application().CreateForm<TfrmApurFatGM>();
        boIdCriado = true;
    }
    frmApurFatGM->SetWindowState(tk::TWindowState::Normal);
    frmApurFatGM->Show();
}

TfrmApurFatGM::TfrmApurFatGM(tk::TComponent* owner)
    : host::TfrmPadraoGrid(owner, "frmApurFatGM"),
      netApurFatGM(this, "netApurFatGM"),
      sbtApurar(this, "sbtApurar"),
      panFiltro(this, "panFiltro"),
      lblFilial(this, "lblFilial"),
      medCdFilial(this, "medCdFilial"),
      btpFilial(this, "btpFilial"),
      edtNmFilial(this, "edtNmFilial"),
      imgGray(this, "imgGray"),
      imgUncheck(this, "imgUncheck"),
      imgCheck(this, "imgCheck"),
      tshNotaFiscal(this, "tshNotaFiscal"),
      Panel1(this, "Panel1"),
      ScrollBox1(this, "ScrollBox1"),
      dbgNotaFiscal(this, "dbgNotaFiscal"),
      panStatus(this, "panStatus"),
      gauApuracao(this, "gauApuracao"),
      lblNmCliente(this, "lblNmCliente"),
      mnuPadrao(this, "mnuPadrao"),
      mnuNotaFiscal(this, "mnuNotaFiscal"),
      N2(this, "N2"),
      N1(this, "N1"),
      mnuDescCred(this, "mnuDescCred"),
      mnuDescApur(this, "mnuDescApur"),
      mnuCredito(this, "mnuCredito"),
      mnuApurFat(this, "mnuApurFat")
{
    DeclareTables();
    CreateComponents();
    FillCatalogue();
    WireEvents();
}

TfrmApurFatGM::~TfrmApurFatGM()
{
    // Observers hear of the end while every part is still whole.
    NotifyDestroyed();
    if (frmApurFatGM == this)
        frmApurFatGM = nullptr;
    // The base form's data source outlives this screen's table: unbind it
    // here, while nothing of the screen can hear it any more.
    dtsPadrao.OnStateChange = nullptr;
    dtsPadrao.SetDataSet(nullptr);
}

void TfrmApurFatGM::FormCreate(tk::TObject& sender)
{
    TfrmPadraoGrid::FormCreate(sender);
    netApurFatGM.SetConnected(true);
    // A cancelled row change runs the same bookkeeping as a posted one.
    cdsClienFilial.OnAfterCancel = [this](tk::TClientDataSet& dataSet) { cdsClienFilialAfterPost(dataSet); };
    cdsClienFilial.FieldByName("DTINIAPUR").SetEditMask(host::DateMask());
    cdsClienFilial.FieldByName("DTFINAPUR").SetEditMask(host::DateMask());
    // Tag bit 1: the clients grid refuses typing into these columns.
    cdsClienFilial.FieldByName("NRINSJURCLIE").SetTag(1);
    cdsClienFilial.FieldByName("NMRAZSOCCLIE").SetTag(1);
    boPrimeira = true;
    boVerifca = false;
    // Both stay visible; they follow the current client (principal clients only).
    mnuNotaFiscal.SetEnabled(false);
    tshNotaFiscal.SetEnabled(false);
}

void TfrmApurFatGM::FormShow(tk::TObject&)
{
    lblFilial.SetEnabled(!host::ModuFili());
    medCdFilial.SetEnabled(!host::ModuFili());
    btpFilial.SetEnabled(!host::ModuFili());
    medCdFilial.SetText(host::FiliProcFat());
    if (host::ModuFili())
        return;
    qryFilial.Close();
    qryFilial.ParamByName("P_FILIAL").SetAsString(host::FiliProcFat());
    qryFilial.ParamByName("P_TFILIAL").SetAsString("");
    qryFilial.Open();
    // A default branch the branch table does not hold leaves the name empty.
    edtNmFilial.SetText(qryFilial.IsEmpty() ? std::string() : qryFilial.FieldByName("NMFILIAL").AsString());
}

void TfrmApurFatGM::FormActivate(tk::TObject&)
{
    const tk::TClientDataSet* clients = dtsPadrao.DataSet();
    if (!host::ModuFili() || (clients && !clients->IsEmpty()))
        return;
    // With the branch fixed by the host the clients load at once. A failed
    // check has shown its message and ends this handler only: the window
    // stays open and the next activation tries again.
    try {
        medCdFilialExit(medCdFilial);
    } catch (const tk::EAbort&) {
    }
}

void TfrmApurFatGM::FormClose(tk::TObject& sender, tk::TCloseAction& action)
{
    boIdCriado = false;
    netApurFatGM.SetConnected(false);
    TfrmPadraoGrid::FormClose(sender, action);
}

void TfrmApurFatGM::netApurFatGMBeforeConnect(tk::TObject&)
{
    netApurFatGM.SetHost(host::WebURL());
    netApurFatGM.SetPort(host::WebPort());
}

void TfrmApurFatGM::SetApurarEnabled(bool enabled)
{
    sbtApurar.SetEnabled(enabled);
    mnuApurFat.SetEnabled(sbtApurar.Enabled());
}

void TfrmApurFatGM::RepaintScreen()
{
    if (frmApurFatGM)
        frmApurFatGM->Repaint();
}

}  // namespace screen
