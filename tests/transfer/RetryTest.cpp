/*
 * Tests the retry helper in three layers: the wait before each retry, which failures count as
 * passing, and the Run loop, then whole downloads and uploads against a scripted FTP peer.
 * FakeTime gives Retry a clock and a sleep that only record and advance a counter, so no test
 * really waits. Each time it is asked, the clock reads the sum of the waits so far. The scripted
 * cases share one client, reconnected through a lambda that counts sessions. That count and the
 * recorded waits are checked against the failures announced before each retry.
 */
#include "transfer/Retry.h"

#include "support/ftp/FtpTestKit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ftptest::ClientWatchdog;
using ftptest::PointAt;
using ftptest::ScriptedPeer;
using kivftp::FailureKind;
using std::chrono::milliseconds;

// A clock that moves only when the runner sleeps.
struct FakeTime {
    // Starts at the default time point and moves only in the sleep callback below, so the elapsed
    // time Retry sees is exactly the sum of the waits it asked for.
    std::chrono::steady_clock::time_point now {};
    // Every wait Retry asked for, in order; tests compare it with the expected schedule and use
    // its size as the number of retries.
    std::vector<milliseconds> waits;

    // Both lambdas capture this, so the FakeTime must outlive the Retry returned here.
    transfer::Retry RetryWith(transfer::RetryPolicy policy)
    {
        return transfer::Retry(
            policy, [this] { return now; },
            [this](milliseconds wait) {
                // Record first, then advance: after waits of 1 s and 2 s the clock reads 3 s past
                // its start.
                waits.push_back(wait);
                now += wait;
            });
    }
};

// An exception carrying only a kind and a reply code (0 when none is given), which is all the code
// under test looks at here.
kivftp::Exception Failure(FailureKind kind, int code = 0)
{
    return kivftp::Exception("failed", kind, code);
}

