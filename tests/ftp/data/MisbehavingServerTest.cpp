// Servers that misbehave, one row each: what the component must report, the
// local file's bytes afterwards, and whether the session goes on (the next
// command gets its own reply) or is cleanly disconnected.

#include "support/ftp/FtpTestKit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace {

using namespace ftptest;
using testsupport::ScriptedPeer;

enum class After { GoesOn, Disconnected };

struct Misbehaviour {
    const char* name;
    std::function<void(ScriptedPeer&)> script; // after the login
    std::function<void(TKivFTP&, const std::string& local)> call;
    std::string outcome;
    After after;
    std::string localAfter; // the local file's bytes afterwards
    bool active = false;    // the server connects to the client for the data
    std::int32_t timeOut = 500;
};

void PrintTo(const Misbehaviour& m, std::ostream* os)
{
    *os << m.name;
}

const std::string kOld = "old local bytes";

// PASV and the peer's accept.
ScriptedPeer& Passive(ScriptedPeer& p)
{
    p.PassiveListen();
    return p.Expect("PASV\r\n").SendPassiveReply().AcceptData();
}

// PASV, the peer's accept, then `command` answered with a 150.
ScriptedPeer& Opened(ScriptedPeer& p, const std::string& command)
{
    return Passive(p).ExpectAndReply(command, "150 Opening (3 bytes)\r\n");
}

void Download(TKivFTP& f, const std::string& local)
{
    f.Download("f", local);
}
void Upload(TKivFTP& f, const std::string& local)
{
    f.Upload(local, "f");
}
// Resumes after the first 5 of the local file's 15 bytes.
void UploadRestore(TKivFTP& f, const std::string& local)
{
    f.UploadRestore(local, "f", 5);
}
void UploadUnique(TKivFTP& f, const std::string& local)
{
    f.UploadUnique(local);
}
void Delete(TKivFTP& f, const std::string&)
{
    f.Delete("f");
}

const char* const kTimedOut = "ETimeOutError: Socket readln timed out: no line within TimeOut";

class MisbehavingServers : public WireTest, public testing::WithParamInterface<Misbehaviour> { };

