#include "platform/Loop.h"

#include "platform/EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::detail {

namespace {

// Set while this thread turns readiness and due timers into messages that
// the same pass dispatches right after: posting those needs no wake-up.
thread_local bool t_dispatchFollows = false;

class DispatchFollows {
public:
    DispatchFollows()
        : m_outer(t_dispatchFollows)
    {
        t_dispatchFollows = true;
    }
    ~DispatchFollows() { t_dispatchFollows = m_outer; }
    DispatchFollows(const DispatchFollows&) = delete;
    DispatchFollows& operator=(const DispatchFollows&) = delete;

private:
    bool m_outer;
};

} // namespace

Loop& Loop::Instance()
{
    // Never destroyed: look-up threads may still post after main returns.
    static Loop* loop = new Loop();
    return *loop;
}

Loop::Loop()
    : m_queue([this] { Wake(); })
    , m_timers(m_queue)
{
    m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epollFd < 0 || m_wakeFd < 0)
        std::abort(); // no event loop can run without them
    epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.fd = m_wakeFd;
    ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_wakeFd, &ev);
}

void Loop::Wake()
{
    // Wakes a pump blocked in epoll_wait or a foreign loop watching PollFd.
    if (t_dispatchFollows)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wakeFd, &one, sizeof one);
}

void Loop::AddWatch(WatchKey, int fd, std::uint32_t events, WatchHandler handler)
{
    epoll_event ev {};
    ev.events = events;
    ev.data.fd = fd;
    ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &ev);
    m_watches[fd] = std::move(handler);
}

void Loop::ModifyWatch(WatchKey, int fd, std::uint32_t events)
{
    epoll_event ev {};
    ev.events = events;
    ev.data.fd = fd;
    ::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, fd, &ev);
}

void Loop::RemoveWatch(WatchKey, int fd)
{
    ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr);
    m_watches.erase(fd);
}

void Loop::CollectReadiness(int timeoutMs)
{
    epoll_event events[64];
    int n;
    do {
        n = ::epoll_wait(m_epollFd, events, 64, timeoutMs);
    } while (n < 0 && errno == EINTR && timeoutMs == 0);
    for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == m_wakeFd) {
            // One read takes the whole count and empties the descriptor.
            std::uint64_t count;
            [[maybe_unused]] auto taken = ::read(m_wakeFd, &count, sizeof count);
            continue;
        }
        auto it = m_watches.find(fd);
        if (it == m_watches.end())
            continue;
        // Copied: the handler may remove its own watch.
        const WatchHandler handler = it->second;
        handler(fd, events[i].events);
    }
}

bool Loop::DispatchReady()
{
    {
        const DispatchFollows follows;
        CollectReadiness(0);
        m_timers.PostDue();
    }
    return m_queue.DispatchWaiting();
}

void Loop::Pump()
{
    bool did = DispatchReady();
    if (m_foreignPump) {
        m_foreignPump(0);
        did = DispatchReady() || did;
    }
    if (!did && !m_progress && m_queue.Empty()) {
        int wait = loop::kIdleSliceMs;
        const int timer = m_timers.MillisecondsToNext();
        if (timer >= 0)
            wait = std::min(wait, timer);
        if (wait > 0) {
            if (m_foreignPump) {
                m_foreignPump(wait);
            } else {
                const DispatchFollows follows; // DispatchReady below takes what this posts
                CollectReadiness(wait);
            }
        }
        DispatchReady();
    }
    m_progress = false;
}

} // namespace platform::detail
