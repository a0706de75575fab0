#pragma once
// The host's own 16 x 16 toolbar glyphs. Each has an olive background
// (red 128, green 128, blue 0) in its bottom-left pixel, which buttons and
// grids treat as transparent; the disabled look is the toolkit's greyed copy.

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/Graphics.h"

namespace host {

/// The glyph of a command: "alterar", "confirmar", "cancelar", "incluir",
/// "excluir", "imprimir", "ajuda", "fechar", "localizar", "atualizar",
/// "pesquisar". Raises tk::Exception for another name.
tk::TBitmap HostGlyph(std::string_view name);
/// The names HostGlyph knows.
std::vector<std::string> HostGlyphNames();

}  // namespace host
