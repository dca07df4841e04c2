/*
 * Opens a socket listening on ListenAddress and Port, waits in the message pump for one incoming
 * connection and takes it over, and reports the local address and port, also in the
 * comma-separated form of an FTP PORT argument. Listen comes first: its async selection is what
 * Accept waits on through AsyncDone.
 */
#include "socket/Doziz.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace doziz {

namespace ws = platform::winsock;

void TVazadezuv::Listen(bool WaitForAccept)
{
    StatusMessage(Report::Detail, "Listening");
    // The address is cut to kBufferSize bytes and terminated so that the winsock parsers get a C
    // string.
    const std::size_t length = std::min(ListenAddress.size(), static_cast<std::size_t>(kBufferSize));
    std::memcpy(Buffer, ListenAddress.data(), length);
    Buffer[length] = '\0';
    AsyncDone = false;
    // An IPv6 address ("::1", "::") needs a socket of its family.
    sockaddr_storage v6 {};
    // Only text that is not a dotted IPv4 address and parses as IPv6 takes this branch; anything
    // else is bound as IPv4.
    if (ws::InetAddr(Buffer) == INADDR_NONE && ws::ParseAddress(Buffer, v6) && v6.ss_family == AF_INET6) {
        ws::SetAddressPort(v6, static_cast<std::uint16_t>(Port & 0xFFFF));
        SetRemote(v6);
        UseFreshSocket(AF_INET6, false);
        ws::Bind(SocketHandle, v6);
    } else {
        RemoteAddress.sin_addr.s_addr = ws::InetAddr(Buffer);
        RemoteAddress.sin_family = AF_INET;
        RemoteAddress.sin_port = htons(static_cast<std::uint16_t>(Port & 0xFFFF));
        RemoteSockAddr = ws::FromInet4(RemoteAddress);
        ws::Bind(SocketHandle, RemoteAddress);
    }
    // With WaitForAccept the accept is announced by WM_ASYNCDONE, which Accept waits for;
    // otherwise by an ordinary socket event.
    ws::WSAAsyncSelect(SocketHandle, WindowHandle, WaitForAccept ? platform::WM_ASYNCDONE : platform::WM_SOCKETEVENT,
                       platform::FD_ACCEPT);
    // A backlog of 1: a single connection is expected.
    ws::Listen(SocketHandle, 1);
}

std::uint16_t TVazadezuv::Accept()
{
    StatusMessage(Report::Socket, "Accepting");
    WaitFor([this] { return AsyncDone; }, WaitEnds::Cancel, Pace::Pump);
    if (Canceled)
        throw ESockError(text::kAcceptingCanceled, TimedOut ? FailureKind::TimedOut : FailureKind::Canceled);
    if (!LastEventOk)
        throw ESockError(text::kDataConnectionFailed, FailureKind::ConnectFailed);
    sockaddr_storage peer {};
    const ws::SOCKET s = ws::Accept(SocketHandle, &peer);
    // The connection announced may be gone again (reset before it was
    // taken); that is the same failure as an announcement with an error.
    if (s == ws::INVALID_SOCKET || s >= kNoSocket)
        throw ESockError(text::kDataConnectionFailed, FailureKind::ConnectFailed);
    // The accepted socket gets every event; the listening socket keeps only FD_ACCEPT.
    ws::WSAAsyncSelect(s, WindowHandle, platform::WM_SOCKETEVENT, platform::FD_ALL_EVENTS);
    SetRemote(peer);
    return static_cast<std::uint16_t>(s);
}

bool TVazadezuv::AcceptOnlyFrom(const sockaddr_storage* onlyFrom)
{
    const std::uint16_t listening = SocketHandle;
    const std::uint16_t accepted = Accept();
    // A connection from another host is closed and AsyncDone is reset, so the next Accept waits
    // again on the listening socket, which stays open.
    if (onlyFrom && !ws::SameHost(RemoteSockAddr, *onlyFrom)) {
        ws::CloseSocket(accepted);
        AsyncDone = false;
        return false;
    }
    // On a match the accepted socket replaces the listening one, which is closed.
    SocketHandle = accepted;
    ws::CloseSocket(listening);
    return true;
}

std::string TVazadezuv::LocalAddressText() const
{
    sockaddr_storage local {};
    ws::GetSockName(SocketHandle, &local);
    return ws::AddressText(local);
}

std::uint16_t TVazadezuv::LocalPort() const
{
    sockaddr_storage local {};
    ws::GetSockName(SocketHandle, &local);
    return ws::AddressPort(local);
}

std::string TVazadezuv::GetPortAddress()
{
    sockaddr_in local {};
    ws::GetSockName(SocketHandle, &local);
    std::string address = ws::InetNtoa(local.sin_addr.s_addr);
    for (char& c : address)
        if (c == '.')
            c = ',';
    return address;
}

std::string TVazadezuv::GetPortNumbers()
{
    sockaddr_storage local {};
    ws::GetSockName(SocketHandle, &local);
    const unsigned port = ws::AddressPort(local);
    char numbers[16];
    // High byte, then low byte: port 5001 gives ",19,137" (19·256+137).
    std::snprintf(numbers, sizeof numbers, ",%u,%u", port / 256, port % 256);
    return numbers;
}

} // namespace doziz
