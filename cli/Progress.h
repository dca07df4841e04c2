#pragma once

// The progress line of a transfer on a terminal:
//
//      42% [########                    ]  1.50 MiB of 3.57 MiB  2.10 MiB/s  0:01 left
//     1.50 MiB  2.10 MiB/s  0:03
//      42% [########                    ]  1.50 MiB of 3.57 MiB  stalled  --:-- left
//
// the second form when the size is not known (the time is the time spent),
// the third when no byte has moved for kStalledAfterMs.

#include <cstdint>
#include <cstdio>
#include <string>

namespace taviroftp {

// "512 B", "1.50 KiB", "3.57 MiB", "1.20 GiB": binary units, three figures.
std::string FormatBytes(std::int64_t bytes);

// "0:07", "12:34", "1:02:03"; "--:--" for a negative count.
std::string FormatDuration(std::int64_t seconds);

constexpr std::int64_t kStalledAfterMs = 3000;

struct ProgressState {
    std::int64_t Done = 0;    // bytes of the file that are there
    std::int64_t Total = -1;  // the file's size; below 0 when not known
    std::int64_t StartAt = 0; // bytes that were there before this run (a resumed transfer)
    std::int64_t ElapsedMs = 0;
    std::int64_t IdleMs = 0; // since the last byte moved
};

// One progress line, without line end. The rate counts what moved in this
// run, Done - StartAt; a Total below Done counts as full; rate and time left
// show "--" until there is a rate to tell, and "stalled" in place of the
// rate once IdleMs reaches kStalledAfterMs.
std::string FormatProgress(const ProgressState& state);

// Whether a redraw is due at `nowMs`: the first one always, later ones when
// at least kRedrawIntervalMs have passed since the last that was due.
class RedrawThrottle {
public:
    static constexpr std::int64_t kRedrawIntervalMs = 100;
    bool Due(std::int64_t nowMs);

private:
    std::int64_t m_lastMs = 0;
    bool m_drawn = false;
};

// Draws the progress line on a stream (a terminal), at most every 100 ms,
// each line over the one before. Update comes with every block and from a
// timer, so that the line goes on telling the truth (time, rate, "stalled")
// while no block comes.
class ProgressMeter {
public:
    explicit ProgressMeter(std::FILE* out);

    // Starts a transfer of `total` bytes (-1: unknown) from `startAt` bytes,
    // as a resumed one does.
    void Start(std::int64_t total, std::int64_t startAt);
    void SetTotal(std::int64_t total) { m_total = total; }
    // `moved` bytes have moved in this transfer so far.
    void Update(std::int64_t moved);
    // Draws the last state and ends the line; nothing when nothing was drawn.
    void Finish(std::int64_t moved);
    // Clears a drawn line, so that other output starts at the line's start.
    void Clear();

private:
    void Draw(std::int64_t moved);
    std::int64_t ElapsedMs() const;

    std::FILE* m_out;
    std::int64_t m_total = -1;
    std::int64_t m_startAt = 0;
    std::int64_t m_startMs = 0;
    std::int64_t m_moved = 0;
    std::int64_t m_movedAtMs = 0; // when m_moved last grew, from the start
    std::size_t m_drawnWidth = 0;
    RedrawThrottle m_throttle;
};

} // namespace taviroftp
