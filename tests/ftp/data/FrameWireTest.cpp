// The frame every listing and transfer shares, on the wire: the order of
// commands and connections in passive and active mode, the reading of the
// PASV reply, the failure report of each refusal with its code, the flags
// that skip the data phase, and the one data connection at a time.

#include "support/ftp/FtpTestKit.h"

#include "platform/Winsock.h"

#include <gmock/gmock.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace ftptest;
using testing::ElementsAre;
namespace ws = platform::winsock;

class FrameModes : public WireTest, public testing::WithParamInterface<bool> { };

// Passive: PASV, the data connection, then LIST. Active: PORT with the
// control connection's address and the listener's port, LIST, and only
// after its reply the server's connection.
TEST_P(FrameModes, ListOrdersCommandsAndConnections)
{
    const bool passive = GetParam();
    ScriptLogin(peer);
    ScriptSetUp(passive);
    peer.ExpectAndReply("LIST\r\n", "150 Here comes the directory listing.\r\n");
    ScriptDataOpen(passive);
    peer.SendData("total 12\r\n-rw-r--r-- 1 u g 10 Jan 1 12:00 a.txt\nx\n\r\n")
        .CloseData()
        .Send("226 Directory send OK.\r\n");
    Connect();
    ftp.Passive = passive;
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.List(); }), "ok");
    }
    ExpectScriptRan();
    if (passive)
        EXPECT_EQ(Sent(), "PASV\r\nLIST\r\n");
    else
        EXPECT_TRUE(std::regex_match(Sent(), std::regex("PORT 127,0,0,1,[0-9]+,[0-9]+\r\nLIST\r\n"))) << Sent();
    // Line ends go; a line of one or two characters passes as it is.
    EXPECT_THAT(log.Events(), ElementsAre("OnTransactionStart", "L:total 12", "L:-rw-r--r-- 1 u g 10 Jan 1 12:00 a.txt",
                                          "L:x\n", "L:\r\n", "OnTransactionStop", "OnSuccess(4)"));
    const auto statuses = log.Statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "226 Directory send OK.\r\n");
    EXPECT_EQ(ftp.DataSocket(), nullptr);
}

// The PORT text names the port the listener really has: the peer connects
// to what it read, and the transfer arrives.
TEST_P(FrameModes, DownloadArrivesInBothModes)
{
    const bool passive = GetParam();
    const std::string bytes = BinaryBytes(70000);
    ScriptLogin(peer);
    ScriptSetUp(passive);
    peer.ExpectAndReply("RETR a.bin\r\n", "150 Opening BINARY mode data connection for a.bin (70000 bytes).\r\n");
    ScriptDataOpen(passive);
    peer.SendData(bytes).CloseData().Send("226 Transfer complete.\r\n");
    Connect();
    ftp.Passive = passive;
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.Download("a.bin", dir.Path("a.bin")); }), "ok");
    }
    ExpectScriptRan();
    EXPECT_TRUE(SameBytes(ReadFile(dir.Path("a.bin")), bytes));
    EXPECT_THAT(log.Events(),
                ElementsAre("OnTransactionStart", "OnTransactionStop", "OnTransactionStop", "OnSuccess(9)"));
    EXPECT_GE(log.packetsRecvd, 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, FrameModes, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& row) { return row.param ? "Passive" : "Active"; });

// PASV replies as the frame reads them: the port from fields 5 and 6, the
// address never, and no transfer command after a reply it cannot read.
struct PassiveWireCase {
    const char* name;
    std::function<std::string(std::uint16_t listenPort)> reply;
    std::string outcome; // "ok" when the listing goes through
    std::vector<std::string> events;
};

void PrintTo(const PassiveWireCase& c, std::ostream* os)
{
    *os << c.name;
}

class PassiveReplies : public WireTest, public testing::WithParamInterface<PassiveWireCase> { };

TEST_P(PassiveReplies, DecideWhetherTheTransferCommandIsSent)
{
    const PassiveWireCase& c = GetParam();
    ScriptLogin(peer);
    peer.PassiveListen();
    const std::uint16_t port = peer.DataListenPort();
    peer.Expect("PASV\r\n").Send(c.reply(port));
    const bool goesOn = c.outcome == "ok";
    if (goesOn) {
        peer.AcceptData()
            .ExpectAndReply("LIST\r\n", "150 Here\r\n")
            .SendData("one\r\n")
            .CloseData()
            .Send("226 Done\r\n");
    }
    Connect();
    ftp.Passive = true;
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.List(); }), c.outcome);
    }
    ExpectScriptRan();
    EXPECT_EQ(Sent(), goesOn ? "PASV\r\nLIST\r\n" : "PASV\r\n");
    EXPECT_EQ(log.Events(), c.events);
    EXPECT_EQ(ftp.DataSocket(), nullptr);
}

