/*
 * Runs the component's life and its socket notifications. The constructor makes a hidden window
 * owned by the component, and InitWinsock starts the socket layer for the first live component and
 * opens a stream socket that reports its events to that window. SocketWindowProc hands those
 * notifications to HandleSocketMessage, which updates Connected, LastEventOk, m_lastEventError and
 * AsyncDone for the waits elsewhere, raises the component's events, and puts off a close while
 * unread bytes remain. CheckSocketError turns the socket layer's last error into OnError and an
 * ESockError. RequestCloseSocket closes the handle and, unless the component is shutting down or
 * allows one connection only, opens a replacement.
 */
#include "socket/Doziz.h"

#include "platform/Forms.h"
#include "socket/Events.h"

#include <atomic>
#include <cstring>
#include <utility>

namespace doziz {

namespace ws = platform::winsock;

namespace {

// What a socket error number means for the operation it ended: no connection
// at all, a time-out, or a connection lost while in use.
FailureKind SocketFailureKind(int errorNumber)
{
    // Any number not listed here, including WSAECONNRESET and WSAENOTCONN, counts as a connection
    // lost while in use.
    switch (errorNumber) {
    case ws::WSAECONNREFUSED:
        return FailureKind::ConnectRefused;
    case ws::WSAEHOSTUNREACH:
    case ws::WSAENETUNREACH:
    case ws::WSAEADDRNOTAVAIL:
        return FailureKind::ConnectFailed;
    case ws::WSAHOST_NOT_FOUND:
        return FailureKind::HostNotFound;
    case ws::WSAETIMEDOUT:
        return FailureKind::TimedOut;
    default:
        return FailureKind::ConnectionLost;
    }
}

// Every component shares this class; the constructor registers it only when it is not registered
// yet.
constexpr const char* kSocketWindowClass = "DozizWindowClass";
// How long a close waits for room to send the TLS close-notify.
constexpr int kTlsCloseWaitMs = 2000;
// Components alive in the process, on every thread: the first starts the
// socket layer, the last ends it.
std::atomic<std::int32_t> g_socketRefCount { 0 };

struct ErrorText {
    std::uint16_t number;
    const char* text;
};

// Searched in order by ErrorMessageText; a number not found gives "Unknown Error No. " and the
// number.
constexpr ErrorText kErrorTexts[] = {
    { ws::WSAEINTR, "Interrupted system call" },
    { ws::WSAEBADF, "Bad file number" },
    { ws::WSAEACCES, "Permission denied" },
    { ws::WSAEFAULT, "Bad address" },
    { ws::WSAEINVAL, "Invalid argument" },
    { ws::WSAEMFILE, "Too many open files" },
    { ws::WSAEWOULDBLOCK, "Operation would block" },
    { ws::WSAEINPROGRESS, "Operation now in progress" },
    { ws::WSAEALREADY, "Operation already in progress" },
    { ws::WSAENOTSOCK, "Socket operation on non-socket" },
    { ws::WSAEDESTADDRREQ, "Destination address required" },
    { ws::WSAEMSGSIZE, "Message too long" },
    { ws::WSAEPROTOTYPE, "Wrong protocol type for socket" },
    { ws::WSAENOPROTOOPT, "Bad protocol option" },
    { ws::WSAEPROTONOSUPPORT, "Protocol not supported" },
    { ws::WSAESOCKTNOSUPPORT, "Socket type not supported" },
    { ws::WSAEOPNOTSUPP, "Operation not supported on socket" },
    { ws::WSAEPFNOSUPPORT, "Protocol family not supported" },
    { ws::WSAEAFNOSUPPORT, "Address family not supported by protocol family" },
    { ws::WSAEADDRINUSE, "Address already in use" },
    { ws::WSAEADDRNOTAVAIL, "Can't assign requested address" },
    { ws::WSAENETDOWN, "Network is down" },
    { ws::WSAENETUNREACH, "Network is unreachable" },
    { ws::WSAENETRESET, "Network dropped connection or reset" },
    { ws::WSAECONNABORTED, "Software caused connection abort" },
    { ws::WSAECONNRESET, "Connection reset by peer" },
    { ws::WSAENOBUFS, "No buffer space available" },
    { ws::WSAEISCONN, "Socket is already connected" },
    { ws::WSAENOTCONN, "Socket is not connected" },
    { ws::WSAESHUTDOWN, "Can't send after socket shutdown" },
    { ws::WSAETOOMANYREFS, "Too many references, can't splice" },
    { ws::WSAETIMEDOUT, "Connection timed out" },
    { ws::WSAECONNREFUSED, "Connection refused" },
    { ws::WSAELOOP, "Too many levels of symbolic links" },
    { ws::WSAENAMETOOLONG, "File name too long" },
    { ws::WSAEHOSTDOWN, "Host is down" },
    { ws::WSAEHOSTUNREACH, "No route to Host" },
    { ws::WSAENOTEMPTY, "Directory not empty" },
    { ws::WSAEPROCLIM, "Too many processes" },
    { ws::WSAEUSERS, "Too many users" },
    { ws::WSAEDQUOT, "Disc quota exceeded" },
    { ws::WSAESTALE, "Stale NFS file handle" },
    { ws::WSAEREMOTE, "Too many levels of remote in path" },
    { ws::WSASYSNOTREADY, "Network subsystem is unavailable" },
    { ws::WSAVERNOTSUPPORTED, "Incompatible version of WINSOCK.DLL" },
    { ws::WSANOTINITIALISED, "Successful WSAStartup not yet performed" },
    { ws::WSAHOST_NOT_FOUND, "Host not found" },
    { ws::WSATRY_AGAIN, "Non-Authoritative Host not found" },
    { ws::WSANO_RECOVERY, "Non-Recoverable error: FORMERR, REFUSED, NOTIMP" },
    { ws::WSANO_DATA, "Valid name, no data record of requested type" },
    { ws::kTlsFailed, "TLS failure" },
    { ws::kTlsTruncated, "TLS stream ended without close-notify: data may be missing" },
};

} // namespace

std::int32_t TVazadezuv::SocketRefCount()
{
    return g_socketRefCount;
}

// The window is made before InitWinsock because WSAAsyncSelect there needs WindowHandle.
TVazadezuv::TVazadezuv(TComponent* owner)
    : TComponent(owner)
{
    if (!platform::GetClassInfo(kSocketWindowClass))
        platform::RegisterClass(kSocketWindowClass, &TVazadezuv::SocketWindowProc);
    WindowHandle = platform::CreateHiddenWindow(kSocketWindowClass);
    // Lets SocketWindowProc find this component from the window handle alone.
    platform::SetWindowOwner(WindowHandle, this);
    Proxy.clear();
    m_hostAddresses = new ws::HostAddresses();
    Timer = new TThreadTimer(this);
    Timer->SetEnabled(false);
    Timer->SetOnTimer([this](TComponent* sender) { TimerTriggered(sender); });
    TimeOut = 0;
    WinsockInfo = new platform::TStringList();
    Canceled = false;
    ShuttingDown = false;
    Connected = false;
    try {
        // On failure everything made above is freed before the exception goes on, so a failed
        // construction leaves no window behind.
        InitWinsock();
    } catch (...) {
        // The owned timer goes with the TComponent part; the rest is ours.
        delete WinsockInfo;
        delete m_hostAddresses;
        platform::DestroyWindow(WindowHandle);
        throw;
    }
}

void TVazadezuv::InitWinsock()
{
    StatusMessage(Report::Detail, "Initializing Winsock");
    // While designing, no socket is made and the count is untouched; the destructor skips its
    // decrement in the same case, keeping the two balanced.
    if (Designing())
        return;
    // Only the increment that reaches 1 starts the layer and fills WinsockInfo; later components
    // share it.
    if (++g_socketRefCount == 1) {
        ws::WSAStartup(0x0101, &m_winsockData);
        const auto& d = m_winsockData;
        // The version word is printed high byte first: 0x0202 gives "Version= 2.2".
        WinsockInfo->Add("Version= " + std::to_string(d.wVersion >> 8) + "." + std::to_string(d.wVersion & 0xFF));
        WinsockInfo->Add("High Version= " + std::to_string(d.wHighVersion >> 8) + "."
                         + std::to_string(d.wHighVersion & 0xFF));
        WinsockInfo->Add("Description= " + d.szDescription);
        WinsockInfo->Add("System= " + d.szSystemStatus);
        WinsockInfo->Add("Max Sockets= " + std::to_string(d.iMaxSockets));
        WinsockInfo->Add("Max Udp pack size= " + std::to_string(d.iMaxUdpDg));
    }
    try {
        const ws::SOCKET s = ws::Socket(AF_INET, SOCK_STREAM, 6);
        // SocketHandle is 16 bits and kNoSocket marks no socket, so a handle at or above it cannot
        // be held and counts as none.
        SocketHandle = (s == ws::INVALID_SOCKET || s >= kNoSocket) ? kNoSocket : static_cast<std::uint16_t>(s);
        // Linger on with zero seconds: under the usual socket rules a close then discards unsent
        // data and resets the connection.
        if (SocketHandle != kNoSocket)
            ws::SetLinger(SocketHandle, 1, 0);
        // Raises with the socket layer's own error when it has one; otherwise the throw below
        // reports a plain initialization failure.
        if (SocketHandle == kNoSocket)
            CheckSocketError(ws::WSAEWOULDBLOCK);
        if (SocketHandle == kNoSocket
            || ws::WSAAsyncSelect(SocketHandle, WindowHandle, platform::WM_SOCKETEVENT, platform::FD_ALL_EVENTS) != 0)
            throw ESockError(text::kInitializationFailed, FailureKind::Other);
    } catch (...) {
        // Any failure undoes the socket and this component's share of the count, so a failed
        // component never keeps the layer running.
        if (SocketHandle != kNoSocket) {
            ws::CloseSocket(SocketHandle);
            SocketHandle = kNoSocket;
        }
        if (--g_socketRefCount == 0)
            ws::WSACleanup();
        throw ESockError(text::kInitializationFailed, FailureKind::Other);
    }
}

TVazadezuv::~TVazadezuv()
{
    // From here StatusMessage and RequestCloseSocket raise no events into a half-destroyed
    // component.
    m_destroying = true;
    // Nothing may leave a destructor; every step runs even if one fails.
    try {
        TVazadezuv::Abort();
    } catch (...) {
    }
    try {
        Cancel();
    } catch (...) {
    }
    delete WinsockInfo;
    WinsockInfo = nullptr;
    delete Timer;
    Timer = nullptr;
    // The look-up writes into m_hostAddresses, so it is cancelled before that holder is freed.
    if (m_lookup != 0) {
        ws::WSACancelAsyncRequest(m_lookup);
        m_lookup = 0;
    }
    delete m_hostAddresses;
    m_hostAddresses = nullptr;
    platform::DestroyWindow(WindowHandle);
    WindowHandle = 0;
    // Makes RequestCloseSocket leave kNoSocket instead of opening a replacement.
    ShuttingDown = true;
    if (!Designing()) {
        try {
            RequestCloseSocket();
        } catch (...) {
        }
        if (--g_socketRefCount == 0)
            ws::WSACleanup();
    }
}

platform::LRESULT TVazadezuv::SocketWindowProc(platform::HWND window, platform::UINT message, platform::WPARAM wParam,
                                               platform::LPARAM lParam)
{
    auto* component = static_cast<TVazadezuv*>(platform::GetWindowOwner(window));
    // Covers both WM_SOCKETEVENT and WM_ASYNCDONE; before SetWindowOwner the owner is null and the
    // default handler runs.
    if (component && message >= platform::WM_SOCKETEVENT) {
        component->HandleSocketMessage(message, wParam, lParam);
        return 0;
    }
    return platform::DefWindowProc(window, message, wParam, lParam);
}

void TVazadezuv::HandleSocketMessage(platform::UINT message, platform::WPARAM, platform::LPARAM lParam)
{
    try {
        // Set on every notification, so the look-up and the connect waits read the outcome of the
        // latest one.
        m_lastEventError = platform::SelectError(lParam);
        LastEventOk = m_lastEventError == 0;
        const std::uint16_t event = platform::SelectEvent(lParam);
        if (message == platform::WM_SOCKETEVENT) {
            switch (event) {
            case platform::FD_READ:
                RaiseEvent<EventPolicy::Swallow>(OnReadReady, this);
                break;
            case platform::FD_ACCEPT:
                Connected = true;
                RaiseEvent<EventPolicy::Swallow>(OnAccept, this);
                break;
            case platform::FD_CONNECT:
                // A failed connect leaves Connected false; ConnectAttempt's wait sees the failure
                // through m_lastEventError.
                if (LastEventOk) {
                    Connected = true;
                    RaiseEvent<EventPolicy::Swallow>(OnConnect, this);
                }
                break;
            case platform::FD_CLOSE:
                // DataAvailable peeks into Buffer, so it may overwrite Buffer's first byte.
                if (!DataAvailable()) {
                    RequestCloseSocket();
                } else {
                    // Bytes read ahead, or bytes still in the socket (a
                    // reset is told at once, before its last bytes are
                    // read): the close waits until they have been taken,
                    // and is then handled with its error.
                    m_closeDeferred = true;
                    // Kept so PostDeferredClose reposts the close with its original error bits.
                    m_deferredClose = lParam;
                }
                break;
            default:
                break;
            }
        } else if (message == platform::WM_ASYNCDONE) {
            // Ends the look-up's wait in LookUpRemoteHost, which then reads LastEventOk set above.
            AsyncDone = true;
            if (event == platform::FD_ACCEPT)
                Connected = true;
        }
    } catch (...) {
        // Nothing raised while handling a notification reaches the pump.
    }
}

void TVazadezuv::StatusMessage(std::uint8_t Level, const std::string& S)
{
    // A higher level is less important: with ReportLevel at Report::Socket, Report::Detail
    // messages are dropped.
    if (Level > ReportLevel)
        return;
    LastStatus = S;
    // LastStatus still changes while destroying; only the event is held back.
    if (!m_destroying)
        RaiseEvent<EventPolicy::Swallow>(OnStatus, this, LastStatus);
}

std::string TVazadezuv::GetErrorMessage(std::uint16_t ErrNo)
{
    StatusMessage(Report::Detail, "Looking Up Error Message");
    return ErrorMessageText(ErrNo);
}

std::string ErrorMessageText(std::uint16_t ErrNo)
{
    // Zero means no error, so the text is empty; a listed number gives the number, a colon and its
    // text.
    if (ErrNo == 0)
        return {};
    for (const ErrorText& e : kErrorTexts)
        if (e.number == ErrNo)
            return std::to_string(ErrNo) + ":" + e.text;
    return "Unknown Error No. " + std::to_string(ErrNo);
}

std::string TVazadezuv::RemoteAddressText() const
{
    return ws::AddressText(RemoteSockAddr);
}

bool TVazadezuv::ConnectionReset() const
{
    // Checks both the last checked call's error and the last notification's error, since a reset
    // may arrive either way.
    return LastErrorNo == ws::WSAECONNRESET || m_lastEventError == ws::WSAECONNRESET;
}

void TVazadezuv::CheckSocketError(std::uint16_t Ignore)
{
    // LastErrorNo is updated even when nothing is raised; zero and every value up to WSABASEERR
    // count as no error.
    LastErrorNo = ws::WSAGetLastError();
    if (LastErrorNo == Ignore || LastErrorNo <= ws::WSABASEERR)
        return;
    const std::string message = GetErrorMessage(static_cast<std::uint16_t>(LastErrorNo));
    // An exception from the OnError handler goes on in place of the ESockError.
    RaiseEvent<EventPolicy::Propagate>(OnError, this, static_cast<std::uint16_t>(LastErrorNo), message);
    throw ESockError(message, SocketFailureKind(LastErrorNo));
}

void TVazadezuv::Cancel()
{
    StatusMessage(Report::Detail, "Canceling");
    Canceled = true;
}

void TVazadezuv::Abort()
{
    StatusMessage(Report::Detail, "Abort");
    Cancel();
}

bool TVazadezuv::DataAvailable()
{
    StatusMessage(Report::Detail, "Data Available");
    // Peeks without taking, so the byte stays for the next read.
    return BufferedBytes() > 0 || RecvSocket(Buffer, 1, ws::WS_MSG_PEEK) == 1;
}

void TVazadezuv::DrainOnClose()
{
    if (SocketHandle != kNoSocket)
        ws::SetLinger(SocketHandle, 0, 0);
}

bool TVazadezuv::KeepConnectionAlive()
{
    // False when there is no socket or the socket layer refuses the settings.
    return SocketHandle != kNoSocket
        && ws::SetKeepAlive(SocketHandle, kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds, kKeepAliveProbes) == 0;
}

bool TVazadezuv::NothingWaiting()
{
    if (BufferedBytes() > 0)
        return false;
    char first = 0;
    // True only when the peek would block; a peer's close (0) or another error gives false, since
    // there is something to handle.
    return RecvSocket(&first, 1, ws::WS_MSG_PEEK) < 0 && ws::WSAGetLastError() == ws::WSAEWOULDBLOCK;
}

void TVazadezuv::OpenFreshSocket()
{
    // Always AF_INET, and unlike InitWinsock it sets no linger.
    const ws::SOCKET s = ws::Socket(AF_INET, SOCK_STREAM, 0);
    if (s == ws::INVALID_SOCKET || s >= kNoSocket) {
        // No replacement could be made: the component holds no socket, and
        // every later socket call fails with "Socket operation on non-socket".
        SocketHandle = kNoSocket;
        return;
    }
    SocketHandle = static_cast<std::uint16_t>(s);
    ws::WSAAsyncSelect(SocketHandle, WindowHandle, platform::WM_SOCKETEVENT, platform::FD_ALL_EVENTS);
}

void TVazadezuv::RequestCloseSocket()
{
    StatusMessage(Report::Socket, "Request Close Socket");
    Connected = false;
    // Dropped first so a deferred close and bytes read ahead never carry over to the replacement
    // socket.
    m_closeDeferred = false;
    DropReadAhead();
    if (SocketHandle == kNoSocket)
        return;
    // A TLS peer learns from the close-notify that nothing was cut off.
    if (ws::TlsActive(SocketHandle))
        ws::TlsShutdown(SocketHandle, kTlsCloseWaitMs);
    if (ws::CloseSocket(SocketHandle) != 0) {
        // A failed close leaves SocketHandle unchanged and raises unless the error is would-block
        // or below WSABASEERR.
        CheckSocketError(ws::WSAEWOULDBLOCK);
        return;
    }
    try {
        if (!m_destroying)
            RaiseEvent<EventPolicy::Propagate>(OnDisconnect, this);
    } catch (...) {
        // The handler's exception goes on, but never with a closed handle left.
        if (!ShuttingDown && !OneConnection)
            OpenFreshSocket();
        else
            SocketHandle = kNoSocket;
        throw;
    }
    // With OneConnection or while shutting down, the component stays without a socket and
    // RecvSocket and SendSocket report WSAENOTCONN.
    if (!ShuttingDown && !OneConnection)
        OpenFreshSocket();
    else
        SocketHandle = kNoSocket;
}

} // namespace doziz