TEST(RetryWait, StartsAtOneSecondAndDoublesUpToAMinute)
{
    // A policy allowing 20 retries, so every retry number asked for below is within it.
    const transfer::Retry retry({ 20 });
    // Retry n waits 2^(n-1) seconds, capped at 60 s: the 7th would be 64 s, so it and every later
    // one are 60 s.
    const std::vector<milliseconds> expected { 1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(retry.WaitBefore(static_cast<int>(i) + 1), expected[i]) << "retry " << i + 1;
    // A plain doubling to retry 1000 would need 2^999 seconds; the cap must hold without the value
    // wrapping round.
    EXPECT_EQ(retry.WaitBefore(1000), 60s) << "no overflow far out";
}

// Which failures may pass: lost connections, time-outs, incomplete
// transfers and the server's "not now"; never a refusal that stands.
TEST(RetryJudge, OnlyFailuresThatMayPass)
{
    // One failure given to FailureMayPass and the verdict expected for it.
    struct Row {
        FailureKind kind;
        int code;
        bool passes;
    };
    // The reply code decides within a kind: Refused passes with 421, 426, 450 or 451 but not with
    // 550, 452 or 500, and LoginRefused passes with 421 but not 530.
    const Row rows[] = {
        { FailureKind::ConnectionLost, 0, true },
        { FailureKind::TimedOut, 0, true },
        { FailureKind::ConnectTimedOut, 0, true },
        { FailureKind::Incomplete, 426, true },
        { FailureKind::Refused, 421, true },
        { FailureKind::Refused, 426, true },
        { FailureKind::Refused, 450, true },
        { FailureKind::Refused, 451, true },
        { FailureKind::LoginRefused, 421, true },
        { FailureKind::Refused, 550, false },
        { FailureKind::Refused, 452, false },
        { FailureKind::Refused, 500, false },
        { FailureKind::LoginRefused, 530, false },
        { FailureKind::Certificate, 0, false },
        { FailureKind::Tls, 0, false },
        { FailureKind::LocalFile, 0, false },
        { FailureKind::Verification, 0, false },
        { FailureKind::Canceled, 0, false },
        { FailureKind::Protocol, 0, false },
        { FailureKind::ConnectRefused, 0, false },
        { FailureKind::HostNotFound, 0, false },
        { FailureKind::Other, 0, false },
    };
    for (const Row& row : rows) {
        // Only Kind and ReplyCode are set; every other field keeps its default.
        transfer::FileOutcome failure;
        failure.Kind = row.kind;
        failure.ReplyCode = row.code;
        EXPECT_EQ(transfer::FailureMayPass(failure), row.passes)
            << platform::FailureKindName(row.kind) << " " << row.code;
    }
}

// The runner against attempts that fail as a table says: how many run,
// the waits between them, and what the caller gets.
TEST(RetryRun, AttemptsWaitsAndTheLastFailure)
{
    // One scripted run of Retry::Run: the policy, what each attempt does, and the attempts, waits
    // and final exception expected.
    struct Row {
        const char* name;
        transfer::RetryPolicy policy;
        // Indexed by the attempt number Run passes, counting from 0.
        std::vector<std::function<void()>> attempts; // those past the table's end succeed
        int attemptsRun;
        std::vector<milliseconds> waits;
        // Other doubles as "nothing escaped Run", since no row expects an Other failure.
        FailureKind raised; // Other: none
    };
    // Wraps a throw of Failure(kind, code) as an attempt that always fails.
    const auto fails = [](FailureKind kind, int code = 0) {
        return std::function<void()>([kind, code] { throw Failure(kind, code); });
    };
    // Worked rows: with 3 retries, two failures and then a success run 3 attempts with waits of 1
    // s and 2 s. With 2 retries, three failures spend them and the third failure escapes. A
    // default policy runs once without waiting. A 550 stops after its attempt although retries
    // remain.
    const Row rows[] = {
        { "PassesOnTheThird",
          { 3 },
          { fails(FailureKind::Incomplete), fails(FailureKind::TimedOut) },
          3,
          { 1s, 2s },
          FailureKind::Other },
        { "RetriesSpent",
          { 2 },
          { fails(FailureKind::ConnectionLost), fails(FailureKind::ConnectionLost), fails(FailureKind::Incomplete) },
          3,
          { 1s, 2s },
          FailureKind::Incomplete },
        { "NoRetriesByDefault", {}, { fails(FailureKind::ConnectionLost) }, 1, {}, FailureKind::ConnectionLost },
        { "ARefusalThatStands",
          { 3 },
          { fails(FailureKind::Incomplete), fails(FailureKind::Refused, 550) },
          2,
          { 1s },
          FailureKind::Refused },
        // 1 s and 2 s have passed; the next wait of 4 s would end past 5 s.
        { "MaxTimeKeepsTheNextWaitFromStarting",
          { 10, 5000ms },
          { fails(FailureKind::Incomplete), fails(FailureKind::Incomplete), fails(FailureKind::Incomplete),
            fails(FailureKind::Incomplete) },
          3,
          { 1s, 2s },
          FailureKind::Incomplete },
        { "ALoginRefusedFor421IsRetried",
          { 1 },
          { fails(FailureKind::LoginRefused, 421) },
          2,
          { 1s },
          FailureKind::Other },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh clock per row, so each row's waits start from an empty list and the time limit
        // counts from zero.
        FakeTime time;
        const transfer::Retry retry = time.RetryWith(row.policy);
        int run = 0;
        std::vector<int> notices;
        FailureKind raised = FailureKind::Other;
        try {
            // Run is handed the attempt, an empty second argument, and a notice callback that
            // records each retry number it announces.
            retry.Run(
                [&](int attempt) {
                    // Attempts must arrive numbered 0, 1, 2 in turn, each equal to the count run
                    // before it.
                    EXPECT_EQ(attempt, run);
                    ++run;
                    if (static_cast<std::size_t>(attempt) < row.attempts.size())
                        row.attempts[static_cast<std::size_t>(attempt)]();
                },
                {}, [&](const transfer::RetryNotice& notice) { notices.push_back(notice.Retry); });
        } catch (const kivftp::Exception& e) {
            // When retries run out or a failure must stand, Run lets the last failure out; its
            // kind is what the row expects.
            raised = e.Kind();
        }
        EXPECT_EQ(run, row.attemptsRun);
        EXPECT_EQ(time.waits, row.waits);
        // One notice per wait: each retry is announced once, before it runs.
        EXPECT_EQ(notices.size(), row.waits.size());
        EXPECT_EQ(raised, row.raised);
    }
}

// A file of 4000 bytes whose first attempt moves half of it.
const std::string kHead = testsupport::BinaryBytes(2000, 3);
// Two different 2000-byte halves, so a resume that sends or keeps the wrong part leaves a file
// that no longer equals kHead + kTail.
const std::string kTail = testsupport::BinaryBytes(2000, 4);

// The login exchange every session starts with; it returns the peer so further steps can be
// chained.
ScriptedPeer& Login(ScriptedPeer& peer)
{
    return ftptest::ScriptLogin(peer);
}

// Accepts the client's active-mode PORT before a RETR or a STOR.
ScriptedPeer& ActiveRetrieve(ScriptedPeer& peer)
{
    // Only the loopback address is matched; the port digits after it change from run to run.
    return peer.ExpectPrefixAndReply("PORT 127,0,0,1,", "200 PORT ok\r\n");
}

// The second session: log in again and ask for what is left.
ScriptedPeer& ResumeAtHalf(ScriptedPeer& peer, const std::string& sent)
{
    // The retry runs on a new control connection, which logs in again before anything else.
    Login(peer.AcceptControl());
    // SIZE reports the full 4000 bytes and REST resumes at the 2000 already written locally. The
    // caller chooses what the server then sends: kTail to complete the file, or the whole file to
    // act as a server that ignored REST.
    return ActiveRetrieve(peer)
        .ExpectAndReply("SIZE f.bin\r\n", "213 4000\r\n")
        .ExpectAndReply("REST 2000\r\n", "350 Restarting at 2000\r\n")
        .ExpectAndReply("RETR f.bin\r\n", "150 Opening data connection\r\n")
        .ConnectData()
        .SendData(sent)
        .CloseData()
        .Send("226 Transfer complete\r\n");
}

// One end-to-end case: the server's script, the direction, and the expected file, failure and
// retries.
struct ScriptedRetry {
    const char* name;
    // The test has already scripted the first login and appends the final QUIT after this script.
    std::function<void(ScriptedPeer&)> script; // after the first login
    bool upload;
    // For the upload case, the bytes the peer received over data connections.
    std::string localAfter; // download: the local file; upload: what the server received
    FailureKind raised;     // Other: none
    int replyCode;
    // One entry per retry, so its size is also the number of extra sessions and of waits.
    std::vector<FailureKind> retried; // the failure before each retry
};

class ScriptedRetries : public testing::TestWithParam<ScriptedRetry> { };

TEST_P(ScriptedRetries, ResumeOnAFreshSession)
{
    const ScriptedRetry& c = GetParam();
    // A fresh directory per case, so no file from another case can be resumed from.
    testsupport::TempDir dir;
    const std::string local = dir.Path("f.bin");
    // An upload needs the full 4000-byte local file to send from.
    if (c.upload)
        testsupport::WriteFile(local, kHead + kTail);
    ScriptedPeer peer;
    // The script order is the exchange order: first login, the case's steps, then the QUIT sent by
    // the Disconnect at the end.
    Login(peer);
    c.script(peer);
    peer.ExpectAndReply("QUIT\r\n", "221 Bye\r\n");
    peer.Start();

    kivftp::TKivFTP ftp(nullptr);
    PointAt(ftp, peer);
    FakeTime time;
    // Three retries, more than any case uses, so a case stops only on success or a failure that
    // stands.
    const transfer::Retry retry = time.RetryWith({ 3 });
    std::vector<FailureKind> retried;
    // Counts the Connect below as the first session; each reconnect adds one.
    int sessions = 1;
    FailureKind raised = FailureKind::Other;
    int replyCode = 0;
    {
        ClientWatchdog dog(ftp);
        ftp.Connect();
        // Each retry drops the current session and logs in afresh. In the 426 cases the script
        // expects a QUIT at this point.
        const transfer::Reconnect reconnect = [&]() -> kivftp::TKivFTP& {
            ftp.Disconnect();
            ftp.Connect();
            ++sessions;
            return ftp;
        };
        // Records the kind of failure behind each retry, in order.
        const transfer::RetryEvent noted = [&](const transfer::RetryNotice& n) { retried.push_back(n.Failure.Kind); };
        // The transfer starts at the beginning; any resume point comes from what the retry finds
        // after a failure.
        const transfer::FileTransfer file { "f.bin", "f.bin", local, transfer::StartAt::Beginning };
        try {
            if (c.upload)
                transfer::UploadFile(retry, ftp, reconnect, file, noted);
            else
                transfer::DownloadFile(retry, ftp, reconnect, file, noted);
        } catch (const kivftp::Exception& e) {
            raised = e.Kind();
            replyCode = e.ReplyCode();
        }
        // Ends the last session; this is the QUIT appended to every script.
        ftp.Disconnect();
    }
    EXPECT_TRUE(peer.Finish());
    EXPECT_TRUE(peer.Errors().empty()) << testing::PrintToString(peer.Errors());
    EXPECT_EQ(raised, c.raised);
    EXPECT_EQ(replyCode, c.replyCode);
    EXPECT_EQ(retried, c.retried);
    // Every retry opened one more session and waited once before it.
    EXPECT_EQ(sessions, static_cast<int>(c.retried.size()) + 1);
    EXPECT_EQ(time.waits.size(), c.retried.size());
    // The upload case compares only the data received; the first STOR's data connection was reset.
    if (c.upload)
        EXPECT_TRUE(testsupport::SameBytes(peer.DataReceived(), c.localAfter));
    else
        EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadFile(local), c.localAfter));
}

