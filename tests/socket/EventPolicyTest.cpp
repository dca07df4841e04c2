// What becomes of an exception raised by a handler of each socket event: it
// ends the operation and reaches the caller, it is dropped, or it goes to the
// application's handler. Each row assigns a throwing handler, runs what
// raises the event and looks at where the exception went.

#include "socket/Doziz.h"

#include "SocketTestKit.h"
#include "platform/Forms.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <exception>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace doziz;
using sockettest::Connection;
using sockettest::ExceptionText;
using sockettest::PumpUntil;
using testsupport::ScriptedPeer;

namespace {

// The text every Thrower raises; the checks at the end of the test compare the caught or reported
// text with it, so any other exception counts as a failure.
constexpr const char* kFromHandler = "from handler";

// The handler every row assigns: counts its calls and throws.
struct Thrower {
    // Incremented before the throw, so a handler that never ran (calls 0) is told apart from one
    // whose exception vanished.
    int calls = 0;
    void Raise()
    {
        ++calls;
        throw platform::Exception(kFromHandler);
    }
    // Pumps until the handler has run: the operation of an event raised
    // while a notification is handled.
    std::string PumpUntilRaised()
    {
        // PumpUntil's result is ignored: if the handler never runs within 5 s, the text is "(no
        // exception)" and the calls check in the test reports it. Events raised from a
        // notification run inside ProcessMessages, so an exception escaping them would surface
        // here through ExceptionText.
        return ExceptionText([this] { PumpUntil([this] { return calls > 0; }); });
    }
};

// Propagates: the call that raised the event ends with the handler's exception and nothing reaches
// Application.OnException. Dropped: the call ends normally and nothing is reported. ToApplication:
// the call ends normally and each throw is reported once.
enum class Outcome { Propagates, Dropped, ToApplication };

struct EventCase {
    const char* event;
    // Assigns a handler that calls `t.Raise()` and runs what raises the
    // event; returns the text of the exception the run ended with.
    std::function<std::string(Thrower& t)> run;
    Outcome outcome;
};

// A component pointed at a peer that waits for the close.
void PointAtWaitingPeer(TVazadezuv& sock, ScriptedPeer& peer)
{
    // The peer is started before its port is read, as Connection does; it stays open until the
    // component closes.
    peer.WaitClientClose().Close().Start();
    sock.Host = "127.0.0.1";
    sock.Port = peer.Port();
    sock.TimeOut = 5000;
}

// The port of GetPortNumbers' ",p1,p2".
std::uint16_t PortOf(const std::string& numbers)
{
    // Skips the leading comma and splits at the second, high byte first. For example ",19,136"
    // gives second = 3, "19" and "136", so the port is 19*256+136 = 5000.
    const auto second = numbers.find(',', 1);
    return static_cast<std::uint16_t>(std::stoi(numbers.substr(1, second - 1)) * 256
                                      + std::stoi(numbers.substr(second + 1)));
}

int ConnectTo(std::uint16_t port)
{
    // The connect result is not checked: a blocking connect to a listening loopback port completes
    // before the listener accepts, which is what lets OnAccept fire later.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// Each run builds its own sockets, peers and files inside its lambda, so they are destroyed when
// the row ends, before the next row starts.
std::vector<EventCase> EventCases()
{
    using platform::TComponent;
    return {
        { "OnConnect, in the connect notification",
          [](Thrower& t) {
              ScriptedPeer peer;
              TVazadezuv sock(nullptr);
              PointAtWaitingPeer(sock, peer);
              // The row expects the throw to be dropped with the connection left up, which the
              // Connected check below confirms.
              sock.OnConnect = [&](TComponent*) { t.Raise(); };
              const std::string text = ExceptionText([&] { sock.Connect(); });
              EXPECT_TRUE(sock.Connected);
              return text;
          },
          Outcome::Dropped },
        { "OnDisconnect, in Disconnect",
          [](Thrower& t) {
              // Disconnect propagates the handler's exception, yet the checks below show the
              // socket closed all the same.
              Connection c([](ScriptedPeer& p) { p.WaitClientClose().Close(); });
              c.sock.OnDisconnect = [&](TComponent*) { t.Raise(); };
              const std::string text = ExceptionText([&] { c.sock.Disconnect(); });
              // The closed socket is replaced all the same.
              EXPECT_FALSE(c.sock.Connected);
              EXPECT_NE(c.sock.SocketHandle, kNoSocket);
              return text;
          },
          Outcome::Propagates },
        { "OnDisconnect, in the peer's close notification",
          [](Thrower& t) {
              // The peer closes at once; the component learns of it only in a notification, so the
              // row pumps instead of calling anything.
              Connection c([](ScriptedPeer& p) { p.Close(); });
              c.sock.OnDisconnect = [&](TComponent*) { t.Raise(); };
              const std::string text = t.PumpUntilRaised();
              EXPECT_FALSE(c.sock.Connected);
              return text;
          },
          Outcome::Dropped },
        { "OnConnectionFailed",
          [](Thrower& t) {
              TVazadezuv sock(nullptr);
              sock.Host = "127.0.0.1";
              sock.Port = 1; // refused
              sock.TimeOut = 5000;
              // The expected text is the handler's, not the refusal error, so the handler's
              // exception is what ends Connect.
              sock.OnConnectionFailed = [&](TComponent*) { t.Raise(); };
              return ExceptionText([&] { sock.Connect(); });
          },
          Outcome::Propagates },
        { "OnInvalidHost",
          [](Thrower& t) {
              TVazadezuv sock(nullptr);
              sock.Host = ""; // fails locally
              // The handler throws before it could set the bool, and the exception ends Connect.
              sock.OnInvalidHost = [&](bool&) { t.Raise(); };
              return ExceptionText([&] { sock.Connect(); });
          },
          Outcome::Propagates },
        { "OnHostResolved",
          [](Thrower& t) {
              ScriptedPeer peer;
              TVazadezuv sock(nullptr);
              PointAtWaitingPeer(sock, peer);
              // Overrides the numeric host PointAtWaitingPeer set, so a name is resolved and
              // OnHostResolved fires; its throw leaves the socket unconnected.
              sock.Host = "localhost";
              sock.OnHostResolved = [&](TComponent*) { t.Raise(); };
              const std::string text = ExceptionText([&] { sock.Connect(); });
              EXPECT_FALSE(sock.Connected);
              return text;
          },
          Outcome::Propagates },
        { "OnStatus",
          [](Thrower& t) {
              ScriptedPeer peer;
              TVazadezuv sock(nullptr);
              PointAtWaitingPeer(sock, peer);
              // At this level Connect emits status texts; the throws are dropped and the connect
              // still completes.
              sock.ReportLevel = static_cast<std::int32_t>(Report::Detail);
              sock.OnStatus = [&](TComponent*, const std::string&) { t.Raise(); };
              const std::string text = ExceptionText([&] { sock.Connect(); });
              EXPECT_TRUE(sock.Connected);
              return text;
          },
          Outcome::Dropped },
        { "OnError",
          [](Thrower& t) {
              TVazadezuv sock(nullptr);
              sock.OnError = [&](TComponent*, std::uint16_t, const std::string&) { t.Raise(); };
              // The last error is set first and CheckSocketError is given a different code; the
              // row only asks that OnError runs and its exception reaches the caller.
              platform::winsock::WSASetLastError(10061);
              return ExceptionText([&] { sock.CheckSocketError(10035); });
          },
          Outcome::Propagates },
        { "OnConnectionRequired",
          [](Thrower& t) {
              TVazadezuv sock(nullptr);
              sock.OnConnectionRequired = [&](bool&) { t.Raise(); };
              // Called on a component that never connected, so OnConnectionRequired is raised.
              return ExceptionText([&] { sock.CheckConnection(); });
          },
          Outcome::Propagates },
        { "OnPacketSent",
          [](Thrower& t) {
              testsupport::TempDir dir;
              testsupport::WriteFile(dir / "out", "abc");
              // The peer reads the file's three bytes, so the send can complete up to the
              // OnPacketSent throw.
              Connection c([](ScriptedPeer& p) { p.ReadBytes(3).WaitClientClose().Close(); });
              c.sock.OnPacketSent = [&](TComponent*) { t.Raise(); };
              return ExceptionText([&] { c.sock.SendFile(dir / "out"); });
          },
          Outcome::Propagates },
        { "OnPacketRecvd",
          [](Thrower& t) {
              testsupport::TempDir dir;
              // The peer sends three bytes and closes; CaptureFile writes them under dir, and the
              // OnPacketRecvd throw ends it.
              Connection c([](ScriptedPeer& p) { p.Send("abc").Close(); });
              c.sock.OnPacketRecvd = [&](TComponent*) { t.Raise(); };
              return ExceptionText([&] { c.sock.CaptureFile(dir / "in"); });
          },
          Outcome::Propagates },
        { "OnBytesMoved, sending",
          [](Thrower& t) {
              testsupport::TempDir dir;
              testsupport::WriteFile(dir / "out", "abc");
              Connection c([](ScriptedPeer& p) { p.WaitClientClose().Close(); });
              c.sock.OnBytesMoved = [&](const char*, std::size_t) { t.Raise(); };
              return ExceptionText([&] { c.sock.SendFile(dir / "out"); });
          },
          Outcome::Propagates },
        { "OnBytesMoved, receiving",
          [](Thrower& t) {
              testsupport::TempDir dir;
              Connection c([](ScriptedPeer& p) { p.Send("abc").Close(); });
              c.sock.OnBytesMoved = [&](const char*, std::size_t) { t.Raise(); };
              return ExceptionText([&] { c.sock.CaptureFile(dir / "in"); });
          },
          Outcome::Propagates },
        { "OnReadReady",
          [](Thrower& t) {
              // The peer keeps the connection open after sending, and the throw is dropped without
              // consuming the bytes: Read(0) still returns all three.
              Connection c([](ScriptedPeer& p) { p.Send("abc").WaitClientClose().Close(); });
              c.sock.OnReadReady = [&](TComponent*) { t.Raise(); };
              const std::string text = t.PumpUntilRaised();
              EXPECT_EQ(c.sock.Read(0), "abc");
              return text;
          },
          Outcome::Dropped },
        { "OnAccept",
          [](Thrower& t) {
              TVazadezuv sock(nullptr);
              sock.OnAccept = [&](TComponent*) { t.Raise(); };
              // Without waiting for accept, the accept happens in a notification, so the row pumps
              // until OnAccept has run.
              sock.Listen(false);
              const int peer = ConnectTo(PortOf(sock.GetPortNumbers()));
              const std::string text = t.PumpUntilRaised();
              EXPECT_TRUE(sock.Connected);
              ::close(peer);
              return text;
          },
          Outcome::Dropped },
        { "OnTimer",
          [](Thrower& t) {
              // The timer may fire more than once before the pump stops, so calls can exceed 1;
              // the ToApplication check expects one report per call.
              TThreadTimer timer(nullptr);
              timer.SetInterval(10);
              timer.SetOnTimer([&](TComponent*) { t.Raise(); });
              return t.PumpUntilRaised();
          },
          Outcome::ToApplication },
    };
}

TEST(EventPolicy, HandlerThrowsInEachSocketEvent)
{
    std::vector<std::string> reported;
    // Records the what() text of each reported exception; only std::exception types are caught
    // here.
    platform::Application.OnException = [&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reported.emplace_back(e.what());
        }
    };
    for (const EventCase& c : EventCases()) {
        SCOPED_TRACE(c.event);
        // Cleared per row so reports from an earlier row are not counted against this one.
        reported.clear();
        Thrower thrower;
        const std::string text = c.run(thrower);
        EXPECT_GE(thrower.calls, 1) << "the handler never ran";
        switch (c.outcome) {
        case Outcome::Propagates:
            EXPECT_EQ(text, kFromHandler);
            EXPECT_TRUE(reported.empty());
            break;
        case Outcome::Dropped:
            EXPECT_EQ(text, "(no exception)");
            EXPECT_TRUE(reported.empty());
            break;
        case Outcome::ToApplication:
            EXPECT_EQ(text, "(no exception)");
            // One report per call: with calls = 3, reported must be three copies of kFromHandler.
            EXPECT_EQ(reported, std::vector<std::string>(static_cast<std::size_t>(thrower.calls), kFromHandler));
            break;
        }
    }
    // Reset because the handler captures the local vector, which is gone once the test returns.
    platform::Application.OnException = nullptr;
}

} // namespace
