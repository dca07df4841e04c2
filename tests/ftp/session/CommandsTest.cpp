// The single-reply commands against a scripted peer: the bytes each sends,
// the operation code it reports, and where each failure test draws its line.

#include "support/ftp/FtpTestKit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace ftptest;

namespace {

// A logged-in component against a peer whose script the test has completed;
// the peer answers QUIT at the end.
struct Session {
    // Each peer answers its script in order: the login exchange, then the test's own lines, then
    // the QUIT reply. The peer is started before the component connects to it. The log is attached
    // only after Connect, so the login traffic stays out of its entries.
    explicit Session(const std::function<void(ScriptedPeer&)>& script)
    {
        ScriptLogin(peer);
        script(peer);
        peer.ExpectAndReply("QUIT\r\n", "221 Bye\r\n").Close();
        peer.Start();
        PointAt(ftp, peer);
        ftp.Connect();
        ftp.ReportLevel = 1;
        log.Attach(ftp);
    }
    // Tests that already called Disconnect skip this. Otherwise QUIT is sent here and must end
    // without an exception; the script's final QUIT reply covers both paths.
    ~Session()
    {
        if (ftp.Connected) {
            EXPECT_EQ(Outcome([&] { ftp.Disconnect(); }), "ok");
        }
    }
    // Everything sent after the login.
    std::string SentAfterLogin()
    {
        // Finish is checked before the received bytes are read, so the whole stream is in. The
        // rfind at position 0 tests that the stream begins with the login bytes. std::min keeps
        // substr from throwing when the peer got less than the login; that case yields an empty
        // string.
        EXPECT_TRUE(peer.Finish());
        EXPECT_EQ(peer.Errors(), std::vector<std::string> {});
        const std::string all = peer.Received();
        EXPECT_EQ(all.rfind(LoginBytes(), 0), 0u) << all;
        return all.substr(std::min(all.size(), LoginBytes().size()));
    }

    // Declaration order matters: the watchdog takes ftp, so ftp must be built first. Members are
    // destroyed in reverse order after the destructor body, so the Disconnect above still runs
    // with the peer alive.
    ScriptedPeer peer;
    TKivFTP ftp { nullptr };
    ClientWatchdog watchdog { ftp };
    SessionLog log;
};

// sent is the command line without its CRLF; code is the operation code expected in OnSuccess.
struct CodeCase {
    const char* name;
    std::function<void(TKivFTP&)> call;
    std::string sent;
    TCmdType code;
};

} // namespace

