#pragma once

// Internal to the platform layer: the event loop behind EventLoop.h. It owns
// the epoll descriptor, the wake descriptor, the progress flag, the foreign
// pump and the pump itself; the message queue and the timer table are its
// parts, each keeping its own state.
//
// Every thread that uses the platform gets a loop of its own, made on first
// use, and only that thread pumps it; other threads only post to it. The main
// thread's loop lives as long as the process, as late completions may still
// reach it; another thread's loop goes when the thread ends and the last
// look-up that posts to it has finished.
//
// Descriptor watches: the loop collects readiness with epoll and hands each
// ready descriptor's events (epoll bits) to the handler its watcher gave. A
// handler only records state and posts messages; component code runs later,
// when the pump dispatches them. Only the socket table may watch descriptors:
// the calls take a WatchKey, which only it can make.

#include "platform/MessageQueue.h"
#include "platform/TimerTable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace platform::detail {

class SocketTable;

class WatchKey {
    friend class SocketTable;

    // Whether the calling thread is the process's main thread.
    bool OnMainThread();
    WatchKey() { }
};

using WatchHandler = std::function<void(int fd, std::uint32_t events)>;

class Loop : public std::enable_shared_from_this<Loop> {
public:
    // The calling thread's loop.
    static Loop& Instance();
    // The same, shared with a thread that will post to it later.
    static std::shared_ptr<Loop> Shared();
    // The loop of the thread that made message target `window`; empty when
    // no live target has that id.
    static std::shared_ptr<Loop> OwnerOf(HWND window);

    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Records that `window` is a target of this loop (see OwnerOf), or forgets it.
    void Adopt(HWND window);
    void Release(HWND window);

    MessageQueue& Queue() { return m_queue; }
    TimerTable& Timers() { return m_timers; }

    // Starts watching `fd` for `events`; `handler` gets what is ready.
    void AddWatch(WatchKey, int fd, std::uint32_t events, WatchHandler handler);
    void ModifyWatch(WatchKey, int fd, std::uint32_t events);
    void RemoveWatch(WatchKey, int fd);

    // See EventLoop.h.
    bool DispatchReady();
    void Pump();
    int PollFd() const { return m_epollFd; }
    void SetForeignPump(std::function<void(int)> pump) { m_foreignPump = std::move(pump); }
    void NoteProgress() { m_progress = true; }

private:
    Loop();
    void Wake();
    void CollectReadiness(int timeoutMs);
    int IdleWaitMs() const;

    int m_epollFd = -1;
    int m_wakeFd = -1;
    bool m_progress = false;
    std::function<void(int)> m_foreignPump;
    std::unordered_map<int, WatchHandler> m_watches;
    std::unordered_set<HWND> m_targets; // the ids Adopt recorded

    MessageQueue m_queue;
    TimerTable m_timers;
};

} // namespace platform::detail
