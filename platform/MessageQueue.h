#pragma once

// Internal to the platform layer: the message targets of one thread and the
// FIFO of messages posted to them.
//
// Targets are named by id, unique in the process; the classes are shared by
// every thread. Everything but Post, Purge and Empty runs on the thread that
// owns the queue; the mutex guards only the queue itself, never a dispatch.

#include "platform/Windows.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace platform::detail {

struct Message {
    HWND window = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    // Runs on the queue's thread just before the target's procedure:
    // finishes what the message reports (a look-up copies its addresses into
    // the caller's buffer) and returns false when the message is no longer
    // wanted (a cancelled look-up, a stopped timer). Empty: always delivered.
    std::function<bool()> beforeDelivery;
};

class MessageQueue {
public:
    // `wake` runs after every Post, outside the lock, from the posting thread.
    explicit MessageQueue(std::function<void()> wake);

    // Targets.
    bool HasClass(const std::string& className) const;
    bool RegisterClass(const std::string& className, WNDPROC windowProc);
    HWND CreateTarget(const std::string& className);
    // Forgets the target and withdraws the messages queued for it.
    bool DestroyTarget(HWND window);
    bool IsTarget(HWND window) const;
    void SetOwner(HWND window, void* owner);
    void* Owner(HWND window) const;

    // Messages. Post and Purge are thread-safe.
    bool Post(Message m);
    void Purge(const std::function<bool(const Message&)>& match);
    bool Empty() const;

    // Dispatches, one at a time and in order, the messages waiting when it was
    // called. A message whose target is gone is dropped. Returns whether any
    // message was taken from the queue.
    bool DispatchWaiting();

private:
    struct Target {
        std::string className;
        WNDPROC proc = nullptr;
        void* owner = nullptr;
    };

    void Deliver(Message& m);

    std::function<void()> m_wake;

    std::unordered_map<HWND, Target> m_targets;

    mutable std::mutex m_mutex;
    std::deque<Message> m_queue;
};

} // namespace platform::detail
