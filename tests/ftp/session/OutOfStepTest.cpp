// Replies of another class than the one right answer of the command sent:
// "331" answering MKD, "150" answering PASV, "200" answering REST. Such a
// reply belongs to some other command, so the command fails with it and the
// control connection is closed; nothing more is sent on it. A reply of the
// right class passes as before.

#include "support/ftp/FtpTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace ftptest;

namespace {

// linesSent counts the command lines the client sends after the login, leaving out QUIT; the test
// adds one for it when staysConnected is true.
struct StepCase {
    const char* name;
    std::function<void(TKivFTP&, const TempDir&)> call;
    // The server's side after the login.
    std::function<void(ScriptedPeer&)> script;
    int linesSent; // after the login
    std::string outcome;
    std::vector<std::string> events;
    bool staysConnected;
};

// The connection is closed before the failure is reported, so OnDisconnect comes first; the number
// is the command type that OnFailure receives for the row.
std::vector<std::string> kClosedThenFailed(int code)
{
    return { "OnDisconnect", "OnFailure(" + std::to_string(code) + ")" };
}

std::vector<StepCase> StepCases()
{
    // line and reply are captured by copy because the returned closure runs long after this call's
    // arguments are gone.
    const auto answer = [](const std::string& line, const std::string& reply) {
        return [=](ScriptedPeer& p) { p.ExpectAndReply(line, reply); };
    };
    const auto failed = [](const std::string& reply) { return "FTPException: " + reply; };
    // Only the prefix is matched, since the port the client opens differs from run to run.
    const auto port = [](ScriptedPeer& p) { p.ExpectPrefixAndReply("PORT 127,0,0,1,", "200 PORT ok\r\n"); };
    // The local file has 3 bytes, which is where the REST 3 in the "REST answered 200" row comes
    // from.
    const auto resume = [](TKivFTP& f, const TempDir& d) {
        WriteFile(d / "f", "abc");
        f.DownloadRestore("f", d / "f");
    };
    return {
        { "MKD answered 331", [](TKivFTP& f, const TempDir&) { f.MakeDirectory("new"); },
          answer("MKD new\r\n", "331 Password required\r\n"), 1, failed("331 Password required\r\n"),
          kClosedThenFailed(1), false },
        { "CWD answered 125", [](TKivFTP& f, const TempDir&) { f.ChangeDir("pub"); },
          answer("CWD pub\r\n", "125 Data connection open\r\n"), 1, failed("125 Data connection open\r\n"),
          kClosedThenFailed(0), false },
        { "DELE answered 350", [](TKivFTP& f, const TempDir&) { f.Delete("f"); }, answer("DELE f\r\n", "350 More\r\n"),
          1, failed("350 More\r\n"), kClosedThenFailed(2), false },
        { "RMD answered 150", [](TKivFTP& f, const TempDir&) { f.RemoveDir("d"); }, answer("RMD d\r\n", "150 Go\r\n"),
          1, failed("150 Go\r\n"), kClosedThenFailed(3), false },
        { "size in lower case answered 150", [](TKivFTP& f, const TempDir&) { f.DoCommand("size f"); },
          answer("size f\r\n", "150 Go\r\n"), 1, failed("150 Go\r\n"), kClosedThenFailed(14), false },
        { "MDTM answered 331", [](TKivFTP& f, const TempDir&) { f.DoCommand("MDTM f"); },
          answer("MDTM f\r\n", "331 Password\r\n"), 1, failed("331 Password\r\n"), kClosedThenFailed(14), false },
        { "TYPE answered 331", [](TKivFTP& f, const TempDir&) { f.DoCommand("TYPE A"); },
          answer("TYPE A\r\n", "331 Password\r\n"), 1, failed("331 Password\r\n"), kClosedThenFailed(14), false },
        { "RNFR answered 250: no RNTO", [](TKivFTP& f, const TempDir&) { f.Rename("a", "b"); },
          answer("RNFR a\r\n", "250 Done\r\n"), 1, failed("250 Done\r\n"), kClosedThenFailed(5), false },
        { "RNTO answered 301", [](TKivFTP& f, const TempDir&) { f.Rename("a", "b"); },
          [](ScriptedPeer& p) {
              // Two lines go out, RNFR and RNTO, so linesSent is 2.
              p.ExpectAndReply("RNFR a\r\n", "350 Ready\r\n").ExpectAndReply("RNTO b\r\n", "301 odd\r\n");
          },
          2, failed("301 odd\r\n"), kClosedThenFailed(5), false },
        { "PASV answered 150",
          [](TKivFTP& f, const TempDir&) {
              f.Passive = true;
              f.List();
          },
          answer("PASV\r\n", "150 Go\r\n"), 1, failed("150 Go\r\n"), kClosedThenFailed(4), false },
        // NLST raises a refusal at once, without OnFailure; so it does here.
        { "PORT answered 331",
          [](TKivFTP& f, const TempDir&) { f.Nlist(); },
          [](ScriptedPeer& p) { p.ExpectPrefixAndReply("PORT 127,0,0,1,", "331 Password\r\n"); },
          1,
          failed("331 Password\r\n"),
          { "OnDisconnect" },
          false },
        { "SIZE of a resumed download answered 150",
          resume,
          [=](ScriptedPeer& p) {
              // PORT and SIZE are the two lines sent; as with the PORT row, only OnDisconnect is
              // expected, with no OnFailure.
              port(p);
              p.ExpectAndReply("SIZE f\r\n", "150 Go\r\n");
          },
          2,
          failed("150 Go\r\n"),
          { "OnDisconnect" },
          false },
        { "REST answered 200", resume,
          [=](ScriptedPeer& p) {
              port(p);
              // PORT, SIZE and REST make the 3 lines counted for this row.
              p.ExpectAndReply("SIZE f\r\n", "213 10\r\n").ExpectAndReply("REST 3\r\n", "200 Fine\r\n");
          },
          3, failed("200 Fine\r\n"), kClosedThenFailed(8), false },
        // The right class passes, whatever the code in it.
        { "MKD answered 250 passes",
          [](TKivFTP& f, const TempDir&) { f.MakeDirectory("new"); },
          answer("MKD new\r\n", "250 Created\r\n"),
          1,
          "ok",
          { "OnSuccess(1)" },
          true },
        { "SITE has no one right answer: 399 passes",
          [](TKivFTP& f, const TempDir&) { f.DoCommand("SITE x"); },
          answer("SITE x\r\n", "399 Odd\r\n"),
          1,
          "ok",
          { "OnSuccess(14)" },
          true },
    };
}

} // namespace

