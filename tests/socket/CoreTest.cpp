/*
 * Tests the core of TVazadezuv: the count of live components and the info lines the first one
 * fills, ownership, status filtering by report level, error texts and CheckSocketError, and what a
 * peer's close leaves behind. Notifications are fed straight to HandleSocketMessage, built by
 * platform::MakeSelectReply from an event and an error number, while PumpUntil drives message
 * delivery when a test waits on a condition. ExtractField and ParseReplyNumber are checked from
 * tables of cases.
 */
#include "socket/Doziz.h"

#include "SocketTestKit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace doziz;
using sockettest::Connection;
using sockettest::PumpUntil;
using sockettest::ScriptedPeer;

TEST(SocketCore, FirstComponentStartsServicesAndFillsSixInfoLines)
{
    // Other components may be alive already, so counts are checked relative to before, and the
    // info lines only when this test makes the first one.
    const auto before = TVazadezuv::SocketRefCount();
    {
        auto first = std::make_unique<TVazadezuv>(nullptr);
        auto second = std::make_unique<TVazadezuv>(nullptr);
        EXPECT_EQ(TVazadezuv::SocketRefCount(), before + 2);
        if (before == 0) {
            const char* labels[] = { "Version= ", "High Version= ", "Description= ",
                                     "System= ",  "Max Sockets= ",  "Max Udp pack size= " };
            ASSERT_EQ(first->WinsockInfo->Count(), 6);
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ((*first->WinsockInfo)[i].rfind(labels[i], 0), 0u) << (*first->WinsockInfo)[i];
            EXPECT_EQ((*first->WinsockInfo)[0], "Version= 1.1");
        }
        // Only the first component fills WinsockInfo; a later one leaves its own empty.
        EXPECT_EQ(second->WinsockInfo->Count(), 0);
        EXPECT_NE(first->SocketHandle, kNoSocket);
        // Each component gets its own socket handle at construction.
        EXPECT_NE(first->SocketHandle, second->SocketHandle);
        second.reset();
        EXPECT_EQ(TVazadezuv::SocketRefCount(), before + 1);
    }
    EXPECT_EQ(TVazadezuv::SocketRefCount(), before);
}

TEST(SocketCore, OwnerFreesItsComponents)
{
    auto owner = std::make_unique<platform::TComponent>(nullptr);
    const auto before = TVazadezuv::SocketRefCount();
    // These are not deleted here; destroying owner frees both, as the count shows.
    new TVazadezuv(owner.get());
    new TVazadezuv(owner.get());
    EXPECT_EQ(TVazadezuv::SocketRefCount(), before + 2);
    owner.reset();
    EXPECT_EQ(TVazadezuv::SocketRefCount(), before);
}

TEST(SocketCore, StatusTextsAreFilteredByReportLevel)
{
    TVazadezuv sock(nullptr);
    std::vector<std::string> seen;
    sock.OnStatus = [&](platform::TComponent* sender, const std::string& s) {
        EXPECT_EQ(sender, &sock);
        seen.push_back(s);
    };
    sock.ReportLevel = 0;
    sock.LastStatus = "unchanged";
    sock.Cancel();
    // At level 0 nothing is delivered, and LastStatus is not updated either.
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(sock.LastStatus, "unchanged");

    // Level 4 delivers the socket steps but not the entry of each operation.
    sock.ReportLevel = 4;
    sock.Canceled = false;
    sock.StatusMessage(4, "Sending Buffer");
    sock.StatusMessage(8, "Write");
    sock.StatusMessage(1, "220 ready");
    // Messages at or below the level pass: 4 and 1 pass, 8 is dropped, and LastStatus holds the
    // last delivered text.
    EXPECT_EQ(seen, (std::vector<std::string> { "Sending Buffer", "220 ready" }));
    EXPECT_EQ(sock.LastStatus, "220 ready");
}

TEST(SocketCore, RaisingStatusHandlerDoesNotDisturbTheOperation)
{
    TVazadezuv sock(nullptr);
    sock.ReportLevel = 8;
    sock.OnStatus = [](platform::TComponent*, const std::string&) { throw std::runtime_error("handler"); };
    EXPECT_NO_THROW(sock.Cancel());
    // Cancel still takes effect and LastStatus is still set although the handler threw.
    EXPECT_TRUE(sock.Canceled);
    EXPECT_EQ(sock.LastStatus, "Canceling");
}

