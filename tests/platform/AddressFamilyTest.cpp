// Addresses of both families: literals and their text form, IPv6 sockets
// with the same notifications as IPv4 ones, and look-ups that give both
// families in the resolver's order (answers fixed through SetResolver).

#include "PlatformTestSupport.h"

#include "platform/Winsock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace platformtest;
namespace ws = platform::winsock;
using platform::FD_ACCEPT;
using platform::FD_ALL_EVENTS;
using platform::FD_CONNECT;
using platform::SelectError;
using platform::SelectEvent;
using platform::WM_ASYNCDONE;
using platform::WM_SOCKETEVENT;

// Parses a literal that must be valid, reporting a failed parse as a test failure, and then sets
// the port. The fake resolver's answers and every bind and connect below are built with it.
sockaddr_storage Address(const std::string& text, std::uint16_t port = 0)
{
    sockaddr_storage a {};
    EXPECT_TRUE(ws::ParseAddress(text, a)) << text;
    ws::SetAddressPort(a, port);
    return a;
}

TEST(AddressText, LiteralsOfBothFamiliesAndTheirUsualForm)
{
    struct Case {
        const char* text;
        int family;           // 0: not a literal
        const char* expected; // AddressText of the result
    };
    // A case with family 0 must fail to parse. The other cases must parse to that family, and
    // AddressText must print them in the given form, which lowercases and compresses zeros: the
    // fully written 2001:0DB8:0000:…:0001 comes back as "2001:db8::1".
    const Case cases[] = {
        { "127.0.0.1", AF_INET, "127.0.0.1" },
        { "::1", AF_INET6, "::1" },
        { "[::1]", AF_INET6, "::1" },
        { "[2001:db8::1]", AF_INET6, "2001:db8::1" },
        { "2001:0DB8:0000:0000:0000:0000:0000:0001", AF_INET6, "2001:db8::1" },
        { "::ffff:127.0.0.1", AF_INET6, "::ffff:127.0.0.1" },
        { "::", AF_INET6, "::" },
        { "localhost", 0, "" },
        { "", 0, "" },
        { "[]", 0, "" },
        { "[127.0.0.1]", 0, "" }, // brackets hold IPv6 only
        { "[::1", 0, "" },
        { "::1]", 0, "" },
        { "::1 ", 0, "" },
        { "1.2.3", 0, "" },
        { "2001:db8::1::2", 0, "" },
        { "[::1]:21", 0, "" }, // a port is no part of an address
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        sockaddr_storage a {};
        // The storage is filled with a non-zero pattern first. Any family or port bytes the parser
        // left unwritten would then show up in the family and port checks below.
        std::memset(&a, 0x5A, sizeof a);
        const bool parsed = ws::ParseAddress(c.text, a);
        EXPECT_EQ(parsed, c.family != 0);
        if (!parsed)
            continue;
        EXPECT_EQ(a.ss_family, c.family);
        // A parsed literal carries no port. Text with a port, such as "[::1]:21", does not parse
        // at all.
        EXPECT_EQ(ws::AddressPort(a), 0);
        EXPECT_EQ(ws::AddressText(a), c.expected);
    }
}

TEST(AddressText, SameHostComparesFamilyAndAddressButNotThePort)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Each pair is compared in both orders. The ports differ (21 against 2121), so SameHost must
    // be symmetric and must ignore the port. A mapped IPv4 address still counts as a different
    // host from the plain IPv4 one.
    const Case cases[] = {
        { "::1", "[::1]", true },      { "127.0.0.1", "127.0.0.1", true },
        { "::1", "::2", false },       { "127.0.0.1", "127.0.0.2", false },
        { "::1", "127.0.0.1", false }, { "::ffff:127.0.0.1", "127.0.0.1", false }, // another family, however it reads
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(ws::SameHost(Address(c.a, 21), Address(c.b, 2121)), c.same);
        EXPECT_EQ(ws::SameHost(Address(c.b, 1), Address(c.a, 1)), c.same);
    }
    sockaddr_storage none {};
    // Zeroed storage has family 0, so it is not the same host even as itself.
    EXPECT_FALSE(ws::SameHost(none, none)) << "no family names no host";
}

class AddressFamilyTest : public PumpFixture {
protected:
    void SetUp() override
    {
        PumpFixture::SetUp();
        ws::WSAData data;
        ws::WSAStartup(0x0101, &data);
    }
    void TearDown() override
    {
        // The system resolver is restored after each test, so one test's fake answers cannot reach
        // the next test.
        ws::SetResolver({});
        PumpFixture::TearDown();
    }

