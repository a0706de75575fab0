// The repaint throttle, with an injected clock.

#include <gtest/gtest.h>

#include "ControlSupport.h"

using namespace tk;
using namespace std::chrono_literals;

namespace {

struct CountingPainter : PaintObserver {
    int paints = 0;
    void PaintForm(TForm&) override { ++paints; }
};

// Time stands still unless a test advances it, and SetUp leaves a freshly painted form with the
// count at zero. Each test therefore measures its times from that last paint.
class RepaintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lambda holds a pointer to this fixture, so TearDown has to replace the clock before
        // the fixture is gone.
        Screen().SetClock([this] { return now; });
        form.AddPaintObserver(painter);
        form.Show();  // the first paint happens at the end of the next door
        form.Paint();
        painter.paints = 0;
    }
    void TearDown() override { Screen().SetClock({}); }

    std::chrono::steady_clock::time_point now{1000s};
    ctltest::TestForm form;
    CountingPainter painter;
};

TEST_F(RepaintTest, PaintsAtOnceOnlyWhenSixteenMillisecondsHavePassed)
{
    now += 5ms;
    form.Repaint();
    EXPECT_EQ(painter.paints, 0);
    EXPECT_TRUE(form.Dirty());
    now += 10ms;  // 15 ms since the last paint
    form.Repaint();
    EXPECT_EQ(painter.paints, 0);
    // The limit is inclusive: 5 + 10 + 1 = 16 ms is enough. The two refused calls did not restart
    // the interval.
    now += 1ms;   // 16 ms
    form.Repaint();
    EXPECT_EQ(painter.paints, 1);
    EXPECT_FALSE(form.Dirty());
}

TEST_F(RepaintTest, EveryDoorPaintsWhatIsDirtyBeforeItReturns)
{
    // Starting at -1 tells a handler that never ran from one that ran and saw no paint.
    int paintsSeenByHandler = -1;
    form.sbtApurar.OnClick = [&](TObject&) {
        form.Repaint();  // too soon: marked dirty
        paintsSeenByHandler = painter.paints;
    };
    now += 1ms;
    form.sbtApurar.UserClick();
    EXPECT_EQ(paintsSeenByHandler, 0);
    EXPECT_EQ(painter.paints, 1);
    EXPECT_FALSE(form.Dirty());
    // The replacement handler requests no repaint, so the second click goes through a clean form.
    form.sbtApurar.OnClick = [](TObject&) {};
    form.sbtApurar.UserClick();  // nothing changed: nothing painted
    EXPECT_EQ(painter.paints, 1);
}

TEST_F(RepaintTest, ALongActionPaintsEverySixteenMilliseconds)
{
    form.sbtApurar.OnClick = [&](TObject&) {
        // The clock ends at 100 ms. The calls at 97 to 100 ms come too soon after the paint at 96
        // and leave the form dirty for the door to paint.
        for (int row = 0; row < 100; ++row) {
            now += 1ms;
            form.Repaint();
        }
    };
    form.sbtApurar.UserClick();
    EXPECT_EQ(painter.paints, 6 + 1);  // at 16, 32, 48, 64, 80, 96 ms, then the door's final paint
}

TEST_F(RepaintTest, TheDriversGridPainterSeesTheCells)
{
    GridRasterPainter rasters;
    form.AddPaintObserver(rasters);
    form.cdsClienFilial.LoadFromPacket(ctltest::ClientPacket(2));
    form.dbgPadrao.UserCellClick(2, "NMRAZSOCCLIE");
    const TRasterCanvas* raster = rasters.Raster(form.dbgPadrao);
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(raster->TextIn(form.dbgPadrao.CellRect(1, 1)), "Cliente 2");
    const auto runs = raster->TextRunsIn(form.dbgPadrao.CellRect(1, 1));
    // The assertion stops the test here if the cell holds no run, so runs[0] below is not read
    // from an empty vector.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].background, clHighlight);
}

}  // namespace
