/*
 * A scripted fake FTP peer for tests. It listens on a loopback port, and once Start is called a
 * worker thread runs a script of steps, built beforehand by chained calls such as Send, Expect,
 * PassiveListen, AcceptData and ConnectData. Each step is a function on the shared State, and a
 * step that returns false ends the script. All sockets are non-blocking, and every wait is a poll
 * cut into short slices, so the destructor's stop request is seen quickly. The bytes the client
 * sends and the errors, each named by its step, collect in State for Received, DataReceived and
 * Errors. The peer and its thread both hold State through a shared pointer, so a detached thread
 * keeps it alive.
 */
#include "support/ScriptedPeer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices so that a stop request is seen quickly.
constexpr int SliceMs = 20;
// How long the destructor waits for the script thread to finish before it detaches the thread
// instead of joining it.
constexpr int StopJoinMs = 5000;
// The accept timeout used by control steps that take no timeout of their own, when the control
// connection has not been accepted yet.
constexpr int DefaultAcceptMs = 5000;
// The deadline for one whole SendAll call, counted from its start and not per chunk.
constexpr int SendTimeoutMs = 5000;
// A line longer than this is a client fault, not something to buffer forever.
constexpr std::size_t MaxLineBytes = 64 * 1024;

// Makes bytes readable in step names and error messages. CR, LF and backslash become \r, \n and
// \\, other bytes below 0x20 and 0x7f become \xHH, and everything else, including bytes from 0x80
// up, is kept as it is. For example, "220 ok\r\n" gives the visible text 220 ok\r\n.
std::string Escape(const std::string& bytes)
{
    std::string out;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7f) {
            // "\x", two hex digits and the terminating NUL need five bytes, so eight is enough.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The strerror text followed by the raw number, so a message still names the error when the text
// is vague.
std::string ErrnoText(int error)
{
    return std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")";
}

// The loopback address of a family, port 0, and its length.
socklen_t LoopbackAddress(int family, sockaddr_storage& address)
{
    // Clearing the whole storage leaves the port at zero. Any family other than AF_INET6 is given
    // IPv4 loopback. The returned length is the one bind and connect need for that family.
    address = {};
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        return sizeof(sockaddr_in6);
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sizeof(sockaddr_in);
}

// Converts from network byte order. Any family other than AF_INET6 is read as IPv4.
std::uint16_t PortOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// Only used in error messages about listeners that could not be opened.
const char* LoopbackText(int family)
{
    return family == AF_INET6 ? "::1" : "127.0.0.1";
}

// Binds port 0 so the kernel picks a free port, then reads the chosen port back with getsockname
// into `port`. It returns the non-blocking listener, or -1. errno is saved across the close after
// a bind or listen failure, so the caller's ErrnoText reports the real cause.
int OpenLoopbackListener(std::uint16_t& port, int backlog = 8, int family = AF_INET)
{
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage address {};
    socklen_t length = LoopbackAddress(family, address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, backlog) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    // getsockname needs the full buffer size in and writes the actual length out, so the length
    // from LoopbackAddress is replaced first.
    length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = PortOf(address);
    return fd;
}

}

// Everything the test thread and the script thread share. The mutex guards the flags, the
// collected bytes, the errors, currentStep, the listener lists and the socket slots whenever they
// change. controlPending and the step list are used by the script thread alone once it runs.
struct ScriptedPeer::State {
    mutable std::mutex mutex;
    std::condition_variable doneChanged;
    // started is set by Start, done by Run when the script ends, and stop by the destructor to
    // make every wait give up.
    bool started = false;
    bool done = false;
    bool stop = false;

    int family = AF_INET; // of every listener and data connection
    // The control listener opened by the constructor, or -1 when that failed.
    int listenFd = -1;
    std::uint16_t port = 0;
    int controlFd = -1;
    // Control bytes already read but not yet consumed by a line or byte step. They carry over
    // between steps.
    std::string controlPending;
    // These lists grow in parallel, one entry per PassiveListen, with fd -1 and port 0 for a
    // listener that could not be opened.
    std::vector<int> dataListeners;
    std::vector<std::uint16_t> dataPorts;
    // The one current data connection, from AcceptData or ConnectData. A new one replaces it only
    // after the old one is closed gracefully.
    int dataFd = -1;

    // Every control byte read from any control connection, in order. dataReceived concatenates all
    // data connections.
    std::string received;
    std::string dataReceived;
    std::vector<std::string> errors;

    // Each step's display name and function, run in order by Run.
    std::vector<std::pair<std::string, Step>> steps;
    // For example "step 3 Expect(\"USER a\\r\\n\")", numbered from 1. It prefixes every recorded
    // error.
    std::string currentStep;
    std::thread thread;