std::string Bytes(std::uint16_t port, int highDelta)
{
    // The same port written with a high byte `highDelta` lower and a low
    // byte above 255.
    return std::to_string((port >> 8) - highDelta) + "," + std::to_string((port & 0xff) + 256 * highDelta);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PassiveReplies,
    testing::Values(PassiveWireCase { "Usual",
                                      [](std::uint16_t p) { return testsupport::ScriptedPeer::PassiveReply(p); },
                                      "ok",
                                      { "OnTransactionStart", "L:one", "OnTransactionStop", "OnSuccess(4)" } },
                    PassiveWireCase {
                        "OtherAddressAndLowByteAbove255",
                        [](std::uint16_t p) { return "227 Entering Passive Mode (10,9,8,7," + Bytes(p, 1) + ").\r\n"; },
                        "ok",
                        { "OnTransactionStart", "L:one", "OnTransactionStop", "OnSuccess(4)" } },
                    PassiveWireCase {
                        "MissingParenthesis",
                        [](std::uint16_t p) { return "227 Entering Passive Mode (127,0,0,1," + Bytes(p, 0) + ".\r\n"; },
                        "EConvertError: '' 不是一个有效的整形值",
                        {} },
                    PassiveWireCase {
                        "ExtraCommaBeforeNumbers",
                        [](std::uint16_t p) { return "227 Passive mode, ok (127,0,0,1," + Bytes(p, 0) + ")\r\n"; },
                        "EConvertError: '' 不是一个有效的整形值",
                        {} },
                    PassiveWireCase { "Refused425IsParsed",
                                      [](std::uint16_t) { return std::string("425 Can't open data connection\r\n"); },
                                      "EConvertError: '' 不是一个有效的整形值",
                                      {} },
                    PassiveWireCase { "Refused502WithoutUnsupported",
                                      [](std::uint16_t) { return std::string("502 PASV not implemented\r\n"); },
                                      "FTPException: 502 PASV not implemented\r\n",
                                      { "OnFailure(4)" } },
                    PassiveWireCase { "PortBeyond16Bits",
                                      [](std::uint16_t) { return std::string("227 (127,0,0,1,300,1)\r\n"); },
                                      "EConvertError: '76801' is not a valid port number",
                                      {} }),
    [](const testing::TestParamInfo<PassiveWireCase>& row) { return std::string(row.param.name); });

// Through a proxy the PASV reply comes from the proxy, and so does the data:
// the data connection goes to the control connection's peer, never to Host,
// whose name only the proxy knows. Every name look-up is answered here, and
// none but literals resolves.
TEST_F(WireTest, PassiveDataThroughAProxyGoesToTheProxy)
{
    std::mutex lock;
    std::vector<std::string> names; // the names looked up, literals left out
    ws::SetResolver([&](const std::string& name, std::vector<sockaddr_storage>& addresses) {
        sockaddr_storage literal {};
        if (ws::ParseAddress(name, literal)) {
            addresses = { literal };
            return 0;
        }
        const std::lock_guard<std::mutex> guard(lock);
        names.push_back(name);
        return static_cast<int>(ws::WSAHOST_NOT_FOUND);
    });
    struct SystemResolverAgain {
        ~SystemResolverAgain() { ws::SetResolver({}); }
    } systemResolverAgain;
    peer.PassiveListen();
    peer.Send("220 Proxy ready\r\n")
        .ExpectAndReply("USER bob@ftp.target.test\r\n", "331 Password\r\n")
        .ExpectAndReply("PASS s3cret\r\n", "230 in\r\n")
        .ExpectAndReply("TYPE I\r\n", "200 ok\r\n")
        .Expect("PASV\r\n")
        .SendPassiveReply()
        .AcceptData()
        .ExpectAndReply("RETR a\r\n", "150 Here\r\n")
        .SendData("abc")
        .CloseData()
        .Send("226 Done\r\n");
    peer.Start();
    PointAt(ftp, peer);
    ftp.Host = "ftp.target.test";
    ftp.Port = 21;
    ftp.Proxy = "127.0.0.1";
    ftp.ProxyPort = peer.Port();
    ftp.FirewallType = kivftp::TFirewallType::FTUser;
    ftp.Passive = true;
    log.Attach(ftp);
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.Connect(); }), "ok");
        EXPECT_EQ(Outcome([&] { ftp.Download("a", dir.Path("a.bin")); }), "ok");
    }
    ExpectScriptRan();
    EXPECT_EQ(ReadFile(dir.Path("a.bin")), "abc");
    const std::lock_guard<std::mutex> guard(lock);
    EXPECT_TRUE(names.empty()) << "looked up: " << names.front();
}

