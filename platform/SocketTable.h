#pragma once

// Internal to the platform layer: the records of the emulated sockets and the
// rules that turn their readiness into notifications. One table per thread,
// for the sockets that thread made; only that thread uses it. The socket calls of Winsock.cpp tell the table what they
// did; the table alone decides which FD_* event to post and which readiness to watch.

#include "platform/Windows.h"

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace platform::detail {

class Loop;

enum class SocketState { Fresh, Connecting, Connected, Listening, Failed };

class SocketTable {
public:
    // The calling thread's table.
    static SocketTable& Instance();
    ~SocketTable();
    SocketTable(const SocketTable&) = delete;
    SocketTable& operator=(const SocketTable&) = delete;

    // The state of a socket; empty when `fd` is not one of ours.
    std::optional<SocketState> State(int fd) const;

    // Takes a new descriptor in: a fresh socket, or an accepted connection.
    void Open(int fd, SocketState state);
    // Forgets a socket before its descriptor is closed; false when unknown.
    bool Close(int fd);

    // WSAAsyncSelect: where notifications go, and which.
    void Select(int fd, HWND window, UINT message, long events);
    // connect() started (or completed at once): FD_CONNECT comes from readiness.
    void ConnectStarted(int fd);
    // connect() failed at once: FD_CONNECT with the error, all the same.
    void ConnectFailed(int fd, int winsockError);
    void Listening(int fd);
    // accept() was called on a listener: the next pending connection posts.
    void AcceptCalled(int listener);
    // accept() returned a connection: announce another one already waiting.
    void Accepted(int listener);
    // A send would have blocked: wake the loop when the socket is writable.
    void SendBlocked(int fd);
    // recv() (or a peek) was called.
    void Received(int fd);
    // The peer ended the stream above the socket (a TLS close-notify): it
    // closes as if the peer had closed the connection, though the socket
    // stays open until our own close-notify has gone out.
    void PeerEnded(int fd);
    // A receive call found the connection reset. The reset's error is taken
    // from the socket by the first call that sees it, so a read or peek that
    // comes before the readiness would leave the close looking orderly.
    void ResetSeen(int fd);

private:
    struct Record {
        HWND window = 0;
        UINT message = 0;
        long mask = 0;
        SocketState state = SocketState::Fresh;
        bool readArmed = true;   // the next arrival of data posts FD_READ
        bool acceptArmed = true; // the next pending connection posts FD_ACCEPT
        bool peerClosed = false; // end of stream or error seen
        int closeError = 0;      // desktop error number of a reset, else 0
        bool closePosted = false;
        bool wantWrite = false;       // a send would have blocked: wake when writable
        std::uint32_t registered = 0; // epoll events currently watched
    };

    explicit SocketTable(Loop& loop);
    Record* Find(int fd);

    void UpdateRegistration(int fd, Record& s);
    void Unregister(int fd, Record& s);
    void MaybePostClose(int fd, Record& s);
    void PostEvent(int fd, const Record& s, std::uint16_t event, int error);

    void HandleReadiness(int fd, std::uint32_t events);
    void HandleConnecting(int fd, Record& s, std::uint32_t events);
    void HandleConnected(int fd, Record& s, std::uint32_t events);

    Loop& m_loop;
    std::unordered_map<int, Record> m_sockets;
};

} // namespace platform::detail
