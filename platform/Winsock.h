#pragma once

// Stream sockets with the behaviour of the desktop socket services the
// components were written for, built on POSIX sockets and epoll:
//
// - error numbers are the desktop ones (10035 would block, 10057 not
//   connected, 10061 refused, 11001 host not found, ...), read with
//   WSAGetLastError after a call returned SOCKET_ERROR;
// - WSAAsyncSelect makes a socket non-blocking and turns its readiness into
//   messages for a target, event in the low word and error in the high word
//   of lParam, wParam the socket: one FD_READ until the socket is read (or
//   peeked) again, and then with the next arrival of data (data already
//   waiting is not announced twice: a wait that peeks and pumps would never
//   sleep), FD_ACCEPT until accept is called again and at once when another
//   connection is already waiting then, FD_CONNECT once
//   with the outcome of a connect, FD_CLOSE once per connection and only when
//   no received data is left unread (or at once, with its error, on a reset);
//   a fresh socket that is neither connecting, connected nor listening
//   reports nothing;
// - WSAAsyncGetHostByName (IPv4) and WSAAsyncGetAddrInfo (both families)
//   resolve with the system resolver (so /etc/hosts counts) on a helper
//   thread and post their completion;
// - addresses of either family travel in a sockaddr_storage (ss_family says
//   which); the sockaddr_in forms of the calls are the IPv4 case of those;
// - sending to a closed peer is an error number, never a signal.
//
// Handles are small integers below 65535; INVALID_SOCKET means none.

#include "platform/Classes.h"
#include "platform/Windows.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

namespace platform::winsock {

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
constexpr int WS_MSG_PEEK = 2;
using HANDLE = std::uintptr_t;

// The desktop error numbers this layer reports.
enum : int {
    WSABASEERR = 10000, // every number above it is one of these
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEDESTADDRREQ = 10039,
    WSAEMSGSIZE = 10040,
    WSAEPROTOTYPE = 10041,
    WSAENOPROTOOPT = 10042,
    WSAEPROTONOSUPPORT = 10043,
    WSAESOCKTNOSUPPORT = 10044,
    WSAEOPNOTSUPP = 10045,
    WSAEPFNOSUPPORT = 10046,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETOOMANYREFS = 10059,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAELOOP = 10062,
    WSAENAMETOOLONG = 10063,
    WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065,
    WSAENOTEMPTY = 10066,
    WSAEPROCLIM = 10067,
    WSAEUSERS = 10068,
    WSAEDQUOT = 10069,
    WSAESTALE = 10070,
    WSAEREMOTE = 10071,
    WSASYSNOTREADY = 10091,
    WSAVERNOTSUPPORTED = 10092,
    WSANOTINITIALISED = 10093,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
};

struct WSAData {
    std::uint16_t wVersion = 0;
    std::uint16_t wHighVersion = 0;
    std::string szDescription;
    std::string szSystemStatus;
    std::uint16_t iMaxSockets = 0;
    std::uint16_t iMaxUdpDg = 0;
};

int WSAStartup(std::uint16_t versionRequested, WSAData* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);
// The desktop error number for a POSIX errno value.
int ErrnoToWinsock(int err);

SOCKET Socket(int af, int type, int protocol);
int CloseSocket(SOCKET s);
// SO_LINGER given as the two 16-bit values (on, seconds).
int SetLinger(SOCKET s, std::uint16_t onoff, std::uint16_t seconds);
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events);

int Connect(SOCKET s, const sockaddr_in& address);
int Bind(SOCKET s, const sockaddr_in& address);
int Listen(SOCKET s, int backlog);
SOCKET Accept(SOCKET s, sockaddr_in* address);
int Send(SOCKET s, const char* data, int length, int flags);
int Recv(SOCKET s, char* buffer, int length, int flags);
int GetSockName(SOCKET s, sockaddr_in* address);
// The same calls for an address of either family.
int Connect(SOCKET s, const sockaddr_storage& address);
int Bind(SOCKET s, const sockaddr_storage& address);
SOCKET Accept(SOCKET s, sockaddr_storage* address);
int GetSockName(SOCKET s, sockaddr_storage* address);
// Without the address: Accept(s, nullptr), GetSockName(s, nullptr).
SOCKET Accept(SOCKET s, std::nullptr_t);
int GetSockName(SOCKET s, std::nullptr_t);
// SO_LINGER as set on `s`, as the two 16-bit values of SetLinger.
int GetLinger(SOCKET s, std::uint16_t& onoff, std::uint16_t& seconds);
// How many received bytes must wait before `s` counts as readable
// (SO_RCVLOWAT; 1 by default): fewer, and neither FD_READ nor a pump wakes
// for them, but a read still takes whatever is there, and a close from the
// peer makes the socket readable at once. Set returns what it replaced.
int SetReceiveLowWater(SOCKET s, int bytes, int& previous);
// The receive buffer of `s` as the kernel holds it now (SO_RCVBUF); unless
// set by hand it grows during a fast transfer.
int GetReceiveBuffer(SOCKET s, int& bytes);
// Turns on TCP keep-alive for `s`: after `idleSeconds` without traffic the
// kernel sends a probe every `intervalSeconds`, and after `probes`
// unanswered ones the connection counts as lost (SO_KEEPALIVE,
// TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT).
int SetKeepAlive(SOCKET s, int idleSeconds, int intervalSeconds, int probes);
// Blocks, without dispatching anything, until a send on `s` can make
// progress or timeoutMs pass (-1: no limit). 1 when writable, 0 on time-out.
int WaitWritable(SOCKET s, int timeoutMs);