    // Runs when the last shared owner lets go, either the peer or a detached thread, and closes
    // whatever sockets are still open.
    ~State()
    {
        for (int fd : { listenFd, controlFd, dataFd })
            if (fd >= 0)
                ::close(fd);
        for (int fd : dataListeners)
            if (fd >= 0)
                ::close(fd);
    }

    bool Stopping() const
    {
        std::lock_guard lock(mutex);
        return stop;
    }

    // Recording an error does not end the script by itself; each step decides that with its return
    // value.
    void RecordError(const std::string& what)
    {
        std::lock_guard lock(mutex);
        errors.push_back(currentStep + ": " + what);
    }

    // Closes `fd` under the lock, so the destructor never shuts down a
    // number that has been reused.
    void CloseFd(int& fd, bool abortive)
    {
        std::lock_guard lock(mutex);
        if (fd < 0)
            return;
        // A zero linger time makes close send a reset instead of an orderly FIN.
        if (abortive) {
            linger hard { 1, 0 };
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(fd);
        // Marking the slot closed keeps later closes and the destructor's shutdown away from a
        // number the system may hand out again.
        fd = -1;
    }

    // Under the lock, so the destructor's shutdown sees either -1 or the new socket, never a
    // half-updated slot.
    void SetFd(int& slot, int fd)
    {
        std::lock_guard lock(mutex);
        slot = fd;
    }

    enum class Wait { Ready, TimedOut, Stopped };

    // Polls `fd` for `events` until ready, the deadline or a stop request.
    Wait WaitFor(int fd, short events, Clock::time_point deadline)
    {
        // The stop flag is checked before every slice. With 130 ms left, for instance, this polls
        // 20 ms at a time, and the last poll takes only what remains.
        for (;;) {
            if (Stopping())
                return Wait::Stopped;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return Wait::TimedOut;
            pollfd p { fd, events, 0 };
            int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, SliceMs)));
            if (ready > 0)
                return Wait::Ready;
            if (ready < 0 && errno != EINTR)
                return Wait::Ready; // let the following call report the error
        }
    }

    // The deadline is fixed before the loop, so retries after a spurious wakeup do not extend it.
    // A successful accept is stored into `slot` under the lock.
    bool Accept(int listener, int& slot, int timeoutMs, const char* what)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            switch (WaitFor(listener, POLLIN, deadline)) {
            case Wait::Stopped:
                RecordError("stopped while waiting for a connection");
                return false;
            case Wait::TimedOut:
                RecordError(std::string("no ") + what + " connection within " + std::to_string(timeoutMs) + " ms");
                return false;
            case Wait::Ready:
                break;
            }
            // Accepted sockets are non-blocking too, because every read and send relies on EAGAIN
            // followed by a poll.
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                SetFd(slot, fd);
                return true;
            }
            // EAGAIN, EINTR and a connection the client dropped before it was taken (ECONNABORTED)
            // all just mean waiting again. Any other error ends the accept.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                RecordError(std::string("accept failed: ") + ErrnoText(errno));
                return false;
            }
        }
    }

    // The first control connection is accepted lazily by whichever control step comes first, so a
    // script may begin with Send for the greeting. Once a connection is open, this returns at
    // once.
    bool EnsureControl(int timeoutMs = DefaultAcceptMs)
    {
        if (controlFd >= 0)
            return true;
        return Accept(listenFd, controlFd, timeoutMs, "control");
    }

    // MSG_NOSIGNAL turns a send to a closed client into an EPIPE error instead of a SIGPIPE that
    // would end the test program.
    bool SendAll(int fd, const std::string& bytes)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(SendTimeoutMs);
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            // A zero result and EAGAIN both fall through to waiting for the socket to become
            // writable again.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                RecordError("send failed after " + std::to_string(sent) + " of " + std::to_string(bytes.size())
                            + " bytes: " + ErrnoText(errno));
                return false;
            }
            switch (WaitFor(fd, POLLOUT, deadline)) {
            case Wait::Stopped:
                RecordError("stopped while sending");
                return false;
            case Wait::TimedOut:
                RecordError("the client took none of the last " + std::to_string(bytes.size() - sent) + " bytes within "
                            + std::to_string(SendTimeoutMs) + " ms");
                return false;
            case Wait::Ready:
                break;
            }
        }
        return true;
    }

    enum class Read { Data, Closed, Reset, Error, WouldBlock };

    // One non-blocking read, appended to `sink` (under the lock) and to `pending`.
    Read ReadSome(int fd, std::string& sink, std::string* pending)
    {
        // At most 16 KiB is taken per call. Callers loop until WouldBlock.
        char buffer[16 * 1024];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            {
                // The sink is appended under the lock because the test thread may call Received or
                // DataReceived while the script runs. `pending` belongs to the script thread
                // alone.
                std::lock_guard lock(mutex);
                sink.append(buffer, static_cast<std::size_t>(n));
            }
            if (pending)
                pending->append(buffer, static_cast<std::size_t>(n));
            return Read::Data;
        }
        if (n == 0)
            return Read::Closed;
        // EINTR is reported like EAGAIN, so the caller polls and tries again.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return Read::WouldBlock;
        if (errno == ECONNRESET)
            return Read::Reset;
        // Only this case records an error here, so callers simply return false on Read::Error.
        RecordError("recv failed: " + ErrnoText(errno));
        return Read::Error;
    }

    // Takes in whatever the client has already sent, so that a close does
    // not turn into a reset because of unread input, and Received() has it.
    void Drain(int fd, std::string& sink, std::string* pending)
    {
        // At most 1024 reads, up to 16 MiB, so a client that keeps sending cannot hold the script
        // here forever. The loop stops at the first read that brings no data.
        for (int i = 0; i < 1024; ++i)
            if (ReadSome(fd, sink, pending) != Read::Data)
                return;
    }

    // Reads one control line including its LF into `line`.
    bool ReadControlLine(std::string& line, int timeoutMs)
    {
        // Buffered bytes are used before any new read, so when "USER a\r\nPASS b\r\n" arrives in
        // one recv, this step returns "USER a\r\n" and leaves "PASS b\r\n" for the next one.
        if (!EnsureControl(timeoutMs))
            return false;
        // The deadline starts after the accept, so the accept and the line each get the full
        // timeoutMs.
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto lf = controlPending.find('\n');
            if (lf != std::string::npos) {
                line = controlPending.substr(0, lf + 1);
                controlPending.erase(0, lf + 1);
                return true;
            }
            // Checked only while no LF is buffered, so a line may exceed the limit by up to one
            // read before this fires.
            if (controlPending.size() > MaxLineBytes) {
                RecordError("line longer than " + std::to_string(MaxLineBytes) + " bytes without LF");
                return false;
            }
            switch (ReadSome(controlFd, received, &controlPending)) {
            case Read::Data:
                continue;
            case Read::Closed:
                RecordError("the client closed the control connection; unterminated bytes: \"" + Escape(controlPending)
                            + "\"");
                return false;
            case Read::Reset:
                RecordError("the client reset the control connection");
                return false;
            case Read::Error:
                return false;
            case Read::WouldBlock:
                break;
            }
            switch (WaitFor(controlFd, POLLIN, deadline)) {
            case Wait::Stopped:
                RecordError("stopped while waiting for a line");
                return false;
            case Wait::TimedOut:
                RecordError("no complete line within " + std::to_string(timeoutMs) + " ms; unterminated bytes: \""
                            + Escape(controlPending) + "\"");
                return false;
            case Wait::Ready:
                break;
            }
        }
    }

    // Takes `count` bytes of the control connection, buffered ones first.
    bool ReadControlBytes(std::size_t count, int timeoutMs)
    {
        // The bytes are already in `received`, so this only waits for them and discards them from
        // the buffer. A count of zero succeeds as soon as the control connection exists.
        if (!EnsureControl(timeoutMs))
            return false;
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (controlPending.size() < count) {
            switch (ReadSome(controlFd, received, &controlPending)) {
            case Read::Data:
                continue;
            case Read::Closed:
            // Here a reset counts as an early close, just as an orderly close does.
            case Read::Reset:
                RecordError("the client closed the control connection after " + std::to_string(controlPending.size())
                            + " of " + std::to_string(count) + " bytes");
                return false;
            case Read::Error:
                return false;
            case Read::WouldBlock:
                break;
            }
            switch (WaitFor(controlFd, POLLIN, deadline)) {
            case Wait::Stopped:
                RecordError("stopped while waiting for bytes");
                return false;
            case Wait::TimedOut:
                RecordError("only " + std::to_string(controlPending.size()) + " of " + std::to_string(count)
                            + " bytes within " + std::to_string(timeoutMs) + " ms");
                return false;
            case Wait::Ready:
                break;
            }
        }
        controlPending.erase(0, count);
        return true;
    }

    // Reads `fd` until the client closes it. A reset counts as a close.
    bool ReadUntilClosed(int fd, std::string& sink, std::string* pending, int timeoutMs, const char* what)
    {
        // Success means the client ended the connection with either a FIN or a reset. The deadline
        // covers the whole transfer, not each read.
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            switch (ReadSome(fd, sink, pending)) {
            case Read::Data:
                continue;
            case Read::Closed:
            case Read::Reset:
                return true;
            case Read::Error:
                return false;
            case Read::WouldBlock:
                break;
            }
            switch (WaitFor(fd, POLLIN, deadline)) {
            case Wait::Stopped:
                RecordError(std::string("stopped while waiting for the client to close the ") + what + " connection");
                return false;
            case Wait::TimedOut:
                RecordError(std::string("the client did not close the ") + what + " connection within "
                            + std::to_string(timeoutMs) + " ms");
                return false;
            case Wait::Ready:
                break;
            }
        }
    }

    bool NeedData()
    {
        if (dataFd >= 0)
            return true;
        RecordError("no data connection");
        return false;
    }

    // Draining first keeps unread input from turning the close into a reset. SHUT_WR then sends
    // the FIN before the socket is closed. It does nothing when `fd` is already -1.
    void GracefulClose(int& fd, std::string& sink, std::string* pending)
    {
        if (fd < 0)
            return;
        Drain(fd, sink, pending);
        ::shutdown(fd, SHUT_WR);
        CloseFd(fd, false);
    }

    // Host and port from the last PORT or EPRT command on the control connection.
    bool LastPortAddress(sockaddr_storage& address)
    {
        // A snapshot of everything received so far, so the scan runs without holding the lock.
        std::string all;
        {
            std::lock_guard lock(mutex);
            all = received;
        }
        std::size_t found = std::string::npos;
        bool extended = false;
        // Only complete lines that start with the command count, and the last match wins. For
        // example, "PORT 127,0,0,1,4,1\r\n" yields "127,0,0,1,4,1".
        for (std::size_t at = 0; at < all.size();) {
            std::size_t end = all.find('\n', at);
            if (end == std::string::npos)
                break;
            if (all.compare(at, 5, "PORT ") == 0 || all.compare(at, 5, "EPRT ") == 0) {
                found = at + 5;
                extended = all[at] == 'E';
            }
            at = end + 1;
        }
        if (found == std::string::npos) {
            RecordError("the client sent no PORT or EPRT command");
            return false;
        }
        // The line is known to end in LF, because the scan only accepted terminated lines.
        std::string text = all.substr(found, all.find('\n', found) - found);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        return extended ? ParseExtendedPort(text, address) : ParsePort(text, address);
    }

    // Six decimal fields, with the port taken as p1*256+p2. For example, 127,0,0,1,4,1 gives port
    // 4*256+1 = 1025. Only the first byte must be 127, so any 127.x.y.z host passes.
    bool ParsePort(const std::string& text, sockaddr_storage& address)
    {
        unsigned v[6];
        if (std::sscanf(text.c_str(), "%u,%u,%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
            RecordError("cannot parse PORT argument \"" + Escape(text) + "\"");
            return false;
        }
        for (unsigned x : v)
            if (x > 255) {
                RecordError("PORT argument out of range: \"" + Escape(text) + "\"");
                return false;
            }
        // Tests talk to loopback only, whatever the client announces.
        if (v[0] != 127) {
            RecordError("PORT names a non-loopback host: \"" + Escape(text) + "\"");
            return false;
        }
        address = {};
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl((v[0] << 24) | (v[1] << 16) | (v[2] << 8) | v[3]);
        v4->sin_port = htons(static_cast<std::uint16_t>((v[4] << 8) | v[5]));
        return true;
    }

    // "|2|::1|6446|" (or "|1|127.0.0.1|6446|"), any delimiter.
    bool ParseExtendedPort(const std::string& text, sockaddr_storage& address)
    {
        std::vector<std::string> fields;
        // The first character is the delimiter and must also end the text. "|2|::1|6446|" splits
        // at each '|' after the first into "2", "::1" and "6446". "||" gives a single empty field
        // and is rejected below.
        if (text.size() >= 2 && text.back() == text.front()) {
            const char d = text.front();
            for (std::size_t at = 1; at < text.size();) {
                const std::size_t next = text.find(d, at);
                fields.push_back(text.substr(at, next - at));
                at = next + 1;
            }
        }
        unsigned number = 0;
        // The protocol must be 1 or 2 and the port must be between 1 and 65535.
        if (fields.size() != 3 || (fields[0] != "1" && fields[0] != "2")
            || std::sscanf(fields[2].c_str(), "%u", &number) != 1 || number == 0 || number > 65535) {
            RecordError("cannot parse EPRT argument \"" + Escape(text) + "\"");
            return false;
        }
        const int namedFamily = fields[0] == "2" ? AF_INET6 : AF_INET;
        LoopbackAddress(namedFamily, address);
        sockaddr_storage named {};
        void* bytes = namedFamily == AF_INET6 ? static_cast<void*>(&reinterpret_cast<sockaddr_in6*>(&named)->sin6_addr)
                                              : static_cast<void*>(&reinterpret_cast<sockaddr_in*>(&named)->sin_addr);
        const void* loopback = namedFamily == AF_INET6
                                 ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr)
                                 : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address)->sin_addr);
        // Tests talk to loopback only, whatever the client announces.
        if (::inet_pton(namedFamily, fields[1].c_str(), bytes) != 1
            || std::memcmp(bytes, loopback, namedFamily == AF_INET6 ? 16 : 4) != 0) {
            RecordError("EPRT names a non-loopback host: \"" + Escape(text) + "\"");
            return false;
        }
        // The port is filled in only after the host has passed the check.
        if (namedFamily == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(static_cast<std::uint16_t>(number));
        else
            reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(static_cast<std::uint16_t>(number));
        return true;
    }

    // An active-mode data connection to `address`. The socket is put in dataFd at once, so the
    // destructor's shutdown can wake the wait. A non-empty `from` binds the source to that address
    // text, with port zero, in the same family first. On any failure the socket is closed and
    // dataFd is left at -1.
    bool Connect(const sockaddr_storage& address, int timeoutMs, const std::string& from = {})
    {
        int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            RecordError("socket failed: " + ErrnoText(errno));
            return false;
        }
        SetFd(dataFd, fd);
        if (!from.empty()) {
            sockaddr_storage source {};
            const socklen_t sourceLength = LoopbackAddress(address.ss_family, source);
            void* bytes = address.ss_family == AF_INET6
                            ? static_cast<void*>(&reinterpret_cast<sockaddr_in6*>(&source)->sin6_addr)
                            : static_cast<void*>(&reinterpret_cast<sockaddr_in*>(&source)->sin_addr);
            if (::inet_pton(address.ss_family, from.c_str(), bytes) != 1
                || ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sourceLength) != 0) {
                RecordError("bind to " + from + " failed: " + ErrnoText(errno));
                CloseFd(dataFd, false);
                return false;
            }
        }
        const socklen_t addressLength = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        // Over loopback a non-blocking connect may finish at once.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), addressLength) == 0)
            return true;
        if (errno != EINPROGRESS) {
            RecordError("connect failed: " + ErrnoText(errno));
            CloseFd(dataFd, false);
            return false;
        }
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        switch (WaitFor(fd, POLLOUT, deadline)) {
        case Wait::Stopped:
            RecordError("stopped while connecting");
            CloseFd(dataFd, false);
            return false;
        case Wait::TimedOut:
            RecordError("connect did not finish within " + std::to_string(timeoutMs) + " ms");
            CloseFd(dataFd, false);
            return false;
        case Wait::Ready:
            break;
        }
        // After POLLOUT, SO_ERROR holds the outcome of the non-blocking connect.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        // A reset can only end a connection that was made: a client that
        // accepted and at once aborted it (a Cancel from its first progress
        // event) resets it before this thread looks. A refused connect says
        // ECONNREFUSED.
        if (error != 0 && error != ECONNRESET) {
            RecordError("connect failed: " + ErrnoText(error));
            CloseFd(dataFd, false);
            return false;
        }
        return true;
    }

    // Returns -1 for an index past the end, just as for a listener that failed to open.
    int DataListener(std::size_t index)
    {
        std::lock_guard lock(mutex);
        return index < dataListeners.size() ? dataListeners[index] : -1;
    }

    void Run()
    {
        // Steps run in order and the first false result ends the script. currentStep changes under
        // the lock because RecordError reads it under the same lock.
        for (std::size_t i = 0; i < steps.size(); ++i) {
            {
                std::lock_guard lock(mutex);
                currentStep = "step " + std::to_string(i + 1) + " " + steps[i].first;
            }
            if (!steps[i].second(*this))
                break;
        }
        // Whatever the client sent before the end counts as received too.
        if (controlFd >= 0)
            Drain(controlFd, received, &controlPending);
        // done is set and announced under the lock, waking Finish and the destructor.
        std::lock_guard lock(mutex);
        done = true;
        doneChanged.notify_all();
    }
};

