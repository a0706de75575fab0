#include "shell/QtCanvas.h"

#include <QFontMetrics>
#include <QStaticText>
#include <QStringList>
#include <QTransform>

#include <unordered_map>

#include <vector>

namespace shell {

QColor ToQColor(tk::TColor color) { return QColor(color.R(), color.G(), color.B()); }

namespace {
bool IsSymbolFont(const std::string& name) { return name == "Monotype Sorts" || name == "Wingdings" || name == "ZapfDingbats"; }
}  // namespace

namespace {
QFont BuildFont(const tk::TFont& font);
}  // namespace

QFont ToQFont(const tk::TFont& font)
{
    // Grids ask for the same few fonts for every cell of every paint.
    struct Entry {
        tk::TFont font;
        QFont qfont;
    };
    static std::vector<Entry> cache;
    for (const Entry& e : cache)
        if (e.font.size == font.size && e.font.style == font.style && e.font.name == font.name) {
            QFont f = e.qfont;
            return f;
        }
    QFont built = BuildFont(font);
    if (cache.size() < 64)
        cache.push_back(Entry{font, built});
    return built;
}

namespace {
QFont BuildFont(const tk::TFont& font)
{
    QFont f;
    QStringList families;
    if (font.name == "MS Sans Serif") {
        // The classic dialog font is narrow; a condensed sans keeps captions
        // within the widths the screens were laid out for.
        families << QStringLiteral("DejaVu Sans Condensed") << QStringLiteral("Liberation Sans Narrow");
    } else if (!IsSymbolFont(font.name)) {
        families << QString::fromStdString(font.name);
    }
    families << QStringLiteral("DejaVu Sans") << QStringLiteral("Sans Serif");
    f.setFamilies(families);
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(font.size > 0 ? font.size : 8);
    f.setBold(font.style.Contains(tk::FontStyle::Bold));
    f.setItalic(font.style.Contains(tk::FontStyle::Italic));
    f.setUnderline(font.style.Contains(tk::FontStyle::Underline));
    f.setStrikeOut(font.style.Contains(tk::FontStyle::StrikeOut));
    return f;
}
}  // namespace

QString ToQText(const std::string& text, const tk::TFont& font)
{
    QString s = QString::fromStdString(text);
    if (!IsSymbolFont(font.name))
        return s;
    // The dingbat fonts put their symbols on the printable ASCII codes; the
    // Unicode dingbats block follows the same order (0x21 -> U+2701).
    QString mapped;
    for (QChar c : s) {
        const ushort u = c.unicode();
        if (u > 0x20 && u < 0x7F)
            mapped += QChar(char16_t(0x2700 + (u - 0x20)));
        else
            mapped += c;
    }
    return mapped;
}

int QtCanvas::TextWidth(const std::string& text)
{
    return QFontMetrics(ToQFont(Font())).horizontalAdvance(ToQText(text, Font()));
}

QImage ToQImage(const tk::TBitmap& bitmap, const tk::TColor* transparent)
{
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_ARGB32);  // converted once, see CachedImage
    const auto& pixels = bitmap.Pixels();
    for (int y = 0; y < bitmap.Height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bitmap.Width(); ++x) {
            const tk::TColor c = pixels[static_cast<std::size_t>(y) * bitmap.Width() + x];
            line[x] = transparent && c == *transparent ? qRgba(0, 0, 0, 0) : qRgb(c.R(), c.G(), c.B());
        }
    }
    return image;
}

namespace {
// The mark images are drawn into a cell of every row of every paint; the
// conversion is made once per image and transparent colour.
const QImage& CachedImage(const tk::TBitmap& bitmap, const tk::TColor* transparent)
{
    struct Entry {
        tk::TBitmap bitmap;
        bool hasTransparent;
        tk::TColor transparent;
        QImage image;
    };
    static std::vector<Entry> cache;
    for (const Entry& e : cache)
        if (e.hasTransparent == (transparent != nullptr) && (!transparent || e.transparent == *transparent) &&
            e.bitmap == bitmap)
            return e.image;
    if (cache.size() >= 32)
        cache.erase(cache.begin());
    cache.push_back(Entry{bitmap, transparent != nullptr, transparent ? *transparent : tk::TColor{},
                          ToQImage(bitmap, transparent).convertToFormat(QImage::Format_ARGB32_Premultiplied)});
    return cache.back().image;
}
}  // namespace

