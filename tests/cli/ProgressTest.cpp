// The progress line's figures and how often it is drawn.

#include "cli/Progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using taviroftp::FormatBytes;
using taviroftp::FormatDuration;
using taviroftp::FormatProgress;
using taviroftp::ProgressState;
using taviroftp::RedrawThrottle;

namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

TEST(Progress, BytesAndDurations)
{
    const struct {
        std::int64_t bytes;
        const char* text;
    } bytes[] = {
        { -5, "0 B" },
        { 0, "0 B" },
        { 1023, "1023 B" },
        { 1024, "1.00 KiB" },
        { 1536, "1.50 KiB" },
        { 10 * KiB, "10.0 KiB" },
        { 1023 * KiB, "1023 KiB" },
        { 3 * MiB + 600 * KiB, "3.59 MiB" },
        { 5 * 1024 * MiB, "5.00 GiB" },
        { INT64_MAX, "8.00 EiB" },
    };
    for (const auto& c : bytes)
        EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;

    // Durations under an hour read m:ss, e.g. 754 s gives "12:34". From an hour on they read
    // h:mm:ss with the hours unbounded, so 360000 s gives "100:00:00". A negative value means
    // unknown and shows "--:--".
    const struct {
        std::int64_t seconds;
        const char* text;
    } durations[] = {
        { -1, "--:--" }, { 0, "0:00" }, { 7, "0:07" }, { 754, "12:34" }, { 3723, "1:02:03" }, { 360000, "100:00:00" },
    };
    for (const auto& c : durations)
        EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

// Each state lists bytes done, announced size, bytes already there before this run, milliseconds
// elapsed and, where given, milliseconds since the last bytes. The rate divides only this run's
// bytes by elapsed time. In the resumed case (3 MiB − 2 MiB) / 1 s gives 1.00 MiB/s.
TEST(Progress, LineShowsShareRateAndTimeLeftWhenTheSizeIsKnown)
{
    const struct {
        const char* name;
        ProgressState state;
        // The bar has 30 cells and the filled count rounds down: 25% gives 7.5, drawn as 7 '#'.
        const char* line;
    } cases[] = {
        { "start", { 0, 4 * MiB, 0, 0 }, "  0% [                              ]  0 B of 4.00 MiB  -- B/s  --:-- left" },
        { "a quarter in one second",
          { MiB, 4 * MiB, 0, 1000 },
          " 25% [#######                       ]  1.00 MiB of 4.00 MiB  1.00 MiB/s  0:03 left" },
        { "done",
          { 4 * MiB, 4 * MiB, 0, 2000 },
          "100% [##############################]  4.00 MiB of 4.00 MiB  2.00 MiB/s  0:00 left" },
        { "more than announced counts as full",
          { 5 * MiB, 4 * MiB, 0, 1000 },
          "100% [##############################]  4.00 MiB of 4.00 MiB  5.00 MiB/s  0:00 left" },
        { "empty file", { 0, 0, 0, 10 }, "100% [##############################]  0 B of 0 B  -- B/s  --:-- left" },
        { "resumed: the rate counts this run only",
          { 3 * MiB, 4 * MiB, 2 * MiB, 1000 },
          " 75% [######################        ]  3.00 MiB of 4.00 MiB  1.00 MiB/s  0:01 left" },
        { "size unknown: time spent", { 3 * MiB, -1, 0, 61500 }, "3.00 MiB  50.0 KiB/s  1:01" },
        { "a size near the top of the range",
          { INT64_MAX / 2, INT64_MAX, 0, 1000 },
          " 50% [###############               ]  4.00 EiB of 8.00 EiB  4.00 EiB/s  0:01 left" },
        // Without bytes for a while the line says so, whatever the average.
        { "quiet just under the bound",
          { MiB, 4 * MiB, 0, 5000, 2999 },
          " 25% [#######                       ]  1.00 MiB of 4.00 MiB  205 KiB/s  0:15 left" },
        { "stalled",
          { MiB, 4 * MiB, 0, 5000, 3000 },
          " 25% [#######                       ]  1.00 MiB of 4.00 MiB  stalled  --:-- left" },
        { "stalled, size unknown", { MiB, -1, 0, 65000, 60000 }, "1.00 MiB  stalled  1:05" },
    };
    // "quiet just under the bound" works out as 1 MiB / 5 s = 204.8 KiB/s, shown as "205 KiB/s".
    // The 3 MiB left then take 15 s. At 3000 quiet milliseconds the line turns to "stalled".
    for (const auto& c : cases)
        EXPECT_EQ(FormatProgress(c.state), c.line) << c.name;
}

// Readiness is measured from the last time the throttle answered true, not from zero. After 5000
// the next redraw is due at 5100, so 5001 is refused.
TEST(Progress, RedrawsAtMostEveryTenthOfASecond)
{
    RedrawThrottle throttle;
    const struct {
        std::int64_t nowMs;
        bool due;
    } steps[] = {
        { 0, true },    { 1, false },  { 99, false },  { 100, true },   { 150, false },
        { 199, false }, { 200, true }, { 5000, true }, { 5001, false },
    };
    for (const auto& s : steps)
        EXPECT_EQ(throttle.Due(s.nowMs), s.due) << s.nowMs;
}

TEST(Progress, MeterOverwritesItsLineAndEndsIt)
{
    char* text = nullptr;
    std::size_t size = 0;
    // The buffer and size from open_memstream are only settled after fclose. The buffer must then
    // be released with free.
    std::FILE* out = ::open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    {
        taviroftp::ProgressMeter meter(out);
        meter.Start(100, 0);
        meter.Update(10); // drawn: the first one always is
        meter.Update(20); // too soon after the first
        meter.Clear();
        meter.Finish(100);
    }
    std::fclose(out);
    const std::string written(text, size);
    std::free(text);
    // Every drawing starts with a carriage return, so each one overwrites the previous line.
    ASSERT_EQ(written.rfind("\r 10% [###       ", 0), 0u) << written;
    EXPECT_EQ(written.find(" 20%"), std::string::npos) << written;
    // Clear blanks the drawn line and returns to its start, where the last
    // state is drawn and the line ended.
    const std::size_t cleared = written.find(std::string(60, ' ') + "\r\r100% [###");
    ASSERT_NE(cleared, std::string::npos) << written;
    // The single newline is the last byte, so only Finish ends the line.
    EXPECT_EQ(written.find('\n'), written.size() - 1) << written;
}

} // namespace