TEST(SocketCore, ErrorTexts)
{
    TVazadezuv sock(nullptr);
    struct Case {
        std::uint16_t number;
        const char* text;
    };
    // Known numbers give "number:text", 0 gives an empty string, and numbers without a text give
    // "Unknown Error No. " and the number, up to the largest 16-bit value.
    const Case cases[] = {
        { 0, "" },
        { 10061, "10061:Connection refused" },
        { 10004, "10004:Interrupted system call" },
        { 10035, "10035:Operation would block" },
        { 10065, "10065:No route to Host" },
        { 11004, "11004:Valid name, no data record of requested type" },
        { 10001, "Unknown Error No. 10001" },
        { 65535, "Unknown Error No. 65535" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(sock.GetErrorMessage(c.number), c.text);
    }
}

TEST(SocketCore, CheckSocketErrorIgnoresWouldBlockAndLowNumbers)
{
    TVazadezuv sock(nullptr);
    int errors = 0;
    sock.OnError = [&](platform::TComponent*, std::uint16_t, const std::string&) { ++errors; };
    // The passed number, 10035, is ignored, and so are 10000 and below.
    for (int number : { 10035, 10000, 5, 0 }) {
        platform::winsock::WSASetLastError(number);
        EXPECT_NO_THROW(sock.CheckSocketError(10035));
    }
    EXPECT_EQ(errors, 0);

    platform::winsock::WSASetLastError(10054);
    std::uint16_t reported = 0;
    sock.OnError = [&](platform::TComponent*, std::uint16_t no, const std::string& text) {
        reported = no;
        EXPECT_EQ(text, "10054:Connection reset by peer");
    };
    try {
        // A number past those is reported to OnError with its text, then thrown as ESockError with
        // the same text and kept in LastErrorNo.
        sock.CheckSocketError(10035);
        FAIL() << "no exception";
    } catch (const ESockError& e) {
        EXPECT_STREQ(e.what(), "10054:Connection reset by peer");
    }
    EXPECT_EQ(reported, 10054);
    EXPECT_EQ(sock.LastErrorNo, 10054);
}

TEST(SocketCore, ExceptionFromOnErrorReplacesTheSocketError)
{
    TVazadezuv sock(nullptr);
    sock.OnError = [](platform::TComponent*, std::uint16_t, const std::string&) {
        throw platform::Exception("from handler");
    };
    platform::winsock::WSASetLastError(10061);
    try {
        // When OnError throws, its exception leaves CheckSocketError in place of the ESockError.
        sock.CheckSocketError(10035);
        FAIL();
    } catch (const ESockError&) {
        FAIL() << "the handler's exception must win";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message, "from handler");
    }
}

TEST(SocketCore, NotificationsSetFlags)
{
    TVazadezuv sock(nullptr);
    // An error word clears LastEventOk even for an event nothing acts on.
    sock.HandleSocketMessage(platform::WM_SOCKETEVENT, 0, platform::MakeSelectReply(platform::FD_OOB, 10054));
    EXPECT_FALSE(sock.LastEventOk);
    // A zero error word sets it back.
    sock.HandleSocketMessage(platform::WM_SOCKETEVENT, 0, platform::MakeSelectReply(platform::FD_OOB, 0));
    EXPECT_TRUE(sock.LastEventOk);

    // An accept that comes as the look-up message sets both flags, no event.
    int accepts = 0;
    sock.OnAccept = [&](platform::TComponent*) { ++accepts; };
    sock.HandleSocketMessage(platform::WM_ASYNCDONE, 0, platform::MakeSelectReply(platform::FD_ACCEPT, 0));
    EXPECT_TRUE(sock.AsyncDone);
    EXPECT_TRUE(sock.Connected);
    EXPECT_EQ(accepts, 0);

    // A read hook's exception is dropped.
    sock.OnReadReady = [](platform::TComponent*) { throw std::runtime_error("x"); };
    EXPECT_NO_THROW(
        sock.HandleSocketMessage(platform::WM_SOCKETEVENT, 0, platform::MakeSelectReply(platform::FD_READ, 0)));
}