// Listens on IPv4 loopback.
ScriptedPeer::ScriptedPeer(int backlog)
    : ScriptedPeer(Loopback::V4, backlog)
{
}

ScriptedPeer::ScriptedPeer(Loopback loopback, int backlog)
    : m_state(std::make_shared<State>())
{
    m_state->family = loopback == Loopback::V6 ? AF_INET6 : AF_INET;
    // The listener opens here, before Start, so Port() can be given to the client under test
    // first. A failure leaves listenFd at -1 and port at 0, and is recorded in errors.
    m_state->listenFd = OpenLoopbackListener(m_state->port, backlog, m_state->family);
    if (m_state->listenFd < 0)
        m_state->errors.push_back(std::string("cannot listen on ") + LoopbackText(m_state->family) + ": "
                                  + ErrnoText(errno));
}

ScriptedPeer::~ScriptedPeer()
{
    // Sets stop and shuts down every socket to wake any poll, then waits up to StopJoinMs for the
    // script to finish. Sockets are only shut down here and closed by ~State, so a still-running
    // thread never meets a reused number.
    State& s = *m_state;
    bool joinable;
    {
        std::unique_lock lock(s.mutex);
        s.stop = true;
        // Shutting the sockets down wakes any poll at once.
        for (int fd : { s.listenFd, s.controlFd, s.dataFd })
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
        for (int fd : s.dataListeners)
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
        joinable = s.thread.joinable();
        // wait_for releases the mutex while it waits, which lets Run take it and set done.
        if (joinable)
            s.doneChanged.wait_for(lock, std::chrono::milliseconds(StopJoinMs), [&] { return s.done; });
    }
    if (joinable) {
        bool finished;
        {
            std::lock_guard lock(s.mutex);
            finished = s.done;
        }
        if (finished) {
            s.thread.join();
        } else {
            // Never hang a test run: the thread holds its own reference to
            // the state and releases it when it ends.
            s.thread.detach();
        }
    }
}

