/*
 * Keeps the interval timers, one entry per target and id, and turns them into WM_TIMER messages in
 * the shared queue. PostDue posts each due timer's tick and marks it posted. The tick carries a
 * check that clears this mark when run, which lets the next tick be posted, and that reports
 * whether the timer still exists. MillisecondsToNext tells the loop how long it may wait.
 */
#include "platform/TimerTable.h"

#include <algorithm>

namespace platform::detail {

TimerTable::TimerTable(MessageQueue& queue)
    : m_queue(queue)
{
}

void TimerTable::Set(HWND window, std::uintptr_t id, UINT milliseconds)
{
    // Restarting goes through Kill, so a tick still queued from the old timer is withdrawn and the
    // new entry starts with no tick waiting.
    Kill(window, id);
    m_timers.push_back(
        Timer { window, id, milliseconds, Clock::now() + std::chrono::milliseconds(milliseconds), false });
}

bool TimerTable::Kill(HWND window, std::uintptr_t id)
{
    const auto before = m_timers.size();
    m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(),
                                  [&](const Timer& t) { return t.window == window && t.id == id; }),
                   m_timers.end());
    if (m_timers.size() == before)
        return false;
    // A tick already queued must not arrive after the timer was stopped.
    m_queue.Purge([&](const Message& m) { return m.window == window && m.message == WM_TIMER && m.wParam == id; });
    return true;
}

void TimerTable::KillAll(HWND window)
{
    m_timers.erase(
        std::remove_if(m_timers.begin(), m_timers.end(), [window](const Timer& t) { return t.window == window; }),
        m_timers.end());
}

void TimerTable::PostDue()
{
    const auto now = Clock::now();
    for (Timer& t : m_timers) {
        if (t.posted || t.due > now)
            continue;
        t.posted = true;
        // The next due time counts from now, not from the old due time, so a tick held up by a
        // busy queue leaves no backlog of overdue ticks.
        t.due = now + std::chrono::milliseconds(t.interval);
        m_queue.Post(Message { t.window, WM_TIMER, t.id, 0, TickCheck(t.window, t.id) });
    }
}

int TimerTable::MillisecondsToNext() const
{
    if (m_timers.empty())
        return -1;
    auto next = Clock::time_point::max();
    for (const Timer& t : m_timers)
        if (!t.posted)
            next = std::min(next, t.due);
    if (next == Clock::time_point::max())
        return -1;
    // Rounded up, so the wait never ends before the deadline. An overdue timer gives 0, and a
    // longer wait is capped at 1<<30 ms so it fits an int.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, 1 << 30));
}

std::function<bool()> TimerTable::TickCheck(HWND window, std::uintptr_t id)
{
    return [this, window, id] { return TakeTick(window, id); };
}

bool TimerTable::TakeTick(HWND window, std::uintptr_t id)
{
    bool live = false;
    for (Timer& t : m_timers)
        if (t.window == window && t.id == id) {
            // Clearing the mark lets PostDue post this timer again. A false result means the timer
            // is gone, and its tick is not delivered.
            t.posted = false;
            live = true;
        }
    return live;
}

} // namespace platform::detail
