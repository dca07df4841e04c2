/*
 * Bounds a blocking call with a timer on a hidden window owned by this object. The constructor
 * arms the timer for the limit. On each tick, Proc marks the first tick as a firing, re-arms the
 * timer at RepeatMs and runs the rescue. The destructor stops the timer and destroys the window,
 * then fails the test if the watchdog fired.
 */
#include "support/Watchdog.h"

#include "platform/Messages.h"

#include <gtest/gtest.h>

namespace testsupport {

namespace {

constexpr const char* WindowClass = "TestWatchdog";

}

Watchdog::Watchdog(std::function<void()> rescue, unsigned limitMs)
    : m_rescue(std::move(rescue))
    , m_limitMs(limitMs)
{
    // The function-local static registers the window class once, on the first construction,
    // however many watchdogs are made later.
    static const bool registered = platform::RegisterClass(WindowClass, &Watchdog::Proc);
    (void)registered;
    m_window = platform::CreateHiddenWindow(WindowClass);
    platform::SetWindowOwner(m_window, this);
    platform::SetTimer(m_window, platform::TIMER_ID, limitMs);
}

Watchdog::~Watchdog()
{
    platform::KillTimer(m_window, platform::TIMER_ID);
    platform::DestroyWindow(m_window);
    EXPECT_FALSE(m_fired) << "a call did not end within " << m_limitMs << " ms; the watchdog cancelled it";
}

platform::LRESULT Watchdog::Proc(platform::HWND window, platform::UINT message, platform::WPARAM, platform::LPARAM)
{
    auto* self = static_cast<Watchdog*>(platform::GetWindowOwner(window));
    if (self && message == platform::WM_TIMER) {
        if (!self->m_fired) {
            self->m_fired = true;
            // Re-arming only on the first tick gives one tick after limitMs and then one every
            // RepeatMs.
            platform::SetTimer(window, platform::TIMER_ID, RepeatMs);
        }
        if (self->m_rescue)
            self->m_rescue();
    }
    return 0;
}

}
