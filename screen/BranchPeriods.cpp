// Branch box, client load, period preparation, period checks and command
// enabling of the billing calculation screen.
#include "screen/Cli_kvb17400.h"

namespace screen {

void TfrmApurFatGM::medCdFilialEnter(tk::TObject&) {}
void TfrmApurFatGM::medCdFilialChange(tk::TObject&) {}
void TfrmApurFatGM::medCdFilialExit(tk::TObject&) {}
void TfrmApurFatGM::btpFilialBeforePesq(tk::TObject&, bool&) {}
void TfrmApurFatGM::btpFilialAfterPesq(tk::TObject&) {}
void TfrmApurFatGM::sbtVerificarClick(tk::TObject&) {}
void TfrmApurFatGM::cdsClienFilialAfterOpen(tk::TClientDataSet&) {}
void TfrmApurFatGM::cdsClienFilialAfterScroll(tk::TClientDataSet&) {}
void TfrmApurFatGM::Vd_DataInicial(bool) {}
void TfrmApurFatGM::Vd_DataFinal(bool) {}
void TfrmApurFatGM::cdsClienFilialBeforePost(tk::TClientDataSet&) {}
void TfrmApurFatGM::sbtAlterarClick(tk::TObject&) {}
void TfrmApurFatGM::sbtConfirmarClick(tk::TObject&) {}
void TfrmApurFatGM::cdsClienFilialDTINIAPURSetText(tk::TField&, const std::string&) {}
void TfrmApurFatGM::cdsClienFilialDTFINAPURSetText(tk::TField&, const std::string&) {}
void TfrmApurFatGM::cdsClienFilialNRINSJURCLIEGetText(tk::TField&, std::string&, bool) {}
void TfrmApurFatGM::dtsPadraoStateChange(tk::TObject&) {}

}  // namespace screen
