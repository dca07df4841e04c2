#include "platform/SocketTable.h"

#include "platform/Loop.h"
#include "platform/PerThread.h"
#include "platform/Tls.h"
#include "platform/TlsTable.h"
#include "platform/Winsock.h"

#include <cerrno>
#include <memory>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::detail {

SocketTable& SocketTable::Instance()
{
    return PerThread<SocketTable>([] { return std::unique_ptr<SocketTable>(new SocketTable(Loop::Instance())); });
}

SocketTable::SocketTable(Loop& loop)
    : m_loop(loop)
{
}

SocketTable::~SocketTable()
{
    // Sockets a thread left open when it ended: nothing can pump their
    // notifications any more, so their descriptors are closed.
    for (const auto& [fd, record] : m_sockets)
        ::close(fd);
}

SocketTable::Record* SocketTable::Find(int fd)
{
    auto it = m_sockets.find(fd);
    return it == m_sockets.end() ? nullptr : &it->second;
}

std::optional<SocketState> SocketTable::State(int fd) const
{
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end())
        return std::nullopt;
    return it->second.state;
}

void SocketTable::Open(int fd, SocketState state)
{
    Record fresh;
    fresh.state = state;
    m_sockets[fd] = fresh;
}

bool SocketTable::Close(int fd)
{
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end())
        return false;
    const HWND window = it->second.window;
    const UINT message = it->second.message;
    Unregister(fd, it->second);
    m_sockets.erase(it);
    // Notifications still queued for this handle would reach whatever socket
    // is given the same number next. A look-up completion to the same target
    // with the same message and number carries its completion step and is
    // the resolver's, not this socket's: it stays.
    if (window != 0) {
        m_loop.Queue().Purge([&](const Message& m) {
            return m.window == window && m.message == message && m.wParam == static_cast<WPARAM>(fd)
                && !m.beforeDelivery;
        });
    }
    return true;
}

void SocketTable::Select(int fd, HWND window, UINT message, long events)
{
    Record* s = Find(fd);
    if (!s)
        return;
    s->window = events ? window : 0;
    s->message = message;
    s->mask = events;
    s->readArmed = true;
    s->acceptArmed = true;
    UpdateRegistration(fd, *s);
}

void SocketTable::ConnectStarted(int fd)
{
    if (Record* s = Find(fd)) {
        s->state = SocketState::Connecting;
        UpdateRegistration(fd, *s);
    }
}

void SocketTable::ConnectFailed(int fd, int winsockError)
{
    if (Record* s = Find(fd)) {
        s->state = SocketState::Failed;
        PostEvent(fd, *s, FD_CONNECT, winsockError);
    }
}

void SocketTable::Listening(int fd)
{
    if (Record* s = Find(fd)) {
        s->state = SocketState::Listening;
        s->acceptArmed = true;
        UpdateRegistration(fd, *s);
    }
}

void SocketTable::AcceptCalled(int listener)
{
    if (Record* s = Find(listener))
        s->acceptArmed = true;
}

void SocketTable::Accepted(int listener)
{
    Record* s = Find(listener);
    if (!s)
        return;
    // Another connection already waiting is announced at once.
    pollfd more { listener, POLLIN, 0 };
    if ((s->mask & FD_ACCEPT) && ::poll(&more, 1, 0) == 1) {
        s->acceptArmed = false;
        PostEvent(listener, *s, FD_ACCEPT, 0);
    }
}

void SocketTable::SendBlocked(int fd)
{
    Record* s = Find(fd);
    if (s && s->state == SocketState::Connected) {
        s->wantWrite = true;
        UpdateRegistration(fd, *s);
    }
}

void SocketTable::Received(int fd)
{
    if (Record* s = Find(fd)) {
        s->readArmed = true;
        MaybePostClose(fd, *s);
    }
}

void SocketTable::PeerEnded(int fd)
{
    if (Record* s = Find(fd)) {
        s->peerClosed = true;
        MaybePostClose(fd, *s);
    }
}

void SocketTable::ResetSeen(int fd)
{
    if (Record* s = Find(fd)) {
        s->peerClosed = true;
        if (!s->closePosted && s->closeError == 0)
            s->closeError = winsock::ErrnoToWinsock(ECONNRESET);
        MaybePostClose(fd, *s);
    }
}

void SocketTable::PostEvent(int fd, const Record& s, std::uint16_t event, int error)
{
    if (!(s.mask & event) || s.window == 0)
        return;
    m_loop.Queue().Post(Message {
        s.window, s.message, static_cast<WPARAM>(fd), MakeSelectReply(event, static_cast<std::uint16_t>(error)), {} });
}

