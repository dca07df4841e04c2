#include "platform/MessageQueue.h"

#include "platform/Forms.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace platform::detail {

MessageQueue::MessageQueue(std::function<void()> wake)
    : m_wake(std::move(wake))
{
}

bool MessageQueue::HasClass(const std::string& className) const
{
    return m_classes.count(className) != 0;
}

bool MessageQueue::RegisterClass(const std::string& className, WNDPROC windowProc)
{
    if (className.empty() || !windowProc || m_classes.count(className))
        return false;
    m_classes.emplace(className, windowProc);
    return true;
}

HWND MessageQueue::CreateTarget(const std::string& className)
{
    auto it = m_classes.find(className);
    if (it == m_classes.end())
        return 0;
    const HWND id = m_nextTarget++;
    if (m_nextTarget == 0)
        m_nextTarget = 1;
    m_targets[id] = Target { className, it->second, nullptr };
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
