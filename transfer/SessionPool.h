#pragma once

// Jobs shared out over up to N sessions of the FTP component, each session
// with its own login. A job is one file's work on one session; its outcome
// is typed (FileOutcome). A session whose job failed in a way that leaves it
// unusable (the connection was lost or closed) is replaced by a fresh one
// for the next job.
//
// Each session runs on a thread of its own, with that thread's event loop:
// the factory makes it there, its jobs run there, its events stay there, and
// nothing holds a lock while a job runs. A pool of one session (or a run of
// one job) runs it on the calling thread instead. Jobs are handed out in their order
// as sessions free up. The calling thread waits for the outcomes, pumping its
// own messages meanwhile (a window stays responsive), and reports each one
// through the DoneEvent.

#include "transfer/FileOutcome.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace transfer {

class SessionPool {
public:
    // Makes a session and connects it, on the thread that will use it; a
    // failure to connect raises (the pool then runs with the sessions it
    // has, and fails the jobs only when it has none). Called from several
    // threads at once.
    using Factory = std::function<std::unique_ptr<kivftp::TKivFTP>()>;
    // One job on a connected session. An exception it lets out becomes the
    // job's failed outcome. Different jobs run at the same time on different
    // threads.
    using Job = std::function<FileOutcome(kivftp::TKivFTP&)>;
    // Called as each job ends, on the thread that called Run: one call at a
    // time, while the sessions go on with the next jobs.
    using DoneEvent = std::function<void(const FileOutcome&)>;

    // A job with the name of the file it works on: an outcome without a name
    // (a failure the job let out, or one without any session) gets this one.
    struct NamedJob {
        std::string Name;
        Job Work;
    };

    SessionPool(Factory factory, int sessions);
    ~SessionPool();
    SessionPool(const SessionPool&) = delete;
    SessionPool& operator=(const SessionPool&) = delete;

    // Runs every job and returns their outcomes in the order of `jobs`.
    std::vector<FileOutcome> Run(const std::vector<Job>& jobs, const DoneEvent& done = {});
    std::vector<FileOutcome> Run(const std::vector<NamedJob>& jobs, const DoneEvent& done = {});

    // Stops the pool early; safe from any thread, at any time. No job starts
    // after it (those left end as canceled), and the transfers that run end
    // through their session's Abort, on the session's own thread. It holds
    // for every later Run of this pool too.
    void Cancel();
    bool Canceled() const { return m_canceled; }

    int Sessions() const { return m_sessions; }

    class RunState; // one Run's shared state

private:
    std::vector<FileOutcome> Finish(const std::shared_ptr<RunState>& run,
                                    const std::function<void(std::size_t)>& report, const std::exception_ptr& failure);

    Factory m_factory;
    int m_sessions;
    std::atomic<bool> m_canceled = false;
    std::mutex m_mutex;                  // guards m_running only
    std::shared_ptr<RunState> m_running; // the Run under way, if any
};

} // namespace transfer
