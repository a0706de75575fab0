/*
 * Provides the drawing values that controls share: colour names, rectangle arithmetic, bitmaps and
 * the readable text of symbol fonts. A bitmap keeps its pixels row by row in one array sized at
 * construction, and Pixel and SetPixel check their coordinates before touching it.
 */
#include "toolkit/Graphics.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace tk {

std::string ColorToString(TColor color)
{
    // System colours first: they are what controls use by default.
    static const std::pair<TColor, const char*> names[] = {
        {clHighlight, "clHighlight"}, {clWindow, "clWindow"}, {clWindowText, "clWindowText"},
        {clBtnFace, "clBtnFace"}, {clInfoBk, "clInfoBk"}, {clGray, "clGray"},
        {clMaroon, "clMaroon"}, {clGreen, "clGreen"}, {clOlive, "clOlive"}, {clPurple, "clPurple"},
        {clTeal, "clTeal"}, {clSilver, "clSilver"}, {clRed, "clRed"}, {clLime, "clLime"},
        {clYellow, "clYellow"}, {clBlue, "clBlue"}, {clFuchsia, "clFuchsia"}, {clAqua, "clAqua"},
    };
    // The first match wins where colours share a value: clNavy comes out as "clHighlight", clWhite
    // as "clWindow" and clBtnShadow as "clGray".
    for (const auto& [c, n] : names)
        if (c == color)
            return n;
    // Room for the "#", six digits and the terminating null; the mask keeps the number to six
    // digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06X", static_cast<unsigned>(color.rgb & 0xFFFFFF));
    return buf;
}

TRect TRect::Intersect(const TRect& o) const
{
    TRect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
    // Rectangles that only touch, or lie apart, give the all-zero rectangle rather than one with
    // negative sides.
    if (r.IsEmpty())
        return TRect{};
    return r;
}

bool TRect::Covers(const TRect& inner) const
{
    return inner.left >= left && inner.top >= top && inner.right <= right && inner.bottom <= bottom;
}

// Negative sizes become 0. The pixel array is sized from the clamped members, which works because
// they are declared before it.
TBitmap::TBitmap(std::string name, int width, int height, TColor fill)
    : name_(std::move(name)), width_(std::max(0, width)), height_(std::max(0, height)),
      pixels_(static_cast<std::size_t>(width_) * height_, fill)
{
}

TBitmap TBitmap::FromRows(std::string name, const std::vector<std::string>& rows, const std::map<char, TColor>& palette)
{
    // The widest row sets the width; shorter rows stay black at their right end.
    int width = 0;
    for (const auto& r : rows)
        width = std::max(width, static_cast<int>(r.size()));
    TBitmap bmp(std::move(name), width, static_cast<int>(rows.size()), clBlack);
    for (int y = 0; y < bmp.height_; ++y)
        for (int x = 0; x < static_cast<int>(rows[y].size()); ++x) {
            auto it = palette.find(rows[y][x]);
            bmp.SetPixel(x, y, it == palette.end() ? clBlack : it->second);
        }
    return bmp;
}

TColor TBitmap::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        throw std::out_of_range("pixel outside the bitmap");
    return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

void TBitmap::SetPixel(int x, int y, TColor color)
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        throw std::out_of_range("pixel outside the bitmap");
    pixels_[static_cast<std::size_t>(y) * width_ + x] = color;
}

TColor TBitmap::DefaultTransparentColor() const
{
    // An empty bitmap has no corner pixel to read, hence the fixed colour.
    return Empty() ? clOlive : Pixel(0, height_ - 1);
}

TBitmap TBitmap::Greyed() const
{
    TBitmap out = *this;
    const TColor transparent = DefaultTransparentColor();
    for (auto& p : out.pixels_) {
        if (p == transparent)
            continue;
        // The weights add up to 100, so the result stays within 0 to 255. clSilver gives exactly
        // 192 and turns light; clRed gives 76 and turns dark.
        const int luminance = (p.R() * 30 + p.G() * 59 + p.B() * 11) / 100;
        p = luminance < 192 ? clBtnShadow : clBtnHighlight;
    }
    return out;
}

bool IsSymbolFont(const TFont& font)
{
    return font.name == "Monotype Sorts" || font.name == "Wingdings" || font.name == "ZapfDingbats";
}

std::string VisibleText(const std::string& text, const TFont& font)
{
    if (!IsSymbolFont(font))
        return text;
    std::string out;
    for (const char c : text) {
        // Plain char may be signed; the cast keeps bytes from 0x80 up out of the range test, so
        // they are copied unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (u > 0x20 && u < 0x7F) {
            // U+2701..U+275E: three bytes of UTF-8.
            const unsigned code = 0x2700 + (u - 0x20);
            // Example: "3" is 0x33, which gives code 0x2713 and the bytes E2 9C 93.
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace tk