// Each operation's refusals, each with its code; nothing is transferred, no
// local file is created or changed, and nothing follows the refused command.
struct RefusalCase {
    const char* name;
    bool passive;
    std::function<void(ScriptedPeer&)> script; // after the login
    std::function<void(TKivFTP&, const TempDir&)> call;
    std::string sent;
    std::string outcome;
    std::vector<std::string> events;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class Refusals : public WireTest, public testing::WithParamInterface<RefusalCase> { };

const std::string kOldData = "local data that must stay";

TEST_P(Refusals, ReportWithTheOperationsCode)
{
    const RefusalCase& c = GetParam();
    WriteFile(dir.Path("keep.bin"), kOldData);
    WriteFile(dir.Path("up.bin"), "upload me");
    ScriptLogin(peer);
    c.script(peer);
    Connect();
    ftp.Passive = c.passive;
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { c.call(ftp, dir); }), c.outcome);
    }
    ExpectScriptRan();
    EXPECT_TRUE(std::regex_match(Sent(), std::regex(c.sent))) << Sent();
    EXPECT_EQ(log.Events(), c.events);
    EXPECT_EQ(ReadFile(dir.Path("keep.bin")), kOldData);
    EXPECT_FALSE(FileExists(dir.Path("fresh.bin")));
    EXPECT_EQ(ftp.DataSocket(), nullptr);
}

auto Pasv(const std::string& reply)
{
    return [reply](ScriptedPeer& p) { p.ExpectAndReply("PASV\r\n", reply); };
}
auto Port(const std::string& reply)
{
    return [reply](ScriptedPeer& p) { p.ExpectPrefixAndReply("PORT 127,0,0,1,", reply); };
}
// PORT, then each command answered with its reply.
auto PortThen(const std::vector<std::pair<std::string, std::string>>& exchanges)
{
    return [exchanges](ScriptedPeer& p) {
        p.ExpectPrefixAndReply("PORT 127,0,0,1,", "200 PORT ok\r\n");
        for (const auto& [command, reply] : exchanges)
            p.ExpectAndReply(command, reply);
    };
}

const std::string kPort = "PORT 127,0,0,1,[0-9]+,[0-9]+\r\n";