std::uint16_t ScriptedPeer::Port() const
{
    // 0 when the constructor could not open the listener.
    return m_state->port;
}

ScriptedPeer& ScriptedPeer::Add(std::string name, Step step)
{
    // Takes no lock, so the script is built before Start: Run reads the step list unlocked.
    m_state->steps.emplace_back(std::move(name), std::move(step));
    return *this;
}

ScriptedPeer& ScriptedPeer::Send(const std::string& bytes)
{
    // The bytes are copied into the step. The first control step also accepts the client's
    // connection.
    return Add("Send(\"" + Escape(bytes) + "\")",
               [bytes](State& s) { return s.EnsureControl() && s.SendAll(s.controlFd, bytes); });
}

ScriptedPeer& ScriptedPeer::Expect(const std::string& line, int timeoutMs)
{
    // A different line is recorded as an error but the script goes on. Only a failed read ends it.
    return Add("Expect(\"" + Escape(line) + "\")", [line, timeoutMs](State& s) {
        std::string got;
        if (!s.ReadControlLine(got, timeoutMs))
            return false;
        if (got != line)
            s.RecordError("expected \"" + Escape(line) + "\", got \"" + Escape(got) + "\"");
        return true;
    });
}

ScriptedPeer& ScriptedPeer::ExpectAndReply(const std::string& line, const std::string& reply)
{
    // Two separate steps, so a failure names either the Expect or the Send.
    return Expect(line).Send(reply);
}