    // Collects the (event, error) pairs of the WM_SOCKETEVENT messages for socket `s`, in the
    // order they arrived. SelectEvent and SelectError split each lParam.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> Events(ws::SOCKET s) const
    {
        std::vector<std::pair<std::uint16_t, std::uint16_t>> out;
        for (const Received& r : MessagesTo(m_target.Window(), WM_SOCKETEVENT))
            if (r.wParam == static_cast<platform::WPARAM>(s))
                out.emplace_back(SelectEvent(r.lParam), SelectError(r.lParam));
        return out;
    }

    // Resolves `name` with WSAAsyncGetAddrInfo; the completion's error.
    std::uint16_t Resolve(const char* name, ws::HostAddresses& result)
    {
        // The log is cleared first, so that an earlier WM_ASYNCDONE is not taken for this
        // look-up's completion.
        Log().clear();
        const ws::HANDLE handle = ws::WSAAsyncGetAddrInfo(m_target.Window(), WM_ASYNCDONE, name, &result);
        EXPECT_NE(handle, 0u);
        EXPECT_TRUE(PumpUntil([&] { return !MessagesTo(m_target.Window(), WM_ASYNCDONE).empty(); }));
        const auto done = MessagesTo(m_target.Window(), WM_ASYNCDONE);
        // 0xFFFF is returned when no completion came. The tests only ever expect 0 or a real error
        // code, so this value always fails the comparison.
        if (done.empty())
            return 0xFFFF;
        // The completion must name the handle this call returned, not that of another request.
        EXPECT_EQ(done.front().wParam, handle);
        return SelectError(done.front().lParam);
    }

    Target m_target;
};