void SocketTable::UpdateRegistration(int fd, Record& s)
{
    std::uint32_t want = 0;
    switch (s.state) {
    case SocketState::Connecting:
        want = EPOLLOUT;
        break;
    case SocketState::Connected:
        if (!s.closePosted)
            want = EPOLLIN | EPOLLRDHUP | EPOLLET | (s.wantWrite ? EPOLLOUT : 0u);
        break;
    case SocketState::Listening:
        want = EPOLLIN | EPOLLET;
        break;
    case SocketState::Fresh:
    case SocketState::Failed:
        break;
    }
    if (s.window == 0 || s.mask == 0)
        want = s.wantWrite && s.state == SocketState::Connected ? (EPOLLOUT | EPOLLET) : 0u;
    if (want == s.registered)
        return;
    if (want == 0) {
        m_loop.RemoveWatch(WatchKey {}, fd);
    } else if (s.registered == 0) {
        m_loop.AddWatch(WatchKey {}, fd, want,
                        [this](int ready, std::uint32_t events) { HandleReadiness(ready, events); });
    } else {
        m_loop.ModifyWatch(WatchKey {}, fd, want);
    }
    s.registered = want;
}

void SocketTable::Unregister(int fd, Record& s)
{
    if (s.registered != 0)
        m_loop.RemoveWatch(WatchKey {}, fd);
    s.registered = 0;
}

// FD_CLOSE follows the peer's close only once every received byte has been
// read, so a reader never finds the connection gone while data waits; a reset
// is reported at once with its error, since its data is lost anyway, and so
// is a TLS stream that lacked its close-notify, once its bytes are read.
void SocketTable::MaybePostClose(int fd, Record& s)
{
    if (!s.peerClosed || s.closePosted || s.state != SocketState::Connected)
        return;
    if (s.closeError == 0) {
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0)
            return;
        // Bytes a TLS session holds are as unread as those in the socket;
        // a TLS stream that ends without its close-notify was cut short.
        if (TlsHoldsInput(fd))
            return;
        s.closeError = TlsCloseError(fd);
    }
    s.closePosted = true;
    PostEvent(fd, s, FD_CLOSE, s.closeError);
    UpdateRegistration(fd, s);
}

void SocketTable::HandleReadiness(int fd, std::uint32_t events)
{
    Record* s = Find(fd);
    if (!s)
        return;
    switch (s->state) {
    case SocketState::Connecting:
        HandleConnecting(fd, *s, events);
        break;
    case SocketState::Connected:
        HandleConnected(fd, *s, events);
        break;
    case SocketState::Listening:
        if ((events & EPOLLIN) && s->acceptArmed) {
            s->acceptArmed = false;
            PostEvent(fd, *s, FD_ACCEPT, 0);
        }
        break;
    case SocketState::Fresh:
    case SocketState::Failed:
        Unregister(fd, *s);
        break;
    }
}

void SocketTable::HandleConnecting(int fd, Record& s, std::uint32_t events)
{
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err == 0 && (events & EPOLLERR))
        err = ECONNREFUSED;
    if (err == ECONNRESET || err == EPIPE) {
        // Established, then reset before this was seen: the connect
        // succeeded and the connection closes with the reset.
        s.state = SocketState::Connected;
        PostEvent(fd, s, FD_CONNECT, 0);
        s.peerClosed = true;
        s.closeError = winsock::ErrnoToWinsock(ECONNRESET);
        MaybePostClose(fd, s);
        UpdateRegistration(fd, s);
        return;
    }
    s.state = err == 0 ? SocketState::Connected : SocketState::Failed;
    PostEvent(fd, s, FD_CONNECT, err == 0 ? 0 : winsock::ErrnoToWinsock(err));
    UpdateRegistration(fd, s);
}

void SocketTable::HandleConnected(int fd, Record& s, std::uint32_t events)
{
    if ((events & EPOLLOUT) && s.wantWrite) {
        s.wantWrite = false;
        UpdateRegistration(fd, s);
    }
    if ((events & EPOLLIN) && s.readArmed && !s.closePosted) {
        s.readArmed = false;
        PostEvent(fd, s, FD_READ, 0);
    }
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        s.peerClosed = true;
        if (events & EPOLLERR) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            s.closeError = TlsStreamCut(fd) ? winsock::kTlsTruncated : winsock::ErrnoToWinsock(err ? err : ECONNRESET);
        }
        MaybePostClose(fd, s);
    }
}

} // namespace platform::detail
