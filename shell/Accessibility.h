#pragma once
// What assistive technology reads of the mirrored screen (Qt's QAccessible):
// every control's widget carries an accessible name (its caption, else its
// hint, else the label on its left, else the page it sits on, else its name)
// and, for a hint, a description; a grid is a table whose rows are the data
// set's records and whose cells are the fields as the grid shows them (read
// under the data set's draw-row scope, so the cursor never moves).

#include <QWidget>

namespace tk {
class TControl;
}

namespace shell {

/// The name a control's widget gets.
QString AccessibleNameOf(const tk::TControl& control);
/// Names the widget of a control (and describes it by its hint).
void NameForAccessibility(const tk::TControl& control, QWidget& widget);
/// Makes QAccessible present the grids as tables (once per process).
void InstallAccessibleGrids();

}  // namespace shell
