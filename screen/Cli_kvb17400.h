#pragma once
// "Cálculo da Apuração (Gestão Mista)": the billing calculation for clients
// under mixed management. The screen keeps its working data in in-memory
// tables filled by the application server object "KVB17400.rdmApurFatGM";
// it decides which client needs which server procedure, keeps each client's
// calculation-control record in line with the period shown, and enforces the
// period rules and the marks.
//
// Handlers are grouped by concern:
//   Cli_kvb17400.cpp          construction, module state, lifecycle, server access
//   Cli_kvb17400Layout.cpp    components, tables, fields, catalogue and wiring
//   BranchPeriods.cpp         branch box, client load, period preparation,
//                             period checks, command enabling
//   Selection.cpp             client marks and the clients grid
//   ControlRecords.cpp        GravaCtrlApurFat
//   Calculation.cpp           the calculation run
//   Invoices.cpp              the invoice tab, invoice marks and saving

#include <cstdint>
#include <string>

#include "wire/ServerObject.h"
#include "host/ADOIBQuery.h"
#include "host/BtnPesquisa.h"
#include "host/ButtonFlat.h"
#include "host/Frmpadrgrid.h"
#include "host/NetConnection.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/DBGrids.h"
#include "toolkit/DataSet.h"
#include "toolkit/Menus.h"
#include "toolkit/StdCtrls.h"

namespace screen {

class TfrmApurFatGM;

// Module state: one copy per loaded module, shared by every instance of the
// screen. ModuleLoad sets the load defaults; ModuleUnload releases the strings.
extern TfrmApurFatGM* frmApurFatGM;
extern bool boIdCriado;
extern bool boInsert;
extern bool boInsere;
extern bool boVerifca;
extern bool boPrimeira;
extern int inChecked;
extern std::string stParam;
extern std::string stCheck;

void ModuleLoad();
void ModuleUnload();

/// The entries the shell calls (exported by the module as IniProc and
/// CriaApurMista).
void IniProc();
void CriaApurMista();

/// The two ways the control-record operation is used: after a mark change
/// or on the invoice tab (the row receives a new key), and in the
/// calculation run (the number goes to the caller).
enum class CtrlApurVariant { WriteBack, Run };

class TfrmApurFatGM : public host::TfrmPadraoGrid {
public:
    explicit TfrmApurFatGM(tk::TComponent* owner = nullptr);
    ~TfrmApurFatGM() override;

    // Lifecycle.
    void FormCreate(tk::TObject& sender) override;
    void FormShow(tk::TObject& sender);
    void FormActivate(tk::TObject& sender);
    void FormClose(tk::TObject& sender, tk::TCloseAction& action) override;
    void netApurFatGMBeforeConnect(tk::TObject& sender);

    // Branch selection and client loading.
    void medCdFilialEnter(tk::TObject& sender);
    void medCdFilialChange(tk::TObject& sender);
    void medCdFilialExit(tk::TObject& sender);
    void btpFilialBeforePesq(tk::TObject& sender, bool& canSearch);
    void btpFilialAfterPesq(tk::TObject& sender);
    void sbtVerificarClick(tk::TObject& sender);

    // Period preparation.
    void cdsClienFilialAfterOpen(tk::TClientDataSet& dataSet);
    void cdsClienFilialAfterScroll(tk::TClientDataSet& dataSet);

    // Period editing and validation.
    void Vd_DataInicial(bool required);
    void Vd_DataFinal(bool required);
    void cdsClienFilialBeforePost(tk::TClientDataSet& dataSet);
    void sbtAlterarClick(tk::TObject& sender) override;
    void sbtConfirmarClick(tk::TObject& sender) override;
    void cdsClienFilialDTINIAPURSetText(tk::TField& sender, const std::string& text);
    void cdsClienFilialDTFINAPURSetText(tk::TField& sender, const std::string& text);
    void cdsClienFilialNRINSJURCLIEGetText(tk::TField& sender, std::string& text, bool displayText);

    // Command enabling.
    void dtsPadraoStateChange(tk::TDataSource& sender) override;

    // Client selection marks.
    void AlteraCheck();
    void dbgPadraoCellClick(tk::TColumn& column);
    void dbgPadraoKeyDown(tk::TObject& sender, std::uint16_t& key, tk::TShiftState shift) override;
    void dbgPadraoTitleClick(tk::TColumn& column);
    void cdsClienFilialIDCHECKCLIEChange(tk::TField& sender);
    void cdsClienFilialIDCHECKCLIEGetText(tk::TField& sender, std::string& text, bool displayText);
    void cdsClienFilialBeforeCancel(tk::TClientDataSet& dataSet);
    void cdsClienFilialAfterPost(tk::TClientDataSet& dataSet);
    void cdsClienFilialBeforeInsert(tk::TClientDataSet& dataSet);