TEST_P(MisbehavingServers, EndInAClearErrorAndLeaveTheComponentClean)
{
    const Misbehaviour& m = GetParam();
    const std::string local = dir.Path("local.bin");
    WriteFile(local, kOld);
    ScriptLogin(peer);
    m.script(peer);
    if (m.after == After::GoesOn)
        peer.ExpectAndReply("NOOP\r\n", "200 Fine\r\n");
    Connect(500);
    ftp.TimeOut = m.timeOut;
    ftp.Passive = !m.active;
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { m.call(ftp, local); }), m.outcome);
        if (m.outcome != "ok") {
            for (const std::string& event : log.Events())
                EXPECT_NE(event.rfind("OnSuccess", 0), 0u) << "a failure is never a success";
        }
        if (m.after == After::GoesOn) {
            EXPECT_TRUE(ftp.Connected);
            EXPECT_EQ(Outcome([&] { ftp.DoCommand("NOOP"); }), "ok");
            EXPECT_EQ(ftp.LastReply, "200 Fine\r\n") << "the next command gets its own reply";
        } else {
            EXPECT_FALSE(ftp.Connected);
        }
    }
    ExpectScriptRan();
    EXPECT_EQ(ReadFile(local), m.localAfter);
    EXPECT_EQ(ftp.DataSocket(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, MisbehavingServers,
    testing::Values(
        // Replies that are no replies end the session: nothing after them
        // can be trusted to answer what was asked.
        Misbehaviour { "CodeAbove599", [](ScriptedPeer& p) { p.ExpectAndReply("DELE f\r\n", "600 beyond\r\n"); },
                       Delete, "FTPException: 600 beyond\r\n", After::Disconnected, kOld },
        Misbehaviour { "NoCodeAtAll", [](ScriptedPeer& p) { p.ExpectAndReply("DELE f\r\n", "no code at all\r\n"); },
                       Delete, "FTPException: no code at all\r\n", After::Disconnected, kOld },
        Misbehaviour { "FiveDigitCode", [](ScriptedPeer& p) { p.ExpectAndReply("DELE f\r\n", "70000 ok\r\n"); }, Delete,
                       "FTPException: 70000 ok\r\n", After::Disconnected, kOld },
        // A multi-line reply ends only at its own code and a blank.
        Misbehaviour { "MultiLineReplyWithAnythingInside",
                       [](ScriptedPeer& p) {
                           p.ExpectAndReply("DELE f\r\n", "250-first\r\n\r\n  indented\r\n550 inside\r\n250-still\r\n"
                                                          "250 done\r\n");
                       },
                       Delete, "ok", After::GoesOn, kOld },
        Misbehaviour { "ServerClosing421", [](ScriptedPeer& p) { p.ExpectAndReply("DELE f\r\n", "421 Closing\r\n"); },
                       Delete, "FTPException: 421 Closing\r\n", After::Disconnected, kOld },
        // With TimeOut set, no reply and no line end are both a time-out.
        Misbehaviour { "NoReply", [](ScriptedPeer& p) { p.Expect("DELE f\r\n").WaitClientClose(3000); }, Delete,
                       kTimedOut, After::Disconnected, kOld },
        Misbehaviour { "ReplyWithoutLineEnd",
                       [](ScriptedPeer& p) { p.ExpectAndReply("DELE f\r\n", "250 no end").WaitClientClose(3000); },
                       Delete, kTimedOut, After::Disconnected, kOld },
        // The end of every transfer is judged; a partial file stays.
        Misbehaviour {
            "DownloadEndsWith426",
            [](ScriptedPeer& p) { Opened(p, "RETR f\r\n").SendData("abc").CloseData().Send("426 Aborted\r\n"); },
            Download, "FTPException: 426 Aborted\r\n", After::GoesOn, "abc" },
        // A refusal on the control connection ends the data phase, also
        // while the data connection stays open.
        Misbehaviour {
            "DownloadRefusedWhileTheDataConnectionStaysOpen",
            [](ScriptedPeer& p) { Opened(p, "RETR f\r\n").SendData("abc").Sleep(100).Send("451 Local error\r\n"); },
            Download, "FTPException: 451 Local error\r\n", After::GoesOn, "abc" },
        Misbehaviour { "DownloadCutShortOfItsAnnouncedSize",
                       [](ScriptedPeer& p) { Opened(p, "RETR f\r\n").SendData("ab").CloseData().Send("226 Done\r\n"); },
                       Download, "ESockError: Transfer incomplete: 2 of 3 bytes received", After::GoesOn, "ab" },
        Misbehaviour { "UploadEndsWith552",
                       [](ScriptedPeer& p) { Opened(p, "STOR f\r\n").ReceiveData().Send("552 Exceeded\r\n"); }, Upload,
                       "FTPException: 552 Exceeded\r\n", After::GoesOn, kOld },
        Misbehaviour { "StouFinalReplyNeverComes",
                       [](ScriptedPeer& p) { Opened(p, "STOU\r\n").ReceiveData().WaitClientClose(3000); }, UploadUnique,
                       kTimedOut, After::Disconnected, kOld },
        // A resumed upload must leave the remote file equal to the local one.
        Misbehaviour { "ResumedUploadStoredAsTheWholeFile",
                       [](ScriptedPeer& p) {
                           Passive(p)
                               .ExpectAndReply("SIZE f\r\n", "213 5\r\n")
                               .ExpectAndReply("REST 5\r\n", "350 Restarting\r\n")
                               .ExpectAndReply("STOR f\r\n", "150 Go\r\n")
                               .ReceiveData()
                               .Send("226 Done\r\n")
                               .ExpectAndReply("SIZE f\r\n", "213 10\r\n");
                       },
                       UploadRestore,
                       "ESockError: Resumed upload does not match: the server holds 10 bytes, the local file has 15",
                       After::GoesOn, kOld },
        Misbehaviour { "ResumedUploadPastTheRemoteEnd",
                       [](ScriptedPeer& p) { Passive(p).ExpectAndReply("SIZE f\r\n", "213 3\r\n"); }, UploadRestore,
                       "ESockError: Resume refused: the remote file has 3 bytes, fewer than the 5 to resume after",
                       After::GoesOn, kOld },
        Misbehaviour { "ClosedBeforeFinalReply",
                       [](ScriptedPeer& p) { Opened(p, "RETR f\r\n").SendData("abc").CloseData().Close(); }, Download,
                       "ESockError: Connection closed by the server", After::Disconnected, "abc" },
        Misbehaviour {
            "FinalReplyNeverComes",
            [](ScriptedPeer& p) { Opened(p, "RETR f\r\n").SendData("abc").CloseData().WaitClientClose(3000); },
            Download, kTimedOut, After::Disconnected, "abc" },
        // The server's late answer to a transfer cut short is not taken for
        // the answer to the next command.
        Misbehaviour { "Late426AfterAReset",
                       [](ScriptedPeer& p) {
                           Opened(p, "RETR f\r\n").SendData("abc").ResetData().Sleep(100).Send("426 Reset\r\n");
                       },
                       Download, "ESockError: Data connection reset: the transfer is incomplete", After::GoesOn,
                       "abc" },
        // Also with TimeOut 0, that late answer is waited for within a bound,
        // begun or not: one that never ends closes the connection.
        Misbehaviour { "Late426NeverEndedWithoutTimeOut",
                       [](ScriptedPeer& p) {
                           Opened(p, "RETR f\r\n").SendData("abc").ResetData().Send("426 Res").WaitClientClose(3000);
                       },
                       Download, "ESockError: Data connection reset: the transfer is incomplete", After::Disconnected,
                       "abc", false, 0 },
        // A time-out in a transfer closes the session: the server answers
        // the transfer command whenever it gives up on its side, and that
        // late 425 or 426 would be taken for the next command's reply.
        Misbehaviour { "NeverConnectsInActiveMode",
                       [](ScriptedPeer& p) {
                           p.ExpectPrefixAndReply("PORT 127,0,0,1,", "200 PORT ok\r\n")
                               .ExpectAndReply("RETR f\r\n", "150 Opening\r\n")
                               .WaitClientClose(3000);
                       },
                       Download, "ESockError: Accepting Canceled", After::Disconnected, kOld, true },
        Misbehaviour { "FallsSilentInADownload",
                       [](ScriptedPeer& p) { Opened(p, "RETR f\r\n").SendData("ab").WaitClientClose(3000); }, Download,
                       "ETimeOutError: Socket receive timed out: no data within TimeOut", After::Disconnected, "ab" },
        // Active mode: a server that cannot connect says so, and that ends
        // the wait at once; a connection from anyone but the server is closed
        // and the server's own is taken.
        Misbehaviour { "Refused425WhileWaitingForTheData",
                       [](ScriptedPeer& p) {
                           p.ExpectPrefixAndReply("PORT 127,0,0,1,", "200 PORT ok\r\n")
                               .ExpectAndReply("RETR f\r\n", "150 Opening\r\n")
                               .Send("425 Can't open data connection\r\n");
                       },
                       Download, "FTPException: 425 Can't open data connection\r\n", After::GoesOn, kOld, true },
        Misbehaviour { "DataConnectionFromAStranger",
                       [](ScriptedPeer& p) {
                           p.ExpectPrefixAndReply("PORT 127,0,0,1,", "200 PORT ok\r\n")
                               .ExpectAndReply("RETR f\r\n", "150 Opening\r\n")
                               .ConnectDataFrom("127.0.0.2")
                               .Sleep(200)
                               .ConnectData()
                               .SendData("abc")
                               .CloseData()
                               .Send("226 Done\r\n");
                       },
                       Download, "ok", After::GoesOn, "abc", true }),
    [](const testing::TestParamInfo<Misbehaviour>& row) { return std::string(row.param.name); });

// The server gives up on a transfer: its final 426 comes first, then it
// resets the data connection. The reset ends the data phase at once, in
// every receiving operation and also without TimeOut, and always as the
// reset it is; the bytes that came before it stay, and the 426 is not taken
// for the next command's reply.
struct ResetCase {
    const char* name;
    std::function<void(TKivFTP&, const std::string& local)> call;
    std::string command;
    bool resume; // SIZE and REST come before the command
    std::int32_t timeOut;
    std::string localAfter;
};

void PrintTo(const ResetCase& c, std::ostream* os)
{
    *os << c.name;
}

class ResetAfterTheFinalReply : public WireTest, public testing::WithParamInterface<ResetCase> { };

const std::string kSentBeforeReset = BinaryBytes(1000, 5);

TEST_P(ResetAfterTheFinalReply, EndsTheDataPhaseAtOnce)
{
    const ResetCase& c = GetParam();
    const std::string local = dir.Path("local.bin");
    WriteFile(local, kOld);
    peer.PassiveListen();
    ScriptLogin(peer).Expect("PASV\r\n").SendPassiveReply().AcceptData();
    if (c.resume)
        peer.ExpectAndReply("SIZE f\r\n", "213 100000\r\n").ExpectAndReply("REST 15\r\n", "350 Restarting\r\n");
    peer.ExpectAndReply(c.command, "150 Opening\r\n")
        .SendData(kSentBeforeReset)
        .Send("426 Connection closed; transfer aborted.\r\n")
        .ResetData()
        .ExpectAndReply("NOOP\r\n", "200 Fine\r\n");
    Connect();
    ftp.TimeOut = c.timeOut;
    ftp.Passive = true;
    {
        ClientWatchdog dog(ftp, 30000);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(Outcome([&] { c.call(ftp, local); }),
                  "ESockError: Data connection reset: the transfer is incomplete");
        // Generous: only a wait for TimeOut (20 s) or for ever goes past it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_EQ(Outcome([&] { ftp.DoCommand("NOOP"); }), "ok");
    }
    ExpectScriptRan();
    EXPECT_EQ(ftp.LastReply, "200 Fine\r\n") << "the next command gets its own reply";
    EXPECT_TRUE(SameBytes(ReadFile(local), c.localAfter));
}

void DownloadRestore(TKivFTP& f, const std::string& local)
{
    f.DownloadRestore("f", local);
}
void List(TKivFTP& f, const std::string&)
{
    f.List();
}

INSTANTIATE_TEST_SUITE_P(Servers, ResetAfterTheFinalReply,
                         testing::Values(ResetCase { "Download", Download, "RETR f\r\n", false, 20000,
                                                     kSentBeforeReset },
                                         ResetCase { "DownloadRestore", DownloadRestore, "RETR f\r\n", true, 20000,
                                                     kOld + kSentBeforeReset },
                                         ResetCase { "DownloadRestoreWithoutTimeOut", DownloadRestore, "RETR f\r\n",
                                                     true, 0, kOld + kSentBeforeReset },
                                         ResetCase { "List", List, "LIST\r\n", false, 20000, kOld }),
                         [](const testing::TestParamInfo<ResetCase>& row) { return std::string(row.param.name); });

} // namespace
