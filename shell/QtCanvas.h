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

#include <string>
#include <vector>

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

/// Texts are written when nothing drawn later can hide them: a grid writes
/// a cell's text, and a draw handler then fills the cell and writes it
/// again; the first text, covered by the fill, is never laid out. The
/// result is what drawing every operation in order gives.
class QtCanvas : public tk::TCanvas {
public:
    explicit QtCanvas(QPainter& painter) : painter_(painter) {}
    ~QtCanvas() override { Flush(); }
    QtCanvas(const QtCanvas&) = delete;
    QtCanvas& operator=(const QtCanvas&) = delete;

    void FillRect(const tk::TRect& rect) override;
    void Draw(int x, int y, const tk::TBitmap& bitmap, tk::TColor transparent, const tk::TRect& clip) override;
    void Draw(int x, int y, const tk::TBitmap& bitmap) override;
    void TextRect(const tk::TRect& rect, int x, int y, const std::string& text) override;
    int TextWidth(const std::string& text) override;
    /// Writes the texts still pending.
    void Flush();

private:
    struct PendingText {
        tk::TRect clip;
        int x;
        int y;
        std::string text;
        tk::TFont font;
    };
    /// Writes the pending texts that meet `area` (all of them for null).
    void FlushMeeting(const tk::TRect* area);
    void Write(const PendingText& text);

    QPainter& painter_;
    std::vector<PendingText> pending_;
};

}  // namespace shell
