/*
 * Winsock-style socket calls over POSIX sockets. Each call checks the handle against the socket
 * table, makes a non-blocking system call, turns errno into a desktop error number kept per
 * thread, and tells the table what happened so it can rearm the notifications the event loop
 * posts. Sockets switched to TLS send and receive through the TLS table instead. SpliceToFile
 * moves received bytes into a regular file through a pipe, and falls back to a user-space copy
 * when the file system refuses splice. The address helpers parse, format and compare IPv4 and IPv6
 * addresses held in sockaddr_storage.
 */
#include "platform/Winsock.h"

#include "platform/EventLoop.h"
#include "platform/SocketTable.h"
#include "platform/TlsTable.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform::winsock {

using detail::SocketState;

namespace {

// Per thread, so each thread's WSAGetLastError sees only the failures of its own calls.
thread_local int t_lastError = 0;

// Records the error and returns SOCKET_ERROR; calls that return a SOCKET use the comma operator to
// return INVALID_SOCKET after it.
int Fail(int winsockError)
{
    t_lastError = winsockError;
    return SOCKET_ERROR;
}

// Must run straight after the failing system call, before anything else can change errno.
int FailErrno()
{
    return Fail(ErrnoToWinsock(errno));
}

detail::SocketTable& Table()
{
    return detail::SocketTable::Instance();
}

// A handle the table does not hold, whether it was closed or never opened, makes every call here
// fail with WSAENOTSOCK.
bool Known(SOCKET s)
{
    return Table().State(s).has_value();
}

// Socket and Accept close any descriptor above this at once and fail with WSAEMFILE.
constexpr int kMaxHandle = 65534; // handles are held in 16 bits, 65535 = none

// After a receive call on a plain socket (recv, or a splice from it) that
// returned `n` with `err` (errno when n < 0): the loop hears of the
// progress, a reset is remembered, the notifications are rearmed, and the
// result is the call's own.
int AfterReceive(SOCKET s, ssize_t n, int err, bool peek)
{
    // A peek leaves the bytes queued, so it counts as no progress.
    if (n > 0 && !peek)
        loop::NoteProgress();
    if (n < 0 && err == ECONNRESET)
        Table().ResetSeen(s);
    // Runs on every outcome, including errors and EAGAIN, so the notifications are rearmed
    // whatever the call returned.
    Table().Received(s);
    if (n < 0)
        return Fail(ErrnoToWinsock(err));
    return static_cast<int>(n);
}

// Send and Recv of a socket switched to TLS: the same counts, errors and
// notifications as without it.
int SendTls(SOCKET s, const char* data, int length)
{
    int error = 0;
    bool wantWrite = false;
    const int n = detail::TlsSend(s, data, length, error, wantWrite);
    // The session cannot go on until the socket has room to send, so the table is told a send
    // blocked, as a plain send meeting EAGAIN would tell it.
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
    // Done before the error is returned, so a failed TLS read rearms the notifications just as a
    // plain one does.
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

// EAGAIN and EINPROGRESS both become WSAEWOULDBLOCK, EPIPE becomes WSAECONNRESET, and any errno
// not listed becomes WSAEINVAL; 0 stays 0.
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

// Always succeeds and checks no version. iMaxSockets is the open-file limit clamped to 16 bits: a
// limit of 1024 gives 1024, while 1048576, or a failed sysconf (-1), gives 32767.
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

// There is nothing to release, so this only reports success.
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

// The socket starts in blocking mode and only becomes non-blocking in WSAAsyncSelect; Send and
// Recv pass MSG_DONTWAIT in either case. It is recorded as Fresh.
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

// The TLS session is freed without a close-notify; TlsShutdown is the call that sends one. A close
// interrupted by EINTR still counts as closed.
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

// Both values are cut to 16 bits on the way out.
int GetLinger(SOCKET s, std::uint16_t& onoff, std::uint16_t& seconds)
{
    if (!Known(s))
        return Fail(WSAENOTSOCK);
    linger l {};
    socklen_t length = sizeof l;
    if (::getsockopt(s, SOL_SOCKET, SO_LINGER, &l, &length) != 0)
        return FailErrno();
    onoff = static_cast<std::uint16_t>(l.l_onoff);
    seconds = static_cast<std::uint16_t>(l.l_linger);
    return 0;
}

// Stops at the first option that fails; options set before it stay set.
int SetKeepAlive(SOCKET s, int idleSeconds, int intervalSeconds, int probes)
{
    if (!Known(s))
        return Fail(WSAENOTSOCK);
    const int on = 1;
    if (::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0
        || ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) != 0
        || ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) != 0
        || ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0)
        return FailErrno();
    return 0;
}