INSTANTIATE_TEST_SUITE_P(
    Operations, Refusals,
    testing::Values(
        RefusalCase { "ListPasv500",
                      true,
                      Pasv("500 Unknown command\r\n"),
                      [](TKivFTP& f, const TempDir&) { f.List(); },
                      "PASV\r\n",
                      "FTPException: 500 Unknown command\r\n",
                      { "OnFailure(4)" } },
        RefusalCase { "ListPort500",
                      false,
                      Port("500 Illegal PORT\r\n"),
                      [](TKivFTP& f, const TempDir&) { f.List(); },
                      kPort,
                      "FTPException: 500 Illegal PORT\r\n",
                      { "OnFailure(4)" } },
        RefusalCase { "ListList502",
                      false,
                      PortThen({ { "LIST\r\n", "502 Not implemented\r\n" } }),
                      [](TKivFTP& f, const TempDir&) { f.List(); },
                      kPort + "LIST\r\n",
                      "FTPException: 502 Not implemented\r\n",
                      { "OnUnSupportedFunction(4)", "OnFailure(4)" } },
        RefusalCase { "DownloadPasv502",
                      true,
                      Pasv("502 No passive\r\n"),
                      [](TKivFTP& f, const TempDir& d) { f.Download("a", d.Path("fresh.bin")); },
                      "PASV\r\n",
                      "FTPException: 502 No passive\r\n",
                      { "OnFailure(9)", "OnFailure(9)" } },
        RefusalCase { "DownloadRetr550",
                      false,
                      PortThen({ { "RETR a\r\n", "550 No such file\r\n" } }),
                      [](TKivFTP& f, const TempDir& d) { f.Download("a", d.Path("fresh.bin")); },
                      kPort + "RETR a\r\n",
                      "FTPException: 550 No such file\r\n",
                      { "OnFailure(9)", "OnFailure(9)" } },
        RefusalCase { "DownloadRetr550KeepsExistingFile",
                      false,
                      PortThen({ { "RETR a\r\n", "550 No such file\r\n" } }),
                      [](TKivFTP& f, const TempDir& d) { f.Download("a", d.Path("keep.bin")); },
                      kPort + "RETR a\r\n",
                      "FTPException: 550 No such file\r\n",
                      { "OnFailure(9)", "OnFailure(9)" } },
        RefusalCase { "DownloadRestoreRetr550",
                      false,
                      PortThen({ { "SIZE a\r\n", "213 100\r\n" },
                                 { "REST 25\r\n", "350 Restarting\r\n" },
                                 { "RETR a\r\n", "550 No such file\r\n" } }),
                      [](TKivFTP& f, const TempDir& d) { f.DownloadRestore("a", d.Path("keep.bin")); },
                      kPort + "SIZE a\r\nREST 25\r\nRETR a\r\n",
                      "FTPException: 550 No such file\r\n",
                      { "OnFailure(8)" } },
        // A server that cannot restart would send the file from byte 0.
        RefusalCase { "DownloadRestoreRest502",
                      false,
                      PortThen({ { "SIZE a\r\n", "213 100\r\n" }, { "REST 25\r\n", "502 REST not implemented\r\n" } }),
                      [](TKivFTP& f, const TempDir& d) { f.DownloadRestore("a", d.Path("keep.bin")); },
                      kPort + "SIZE a\r\nREST 25\r\n",
                      "FTPException: 502 REST not implemented\r\n",
                      { "OnUnSupportedFunction(8)", "OnFailure(8)" } },
        RefusalCase { "DownloadRestoreRest450",
                      false,
                      PortThen({ { "SIZE a\r\n", "213 100\r\n" }, { "REST 25\r\n", "450 Not now\r\n" } }),
                      [](TKivFTP& f, const TempDir& d) { f.DownloadRestore("a", d.Path("keep.bin")); },
                      kPort + "SIZE a\r\nREST 25\r\n",
                      "FTPException: 450 Not now\r\n",
                      { "OnFailure(8)" } },
        RefusalCase { "UploadStor553",
                      false,
                      PortThen({ { "STOR r\r\n", "553 Not allowed\r\n" } }),
                      [](TKivFTP& f, const TempDir& d) { f.Upload(d.Path("up.bin"), "r"); },
                      kPort + "STOR r\r\n",
                      "FTPException: 553 Not allowed\r\n",
                      { "OnFailure(9)", "OnFailure(9)" } },
        RefusalCase { "UploadPasvPortZero",
                      true,
                      [](ScriptedPeer& p) { p.ExpectAndReply("PASV\r\n", "227 x (127,0,0,1,0,0)\r\n"); },
                      [](TKivFTP& f, const TempDir& d) { f.Upload(d.Path("up.bin"), "r"); },
                      "PASV\r\n",
                      "EConvertError: '0' is not a valid port number",
                      { "OnFailure(9)" } },
        RefusalCase { "UploadStorUnsupported",
                      false,
                      PortThen({ { "STOR up.bin\r\n", "502 Not implemented\r\n" } }),
                      [](TKivFTP& f, const TempDir& d) { f.Upload(d.Path("up.bin"), ""); },
                      kPort + "STOR up.bin\r\n",
                      "FTPException: 502 Not implemented\r\n",
                      { "OnUnSupportedFunction(9)", "OnFailure(9)", "OnFailure(9)" } },
        // A server that refuses REST would store the tail as the whole file.
        RefusalCase { "UploadRestoreRest502",
                      false,
                      PortThen({ { "SIZE r\r\n", "213 3\r\n" }, { "REST 3\r\n", "502 REST not implemented\r\n" } }),
                      [](TKivFTP& f, const TempDir& d) { f.UploadRestore(d.Path("up.bin"), "r", 3); },
                      kPort + "SIZE r\r\nREST 3\r\n",
                      "FTPException: 502 REST not implemented\r\n",
                      { "OnUnSupportedFunction(9)", "OnFailure(9)" } },
        RefusalCase { "UploadRestoreStor400",
                      false,
                      PortThen({ { "SIZE r\r\n", "213 3\r\n" },
                                 { "REST 3\r\n", "350 Restarting\r\n" },
                                 { "STOR r\r\n", "400 No\r\n" } }),
                      [](TKivFTP& f, const TempDir& d) { f.UploadRestore(d.Path("up.bin"), "r", 3); },
                      kPort + "SIZE r\r\nREST 3\r\nSTOR r\r\n",
                      "FTPException: 400 No\r\n",
                      { "OnFailure(9)" } },
        RefusalCase { "UploadAppendAppe550",
                      false,
                      PortThen({ { "APPE r\r\n", "550 Denied\r\n" } }),
                      [](TKivFTP& f, const TempDir& d) { f.UploadAppend(d.Path("up.bin"), "r"); },
                      kPort + "APPE r\r\n",
                      "FTPException: 550 Denied\r\n",
                      { "OnFailure(10)" } },
        RefusalCase { "UploadUniquePort500",
                      false,
                      Port("500 Illegal PORT\r\n"),
                      [](TKivFTP& f, const TempDir& d) { f.UploadUnique(d.Path("up.bin")); },
                      kPort,
                      "FTPException: 500 Illegal PORT\r\n",
                      { "OnFailure(9)" } },
        RefusalCase { "UploadUniqueStou502",
                      false,
                      PortThen({ { "STOU\r\n", "502 Not implemented\r\n" } }),
                      [](TKivFTP& f, const TempDir& d) { f.UploadUnique(d.Path("up.bin")); },
                      kPort + "STOU\r\n",
                      "FTPException: 502 Not implemented\r\n",
                      { "OnUnSupportedFunction(9)", "OnFailure(9)" } },
        RefusalCase { "NlistPasv500RaisesAtOnce",
                      true,
                      Pasv("500 PASV refused\r\n"),
                      [](TKivFTP& f, const TempDir&) { f.Nlist(); },
                      "PASV\r\n",
                      "FTPException: 500 PASV refused\r\n",
                      {} },
        RefusalCase { "NlistPort500RaisesAtOnce",
                      false,
                      Port("500 Illegal PORT\r\n"),
                      [](TKivFTP& f, const TempDir&) { f.Nlist(); },
                      kPort,
                      "FTPException: 500 Illegal PORT\r\n",
                      {} },
        RefusalCase { "NlistNlst550RaisesAtOnce",
                      false,
                      PortThen({ { "NLST\r\n", "550 No files found\r\n" } }),
                      [](TKivFTP& f, const TempDir&) { f.Nlist(); },
                      kPort + "NLST\r\n",
                      "FTPException: 550 No files found\r\n",
                      {} }),
    [](const testing::TestParamInfo<RefusalCase>& row) { return std::string(row.param.name); });

