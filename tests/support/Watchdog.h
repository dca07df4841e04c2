#pragma once

// The one bounded-time guard of the tests. A call under test blocks its
// thread while it pumps messages; if a broken script or a stalled server
// never lets it end, the watchdog does: once `limitMs` have passed it runs
// `rescue` on the pumping thread, and again every 200 ms while it is alive,
// until the call gives up. A firing fails the test when the watchdog is
// destroyed.
//
//     testsupport::Watchdog dog([&] { client.Cancel(); });
//     client.Download(...);   // ends by itself, or through the rescue
//
// The rescue runs from a platform timer, so it is seen by every pump: the
// components' waits, and the window's Qt loop through its bridge.

#include "platform/Windows.h"

#include <functional>

namespace testsupport {

class Watchdog {
public:
    static constexpr unsigned DefaultLimitMs = 20000;
    static constexpr unsigned RepeatMs = 200;

    explicit Watchdog(std::function<void()> rescue, unsigned limitMs = DefaultLimitMs);
    ~Watchdog();

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    bool Fired() const { return m_fired; }

private:
    static platform::LRESULT Proc(platform::HWND window, platform::UINT message, platform::WPARAM, platform::LPARAM);

    std::function<void()> m_rescue;
    unsigned m_limitMs;
    platform::HWND m_window = 0;
    bool m_fired = false;
};

}
