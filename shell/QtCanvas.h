#pragma once
// The toolkit's canvas over a QPainter: grids and the screen's draw handlers
// paint through it, so what a data cell shows is decided by the model and
// the screen, never by Qt code.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QString>

#include "toolkit/Canvas.h"
#include "toolkit/Graphics.h"

namespace shell {

QColor ToQColor(tk::TColor color);
/// The Qt font for a toolkit font. Families a Linux desktop lacks ("MS Sans
/// Serif") fall back to the desktop's sans serif at the same point size.
QFont ToQFont(const tk::TFont& font);
/// Text in a symbol font ("Monotype Sorts") mapped to the Unicode dingbats it
/// stands for ("3" is the check mark); other text as it is.
QString ToQText(const std::string& text, const tk::TFont& font);
/// The bitmap as an image; pixels of `transparent` become fully transparent.
QImage ToQImage(const tk::TBitmap& bitmap, const tk::TColor* transparent = nullptr);
/// A glyph as a pixmap, its bottom-left colour transparent (the classic rule).
QPixmap GlyphPixmap(const tk::TBitmap& bitmap);

class QtCanvas : public tk::TCanvas {
public:
    explicit QtCanvas(QPainter& painter) : painter_(painter) {}

    void FillRect(const tk::TRect& rect) override;
    void Draw(int x, int y, const tk::TBitmap& bitmap, tk::TColor transparent, const tk::TRect& clip) override;
    void Draw(int x, int y, const tk::TBitmap& bitmap) override;
    void TextRect(const tk::TRect& rect, int x, int y, const std::string& text) override;

private:
    QPainter& painter_;
};

}  // namespace shell
