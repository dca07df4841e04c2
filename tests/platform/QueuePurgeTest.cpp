// Closing a socket withdraws its queued notifications, so that they never
// reach the next socket given the same number, but leaves a host look-up's
// completion alone even when it has the same target, message and number.
// A listening component waiting for an accept does receive both as
// WM_ASYNCDONE, and look-up handles and socket numbers are both small.

#include "PlatformTestSupport.h"

#include "platform/Winsock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

using namespace platformtest;
namespace ws = platform::winsock;
using platform::FD_ACCEPT;
using platform::SelectError;
using platform::SelectEvent;
using platform::WM_ASYNCDONE;

class QueuePurgeTest : public PumpFixture {
protected:
    void SetUp() override
    {
        PumpFixture::SetUp();
        ws::WSAData data;
        ws::WSAStartup(0x0101, &data);
        ASSERT_NE(m_target.Window(), 0u);
    }

    void TearDown() override
    {
        for (ws::SOCKET s : m_sockets)
            ws::CloseSocket(s);
        for (int fd : m_posix)
            ::close(fd);
        PumpFixture::TearDown();
    }

    platform::HWND Window() const { return m_target.Window(); }

    // Starts a look-up of the empty name (it fails at once, without asking
    // any server) whose handle is also the number of one of our sockets.
    // Returns that socket, or INVALID_SOCKET when no match was found.
    ws::SOCKET LookUpWithASocketsNumber(ws::HANDLE& handle, char* buffer, int length)
    {
        m_sockets.push_back(ws::Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        for (int pass = 0; pass < 512; ++pass) {
            handle = ws::WSAAsyncGetHostByName(Window(), WM_ASYNCDONE, "", buffer, length);
            // Socket numbers catch up with the handles by opening sockets,
            // handles with the numbers by starting (and cancelling) look-ups.
            while (m_sockets.size() < 256 && m_sockets.back() != ws::INVALID_SOCKET
                   && static_cast<ws::HANDLE>(m_sockets.back()) < handle)
                m_sockets.push_back(ws::Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
            if (m_sockets.back() != ws::INVALID_SOCKET && static_cast<ws::HANDLE>(m_sockets.back()) == handle)
                return m_sockets.back();
            ws::WSACancelAsyncRequest(handle);
        }
        return ws::INVALID_SOCKET;
    }

    int PosixConnect(std::uint16_t port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_posix.push_back(fd);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

    void Forget(ws::SOCKET s) { std::erase(m_sockets, s); }

private:
    Target m_target;
    std::vector<ws::SOCKET> m_sockets;
    std::vector<int> m_posix;
};

TEST_F(QueuePurgeTest, CloseWithdrawsTheSocketsNotificationsButNotALookUpCompletion)
{
    alignas(ws::HostEnt) char buffer[ws::MAXGETHOSTSTRUCT] = {};
    ws::HANDLE handle = 0;
    const ws::SOCKET listener = LookUpWithASocketsNumber(handle, buffer, sizeof buffer);
    ASSERT_NE(listener, ws::INVALID_SOCKET) << "no socket got the number of a look-up handle";

    // A listener that reports accepts as WM_ASYNCDONE, with two connections
    // waiting: accepting one posts FD_ACCEPT for the other at once.
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(ws::Bind(listener, local), 0);
    ASSERT_EQ(ws::Listen(listener, 4), 0);
    ASSERT_EQ(ws::WSAAsyncSelect(listener, Window(), WM_ASYNCDONE, FD_ACCEPT), 0);
    ASSERT_EQ(ws::GetSockName(listener, &local), 0);
    ASSERT_EQ(PosixConnect(ntohs(local.sin_port)), 0);
    ASSERT_EQ(PosixConnect(ntohs(local.sin_port)), 0);
    const ws::SOCKET accepted = ws::Accept(listener, nullptr);
    ASSERT_NE(accepted, ws::INVALID_SOCKET);
    ASSERT_EQ(ws::CloseSocket(accepted), 0);

    // The look-up thread posts its completion next to the queued FD_ACCEPT;
    // nothing is dispatched before the listener closes.
    platform::Sleep(200);
    Forget(listener);
    ASSERT_EQ(ws::CloseSocket(listener), 0);

    ASSERT_TRUE(PumpUntil([&] { return !MessagesTo(Window(), WM_ASYNCDONE).empty(); }))
        << "the look-up completion was withdrawn with the socket's notifications";
    PumpFor(100);
    const auto arrived = MessagesTo(Window(), WM_ASYNCDONE);
    ASSERT_EQ(arrived.size(), 1u) << "a notification of the closed socket arrived";
    EXPECT_EQ(arrived[0].wParam, handle);
    EXPECT_EQ(SelectEvent(arrived[0].lParam), 0u);
    EXPECT_EQ(SelectError(arrived[0].lParam), ws::WSAHOST_NOT_FOUND);
}

} // namespace