TEST(Commands, EachCommandSendsItsTextAndReportsItsCode)
{
    // Only these exact upper-case verbs at the very start give their own code. Lower case, a
    // leading blank, XCWD, or "PWD " with a trailing blank all fall back to ctDoCommand. The
    // helper methods join their argument after one blank, unchanged.
    const std::vector<CodeCase> cases = {
        { "CWD with a directory", [](TKivFTP& f) { f.DoCommand("CWD /pub"); }, "CWD /pub", TCmdType::ctChangeDir },
        { "CWD alone", [](TKivFTP& f) { f.DoCommand("CWD"); }, "CWD", TCmdType::ctChangeDir },
        { "lower-case cwd: case counts", [](TKivFTP& f) { f.DoCommand("cwd /pub"); }, "cwd /pub",
          TCmdType::ctDoCommand },
        { "blank before CWD", [](TKivFTP& f) { f.DoCommand(" CWD a"); }, " CWD a", TCmdType::ctDoCommand },
        { "XCWD is another verb", [](TKivFTP& f) { f.DoCommand("XCWD a"); }, "XCWD a", TCmdType::ctDoCommand },
        { "MKD alone", [](TKivFTP& f) { f.DoCommand("MKD"); }, "MKD", TCmdType::ctMakeDir },
        { "DELE", [](TKivFTP& f) { f.DoCommand("DELE x"); }, "DELE x", TCmdType::ctDelete },
        { "RMD", [](TKivFTP& f) { f.DoCommand("RMD d"); }, "RMD d", TCmdType::ctRemoveDir },
        { "PWD exactly", [](TKivFTP& f) { f.DoCommand("PWD"); }, "PWD", TCmdType::ctCurrentDir },
        { "PWD with a blank", [](TKivFTP& f) { f.DoCommand("PWD "); }, "PWD ", TCmdType::ctDoCommand },
        { "SYST", [](TKivFTP& f) { f.DoCommand("SYST"); }, "SYST", TCmdType::ctDoCommand },
        { "empty text sends an empty line", [](TKivFTP& f) { f.DoCommand(""); }, "", TCmdType::ctDoCommand },
        { "ChangeDir with an empty name keeps the blank", [](TKivFTP& f) { f.ChangeDir(""); }, "CWD ",
          TCmdType::ctChangeDir },
        { "ChangeDir joins the name unchanged", [](TKivFTP& f) { f.ChangeDir(" my dir "); }, "CWD  my dir ",
          TCmdType::ctChangeDir },
        { "MakeDirectory", [](TKivFTP& f) { f.MakeDirectory("new"); }, "MKD new", TCmdType::ctMakeDir },
        { "Delete", [](TKivFTP& f) { f.Delete("old.txt"); }, "DELE old.txt", TCmdType::ctDelete },
        { "RemoveDir", [](TKivFTP& f) { f.RemoveDir("gone"); }, "RMD gone", TCmdType::ctRemoveDir },
        { "Reinitialize goes through DoCommand", [](TKivFTP& f) { f.Reinitialize(); }, "REIN", TCmdType::ctDoCommand },
    };

    // One "250 Done" is queued per case, in table order, so the loop below must run the cases in
    // that same order.
    Session s([&](ScriptedPeer& p) {
        for (const CodeCase& c : cases)
            p.ExpectAndReply(c.sent + "\r\n", "250 Done\r\n");
    });
    std::string expectedSent;
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so the comparison sees only this command: its sent text, the reply,
        // then OnSuccess with the numeric code.
        s.log.entries.clear();
        EXPECT_EQ(Outcome([&] { c.call(s.ftp); }), "ok");
        EXPECT_EQ(s.log.entries, (std::vector<std::string> { "S:" + c.sent, "S:250 Done\r\n",
                                                             "OnSuccess(" + std::to_string(Code(c.code)) + ")" }));
        EXPECT_EQ(s.ftp.LastReply, "250 Done\r\n");
        // Collected so the whole stream after login can be checked at the end, QUIT included.
        expectedSent += c.sent + "\r\n";
    }
    EXPECT_TRUE(s.ftp.Connected);
    EXPECT_EQ(s.ftp.Vendor, kivftp::kVendorUnknown) << "REIN changes nothing in the component";
    s.ftp.Disconnect();
    EXPECT_EQ(s.SentAfterLogin(), expectedSent + "QUIT\r\n");
}

