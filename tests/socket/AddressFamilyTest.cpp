// Connecting to IPv6 literals, trying a look-up's addresses in turn, and
// listening on ::1. Look-up answers are fixed through the platform's
// SetResolver, so the tests need no name service.

#include "socket/Doziz.h"

#include "SocketTestKit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace doziz;
using sockettest::ExceptionText;
using sockettest::ScriptedPeer;

namespace {

namespace ws = platform::winsock;

// Parses a textual IPv4 or IPv6 address into zeroed sockaddr_storage; a text the parser rejects is
// recorded as a test failure but still yields the zeroed storage, so the caller carries on.
sockaddr_storage Literal(const std::string& text)
{
    sockaddr_storage a {};
    EXPECT_TRUE(ws::ParseAddress(text, a)) << text;
    return a;
}

// Answers every look-up with `addresses`, for as long as it lives.
class FixedResolver {
public:
    // Each text is parsed once here and the resulting list is copied into the resolver callback,
    // so every look-up gets the same addresses in the given order, whatever name is asked for, and
    // returns 0.
    explicit FixedResolver(std::vector<std::string> addresses)
    {
        std::vector<sockaddr_storage> answer;
        for (const std::string& text : addresses)
            answer.push_back(Literal(text));
        ws::SetResolver([answer](const std::string&, std::vector<sockaddr_storage>& out) {
            out = answer;
            return 0;
        });
    }
    // Destruction sets an empty resolver in place of the fixed one; copying is deleted because a
    // copy's destruction would clear the resolver while the original still relies on it.
    ~FixedResolver() { ws::SetResolver({}); }
    FixedResolver(const FixedResolver&) = delete;
    FixedResolver& operator=(const FixedResolver&) = delete;
};

// A listener on `address` at `port` that takes no connection: its queue is
// full, so a connect gets no answer at all (neither accepted nor refused).
class SilentListener {
public:
    SilentListener(const char* address, std::uint16_t port)
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &a.sin_addr);
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 0) == 0;
        for (int& fd : m_fillers) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        ::usleep(50000);
    }
    ~SilentListener()
    {
        for (int fd : m_fillers)
            ::close(fd);
        ::close(m_fd);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    bool Ok() const { return m_ok; }

private:
    int m_fd = -1;
    bool m_ok = false;
    // These sockets hold the queue slots; the destructor closes them before the listening socket.
    int m_fillers[3] = { -1, -1, -1 };
};

} // namespace

TEST(AddressFamily, Ipv6LiteralsConnectWithOrWithoutBrackets)
{
    // Both spellings of the loopback literal must reach the same IPv6 peer.
    for (const char* host : { "::1", "[::1]" }) {
        SCOPED_TRACE(host);
        ScriptedPeer server(ScriptedPeer::Loopback::V6);
        // The streamed front() is only evaluated when the assertion fails, that is, only when
        // Errors() is not empty.
        ASSERT_TRUE(server.Errors().empty()) << server.Errors().front();
        server.WaitClientClose().Close().Start();
        TVazadezuv sock(nullptr);
        sock.Host = host;
        sock.Port = server.Port();
        // Level 8 lets the entry report of each step through, so the order list sees the whole
        // sequence.
        sock.ReportLevel = 8;
        std::vector<std::string> order;
        sock.OnStatus = [&](platform::TComponent*, const std::string& s) { order.push_back(s); };
        sock.OnHostResolved = [&](platform::TComponent*) { order.push_back("resolved"); };
        sock.Connect();
        EXPECT_TRUE(sock.Connected);
        // A literal is no look-up: the same steps as a dotted IPv4 address.
        const std::vector<std::string> expected { "Connecting", "Resolve Host", "Timer On", "Timer Off" };
        // The expected list holds no "resolved": OnHostResolved is not raised for a literal.
        EXPECT_EQ(order, expected);
        EXPECT_EQ(sock.RemoteAddressText(), "::1");
        EXPECT_EQ(ws::AddressPort(sock.RemoteSockAddr), server.Port());
        // An IPv6 peer's address is kept in RemoteSockAddr; the IPv4 RemoteAddress stays zeroed.
        EXPECT_EQ(sock.RemoteAddress.sin_family, 0) << "the IPv4 field stays empty for an IPv6 peer";
        EXPECT_EQ(sock.RemoteAddress.sin_addr.s_addr, 0u);
        sock.Disconnect();
    }
}

