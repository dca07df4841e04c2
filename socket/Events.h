#pragma once

// The one way the socket and FTP components raise their events. Each event
// member says in its comment what becomes of an exception its handler
// raises, and every place that raises it passes that policy here.

#include "platform/Forms.h"

#include <cstdint>
#include <exception>
#include <utility>

namespace doziz {

enum class EventPolicy : std::uint8_t {
    Propagate,     // the handler's exception ends the operation and reaches its caller
    Swallow,       // the handler's exception is dropped and the component goes on
    ToApplication, // the handler's exception goes to Application.HandleException
};

// Calls `event` with `args` when a handler is assigned; true when one was.
// The handler runs from the member itself, as it may pump messages and call
// into the component again.
template <EventPolicy policy, typename Event, typename... Args>
bool RaiseEvent(const Event& event, Args&&... args)
{
    if (!event)
        return false;
    if constexpr (policy == EventPolicy::Propagate) {
        event(std::forward<Args>(args)...);
    } else {
        try {
            event(std::forward<Args>(args)...);
        } catch (...) {
            if constexpr (policy == EventPolicy::ToApplication)
                platform::Application.HandleException(std::current_exception());
        }
    }
    return true;
}

} // namespace doziz
