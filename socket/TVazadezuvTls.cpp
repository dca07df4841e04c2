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

ETlsError HandshakeFailure(ws::SOCKET socket, int error)
{
    std::string reason = ws::TlsFailureText(socket);
    if (reason.empty())
        reason = "error " + std::to_string(error);
    return ETlsError(text::kTlsFailed + reason,
                     ws::TlsCertificateRefused(socket) ? FailureKind::Certificate : FailureKind::Tls);
}

} // namespace

void TVazadezuv::StartTls(const TlsClientOptions& Options)
{
    StatusMessage(Report::Socket, "TLS handshake");
    // "234 Proceed\r\n230 Logged in\r\n" in one segment: the server (or
    // someone on the way) speaks before the client's hello, which no TLS
    // server does. Those bytes came unprotected; kept, they would be taken
    // for replies sent under TLS.
    if (DataAvailable()) {
        RequestCloseSocket();
        throw ESockError(text::kDataBeforeTls, FailureKind::Protocol);
    }
    if (ws::TlsStart(SocketHandle, Options) != 0)
        throw HandshakeFailure(SocketHandle, ws::WSAGetLastError());
    {
        const TimeOutScope timeOut(*this, TimeOutScope::Start::KeepRunning, TimeOutScope::Bound::Whole);
        const WaitEnd end = WaitFor(
            [this] {
                if (ws::TlsHandshake(SocketHandle) == 0)
                    return Pass::Done;
                const int error = ws::WSAGetLastError();
                if (error == ws::WSAEWOULDBLOCK)
                    return Pass::Pump;
                throw HandshakeFailure(SocketHandle, error);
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

std::string TVazadezuv::TlsVersion() const
{
    return ws::TlsVersion(SocketHandle);
}

bool TVazadezuv::TlsSessionReused() const
{
    return ws::TlsSessionReused(SocketHandle);
}

std::string TVazadezuv::TlsPeerFingerprint() const
{
    return ws::TlsPeerFingerprint(SocketHandle);
}

bool TVazadezuv::TlsStreamCut() const
{
    return m_lastEventError == ws::kTlsTruncated;
}

std::string NormalizeFingerprint(const std::string& text)
{
    return ws::NormalizeFingerprint(text);
}

} // namespace doziz