ScriptedPeer& ScriptedPeer::ExpectPrefix(const std::string& prefix, int timeoutMs)
{
    // Compares only the first prefix.size() characters: an empty prefix matches any line, and a
    // line shorter than the prefix fails.
    return Add("ExpectPrefix(\"" + Escape(prefix) + "\")", [prefix, timeoutMs](State& s) {
        std::string got;
        if (!s.ReadControlLine(got, timeoutMs))
            return false;
        if (got.compare(0, prefix.size(), prefix) != 0)
            s.RecordError("expected a line starting \"" + Escape(prefix) + "\", got \"" + Escape(got) + "\"");
        return true;
    });
}

ScriptedPeer& ScriptedPeer::ExpectPrefixAndReply(const std::string& prefix, const std::string& reply)
{
    return ExpectPrefix(prefix).Send(reply);
}

ScriptedPeer& ScriptedPeer::ReadLine(int timeoutMs)
{
    // Consumes one line without checking it, yet it still appears in Received().
    return Add("ReadLine", [timeoutMs](State& s) {
        std::string got;
        return s.ReadControlLine(got, timeoutMs);
    });
}

ScriptedPeer& ScriptedPeer::Sleep(int ms)
{
    // A zero or negative `ms` returns at once, because the deadline has already passed.
    return Add("Sleep(" + std::to_string(ms) + ")", [ms](State& s) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            if (s.Stopping()) {
                s.RecordError("stopped while sleeping");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, SliceMs)));
        }
        return true;
    });
}

