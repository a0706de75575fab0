// Client selection marks and the clients grid's drawing, column and key handling.
#include "screen/Cli_kvb17400.h"

namespace screen {

void TfrmApurFatGM::AlteraCheck() {}
void TfrmApurFatGM::dbgPadraoCellClick(tk::TColumn&) {}
void TfrmApurFatGM::dbgPadraoKeyDown(tk::TObject&, std::uint16_t&, tk::TShiftState) {}
void TfrmApurFatGM::dbgPadraoTitleClick(tk::TColumn&) {}
void TfrmApurFatGM::cdsClienFilialIDCHECKCLIEChange(tk::TField&) {}
void TfrmApurFatGM::cdsClienFilialIDCHECKCLIEGetText(tk::TField&, std::string&, bool) {}
void TfrmApurFatGM::cdsClienFilialBeforeCancel(tk::TClientDataSet&) {}
void TfrmApurFatGM::cdsClienFilialAfterPost(tk::TClientDataSet&) {}
void TfrmApurFatGM::cdsClienFilialBeforeInsert(tk::TClientDataSet&) {}
void TfrmApurFatGM::dbgPadraoDrawColumnCell(tk::TObject&, const tk::TRect&, int, tk::TColumn&, tk::TGridDrawState) {}
void TfrmApurFatGM::dbgPadraoColEnter(tk::TObject&) {}
void TfrmApurFatGM::dbgPadraoKeyPress(tk::TObject& sender, char32_t& key) { TfrmPadraoGrid::dbgPadraoKeyPress(sender, key); }

}  // namespace screen
