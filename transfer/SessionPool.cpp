#include "transfer/SessionPool.h"

#include "platform/EventLoop.h"
#include "platform/Windows.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace transfer {

namespace {

constexpr const char* kWorkerClass = "TransferSessionWorker";
constexpr const char* kCallerClass = "TransferSessionCaller";
// To a worker: abort the running job's transfer (Cancel).
constexpr platform::UINT kAbortMessage = platform::WM_USER + 0x5A0;
// To the caller: an outcome is ready, or a worker ended.
constexpr platform::UINT kOutcomeMessage = platform::WM_USER + 0x5A1;
// A transfer may not have its data connection yet when the abort comes:
// while the job runs, Abort is repeated at this interval.
constexpr platform::UINT kAbortRepeatMs = 50;

// Whether a session that failed this way can take the next job.
bool SessionSurvives(const FileOutcome& outcome, const kivftp::TKivFTP& session)
{
    return session.Connected && outcome.Kind != kivftp::FailureKind::Protocol;
}

FileOutcome CanceledOutcome(const std::string& name)
{
    return FailedOutcome(name, std::make_exception_ptr(
                                   kivftp::Exception(kivftp::text::kTransferCanceled, kivftp::FailureKind::Canceled)));
}

void RegisterOnce(const char* className, platform::WNDPROC proc)
{
    // Two threads may both find the class missing; the second registration
    // fails harmlessly, with the same procedure.
    if (!platform::GetClassInfo(className))
        platform::RegisterClass(className, proc);
}

// A worker's message target: the session of the job now running, which a
// cancel aborts on this thread.
struct WorkerTarget {
    kivftp::TKivFTP* session = nullptr;
};

platform::LRESULT WorkerProc(platform::HWND window, platform::UINT message, platform::WPARAM wParam,
                             platform::LPARAM lParam)
{
    auto* worker = static_cast<WorkerTarget*>(platform::GetWindowOwner(window));
    if (!worker || (message != kAbortMessage && message != platform::WM_TIMER))
        return platform::DefWindowProc(window, message, wParam, lParam);
    if (worker->session) {
        worker->session->Abort();
        if (message == kAbortMessage)
            platform::SetTimer(window, platform::TIMER_ID, kAbortRepeatMs);
    }
    return 0;
}

platform::LRESULT CallerProc(platform::HWND window, platform::UINT message, platform::WPARAM wParam,
                             platform::LPARAM lParam)
{
    // The message only wakes the caller's pump; the outcomes wait in the run.
    return platform::DefWindowProc(window, message, wParam, lParam);
}

// A hidden target of the calling thread, destroyed with the object.
class OwnTarget {
public:
    OwnTarget(const char* className, platform::WNDPROC proc, void* owner)
    {
        RegisterOnce(className, proc);
        m_window = platform::CreateHiddenWindow(className);
        platform::SetWindowOwner(m_window, owner);
    }
    ~OwnTarget() { platform::DestroyWindow(m_window); }
    OwnTarget(const OwnTarget&) = delete;
    OwnTarget& operator=(const OwnTarget&) = delete;

    platform::HWND Window() const { return m_window; }

private:
    platform::HWND m_window = 0;
};

} // namespace

// What the caller and the workers of one Run share. The lock guards these
// fields only; no job, factory or report runs while it is held.
class SessionPool::RunState {
public:
    RunState(const std::vector<NamedJob>& jobs, platform::HWND caller)
        : m_jobs(jobs)
        , m_caller(caller)
        , m_outcomes(jobs.size())
    {
    }

    const NamedJob& JobAt(std::size_t index) const { return m_jobs[index]; }

    // The one session runs on the caller's thread, which takes each outcome
    // as its job ends: nothing to wake it for.
    void RunInline() { m_inline = true; }

    bool JobsLeft()
    {
        const std::lock_guard lock(m_mutex);
        return !m_stopped && m_next < m_jobs.size();
    }