ScriptedPeer& ScriptedPeer::Close()
{
    // Orderly close. A later control step accepts a fresh connection, because EnsureControl finds
    // controlFd at -1.
    return Add("Close", [](State& s) {
        if (!s.EnsureControl())
            return false;
        s.GracefulClose(s.controlFd, s.received, &s.controlPending);
        return true;
    });
}

ScriptedPeer& ScriptedPeer::Reset()
{
    // Abortive close: the client sees a reset instead of a FIN.
    return Add("Reset", [](State& s) {
        if (!s.EnsureControl())
            return false;
        s.CloseFd(s.controlFd, true);
        return true;
    });
}

ScriptedPeer& ScriptedPeer::WaitClientClose(int timeoutMs)
{
    // Whatever the client sends before closing is added to Received().
    return Add("WaitClientClose", [timeoutMs](State& s) {
        if (!s.EnsureControl(timeoutMs))
            return false;
        return s.ReadUntilClosed(s.controlFd, s.received, &s.controlPending, timeoutMs, "control");
    });
}

ScriptedPeer& ScriptedPeer::AcceptControl(int timeoutMs)
{
    // The new connection is accepted first, so the old one stays open until it arrives. Then the
    // old one is closed gracefully and its buffered bytes dropped, so line steps read only from
    // the new connection.
    return Add("AcceptControl", [timeoutMs](State& s) {
        int next = -1;
        if (!s.Accept(s.listenFd, next, timeoutMs, "further control"))
            return false;
        s.GracefulClose(s.controlFd, s.received, &s.controlPending);
        s.controlPending.clear();
        s.SetFd(s.controlFd, next);
        return true;
    });
}