// Delete reports code 2. 500, 501 and 502 raise OnUnSupportedFunction before OnFailure; 503 and
// other codes raise OnFailure alone. 299 still counts as success.
TEST(Commands, DoCommandFailsFrom400To599)
{
    struct ReplyCase {
        std::string reply;
        std::vector<std::string> events;
        std::string outcome;
    };
    // The exception text is the full reply, its CRLF included.
    const auto failed = [](const std::string& r) { return "FTPException: " + r; };
    const std::vector<ReplyCase> cases = {
        // A completion other than 250 passes; a 3xx to DELE is out of step
        // (OutOfStepTest.cpp).
        { "299 odd\r\n", { "OnSuccess(2)" }, "ok" },
        { "400 first failure\r\n", { "OnFailure(2)" }, failed("400 first failure\r\n") },
        { "499 x\r\n", { "OnFailure(2)" }, failed("499 x\r\n") },
        { "500 unknown\r\n", { "OnUnSupportedFunction(2)", "OnFailure(2)" }, failed("500 unknown\r\n") },
        { "501 syntax\r\n", { "OnUnSupportedFunction(2)", "OnFailure(2)" }, failed("501 syntax\r\n") },
        { "502 not implemented\r\n",
          { "OnUnSupportedFunction(2)", "OnFailure(2)" },
          failed("502 not implemented\r\n") },
        { "503 bad sequence\r\n", { "OnFailure(2)" }, failed("503 bad sequence\r\n") },
        { "550 no such file\r\n", { "OnFailure(2)" }, failed("550 no such file\r\n") },
        { "599 last\r\n", { "OnFailure(2)" }, failed("599 last\r\n") },
        // The code of the first line decides; a line inside a multi-line
        // reply is not looked at, whatever it says.
        { "250-first\r\n550 inside\r\n250 last\r\n", { "OnSuccess(2)" }, "ok" },
    };
    // Each case gets its reply to one "DELE f", in table order.
    Session s([&](ScriptedPeer& p) {
        for (const ReplyCase& c : cases)
            p.ExpectAndReply("DELE f\r\n", c.reply);
    });
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.reply);
        s.log.entries.clear();
        // Events() is compared with handler names only, without the S: status lines that entries
        // also holds.
        EXPECT_EQ(Outcome([&] { s.ftp.Delete("f"); }), c.outcome);
        EXPECT_EQ(s.log.Events(), c.events);
    }
    s.ftp.Disconnect();
    // Called for its checks on the peer; the returned bytes are not compared here.
    s.SentAfterLogin();
}

TEST(Commands, FailureReportWithAndWithoutHandlers)
{
    Session s([](ScriptedPeer& p) {
        p.ExpectAndReply("DELE a\r\n", "502 Not here\r\n")
            .ExpectAndReply("DELE b\r\n", "550 Denied\r\n")
            .ExpectAndReply("DELE c\r\n", "500 What\r\n");
    });
    // No OnFailure handler: the exception at once, after the unsupported event.
    s.ftp.OnFailure = nullptr;
    // Setting OnFailure to null also removes the log's handler, so only the unsupported event is
    // logged.
    EXPECT_EQ(Outcome([&] { s.ftp.Delete("a"); }), "FTPException: 502 Not here\r\n");
    EXPECT_EQ(s.log.Events(), std::vector<std::string> { "OnUnSupportedFunction(2)" });

    // A handler that sets Handled: no exception and no OnSuccess.
    s.log.entries.clear();
    // This replaces the log's handler, so the test logs OnFailure itself.
    s.ftp.OnFailure = [&](bool& handled, TCmdType c) {
        EXPECT_FALSE(handled) << "Handled starts False";
        s.log.entries.push_back("OnFailure(" + std::to_string(Code(c)) + ")");
        handled = true;
    };
    EXPECT_EQ(Outcome([&] { s.ftp.Delete("b"); }), "ok");
    EXPECT_EQ(s.log.Events(), std::vector<std::string> { "OnFailure(2)" });

    // An exception raised by a handler ends the operation with it.
    s.log.entries.clear();
    // The handler's own exception type comes out, not an FTPException.
    s.ftp.OnFailure = [](bool&, TCmdType) { throw platform::Exception("from the handler"); };
    EXPECT_EQ(Outcome([&] { s.ftp.Delete("c"); }), "Exception: from the handler");
    s.ftp.Disconnect();
    s.SentAfterLogin();
}

