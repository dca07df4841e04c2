// The watchdog is what keeps a broken wire test from hanging the run: it must
// run its rescue inside a pump once its time is up, keep running it, and fail
// the test; dismissed in time, it must stay silent.

#include "support/Watchdog.h"

#include "platform/EventLoop.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

// Pumps until `done` holds; false after `timeoutMs`.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int pass = 0; pass < 10000 && !done(); ++pass) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        platform::loop::ProcessMessages();
    }
    return done();
}

int g_rescues = 0;

TEST(WatchdogTest, RescuesAStuckWaitAgainAndAgainAndFailsTheTest)
{
    g_rescues = 0;
    EXPECT_NONFATAL_FAILURE(
        {
            testsupport::Watchdog dog([] { ++g_rescues; }, 50);
            EXPECT_TRUE(PumpUntil([] { return g_rescues >= 3; }, 5000));
            EXPECT_TRUE(dog.Fired());
        },
        "did not end within 50 ms");
    EXPECT_GE(g_rescues, 3);
}

TEST(WatchdogTest, DismissedInTimeItNeitherRescuesNorFails)
{
    int rescues = 0;
    {
        testsupport::Watchdog dog([&] { ++rescues; }, 2000);
        PumpUntil([] { return false; }, 200);
        EXPECT_FALSE(dog.Fired());
    }
    // Gone with its timer: pumping on calls nothing.
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(rescues, 0);
}

}