TEST_F(AddressFamilyTest, Ipv6SocketsConnectAcceptAndReportLikeIpv4Ones)
{
    const ws::SOCKET listener = ws::Socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_NE(listener, ws::INVALID_SOCKET) << "no IPv6 on this machine";
    ASSERT_EQ(ws::Bind(listener, Address("::1")), 0) << "::1 cannot be bound: this machine has no IPv6 loopback";
    ASSERT_EQ(ws::WSAAsyncSelect(listener, m_target.Window(), WM_SOCKETEVENT, FD_ACCEPT), 0);
    ASSERT_EQ(ws::Listen(listener, 4), 0);
    sockaddr_storage bound {};
    ASSERT_EQ(ws::GetSockName(listener, &bound), 0);
    EXPECT_EQ(bound.ss_family, AF_INET6);
    EXPECT_EQ(ws::AddressText(bound), "::1");
    const std::uint16_t port = ws::AddressPort(bound);
    ASSERT_NE(port, 0);

    const ws::SOCKET client = ws::Socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_EQ(ws::WSAAsyncSelect(client, m_target.Window(), WM_SOCKETEVENT, FD_ALL_EVENTS), 0);
    // The connect does not block. It returns SOCKET_ERROR with WSAEWOULDBLOCK, and its result
    // arrives later as an FD_CONNECT notification.
    EXPECT_EQ(ws::Connect(client, Address("::1", port)), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
    ASSERT_TRUE(PumpUntil([&] { return !Events(client).empty() && !Events(listener).empty(); }));
    // After the first notifications arrive, the pump runs a little longer. A duplicate or extra
    // event would then appear, making the exact one-element comparisons below meaningful.
    PumpFor(50);
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> connected { { FD_CONNECT, 0 } };
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> acceptable { { FD_ACCEPT, 0 } };
    EXPECT_EQ(Events(client), connected);
    EXPECT_EQ(Events(listener), acceptable);

    sockaddr_storage peer {};
    const ws::SOCKET accepted = ws::Accept(listener, &peer);
    ASSERT_NE(accepted, ws::INVALID_SOCKET);
    EXPECT_EQ(ws::AddressText(peer), "::1");
    sockaddr_storage clientLocal {};
    ASSERT_EQ(ws::GetSockName(client, &clientLocal), 0);
    // The accepted side sees the client's own local port, which shows the accepted peer address is
    // the real one.
    EXPECT_EQ(ws::AddressPort(peer), ws::AddressPort(clientLocal));
    // The IPv4 form of an IPv6 address is empty, never a part of it.
    sockaddr_in v4 {};
    std::memset(&v4, 0x5A, sizeof v4);
    // The buffer is only the size of a sockaddr_in and is pre-filled with a non-zero pattern. The
    // IPv6 name must leave it zeroed rather than partly filled.
    ASSERT_EQ(ws::GetSockName(client, &v4), 0);
    EXPECT_EQ(v4.sin_family, 0);
    EXPECT_EQ(v4.sin_addr.s_addr, 0u);

    // A refusal comes as FD_CONNECT with the error, as on IPv4.
    ws::CloseSocket(accepted);
    ws::CloseSocket(listener);
    Log().clear(); // the new socket may reuse a closed one's handle
    const ws::SOCKET refused = ws::Socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_EQ(ws::WSAAsyncSelect(refused, m_target.Window(), WM_SOCKETEVENT, FD_ALL_EVENTS), 0);
    // The listener on `port` is closed, so this connect is refused. The refusal is reported
    // asynchronously through the window, not by the call itself.
    EXPECT_EQ(ws::Connect(refused, Address("::1", port)), ws::SOCKET_ERROR);
    ASSERT_TRUE(PumpUntil([&] { return !Events(refused).empty(); }));
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> refusal { { FD_CONNECT, ws::WSAECONNREFUSED } };
    EXPECT_EQ(Events(refused), refusal);
    ws::CloseSocket(refused);
    ws::CloseSocket(client);
}

TEST_F(AddressFamilyTest, LookUpGivesBothFamiliesInTheResolversOrder)
{
    std::vector<std::string> asked;
    ws::SetResolver([&asked](const std::string& name, std::vector<sockaddr_storage>& addresses) {
        asked.push_back(name); // read after the completion only
        if (name == "nowhere.test")
            return static_cast<int>(ws::WSAHOST_NOT_FOUND);
        if (name == "v6only.test") {
            addresses = { Address("2001:db8::7") };
            return 0;
        }
        // The two families are interleaved, so the in-order check below shows the resolver's order
        // is kept rather than sorted by family.
        addresses = { Address("::1"), Address("127.0.0.1"), Address("2001:db8::1"), Address("127.0.0.2") };
        return 0;
    });

    ws::HostAddresses result;
    ASSERT_EQ(Resolve("both.test", result), 0);
    ASSERT_EQ(result.AddressCount, 4u);
    const char* const inOrder[] = { "::1", "127.0.0.1", "2001:db8::1", "127.0.0.2" };
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(ws::AddressText(result.Addresses[i]), inOrder[i]) << "address " << i;
    // The resolver's own error code is passed through as the completion's error.
    EXPECT_EQ(Resolve("nowhere.test", result), ws::WSAHOST_NOT_FOUND);

    // The IPv4 look-up keeps the IPv4 addresses of the same answer, in order,
    // and finds none for a name that has IPv6 only.
    struct Case {
        const char* name;
        std::uint16_t error;
        std::vector<std::string> addresses;
    };
    const Case cases[] = { { "both.test", 0, { "127.0.0.1", "127.0.0.2" } }, { "v6only.test", ws::WSANO_DATA, {} } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log().clear();
        // The buffer is aligned for HostEnt because its start is read as one after the completion.
        alignas(ws::HostEnt) char buffer[ws::MAXGETHOSTSTRUCT] = {};
        ASSERT_NE(ws::WSAAsyncGetHostByName(m_target.Window(), WM_ASYNCDONE, c.name, buffer, sizeof buffer), 0u);
        ASSERT_TRUE(PumpUntil([&] { return !MessagesTo(m_target.Window(), WM_ASYNCDONE).empty(); }));
        EXPECT_EQ(SelectError(MessagesTo(m_target.Window(), WM_ASYNCDONE).front().lParam), c.error);
        if (c.error != 0)
            continue;
        const auto* entry = reinterpret_cast<const ws::HostEnt*>(buffer);
        ASSERT_EQ(entry->AddressCount, c.addresses.size());
        for (std::size_t i = 0; i < c.addresses.size(); ++i) {
            std::uint32_t address = 0; // network order, after the count
            // The addresses follow the 4-byte count, one 4-byte address each. For example, the
            // second address (i = 1) sits at bytes 8 to 11.
            std::memcpy(&address, buffer + sizeof(std::uint32_t) + 4 * i, 4);
            EXPECT_EQ(ws::InetNtoa(address), c.addresses[i]);
        }
    }
    // Each look-up asks the resolver exactly once, whether it went through WSAAsyncGetAddrInfo or
    // WSAAsyncGetHostByName. The two APIs therefore share the one replacement.
    const std::vector<std::string> expectedAsks { "both.test", "nowhere.test", "both.test", "v6only.test" };
    EXPECT_EQ(asked, expectedAsks);

    // Without the replacement the system resolver answers again: an IPv6
    // literal needs no server.
    ws::SetResolver({});
    // With no replacement set, the literal "::1" resolves to exactly one address of its own
    // family.
    ASSERT_EQ(Resolve("::1", result), 0);
    ASSERT_EQ(result.AddressCount, 1u);
    EXPECT_EQ(ws::AddressText(result.Addresses[0]), "::1");
}

} // namespace