// Rename reports code 5. RNFR is accepted only with 350 or 351, as the cases show. A refused RNFR
// stops before RNTO unless the handler sets Handled. In that case each of the two refusals reaches
// the handler.
TEST(Commands, RenameTestsEachOfItsTwoReplies)
{
    struct RenameCase {
        const char* name;
        std::string rnfrReply;
        // An empty value also keeps RNTO out of the script, so a stray RNTO would show as a peer
        // error.
        std::string rntoReply; // empty: RNTO must not be sent
        bool handled;
        std::vector<std::string> events;
        std::string outcome;
    };
    const std::vector<RenameCase> cases = {
        { "350 then 250", "350 Ready for RNTO\r\n", "250 Renamed\r\n", false, { "OnSuccess(5)" }, "ok" },
        { "351 still goes on", "351 odd\r\n", "250 Renamed\r\n", false, { "OnSuccess(5)" }, "ok" },
        { "RNFR 352 is refused", "352 odd\r\n", "", false, { "OnFailure(5)" }, "FTPException: 352 odd\r\n" },
        { "RNFR 502 takes no unsupported test",
          "502 No\r\n",
          "",
          false,
          { "OnFailure(5)" },
          "FTPException: 502 No\r\n" },
        { "handled RNFR refusal goes on to RNTO",
          "550 No such file\r\n",
          "503 Bad sequence\r\n",
          true,
          { "OnFailure(5)", "OnFailure(5)" },
          "ok" },
        // A completion other than 250 passes; a 3xx to RNTO is out of step
        // and closes the session (OutOfStepTest.cpp).
        { "RNTO 226 passes", "350 Ready\r\n", "226 odd\r\n", false, { "OnSuccess(5)" }, "ok" },
        { "RNTO 502 is unsupported as well",
          "350 Ready\r\n",
          "502 No\r\n",
          false,
          { "OnUnSupportedFunction(5)", "OnFailure(5)" },
          "FTPException: 502 No\r\n" },
    };
    std::string expectedSent;
    Session s([&](ScriptedPeer& p) {
        for (const RenameCase& c : cases) {
            p.ExpectAndReply("RNFR from name\r\n", c.rnfrReply);
            if (!c.rntoReply.empty())
                p.ExpectAndReply("RNTO to\r\n", c.rntoReply);
        }
    });
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.name);
        s.log.entries.clear();
        // Assigned anew for each case, so Handled follows the current row.
        s.ftp.OnFailure = [&](bool& handled, TCmdType code) {
            s.log.entries.push_back("OnFailure(" + std::to_string(Code(code)) + ")");
            handled = c.handled;
        };
        EXPECT_EQ(Outcome([&] { s.ftp.Rename("from name", "to"); }), c.outcome);
        EXPECT_EQ(s.log.Events(), c.events);
        // RNFR is always the first status line, whatever happens to RNTO.
        EXPECT_EQ(s.log.Statuses().front(), "RNFR from name");
        expectedSent += "RNFR from name\r\n";
        if (!c.rntoReply.empty()) {
            // RNTO is only checked for where the script answers it.
            EXPECT_TRUE(s.log.Has("S:RNTO to"));
            expectedSent += "RNTO to\r\n";
        }
    }
    s.ftp.Disconnect();
    EXPECT_EQ(s.SentAfterLogin(), expectedSent + "QUIT\r\n");
}

TEST(Commands, WithoutAConnectionNothingIsSent)
{
    TKivFTP ftp(nullptr);
    SessionLog log;
    log.Attach(ftp);
    int asked = 0;
    // The handler leaves Handled false, so each call ends with "Not Connected".
    ftp.OnConnectionRequired = [&](bool&) { ++asked; };
    const std::vector<std::function<void()>> calls = {
        [&] { ftp.DoCommand("NOOP"); },
        [&] { ftp.ChangeDir("a"); },
        [&] { ftp.Rename("a", "b"); },
        [&] { ftp.Reinitialize(); },
    };
    for (const auto& call : calls)
        EXPECT_EQ(Outcome(call), "Exception: Not Connected");
    // Asked once per call, four calls in all. No handler event fires, and nothing reaches a
    // socket.
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(log.Events(), std::vector<std::string> {});
}