// A local file that cannot be opened ends an upload before any command.
TEST_F(WireTest, UploadOfMissingFileSendsNothing)
{
    ScriptLogin(peer);
    Connect();
    const std::string path = dir.Path("missing.bin");
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.Upload(path, "r"); }),
                  "EStreamError: Cannot open file \"" + path + "\". No such file or directory");
        EXPECT_EQ(Outcome([&] { ftp.UploadUnique(path); }),
                  "EStreamError: Cannot open file \"" + path + "\". No such file or directory");
    }
    ExpectScriptRan();
    EXPECT_EQ(Sent(), "");
    EXPECT_THAT(log.Events(), ElementsAre("OnFailure(9)"));
    EXPECT_EQ(ftp.DataSocket(), nullptr);
}

// A handler that takes the failure: no exception, no data, no OnSuccess,
// and the component is ready for the next operation.
TEST_F(WireTest, HandledRefusalEndsQuietly)
{
    ScriptLogin(peer)
        .ExpectPrefixAndReply("PORT 127,0,0,1,", "200 PORT ok\r\n")
        .ExpectAndReply("RETR a\r\n", "550 No such file\r\n")
        .ExpectPrefixAndReply("PORT 127,0,0,1,", "200 PORT ok\r\n")
        .ExpectAndReply("RETR b\r\n", "150 Here (3 bytes)\r\n")
        .ConnectData()
        .SendData("abc")
        .CloseData()
        .Send("226 Done\r\n");
    Connect();
    int failures = 0;
    ftp.OnFailure = [&](bool& handled, TCmdType) {
        ++failures;
        handled = true;
    };
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.Download("a", dir.Path("fresh.bin")); }), "ok");
        EXPECT_EQ(failures, 1);
        EXPECT_FALSE(log.Has("OnTransactionStart"));
        EXPECT_FALSE(log.Has("OnSuccess(9)"));
        EXPECT_FALSE(FileExists(dir.Path("fresh.bin")));
        EXPECT_EQ(Outcome([&] { ftp.Download("b", dir.Path("b.bin")); }), "ok");
    }
    ExpectScriptRan();
    EXPECT_EQ(ReadFile(dir.Path("b.bin")), "abc");
    EXPECT_TRUE(log.Has("OnSuccess(9)"));
}

