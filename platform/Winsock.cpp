#include "platform/Winsock.h"

#include "platform/EventLoop.h"
#include "platform/SocketTable.h"
#include "platform/TlsTable.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::winsock {

using detail::SocketState;

namespace {

thread_local int t_lastError = 0;

int Fail(int winsockError)
{
    t_lastError = winsockError;
    return SOCKET_ERROR;
}

int FailErrno()
{
    return Fail(ErrnoToWinsock(errno));
}

detail::SocketTable& Table()
{
    return detail::SocketTable::Instance();
}

bool Known(SOCKET s)
{
    return Table().State(s).has_value();
}

constexpr int kMaxHandle = 65534; // handles are held in 16 bits, 65535 = none

// Send and Recv of a socket switched to TLS: the same counts, errors and
// notifications as without it.
int SendTls(SOCKET s, const char* data, int length)
{
    int error = 0;
    bool wantWrite = false;
    const int n = detail::TlsSend(s, data, length, error, wantWrite);
    if (wantWrite)
        Table().SendBlocked(s);
    if (n < 0)
        return Fail(error);
    if (n > 0)
        loop::NoteProgress();
    return n;
}

int RecvTls(SOCKET s, char* buffer, int length, int flags)
{
    int error = 0;
    bool wantWrite = false;
    const int n = detail::TlsRecv(s, buffer, length, (flags & WS_MSG_PEEK) != 0, error, wantWrite);
    if (wantWrite)
        Table().SendBlocked(s);
    if (n > 0 && !(flags & WS_MSG_PEEK))
        loop::NoteProgress();
    Table().Received(s);
    // A peer that sent its close-notify waits for ours before it closes
    // the connection: the close is announced now.
    if (detail::TlsPeerEnded(s))
        Table().PeerEnded(s);
    if (n < 0)
        return Fail(error);
    return n;
}

} // namespace

int ErrnoToWinsock(int err)
{
    switch (err) {
    case 0:
        return 0;
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAEBADF;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
        return WSAEWOULDBLOCK;
    case EINPROGRESS:
        return WSAEWOULDBLOCK;
    case EALREADY:
        return WSAEALREADY;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
        return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EPFNOSUPPORT:
        return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case ELOOP:
        return WSAELOOP;
    case ENAMETOOLONG:
        return WSAENAMETOOLONG;
    case EHOSTDOWN:
        return WSAEHOSTDOWN;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    default:
        return WSAEINVAL;
    }
}

int WSAStartup(std::uint16_t versionRequested, WSAData* data)
{
    if (data) {
        data->wVersion = versionRequested;
        data->wHighVersion = 0x0202;
        data->szDescription = "POSIX sockets with event-loop notifications";
        data->szSystemStatus = "Running";
        const long maxFiles = ::sysconf(_SC_OPEN_MAX);
        data->iMaxSockets = static_cast<std::uint16_t>(maxFiles > 0 && maxFiles < 32767 ? maxFiles : 32767);
        data->iMaxUdpDg = 65467;
    }
    // Make sure the loop exists before any socket does.
    detail::SocketTable::Instance();
    return 0;
}

int WSACleanup()
{
    return 0;
}

int WSAGetLastError()
{
    return t_lastError;
}

void WSASetLastError(int error)
{
    t_lastError = error;
}

SOCKET Socket(int af, int type, int protocol)
{
    const int fd = ::socket(af, type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return FailErrno(), INVALID_SOCKET;
    if (fd > kMaxHandle) {
        ::close(fd);
        return Fail(WSAEMFILE), INVALID_SOCKET;
    }
    Table().Open(fd, SocketState::Fresh);
    return fd;
}

int CloseSocket(SOCKET s)
{
    // The table withdraws the handle's queued notifications first.
    if (!Table().Close(s))
        return Fail(WSAENOTSOCK);
    detail::TlsForget(s);
    if (::close(s) != 0 && errno != EINTR)
        return FailErrno();
    return 0;
}

int SetLinger(SOCKET s, std::uint16_t onoff, std::uint16_t seconds)
{
    if (!Known(s))
        return Fail(WSAENOTSOCK);
    linger l {};
    l.l_onoff = onoff;
    l.l_linger = seconds;
    if (::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
        return FailErrno();
    return 0;
}

int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events)
{
    if (!Known(s))
        return Fail(WSAENOTSOCK);
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0)
        return FailErrno();
    Table().Select(s, window, message, events);
    return 0;
}

