#pragma once

// Jobs shared out over up to N sessions of the FTP component, each session
// with its own login. A job is one file's work on one session; its outcome
// is typed (FileOutcome). A session whose job failed in a way that leaves it
// unusable (the connection was lost or closed) is replaced by a fresh one
// for the next job.

#include "transfer/FileOutcome.h"

#include <functional>
#include <memory>
#include <vector>

namespace transfer {

class SessionPool {
public:
    // Makes a session and connects it, on the thread that will use it; a
    // failure to connect raises (the pool then runs with the sessions it
    // has, and fails the jobs only when it has none).
    using Factory = std::function<std::unique_ptr<kivftp::TKivFTP>()>;
    // One job on a connected session. An exception it lets out becomes the
    // job's failed outcome.
    using Job = std::function<FileOutcome(kivftp::TKivFTP&)>;
    // Called as each job ends, on the thread that runs the pool's caller's
    // reports: one call at a time.
    using DoneEvent = std::function<void(const FileOutcome&)>;

    SessionPool(Factory factory, int sessions);
    ~SessionPool();
    SessionPool(const SessionPool&) = delete;
    SessionPool& operator=(const SessionPool&) = delete;

    // Runs every job and returns their outcomes in the order of `jobs`.
    std::vector<FileOutcome> Run(const std::vector<Job>& jobs, const DoneEvent& done = {});

    int Sessions() const { return m_sessions; }

private:
    Factory m_factory;
    int m_sessions;
};

} // namespace transfer
