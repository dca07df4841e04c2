#include "socket/Doziz.h"

#include "platform/Tls.h"

#include <string>

// The switch of a connected socket to TLS: the handshake, waited for like
// every other step of the component, and the reasons it fails with.

namespace doziz {

namespace ws = platform::winsock;

namespace {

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
        throw ESockError(HandshakeFailure(SocketHandle, ws::WSAGetLastError()));
    {
        const TimeOutScope timeOut(*this, TimeOutScope::Start::KeepRunning, TimeOutScope::Bound::Whole);
        const WaitEnd end = WaitFor(
            [this] {
                if (ws::TlsHandshake(SocketHandle) == 0)
                    return Pass::Done;
                const int error = ws::WSAGetLastError();
                if (error == ws::WSAEWOULDBLOCK)
                    return Pass::Pump;
                throw ESockError(HandshakeFailure(SocketHandle, error));
            },
            WaitEnds::Cancel | WaitEnds::TimeOut, Pace::Pump);
        if (end == WaitEnd::Goal)
            return;
    }
    if (TimedOut)
        throw ETimeOutError(text::kTlsTimedOut);
    RaiseIfCanceled(text::kTlsCanceled);
}

bool TVazadezuv::TlsActive() const
{
    return SocketHandle != kNoSocket && ws::TlsActive(SocketHandle);
}

} // namespace doziz