    // Client grid presentation.
    void dbgPadraoDrawColumnCell(tk::TObject& sender, const tk::TRect& rect, int dataCol, tk::TColumn& column,
                                 tk::TGridDrawState state);
    void dbgPadraoColEnter(tk::TObject& sender);
    void dbgPadraoKeyPress(tk::TObject& sender, char32_t& key) override;

    // Calculation control records and the calculation run.
    /// Brings the current client's control record in line with the row.
    /// Returns the control number as the server left it (run variant); the
    /// write-back variant returns the row's number after the operation.
    std::string GravaCtrlApurFat(CtrlApurVariant variant);
    void sbtApurarClick(tk::TObject& sender);

    // Invoice tab loading.
    void pgcPadraoChange(tk::TObject& sender);
    void mnuPadraoClick(tk::TObject& sender);
    void mnuNotaFiscalClick(tk::TObject& sender);
    void panFiltroEnter(tk::TObject& sender);

    // Invoice marks and saving.
    void dbgNotaFiscalCellClick(tk::TColumn& column);
    void dbgNotaFiscalKeyDown(tk::TObject& sender, std::uint16_t& key, tk::TShiftState shift);
    void dbgNotaFiscalTitleClick(tk::TColumn& column);
    void dbgNotaFiscalDrawColumnCell(tk::TObject& sender, const tk::TRect& rect, int dataCol, tk::TColumn& column,
                                     tk::TGridDrawState state);
    void cdsNotaFiscalAfterPost(tk::TClientDataSet& dataSet);
    void cdsNotaFiscalNRINSJURFORNGetText(tk::TField& sender, std::string& text, bool displayText);

    /// The application server object behind `netApurFatGM`.
    wire::IrdmApurFatGM& Server() { return netApurFatGM.AppServer(); }

    // Screen state.
    std::string stLancNFAF;

    // Tables, the branch query, the data sources and the connection. They
    // come before the controls so that every control bound to them goes
    // first when the screen is destroyed.
    tk::TClientDataSet cdsClienFilial{"cdsClienFilial"};
    tk::TClientDataSet cdsNotaFiscal{"cdsNotaFiscal"};
    tk::TClientDataSet cdsDtApuracao{"cdsDtApuracao"};
    tk::TClientDataSet cdsDtApurBloq{"cdsDtApurBloq"};
    tk::TClientDataSet cdsApurCliente{"cdsApurCliente"};
    tk::TClientDataSet cdsParamFilial{"cdsParamFilial"};
    tk::TClientDataSet cdsFiliFatur{"cdsFiliFatur"};
    tk::TClientDataSet cdsDespesa{"cdsDespesa"};
    host::TADOIBQuery qryFilial{"qryFilial"};
    tk::TDataSource dtsNotaFiscal{"dtsNotaFiscal"};
    tk::TDataSource dtsFilial{"dtsFilial"};

    host::TNetConnection netApurFatGM;

    // Components this screen adds to the base form, in layout order.
    host::TButtonFlat sbtApurar;

    tk::TPanel panFiltro;
    tk::TLabel lblFilial;
    tk::TMaskEdit medCdFilial;
    host::TBtnPesquisa btpFilial;
    tk::TEdit edtNmFilial;
    tk::TImage imgGray;
    tk::TImage imgUncheck;
    tk::TImage imgCheck;

    tk::TTabSheet tshNotaFiscal;
    tk::TPanel Panel1;
    tk::TScrollBox ScrollBox1;
    tk::TDBGrid dbgNotaFiscal;

    tk::TPanel panStatus;
    tk::TGauge gauApuracao;
    tk::TLabel lblNmCliente;

    tk::TMenuItem mnuPadrao;
    tk::TMenuItem mnuNotaFiscal;
    tk::TMenuItem N2;
    tk::TMenuItem N1;
    tk::TMenuItem mnuDescCred;
    tk::TMenuItem mnuDescApur;
    tk::TMenuItem mnuCredito;
    tk::TMenuItem mnuApurFat;

private:
    // Layout and wiring (Cli_kvb17400Layout.cpp).
    void CreateComponents();
    void DeclareTables();
    void FillCatalogue();
    void WireEvents();

    // Shared steps.
    /// Enables or disables the calculate command: the button, then the menu
    /// item copies the button's state.
    void SetApurarEnabled(bool enabled);
    /// Repaints the screen window between the steps of a long walk (the
    /// toolkit throttles the paints).
    static void RepaintScreen();
    /// The control's text as the branch of a server call, read afresh.
    std::string Branch() const { return medCdFilial.Text(); }
    /// Loads cdsNotaFiscal for the current client row and remembers the key
    /// it was loaded for.
    void LoadNotaFiscal();
    /// Writes a mark (or its removal) into the current invoice row.
    void WriteNotaFiscalMark(bool mark);
    void ToggleNotaFiscal();

    // The client key the invoice list was loaded for: marks attach invoices
    // to this key, whatever client row is current when they are made.
    std::string nfCdFilial_;
    std::string nfNrApuracFat_;
};

}  // namespace screen
