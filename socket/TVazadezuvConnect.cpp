#include "socket/Doziz.h"

#include <arpa/inet.h>
#include <cstring>

namespace doziz {

namespace ws = platform::winsock;

void TVazadezuv::Connect()
{
    StatusMessage(Report::Detail, "Connecting");
    Canceled = false;
    if (Connected)
        throw ESockError(text::kAlreadyConnected);

    // A failed look-up is offered once to OnInvalidHost, which may change
    // the host; a timed-out or cancelled one ends the connect.
    for (int tries = 0;; ++tries) {
        switch (LookUpRemoteHost()) {
        case LookupEnd::TimedOut:
            throw ESockError(text::kLookupTimedOut);
        case LookupEnd::Canceled:
            throw ESockError(text::kLookupCanceled);
        case LookupEnd::Failed:
            RemoteAddress.sin_addr.s_addr = 0;
            break;
        case LookupEnd::Resolved:
            break;
        }
        if (RemoteAddress.sin_addr.s_addr != 0)
            break;
        if (tries > 0 || !OnInvalidHost)
            throw ESockError(text::kNullRemoteAddress);
        bool handled = false;
        OnInvalidHost(handled);
        if (!handled)
            throw ESockError(text::kNullRemoteAddress);
    }

    RemoteAddress.sin_family = AF_INET;
    const std::int32_t port = Proxy.empty() ? Port : ProxyPort;
    RemoteAddress.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
    AsyncDone = false;
    LastEventOk = true;

    if (ws::Connect(SocketHandle, RemoteAddress) != 0)
        CheckSocketError(ws::WSAEWOULDBLOCK);

    {
        TimeOutScope timeOut(*this, TimeOutScope::Start::KeepRunning, TimeOutScope::Bound::Whole);
        WaitFor([this] { return Connected; }, WaitEnds::TimeOut | WaitEnds::Cancel | WaitEnds::EventError, Pace::Pump);
    }
    if (!TimedOut && !Canceled && LastEventOk)
        return;
    if (OnConnectionFailed)
        OnConnectionFailed(this);
    if (TimedOut)
        throw ESockError(text::kConnectionTimedOut);
    if (Canceled)
        throw ESockError(text::kConnectionCanceled);
    throw ESockError(text::kConnectionFailed);
}

void TVazadezuv::ResolveRemoteHost()
{
    switch (LookUpRemoteHost()) {
    case LookupEnd::Resolved:
        return;
    case LookupEnd::TimedOut:
        throw ESockError(text::kLookupTimedOut);
    case LookupEnd::Canceled:
        throw ESockError(text::kLookupCanceled);
    case LookupEnd::Failed:
        throw ESockError(text::kLookupFailed);
    }
}

// Puts the address of Host (or Proxy) into RemoteAddress: a dotted address
// at once, a name through the asynchronous look-up.
TVazadezuv::LookupEnd TVazadezuv::LookUpRemoteHost()
{
    StatusMessage(Report::Detail, "Resolve Host");
    const std::string& name = Proxy.empty() ? Host : Proxy;
    // The name is used as zero-terminated text, so it ends at its first zero.
    const std::size_t length = std::min(name.size(), static_cast<std::size_t>(kBufferSize));
    std::memcpy(Buffer, name.data(), length);
    Buffer[length] = '\0';
    RemoteAddress.sin_addr.s_addr = ws::InetAddr(Buffer);
    if (RemoteAddress.sin_addr.s_addr != INADDR_NONE)
        return LookupEnd::Resolved;

    RemoteAddress.sin_addr.s_addr = 0;
    {
        TimeOutScope timeOut(*this, TimeOutScope::Start::KeepRunning, TimeOutScope::Bound::Whole);
        AsyncDone = false;
        m_lookup = ws::WSAAsyncGetHostByName(WindowHandle, platform::WM_ASYNCDONE, Buffer, m_hostEntBuffer,
                                             ws::MAXGETHOSTSTRUCT);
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

    ws::HostEnt entry {};
    std::memcpy(&entry, m_hostEntBuffer, sizeof entry);
    if (entry.AddressCount == 0)
        return LookupEnd::Failed;
    std::memcpy(&RemoteAddress.sin_addr.s_addr, entry.Addresses[0], 4);
    if (OnHostResolved)
        OnHostResolved(this);
    return LookupEnd::Resolved;
}

void TVazadezuv::CheckConnection()
{
    StatusMessage(Report::Detail, "Checking Connection");
    int tries = 0;
    while (!Connected) {
        if (tries > 0 || !OnConnectionRequired)
            throw platform::Exception(text::kNotConnected);
        bool handled = false;
        OnConnectionRequired(handled);
        if (!handled)
            throw platform::Exception(text::kNotConnected);
        ++tries;
    }
}

void TVazadezuv::Disconnect()
{
    StatusMessage(Report::Detail, "Disconnecting");
    RequestCloseSocket();
}

} // namespace doziz