// A server that accepts PORT and the transfer command but never connects:
// with TimeOut set, the accept ends as cancelled instead of waiting for ever,
// and the session is closed: the server's "425" may come at any time later.
TEST_F(WireTest, AcceptWithoutConnectionEndsAfterTimeOut)
{
    ScriptLogin(peer)
        .ExpectPrefixAndReply("PORT 127,0,0,1,", "200 PORT ok\r\n")
        .ExpectAndReply("RETR a\r\n", "150 Opening data connection\r\n");
    Connect(300);
    const auto started = std::chrono::steady_clock::now();
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.Download("a", dir.Path("fresh.bin")); }), "ESockError: Accepting Canceled");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    ExpectScriptRan();
    EXPECT_THAT(log.Events(), ElementsAre("OnFailure(9)"));
    EXPECT_FALSE(FileExists(dir.Path("fresh.bin")));
    EXPECT_FALSE(ftp.Connected);
}

// The reply to the transfer command comes later than TimeOut: the download
// fails with the time-out, the control connection is closed, nothing is
// written and OnSuccess never comes.
TEST_F(WireTest, SlowReplyToTransferCommandIsATimeOut)
{
    peer.PassiveListen();
    ScriptLogin(peer).Expect("PASV\r\n").SendPassiveReply().AcceptData().Expect("RETR a\r\n").WaitClientClose(3000);
    Connect(250);
    ftp.Passive = true;
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.Download("a", dir.Path("fresh.bin")); }),
                  "ETimeOutError: Socket readln timed out: no line within TimeOut");
    }
    ExpectScriptRan();
    EXPECT_EQ(Sent(), "PASV\r\nRETR a\r\n");
    EXPECT_THAT(log.Events(), ElementsAre("OnFailure(9)"));
    EXPECT_FALSE(FileExists(dir.Path("fresh.bin")));
    EXPECT_FALSE(ftp.Connected);
}

// Cancel on the component before the data phase: no data moves and the
// operation fails, never a success; the server's late answer to the
// transfer command is dropped, and List and Download send ABOR while
// uploads do not.
struct CancelCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> commands; // each with its reply
    std::function<void(TKivFTP&, const TempDir&)> call;
    bool sendsAbort;
    std::vector<std::string> events;
};

void PrintTo(const CancelCase& c, std::ostream* os)
{
    *os << c.name;
}

class Cancelled : public WireTest, public testing::WithParamInterface<CancelCase> { };

TEST_P(Cancelled, SkipsDataPhaseAndFails)
{
    const CancelCase& c = GetParam();
    WriteFile(dir.Path("up.bin"), "upload me");
    peer.PassiveListen();
    ScriptLogin(peer).Expect("PASV\r\n").SendPassiveReply().AcceptData();
    std::string commands;
    for (const auto& [command, reply] : c.commands) {
        peer.ExpectAndReply(command, reply);
        commands += command;
    }
    peer.Send("426 Connection closed; transfer aborted.\r\n");
    if (c.sendsAbort)
        peer.ExpectAndReply("ABOR\r\n", "226 ABOR successful\r\n");
    peer.ReceiveData();
    Connect();
    ftp.Passive = true;
    auto start = ftp.OnTransactionStart;
    ftp.OnTransactionStart = [&](platform::TComponent* s) {
        start(s);
        ftp.Cancel();
    };
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { c.call(ftp, dir); }), "EAbortError: Transfer Canceled");
    }
    ExpectScriptRan();
    EXPECT_EQ(Sent(), "PASV\r\n" + commands + (c.sendsAbort ? "ABOR\r\n" : ""));
    EXPECT_EQ(peer.DataReceived(), "");
    EXPECT_EQ(log.Events(), c.events);
    // ABOR clears the flag; uploads leave it to the next operation.
    EXPECT_EQ(ftp.Canceled, !c.sendsAbort);
    EXPECT_FALSE(FileExists(dir.Path("fresh.bin")));
}