TEST(OutOfStep, AReplyOfAnotherClassFailsTheCommandAndClosesTheSession)
{
    for (const StepCase& c : StepCases()) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        ScriptLogin(peer);
        c.script(peer);
        // QUIT is scripted only for sessions that stay connected; on a closed one the Disconnect
        // below must send nothing, or the line count would be one too high.
        if (c.staysConnected)
            peer.ExpectAndReply("QUIT\r\n", "221 Bye\r\n");
        peer.WaitClientClose();
        peer.Start();
        TempDir dir;
        // The log is declared outside the inner block so it outlives ftp, which is destroyed at
        // the closing brace while the log is still attached.
        SessionLog log;
        {
            TKivFTP ftp(nullptr);
            ClientWatchdog watchdog(ftp);
            PointAt(ftp, peer);
            // The login is not wrapped in Outcome: if it fails, the exception ends the test
            // instead of running the row.
            ftp.Connect();
            // The log is attached after the login, so the events compared are the row's own.
            log.Attach(ftp);
            EXPECT_EQ(Outcome([&] { c.call(ftp, dir); }), c.outcome);
            EXPECT_EQ(log.Events(), c.events);
            EXPECT_EQ(ftp.Connected, c.staysConnected);
            // Disconnect must also succeed on a session that the out-of-step reply already closed.
            EXPECT_EQ(Outcome([&] { ftp.Disconnect(); }), "ok");
        }
        ASSERT_TRUE(peer.Finish());
        EXPECT_EQ(peer.Errors(), std::vector<std::string> {});
        // min keeps substr in range when fewer bytes than the login arrived; substr would
        // otherwise throw out_of_range.
        const std::string sent = peer.Received().substr(std::min(peer.Received().size(), kLoginBytes.size()));
        // Each command line ends in "\r\n", so counting "\n" counts lines; "MKD answered 250
        // passes" sends MKD and QUIT, which is 1 + 1.
        const auto lines = std::count(sent.begin(), sent.end(), '\n');
        EXPECT_EQ(lines, c.linesSent + (c.staysConnected ? 1 : 0)) << sent;
    }
}

