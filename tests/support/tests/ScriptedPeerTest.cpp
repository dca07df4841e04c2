// The scripted peer is what every wire test trusts, so a plain blocking
// POSIX client checks the few things those tests rely on: what it records,
// what the client sees on Reset, and that it never hangs a test run.

#include "support/ScriptedPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using testsupport::ScriptedPeer;

// A blocking client socket with a receive time-out, so no test waits forever.
class Client {
public:
    // Opens the socket with 5 s receive and send time-outs before connecting, and only records
    // whether connect worked, so each test checks Connected() with ASSERT_TRUE and a failed
    // connect ends that test instead of a later call hanging.
    explicit Client(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Five seconds and zero microseconds: a silent peer makes recv or send fail with a
        // time-out rather than block, well beyond the few hundred milliseconds the peer's own step
        // time-outs take below.
        timeval limit { 5, 0 };
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // The socket closes at scope end, which is how ReadBytesReportsAClientThatClosesShort ends the
    // client side early by leaving its block.
    ~Client() { ::close(m_fd); }

    bool Connected() const { return m_connected; }
    int Fd() const { return m_fd; }

    void Send(const std::string& bytes)
    {
        // An ASSERT inside a void member returns only from Send, not from the test, so a short
        // send fails the test while the caller carries on.
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // Reads exactly `count` bytes, or what came before EOF or an error.
    std::string Receive(std::size_t count)
    {
        std::string out;
        // Each read asks only for what is still missing, so later bytes stay queued for the next
        // call; e.g. Receive(8) on "220 hi\r\n" asks for min(256, 8) = 8 bytes and ends after one
        // pass, and the 1000-pass cap bounds the loop.
        for (int pass = 0; pass < 1000 && out.size() < count; ++pass) {
            char buffer[256];
            ssize_t n = ::recv(m_fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
            // Zero is EOF and a negative result is an error or the 5 s time-out; either way the
            // bytes so far are returned, so the failing EXPECT shows them.
            if (n <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

    // recv's result once the peer has gone: 0 for EOF, else -errno.
    int ReceiveEnd(int flags = 0)
    {
        char byte;
        // With MSG_DONTWAIT an empty, still open socket answers -EAGAIN at once, which the tests
        // use to prove nothing was sent; without flags the 5 s time-out bounds the wait.
        ssize_t n = ::recv(m_fd, &byte, 1, flags);
        return n < 0 ? -errno : static_cast<int>(n);
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

TEST(ScriptedPeerTest, RecordsTheTranscriptAndEveryMismatch)
{
    ScriptedPeer peer;
    // The client deviates twice: USER alice where USER bob is expected, and PASV where the PORT
    // prefix is expected; QUIT matches, and Close then gives the client its EOF.
    peer.Send("220 hi\r\n")
        .ExpectAndReply("USER bob\r\n", "331 pw\r\n")
        .ExpectPrefix("PORT 127,0,0,1,")
        .Expect("QUIT\r\n")
        .Close();
    peer.Start();

    Client client(peer.Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Receive(8), "220 hi\r\n");
    client.Send("USER alice\r\n");
    EXPECT_EQ(client.Receive(8), "331 pw\r\n"); // the reply still comes after a mismatch
    client.Send("PASV\r\nQUIT\r\n");
    EXPECT_EQ(client.ReceiveEnd(), 0);

    ASSERT_TRUE(peer.Finish());
    // Received keeps every byte the client sent, matched or not.
    EXPECT_EQ(peer.Received(), "USER alice\r\nPASV\r\nQUIT\r\n");
    auto errors = peer.Errors();
    ASSERT_EQ(errors.size(), 2u);
    // Error text shows CR LF escaped, hence the doubled backslashes in the search string.
    EXPECT_NE(errors[0].find("USER alice\\r\\n"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("PASV"), std::string::npos) << errors[1];
}

TEST(ScriptedPeerTest, ResetReachesTheClientAsConnectionReset)
{
    ScriptedPeer peer;
    peer.Send("220 hi\r\n").Reset();
    peer.Start();

    Client client(peer.Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Receive(8), "220 hi\r\n");
    // Finishing first makes sure the reset has happened before the client reads, so recv reports
    // ECONNRESET instead of blocking.
    ASSERT_TRUE(peer.Finish());
    EXPECT_EQ(client.ReceiveEnd(), -ECONNRESET);
    EXPECT_TRUE(peer.Errors().empty());
}

TEST(ScriptedPeerTest, TimeOutEndsTheScriptWithAnError)
{
    ScriptedPeer peer;
    // The 200 ms argument is that step's time-out; the client sends "USER b" with no line end, so
    // the step can only time out, and the Send after it must never run.
    peer.Expect("USER bob\r\n", 200).Send("never\r\n");
    peer.Start();

    Client client(peer.Port());
    ASSERT_TRUE(client.Connected());
    client.Send("USER b");
    // 3000 ms leaves ample room past the 200 ms step time-out.
    ASSERT_TRUE(peer.Finish(3000));
    ASSERT_EQ(peer.Errors().size(), 1u);
    EXPECT_NE(peer.Errors()[0].find("USER b"), std::string::npos) << peer.Errors()[0];
    EXPECT_EQ(client.ReceiveEnd(MSG_DONTWAIT), -EAGAIN); // nothing was sent after the time-out
}

TEST(ScriptedPeerTest, DestructorStopsAWaitingScriptQuickly)
{
    auto begin = std::chrono::steady_clock::now();
    {
        ScriptedPeer peer;
        // A 60000 ms wait that nothing satisfies; Finish(100) returns false because the script is
        // still waiting, and the three-second check proves the destructor cut it short.
        peer.Send("220 hi\r\n").Expect("USER bob\r\n", 60000);
        peer.Start();
        Client client(peer.Port());
        ASSERT_TRUE(client.Connected());
        EXPECT_EQ(client.Receive(8), "220 hi\r\n");
        EXPECT_FALSE(peer.Finish(100));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
}

TEST(ScriptedPeerTest, PassiveAndActiveDataConnections)
{
    ScriptedPeer peer;
    // Listening before the script is built gives the data port needed for the expected PASV reply
    // and the client's data connection.
    peer.PassiveListen();
    const std::uint16_t dataPort = peer.DataListenPort();
    ASSERT_NE(dataPort, 0);
    // An empty reply sends nothing, so the only text the client gets back for PASV is
    // SendPassiveReply's.
    peer.ExpectAndReply("PASV\r\n", "").SendPassiveReply().AcceptData().ReceiveData().SendData("done").CloseData();

    // Active mode: the client listens and announces itself with PORT.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // PORT carries the port as high byte and low byte, e.g. 40000 becomes 156,64 since 156 × 256 +
    // 64 = 40000.
    const unsigned activePort = ntohs(address.sin_port);
    const std::string portLine = "PORT 127,0,0,1," + std::to_string(activePort >> 8) + ","
                               + std::to_string(activePort & 0xff) + "\r\n";
    peer.Expect(portLine).ConnectData().SendData("listing\r\n").CloseData();
    peer.Start();

    Client control(peer.Port());
    ASSERT_TRUE(control.Connected());
    control.Send("PASV\r\n");
    EXPECT_EQ(control.Receive(ScriptedPeer::PassiveReply(dataPort).size()), ScriptedPeer::PassiveReply(dataPort));
    {
        Client data(dataPort);
        ASSERT_TRUE(data.Connected());
        // The write side is shut down after this so the peer's ReceiveData sees the upload end.
        data.Send("upload bytes");
        ::shutdown(data.Fd(), SHUT_WR);
        EXPECT_EQ(data.Receive(100), "done");
    }

    control.Send(portLine);
    timeval limit { 5, 0 };
    ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The 5 s receive time-out set on the listener keeps accept from waiting forever if
    // ConnectData never arrives.
    int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ::setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string listing;
    char buffer[64];
    // Reads until the peer's CloseData gives EOF, capped at 100 passes.
    for (int pass = 0; pass < 100; ++pass) {
        ssize_t n = ::recv(accepted, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        listing.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(accepted);
    ::close(listener);
    EXPECT_EQ(listing, "listing\r\n");

    ASSERT_TRUE(peer.Finish());
    EXPECT_TRUE(peer.Errors().empty()) << peer.Errors()[0];
    EXPECT_EQ(peer.DataReceived(), "upload bytes");
}

TEST(ScriptedPeerTest, RawStepsCountBytesHoldTheConnectionAndHandOverTheDescriptor)
{
    std::atomic<bool> release { false };
    ScriptedPeer peer;
    // ReadBytes counts bytes, not lines: 5 arrive across "ab" and "cde12", and the remaining "12"
    // is still recorded in Received; Hold then waits up to 5000 ms until its predicate returns
    // true.
    peer.ReadBytes(5)
        .Hold(5000, [&] { return release.load(); })
        .Raw([](int fd) { ::send(fd, "raw", 3, MSG_NOSIGNAL); })
        .Close();
    peer.Start();

    Client client(peer.Port());
    ASSERT_TRUE(client.Connected());
    client.Send("ab");
    client.Send("cde12");
    // Held: nothing arrives and the script does not end until released.
    EXPECT_FALSE(peer.Finish(300));
    EXPECT_EQ(client.ReceiveEnd(MSG_DONTWAIT), -EAGAIN);
    release = true;
    EXPECT_EQ(client.Receive(3), "raw");
    // After Raw's bytes, the script's Close gives EOF.
    EXPECT_EQ(client.ReceiveEnd(), 0);

    ASSERT_TRUE(peer.Finish());
    EXPECT_TRUE(peer.Done());
    EXPECT_EQ(peer.Received(), "abcde12");
    EXPECT_TRUE(peer.Errors().empty()) << peer.Errors()[0];
}

TEST(ScriptedPeerTest, ReadBytesReportsAClientThatClosesShort)
{
    ScriptedPeer peer;
    // The client closes after 3 of the 10 bytes, so the error names the count, and the Send after
    // ReadBytes never runs.
    peer.ReadBytes(10).Send("never\r\n");
    peer.Start();
    {
        Client client(peer.Port());
        ASSERT_TRUE(client.Connected());
        client.Send("abc");
    }
    ASSERT_TRUE(peer.Finish());
    ASSERT_EQ(peer.Errors().size(), 1u);
    EXPECT_NE(peer.Errors()[0].find("3 of 10 bytes"), std::string::npos) << peer.Errors()[0];
    EXPECT_EQ(peer.Received(), "abc");
}

}