TEST(AddressFamily, ConnectTriesTheResolversAddressesInOrder)
{
    // Each case gives the resolver's answer, the expected result of Connect and the attempt
    // reports in order.
    struct Case {
        const char* name;
        std::vector<std::string> answer;
        const char* outcome;              // "connected" or the exception's text
        std::vector<std::string> reports; // the attempts at the detailed level, {port} for the port
    };
    const Case cases[] = {
        { "IPv6 refuses, IPv4 accepts",
          { "::1", "127.0.0.1" },
          "connected",
          { "Connecting to ::1 port {port}", "Connection to ::1 port {port} failed: 10061:Connection refused",
            "Connecting to 127.0.0.1 port {port}" } },
        { "first IPv4 address refuses",
          { "127.0.0.2", "127.0.0.1" },
          "connected",
          { "Connecting to 127.0.0.2 port {port}",
            "Connection to 127.0.0.2 port {port} failed: 10061:Connection refused",
            "Connecting to 127.0.0.1 port {port}" } },
        { "first address accepts", { "127.0.0.1", "::1" }, "connected", { "Connecting to 127.0.0.1 port {port}" } },
        { "every address refuses",
          { "::1", "127.0.0.2" },
          "Connection Failed",
          { "Connecting to ::1 port {port}", "Connection to ::1 port {port} failed: 10061:Connection refused",
            "Connecting to 127.0.0.2 port {port}" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer server; // on 127.0.0.1 only
        server.WaitClientClose().Close().Start();
        const std::string port = std::to_string(server.Port());
        FixedResolver resolver(c.answer);
        TVazadezuv sock(nullptr);
        sock.Host = "ftp.example.test";
        sock.Port = server.Port();
        sock.TimeOut = 5000;
        sock.ReportLevel = 8;
        std::vector<std::string> reports;
        sock.OnStatus = [&](platform::TComponent*, const std::string& s) {
            // Only attempt reports are kept, so the other level-8 status texts do not upset the
            // comparison.
            if (s.starts_with("Connecting to ") || s.starts_with("Connection to "))
                reports.push_back(s);
        };
        int failed = 0;
        sock.OnConnectionFailed = [&](platform::TComponent*) { ++failed; };
        const std::string outcome = ExceptionText([&] { sock.Connect(); });
        // ExceptionText gives "(no exception)" when Connect returns normally; that is mapped to
        // "connected" to match the Case field.
        EXPECT_EQ(outcome == "(no exception)" ? "connected" : outcome, c.outcome);
        std::vector<std::string> expected;
        for (std::string line : c.reports)
            expected.push_back(line.replace(line.find("{port}"), 6, port));
        EXPECT_EQ(reports, expected);
        EXPECT_EQ(sock.Connected, std::string(c.outcome) == "connected");
        // OnConnectionFailed fires once for a Connect that fails, not once per refused address.
        EXPECT_EQ(failed, sock.Connected ? 0 : 1);
        if (sock.Connected) {
            EXPECT_EQ(sock.RemoteAddressText(), "127.0.0.1");
            EXPECT_EQ(sock.RemoteAddress.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
        }
    }
}

TEST(AddressFamily, AnAddressThatNeverAnswersGetsItsShareOfTheTimeOut)
{
    ScriptedPeer server;
    server.WaitClientClose().Close().Start();
    SilentListener silent("127.0.0.2", server.Port());
    ASSERT_TRUE(silent.Ok()) << "127.0.0.2 port " << server.Port() << " cannot be bound";
    FixedResolver resolver({ "127.0.0.2", "127.0.0.1" });
    TVazadezuv sock(nullptr);
    sock.Host = "ftp.example.test";
    sock.Port = server.Port();
    sock.TimeOut = 2000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ExceptionText([&] { sock.Connect(); }), "(no exception)");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_TRUE(sock.Connected);
    EXPECT_EQ(sock.RemoteAddressText(), "127.0.0.1");
    // Half of the time-out for the first of two addresses, then the second.
    EXPECT_GE(ms, 900);
    // The lower bound leaves slack below the 1000 ms share, and staying under 1900 shows the first
    // attempt did not use up the whole 2000.
    EXPECT_LT(ms, 1900);
}

TEST(AddressFamily, ListenOnIpv6TakesAConnectionFromThere)
{
    TVazadezuv sock(nullptr);
    sock.ListenAddress = "::1";
    // Port 0 lets the system choose the listening port, which is read back below through
    // GetPortNumbers.
    sock.Port = 0;
    sock.Listen(true);
    // Right after Listen, before any peer, RemoteAddressText already gives the listen address.
    EXPECT_EQ(sock.RemoteAddressText(), "::1");
    const std::string numbers = sock.GetPortNumbers(); // ",high,low"
    unsigned high = 0;
    unsigned low = 0;
    ASSERT_EQ(std::sscanf(numbers.c_str(), ",%u,%u", &high, &low), 2) << numbers;
    // The two numbers are the port's high and low bytes, e.g. ",156,64" gives 156 * 256 + 64 =
    // 40000.
    const auto port = static_cast<std::uint16_t>(high * 256 + low);
    ASSERT_NE(port, 0);

    const int peer = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 to {};
    to.sin6_family = AF_INET6;
    to.sin6_addr = in6addr_loopback;
    to.sin6_port = htons(port);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    sockaddr_in6 from {};
    socklen_t length = sizeof from;
    ::getsockname(peer, reinterpret_cast<sockaddr*>(&from), &length);

    // Accept returns the handle of the accepted connection, which the test must close itself; the
    // component's fields now describe the peer.
    const std::uint16_t accepted = sock.Accept();
    EXPECT_TRUE(sock.Connected);
    EXPECT_EQ(sock.RemoteAddressText(), "::1");
    EXPECT_EQ(ws::AddressPort(sock.RemoteSockAddr), ntohs(from.sin6_port));
    ws::CloseSocket(accepted);
    ::close(peer);
}
