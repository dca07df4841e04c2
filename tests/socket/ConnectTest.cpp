/*
 * Checks Connect on TVazadezuv against local scripted peers: the order of its steps, look-ups,
 * proxy settings, refusal and the handlers that get one chance to repair a bad host or a missing
 * connection. Status texts at report level 8 are collected to check the order of steps, and Cancel
 * is called from inside the status handler at "Timer On" to interrupt at a known point.
 * SilentListener fills a peer's backlog so that a connect hangs until its time-out or a cancel.
 */
#include "socket/Doziz.h"

#include "SocketTestKit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace doziz;
using sockettest::Connection;
using sockettest::ExceptionText;
using sockettest::PumpUntil;
using sockettest::ScriptedPeer;

namespace {

// A listener whose backlog is full: further connects get no answer, so a
// connect waits until its time-out or a cancel.
struct SilentListener {
    // Three non-blocking connects to the scripted peer take up its backlog; the 50 ms sleep lets
    // them settle, so a later connect waits with no answer.
    SilentListener()
        : server(0)
    {
        for (int& fd : fillers) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(server.Port());
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        ::usleep(50000);
    }
    ~SilentListener()
    {
        for (int fd : fillers)
            ::close(fd);
    }
    ScriptedPeer server;
    // Closed by the destructor body, before the server member itself is destroyed.
    int fillers[3] = { -1, -1, -1 };
};

} // namespace

TEST(Connect, DottedAddressConnectsWithoutLookup)
{
    ScriptedPeer server;
    server.WaitClientClose().Close().Start();
    TVazadezuv sock(nullptr);
    sock.Host = "127.0.0.1";
    sock.Port = server.Port();
    sock.ReportLevel = 8;
    std::vector<std::string> order;
    sock.OnStatus = [&](platform::TComponent*, const std::string& s) { order.push_back(s); };
    sock.OnHostResolved = [&](platform::TComponent*) { order.push_back("resolved"); };
    sock.OnConnect = [&](platform::TComponent* sender) {
        EXPECT_EQ(sender, &sock);
        order.push_back("connected");
    };
    sock.Connect();
    EXPECT_TRUE(sock.Connected);
    // OnConnect runs while the connect timer is still on, between "Timer On" and "Timer Off", and
    // there is no "resolved" entry since a dotted address needs no look-up.
    const std::vector<std::string> expected { "Connecting", "Resolve Host", "Timer On", "connected", "Timer Off" };
    EXPECT_EQ(order, expected);

    // Connect while connected leaves the connection alone.
    EXPECT_EQ(ExceptionText([&] { sock.Connect(); }), "Already connected");
    EXPECT_TRUE(sock.Connected);
    sock.Disconnect();
    // Disconnect clears Connected.
    EXPECT_FALSE(sock.Connected);
}

