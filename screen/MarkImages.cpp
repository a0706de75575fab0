// The screen's own bitmaps: the mark images and the calculate glyph.
#include "screen/MarkImages.h"

#include <string>
#include <utility>
#include <vector>

namespace screen {

namespace {

constexpr int kSize = 16;

// A 13 x 13 check box at (1, 1) with the classic sunken frame: grey and
// black on the top and left edges, white and silver on the bottom and right.
tk::TBitmap Box(std::string name, tk::TColor face)
{
    tk::TBitmap bitmap(std::move(name), kSize, kSize, kMarkBackground);
    constexpr int first = 1;
    constexpr int last = 13;
    for (int i = first; i <= last; ++i) {
        bitmap.SetPixel(i, first, tk::clGray);
        bitmap.SetPixel(first, i, tk::clGray);
        bitmap.SetPixel(i, last, tk::clWhite);
        bitmap.SetPixel(last, i, tk::clWhite);
    }
    for (int i = first + 1; i <= last - 1; ++i) {
        bitmap.SetPixel(i, first + 1, tk::clBlack);
        bitmap.SetPixel(first + 1, i, tk::clBlack);
        bitmap.SetPixel(i, last - 1, tk::clSilver);
        bitmap.SetPixel(last - 1, i, tk::clSilver);
    }
    for (int y = first + 2; y <= last - 2; ++y)
        for (int x = first + 2; x <= last - 2; ++x)
            bitmap.SetPixel(x, y, face);
    return bitmap;
}

// The check mark inside the box: a short stroke down to the right, then a
// long one up to the right.
void Check(tk::TBitmap& bitmap, tk::TColor color)
{
    static const std::vector<std::pair<int, std::vector<int>>> rows = {
        {4, {10}},
        {5, {9, 10}},
        {6, {4, 8, 9, 10}},
        {7, {4, 5, 7, 8, 9}},
        {8, {4, 5, 6, 7, 8}},
        {9, {5, 6, 7}},
        {10, {6}},
    };
    for (const auto& [y, xs] : rows)
        for (int x : xs)
            bitmap.SetPixel(x, y, color);
}

}  // namespace

tk::TBitmap GrayMarkBitmap()
{
    tk::TBitmap bitmap = Box("imgGray", tk::clSilver);
    Check(bitmap, tk::clGray);
    return bitmap;
}

tk::TBitmap UncheckMarkBitmap() { return Box("imgUncheck", tk::clWhite); }

tk::TBitmap CheckMarkBitmap()
{
    tk::TBitmap bitmap = Box("imgCheck", tk::clWhite);
    Check(bitmap, tk::clBlack);
    return bitmap;
}

tk::TBitmap ApurarGlyph()
{
    // '.' background, 'K' outline, 'W' paper, 'N' the summation sign.
    static const std::vector<std::string> rows = {
        "................",
        "..KKKKKKKK......",
        "..KWWWWWWKK.....",
        "..KWWWWWWKWK....",
        "..KWWWWWWKKKK...",
        "..KWNNNNNNWWK...",
        "..KWWNWWWNWWK...",
        "..KWWWNWWWWWK...",
        "..KWWWWNWWWWK...",
        "..KWWWNWWWWWK...",
        "..KWWNWWWNWWK...",
        "..KWNNNNNNWWK...",
        "..KWWWWWWWWWK...",
        "..KWWWWWWWWWK...",
        "..KKKKKKKKKKK...",
        "................",
    };
    const tk::TBitmap enabled = tk::TBitmap::FromRows(
        "sbtApurar", rows,
        {{'.', kMarkBackground}, {'K', tk::clBlack}, {'W', tk::clWhite}, {'N', tk::clNavy}});
    const tk::TBitmap disabled = enabled.Greyed();
    tk::TBitmap both("sbtApurar", 2 * kSize, kSize, kMarkBackground);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            both.SetPixel(x, y, enabled.Pixel(x, y));
            both.SetPixel(kSize + x, y, disabled.Pixel(x, y));
        }
    return both;
}

}  // namespace screen
