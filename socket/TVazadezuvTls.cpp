#include "socket/Doziz.h"

#include "platform/Tls.h"

#include <string>

// The switch of a connected socket to TLS: the handshake, waited for like
// every other step of the component, and the reasons it fails with.

namespace doziz {

namespace ws = platform::winsock;

namespace {

// How long a close-notify waits for room, and for the peer's answer when
// TimeOut is 0.
constexpr int kTlsShutdownWaitMs = 3000;

std::string HandshakeFailure(ws::SOCKET socket, int error)
{
    std::string reason = ws::TlsFailureText(socket);
    if (reason.empty())
        reason = "error " + std::to_string(error);
    return text::kTlsFailed + reason;
}

} // namespace

void TVazadezuv::StartTls(const ws::TlsClientOptions& Options)
{
    StatusMessage(Report::Socket, "TLS handshake");
    if (ws::TlsStart(SocketHandle, Options) != 0)
        throw ESockError(HandshakeFailure(SocketHandle, ws::WSAGetLastError()), FailureKind::Tls);
    {
        const TimeOutScope timeOut(*this, TimeOutScope::Start::KeepRunning, TimeOutScope::Bound::Whole);
        const WaitEnd end = WaitFor(
            [this] {
                if (ws::TlsHandshake(SocketHandle) == 0)
                    return Pass::Done;
                const int error = ws::WSAGetLastError();
                if (error == ws::WSAEWOULDBLOCK)
                    return Pass::Pump;
                throw ESockError(HandshakeFailure(SocketHandle, error), FailureKind::Tls);
            },
            WaitEnds::Cancel | WaitEnds::TimeOut, Pace::Pump);
        if (end == WaitEnd::Goal)
            return;
    }
    if (TimedOut)
        throw ETimeOutError(text::kTlsTimedOut);
    RaiseIfCanceled(text::kTlsCanceled);
}

void TVazadezuv::ShutdownTls(bool WaitForPeer)
{
    if (!TlsActive())
        return;
    StatusMessage(Report::Socket, "TLS close-notify");
    ws::TlsShutdown(SocketHandle, kTlsShutdownWaitMs);
    if (!WaitForPeer)
        return;
    WaitFor(
        [this] { return ws::TlsAwaitPeerShutdown(SocketHandle) == 0 || ws::WSAGetLastError() != ws::WSAEWOULDBLOCK; },
        WaitEnds::Cancel, Pace::Pump, TimeOut > 0 ? TimeOut : kTlsShutdownWaitMs);
}

bool TVazadezuv::TlsActive() const
{
    return SocketHandle != kNoSocket && ws::TlsActive(SocketHandle);
}

} // namespace doziz
