/*
 * Makes the toolbar bitmaps from drawings written as rows of characters. Art holds the drawings by
 * name and Palette gives each character its colour; HostGlyph looks a name up in the first and
 * hands its rows, with the second, to the bitmap class. HostGlyphNames reads the same table, so a
 * drawing added to Art can be both listed and fetched with no further change. Both tables are
 * built on first use and stay constant afterwards.
 */
#include "host/Glyphs.h"

#include <map>

#include "toolkit/Exceptions.h"

namespace host {

namespace {

// '.' background (olive, transparent), 'k' black, 'w' white, 'g' grey,
// 'r' red, 'G' green, 'b' blue, 'y' yellow.
const std::map<char, tk::TColor>& Palette()
{
    // A character used in a drawing needs an entry here to have a colour. Case matters: 'g' is
    // grey and 'G' is green. Red and blue are the dark shades, maroon and navy. As a local static
    // the map is built once, on the first call, so it does not depend on the order in which other
    // files' globals are initialised.
    static const std::map<char, tk::TColor> palette = {
        {'.', tk::clOlive}, {'k', tk::clBlack}, {'w', tk::clWhite}, {'g', tk::clGray},
        {'r', tk::clMaroon}, {'G', tk::clGreen}, {'b', tk::clNavy}, {'y', tk::clYellow},
    };
    return palette;
}

// One drawing: 16 rows of 16 characters for those below. The name is a bare pointer that is never
// freed, so it has to be a string literal or something else that lasts as long as the table.
struct GlyphArt {
    const char* name;
    std::vector<std::string> rows;
};

const std::vector<GlyphArt>& Art()
{
    // Each string is one row, from the top down. In "confirmar" the third row has its single 'G'
    // after twelve dots, the upper tip of the check mark. Ten of these names are the ones the grid
    // form's toolbar asks for, so a name changed here has to be changed there too. When a drawing
    // is altered, its rows must keep equal lengths.
    static const std::vector<GlyphArt> art = {
        {"alterar", {  // a pencil over a sheet
            "................", "...........kk...", "..........kyyk..", ".........kyyk...",
            "..kkkkkkkyyk....", "..kwwwwwkyk.....", "..kwwwwkyk......", "..kwwwkkk.......",
            "..kwwwkk.k......", "..kwwwwwwk......", "..kwwwwwwk......", "..kwwwwwwk......",
            "..kwwwwwwk......", "..kwwwwwwk......", "..kkkkkkkk......", "................"}},
        {"confirmar", {  // a green check mark
            "................", "................", "............G...", "...........GG...",
            "..........GGG...", ".........GGG....", "..G.....GGG.....", "..GG...GGG......",
            "..GGG.GGG.......", "...GGGGG........", "....GGG.........", ".....G..........",
            "................", "................", "................", "................"}},
        {"cancelar", {  // a red cross
            "................", "................", "...rr......rr...", "...rrr....rrr...",
            "....rrr..rrr....", ".....rrrrrr.....", "......rrrr......", "......rrrr......",
            ".....rrrrrr.....", "....rrr..rrr....", "...rrr....rrr...", "...rr......rr...",
            "................", "................", "................", "................"}},
        {"incluir", {  // a sheet with a plus
            "................", "..kkkkkkk.......", "..kwwwwwkk......", "..kwwwwwkwk.....",
            "..kwwwwwkkkk....", "..kwwwwwwwwk....", "..kwwwwwGGGGG...", "..kwwwwwGGGGG...",
            "..kwwwGGGGGGGGG.", "..kwwwGGGGGGGGG.", "..kwwwwwGGGGG...", "..kwwwwwGGGGG...",
            "..kwwwwwwwwk....", "..kkkkkkkkkk....", "................", "................"}},
        {"excluir", {  // a sheet with a minus
            "................", "..kkkkkkk.......", "..kwwwwwkk......", "..kwwwwwkwk.....",
            "..kwwwwwkkkk....", "..kwwwwwwwwk....", "..kwwwwwwwwk....", "..kwwwwwwwwk....",
            "..kwwwrrrrrrrrr.", "..kwwwrrrrrrrrr.", "..kwwwwwwwwk....", "..kwwwwwwwwk....",
            "..kwwwwwwwwk....", "..kkkkkkkkkk....", "................", "................"}},
        {"imprimir", {  // a printer
            "................", "....kkkkkkkk....", "....kwwwwwwk....", "....kwkkkkwk....",
            "....kwwwwwwk....", "..kkkkkkkkkkkk..", ".kggggggggggggk.", ".kggggggggggGgk.",
            ".kggggggggggggk.", ".kkkkkkkkkkkkkk.", ".kgkwwwwwwwwkgk.", "...kwkkkkkkwk...",
            "...kwwwwwwwwk...", "...kkkkkkkkkk...", "................", "................"}},
        {"ajuda", {  // a question mark
            "................", ".....bbbbbb.....", "....bbbbbbbb....", "...bbb....bbb...",
            "...bbb....bbb...", "..........bbb...", ".........bbb....", "........bbb.....",
            ".......bbb......", ".......bbb......", ".......bbb......", "................",
            ".......bbb......", ".......bbb......", "................", "................"}},
        {"fechar", {  // an open door with an arrow
            "................", "...kkkkkkkkk....", "...kgggggggk....", "...kgkkkkkgk....",
            "...kgkwwwkgk....", "...kgkwwwkgk....", "...kgkwwwkgk.r..", "...kgkwwwkgkrr..",
            "...kgkwwwkgrrrrr", "...kgkwwwkgkrr..", "...kgkwwwkgk.r..", "...kgkwwwkgk....",
            "...kgkkkkkgk....", "...kkkkkkkkk....", "................", "................"}},
        {"localizar", {  // a magnifier over a list
            "................", ".kkkkkkkkk......", ".kwwwwwwwk......", ".kwkkkkkwk......",
            ".kwwwwwwwk......", ".kwkkkk.kkk.....", ".kwwww.kwwwk....", ".kwkk.kwwwwwk...",
            ".kwww.kwwwwwk...", ".kkkk.kwwwwwk...", "......kwwwwwk...", ".......kwwwk....",
            "........kkkkk...", "............kkk.", ".............kk.", "................"}},
        {"atualizar", {  // two turning arrows
            "................", "......GGGG......", "....GG....GG.G..", "...G........GG..",
            "..G........GGG..", "..G.......GGGG..", "..G.............", "................",
            ".............G..", "..GGGG.......G..", "..GGG........G..", "..GG........G...",
            "..G.GG....GG....", "......GGGG......", "................", "................"}},
        {"pesquisar", {  // a magnifier
            "................", "....kkkkk.......", "...kwwwwwk......", "..kwwwwwwwk.....",
            "..kwwwwwwwk.....", "..kwwwwwwwk.....", "..kwwwwwwwk.....", "...kwwwwwk......",
            "....kkkkkkk.....", "..........kk....", "...........kk...", "............kk..",
            ".............kk.", "..............k.", "................", "................"}},
    };
    // The reference stays valid until the program ends, so callers can walk the table without
    // copying the drawings.
    return art;
}

}  // namespace

tk::TBitmap HostGlyph(std::string_view name)
{
    // Names compare exactly, case included, and the first match ends the search. A new bitmap is
    // made on each call, with "glyph:" put before its name, as in "glyph:ajuda". A linear scan is
    // enough for eleven entries.
    for (const auto& glyph : Art())
        if (name == glyph.name)
            return tk::TBitmap::FromRows(std::string("glyph:") + glyph.name, glyph.rows, Palette());
    // An unknown or empty name ends here instead of giving an empty bitmap, so a misspelling shows
    // up at once and not as a blank button. The view is turned into a string first because it
    // cannot be joined to the text with + directly.
    throw tk::Exception("no host glyph named '" + std::string(name) + "'");
}

std::vector<std::string> HostGlyphNames()
{
    // Copies in table order, which the caller may keep or change freely. HostGlyph accepts each of
    // them, so walking this list reaches every drawing.
    std::vector<std::string> names;
    for (const auto& glyph : Art())
        names.emplace_back(glyph.name);
    return names;
}

}  // namespace host