TEST(Connect, NameIsLookedUpOnceBeforeTheConnection)
{
    ScriptedPeer server;
    server.WaitClientClose().Close().Start();
    TVazadezuv sock(nullptr);
    sock.Host = "localhost";
    sock.Port = server.Port();
    int resolved = 0;
    bool connectedBeforeResolve = false;
    sock.OnHostResolved = [&](platform::TComponent*) {
        ++resolved;
        // Records Connected at the moment of the look-up report, showing the report comes before
        // the connection.
        connectedBeforeResolve = sock.Connected;
    };
    sock.Connect();
    EXPECT_EQ(resolved, 1);
    EXPECT_FALSE(connectedBeforeResolve);
    EXPECT_TRUE(sock.Connected);
    EXPECT_EQ(sock.RemoteAddress.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST(Connect, ProxyNameAndPortWinOverHostAndPort)
{
    ScriptedPeer proxy;
    proxy.WaitClientClose().Close().Start();
    TVazadezuv sock(nullptr);
    sock.Host = ""; // would give "Null Remote Address"
    sock.Port = 1;  // would be refused
    sock.Proxy = "localhost";
    // E.g. port 40000 plus 0x10000 is 105536, whose low 16 bits are 40000 again.
    sock.ProxyPort = proxy.Port() + 0x10000; // only the low 16 bits count
    sock.Connect();
    EXPECT_TRUE(sock.Connected);
    // RemoteAddress holds the proxy's port, so the connection went to the proxy.
    EXPECT_EQ(ntohs(sock.RemoteAddress.sin_port), proxy.Port());
}

TEST(Connect, RefusedConnectionFails)
{
    std::uint16_t closedPort;
    {
        ScriptedPeer gone;
        // The peer is destroyed at the end of this block, leaving a port that nothing listens on.
        closedPort = gone.Port();
    }
    TVazadezuv sock(nullptr);
    sock.Host = "127.0.0.1";
    sock.Port = closedPort;
    int failed = 0;
    sock.OnConnectionFailed = [&](platform::TComponent*) { ++failed; };
    EXPECT_EQ(ExceptionText([&] { sock.Connect(); }), "Connection Failed");
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(sock.Connected);
    // The reason stays for whoever tells the failure to a person.
    EXPECT_EQ(sock.LastErrorNo, platform::winsock::WSAECONNREFUSED);
}

TEST(Connect, UnresolvableNameAndTheInvalidHostHandler)
{
    TVazadezuv sock(nullptr);
    sock.Host = ""; // fails locally: no resolver traffic
    // Without a handler the error is raised at once.
    EXPECT_EQ(ExceptionText([&] { sock.Connect(); }), "Null Remote Address");

    int calls = 0;
    sock.OnInvalidHost = [&](bool& handled) {
        ++calls;
        handled = true; // but the host stays wrong
    };
    EXPECT_EQ(ExceptionText([&] { sock.Connect(); }), "Null Remote Address");
    // A handler that reports handled without changing the host is called once, not again, and the
    // error stands.
    EXPECT_EQ(calls, 1);

    ScriptedPeer server;
    server.WaitClientClose().Close().Start();
    sock.Port = server.Port();
    calls = 0;
    sock.OnInvalidHost = [&](bool& handled) {
        ++calls;
        // Setting a usable host inside the handler lets the same Connect go on and succeed.
        sock.Host = "localhost";
        handled = true;
    };
    sock.Connect();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(sock.Connected);
}

TEST(Connect, CancelDuringTheLookUp)
{
    TVazadezuv sock(nullptr);
    sock.Host = "localhost";
    sock.Port = 1;
    sock.ReportLevel = 8;
    int failed = 0;
    sock.OnConnectionFailed = [&](platform::TComponent*) { ++failed; };
    // "Timer On" is reported just before the look-up starts.
    sock.OnStatus = [&](platform::TComponent*, const std::string& s) {
        if (s == "Timer On")
            sock.Cancel();
    };
    // Cancel at that point ends Connect with the look-up's own cancel text, and OnConnectionFailed
    // is not raised for it.
    EXPECT_EQ(ExceptionText([&] { sock.Connect(); }), "Host Lookup Canceled");
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(sock.Canceled); // left set until the next Connect
    // The withdrawn look-up never completes into a later wait.
    sock.AsyncDone = false;
    // An always-false predicate just keeps pumping for the full wait.
    PumpUntil([] { return false; }, 200);
    EXPECT_FALSE(sock.AsyncDone);
}

TEST(Connect, TimeOutAndCancelOfTheConnectWait)
{
    SilentListener silent;
    TVazadezuv sock(nullptr);
    sock.Host = "127.0.0.1";
    sock.Port = silent.server.Port();
    sock.TimeOut = 300;
    int failed = 0;
    sock.OnConnectionFailed = [&](platform::TComponent*) { ++failed; };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ExceptionText([&] { sock.Connect(); }), "Connection Timed out");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count();
    // TimeOut is 300 ms: the lower bound allows 20 ms of timer slack, the upper one generous
    // lateness.
    EXPECT_GE(ms, 280);
    EXPECT_LT(ms, 3000);
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(sock.TimedOut);

    TVazadezuv other(nullptr);
    other.Host = "127.0.0.1";
    other.Port = silent.server.Port();
    other.ReportLevel = 8;
    other.OnStatus = [&](platform::TComponent*, const std::string& s) {
        if (s == "Timer On")
            other.Cancel();
    };
    // With a dotted address "Timer On" starts the connect wait, not a look-up, so the cancel text
    // differs from the look-up case.
    EXPECT_EQ(ExceptionText([&] { other.Connect(); }), "Connection Canceled");
}

TEST(CheckConnection, HandlerGetsOneChance)
{
    TVazadezuv sock(nullptr);
    // Without OnConnectionRequired, CheckConnection throws at once.
    EXPECT_EQ(ExceptionText([&] { sock.CheckConnection(); }), "Not Connected");

    int calls = 0;
    sock.OnConnectionRequired = [&](bool& handled) {
        ++calls;
        handled = true; // claims success without connecting
    };
    EXPECT_EQ(ExceptionText([&] { sock.CheckConnection(); }), "Not Connected");
    // Setting handled is not enough: Connected is checked after the handler, which is called only
    // once.
    EXPECT_EQ(calls, 1);

    ScriptedPeer server;
    server.WaitClientClose().Close().Start();
    sock.OnConnectionRequired = [&](bool& handled) {
        sock.Host = "127.0.0.1";
        sock.Port = server.Port();
        sock.Connect();
        handled = true;
    };
    // A handler that really connects satisfies the check.
    EXPECT_NO_THROW(sock.CheckConnection());
    EXPECT_TRUE(sock.Connected);

    int more = 0;
    sock.OnConnectionRequired = [&](bool&) { ++more; };
    sock.CheckConnection();
    // Once connected, the handler is not consulted at all.
    EXPECT_EQ(more, 0);
}
