// The calculation-control record operation GravaCtrlApurFat.
#include "screen/Cli_kvb17400.h"

namespace screen {

std::string TfrmApurFatGM::GravaCtrlApurFat(CtrlApurVariant) { return {}; }

}  // namespace screen
