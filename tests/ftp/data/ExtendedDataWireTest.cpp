// Data connections over an IPv6 control connection: EPSV in passive mode
// (the reply's forms, a port that is no TCP port, a refusal) and EPRT in
// active mode, against a scripted peer on ::1; and the EPSV reply parser.

#include "support/ftp/FtpTestKit.h"

#include "platform/Winsock.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace {

using namespace ftptest;
using kivftp::ParseExtendedPassivePort;

TEST(ExtendedPassiveReply, PortFromEveryFormAndNothingFromHostileOnes)
{
    struct Case {
        const char* reply;
        std::int32_t port; // 0: EConvertError
    };
    const Case cases[] = {
        { "229 Entering Extended Passive Mode (|||6446|)\r\n", 6446 },
        { "229 Entering Extended Passive Mode (!!!6446!)", 6446 },
        { "229 ok (###1#)", 1 },
        { "229 ok (|||65535|)", 65535 },
        { "229 ok (|||006446|)", 6446 },
        { "229 ok (55512345)", 1234 }, // a digit delimits too
        { "229 Extended (passive) mode (|||6446|)", 6446 },
        { "229 ok (|||0|)", 0 },
        { "229 ok (|||65536|)", 0 },
        { "229 ok (|||99999999999999999999999|)", 0 },
        { "229 ok (|||-1|)", 0 },
        { "229 ok (|||64a6|)", 0 },
        { "229 ok (||||)", 0 },
        { "229 ok (||6446|)", 0 },
        { "229 ok (|2|::1|6446|)", 0 },
        { "229 ok (|||6446!)", 0 },
        { "229 ok (|||6446|", 0 },
        { "229 ok (   6446 )", 0 }, // a blank is no delimiter
        { "229 ok (\x01\x01\x01"
          "6446\x01)",
          0 },
        { "229 Entering Extended Passive Mode", 0 },
        { "227 Entering Passive Mode (127,0,0,1,25,46)", 0 },
        { "", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        std::int32_t port = 0;
        const std::string outcome = Outcome([&] { port = ParseExtendedPassivePort(c.reply); });
        if (c.port == 0) {
            EXPECT_TRUE(outcome.starts_with("EConvertError: ")) << outcome;
        } else {
            EXPECT_EQ(outcome, "ok");
            EXPECT_EQ(port, c.port);
        }
    }
    EXPECT_EQ(Outcome([] { ParseExtendedPassivePort("229 ok (|||70000|)"); }),
              "EConvertError: '70000' is not a valid port number");
}

// Logs `ftp` in to `peer` (started here) at ::1.
void ConnectAtIpv6Loopback(TKivFTP& ftp, ScriptedPeer& peer)
{
    peer.Start();
    ftp.ReportLevel = 1;
    PointAt(ftp, peer);
    ftp.Host = "::1";
    ftp.Connect();
}

void ExpectScriptRan(ScriptedPeer& peer)
{
    EXPECT_TRUE(peer.Finish());
    std::string errors;
    for (const auto& e : peer.Errors())
        errors += e + "\n";
    EXPECT_TRUE(errors.empty()) << errors;
}

// What the client sent after the login.
std::string SentAfterLogin(const ScriptedPeer& peer)
{
    const std::string all = peer.Received();
    EXPECT_EQ(all.substr(0, kLoginBytes.size()), kLoginBytes);
    return all.size() > kLoginBytes.size() ? all.substr(kLoginBytes.size()) : std::string();
}

TEST(Ipv6Wire, EpsvRepliesAndRefusals)
{
    struct Case {
        const char* name;
        std::string reply; // {port}: the peer's data port
        const char* outcome;
    };
    const Case cases[] = {
        { "usual form", "229 Entering Extended Passive Mode (|||{port}|)\r\n", "ok" },
        { "other delimiter", "229 Extended Passive Mode OK (!!!{port}!)\r\n", "ok" },
        { "500", "500 EPSV not understood\r\n", "FTPException: 500 EPSV not understood\r\n" },
        { "502", "502 Command not implemented\r\n", "FTPException: 502 Command not implemented\r\n" },
        { "port above 65535", "229 Entering Extended Passive Mode (|||70000|)\r\n",
          "EConvertError: '70000' is not a valid port number" },
        { "port 0", "229 Entering Extended Passive Mode (|||0|)\r\n", "EConvertError: '0' is not a valid port number" },
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(ScriptedPeer::Loopback::V6);
        ScriptLogin(peer);
        peer.PassiveListen();
        std::string reply = c.reply;
        if (const auto at = reply.find("{port}"); at != std::string::npos)
            reply.replace(at, 6, std::to_string(peer.DataListenPort()));
        const bool ok = std::string(c.outcome) == "ok";
        peer.ExpectAndReply("EPSV\r\n", reply);
        if (ok) {
            peer.AcceptData()
                .ExpectAndReply("RETR file.bin\r\n", "150 Opening BINARY mode data connection (5 bytes)\r\n")
                .SendData("12345")
                .CloseData()
                .Send("226 Transfer complete\r\n");
        }
        // Whatever the client sends after the failure is read before the end.
        peer.Sleep(200);
        TKivFTP ftp(nullptr);
        ConnectAtIpv6Loopback(ftp, peer);
        ftp.Passive = true;
        const std::string local = dir.Path(std::string(c.name) + ".bin");
        {
            ClientWatchdog dog(ftp);
            EXPECT_EQ(Outcome([&] { ftp.Download("file.bin", local); }), c.outcome);
        }
        if (ok) {
            EXPECT_EQ(ReadFile(local), "12345");
        }
        ExpectScriptRan(peer);
        // Never a PASV after the EPSV: it could not name an IPv6 address.
        EXPECT_EQ(SentAfterLogin(peer), ok ? "EPSV\r\nRETR file.bin\r\n" : "EPSV\r\n");
    }
}

// A scripted peer on ::1 and a component logged in to it there.
class Ipv6WireTest : public testing::Test {
protected:
    ScriptedPeer peer { ScriptedPeer::Loopback::V6 };
    TKivFTP ftp { nullptr };
    TempDir dir;
};

TEST_F(Ipv6WireTest, EprtNamesTheControlConnectionsLocalAddressAndTheListener)
{
    ScriptLogin(peer);
    peer.ExpectPrefixAndReply("EPRT |2|::1|", "200 EPRT command successful\r\n")
        .ExpectAndReply("STOR up.bin\r\n", "150 Ok to send data\r\n")
        .ConnectData()
        .ReceiveData()
        .Send("226 Transfer complete\r\n");
    ConnectAtIpv6Loopback(ftp, peer);
    ftp.Passive = false;
    WriteFile(dir.Path("up.bin"), std::string("IPv6 bytes\r\n\0\xff", 14));
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.Upload(dir.Path("up.bin"), "up.bin"); }), "ok");
    }
    ExpectScriptRan(peer);
    EXPECT_EQ(peer.DataReceived(), ReadFile(dir.Path("up.bin")));
    // "EPRT |2|::1|<port>|": the port is the one the peer reached.
    const std::string sent = SentAfterLogin(peer);
    ASSERT_TRUE(sent.starts_with("EPRT |2|::1|")) << sent;
    const std::string port = sent.substr(12, sent.find('|', 12) - 12);
    EXPECT_EQ(sent, "EPRT |2|::1|" + port + "|\r\nSTOR up.bin\r\n");
    EXPECT_GT(std::stoi(port), 0);
    EXPECT_EQ(ftp.RemoteAddressText(), "::1");
}

} // namespace
