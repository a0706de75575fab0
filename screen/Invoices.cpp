// The invoice tab: loading, invoice marks and saving every change to the server.
#include "host/Consiste.h"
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
void TfrmApurFatGM::LoadNotaFiscal()
{
    const std::string cdFilial = cdsClienFilial.FieldByName("CDFILIAL").AsString();
    const std::string nrApuracFat = cdsClienFilial.FieldByName("NRAPURACFAT").AsString();
    cdsNotaFiscal.LoadFromPacket(host::CheckResultServ(
        Server().GetNotaFiscal(Branch(), cdsParamFilial.FieldByName("CDEMPRATAC").AsString(),
                               cdsClienFilial.FieldByName("DTINIAPUR").AsDateTime(),
                               cdsClienFilial.FieldByName("DTFINAPUR").AsDateTime(), cdFilial, nrApuracFat),
        true, 0));
    // Marks made on this list attach its invoices to the client it was
    // loaded for, whichever client row is current when they are made.
    nfCdFilial_ = cdFilial;
    nfNrApuracFat_ = nrApuracFat;
}
void TfrmApurFatGM::WriteNotaFiscalMark(bool) {}
void TfrmApurFatGM::ToggleNotaFiscal() {}

}  // namespace screen
