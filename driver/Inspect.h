#pragma once
// What `state` and `show` print: a control's state in one line, and a grid
// as the raster canvas of its last paint shows it.

#include <optional>
#include <string>
#include <vector>

#include "toolkit/Canvas.h"
#include "toolkit/DBGrids.h"
#include "toolkit/Object.h"

namespace driver {

/// A text in the script's quoting: "..." with \" and \\ escaped.
std::string QuoteText(const std::string& text);

/// "NAME enabled=S visible=S checked=N text="..."", with the extras of a
/// grid, a gauge or a page control. enabled and visible are the control's
/// own flags (a control on a disabled panel still says enabled=S). The text
/// is a menu item's or control's caption as stored, or an edit's text as
/// shown (a masked edit with its literals and blanks). Null for a component
/// that is not a control or a menu item.
std::optional<std::string> StateLine(const tk::TComponent& component);

/// The grid as its last paint drew it into `raster`: the titles joined by
/// " | ", then one line for each data row shown ("> " for the current row,
/// two blanks otherwise), its cells joined by " | " and " (bold)" at the end
/// of a row drawn in bold. A cell shows "[x]", "[ ]" or "[g]" for the mark
/// images imgCheck, imgUncheck and imgGray that the screen draws over it,
/// "[NAME]" for another image, and otherwise the last text drawn in it
/// (nothing for a cell cleared and left empty).
std::vector<std::string> GridLines(const tk::TDBGrid& grid, const tk::TRasterCanvas& raster);

}  // namespace driver
