/*
 * Gives a new toolbar button its flat look, hint and bounds.
 */
#include "host/ButtonFlat.h"

namespace host {

TButtonFlat::TButtonFlat(tk::TComponent* owner, std::string name) : tk::TSpeedButton(owner, std::move(name))
{
    SetFlat(true);
    SetShowHint(true);
    SetBounds(0, 3, 25, 22);
}

}  // namespace host
