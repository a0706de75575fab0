#pragma once
// Drawing surfaces. Grids and their draw handlers paint through TCanvas; the
// raster canvas makes real pixels for fills and images and records text and
// image draws, so tests and the headless driver can read back what a person
// would see in each cell.

#include <string>
#include <vector>

#include "toolkit/Graphics.h"

namespace tk {

struct TBrush {
    TColor color = clWindow;
    bool operator==(const TBrush&) const = default;
};

class TCanvas {
public:
    virtual ~TCanvas() = default;

    TBrush& Brush() { return brush_; }
    const TBrush& Brush() const { return brush_; }
    TFont& Font() { return font_; }
    const TFont& Font() const { return font_; }
    void SetFont(const TFont& font) { font_ = font; }

    /// Fills the rectangle with the brush colour.
    virtual void FillRect(const TRect& rect) = 0;
    /// Draws the bitmap unscaled with its top-left corner at (x, y); pixels
    /// of the transparent colour are skipped; nothing outside `clip` is drawn.
    virtual void Draw(int x, int y, const TBitmap& bitmap, TColor transparent, const TRect& clip) = 0;
    /// Draws the bitmap unscaled and opaque, clipped to the canvas only.
    virtual void Draw(int x, int y, const TBitmap& bitmap) = 0;
    /// Writes text in the current font starting at (x, y), clipped to `rect`.
    virtual void TextRect(const TRect& rect, int x, int y, const std::string& text) = 0;
    /// The width of the text in the current font. A canvas without real
    /// fonts estimates it (six pixels a character at 8 points, in proportion).
    virtual int TextWidth(const std::string& text);

private:
    TBrush brush_;
    TFont font_;
};

/// A canvas that draws nothing (for a grid asked for its canvas outside a paint).
class TNullCanvas : public TCanvas {
public:
    void FillRect(const TRect&) override {}
    void Draw(int, int, const TBitmap&, TColor, const TRect&) override {}
    void Draw(int, int, const TBitmap&) override {}
    void TextRect(const TRect&, int, int, const std::string&) override {}
};

/// An RGB pixel buffer with a record of what text and images were drawn.
/// A fill erases the records it covers completely, as it would hide them.
class TRasterCanvas : public TCanvas {
public:
    struct TextRun {
        std::string text;
        int x = 0;
        int y = 0;
        TRect clip;
        TFont font;
        TColor background;  ///< the brush colour at the time of drawing
    };
    struct ImageDraw {
        std::string name;  ///< the bitmap's name
        int x = 0;
        int y = 0;
        TRect clip;        ///< the part of the canvas it may have touched
    };

    TRasterCanvas(int width, int height, TColor background = clWindow);

    int Width() const { return width_; }
    int Height() const { return height_; }
    TColor Pixel(int x, int y) const;  ///< raises std::out_of_range outside
    const std::vector<TColor>& Pixels() const { return pixels_; }

    const std::vector<TextRun>& TextRuns() const { return textRuns_; }
    const std::vector<ImageDraw>& ImageDraws() const { return imageDraws_; }
    /// The texts drawn with their clip rectangle inside `rect`, joined by
    /// one blank, in drawing order.
    std::string TextIn(const TRect& rect) const;
    /// The names of the images drawn with their clip rectangle inside `rect`.
    std::vector<std::string> ImagesIn(const TRect& rect) const;
    /// The text runs inside `rect`.
    std::vector<TextRun> TextRunsIn(const TRect& rect) const;

    /// Clears pixels and records.
    void Reset(TColor background = clWindow);

    void FillRect(const TRect& rect) override;
    void Draw(int x, int y, const TBitmap& bitmap, TColor transparent, const TRect& clip) override;
    void Draw(int x, int y, const TBitmap& bitmap) override;
    void TextRect(const TRect& rect, int x, int y, const std::string& text) override;

private:
    void DrawBitmap(int x, int y, const TBitmap& bitmap, const TColor* transparent, const TRect& clip);

    int width_;
    int height_;
    std::vector<TColor> pixels_;
    std::vector<TextRun> textRuns_;
    std::vector<ImageDraw> imageDraws_;
};

}  // namespace tk