// Each case is named after its row, so a failure report names the scenario.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedRetries,
    testing::Values(ScriptedRetry { "DataCutAtHalfWith426",
                                    [](ScriptedPeer& peer) {
                                        // The first session gets kHead and then a 426 on the
                                        // control channel. This counts as Incomplete, and the
                                        // retry resumes at 2000 for kTail, leaving the whole file.
                                        ActiveRetrieve(peer)
                                            .ExpectAndReply("RETR f.bin\r\n", "150 Opening data connection\r\n")
                                            .ConnectData()
                                            .SendData(kHead)
                                            .CloseData()
                                            .Send("426 Connection closed; transfer aborted\r\n")
                                            .ExpectAndReply("QUIT\r\n", "221 Bye\r\n");
                                        ResumeAtHalf(peer, kTail);
                                    },
                                    false,
                                    kHead + kTail,
                                    FailureKind::Other,
                                    0,
                                    { FailureKind::Incomplete } },
                    ScriptedRetry { "ControlConnectionClosed",
                                    [](ScriptedPeer& peer) {
                                        // No final reply, just a closed control connection after
                                        // half the data. It is still retried as Incomplete, and no
                                        // QUIT is expected since the peer has gone.
                                        ActiveRetrieve(peer)
                                            .ExpectAndReply("RETR f.bin\r\n", "150 Opening data connection\r\n")
                                            .ConnectData()
                                            .SendData(kHead)
                                            .CloseData()
                                            .Close();
                                        ResumeAtHalf(peer, kTail);
                                    },
                                    false,
                                    kHead + kTail,
                                    FailureKind::Other,
                                    0,
                                    { FailureKind::Incomplete } },
                    // 421 closes the session; nothing was written, so the retry
                    // asks for all of it.
                    ScriptedRetry { "ServiceNotAvailableThenSuccess",
                                    [](ScriptedPeer& peer) {
                                        // 421 comes before any data, so the single retry logs in
                                        // and asks for the file without SIZE or REST.
                                        ActiveRetrieve(peer).ExpectAndReply("RETR f.bin\r\n",
                                                                            "421 Too many transfers\r\n");
                                        Login(peer.AcceptControl());
                                        ActiveRetrieve(peer)
                                            .ExpectAndReply("RETR f.bin\r\n", "150 Opening data connection\r\n")
                                            .ConnectData()
                                            .SendData(kHead + kTail)
                                            .CloseData()
                                            .Send("226 Transfer complete\r\n");
                                    },
                                    false,
                                    kHead + kTail,
                                    FailureKind::Other,
                                    0,
                                    { FailureKind::Refused } },
                    ScriptedRetry { "NoSuchFileIsNotRetried",
                                    [](ScriptedPeer& peer) {
                                        // A refusal that stands: it escapes at once with its code,
                                        // no retry or new session, and the local file stays empty.
                                        ActiveRetrieve(peer).ExpectAndReply("RETR f.bin\r\n", "550 No such file\r\n");
                                    },
                                    false,
                                    "",
                                    FailureKind::Refused,
                                    550,
                                    {} },
                    // The second session takes REST 2000 and sends the whole file: the
                    // local file is cut back to its half, and no third session tries.
                    ScriptedRetry { "RestIgnoredOnTheRetry",
                                    [](ScriptedPeer& peer) {
                                        ActiveRetrieve(peer)
                                            .ExpectAndReply("RETR f.bin\r\n", "150 Opening data connection\r\n")
                                            .ConnectData()
                                            .SendData(kHead)
                                            .CloseData()
                                            .Send("426 Connection closed; transfer aborted\r\n")
                                            .ExpectAndReply("QUIT\r\n", "221 Bye\r\n");
                                        // Sends all 4000 bytes after agreeing to REST 2000; the
                                        // test then expects Incomplete with only kHead kept.
                                        ResumeAtHalf(peer, kHead + kTail);
                                    },
                                    false,
                                    kHead,
                                    FailureKind::Incomplete,
                                    0,
                                    { FailureKind::Incomplete } },
                    // The server kept 1000 bytes of a cut upload: the retry sends the
                    // rest from there and the sizes agree afterwards.
                    ScriptedRetry { "UploadResumesFromTheRemoteSize",
                                    [](ScriptedPeer& peer) {
                                        // The first STOR's data connection is reset before any
                                        // data is accepted, and the server replies 426.
                                        ActiveRetrieve(peer)
                                            .ExpectAndReply("STOR f.bin\r\n", "150 Ok to send data\r\n")
                                            .ConnectData()
                                            .ResetData()
                                            .Send("426 Connection closed; transfer aborted\r\n")
                                            .ExpectAndReply("QUIT\r\n", "221 Bye\r\n");
                                        // The new session asks the size twice: once before PORT
                                        // and once just before REST. The 1000 bytes the server
                                        // kept become the restart point, so the data sent is the
                                        // file from byte 1000 on.
                                        Login(peer.AcceptControl());
                                        peer.ExpectAndReply("SIZE f.bin\r\n", "213 1000\r\n");
                                        ActiveRetrieve(peer)
                                            .ExpectAndReply("SIZE f.bin\r\n", "213 1000\r\n")
                                            .ExpectAndReply("REST 1000\r\n", "350 Restarting at 1000\r\n")
                                            .ExpectAndReply("STOR f.bin\r\n", "150 Ok to send data\r\n")
                                            .ConnectData()
                                            .ReceiveData()
                                            .Send("226 Transfer complete\r\n")
                                            .ExpectAndReply("SIZE f.bin\r\n", "213 4000\r\n");
                                    },
                                    true,
                                    (kHead + kTail).substr(1000),
                                    FailureKind::Other,
                                    0,
                                    { FailureKind::Incomplete } }),
    [](const testing::TestParamInfo<ScriptedRetry>& row) { return std::string(row.param.name); });

} // namespace