QPixmap GlyphPixmap(const tk::TBitmap& bitmap)
{
    if (bitmap.Empty())
        return {};
    const tk::TColor transparent = bitmap.DefaultTransparentColor();
    return QPixmap::fromImage(ToQImage(bitmap, &transparent));
}

namespace {
QRect ToQRect(const tk::TRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }
}  // namespace

void QtCanvas::FillRect(const tk::TRect& rect)
{
    if (rect.IsEmpty())
        return;
    // Texts the fill hides completely are dropped; texts it only touches
    // must be written first, below it.
    std::erase_if(pending_, [&](const PendingText& t) { return rect.Covers(t.clip); });
    FlushMeeting(&rect);
    painter_.fillRect(ToQRect(rect), ToQColor(Brush().color));
}

void QtCanvas::Draw(int x, int y, const tk::TBitmap& bitmap, tk::TColor transparent, const tk::TRect& clip)
{
    if (bitmap.Empty() || clip.IsEmpty())
        return;
    const tk::TRect area = tk::Bounds(x, y, bitmap.Width(), bitmap.Height()).Intersect(clip);
    FlushMeeting(&area);
    painter_.save();
    painter_.setClipRect(ToQRect(clip), Qt::IntersectClip);
    painter_.drawImage(QPoint(x, y), CachedImage(bitmap, &transparent));
    painter_.restore();
}

void QtCanvas::Draw(int x, int y, const tk::TBitmap& bitmap)
{
    if (bitmap.Empty())
        return;
    const tk::TRect area = tk::Bounds(x, y, bitmap.Width(), bitmap.Height());
    FlushMeeting(&area);
    painter_.drawImage(QPoint(x, y), CachedImage(bitmap, nullptr));
}

void QtCanvas::TextRect(const tk::TRect& rect, int x, int y, const std::string& text)
{
    if (rect.IsEmpty() || text.empty())
        return;
    pending_.push_back(PendingText{rect, x, y, text, Font()});
}

void QtCanvas::Flush() { FlushMeeting(nullptr); }

void QtCanvas::FlushMeeting(const tk::TRect* area)
{
    if (pending_.empty())
        return;
    std::vector<PendingText> kept;
    for (PendingText& t : pending_) {
        if (area && t.clip.Intersect(*area).IsEmpty())
            kept.push_back(std::move(t));
        else
            Write(t);
    }
    pending_ = std::move(kept);
}

namespace {
// Laid-out texts by font and text: a grid writes the same cell texts at
// every paint, and laying a text out costs far more than drawing it.
const QStaticText& CachedText(const tk::TFont& font, const std::string& text)
{
    static std::unordered_map<std::string, QStaticText> cache;
    std::string key = font.name;
    key += '\x1f';
    key += std::to_string(font.size);
    key += '\x1f';
    key += std::to_string(font.style.Bits());
    key += '\x1f';
    key += text;
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    if (cache.size() >= 4096)
        cache.clear();
    QStaticText laidOut(ToQText(text, font));
    laidOut.setTextFormat(Qt::PlainText);
    laidOut.setPerformanceHint(QStaticText::AggressiveCaching);
    laidOut.prepare(QTransform(), ToQFont(font));
    return cache.emplace(std::move(key), std::move(laidOut)).first->second;
}
}  // namespace

void QtCanvas::Write(const PendingText& t)
{
    const bool clipped = painter_.hasClipping();
    const QRegion oldClip = clipped ? painter_.clipRegion() : QRegion();
    painter_.setClipRect(ToQRect(t.clip), clipped ? Qt::IntersectClip : Qt::ReplaceClip);
    painter_.setFont(ToQFont(t.font));
    painter_.setPen(ToQColor(t.font.color));
    // (x, y) is the top-left corner of the text, as the toolkit places it.
    painter_.drawStaticText(QPoint(t.x, t.y), CachedText(t.font, t.text));
    if (clipped)
        painter_.setClipRegion(oldClip);
    else
        painter_.setClipping(false);
}

}  // namespace shell
