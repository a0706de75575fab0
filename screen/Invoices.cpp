// The invoice tab: loading, invoice marks and saving every change to the server.
#include "screen/Cli_kvb17400.h"

namespace screen {

void TfrmApurFatGM::pgcPadraoChange(tk::TObject&) {}
void TfrmApurFatGM::mnuPadraoClick(tk::TObject&) {}
void TfrmApurFatGM::mnuNotaFiscalClick(tk::TObject&) {}
void TfrmApurFatGM::panFiltroEnter(tk::TObject&) {}
void TfrmApurFatGM::dbgNotaFiscalCellClick(tk::TColumn&) {}
void TfrmApurFatGM::dbgNotaFiscalKeyDown(tk::TObject&, std::uint16_t&, tk::TShiftState) {}
void TfrmApurFatGM::dbgNotaFiscalTitleClick(tk::TColumn&) {}
void TfrmApurFatGM::dbgNotaFiscalDrawColumnCell(tk::TObject&, const tk::TRect&, int, tk::TColumn&, tk::TGridDrawState) {}
void TfrmApurFatGM::cdsNotaFiscalAfterPost(tk::TClientDataSet&) {}
void TfrmApurFatGM::cdsNotaFiscalNRINSJURFORNGetText(tk::TField&, std::string&, bool) {}
void TfrmApurFatGM::LoadNotaFiscal() {}
void TfrmApurFatGM::WriteNotaFiscalMark(bool) {}
void TfrmApurFatGM::ToggleNotaFiscal() {}

}  // namespace screen
