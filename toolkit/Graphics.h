#pragma once
// Colours, fonts, rectangles and bitmaps.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "toolkit/Object.h"

namespace tk {

/// An RGB colour. The system colours are fixed values here: the headless
/// model has no desktop theme, and front ends may map them to their own.
struct TColor {
    std::uint32_t rgb = 0;  ///< 0xRRGGBB

    constexpr std::uint8_t R() const { return static_cast<std::uint8_t>(rgb >> 16); }
    constexpr std::uint8_t G() const { return static_cast<std::uint8_t>(rgb >> 8); }
    constexpr std::uint8_t B() const { return static_cast<std::uint8_t>(rgb); }
    constexpr bool operator==(const TColor&) const = default;
};

constexpr TColor RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return TColor{(std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b};
}

inline constexpr TColor clBlack = RGB(0, 0, 0);
inline constexpr TColor clMaroon = RGB(128, 0, 0);
inline constexpr TColor clGreen = RGB(0, 128, 0);
inline constexpr TColor clOlive = RGB(128, 128, 0);
inline constexpr TColor clNavy = RGB(0, 0, 128);
inline constexpr TColor clPurple = RGB(128, 0, 128);
inline constexpr TColor clTeal = RGB(0, 128, 128);
inline constexpr TColor clGray = RGB(128, 128, 128);
inline constexpr TColor clSilver = RGB(192, 192, 192);
inline constexpr TColor clRed = RGB(255, 0, 0);
inline constexpr TColor clLime = RGB(0, 255, 0);
inline constexpr TColor clYellow = RGB(255, 255, 0);
inline constexpr TColor clBlue = RGB(0, 0, 255);
inline constexpr TColor clFuchsia = RGB(255, 0, 255);
inline constexpr TColor clAqua = RGB(0, 255, 255);
inline constexpr TColor clWhite = RGB(255, 255, 255);
// System colours.
inline constexpr TColor clHighlight = RGB(0, 0, 128);
inline constexpr TColor clHighlightText = RGB(255, 255, 255);
inline constexpr TColor clWindow = RGB(255, 255, 255);
inline constexpr TColor clWindowText = RGB(0, 0, 0);
inline constexpr TColor clBtnFace = RGB(212, 208, 200);
inline constexpr TColor clBtnShadow = RGB(128, 128, 128);
inline constexpr TColor clBtnHighlight = RGB(255, 255, 255);
inline constexpr TColor clGrayText = RGB(128, 128, 128);
inline constexpr TColor clInfoBk = RGB(255, 255, 225);

/// "clOlive", "clHighlight" ... for a named colour, "#RRGGBB" otherwise.
std::string ColorToString(TColor color);

enum class FontStyle { Bold, Italic, Underline, StrikeOut };
using TFontStyles = TFlags<FontStyle>;

/// A font as a value: name, size in points, style and colour.
struct TFont {
    std::string name = "MS Sans Serif";
    int size = 8;
    TFontStyles style;
    TColor color = clWindowText;

    bool operator==(const TFont&) const = default;
};

/// True for the fonts whose printable ASCII codes draw dingbats (a check
/// mark for "3" in "Monotype Sorts").
bool IsSymbolFont(const TFont& font);
/// The text as a person sees it in that font: a symbol font's codes become
/// the Unicode dingbats they draw (0x21 -> U+2701, ...), in UTF-8; any other
/// font's text is returned as it is.
std::string VisibleText(const std::string& text, const TFont& font);

struct TPoint {
    int x = 0;
    int y = 0;
    bool operator==(const TPoint&) const = default;
};

/// A rectangle; right and bottom are exclusive.
struct TRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    constexpr int Width() const { return right - left; }
    constexpr int Height() const { return bottom - top; }
    constexpr bool IsEmpty() const { return right <= left || bottom <= top; }
    constexpr bool Contains(TPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    /// The common part of two rectangles (empty when they do not meet).
    TRect Intersect(const TRect& other) const;
    /// True when `inner` lies completely inside this rectangle.
    bool Covers(const TRect& inner) const;
    bool operator==(const TRect&) const = default;
};

constexpr TRect Bounds(int left, int top, int width, int height)
{
    return TRect{left, top, left + width, top + height};
}

/// An RGB image with a name (the name is what canvases record when it is
/// drawn, so that tests and the driver can tell which image a cell shows).
class TBitmap {
public:
    TBitmap() = default;
    TBitmap(std::string name, int width, int height, TColor fill = clWhite);

    /// Builds a bitmap from rows of characters, one character per pixel,
    /// each mapped to a colour by the palette; unknown characters are black.
    static TBitmap FromRows(std::string name, const std::vector<std::string>& rows,
                            const std::map<char, TColor>& palette);

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }
    TColor Pixel(int x, int y) const;  ///< raises std::out_of_range outside
    void SetPixel(int x, int y, TColor color);
    const std::vector<TColor>& Pixels() const { return pixels_; }

    /// The colour treated as transparent when none is given: the bottom-left
    /// pixel, as classic glyphs use it.
    TColor DefaultTransparentColor() const;

    /// A greyed copy for a disabled look: pixels of the transparent colour
    /// stay; dark pixels become clBtnShadow, light ones clBtnHighlight.
    TBitmap Greyed() const;

    bool operator==(const TBitmap&) const = default;

private:
    std::string name_;
    int width_ = 0;
    int height_ = 0;
    std::vector<TColor> pixels_;
};

}  // namespace tk
