#include "socket/Doziz.h"

#include "socket/Events.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

namespace doziz {

namespace ws = platform::winsock;

namespace {

// The any-address names no peer: "0.0.0.0" (and "::") is a null address.
bool IsNullAddress(const sockaddr_storage& address)
{
    sockaddr_storage any {};
    any.ss_family = address.ss_family;
    return ws::SameHost(address, any) || (address.ss_family != AF_INET && address.ss_family != AF_INET6);
}

} // namespace

void TVazadezuv::Connect()
{
    StatusMessage(Report::Detail, "Connecting");
    Canceled = false;
    if (Connected)
        throw ESockError(text::kAlreadyConnected, FailureKind::Busy);

    // A failed look-up is offered once to OnInvalidHost, which may change
    // the host; a timed-out or cancelled one ends the connect.
    for (int tries = 0;; ++tries) {
        switch (LookUpRemoteHost()) {
        case LookupEnd::TimedOut:
            throw ESockError(text::kLookupTimedOut, FailureKind::ConnectTimedOut);
        case LookupEnd::Canceled:
            throw ESockError(text::kLookupCanceled, FailureKind::Canceled);
        case LookupEnd::Failed:
            RemoteAddress.sin_addr.s_addr = 0;
            m_addresses.clear();
            break;
        case LookupEnd::Resolved:
            break;
        }
        std::erase_if(m_addresses, IsNullAddress);
        if (!m_addresses.empty())
            break;
        bool handled = false;
        if (tries == 0)
            RaiseEvent<EventPolicy::Propagate>(OnInvalidHost, handled);
        if (!handled)
            throw ESockError(text::kNullRemoteAddress, FailureKind::HostNotFound);
    }

    const std::int32_t port = Proxy.empty() ? Port : ProxyPort;
    AsyncDone = false;
    LastEventOk = true;

    {
        // The addresses are tried in the resolver's order within the one
        // time-out. While more are left, an attempt gets an equal share of
        // the time left, so a peer that never answers does not use it all.
        TimeOutScope timeOut(*this, TimeOutScope::Start::KeepRunning, TimeOutScope::Bound::Whole);
        const Deadline whole(TimeOut);
        const std::size_t count = m_addresses.size();
        for (std::size_t i = 0; i < count; ++i) {
            sockaddr_storage address = m_addresses[i];
            ws::SetAddressPort(address, static_cast<std::uint16_t>(port & 0xFFFF));
            const bool last = i + 1 == count;
            const auto left = static_cast<std::int64_t>(count - i);
            const std::int64_t share = last || TimeOut <= 0 ? 0 : std::max<std::int64_t>(whole.RemainingMs() / left, 1);
            if (i > 0 && !UseFreshSocket(address.ss_family, true))
                continue;
            if (ConnectAttempt(address, last, share) != Attempt::Failed)
                break;
        }
    }
    if (!TimedOut && !Canceled && LastEventOk && Connected)
        return;
    RaiseEvent<EventPolicy::Propagate>(OnConnectionFailed, this);
    if (TimedOut)
        throw ESockError(text::kConnectionTimedOut, FailureKind::ConnectTimedOut);
    if (Canceled)
        throw ESockError(text::kConnectionCanceled, FailureKind::Canceled);
    // The reason the last attempt failed with ("Connection refused"), for
    // callers that tell it to a person.
    if (!LastEventOk && m_lastEventError != 0)
        LastErrorNo = m_lastEventError;
    throw ESockError(text::kConnectionFailed,
                     LastErrorNo == ws::WSAECONNREFUSED ? FailureKind::ConnectRefused : FailureKind::ConnectFailed);
}

// One connect to `address`. Failed: it was refused or did not complete
// within `boundMs`, and another address may be tried; an attempt that is
// the last one keeps the component's failure as it is. Ended: connected,
// timed out or cancelled. A first attempt on a socket of the address's
// family uses the component's socket as it is.
TVazadezuv::Attempt TVazadezuv::ConnectAttempt(const sockaddr_storage& address, bool last, std::int64_t boundMs)
{
    const std::string target = ws::AddressText(address) + " port " + std::to_string(ws::AddressPort(address));
    if (m_addressesResolved)
        StatusMessage(Report::Detail, "Connecting to " + target);
    auto failed = [&](std::uint16_t error) {
        if (m_addressesResolved)
            StatusMessage(Report::Detail, "Connection to " + target + " failed: "
                                              + (error ? ErrorMessageText(error) : std::string("no answer in time")));
        return Attempt::Failed;
    };
    if (!UseFreshSocket(address.ss_family, false)) {
        if (last)
            CheckSocketError(ws::WSAEWOULDBLOCK);
        return failed(static_cast<std::uint16_t>(ws::WSAGetLastError()));
    }
    SetRemote(address);
    LastEventOk = true;
    if (ws::Connect(SocketHandle, address) != 0) {
        if (last)
            CheckSocketError(ws::WSAEWOULDBLOCK);
        else if (ws::WSAGetLastError() != ws::WSAEWOULDBLOCK)
            return failed(static_cast<std::uint16_t>(ws::WSAGetLastError()));
    }
    const WaitEnd end = WaitFor([this] { return Connected; },
                                WaitEnds::TimeOut | WaitEnds::Cancel | WaitEnds::EventError, Pace::Pump, boundMs);
    if (last || end == WaitEnd::Goal || end == WaitEnd::TimedOut || end == WaitEnd::Canceled)
        return Attempt::Ended;
    const std::uint16_t error = end == WaitEnd::EventError ? m_lastEventError : 0;
    LastEventOk = true;
    return failed(error);
}

void TVazadezuv::SetRemote(const sockaddr_storage& address)
{
    RemoteSockAddr = address;
    RemoteAddress = ws::ToInet4(address);
}

bool TVazadezuv::UseFreshSocket(int family, bool always)
{
    // A socket whose family cannot be told is left alone: its own calls
    // report what is wrong with it.
    sockaddr_storage local {};
    if (!always && (ws::GetSockName(SocketHandle, &local) != 0 || local.ss_family == family))
        return true;
    const ws::SOCKET s = ws::Socket(family, SOCK_STREAM, 0);
    if (s == ws::INVALID_SOCKET)
        return false;
    if (s >= kNoSocket) {
        ws::CloseSocket(s);
        ws::WSASetLastError(ws::WSAEMFILE);
        return false;
    }
    // The new socket closes the way the one it replaces would have.
    std::uint16_t onoff = 0;
    std::uint16_t seconds = 0;
    if (ws::GetLinger(SocketHandle, onoff, seconds) == 0 && onoff != 0)
        ws::SetLinger(s, onoff, seconds);
    if (SocketHandle != kNoSocket)
        ws::CloseSocket(SocketHandle);
    SocketHandle = static_cast<std::uint16_t>(s);
    ws::WSAAsyncSelect(SocketHandle, WindowHandle, platform::WM_SOCKETEVENT, platform::FD_ALL_EVENTS);
    return true;
}

void TVazadezuv::ResolveRemoteHost()
{
    switch (LookUpRemoteHost()) {
    case LookupEnd::Resolved:
        return;
    case LookupEnd::TimedOut:
        throw ESockError(text::kLookupTimedOut, FailureKind::ConnectTimedOut);
    case LookupEnd::Canceled:
        throw ESockError(text::kLookupCanceled, FailureKind::Canceled);
    case LookupEnd::Failed:
        throw ESockError(text::kLookupFailed, FailureKind::HostNotFound);
    }
}

// Puts the addresses of Host (or Proxy) into m_addresses and the first into
// RemoteAddress: an address literal at once (dotted IPv4, or IPv6 with or
// without brackets), a name through the asynchronous look-up.
TVazadezuv::LookupEnd TVazadezuv::LookUpRemoteHost()
{
    StatusMessage(Report::Detail, "Resolve Host");
    const std::string& name = Proxy.empty() ? Host : Proxy;
    // The name is used as zero-terminated text, so it ends at its first zero.
    const std::size_t length = std::min(name.size(), static_cast<std::size_t>(kBufferSize));
    std::memcpy(Buffer, name.data(), length);
    Buffer[length] = '\0';
    m_addresses.clear();
    m_addressesResolved = false;
    RemoteAddress.sin_addr.s_addr = ws::InetAddr(Buffer);
    if (RemoteAddress.sin_addr.s_addr != INADDR_NONE) {
        sockaddr_in v4 = RemoteAddress;
        v4.sin_family = AF_INET;
        m_addresses.push_back(ws::FromInet4(v4));
        RemoteSockAddr = m_addresses.front();
        return LookupEnd::Resolved;
    }
    RemoteAddress.sin_addr.s_addr = 0;
    sockaddr_storage literal {};
    if (ws::ParseAddress(Buffer, literal)) {
        m_addresses.push_back(literal);
        SetRemote(literal);
        return LookupEnd::Resolved;
    }

    {
        TimeOutScope timeOut(*this, TimeOutScope::Start::KeepRunning, TimeOutScope::Bound::Whole);
        AsyncDone = false;
        m_lookup = ws::WSAAsyncGetAddrInfo(WindowHandle, platform::WM_ASYNCDONE, Buffer, m_hostAddresses);
        // A look-up given up on must not complete into a later wait.
        struct LookupCancel {
            TVazadezuv& socket;
            ~LookupCancel()
            {
                ws::WSACancelAsyncRequest(socket.m_lookup);
                socket.m_lookup = 0;
            }
        } cancel { *this };
        WaitFor([this] { return AsyncDone; }, WaitEnds::TimeOut | WaitEnds::Cancel, Pace::Pump);
    }

    if (TimedOut)
        return LookupEnd::TimedOut;
    if (Canceled)
        return LookupEnd::Canceled;
    if (!LastEventOk)
        return LookupEnd::Failed;

    const std::uint32_t count = std::min<std::uint32_t>(m_hostAddresses->AddressCount, ws::kMaxHostAddresses);
    if (count == 0)
        return LookupEnd::Failed;
    m_addresses.assign(m_hostAddresses->Addresses, m_hostAddresses->Addresses + count);
    m_addressesResolved = true;
    SetRemote(m_addresses.front());
    RaiseEvent<EventPolicy::Propagate>(OnHostResolved, this);
    return LookupEnd::Resolved;
}

void TVazadezuv::CheckConnection()
{
    StatusMessage(Report::Detail, "Checking Connection");
    int tries = 0;
    while (!Connected) {
        bool handled = false;
        if (tries == 0)
            RaiseEvent<EventPolicy::Propagate>(OnConnectionRequired, handled);
        if (!handled)
            throw platform::Exception(text::kNotConnected, FailureKind::NotConnected);
        ++tries;
    }
}

void TVazadezuv::Disconnect()
{
    StatusMessage(Report::Detail, "Disconnecting");
    RequestCloseSocket();
}

} // namespace doziz
