#pragma once
// The host's toolbar button and page control.

#include <string>

#include "toolkit/ComCtrls.h"
#include "toolkit/StdCtrls.h"

namespace host {

/// A flat speed button, as the host's toolbars use them: 25 x 22, flat, its
/// hint shown as a tooltip.
class TButtonFlat : public tk::TSpeedButton {
public:
    explicit TButtonFlat(tk::TComponent* owner = nullptr, std::string name = {});
};

/// The host's page control: the toolkit's, with SetActivePage taking a
/// sheet by reference as the screens call it.
class TCustomPageControl98 : public tk::TPageControl {
public:
    using tk::TPageControl::TPageControl;
    using tk::TPageControl::SetActivePage;
    void SetActivePage(tk::TTabSheet& sheet) { tk::TPageControl::SetActivePage(&sheet); }
};

}  // namespace host
