#pragma once

// Internal to the platform layer: the interval timers of the message targets.
// User-interface thread only.
//
// At most one WM_TIMER of a timer waits in the queue: the next tick is not
// posted until the last one was dispatched, so a busy target is never
// flooded. Stopping a timer withdraws its waiting tick.

#include "platform/Clock.h"
#include "platform/MessageQueue.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace platform::detail {

class TimerTable {
public:
    explicit TimerTable(MessageQueue& queue);

    // Starts or restarts timer `id` of the target.
    void Set(HWND window, std::uintptr_t id, UINT milliseconds);
    // Stops it and withdraws its queued tick; false when it did not run.
    bool Kill(HWND window, std::uintptr_t id);
    // Forgets every timer of a destroyed target (its messages are gone too).
    void KillAll(HWND window);

    // Posts a WM_TIMER for each timer that is due and has none waiting.
    void PostDue();
    // Milliseconds until the next tick is due; -1 when none runs.
    int MillisecondsToNext() const;

    // The step a WM_TIMER runs before delivery: it reaches its target only
    // while that timer runs, and frees the timer's place in the queue.
    std::function<bool()> TickCheck(HWND window, std::uintptr_t id);

private:
    struct Timer {
        HWND window = 0;
        std::uintptr_t id = 0;
        UINT interval = 0;
        Clock::time_point due;
        bool posted = false; // a WM_TIMER of it waits in the queue
    };

    bool TakeTick(HWND window, std::uintptr_t id);

    MessageQueue& m_queue;
    std::vector<Timer> m_timers;
};

} // namespace platform::detail