TEST(Commands, OnConnectionRequiredMayConnectFirst)
{
    ScriptedPeer peer;
    // The login is scripted before MKD because the handler connects before the command is sent.
    ScriptLogin(peer).ExpectAndReply("MKD d\r\n", "257 \"d\" created\r\n").ExpectAndReply("QUIT\r\n", "221 Bye\r\n");
    peer.Start();
    {
        TKivFTP ftp(nullptr);
        ClientWatchdog watchdog(ftp);
        PointAt(ftp, peer);
        SessionLog log;
        log.Attach(ftp);
        // Connecting inside the handler and setting Handled lets the pending command go on.
        // Because the log is attached before Connect here, OnConnect shows up ahead of
        // OnSuccess(1).
        ftp.OnConnectionRequired = [&](bool& handled) {
            ftp.Connect();
            handled = true;
        };
        EXPECT_EQ(Outcome([&] { ftp.MakeDirectory("d"); }), "ok");
        EXPECT_EQ(log.Events(), (std::vector<std::string> { "OnConnect", "OnSuccess(1)" }));
        ftp.Disconnect();
    }
    // Checked after the component's scope, once its Disconnect has sent QUIT.
    ASSERT_TRUE(peer.Finish());
    EXPECT_EQ(peer.Received(), LoginBytes() + "MKD d\r\nQUIT\r\n");
}

// A server that closes instead of answering: not a success, but a clear
// error, and the component is down afterwards.
TEST(Commands, ServerClosingInsteadOfAnsweringIsAnError)
{
    ScriptedPeer peer;
    // The peer reads DELE and closes without replying.
    ScriptLogin(peer).Expect("DELE precious\r\n").Close();
    peer.Start();
    {
        TKivFTP ftp(nullptr);
        ClientWatchdog watchdog(ftp);
        PointAt(ftp, peer);
        ftp.Connect();
        SessionLog log;
        log.Attach(ftp);
        EXPECT_EQ(Outcome([&] { ftp.Delete("precious"); }),
                  std::string("ESockError: ") + kivftp::kConnectionClosedText);
        EXPECT_FALSE(log.Has("OnSuccess(2)"));
        // Connected drops, while the socket handle is expected to still hold a value.
        EXPECT_FALSE(ftp.Connected);
        EXPECT_NE(ftp.SocketHandle, doziz::kNoSocket);
        // Once down, commands fail before anything is sent.
        EXPECT_EQ(Outcome([&] { ftp.DoCommand("NOOP"); }), "Exception: Not Connected");
    }
    ASSERT_TRUE(peer.Finish());
}

// A server that timed the session out: its last words wait unread, the
// connection is gone. The next command must not pass for a success.
TEST(Commands, CommandAfterTheServerHungUpIsAnError)
{
    ScriptedPeer peer;
    // The 421 is sent unasked, and the peer closes before the test sends anything.
    ScriptLogin(peer).Send("421 Timeout.\r\n").Close();
    peer.Start();
    {
        TKivFTP ftp(nullptr);
        ClientWatchdog watchdog(ftp);
        PointAt(ftp, peer);
        ftp.Connect();
        // Waiting for the peer first ensures the connection is already closed when MKD goes out.
        ASSERT_TRUE(peer.Finish());
        SessionLog log;
        log.Attach(ftp);
        const std::string outcome = Outcome([&] { ftp.MakeDirectory("new"); });
        // Either text is accepted: the component may first read the close, or get a reset while
        // writing.
        EXPECT_TRUE(outcome == std::string("ESockError: ") + kivftp::kConnectionClosedText
                    || outcome == "ESockError: 10054:Connection reset by peer")
            << outcome;
        EXPECT_FALSE(log.Has("OnSuccess(1)"));
        // Whatever the socket layer saw first, the component ends up down
        // and can be disconnected without a fuss.
        EXPECT_EQ(Outcome([&] { ftp.Disconnect(); }), "ok");
        EXPECT_FALSE(ftp.Connected);
    }
}
