// The session pool: jobs over several sessions, each on a thread of its own,
// outcomes in job order and reports on the calling thread, sessions that
// cannot be made, sessions left unusable, and Cancel.
//
// Most jobs here do not touch the network: a session that never connected
// is still a component with its own sockets, targets and timers, made and
// destroyed on its worker's thread.

#include "support/ScriptedPeer.h"
#include "support/ftp/FtpTestKit.h"

#include "platform/EventLoop.h"
#include "transfer/SessionPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using kivftp::FailureKind;
using kivftp::TKivFTP;
using testsupport::ScriptedPeer;
using transfer::FileOutcome;
using transfer::SessionPool;

FileOutcome DoneOutcome(std::int64_t bytes)
{
    FileOutcome outcome;
    outcome.Done = true;
    outcome.Bytes = bytes;
    return outcome;
}

std::vector<SessionPool::NamedJob> NamedJobs(int count, const std::function<FileOutcome(TKivFTP&, int)>& work)
{
    std::vector<SessionPool::NamedJob> jobs;
    for (int i = 0; i < count; ++i)
        jobs.push_back({ "file-" + std::to_string(i), [work, i](TKivFTP& session) { return work(session, i); } });
    return jobs;
}

// Pumps the calling thread's loop until `done` holds, at most `ms`.
bool PumpUntil(const std::function<bool()>& done, int ms = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (int pass = 0; pass < 10000 && !done(); ++pass) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        platform::loop::ProcessMessages();
    }
    return done();
}

// Every job runs on a worker thread, on the session that thread's factory
// call made; the outcomes come back in job order whatever order the jobs end
// in; each report runs on the calling thread, one at a time.
TEST(SessionPool, JobsRunOnTheirSessionsThreadAndOutcomesKeepJobOrder)
{
    const auto caller = std::this_thread::get_id();
    std::mutex mutex;
    std::map<const TKivFTP*, std::thread::id> madeOn;
    std::vector<std::string> faults;
    std::set<std::thread::id> workers;
    SessionPool pool(
        [&] {
            auto session = std::make_unique<TKivFTP>(nullptr);
            const std::lock_guard lock(mutex);
            madeOn[session.get()] = std::this_thread::get_id();
            return session;
        },
        3);
    constexpr int kJobs = 24;
    const auto jobs = NamedJobs(kJobs, [&](TKivFTP& session, int i) {
        // Pumping lets the other sessions overtake this one now and then.
        for (int pass = 0; pass < i % 4; ++pass)
            platform::loop::DispatchReady();
        const std::lock_guard lock(mutex);
        const auto here = std::this_thread::get_id();
        workers.insert(here);
        if (here == caller || madeOn[&session] != here)
            faults.push_back("job " + std::to_string(i) + " ran off its session's thread");
        return DoneOutcome(i);
    });

    std::atomic<int> inReport = 0;
    std::vector<std::int64_t> reported;
    const auto outcomes = pool.Run(jobs, [&](const FileOutcome& outcome) {
        if (++inReport != 1 || std::this_thread::get_id() != caller) {
            const std::lock_guard lock(mutex);
            faults.push_back("a report ran beside another or off the calling thread");
        }
        reported.push_back(outcome.Bytes);
        --inReport;
    });

    EXPECT_TRUE(faults.empty()) << faults.front();
    ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(kJobs));
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_TRUE(outcomes[i].Done);
        EXPECT_EQ(outcomes[i].Bytes, static_cast<std::int64_t>(i));
        EXPECT_EQ(outcomes[i].Name, "file-" + std::to_string(i)) << "a nameless outcome takes its job's name";
    }
    EXPECT_EQ(std::set<std::int64_t>(reported.begin(), reported.end()).size(), static_cast<std::size_t>(kJobs));
    EXPECT_LE(workers.size(), 3u);
    EXPECT_LE(madeOn.size(), 3u) << "no session failed, so none was replaced";
}

// One session runs on the calling thread, where it was made, and each job's
// report comes before the next job starts.
TEST(SessionPool, OneSessionRunsOnTheCallingThreadAndReportsEachJobAsItEnds)
{
    const auto caller = std::this_thread::get_id();
    std::vector<std::string> events;
    int made = 0;
    SessionPool pool(
        [&] {
            ++made;
            if (std::this_thread::get_id() != caller)
                events.push_back("made off the calling thread");
            return std::make_unique<TKivFTP>(nullptr);
        },
        1);
    const auto jobs = NamedJobs(3, [&](TKivFTP&, int i) {
        events.push_back(std::this_thread::get_id() == caller ? "job " + std::to_string(i)
                                                              : "job off the calling thread");
        return DoneOutcome(i);
    });
    const auto outcomes = pool.Run(jobs,
                                   [&](const FileOutcome& outcome) { events.push_back("report " + outcome.Name); });
    EXPECT_EQ(events, (std::vector<std::string> { "job 0", "report file-0", "job 1", "report file-1", "job 2",
                                                  "report file-2" }));
    EXPECT_EQ(made, 1);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(outcomes[2].Done);
}

