#include "platform/Loop.h"

#include "platform/EventLoop.h"
#include "platform/PerThread.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::detail {

namespace {

// Set to its loop while this thread turns readiness and due timers into
// messages that the same pass dispatches right after: posting those to that
// loop needs no wake-up (a post to another thread's loop still wakes it).
thread_local const Loop* t_dispatchFollows = nullptr;

class DispatchFollows {
public:
    explicit DispatchFollows(const Loop& loop)
        : m_outer(t_dispatchFollows)
    {
        t_dispatchFollows = &loop;
    }
    ~DispatchFollows() { t_dispatchFollows = m_outer; }
    DispatchFollows(const DispatchFollows&) = delete;
    DispatchFollows& operator=(const DispatchFollows&) = delete;

private:
    const Loop* m_outer;
};

// Which loop each live message target belongs to, for posts from other
// threads. The lock is held only to read or change the map.
std::mutex& OwnersMutex()
{
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::unordered_map<HWND, std::weak_ptr<Loop>>& Owners()
{
    static auto* owners = new std::unordered_map<HWND, std::weak_ptr<Loop>>();
    return *owners;
}

} // namespace

bool OnMainThread()
{
    return ::syscall(SYS_gettid) == ::getpid();
}

std::shared_ptr<Loop> Loop::Shared()
{
    // The thread's own reference: dropped when the thread ends. The main
    // thread's loop is also kept in a static and never destroyed, since
    // look-up threads and static objects may still reach it after main returns.
    thread_local std::shared_ptr<Loop> t_loop;
    if (!t_loop) {
        t_loop = std::shared_ptr<Loop>(new Loop());
        if (OnMainThread()) {
            static std::shared_ptr<Loop>* kept = nullptr;
            if (!kept)
                kept = new std::shared_ptr<Loop>(t_loop);
        }
    }
    return t_loop;
}

Loop& Loop::Instance()
{
    thread_local Loop* t_loop = nullptr;
    if (!t_loop)
        t_loop = Shared().get();
    return *t_loop;
}

std::shared_ptr<Loop> Loop::OwnerOf(HWND window)
{
    const std::lock_guard lock(OwnersMutex());
    auto it = Owners().find(window);
    return it == Owners().end() ? nullptr : it->second.lock();
}

void Loop::Adopt(HWND window)
{
    m_targets.insert(window);
    const std::lock_guard lock(OwnersMutex());
    Owners()[window] = weak_from_this();
}

void Loop::Release(HWND window)
{
    m_targets.erase(window);
    const std::lock_guard lock(OwnersMutex());
    Owners().erase(window);
}

Loop::~Loop()
{
    {
        const std::lock_guard lock(OwnersMutex());
        for (const HWND window : m_targets)
            Owners().erase(window);
    }
    ::close(m_wakeFd);
    ::close(m_epollFd);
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
    if (t_dispatchFollows == this)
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
        const DispatchFollows follows(*this);
        CollectReadiness(0);
        m_timers.PostDue();
    }
    return m_queue.DispatchWaiting();
}

// How long a pump with nothing to do may block: the idle slice, or less
// when a timer is due sooner.
int Loop::IdleWaitMs() const
{
    const int timer = m_timers.MillisecondsToNext();
    return timer >= 0 ? std::min(loop::kIdleSliceMs, timer) : loop::kIdleSliceMs;
}

void Loop::Pump()
{
    if (!m_foreignPump && !m_progress && m_queue.Empty()) {
        // Nothing is known to wait: one epoll_wait both takes what is ready
        // (returning at once when something is) and, when nothing is, blocks
        // up to the slice or the next timer. Checking first without
        // blocking and once more after the wait would ask the kernel three
        // times for what this asks once.
        {
            const DispatchFollows follows(*this);
            CollectReadiness(IdleWaitMs());
            m_timers.PostDue();
        }
        m_queue.DispatchWaiting();
        return;
    }
    bool did = DispatchReady();
    if (m_foreignPump) {
        m_foreignPump(0);
        did = DispatchReady() || did;
    }
    if (!did && !m_progress && m_queue.Empty()) {
        const int wait = IdleWaitMs();
        if (wait > 0) {
            if (m_foreignPump) {
                m_foreignPump(wait);
            } else {
                const DispatchFollows follows(*this); // DispatchReady below takes what this posts
                CollectReadiness(wait);
            }
        }
        DispatchReady();
    }
    m_progress = false;
}

} // namespace platform::detail