// Moves the bytes a plain socket receives straight into a regular file
// through a pipe of its own (splice), so that they never pass through user
// space. One per receive loop; the pipe goes with it.
class SpliceToFile {
public:
    // Usable until a move finds that `file` is no regular file, that no
    // pipe can be made or that the socket or file takes no splice; the
    // caller then receives and writes.
    explicit SpliceToFile(TFileStream& file);
    ~SpliceToFile();
    SpliceToFile(const SpliceToFile&) = delete;
    SpliceToFile& operator=(const SpliceToFile&) = delete;

    bool Usable() const { return !m_unusable; }
    // As Recv(s, ..., length, 0), with the bytes written to the file at its
    // position: how many moved, 0 when the peer has closed, or SOCKET_ERROR
    // with WSAGetLastError, and the notifications rearmed as after a Recv.
    // The socket is named at every call, as it may have been closed (and
    // its number reused) since the last. A socket that cannot splice (one
    // switched to TLS, or one the kernel refuses) makes it unusable with
    // nothing moved: SOCKET_ERROR and WSAEOPNOTSUPP. A file that cannot
    // take a splice makes it unusable after the bytes of this call were
    // copied into the file. A file that does not take the bytes (no space,
    // an I/O error) raises EWriteError, as TFileStream::Write does.
    int Move(SOCKET s, int length);
    // The bytes that went by splice from end to end.
    std::int64_t Moved() const { return m_moved; }

private:
    bool Open();
    void Close();
    // Writes what the pipe holds into the file through user space.
    void DrainByCopy(std::size_t bytes);

    TFileStream& m_file;
    int m_pipe[2] = { -1, -1 };
    bool m_unusable = false;
    std::int64_t m_moved = 0;
};

// Dotted text to an address in network order; INADDR_NONE (all ones) when
// the text is not an address. "0.0.0.0" gives the any-address.
std::uint32_t InetAddr(const char* text);
std::string InetNtoa(std::uint32_t networkOrderAddress);

// An address literal of either family, port 0: "127.0.0.1", "::1", "[::1]",
// "fe80::1%lo" (brackets and a zone are taken). False when the text is not
// one; a host name never is, so nothing is looked up.
bool ParseAddress(const std::string& text, sockaddr_storage& address);
// The usual text form of the address alone: "127.0.0.1", "::1",
// "2001:db8::1"; "" for a family other than the two.
std::string AddressText(const sockaddr_storage& address);
std::uint16_t AddressPort(const sockaddr_storage& address);
void SetAddressPort(sockaddr_storage& address, std::uint16_t port);
// Whether two addresses name the same host (family and address; the port
// and anything else are not compared).
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b);
// The IPv4 case: the sockaddr_in inside a storage, and back.
sockaddr_in ToInet4(const sockaddr_storage& address);
sockaddr_storage FromInet4(const sockaddr_in& address);

// The host entry a look-up writes into the caller's buffer: a count, then
// that many IPv4 addresses of four bytes each, in network order.
struct HostEnt {
    std::uint32_t AddressCount;
    std::uint8_t Addresses[1][4];
};
constexpr int MAXGETHOSTSTRUCT = 1024;

// Starts resolving `name` (IPv4). The completion posts `message` to the
// target, wParam the returned handle and the error number in the high word
// of lParam; before the target sees it, the host entry is in `buffer`, which
// must stay valid until then or until the request is cancelled. 0 on failure.
HANDLE WSAAsyncGetHostByName(HWND window, UINT message, const char* name, char* buffer, int bufferLength);

// The addresses of both families a look-up gives, in the resolver's order.
constexpr int kMaxHostAddresses = 16;
struct HostAddresses {
    std::uint32_t AddressCount = 0;
    sockaddr_storage Addresses[kMaxHostAddresses] = {};
};
// Starts resolving `name` to addresses of either family (ports 0); the
// completion is posted and delivered as WSAAsyncGetHostByName's, with the
// addresses in `result` by then.
HANDLE WSAAsyncGetAddrInfo(HWND window, UINT message, const char* name, HostAddresses* result);

// What a look-up asks: the addresses of `name`, or a desktop error number
// (WSAHOST_NOT_FOUND, ...). It runs on the resolver thread.
using Resolver = std::function<int(const std::string& name, std::vector<sockaddr_storage>& addresses)>;
// Puts `resolver` in place of the system resolver for the look-ups started
// from now on (tests give fixed answers through it); an empty one restores
// the system resolver. Returns the one it replaces (empty: the system's).
Resolver SetResolver(Resolver resolver);

// Withdraws a look-up: its completion is never delivered.
int WSACancelAsyncRequest(HANDLE request);

} // namespace platform::winsock