// Sessions that cannot be made: the pool works with those it has, and fails
// the jobs (each under its own name, with the refusal) only when it has none.
TEST(SessionPool, RunsWithTheSessionsItCanMake)
{
    struct Case {
        const char* name;
        int sessions;
        int logins; // factory calls that succeed (the first ones); the rest get 421
    };
    const Case cases[] = {
        { "one of four sessions", 4, 1 },
        { "two of three sessions", 3, 2 },
        { "no session at all", 3, 0 },
        { "a single session refused", 1, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> calls = 0;
        SessionPool pool(
            [&] {
                if (calls++ >= c.logins)
                    throw kivftp::FTPException("421 Too many connections.\r\n");
                return std::make_unique<TKivFTP>(nullptr);
            },
            c.sessions);
        int reports = 0;
        const auto outcomes = pool.Run(NamedJobs(7, [](TKivFTP&, int i) { return DoneOutcome(i); }),
                                       [&](const FileOutcome&) { ++reports; });
        ASSERT_EQ(outcomes.size(), 7u);
        EXPECT_EQ(reports, 7);
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(outcomes[i].Name, "file-" + std::to_string(i));
            EXPECT_EQ(outcomes[i].Done, c.logins > 0);
            if (c.logins == 0) {
                EXPECT_EQ(outcomes[i].ReplyCode, 421);
                EXPECT_EQ(outcomes[i].Reason, "421 Too many connections.");
            }
        }
    }
}

// A job that lets an exception out fails under its job's name; a session
// the failure left unusable (never connected, here) is replaced for the
// next job, while a job that succeeded keeps its session.
TEST(SessionPool, AFailedJobKeepsItsNameAndItsSessionIsReplaced)
{
    std::atomic<int> made = 0;
    SessionPool pool(
        [&] {
            ++made;
            return std::make_unique<TKivFTP>(nullptr);
        },
        1);
    std::vector<const TKivFTP*> ranOn;
    const auto outcomes = pool.Run(NamedJobs(5, [&](TKivFTP& session, int i) -> FileOutcome {
        ranOn.push_back(&session);
        if (i == 1)
            throw std::runtime_error("disk on fire");
        if (i == 3)
            return transfer::FailedOutcome(
                "", std::make_exception_ptr(kivftp::Exception("out of step", FailureKind::Protocol)));
        return DoneOutcome(i);
    }));
    ASSERT_EQ(outcomes.size(), 5u);
    EXPECT_EQ(outcomes[1].Name, "file-1");
    EXPECT_EQ(outcomes[1].Reason, "disk on fire");
    EXPECT_EQ(outcomes[3].Name, "file-3");
    EXPECT_EQ(outcomes[3].Kind, FailureKind::Protocol);
    EXPECT_TRUE(outcomes[0].Done && outcomes[2].Done && outcomes[4].Done);
    EXPECT_EQ(made, 3) << "one session, and one more after each failure";
    ASSERT_EQ(ranOn.size(), 5u);
    EXPECT_EQ(ranOn[0], ranOn[1]) << "a job that succeeded keeps its session";
}

// A session whose job aborts: records the Abort that reaches it.
class AbortRecordingSession : public TKivFTP {
public:
    AbortRecordingSession()
        : TKivFTP(nullptr)
    {
    }
    void Abort() override
    {
        Aborted = true;
        TKivFTP::Abort();
    }
    bool Aborted = false; // only this session's thread touches it
};

// Cancel from another thread: each running job sees its own session's Abort,
// on its own thread; no job starts afterwards, and those left end as
// canceled under their names. A later Run starts nothing.
TEST(SessionPool, CancelAbortsTheRunningJobsAndStartsNoMore)
{
    SessionPool pool([] { return std::make_unique<AbortRecordingSession>(); }, 2);
    std::atomic<int> running = 0;
    std::atomic<int> started = 0;
    const auto jobs = NamedJobs(6, [&](TKivFTP& session, int) {
        ++started;
        ++running;
        auto& own = dynamic_cast<AbortRecordingSession&>(session);
        // A transfer that ends only when aborted (bounded by the wait).
        const bool aborted = PumpUntil([&] { return own.Aborted; });
        --running;
        FileOutcome outcome;
        outcome.Kind = aborted ? FailureKind::Canceled : FailureKind::TimedOut;
        return outcome;
    });
    std::thread canceler([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (running < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pool.Cancel();
    });
    const auto outcomes = pool.Run(jobs);
    canceler.join();

    ASSERT_EQ(outcomes.size(), 6u);
    EXPECT_LE(started, 2) << "no job starts after the failed report";
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(outcomes[i].Done);
        EXPECT_EQ(outcomes[i].Kind, FailureKind::Canceled);
        EXPECT_EQ(outcomes[i].Name, "file-" + std::to_string(i));
    }
    EXPECT_EQ(outcomes[5].Reason, kivftp::text::kTransferCanceled);

    const auto later = pool.Run(jobs);
    EXPECT_EQ(started, 2) << "a canceled pool starts no job";
    ASSERT_EQ(later.size(), 6u);
    EXPECT_EQ(later[0].Kind, FailureKind::Canceled);
}

