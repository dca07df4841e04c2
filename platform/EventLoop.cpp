/*
 * Forwards each call to the calling thread's own Loop, which Loop::Instance creates on that
 * thread's first use; the next-timer query goes to that loop's timer table.
 */
#include "platform/EventLoop.h"

#include "platform/Loop.h"

namespace platform::loop {

void ProcessMessages()
{
    detail::Loop::Instance().Pump();
}

bool DispatchReady()
{
    return detail::Loop::Instance().DispatchReady();
}

int PollFd()
{
    return detail::Loop::Instance().PollFd();
}

int MillisecondsToNextTimer()
{
    return detail::Loop::Instance().Timers().MillisecondsToNext();
}

void SetForeignPump(std::function<void(int)> pump)
{
    detail::Loop::Instance().SetForeignPump(std::move(pump));
}

void NoteProgress()
{
    detail::Loop::Instance().NoteProgress();
}

} // namespace platform::loop
