#pragma once

// Internal to the platform layer: its one clock. Timers and the pump measure
// with it, so a change of the wall clock never fires or delays a timer.

#include <chrono>

namespace platform::detail {

using Clock = std::chrono::steady_clock;

} // namespace platform::detail