// The old value is read before the new one is set so the caller can restore it; when the set
// fails, `previous` has still been written.
int SetReceiveLowWater(SOCKET s, int bytes, int& previous)
{
    if (!Known(s))
        return Fail(WSAENOTSOCK);
    socklen_t length = sizeof previous;
    if (::getsockopt(s, SOL_SOCKET, SO_RCVLOWAT, &previous, &length) != 0
        || ::setsockopt(s, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) != 0)
        return FailErrno();
    return 0;
}

int GetReceiveBuffer(SOCKET s, int& bytes)
{
    if (!Known(s))
        return Fail(WSAENOTSOCK);
    socklen_t length = sizeof bytes;
    if (::getsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, &length) != 0)
        return FailErrno();
    return 0;
}

// The descriptor is made non-blocking before the table registers it, so no later system call on it
// can stall the user-interface thread.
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

namespace {

// An unknown family passes the whole storage size and leaves it to the kernel to reject the
// address.
socklen_t AddressLength(const sockaddr_storage& address)
{
    switch (address.ss_family) {
    case AF_INET:
        return sizeof(sockaddr_in);
    case AF_INET6:
        return sizeof(sockaddr_in6);
    default:
        return sizeof address;
    }
}

// Declared here so the public overloads below can forward to them.
int ConnectTo(SOCKET s, const sockaddr* address, socklen_t length);
int BindTo(SOCKET s, const sockaddr* address, socklen_t length);

} // namespace

