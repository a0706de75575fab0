// The fallbacks of ControlVisitor (toolkit/Controls.h): each kind to its base.
#include "toolkit/ComCtrls.h"
#include "toolkit/Controls.h"
#include "toolkit/DBCtrls.h"
#include "toolkit/DBGrids.h"
#include "toolkit/Forms.h"
#include "toolkit/StdCtrls.h"

namespace tk {

// Each cast selects the overload for the base class; without it the function would call itself
// without end. A visitor that overrides only this one also receives the panels, edits, grids,
// pages and forms that fall back to it.
void ControlVisitor::Visit(TWinControl& control) { Visit(static_cast<TControl&>(control)); }
void ControlVisitor::Visit(TLabel& control) { Visit(static_cast<TControl&>(control)); }
void ControlVisitor::Visit(TCustomEdit& control) { Visit(static_cast<TWinControl&>(control)); }
// This fallback takes the longest way up: to TCustomEdit, then TWinControl, then TControl. It
// stops at the first overload the visitor overrides.
void ControlVisitor::Visit(TMaskEdit& control) { Visit(static_cast<TCustomEdit&>(control)); }
void ControlVisitor::Visit(TPanel& control) { Visit(static_cast<TWinControl&>(control)); }
void ControlVisitor::Visit(TScrollBox& control) { Visit(static_cast<TWinControl&>(control)); }
void ControlVisitor::Visit(TImage& control) { Visit(static_cast<TControl&>(control)); }
void ControlVisitor::Visit(TGauge& control) { Visit(static_cast<TControl&>(control)); }
void ControlVisitor::Visit(TSpeedButton& control) { Visit(static_cast<TControl&>(control)); }
void ControlVisitor::Visit(TDBText& control) { Visit(static_cast<TControl&>(control)); }
void ControlVisitor::Visit(TDBNavigator& control) { Visit(static_cast<TWinControl&>(control)); }
void ControlVisitor::Visit(TDBGrid& control) { Visit(static_cast<TWinControl&>(control)); }
void ControlVisitor::Visit(TPageControl& control) { Visit(static_cast<TWinControl&>(control)); }
void ControlVisitor::Visit(TTabSheet& control) { Visit(static_cast<TWinControl&>(control)); }
// A new control kind needs a fallback like this one, cast to its direct base, so that visitors
// unaware of it still receive it.
void ControlVisitor::Visit(TForm& control) { Visit(static_cast<TWinControl&>(control)); }

}  // namespace tk
