#include "transfer/SessionPool.h"

#include <utility>

namespace transfer {

namespace {

// Whether a session that failed this way can take the next job.
bool SessionSurvives(const FileOutcome& outcome, const kivftp::TKivFTP& session)
{
    return session.Connected && outcome.Kind != kivftp::FailureKind::Protocol;
}

} // namespace

SessionPool::SessionPool(Factory factory, int sessions)
    : m_factory(std::move(factory))
    , m_sessions(sessions < 1 ? 1 : sessions)
{
}

SessionPool::~SessionPool() = default;

// One session on the calling thread, the jobs in their order.
std::vector<FileOutcome> SessionPool::Run(const std::vector<Job>& jobs, const DoneEvent& done)
{
    std::vector<FileOutcome> outcomes;
    outcomes.reserve(jobs.size());
    std::unique_ptr<kivftp::TKivFTP> session;
    for (const Job& job : jobs) {
        FileOutcome outcome;
        try {
            if (!session)
                session = m_factory();
            outcome = job(*session);
        } catch (...) {
            outcome = FailedOutcome({}, std::current_exception());
        }
        if (!outcome.Done && session && !SessionSurvives(outcome, *session))
            session.reset();
        if (done)
            done(outcome);
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

} // namespace transfer
