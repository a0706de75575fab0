// The calculation run started by sbtApurar and mnuApurFat.
#include "screen/Cli_kvb17400.h"

namespace screen {

void TfrmApurFatGM::sbtApurarClick(tk::TObject&) {}

}  // namespace screen