TEST(SocketCore, CloseNoticeWhileDataWaitsKeepsTheConnection)
{
    ScriptedPeer server;
    server.Send("waiting data").WaitClientClose().Close().Start();
    TVazadezuv sock(nullptr);
    sock.Host = "127.0.0.1";
    sock.Port = server.Port();
    sock.Connect();
    ASSERT_TRUE(PumpUntil([&] { return sock.DataAvailable(); }));
    const auto handle = sock.SocketHandle;
    int disconnects = 0;
    sock.OnDisconnect = [&](platform::TComponent*) { ++disconnects; };
    // The notice names the component's own socket handle.
    sock.HandleSocketMessage(platform::WM_SOCKETEVENT, handle, platform::MakeSelectReply(platform::FD_CLOSE, 0));
    EXPECT_TRUE(sock.Connected);
    EXPECT_EQ(sock.SocketHandle, handle);
    EXPECT_EQ(disconnects, 0);
    // The unread data is still readable after the close notice.
    EXPECT_EQ(sock.Read(0), "waiting data");
}

TEST(SocketCore, PeerCloseWaitsUntilTheLinesReadAheadAreTaken)
{
    // Connects sock to a peer that sends two lines and closes.
    Connection c([](ScriptedPeer& p) { p.Send("one\r\ntwo\r\n").Close(); });
    TVazadezuv& sock = c.sock;
    // The lines came before the close, so no close is reported yet.
    int disconnects = 0;
    sock.OnDisconnect = [&](platform::TComponent*) { ++disconnects; };
    // Waits until the peer has sent both lines and closed.
    ASSERT_TRUE(PumpUntil([&] { return c.peer.Done(); }));
    // ReadLn returns each line with its CR LF.
    EXPECT_EQ(sock.ReadLn(), "one\r\n");
    // The close notice comes while "two" is read ahead: the connection stays.
    PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(sock.Connected);
    EXPECT_EQ(disconnects, 0);
    EXPECT_EQ(sock.ReadLn(), "two\r\n");
    // Taken: now the close is reported.
    EXPECT_TRUE(PumpUntil([&] { return !sock.Connected; }));
    EXPECT_EQ(disconnects, 1);
}

TEST(SocketCore, PeerCloseWithNothingLeftGivesAFreshSocket)
{
    ScriptedPeer server;
    server.Close().Start();
    TVazadezuv sock(nullptr);
    sock.Host = "127.0.0.1";
    sock.Port = server.Port();
    int disconnects = 0;
    sock.OnDisconnect = [&](platform::TComponent*) { ++disconnects; };
    sock.Connect();
    // The peer closes right after accepting, so the wait ends once that close is handled.
    ASSERT_TRUE(PumpUntil([&] { return !sock.Connected; }));
    EXPECT_EQ(disconnects, 1);
    // The closed socket is replaced, so the handle is valid again.
    EXPECT_NE(sock.SocketHandle, kNoSocket);
    EXPECT_FALSE(sock.DataAvailable());
    // The fresh socket connects again.
    ScriptedPeer second;
    second.Close().Start();
    sock.Port = second.Port();
    EXPECT_NO_THROW(sock.Connect());
}