ScriptedPeer& ScriptedPeer::ReadBytes(std::size_t count, int timeoutMs)
{
    return Add("ReadBytes(" + std::to_string(count) + ")",
               [count, timeoutMs](State& s) { return s.ReadControlBytes(count, timeoutMs); });
}

ScriptedPeer& ScriptedPeer::Hold(int ms, std::function<bool()> release)
{
    // Keeps the control connection open without reading, for `ms` or until `release` returns true,
    // checked once per slice. An empty `release` holds for the full time.
    return Add("Hold(" + std::to_string(ms) + ")", [ms, release = std::move(release)](State& s) {
        if (!s.EnsureControl())
            return false;
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline && !(release && release())) {
            if (s.Stopping()) {
                s.RecordError("stopped while holding the connection");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, SliceMs)));
        }
        return true;
    });
}

ScriptedPeer& ScriptedPeer::Raw(std::function<void(int fd)> session)
{
    // Gives the non-blocking control socket to `session` on the script thread. What the callback
    // reads is not added to Received().
    return Add("Raw", [session = std::move(session)](State& s) {
        if (!s.EnsureControl())
            return false;
        session(s.controlFd);
        return true;
    });
}

// Runs at once, not as a step, so the listener's port can be sent to the client or put into a
// reply before Start. A failure still appends -1 and port 0, so the indexes AcceptData captures
// stay aligned.
ScriptedPeer& ScriptedPeer::PassiveListen()
{
    std::uint16_t port = 0;
    int fd = OpenLoopbackListener(port, DefaultBacklog, m_state->family);
    std::lock_guard lock(m_state->mutex);
    if (fd < 0)
        m_state->errors.push_back(std::string("cannot open a data listener on ") + LoopbackText(m_state->family) + ": "
                                  + ErrnoText(errno));
    m_state->dataListeners.push_back(fd);
    m_state->dataPorts.push_back(port);
    return *this;
}

std::uint16_t ScriptedPeer::DataListenPort() const
{
    std::lock_guard lock(m_state->mutex);
    // The port of the most recent PassiveListen, or 0 when there is none or it failed.
    return m_state->dataPorts.empty() ? 0 : m_state->dataPorts.back();
}

std::string ScriptedPeer::ExtendedPassiveReply(std::uint16_t port)
{
    // The 229 reply carries only the port, with the host left empty. For example, 1025 gives
    // "(|||1025|)".
    return "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n";
}

std::string ScriptedPeer::PassiveReply(std::uint16_t port)
{
    // The port is split into high and low bytes, so 1025 becomes "4,1". The host is always
    // 127,0,0,1.
    return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port >> 8) + "," + std::to_string(port & 0xff)
         + ").\r\n";
}

ScriptedPeer& ScriptedPeer::SendPassiveReply()
{
    // Captured now, at build time, from the most recent PassiveListen. Port 0 turns the step into
    // an error when it runs.
    std::uint16_t port = DataListenPort();
    bool listening = port != 0;
    return Add("SendPassiveReply", [port, listening](State& s) {
        if (!listening) {
            s.RecordError("no PassiveListen before SendPassiveReply");
            return false;
        }
        // IPv6 peers send the 229 form, since a 227 reply can only carry an IPv4 address.
        const std::string reply = s.family == AF_INET6 ? ExtendedPassiveReply(port) : PassiveReply(port);
        return s.EnsureControl() && s.SendAll(s.controlFd, reply);
    });
}