    std::optional<std::size_t> Take()
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopped || m_next == m_jobs.size())
            return std::nullopt;
        return m_next++;
    }

    void Finish(std::size_t index, FileOutcome outcome)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_outcomes[index] = std::move(outcome);
            m_finished.push_back(index);
        }
        if (!m_inline)
            platform::PostMessage(m_caller, kOutcomeMessage, 0, 0);
    }

    void SessionFailed(std::exception_ptr failure)
    {
        const std::lock_guard lock(m_mutex);
        m_sessionFailure = std::move(failure);
    }

    // Counted by the caller before the thread starts, so that the caller
    // never sees no workers while one is still starting.
    void WorkerLaunching(int change)
    {
        const std::lock_guard lock(m_mutex);
        m_workers += change;
    }

    void WorkerStarted(platform::HWND window)
    {
        const std::lock_guard lock(m_mutex);
        m_windows.push_back(window);
        // A worker that starts after a cancel aborts at once.
        if (m_stopped)
            platform::PostMessage(window, kAbortMessage, 0, 0);
    }

    void WorkerEnding(platform::HWND window)
    {
        const std::lock_guard lock(m_mutex);
        std::erase(m_windows, window);
    }

    void WorkerEnded()
    {
        {
            const std::lock_guard lock(m_mutex);
            --m_workers;
        }
        platform::PostMessage(m_caller, kOutcomeMessage, 0, 0);
    }

    // Hands out no more jobs and aborts the running ones on their threads.
    void Stop()
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
        for (const platform::HWND window : m_windows)
            platform::PostMessage(window, kAbortMessage, 0, 0);
    }

    // The outcomes finished since the last call, in the order they ended,
    // and whether every worker has ended.
    std::vector<std::size_t> TakeFinished(bool& workersEnded)
    {
        const std::lock_guard lock(m_mutex);
        std::vector<std::size_t> finished(m_finished.begin(), m_finished.end());
        m_finished.clear();
        workersEnded = m_workers == 0;
        return finished;
    }

    const FileOutcome& OutcomeAt(std::size_t index) const { return *m_outcomes[index]; }

    // After every worker has ended: the outcome of each job that never ran.
    // With no session at all, each gets the failure that prevented one.
    std::vector<std::size_t> FillUnrun()
    {
        const std::lock_guard lock(m_mutex);
        std::vector<std::size_t> filled;
        for (std::size_t i = 0; i < m_outcomes.size(); ++i) {
            if (m_outcomes[i])
                continue;
            const std::string& name = m_jobs[i].Name;
            m_outcomes[i] = m_stopped || !m_sessionFailure ? CanceledOutcome(name)
                                                           : FailedOutcome(name, m_sessionFailure);
            filled.push_back(i);
        }
        return filled;
    }

    std::vector<FileOutcome> TakeOutcomes()
    {
        std::vector<FileOutcome> outcomes;
        outcomes.reserve(m_outcomes.size());
        for (auto& outcome : m_outcomes)
            outcomes.push_back(std::move(*outcome));
        return outcomes;
    }

private:
    const std::vector<NamedJob>& m_jobs;
    const platform::HWND m_caller;

    std::mutex m_mutex;
    std::size_t m_next = 0;
    std::vector<std::optional<FileOutcome>> m_outcomes;
    std::deque<std::size_t> m_finished;
    std::exception_ptr m_sessionFailure;
    int m_workers = 0;
    std::vector<platform::HWND> m_windows;
    bool m_stopped = false;
    bool m_inline = false;
};

namespace {

FileOutcome RunJob(const SessionPool::NamedJob& job, kivftp::TKivFTP& session)
{
    FileOutcome outcome;
    try {
        outcome = job.Work(session);
    } catch (...) {
        outcome = FailedOutcome(job.Name, std::current_exception());
    }
    if (outcome.Name.empty())
        outcome.Name = job.Name;
    return outcome;
}

// One session's thread: makes the session, takes jobs until none is left,
// replaces the session when a job left it unusable, and ends when no session
// can be made.
void RunWorker(SessionPool::RunState& run, const SessionPool::Factory& factory,
               const std::function<void()>& afterJob = {})
{
    WorkerTarget worker;
    const OwnTarget target(kWorkerClass, WorkerProc, &worker);
    run.WorkerStarted(target.Window());
    std::unique_ptr<kivftp::TKivFTP> session;
    while (run.JobsLeft()) {
        if (!session) {
            try {
                session = factory();
                if (!session)
                    throw std::runtime_error("no session was made");
            } catch (...) {
                run.SessionFailed(std::current_exception());
                break;
            }
        }
        const std::optional<std::size_t> index = run.Take();
        if (!index)
            break;
        worker.session = session.get();
        FileOutcome outcome = RunJob(run.JobAt(*index), *session);
        worker.session = nullptr;
        platform::KillTimer(target.Window(), platform::TIMER_ID);
        if (!outcome.Done && !SessionSurvives(outcome, *session))
            session.reset();
        run.Finish(*index, std::move(outcome));
        if (afterJob)
            afterJob();
    }
    run.WorkerEnding(target.Window());
    session.reset();
}

} // namespace