// The same at the login: TYPE I or AUTH TLS answered in another class ends
// the login with that reply, and no QUIT follows on a session out of step.
TEST(OutOfStep, LoginRepliesOfAnotherClassEndTheLoginWithoutQuit)
{
    struct LoginCase {
        const char* name;
        kivftp::TFTPSecurity security;
        std::vector<std::pair<std::string, std::string>> dialogue; // line expected, reply
        std::string outcome;
    };
    const std::vector<LoginCase> cases = {
        { "TYPE I answered 331",
          kivftp::TFTPSecurity::secNone,
          { { "USER bob\r\n", "331 Password\r\n" },
            { "PASS s3cret\r\n", "230 In\r\n" },
            { "TYPE I\r\n", "331 Password\r\n" } },
          "FTPException: 331 Password\r\n" },
        { "AUTH TLS answered 150",
          kivftp::TFTPSecurity::secExplicitTLS,
          { { "AUTH TLS\r\n", "150 Go\r\n" } },
          "FTPException: 150 Go\r\n" },
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        peer.Send("220 Service ready\r\n");
        std::string sent;
        // sent gathers exactly the scripted lines, so the equality below proves that no QUIT went
        // out after the bad reply.
        for (const auto& [line, reply] : c.dialogue) {
            peer.ExpectAndReply(line, reply);
            sent += line;
        }
        peer.WaitClientClose();
        peer.Start();
        SessionLog log;
        {
            TKivFTP ftp(nullptr);
            ClientWatchdog watchdog(ftp);
            PointAt(ftp, peer);
            // With secExplicitTLS, AUTH TLS is the first line, so that row never reaches USER.
            ftp.Security = c.security;
            log.Attach(ftp);
            EXPECT_EQ(Outcome([&] { ftp.Connect(); }), c.outcome);
            EXPECT_FALSE(ftp.Connected);
        }
        ASSERT_TRUE(peer.Finish());
        EXPECT_EQ(peer.Errors(), std::vector<std::string> {});
        EXPECT_EQ(peer.Received(), sent);
        // The login reports OnConnectionFailed rather than OnFailure, after the disconnect.
        EXPECT_EQ(log.Events(), (std::vector<std::string> { "OnDisconnect", "OnConnectionFailed" }));
    }
}

TEST(OutOfStep, EachCommandHasItsOneRightAnswer)
{
    const struct {
        const char* command;
        int expected;
    } rows[] = {
        { "MKD new", 257 },  { "cwd /pub", 250 },       { "DELE f", 250 },
        { "RMD d", 250 },    { "RNTO b", 250 },         { "RNFR a", 350 },
        { "Rest 100", 350 }, { "PASV", 227 },           { "EPSV", 229 },
        { "SIZE f", 213 },   { "MDTM f", 213 },         { "TYPE I", 200 },
        { "PORT 1,2", 200 }, { "EPRT |2|::1|5|", 200 }, { "PBSZ 0", 200 },
        { "PROT P", 200 },   { "AUTH TLS", 234 },       { "RETR f", 0 },
        { "USER bob", 0 },   { "MKDIR x", 0 },          { "XMKD x", 0 },
        { "", 0 },           { " MKD x", 0 },           { "MFMT 20260101000000 f", 213 },
    };
    // 0 stands for a command that has no one right answer; matching ignores the verb's case but
    // not a leading space, and unknown verbs such as MKDIR or XMKD give 0. Only the class is
    // compared, which is why MKD answered 250 passes although 257 is expected here.
    for (const auto& row : rows)
        EXPECT_EQ(kivftp::ExpectedReply(row.command), row.expected) << '"' << row.command << '"';
}
