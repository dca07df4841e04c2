#include "platform/Windows.h"

#include "platform/Loop.h"

#include <memory>
#include <thread>

namespace platform {

namespace {

detail::MessageQueue& Queue()
{
    return detail::Loop::Instance().Queue();
}

detail::TimerTable& Timers()
{
    return detail::Loop::Instance().Timers();
}

} // namespace

bool GetClassInfo(const std::string& className)
{
    return Queue().HasClass(className);
}

bool RegisterClass(const std::string& className, WNDPROC windowProc)
{
    return Queue().RegisterClass(className, windowProc);
}

HWND CreateHiddenWindow(const std::string& className)
{
    const HWND window = Queue().CreateTarget(className);
    if (window != 0)
        detail::Loop::Instance().Adopt(window);
    return window;
}

bool DestroyWindow(HWND window)
{
    if (!Queue().DestroyTarget(window))
        return false;
    detail::Loop::Instance().Release(window);
    Timers().KillAll(window);
    return true;
}

bool IsWindow(HWND window)
{
    return Queue().IsTarget(window);
}

void SetWindowOwner(HWND window, void* owner)
{
    Queue().SetOwner(window, owner);
}

void* GetWindowOwner(HWND window)
{
    return Queue().Owner(window);
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The message goes to the queue of the thread that made the target; a
    // message for no live target goes to this thread's, which drops it.
    const std::shared_ptr<detail::Loop> owner = detail::Loop::OwnerOf(window);
    detail::Loop& loop = owner ? *owner : detail::Loop::Instance();
    detail::Message m { window, message, wParam, lParam, {} };
    // A WM_TIMER, whoever posts it, reaches its target only while that timer
    // runs, like the ticks the timer table posts itself.
    if (message == WM_TIMER)
        m.beforeDelivery = loop.Timers().TickCheck(window, wParam);
    return loop.Queue().Post(std::move(m));
}

std::uintptr_t SetTimer(HWND window, std::uintptr_t id, UINT milliseconds)
{
    if (!Queue().IsTarget(window) || milliseconds == 0)
        return 0;
    Timers().Set(window, id, milliseconds);
    return id;
}

bool KillTimer(HWND window, std::uintptr_t id)
{
    return Timers().Kill(window, id);
}

void Sleep(UINT milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace platform
