// What becomes of an exception raised by a handler of each FTP event: every
// one ends the operation and reaches the caller as it was raised, also where
// the component would report a failure of its own (OnFailure,
// OnUnSupportedFunction) or offers a data operation's failure to OnFailure
// once more. Each row scripts a server, assigns a throwing handler and runs
// the operation that raises the event.

#include "support/ftp/FtpTestKit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace ftptest;

constexpr const char* kFromHandler = "from handler";

struct EventCase {
    const char* event;
    // The server's side after the login (or instead of it, when `login` is off).
    std::function<void(ScriptedPeer&)> script;
    bool login;
    // Assigns the throwing handler `raise`; may set properties too.
    std::function<void(TKivFTP&, const std::function<void()>& raise)> handler;
    std::function<void(TKivFTP&, const TempDir&)> call;
};

void Quit(ScriptedPeer& p)
{
    p.ExpectAndReply("QUIT\r\n", "221 Bye\r\n").Close();
}

// One passive LIST that sends two lines.
void PassiveList(ScriptedPeer& p)
{
    p.PassiveListen();
    p.Expect("PASV\r\n")
        .SendPassiveReply()
        .AcceptData()
        .ExpectAndReply("LIST\r\n", "150 Here comes the directory listing.\r\n")
        .SendData("one\r\ntwo\r\n")
        .CloseData()
        .Send("226 Directory send OK.\r\n");
}

// One passive RETR of f; `answer` is the reply to RETR.
void PassiveRetrieve(ScriptedPeer& p, const std::string& answer)
{
    p.PassiveListen();
    p.Expect("PASV\r\n").SendPassiveReply().AcceptData().ExpectAndReply("RETR f\r\n", answer);
    if (answer.rfind("150", 0) == 0)
        p.SendData("abc").CloseData().Send("226 Transfer complete.\r\n");
}

void List(TKivFTP& ftp, const TempDir&)
{
    ftp.Passive = true;
    ftp.List();
}

void Download(TKivFTP& ftp, const TempDir& dir)
{
    ftp.Passive = true;
    ftp.Download("f", dir / "f");
}

std::vector<EventCase> EventCases()
{
    using platform::TComponent;
    using Raise = const std::function<void()>&;
    const auto connect = [](TKivFTP& ftp, const TempDir&) { ftp.Connect(); };
    return {
        { "OnConnect", [](ScriptedPeer& p) { Quit(ScriptLogin(p)); }, false,
          [](TKivFTP& ftp, Raise raise) { ftp.OnConnect = [raise](TComponent*) { raise(); }; }, connect },
        { "OnAuthenticationNeeded",
          [](ScriptedPeer& p) {
              p.Send("220 Service ready\r\n");
              Quit(p);
          },
          false,
          [](TKivFTP& ftp, Raise raise) {
              ftp.Password.clear();
              ftp.OnAuthenticationNeeded = [raise](bool&) { raise(); };
          },
          connect },
        { "OnTlsNotOffered",
          [](ScriptedPeer& p) {
              p.Send("220 Service ready\r\n").ExpectAndReply("FEAT\r\n", "211-Features:\r\n MDTM\r\n211 End\r\n");
              Quit(p);
          },
          false,
          [](TKivFTP& ftp, Raise raise) {
              ftp.Security = kivftp::TFTPSecurity::secExplicitTLSIfOffered;
              ftp.OnTlsNotOffered = [raise](TComponent*) { raise(); };
          },
          connect },
        { "OnConnectionFailed, a server that closes instead of greeting",
          [](ScriptedPeer& p) { p.AcceptControl().Close(); }, false,
          [](TKivFTP& ftp, Raise raise) { ftp.OnConnectionFailed = [raise](TComponent*) { raise(); }; }, connect },
        { "OnSuccess", [](ScriptedPeer& p) { p.ExpectAndReply("CWD a\r\n", "250 ok\r\n"); }, true,
          [](TKivFTP& ftp, Raise raise) { ftp.OnSuccess = [raise](TCmdType) { raise(); }; },
          [](TKivFTP& ftp, const TempDir&) { ftp.ChangeDir("a"); } },
        { "OnFailure", [](ScriptedPeer& p) { p.ExpectAndReply("CWD a\r\n", "550 no\r\n"); }, true,
          [](TKivFTP& ftp, Raise raise) { ftp.OnFailure = [raise](bool&, TCmdType) { raise(); }; },
          [](TKivFTP& ftp, const TempDir&) { ftp.ChangeDir("a"); } },
        { "OnFailure, offered a data operation's failure once more",
          [](ScriptedPeer& p) { PassiveRetrieve(p, "550 no such file\r\n"); }, true,
          [](TKivFTP& ftp, Raise raise) { ftp.OnFailure = [raise](bool&, TCmdType) { raise(); }; }, Download },
        { "OnUnSupportedFunction", [](ScriptedPeer& p) { p.ExpectAndReply("DELE a\r\n", "502 not here\r\n"); }, true,
          [](TKivFTP& ftp, Raise raise) { ftp.OnUnSupportedFunction = [raise](TCmdType) { raise(); }; },
          [](TKivFTP& ftp, const TempDir&) { ftp.Delete("a"); } },
        { "OnTransactionStart", PassiveList, true,
          [](TKivFTP& ftp, Raise raise) { ftp.OnTransactionStart = [raise](TComponent*) { raise(); }; }, List },
        { "OnTransactionStop", PassiveList, true,
          [](TKivFTP& ftp, Raise raise) { ftp.OnTransactionStop = [raise](TComponent*) { raise(); }; }, List },
        { "OnListItem", PassiveList, true,
          [](TKivFTP& ftp, Raise raise) { ftp.OnListItem = [raise](const std::string&) { raise(); }; }, List },
        { "OnPacketRecvd, handed to a download's data connection",
          [](ScriptedPeer& p) { PassiveRetrieve(p, "150 Opening data connection\r\n"); }, true,
          [](TKivFTP& ftp, Raise raise) { ftp.OnPacketRecvd = [raise](TComponent*) { raise(); }; }, Download },
    };
}

TEST(EventPolicy, HandlerThrowsInEachFtpEvent)
{
    for (const EventCase& c : EventCases()) {
        SCOPED_TRACE(c.event);
        ScriptedPeer peer;
        if (c.login)
            ScriptLogin(peer);
        c.script(peer);
        peer.Start();
        TKivFTP ftp(nullptr);
        TempDir dir;
        PointAt(ftp, peer);
        if (c.login) {
            ASSERT_EQ(Outcome([&] { ftp.Connect(); }), "ok");
        }
        int calls = 0;
        c.handler(ftp, [&calls] {
            ++calls;
            throw platform::Exception(kFromHandler);
        });
        {
            ClientWatchdog dog(ftp);
            EXPECT_EQ(Outcome([&] { c.call(ftp, dir); }), std::string("Exception: ") + kFromHandler);
        }
        EXPECT_GE(calls, 1);
    }
}

} // namespace