// A component for one connection gives its socket up when the peer closes
// (no fresh one is made), and a read or a send after that ends as it would
// on a fresh socket: the read as the end of input, the send as "not
// connected". A reusable component gets its fresh socket.
TEST(SocketCore, AOneConnectionComponentHoldsNoSocketOnceClosed)
{
    std::vector<std::string> sendFailures;
    for (const bool oneConnection : { false, true }) {
        SCOPED_TRACE(oneConnection ? "one connection" : "reusable");
        ScriptedPeer server;
        server.Close().Start();
        TVazadezuv sock(nullptr);
        sock.OneConnection = oneConnection;
        sock.Host = "127.0.0.1";
        sock.Port = server.Port();
        int disconnects = 0;
        sock.OnDisconnect = [&](platform::TComponent*) { ++disconnects; };
        sock.Connect();
        ASSERT_TRUE(PumpUntil([&] { return !sock.Connected; }));
        EXPECT_EQ(disconnects, 1);
        // Only the one-connection component is left holding kNoSocket.
        EXPECT_EQ(sock.SocketHandle == kNoSocket, oneConnection);
        // ReadLn gives an empty string as the end of input.
        EXPECT_EQ(sock.ReadLn(), "");
        try {
            sock.Write("more\r\n");
            ADD_FAILURE() << "a send after the close passed";
        } catch (const ESockError& e) {
            sendFailures.emplace_back(e.what());
        }
        sock.Disconnect();
        // Disconnect makes no fresh socket for a one-connection component.
        EXPECT_EQ(sock.SocketHandle == kNoSocket, oneConnection);
    }
    ASSERT_EQ(sendFailures.size(), 2u);
    EXPECT_NE(sendFailures[0].find("Socket is not connected"), std::string::npos) << sendFailures[0];
    // Both modes fail the send with the same text.
    EXPECT_EQ(sendFailures[1], sendFailures[0]);
}

TEST(SocketCore, DisconnectOfANeverConnectedComponentMakesAFreshSocket)
{
    TVazadezuv sock(nullptr);
    int disconnects = 0;
    sock.OnDisconnect = [&](platform::TComponent*) { ++disconnects; };
    sock.Disconnect();
    // OnDisconnect fires even without a connection, and a fresh socket is made.
    EXPECT_EQ(disconnects, 1);
    EXPECT_NE(sock.SocketHandle, kNoSocket);
    EXPECT_FALSE(sock.Connected);
}

TEST(SocketCore, DestructionRaisesNoStatusOrDisconnect)
{
    int events = 0;
    {
        TVazadezuv sock(nullptr);
        sock.ReportLevel = 8;
        sock.OnStatus = [&](platform::TComponent*, const std::string&) { ++events; };
        sock.OnDisconnect = [&](platform::TComponent*) { ++events; };
        // Reset after setup so that only what destruction raises is counted.
        events = 0;
    }
    EXPECT_EQ(events, 0);
}

TEST(ExtractField, Fields)
{
    struct Case {
        const char* text;
        char sep;
        int n;
        const char* field;
    };
    // Fields are numbered from 1 and the last runs to the end of the text, so field 6 of the 227
    // reply is "1)"; an empty field between two separators is "", and a number past the last
    // field, 0 or the smallest int all give ""; the smallest int is written -2147483647 - 1
    // because 2147483648 does not fit in int.
    const Case cases[] = {
        { "227 Entering Passive Mode (10,0,0,1,4,1)", ',', 6, "1)" },
        { "227 Entering Passive Mode (10,0,0,1,4,1)", ',', 5, "4" },
        { "DELE some file.txt", ' ', 1, "DELE" },
        { "a,,b", ',', 2, "" },
        { "a,,b", ',', 3, "b" },
        { "a,b", ',', 4, "" },
        { "a,b", ',', 0, "" },
        { "a,b", ',', -2147483647 - 1, "" },
        { "", ',', 1, "" },
        { "whole", ',', 1, "whole" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.n));
        EXPECT_EQ(ExtractField(c.text, c.sep, c.n), c.field);
    }
}

TEST(ParseReplyNumber, LeadingDigits)
{
    struct Case {
        const char* line;
        int number;
    };
    // Only digits at the very start count, so a leading space or letter gives 0; the value is
    // capped at 32767, and at most ten digits are read, so "000000004000" is taken as
    // "0000000040", which is 40.
    const Case cases[] = {
        { "220 ready\r\n", 220 },
        { "550 No such file\r\n", 550 },
        { "230-Welcome\r\n", 230 },
        { " 220 indented\r\n", 0 },
        { "abc\r\n", 0 },
        { "", 0 },
        { "32767 max\r\n", 32767 },
        { "32768 beyond\r\n", 32767 },
        { "99999999999999999999 huge\r\n", 32767 },
        { "000000004000 only ten digits are read\r\n", 40 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ParseReplyNumber(c.line), c.number);
    }
}
