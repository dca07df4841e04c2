#include "socket/Doziz.h"

#include "SocketTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <poll.h>
#include <string>

using namespace doziz;
using sockettest::PumpUntil;

namespace {

// A plain client connected to 127.0.0.1:`port`, from the loopback address
// `from` when one is given.
int ConnectTo(std::uint16_t port, const char* from = nullptr)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
        sockaddr_in local {};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// What a plain client socket receives: `n` bytes, or fewer when the other
// side closes or 5 s pass.
std::string ReadExactly(int fd, std::size_t n)
{
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[256];
        const ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (r <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
}

// Whether the other side of `fd` closed it within 5 s, with no byte first.
bool ClosedByPeer(int fd)
{
    pollfd p { fd, POLLIN, 0 };
    if (::poll(&p, 1, 5000) <= 0)
        return false;
    char byte = 0;
    return ::recv(fd, &byte, 1, 0) <= 0;
}

std::uint16_t PortOf(const std::string& numbers)
{
    // ",p1,p2"
    const auto second = numbers.find(',', 1);
    return static_cast<std::uint16_t>(std::stoi(numbers.substr(1, second - 1)) * 256
                                      + std::stoi(numbers.substr(second + 1)));
}

} // namespace

TEST(Listener, AcceptsAPeerAlreadyWaiting)
{
    TVazadezuv sock(nullptr);
    sock.Port = 0;
    sock.Listen(true);
    const std::string numbers = sock.GetPortNumbers();
    ASSERT_EQ(numbers[0], ',');
    const std::uint16_t port = PortOf(numbers);
    ASSERT_NE(port, 0);
    const int peer = ConnectTo(port);
    sockaddr_in peerAddress {};
    socklen_t len = sizeof peerAddress;
    ::getsockname(peer, reinterpret_cast<sockaddr*>(&peerAddress), &len);

    const std::uint16_t listening = sock.SocketHandle;
    const std::uint16_t accepted = sock.Accept();
    EXPECT_NE(accepted, listening);
    EXPECT_EQ(sock.SocketHandle, listening); // swapping is the caller's work
    EXPECT_TRUE(sock.Connected);
    EXPECT_EQ(sock.RemoteAddress.sin_port, peerAddress.sin_port);

    // Once the caller swaps the handles, the component talks to the peer.
    sock.SocketHandle = accepted;
    platform::winsock::CloseSocket(listening);
    sock.Writeln("hello");
    EXPECT_EQ(ReadExactly(peer, 7), "hello\r\n");
    ::close(peer);
}

TEST(Listener, CancelWhileAcceptWaits)
{
    TVazadezuv sock(nullptr);
    sock.Listen(true);
    sock.ReportLevel = 4;
    sock.OnStatus = [&](platform::TComponent*, const std::string& s) {
        if (s == "Accepting")
            sock.Cancel();
    };
    try {
        sock.Accept();
        FAIL();
    } catch (const EAbortError&) {
        FAIL() << "must be a plain ESockError";
    } catch (const ESockError& e) {
        EXPECT_STREQ(e.what(), "Accepting Canceled");
    }
    EXPECT_TRUE(sock.Canceled);
}

TEST(Listener, ListenWithoutWaitForAcceptRaisesOnAccept)
{
    TVazadezuv sock(nullptr);
    int accepts = 0;
    sock.OnAccept = [&](platform::TComponent*) { ++accepts; };
    sock.Listen(false);
    const int peer = ConnectTo(PortOf(sock.GetPortNumbers()));
    EXPECT_TRUE(PumpUntil([&] { return accepts == 1; }));
    EXPECT_TRUE(sock.Connected);
    EXPECT_FALSE(sock.AsyncDone); // so Accept would go on waiting
    ::close(peer);
}

TEST(Listener, PortArgumentTexts)
{
    sockettest::ScriptedPeer server;
    server.WaitClientClose().Close().Start();
    TVazadezuv sock(nullptr);
    sock.Host = "127.0.0.1";
    sock.Port = server.Port();
    sock.Connect();
    EXPECT_EQ(sock.GetPortAddress(), "127,0,0,1");
}

// A connection from another host than the one named is closed and the
// listener waits on; one from that host becomes the component's socket and
// the listener goes.
TEST(Listener, AcceptOnlyFromClosesOtherHostsAndKeepsListening)
{
    TVazadezuv sock(nullptr);
    sock.ListenAddress = "127.0.0.1";
    sock.Listen(true);
    const std::uint16_t listening = sock.SocketHandle;
    const std::uint16_t port = sock.LocalPort();
    sockaddr_storage server {};
    ASSERT_TRUE(platform::winsock::ParseAddress("127.0.0.1", server));

    const int stranger = ConnectTo(port, "127.0.0.2");
    EXPECT_FALSE(sock.AcceptOnlyFrom(&server));
    EXPECT_EQ(sock.SocketHandle, listening);
    EXPECT_FALSE(sock.AsyncDone);
    EXPECT_TRUE(ClosedByPeer(stranger));
    ::close(stranger);

    const int peer = ConnectTo(port, "127.0.0.1");
    ASSERT_TRUE(sock.AcceptOnlyFrom(&server));
    EXPECT_NE(sock.SocketHandle, listening);
    sock.Writeln("hello");
    EXPECT_EQ(ReadExactly(peer, 7), "hello\r\n");
    ::close(peer);
    // The listener is closed: nobody else can connect.
    const int late = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_NE(::connect(late, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(late);
}

TEST(Listener, AcceptOnlyFromWithoutAnAddressTakesAnyHost)
{
    TVazadezuv sock(nullptr);
    sock.ListenAddress = "127.0.0.1";
    sock.Listen(true);
    const std::uint16_t listening = sock.SocketHandle;
    const int peer = ConnectTo(sock.LocalPort(), "127.0.0.2");
    ASSERT_TRUE(sock.AcceptOnlyFrom(nullptr));
    EXPECT_NE(sock.SocketHandle, listening);
    EXPECT_EQ(sock.RemoteAddressText(), "127.0.0.2");
    ::close(peer);
}

TEST(Listener, LocalAddressIsTheOneBoundWithThePortTheSystemPicked)
{
    struct Case {
        const char* listenAddress;
        const char* text;
    };
    for (const Case& c : { Case { "127.0.0.1", "127.0.0.1" }, Case { "::1", "::1" } }) {
        SCOPED_TRACE(c.listenAddress);
        TVazadezuv sock(nullptr);
        sock.ListenAddress = c.listenAddress;
        sock.Port = 0;
        sock.Listen(true);
        EXPECT_EQ(sock.LocalAddressText(), c.text);
        EXPECT_NE(sock.LocalPort(), 0);
        EXPECT_EQ(sock.LocalPort(), PortOf(sock.GetPortNumbers()));
    }
}

TEST(Listener, NothingWaitingOnlyWhileTheConnectionIsOpenAndIdle)
{
    TVazadezuv sock(nullptr);
    sock.ListenAddress = "127.0.0.1";
    sock.Listen(true);
    const int peer = ConnectTo(sock.LocalPort());
    ASSERT_TRUE(sock.AcceptOnlyFrom(nullptr));
    EXPECT_TRUE(sock.NothingWaiting());

    // A byte in the socket, then the same byte read ahead behind a line.
    ASSERT_EQ(::send(peer, "a\r\nb", 4, 0), 4);
    EXPECT_TRUE(PumpUntil([&] { return !sock.NothingWaiting(); }));
    EXPECT_EQ(sock.ReadLn(), "a\r\n");
    EXPECT_EQ(sock.BufferedBytes(), 1u);
    EXPECT_FALSE(sock.NothingWaiting());
    EXPECT_EQ(sock.Read(1), "b");
    EXPECT_TRUE(sock.NothingWaiting());

    // The peer's close is something to tell, and never looks idle.
    ::close(peer);
    EXPECT_TRUE(PumpUntil([&] { return !sock.NothingWaiting(); }));
}

TEST(Listener, DrainOnCloseTurnsAnAbortiveCloseOff)
{
    TVazadezuv sock(nullptr);
    sock.ListenAddress = "127.0.0.1";
    sock.Listen(true);
    const int peer = ConnectTo(sock.LocalPort());
    ASSERT_TRUE(sock.AcceptOnlyFrom(nullptr));
    platform::winsock::SetLinger(sock.SocketHandle, 1, 0);
    sock.DrainOnClose();
    std::uint16_t onoff = 1;
    std::uint16_t seconds = 1;
    platform::winsock::GetLinger(sock.SocketHandle, onoff, seconds);
    EXPECT_EQ(onoff, 0);
    // So a close right after a send delivers the bytes and an orderly end.
    sock.Write("queued");
    sock.RequestCloseSocket();
    EXPECT_EQ(ReadExactly(peer, 16), "queued");
    ::close(peer);
}

TEST(Listener, WithoutTlsTheTlsQueriesTellNothing)
{
    TVazadezuv sock(nullptr);
    sock.ListenAddress = "127.0.0.1";
    sock.Listen(true);
    const int peer = ConnectTo(sock.LocalPort());
    ASSERT_TRUE(sock.AcceptOnlyFrom(nullptr));
    ::close(peer);
    EXPECT_TRUE(PumpUntil([&] { return !sock.Connected; }));
    EXPECT_FALSE(sock.TlsActive());
    EXPECT_EQ(sock.TlsVersion(), "");
    EXPECT_FALSE(sock.TlsSessionReused());
    EXPECT_EQ(sock.TlsPeerFingerprint(), "");
    // A plain stream that ends is no cut TLS stream.
    EXPECT_FALSE(sock.TlsStreamCut());
}