SessionPool::SessionPool(Factory factory, int sessions)
    : m_factory(std::move(factory))
    , m_sessions(sessions < 1 ? 1 : sessions)
{
}

SessionPool::~SessionPool() = default;

std::vector<FileOutcome> SessionPool::Run(const std::vector<Job>& jobs, const DoneEvent& done)
{
    std::vector<NamedJob> named;
    named.reserve(jobs.size());
    for (const Job& job : jobs)
        named.push_back(NamedJob { {}, job });
    return Run(named, done);
}

std::vector<FileOutcome> SessionPool::Run(const std::vector<NamedJob>& jobs, const DoneEvent& done)
{
    if (jobs.empty())
        return {};
    const OwnTarget caller(kCallerClass, CallerProc, nullptr);
    auto run = std::make_shared<RunState>(jobs, caller.Window());
    {
        const std::lock_guard lock(m_mutex);
        m_running = run;
    }
    if (m_canceled)
        run->Stop();

    const std::size_t count = std::min(jobs.size(), static_cast<std::size_t>(m_sessions));
    std::exception_ptr failure;
    // Reports each outcome as it comes; a report that throws stops the pool,
    // and the exception leaves Run once every session has ended.
    const auto report = [&](std::size_t index) {
        if (!done || failure)
            return;
        try {
            done(run->OutcomeAt(index));
        } catch (...) {
            failure = std::current_exception();
            run->Stop();
        }
    };
    // Reports what has finished; true once every session has ended.
    const auto reportFinished = [&] {
        bool ended = false;
        for (const std::size_t index : run->TakeFinished(ended))
            report(index);
        return ended;
    };
    if (count == 1) {
        // One session runs on the calling thread: its jobs follow each other
        // anyway, and a thread of its own would only add a hand-over of
        // every outcome. Its waits pump this thread's messages as the
        // caller's wait would, and a Cancel reaches it the same way.
        run->RunInline();
        run->WorkerLaunching(+1);
        RunWorker(*run, m_factory, reportFinished);
        run->WorkerLaunching(-1);
        reportFinished();
        return Finish(run, report, failure);
    }
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        run->WorkerLaunching(+1);
        try {
            threads.emplace_back([&run = *run, this] {
                RunWorker(run, m_factory);
                run.WorkerEnded();
            });
        } catch (const std::system_error&) {
            run->WorkerLaunching(-1);
            // Fewer threads than asked: the pool runs with those it has.
            if (threads.empty())
                failure = std::current_exception();
            break;
        }
    }

    if (!threads.empty()) {
        while (!reportFinished())
            platform::loop::ProcessMessages();
        for (std::thread& thread : threads)
            thread.join();
    }
    return Finish(run, report, failure);
}

// After every session has ended: the jobs that never ran get their
// outcomes and reports, and the run is over.
std::vector<FileOutcome> SessionPool::Finish(const std::shared_ptr<RunState>& run,
                                             const std::function<void(std::size_t)>& report,
                                             const std::exception_ptr& failure)
{
    for (const std::size_t index : run->FillUnrun())
        report(index);
    {
        const std::lock_guard lock(m_mutex);
        m_running.reset();
    }
    if (failure)
        std::rethrow_exception(failure);
    return run->TakeOutcomes();
}

void SessionPool::Cancel()
{
    m_canceled = true;
    const std::lock_guard lock(m_mutex);
    if (m_running)
        m_running->Stop();
}

} // namespace transfer