int Connect(SOCKET s, const sockaddr_in& address)
{
    return ConnectTo(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

int Connect(SOCKET s, const sockaddr_storage& address)
{
    return ConnectTo(s, reinterpret_cast<const sockaddr*>(&address), AddressLength(address));
}

int Bind(SOCKET s, const sockaddr_in& address)
{
    return BindTo(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

int Bind(SOCKET s, const sockaddr_storage& address)
{
    return BindTo(s, reinterpret_cast<const sockaddr*>(&address), AddressLength(address));
}

namespace {

// Argument and state errors are returned at once. Every other outcome, success included, is
// reported later as FD_CONNECT, and the call returns WSAEWOULDBLOCK. For example, an immediate
// ECONNREFUSED records WSAECONNREFUSED for the notification and still returns SOCKET_ERROR with
// WSAEWOULDBLOCK.
int ConnectTo(SOCKET s, const sockaddr* address, socklen_t length)
{
    const auto state = Table().State(s);
    if (!state)
        return Fail(WSAENOTSOCK);
    // The table's state, not the kernel, answers a second connect: WSAEISCONN once connected,
    // WSAEALREADY while one is pending.
    if (*state == SocketState::Connected)
        return Fail(WSAEISCONN);
    if (*state == SocketState::Connecting)
        return Fail(WSAEALREADY);
    int r;
    do {
        r = ::connect(s, address, length);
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

int BindTo(SOCKET s, const sockaddr* address, socklen_t length)
{
    if (!Known(s))
        return Fail(WSAENOTSOCK);
    if (::bind(s, address, length) != 0)
        return FailErrno();
    return 0;
}

} // namespace

int Listen(SOCKET s, int backlog)
{
    if (!Known(s))
        return Fail(WSAENOTSOCK);
    if (::listen(s, backlog) != 0)
        return FailErrno();
    // The table learns of listening only after the kernel accepted the call.
    Table().Listening(s);
    return 0;
}

// A peer of another family leaves `address` all zeros, as ToInet4 gives.
SOCKET Accept(SOCKET s, sockaddr_in* address)
{
    sockaddr_storage peer {};
    const SOCKET accepted = Accept(s, &peer);
    if (accepted != INVALID_SOCKET && address)
        *address = ToInet4(peer);
    return accepted;
}

// Lets a literal nullptr pick the sockaddr_storage overload without ambiguity.
SOCKET Accept(SOCKET s, std::nullptr_t)
{
    return Accept(s, static_cast<sockaddr_storage*>(nullptr));
}

int GetSockName(SOCKET s, std::nullptr_t)
{
    return GetSockName(s, static_cast<sockaddr_storage*>(nullptr));
}

SOCKET Accept(SOCKET s, sockaddr_storage* address)
{
    if (!Known(s))
        return Fail(WSAENOTSOCK), INVALID_SOCKET;
    // The table hears of the attempt before accept4 runs, so it is told even when the accept
    // fails.
    Table().AcceptCalled(s);
    sockaddr_storage peer {};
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
    // Accepted sockets are non-blocking from the start and enter the table already Connected.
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
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a signal that would end
    // the process.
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
    // Only EAGAIN marks a blocked send, which is what arms a later FD_WRITE.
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
    // Only the peek flag is carried over; any other flag the caller passes is dropped.
    const int sysFlags = ((flags & WS_MSG_PEEK) ? MSG_PEEK : 0) | MSG_DONTWAIT;
    ssize_t n;
    do {
        n = ::recv(s, buffer, static_cast<std::size_t>(length), sysFlags);
    } while (n < 0 && errno == EINTR);
    return AfterReceive(s, n, n < 0 ? errno : 0, (flags & WS_MSG_PEEK) != 0);
}

// A pipe holds a few slots' worth of pages; a block arriving in many small
// segments would fill the slots of the default pipe (16) before the block,
// so the pipe is made to hold four blocks (the kernel rounds the size up to
// pages and refuses more than its pipe-max-size, then the default stays).
constexpr int kSplicePipeBytes = 4 * 65536;

// Makes no pipe yet; Open makes it at the first Move.
SpliceToFile::SpliceToFile(TFileStream& file)
    : m_file(file)
{
}

// The pipe is made at the first move, so that a transfer that never moves
// a byte by splice makes none.
bool SpliceToFile::Open()
{
    if (m_pipe[0] >= 0)
        return true;
    // m_unusable sticks: after a failed Open or any Close, no pipe is made again, and Move keeps
    // answering WSAEOPNOTSUPP so the caller stays on Recv.
    if (m_unusable || !m_file.IsRegularFile() || ::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        m_unusable = true;
        return false;
    }
    ::fcntl(m_pipe[1], F_SETPIPE_SZ, kSplicePipeBytes);
    return true;
}

SpliceToFile::~SpliceToFile()
{
    Close();
}

void SpliceToFile::Close()
{
    // Marks the splicer unusable as well as freeing the pipe, so nothing after a close reopens it.
    m_unusable = true;
    for (int& fd : m_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

// Reads exactly `bytes` from the pipe when it can and writes what it got, so bytes already taken
// from the socket still reach the file.
void SpliceToFile::DrainByCopy(std::size_t bytes)
{
    std::vector<char> buffer(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::read(m_pipe[0], buffer.data() + got, bytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // cannot happen: the pipe holds `bytes`
        got += static_cast<std::size_t>(n);
    }
    m_file.Write(buffer.data(), static_cast<std::int64_t>(got));
}

// Takes up to `length` bytes from the socket into the pipe, then moves them all into the file
// before it returns. For example, with a length of 65536 the first splice might take 30000 bytes,
// which leave the pipe in one or more splices adding up to 30000. The call then adds 30000 to
// m_moved and returns 30000. A result of 0 or less comes straight from AfterReceive.
int SpliceToFile::Move(SOCKET s, int length)
{
    if (!Known(s))
        return Fail(WSAENOTSOCK);
    // A TLS socket refuses splice because its bytes must pass through the session to be decrypted;
    // the pipe is closed so later calls fail fast too.
    if (!Open() || detail::TlsOwns(s)) {
        Close();
        return Fail(WSAEOPNOTSUPP);
    }
    ssize_t n;
    do {
        n = ::splice(s, nullptr, m_pipe[1], nullptr, static_cast<std::size_t>(length),
                     SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (n < 0 && errno == EINTR);
    const int err = n < 0 ? errno : 0;
    // A socket that cannot splice: nothing moved, and the caller's Recv
    // takes over with the notifications as they were.
    if (n < 0 && (err == EINVAL || err == EOPNOTSUPP)) {
        Close();
        return Fail(WSAEOPNOTSUPP);
    }
    const int moved = AfterReceive(s, n, err, false);
    if (moved <= 0)
        return moved;
    // The pipe is emptied into the file before the next receive, so that a
    // failed write is told with the block that met it.
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
        const ssize_t out = ::splice(m_pipe[0], nullptr, m_file.Descriptor(), nullptr, left, SPLICE_F_MOVE);
        if (out < 0 && errno == EINTR)
            continue;
        if (out < 0 && (errno == EINVAL || errno == EOPNOTSUPP)) {
            // A file system that takes no splice: these bytes, and the
            // rest of the transfer, go through user space.
            DrainByCopy(left);
            Close();
            // Bytes drained by copy are returned to the caller but are not added to m_moved.
            return static_cast<int>(n);
        }
        if (out < 0)
            TFileStream::RaiseWriteError(errno);
        // A splice that moves nothing is reported as an EIO write error rather than tried again.
        if (out == 0)
            TFileStream::RaiseWriteError(EIO);
        left -= static_cast<std::size_t>(out);
    }
    // m_moved counts only bytes that went the whole way by splice.
    m_moved += n;
    return static_cast<int>(n);
}

int GetSockName(SOCKET s, sockaddr_in* address)
{
    sockaddr_storage local {};
    const int r = GetSockName(s, &local);
    if (r == 0 && address)
        *address = ToInet4(local);
    return r;
}

int GetSockName(SOCKET s, sockaddr_storage* address)
{
    if (!Known(s))
        return Fail(WSAENOTSOCK);
    sockaddr_storage local {};
    socklen_t len = sizeof local;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return FailErrno();
    if (address)
        *address = local;
    return 0;
}

// Returns poll's count: 1 when the socket can be written or has an error or hang-up, 0 when the
// timeout passed. The table is neither asked nor told.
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

// A null pointer is treated as empty text.
std::uint32_t InetAddr(const char* text)
{
    return ::inet_addr(text ? text : "");
}

// The address is taken in network byte order.
std::string InetNtoa(std::uint32_t networkOrderAddress)
{
    in_addr a {};
    a.s_addr = networkOrderAddress;
    char out[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, out, sizeof out);
    return out;
}

bool ParseAddress(const std::string& text, sockaddr_storage& address)
{
    std::string literal = text;
    if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']')
        literal = literal.substr(1, literal.size() - 2);
    if (literal.empty() || literal.find('\0') != std::string::npos)
        return false;
    address = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    // Brackets belong to IPv6 only: "[127.0.0.1]" is no literal.
    if (literal.size() == text.size() && ::inet_pton(AF_INET, literal.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        return true;
    }
    // The numeric form of the resolver takes a zone ("fe80::1%lo") and never
    // asks the network.
    addrinfo hints {};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* result = nullptr;
    if (::getaddrinfo(literal.c_str(), nullptr, &hints, &result) != 0 || !result)
        return false;
    std::memcpy(&address, result->ai_addr, std::min<std::size_t>(result->ai_addrlen, sizeof address));
    ::freeaddrinfo(result);
    SetAddressPort(address, 0);
    return true;
}

// An unknown family gives an empty string. A zone that has no interface name is written as its
// number, so scope id 2 gives "fe80::1%2".
std::string AddressText(const sockaddr_storage& address)
{
    char out[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, out, sizeof out);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, out, sizeof out);
        // A link-local address means nothing without its zone.
        if (v6->sin6_scope_id != 0) {
            char zone[IF_NAMESIZE] = {};
            if (::if_indextoname(v6->sin6_scope_id, zone))
                return std::string(out) + "%" + zone;
            return std::string(out) + "%" + std::to_string(v6->sin6_scope_id);
        }
    }
    return out;
}

// Converts from network byte order; an unknown family gives 0.
std::uint16_t AddressPort(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

// An unknown family is left unchanged.
void SetAddressPort(sockaddr_storage& address, std::uint16_t port)
{
    if (address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
    else if (address.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
}

// Compares only the address bytes. Ports, and the zone of IPv6 addresses, are ignored, so fe80::1
// on two interfaces counts as the same host.
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr
            == reinterpret_cast<const sockaddr_in*>(&b)->sin_addr.s_addr;
    if (a.ss_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(&b)->sin6_addr, sizeof(in6_addr))
            == 0;
    return false;
}

// Any family other than IPv4 gives an all-zero sockaddr_in.
sockaddr_in ToInet4(const sockaddr_storage& address)
{
    sockaddr_in v4 {};
    if (address.ss_family == AF_INET)
        std::memcpy(&v4, &address, sizeof v4);
    return v4;
}

// The bytes past the IPv4 address stay zero in the returned storage.
sockaddr_storage FromInet4(const sockaddr_in& address)
{
    sockaddr_storage storage {};
    std::memcpy(&storage, &address, sizeof address);
    return storage;
}

} // namespace platform::winsock