INSTANTIATE_TEST_SUITE_P(
    Operations, Cancelled,
    testing::Values(CancelCase { "List",
                                 { { "LIST\r\n", "150 Go\r\n" } },
                                 [](TKivFTP& f, const TempDir&) { f.List(); },
                                 true,
                                 { "OnTransactionStart", "OnTransactionStop" } },
                    CancelCase { "Download",
                                 { { "RETR a\r\n", "150 Go\r\n" } },
                                 [](TKivFTP& f, const TempDir& d) { f.Download("a", d.Path("fresh.bin")); },
                                 true,
                                 { "OnTransactionStart", "OnTransactionStop", "OnFailure(9)" } },
                    CancelCase { "DownloadRestore",
                                 { { "REST 0\r\n", "350 Restarting\r\n" }, { "RETR a\r\n", "150 Go\r\n" } },
                                 [](TKivFTP& f, const TempDir& d) { f.DownloadRestore("a", d.Path("fresh.bin")); },
                                 true,
                                 { "OnTransactionStart", "OnTransactionStop" } },
                    CancelCase { "Upload",
                                 { { "STOR r\r\n", "150 Go\r\n" } },
                                 [](TKivFTP& f, const TempDir& d) { f.Upload(d.Path("up.bin"), "r"); },
                                 false,
                                 { "OnTransactionStart", "OnTransactionStop", "OnFailure(9)" } },
                    CancelCase { "UploadRestore",
                                 { { "SIZE r\r\n", "213 2\r\n" },
                                   { "REST 2\r\n", "350 Restarting\r\n" },
                                   { "STOR r\r\n", "150 Go\r\n" } },
                                 [](TKivFTP& f, const TempDir& d) { f.UploadRestore(d.Path("up.bin"), "r", 2); },
                                 false,
                                 { "OnTransactionStart", "OnTransactionStop" } }),
    [](const testing::TestParamInfo<CancelCase>& row) { return std::string(row.param.name); });

// One data connection at a time: a listing or transfer started from an
// event handler of a running one is refused and the running one goes on.
TEST_F(WireTest, SecondTransferFromHandlerIsRefused)
{
    const std::string bytes = BinaryBytes(1000);
    peer.PassiveListen();
    ScriptLogin(peer)
        .Expect("PASV\r\n")
        .SendPassiveReply()
        .AcceptData()
        .ExpectAndReply("RETR a\r\n", "150 Here (1000 bytes)\r\n")
        .SendData(bytes)
        .CloseData()
        .Send("226 Done\r\n");
    Connect();
    ftp.Passive = true;
    WriteFile(dir.Path("up.bin"), "x");
    std::vector<std::string> refusals;
    auto start = ftp.OnTransactionStart;
    ftp.OnTransactionStart = [&](platform::TComponent* s) {
        start(s);
        refusals.push_back(Outcome([&] { ftp.List(); }));
        refusals.push_back(Outcome([&] { ftp.Nlist(); }));
        refusals.push_back(Outcome([&] { ftp.Download("b", dir.Path("b.bin")); }));
        refusals.push_back(Outcome([&] { ftp.DownloadRestore("b", dir.Path("b.bin")); }));
        refusals.push_back(Outcome([&] { ftp.Upload(dir.Path("up.bin"), "u"); }));
        refusals.push_back(Outcome([&] { ftp.UploadUnique(dir.Path("up.bin")); }));
    };
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.Download("a", dir.Path("a.bin")); }), "ok");
    }
    ExpectScriptRan();
    const std::string refused = "Exception: A data transfer is already in progress!";
    EXPECT_THAT(refusals, ElementsAre(refused, refused, refused, refused, refused, refused));
    EXPECT_EQ(Sent(), "PASV\r\nRETR a\r\n");
    EXPECT_TRUE(SameBytes(ReadFile(dir.Path("a.bin")), bytes));
    EXPECT_FALSE(FileExists(dir.Path("b.bin")));
    // Download and Upload offer their refusal to OnFailure, as every exception.
    EXPECT_THAT(log.Events(), ElementsAre("OnTransactionStart", "OnFailure(9)", "OnFailure(9)", "OnTransactionStop",
                                          "OnTransactionStop", "OnSuccess(9)"));
}

} // namespace
