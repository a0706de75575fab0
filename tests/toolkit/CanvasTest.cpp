// The raster canvas, bitmaps, the gauge and the speed button's disabled look.

#include <gtest/gtest.h>

#include "toolkit/Canvas.h"
#include "toolkit/StdCtrls.h"

using namespace tk;

namespace {

// A 16 x 16 mark image: olive background, a white box with a black check.
TBitmap CheckImage()
{
    std::vector<std::string> rows(16, std::string(16, 'o'));
    for (int y = 1; y < 14; ++y)
        for (int x = 1; x < 14; ++x)
            rows[y][x] = 'w';
    rows[6][4] = rows[7][5] = rows[8][6] = rows[7][7] = rows[6][8] = rows[5][9] = 'k';
    return TBitmap::FromRows("imgCheck", rows, {{'o', clOlive}, {'w', clWhite}, {'k', clBlack}});
}

TEST(RasterCanvas, OliveKeyedImageOverTheHighlightClippedToAShortCell)
{
    TRasterCanvas canvas(40, 40, clWindow);
    const TRect cell{10, 5, 28, 17};  // 18 wide, 12 high: shorter than the image
    canvas.Brush().color = clHighlight;
    canvas.FillRect(cell);
    canvas.Draw(cell.left + 2, cell.top, CheckImage(), clOlive, cell);

    EXPECT_EQ(canvas.Pixel(12, 5), clHighlight);   // image's olive corner: background shows
    EXPECT_EQ(canvas.Pixel(13, 6), clWhite);       // the box
    EXPECT_EQ(canvas.Pixel(16, 11), clBlack);      // the check: image (4, 6)
    EXPECT_EQ(canvas.Pixel(13, 16), clWhite);      // last row inside the cell
    EXPECT_EQ(canvas.Pixel(13, 17), clWindow);     // below the cell: clipped
    EXPECT_EQ(canvas.Pixel(11, 10), clHighlight);  // left of the image
    EXPECT_EQ(canvas.ImagesIn(cell), (std::vector<std::string>{"imgCheck"}));
    EXPECT_EQ(canvas.ImageDraws().at(0).clip, (TRect{12, 5, 28, 17}));
}

TEST(RasterCanvas, TextRunsAreClippedAndAFillHidesThem)
{
    TRasterCanvas canvas(100, 40);
    canvas.Font().style.Include(FontStyle::Bold);
    canvas.TextRect(TRect{0, 0, 50, 20}, 2, 2, "Cliente 1");
    canvas.TextRect(TRect{40, 30, 200, 60}, 42, 32, "fora");
    ASSERT_EQ(canvas.TextRuns().size(), 2u);
    EXPECT_TRUE(canvas.TextRuns()[0].font.style.Contains(FontStyle::Bold));
    EXPECT_EQ(canvas.TextRuns()[1].clip, (TRect{40, 30, 100, 40}));
    EXPECT_EQ(canvas.TextIn(TRect{0, 0, 50, 20}), "Cliente 1");
    canvas.FillRect(TRect{0, 0, 50, 20});
    EXPECT_EQ(canvas.TextIn(TRect{0, 0, 50, 20}), "");
    EXPECT_EQ(canvas.TextRuns().size(), 1u);
}

TEST(Gauge, ProgressStaysWithinItsRangeAndAnEmptyRangeNeverDivides)
{
    struct Case {
        int max;
        int add;
        int progress;
        int percent;
    };
    const Case cases[] = {{4, 3, 3, 75}, {4, 9, 4, 100}, {0, 1, 0, 0}, {-1, 1, 0, 0}, {100, -5, 0, 0}};
    for (const Case& c : cases) {
        TGauge gauge;
        gauge.SetMaxValue(c.max);
        gauge.AddProgress(c.add);
        EXPECT_EQ(gauge.Progress(), c.progress) << "max " << c.max << " add " << c.add;
        EXPECT_EQ(gauge.PercentDone(), c.percent) << "max " << c.max << " add " << c.add;
    }
}

TEST(SpeedButton, DisabledLookIsAGreyedCopyOfTheGlyph)
{
    TSpeedButton button(nullptr, "sbtApurar");
    button.SetGlyph(CheckImage());
    EXPECT_EQ(button.CurrentGlyph().Name(), "imgCheck");
    button.SetEnabled(false);
    const TBitmap grey = button.CurrentGlyph();
    EXPECT_EQ(grey.Name(), "imgCheck.disabled");
    EXPECT_EQ(grey.Pixel(0, 0), clOlive);        // transparent stays
    EXPECT_EQ(grey.Pixel(4, 6), clBtnShadow);    // dark becomes shadow
    EXPECT_EQ(grey.Pixel(2, 2), clBtnHighlight); // light becomes highlight
}

}  // namespace