int Connect(SOCKET s, const sockaddr_in& address)
{
    const auto state = Table().State(s);
    if (!state)
        return Fail(WSAENOTSOCK);
    if (*state == SocketState::Connected)
        return Fail(WSAEISCONN);
    if (*state == SocketState::Connecting)
        return Fail(WSAEALREADY);
    int r;
    do {
        r = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (r != 0 && errno == EINTR);
    const int err = r == 0 ? 0 : errno;
    switch (err) {
    case EBADF:
    case ENOTSOCK:
    case EISCONN:
    case EALREADY:
    case EINVAL:
    case EAFNOSUPPORT:
    case EFAULT:
    case EACCES:
    case EPERM:
        return Fail(ErrnoToWinsock(err));
    default:
        break;
    }
    if (err == 0 || err == EINPROGRESS) {
        // Completion (or immediate success) comes as FD_CONNECT from the loop.
        Table().ConnectStarted(s);
    } else {
        // A refusal known at once still arrives as FD_CONNECT, as on a
        // non-blocking socket of the desktop services.
        Table().ConnectFailed(s, ErrnoToWinsock(err));
    }
    return Fail(WSAEWOULDBLOCK);
}

int Bind(SOCKET s, const sockaddr_in& address)
{
    if (!Known(s))
        return Fail(WSAENOTSOCK);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return FailErrno();
    return 0;
}

int Listen(SOCKET s, int backlog)
{
    if (!Known(s))
        return Fail(WSAENOTSOCK);
    if (::listen(s, backlog) != 0)
        return FailErrno();
    Table().Listening(s);
    return 0;
}

SOCKET Accept(SOCKET s, sockaddr_in* address)
{
    if (!Known(s))
        return Fail(WSAENOTSOCK), INVALID_SOCKET;
    Table().AcceptCalled(s);
    sockaddr_in peer {};
    socklen_t len = sizeof peer;
    int fd;
    do {
        fd = ::accept4(s, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return FailErrno(), INVALID_SOCKET;
    if (fd > kMaxHandle) {
        ::close(fd);
        return Fail(WSAEMFILE), INVALID_SOCKET;
    }
    Table().Open(fd, SocketState::Connected);
    loop::NoteProgress();
    Table().Accepted(s);
    if (address)
        *address = peer;
    return fd;
}

int Send(SOCKET s, const char* data, int length, int flags)
{
    const auto state = Table().State(s);
    if (!state)
        return Fail(WSAENOTSOCK);
    if (detail::TlsOwns(s))
        return SendTls(s, data, length);
    const ssize_t n = ::send(s, data, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
        if (n > 0)
            loop::NoteProgress();
        return static_cast<int>(n);
    }
    int err = errno;
    // A socket that never had a connection (or whose connect failed) is
    // "not connected", as a send on it reports on the desktop services.
    if (err == EPIPE && (*state == SocketState::Fresh || *state == SocketState::Failed))
        err = ENOTCONN;
    if (err == EAGAIN)
        Table().SendBlocked(s);
    return Fail(ErrnoToWinsock(err));
}

int Recv(SOCKET s, char* buffer, int length, int flags)
{
    if (!Known(s))
        return Fail(WSAENOTSOCK);
    if (detail::TlsOwns(s))
        return RecvTls(s, buffer, length, flags);
    const int sysFlags = ((flags & WS_MSG_PEEK) ? MSG_PEEK : 0) | MSG_DONTWAIT;
    ssize_t n;
    do {
        n = ::recv(s, buffer, static_cast<std::size_t>(length), sysFlags);
    } while (n < 0 && errno == EINTR);
    const int err = n < 0 ? errno : 0;
    if (n > 0 && !(flags & WS_MSG_PEEK))
        loop::NoteProgress();
    Table().Received(s);
    if (n < 0)
        return Fail(ErrnoToWinsock(err));
    return static_cast<int>(n);
}

int GetSockName(SOCKET s, sockaddr_in* address)
{
    if (!Known(s))
        return Fail(WSAENOTSOCK);
    sockaddr_in local {};
    socklen_t len = sizeof local;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return FailErrno();
    if (address)
        *address = local;
    return 0;
}

int WaitWritable(SOCKET s, int timeoutMs)
{
    if (!Known(s))
        return Fail(WSAENOTSOCK);
    pollfd p {};
    p.fd = s;
    p.events = POLLOUT;
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return FailErrno();
    return r;
}

std::uint32_t InetAddr(const char* text)
{
    return ::inet_addr(text ? text : "");
}

std::string InetNtoa(std::uint32_t networkOrderAddress)
{
    in_addr a {};
    a.s_addr = networkOrderAddress;
    char out[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, out, sizeof out);
    return out;
}

} // namespace platform::winsock
