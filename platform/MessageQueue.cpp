#include "platform/MessageQueue.h"

#include "platform/Forms.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

namespace platform::detail {

namespace {

// The classes, registered once for the whole process. The lock is held only
// to read or change the map.
struct ClassRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, WNDPROC> procs;
};

ClassRegistry& Classes()
{
    static auto* classes = new ClassRegistry();
    return *classes;
}

WNDPROC ClassProc(const std::string& className)
{
    ClassRegistry& classes = Classes();
    const std::lock_guard lock(classes.mutex);
    auto it = classes.procs.find(className);
    return it == classes.procs.end() ? nullptr : it->second;
}

// Target ids are drawn from one counter, so that an id names one target in
// the whole process and a post from any thread finds its queue.
std::atomic<HWND> g_nextTarget { 1 };

HWND NextTargetId()
{
    HWND id = g_nextTarget.fetch_add(1);
    while (id == 0)
        id = g_nextTarget.fetch_add(1);
    return id;
}

} // namespace

MessageQueue::MessageQueue(std::function<void()> wake)
    : m_wake(std::move(wake))
{
}

bool MessageQueue::HasClass(const std::string& className) const
{
    return ClassProc(className) != nullptr;
}

bool MessageQueue::RegisterClass(const std::string& className, WNDPROC windowProc)
{
    if (className.empty() || !windowProc)
        return false;
    ClassRegistry& classes = Classes();
    const std::lock_guard lock(classes.mutex);
    return classes.procs.emplace(className, windowProc).second;
}

HWND MessageQueue::CreateTarget(const std::string& className)
{
    const WNDPROC proc = ClassProc(className);
    if (!proc)
        return 0;
    const HWND id = NextTargetId();
    m_targets[id] = Target { className, proc, nullptr };
    return id;
}

bool MessageQueue::DestroyTarget(HWND window)
{
    if (!m_targets.erase(window))
        return false;
    Purge([window](const Message& m) { return m.window == window; });
    return true;
}

bool MessageQueue::IsTarget(HWND window) const
{
    return m_targets.count(window) != 0;
}

void MessageQueue::SetOwner(HWND window, void* owner)
{
    auto it = m_targets.find(window);
    if (it != m_targets.end())
        it->second.owner = owner;
}

void* MessageQueue::Owner(HWND window) const
{
    auto it = m_targets.find(window);
    return it == m_targets.end() ? nullptr : it->second.owner;
}

bool MessageQueue::Post(Message m)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(m));
    }
    m_wake();
    return true;
}

void MessageQueue::Purge(const std::function<bool(const Message&)>& match)
{
    std::lock_guard lock(m_mutex);
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(), match), m_queue.end());
}

bool MessageQueue::Empty() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.empty();
}

bool MessageQueue::DispatchWaiting()
{
    std::size_t count;
    {
        std::lock_guard lock(m_mutex);
        count = m_queue.size();
    }
    // One message at a time, so that a nested pump started by a handler takes
    // the next message of the same queue and the order holds.
    bool dispatched = false;
    for (std::size_t i = 0; i < count; ++i) {
        Message m;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                break;
            m = std::move(m_queue.front());
            m_queue.pop_front();
        }
        Deliver(m);
        dispatched = true;
    }
    return dispatched;
}

void MessageQueue::Deliver(Message& m)
{
    auto it = m_targets.find(m.window);
    if (it == m_targets.end())
        return; // target gone: drop the message
    // Copied: the procedure may create or destroy targets.
    const WNDPROC proc = it->second.proc;
    try {
        if (m.beforeDelivery && !m.beforeDelivery())
            return;
        proc(m.window, m.message, m.wParam, m.lParam);
    } catch (...) {
        Application.HandleException(std::current_exception());
    }
}

} // namespace platform::detail