// Cancel in the middle of a download that the peer holds open: the
// transfer ends as canceled through the session's Abort (had it waited for
// the peer's close, it would have ended incomplete), and the job after it
// never starts.
TEST(SessionPool, CancelEndsARunningDownload)
{
    ftptest::TempDir dir;
    std::unique_ptr<SessionPool> pool;
    ScriptedPeer peer;
    ftptest::ScriptLogin(peer)
        .ExpectPrefixAndReply("PORT 127,0,0,1,", "200 PORT ok\r\n")
        .ExpectAndReply("RETR big.bin\r\n", "150 Opening data connection (100000 bytes)\r\n")
        .ConnectData()
        .SendData(ftptest::BinaryBytes(1000, 5))
        .Do([&] { pool->Cancel(); })
        .Sleep(2000)
        .CloseData();
    peer.Start();
    pool = std::make_unique<SessionPool>(
        [&] {
            auto session = std::make_unique<TKivFTP>(nullptr);
            ftptest::ConnectTo(*session, peer);
            return session;
        },
        1);
    std::vector<SessionPool::NamedJob> jobs;
    for (const char* name : { "big.bin", "next.bin" })
        jobs.push_back({ name, [&dir, name = std::string(name)](TKivFTP& session) {
                            session.Download(name, dir.Path(name));
                            return DoneOutcome(0);
                        } });
    const auto outcomes = pool->Run(jobs);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].Name, "big.bin");
    EXPECT_EQ(outcomes[0].Kind, FailureKind::Canceled) << outcomes[0].Reason;
    EXPECT_EQ(outcomes[1].Name, "next.bin");
    EXPECT_EQ(outcomes[1].Reason, kivftp::text::kTransferCanceled);
    EXPECT_TRUE(peer.Finish());
}

// A report that throws stops the pool; the exception leaves Run once every
// session's thread has ended.
TEST(SessionPool, AReportThatThrowsStopsThePool)
{
    std::atomic<int> started = 0;
    std::atomic<bool> reported = false;
    SessionPool pool([] { return std::make_unique<TKivFTP>(nullptr); }, 1);
    const auto jobs = NamedJobs(50, [&](TKivFTP&, int i) {
        ++started;
        // The second job, if it starts at all, runs until the first report.
        if (i > 0)
            PumpUntil([&] { return reported.load(); });
        return DoneOutcome(i);
    });
    EXPECT_THROW(pool.Run(jobs,
                          [&](const FileOutcome&) {
                              reported = true;
                              throw std::runtime_error("report failed");
                          }),
                 std::runtime_error);
    EXPECT_LE(started, 2) << "no job starts after the failed report";
}

// Two sessions really run at once: each peer holds its reply to PWD until
// the other peer has been asked too. Were the sessions serialised, the first
// peer would wait out its bound with the second never asked.
TEST(SessionPool, SessionsRunAtTheSameTime)
{
    std::atomic<bool> asked[2] = { false, false };
    std::atomic<bool> sawOther[2] = { false, false };
    ScriptedPeer peers[2];
    for (int p = 0; p < 2; ++p) {
        ftptest::ScriptLogin(peers[p])
            .Expect("PWD\r\n")
            .Do([&, p] {
                asked[p] = true;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (!asked[1 - p] && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                sawOther[p] = asked[1 - p].load();
            })
            .Send("257 \"/p" + std::to_string(p) + "\" is the current directory\r\n");
        peers[p].Start();
    }
    std::atomic<int> next = 0;
    SessionPool pool(
        [&] {
            auto session = std::make_unique<TKivFTP>(nullptr);
            ftptest::ConnectTo(*session, peers[next++ % 2]);
            return session;
        },
        2);
    std::vector<std::string> directories(2);
    const auto outcomes = pool.Run(NamedJobs(2, [&](TKivFTP& session, int i) {
        directories[static_cast<std::size_t>(i)] = session.CurrentDirectory();
        return DoneOutcome(0);
    }));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].Done) << outcomes[0].Reason;
    EXPECT_TRUE(outcomes[1].Done) << outcomes[1].Reason;
    EXPECT_EQ(std::set<std::string>(directories.begin(), directories.end()), (std::set<std::string> { "/p0", "/p1" }));
    EXPECT_TRUE(sawOther[0] && sawOther[1]) << "one session waited for the other";
    for (ScriptedPeer& peer : peers) {
        EXPECT_TRUE(peer.Finish());
        EXPECT_TRUE(peer.Errors().empty());
    }
}

} // namespace
