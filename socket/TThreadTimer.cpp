/*
 * Runs a timer on a hidden window of its own, which turns each WM_TIMER into a call of OnTimer,
 * and gives the socket component the steps that arm, restart and disarm that timer from TimeOut.
 * When it fires, the component marks a time-out, ends its wait and aborts.
 */
#include "socket/Doziz.h"

#include "platform/Forms.h"
#include "socket/Events.h"

namespace doziz {

namespace {
constexpr const char* kTimerWindowClass = "TmrWindowClass";
}

TThreadTimer::TThreadTimer(TComponent* owner)
    : TComponent(owner)
{
    // The window class is registered once; later timers find it and reuse it.
    if (!platform::GetClassInfo(kTimerWindowClass))
        platform::RegisterClass(kTimerWindowClass, &TThreadTimer::TimerWindowProc);
    m_windowHandle = platform::CreateHiddenWindow(kTimerWindowClass);
    // The window procedure finds the timer through this link; messages that come before it is set
    // get default handling.
    platform::SetWindowOwner(m_windowHandle, this);
}

TThreadTimer::~TThreadTimer()
{
    m_enabled = false;
    platform::KillTimer(m_windowHandle, platform::TIMER_ID);
    platform::DestroyWindow(m_windowHandle);
}

void TThreadTimer::SetEnabled(bool value)
{
    if (value == m_enabled)
        return;
    m_enabled = value;
    UpdateTimer();
}

void TThreadTimer::SetInterval(std::uint32_t value)
{
    if (value == m_interval)
        return;
    m_interval = value;
    UpdateTimer();
}

void TThreadTimer::SetOnTimer(TNotifyEvent value)
{
    m_onTimer = std::move(value);
    UpdateTimer();
}

void TThreadTimer::UpdateTimer()
{
    // Killing first makes every change start a fresh countdown, e.g. SetInterval(500) on a running
    // timer waits 500 ms from now.
    platform::KillTimer(m_windowHandle, platform::TIMER_ID);
    if (m_interval != 0 && m_enabled && m_onTimer) {
        if (platform::SetTimer(m_windowHandle, platform::TIMER_ID, m_interval) == 0)
            throw platform::Exception(text::kNoTimer);
    }
}

void TThreadTimer::FireTimer()
{
    RaiseEvent<EventPolicy::ToApplication>(m_onTimer, this);
}

platform::LRESULT TThreadTimer::TimerWindowProc(platform::HWND window, platform::UINT message, platform::WPARAM wParam,
                                                platform::LPARAM lParam)
{
    auto* timer = static_cast<TThreadTimer*>(platform::GetWindowOwner(window));
    if (!timer)
        return platform::DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case platform::WM_ACTIVATEAPP:
        return 0;
    case platform::WM_TIMER:
        timer->FireTimer();
        return 0;
    default:
        return platform::DefWindowProc(window, message, wParam, lParam);
    }
}

// Timer steps of the socket component.

void TVazadezuv::TimerOn()
{
    StatusMessage(Report::Detail, "Timer On");
    TimedOut = false;
    // A negative TimeOut becomes 0, and UpdateTimer arms nothing for an interval of 0.
    Timer->SetInterval(static_cast<std::uint32_t>(TimeOut < 0 ? 0 : TimeOut));
    Timer->SetEnabled(true);
}

void TVazadezuv::TimerOff()
{
    StatusMessage(Report::Detail, "Timer Off");
    Timer->SetEnabled(false);
}

void TVazadezuv::RestartTimer()
{
    StatusMessage(Report::Detail, "Timer On");
    TimedOut = false;
    // SetEnabled and SetInterval act only on a change, so with the same TimeOut only this
    // off-and-on restarts the countdown.
    Timer->SetEnabled(false);
    Timer->SetInterval(static_cast<std::uint32_t>(TimeOut < 0 ? 0 : TimeOut));
    Timer->SetEnabled(true);
}

void TVazadezuv::TimerTriggered(TComponent*)
{
    StatusMessage(Report::Detail, "Timer Triggered");
    // The timer is stopped before Abort so it does not fire again, and TimedOut is set so the wait
    // that ends tells a time-out from a cancel.
    TimerOff();
    TimedOut = true;
    AsyncDone = true;
    Abort();
}

} // namespace doziz
