/*
 * Keeps a pixel buffer and, beside it, two lists of the text and images drawn, which the query
 * methods filter by rectangle. Fills and bitmaps change pixels, while text leaves only a record.
 * Both kinds of record store their clip already cut to the canvas, and a fill drops those it
 * covers. The lists therefore stay in drawing order and describe what is still visible after
 * fills.
 */
#include "toolkit/Canvas.h"

#include <algorithm>
#include <stdexcept>

namespace tk {

// Counts UTF-8 characters, not bytes, by skipping continuation bytes (bit pattern 10xxxxxx). "São"
// has four bytes but three characters, so at size 8 it measures 3 * 6 * 8 / 8 = 18.
int TCanvas::TextWidth(const std::string& text)
{
    int characters = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++characters;
    // Multiplying before dividing keeps the precision: one character at size 10 gives 60 / 8 = 7.
    // A size of zero or less counts as 1.
    return characters * 6 * std::max(1, Font().size) / 8;
}


// Negative sizes become zero and give an empty buffer. The buffer's size is computed from width_
// and height_, so those members must stay declared before pixels_.
TRasterCanvas::TRasterCanvas(int width, int height, TColor background)
    : width_(std::max(0, width)), height_(std::max(0, height)),
      pixels_(static_cast<std::size_t>(width_) * height_, background)
{
}

TColor TRasterCanvas::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        throw std::out_of_range("pixel outside the canvas");
    // Pixels are stored row by row: on a canvas 10 wide, (3, 2) is element 23.
    return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

void TRasterCanvas::Reset(TColor background)
{
    std::fill(pixels_.begin(), pixels_.end(), background);
    textRuns_.clear();
    imageDraws_.clear();
}

void TRasterCanvas::FillRect(const TRect& rect)
{
    const TRect r = rect.Intersect(TRect{0, 0, width_, height_});
    for (int y = r.top; y < r.bottom; ++y)
        std::fill_n(pixels_.begin() + static_cast<std::ptrdiff_t>(y) * width_ + r.left, r.Width(), Brush().color);
    // What the fill covers completely can no longer be seen.
    std::erase_if(textRuns_, [&](const TextRun& t) { return rect.Covers(t.clip); });
    std::erase_if(imageDraws_, [&](const ImageDraw& d) { return rect.Covers(d.clip); });
}

void TRasterCanvas::DrawBitmap(int x, int y, const TBitmap& bitmap, const TColor* transparent, const TRect& clip)
{
    const TRect area = Bounds(x, y, bitmap.Width(), bitmap.Height()).Intersect(clip).Intersect(TRect{0, 0, width_, height_});
    if (area.IsEmpty())
        return;
    for (int py = area.top; py < area.bottom; ++py)
        for (int px = area.left; px < area.right; ++px) {
            // Subtracting the drawing position turns canvas coordinates into bitmap coordinates.
            // With x = -5, canvas column 0 shows bitmap column 5.
            const TColor c = bitmap.Pixel(px - x, py - y);
            if (transparent && c == *transparent)
                continue;
            pixels_[static_cast<std::size_t>(py) * width_ + px] = c;
        }
    // The draw is recorded once its area is not empty, even if each pixel in it was transparent.
    imageDraws_.push_back(ImageDraw{bitmap.Name(), x, y, area});
}

void TRasterCanvas::Draw(int x, int y, const TBitmap& bitmap, TColor transparent, const TRect& clip)
{
    DrawBitmap(x, y, bitmap, &transparent, clip);
}

void TRasterCanvas::Draw(int x, int y, const TBitmap& bitmap)
{
    DrawBitmap(x, y, bitmap, nullptr, TRect{0, 0, width_, height_});
}

void TRasterCanvas::TextRect(const TRect& rect, int x, int y, const std::string& text)
{
    const TRect clip = rect.Intersect(TRect{0, 0, width_, height_});
    if (clip.IsEmpty())
        return;
    // Font and brush colour are copied now, so later changes to the canvas do not alter this
    // record.
    textRuns_.push_back(TextRun{text, x, y, clip, Font(), Brush().color});
}

// A run that only partly overlaps the rectangle is left out.
std::vector<TRasterCanvas::TextRun> TRasterCanvas::TextRunsIn(const TRect& rect) const
{
    std::vector<TextRun> out;
    for (const auto& t : textRuns_)
        if (rect.Covers(t.clip))
            out.push_back(t);
    return out;
}

std::string TRasterCanvas::TextIn(const TRect& rect) const
{
    std::string out;
    for (const auto& t : TextRunsIn(rect)) {
        if (t.text.empty())
            continue;
        // The blank goes in only between two non-empty texts, so the result has no leading blank.
        if (!out.empty())
            out += ' ';
        out += t.text;
    }
    return out;
}

std::vector<std::string> TRasterCanvas::ImagesIn(const TRect& rect) const
{
    std::vector<std::string> out;
    for (const auto& d : imageDraws_)
        if (rect.Covers(d.clip))
            out.push_back(d.name);
    return out;
}

}  // namespace tk
