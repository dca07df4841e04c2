// A window paints at most once a frame however often it is updated, and an
// update that came inside a frame is painted when the frame ends.

#include "app/PaintPacer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class CountingWindow : public QWidget {
public:
    int paints = 0;
    Clock::time_point lastPaint {};

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        lastPaint = Clock::now();
    }
};

struct PaintPacer : testing::Test {
    void SetUp() override
    {
        window.resize(160, 80);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Whatever frame the first paints started is over.
        QTest::qWait(3 * app::kFrameMs);
    }

    // Runs Qt's events until the window painted more than `paints` times,
    // for at most a second.
    bool PaintedBeyond(int paints)
    {
        const auto start = Clock::now();
        while (window.paints <= paints && Clock::now() - start < milliseconds(1000))
            QTest::qWait(1);
        return window.paints > paints;
    }

    CountingWindow window;
};

TEST_F(PaintPacer, UpdatesAsFastAsTheLoopTurnsPaintOnceAFrame)
{
    const int before = window.paints;
    const auto start = Clock::now();
    constexpr auto burst = milliseconds(200);
    int turns = 0;
    // As the platform's pump turns during a transfer: a change, then Qt's events.
    while (Clock::now() - start < burst && turns < 1000000) {
        window.update();
        QCoreApplication::processEvents();
        ++turns;
    }
    const int painted = window.paints - before;
    EXPECT_GT(turns, 1000) << "the loop turned too slowly to show anything";
    EXPECT_LE(painted, burst / milliseconds(app::kFrameMs) + 2);
    EXPECT_GE(painted, 3) << "the window stopped painting while it was updated";
}

TEST_F(PaintPacer, AnUpdateInsideAFrameIsHeldUntilTheFrameEnds)
{
    const int before = window.paints;
    window.update();
    QCoreApplication::processEvents();
    ASSERT_EQ(window.paints, before + 1) << "the first update of a frame paints at once";
    const auto firstPaint = window.lastPaint;

    window.update();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.paints, before + 1) << "an update inside the frame is held";

    ASSERT_TRUE(PaintedBeyond(before + 1)) << "the held update was never painted";
    EXPECT_GE(window.lastPaint - firstPaint, milliseconds(app::kFrameMs / 2));
}

} // namespace
