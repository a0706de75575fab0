#pragma once
// The screen's own 16 x 16 bitmaps: the three mark images the grids draw
// into their mark cells, and the glyph of the calculate button. Every one
// has an olive background (red 128, green 128, blue 0), which the grids and
// buttons treat as transparent.

#include "toolkit/Graphics.h"

namespace screen {

/// The transparent background of the screen's bitmaps.
inline constexpr tk::TColor kMarkBackground = tk::clOlive;

/// A grey box holding a grey check mark: a client that cannot be marked.
tk::TBitmap GrayMarkBitmap();
/// A white box with a sunken frame, empty: not marked.
tk::TBitmap UncheckMarkBitmap();
/// The same white box holding a black check mark: marked.
tk::TBitmap CheckMarkBitmap();
/// The calculate button's glyph: a document with a summation sign, as two
/// 16 x 16 glyphs side by side (enabled, then the greyed disabled look).
tk::TBitmap ApurarGlyph();

}  // namespace screen