ScriptedPeer& ScriptedPeer::AcceptData(int timeoutMs)
{
    std::size_t index;
    {
        std::lock_guard lock(m_state->mutex);
        // The number of listeners so far; the step uses the last one opened before this call. With
        // PassiveListen, AcceptData, PassiveListen, AcceptData, the first accept uses listener 0
        // and the second uses listener 1.
        index = m_state->dataListeners.size();
    }
    return Add("AcceptData", [index, timeoutMs](State& s) {
        int listener = index == 0 ? -1 : s.DataListener(index - 1);
        if (listener < 0) {
            s.RecordError("no PassiveListen before AcceptData");
            return false;
        }
        // Any earlier data connection is closed gracefully first, and its bytes stay in
        // DataReceived().
        s.GracefulClose(s.dataFd, s.dataReceived, nullptr);
        return s.Accept(listener, s.dataFd, timeoutMs, "data");
    });
}

ScriptedPeer& ScriptedPeer::ConnectData(int timeoutMs)
{
    return ConnectDataFrom({}, timeoutMs);
}

ScriptedPeer& ScriptedPeer::ConnectDataFrom(const std::string& sourceAddress, int timeoutMs)
{
    const std::string name = sourceAddress.empty() ? "ConnectData" : "ConnectDataFrom(" + sourceAddress + ")";
    // The address comes from the last PORT or EPRT received by the time the step runs, so it
    // belongs after the step that reads that command.
    return Add(name, [sourceAddress, timeoutMs](State& s) {
        sockaddr_storage address {};
        if (!s.LastPortAddress(address))
            return false;
        s.GracefulClose(s.dataFd, s.dataReceived, nullptr);
        return s.Connect(address, timeoutMs, sourceAddress);
    });
}

ScriptedPeer& ScriptedPeer::SendData(const std::string& bytes)
{
    // The name shows only the byte count, since data may be long or binary.
    return Add("SendData(" + std::to_string(bytes.size()) + " bytes)",
               [bytes](State& s) { return s.NeedData() && s.SendAll(s.dataFd, bytes); });
}

ScriptedPeer& ScriptedPeer::ReceiveData(int timeoutMs)
{
    return Add("ReceiveData", [timeoutMs](State& s) {
        // Collects data until the client closes the connection. This is how a client upload is
        // taken in.
        return s.NeedData() && s.ReadUntilClosed(s.dataFd, s.dataReceived, nullptr, timeoutMs, "data");
    });
}

ScriptedPeer& ScriptedPeer::CloseData()
{
    return Add("CloseData", [](State& s) {
        if (!s.NeedData())
            return false;
        s.GracefulClose(s.dataFd, s.dataReceived, nullptr);
        return true;
    });
}

ScriptedPeer& ScriptedPeer::ResetData()
{
    return Add("ResetData", [](State& s) {
        if (!s.NeedData())
            return false;
        s.CloseFd(s.dataFd, true);
        return true;
    });
}

ScriptedPeer& ScriptedPeer::Do(std::function<void()> action)
{
    // Runs `action` on the script thread at this point of the script, for example to signal the
    // test.
    return Add("Do", [action = std::move(action)](State&) {
        action();
        return true;
    });
}

void ScriptedPeer::Start()
{
    // The thread holds its own copy of the shared state, which keeps State alive after a detach. A
    // second call records an error and starts no second thread.
    std::shared_ptr<State> state = m_state;
    std::lock_guard lock(state->mutex);
    if (state->started) {
        state->errors.push_back("Start called twice");
        return;
    }
    state->started = true;
    state->thread = std::thread([state] { state->Run(); });
}

bool ScriptedPeer::Finish(int timeoutMs)
{
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    if (!s.started) {
        s.errors.push_back("Finish called before Start");
        return false;
    }
    // True when the script ended within timeoutMs, whether or not errors were recorded; those are
    // read from Errors(). False when Start was never called or the script is still running.
    return s.doneChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.done; });
}

bool ScriptedPeer::Done() const
{
    // Like the accessors below, this returns a copy taken under the lock, so it may be called
    // while the script runs.
    std::lock_guard lock(m_state->mutex);
    return m_state->done;
}

std::string ScriptedPeer::Received() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->received;
}

std::string ScriptedPeer::DataReceived() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->dataReceived;
}

std::vector<std::string> ScriptedPeer::Errors() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->errors;
}

}
