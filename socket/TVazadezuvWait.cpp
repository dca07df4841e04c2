#include "socket/Doziz.h"

#include "platform/Forms.h"

#include <algorithm>
#include <limits>

// The parts every wait of the component is made of: the deadline, the ends
// of a wait, how an idle pass is spent, the scoped time-out and the cancel.

namespace doziz {

namespace ws = platform::winsock;

Deadline::Deadline(std::int64_t boundMs)
    : m_bounded(boundMs > 0)
    , m_at(MonotonicClock::now() + std::chrono::milliseconds(std::max<std::int64_t>(boundMs, 0)))
{
}

bool Deadline::Passed() const
{
    return m_bounded && MonotonicClock::now() >= m_at;
}

int Deadline::RemainingMs() const
{
    if (!m_bounded)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_at - MonotonicClock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
}

// A time-out first: the timer also cancels, and the time-out is what ended it.
bool TVazadezuv::EndedBy(WaitEnds ends, WaitEnd& why) const
{
    if (Has(ends, WaitEnds::TimeOut) && TimedOut)
        why = WaitEnd::TimedOut;
    else if (Has(ends, WaitEnds::Cancel) && Canceled)
        why = WaitEnd::Canceled;
    else if (Has(ends, WaitEnds::EventError) && !LastEventOk)
        why = WaitEnd::EventError;
    else
        return false;
    return true;
}

void TVazadezuv::SpendIdlePass(Pace pace, const Deadline& deadline)
{
    switch (pace) {
    case Pace::Pump:
        // Blocks until an event, a message or a due timer comes, so no wait
        // needs a sleep of its own.
        m_lastPump = MonotonicClock::now();
        platform::Application.ProcessMessages();
        break;
    case Pace::Writable:
        // No messages are dispatched here, so the component's timer cannot
        // end this wait; the caller's bound does instead.
        if (ws::WaitWritable(SocketHandle, deadline.RemainingMs()) < 0)
            CheckSocketError(ws::WSAEWOULDBLOCK);
        break;
    }
}

bool TVazadezuv::PumpDue() const
{
    return MonotonicClock::now() - m_lastPump >= std::chrono::milliseconds(kHotPumpIntervalMs);
}

void TVazadezuv::RaiseIfCanceled(const char* operationText)
{
    if (!Canceled)
        return;
    Canceled = false;
    // The component's timer cancels as well: then the operation timed out.
    throw EAbortError(operationText, TimedOut ? FailureKind::TimedOut : FailureKind::Canceled);
}

TVazadezuv::TimeOutScope::TimeOutScope(TVazadezuv& socket, Start start, Bound bound)
    : m_socket(socket)
    , m_outer(socket.m_timeOut)
    , m_bound(bound)
{
    if (start == Start::Afresh)
        m_socket.RestartTimer();
    else
        m_socket.TimerOn();
    m_socket.m_timeOut = this;
}

TVazadezuv::TimeOutScope::~TimeOutScope()
{
    m_socket.m_timeOut = m_outer;
    try {
        m_socket.TimerOff();
    } catch (...) {
        // Stopping a timer raises nothing; nothing may leave a destructor.
    }
}

void TVazadezuv::NoteBlockMoved()
{
    if (m_timeOut && m_timeOut->m_bound == TimeOutScope::Bound::Silence)
        RestartTimer();
}

} // namespace doziz
