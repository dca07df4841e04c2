#pragma once

// Unit Doziz: the TCP socket component TVazadezuv, its time-out timer
// TThreadTimer, their exceptions and the field extractor ExtractField.
//
// A TVazadezuv owns one TCP socket, one hidden message target and one timer.
// Its blocking operations keep the program alive by pumping messages while
// they wait, so event handlers (and a user's Abort) run in the middle of an
// operation and may call into the same component again: after any event or
// pump the component looks at its state anew.

#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "platform/Tls.h"
#include "platform/Windows.h"
#include "platform/Winsock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <netinet/in.h>

namespace doziz {

using platform::TComponent;
using platform::TNotifyEvent;

using platform::FailureKind;

// What a TLS handshake checks and offers (StartTls).
using TlsClientOptions = platform::winsock::TlsClientOptions;

// A socket failure. Unless the raiser says otherwise, the connection in use
// was lost.
class ESockError : public platform::Exception {
public:
    explicit ESockError(std::string message, FailureKind kind = FailureKind::ConnectionLost)
        : platform::Exception(std::move(message), kind)
    {
    }
};

// A transfer or read that ended because the component was cancelled; the
// kind says whether on purpose (Canceled) or by the component's timer
// (TimedOut).
class EAbortError : public ESockError {
public:
    explicit EAbortError(std::string message, FailureKind kind = FailureKind::Canceled)
        : ESockError(std::move(message), kind)
    {
    }
};

// A line that did not arrive within TimeOut on a component whose Abort lets
// its own waits run on (the FTP component's control connection). The
// connection is closed by then: what comes late cannot be told from the
// answer to what is sent next.
class ETimeOutError : public ESockError {
public:
    explicit ETimeOutError(std::string message)
        : ESockError(std::move(message), FailureKind::TimedOut)
    {
    }
};

// A TLS handshake that failed, its text giving the reason, its kind whether
// the peer's certificate was refused (Certificate) or the two sides could not
// agree (Tls: no common version, a broken record, a close). The connection
// was never usable, so a caller counts it as a failed connection, also when
// it was a data connection of a transfer.
class ETlsError : public ESockError {
public:
    ETlsError(std::string message, FailureKind kind)
        : ESockError(std::move(message), kind)
    {
    }
};

using THandlerEvent = std::function<void(bool& Handled)>;
using TOnHostResolved = std::function<void(TComponent* Sender)>;
using TOnStatus = std::function<void(TComponent* Sender, const std::string& Status)>;
using TOnErrorEvent = std::function<void(TComponent* Sender, std::uint16_t Errno, const std::string& Errmsg)>;
// The bytes a file transfer moved, in the order they moved.
using TBytesMovedEvent = std::function<void(const char* Data, std::size_t Size)>;

// The one clock of the components' waits and bounds: monotonic, unaffected by
// changes of the wall clock.
using MonotonicClock = std::chrono::steady_clock;

// A point in time some milliseconds from now; a bound of 0 or less is none.
class Deadline {
public:
    explicit Deadline(std::int64_t boundMs);
    bool Passed() const;
    // Milliseconds left, at least 0; -1 when there is no bound.
    int RemainingMs() const;

private:
    bool m_bounded;
    MonotonicClock::time_point m_at;
};

// The levels of StatusMessage: a text reaches OnStatus when its level is not
// above ReportLevel.
enum class Report : std::uint8_t {
    Protocol = 1, // commands and replies
    Socket = 4,   // socket steps: sending, accepting, closing
    Detail = 8,   // everything else
};

// The unit's failure texts, in one place.
namespace text {
inline constexpr const char* kSendAborted = "Socket send aborted";
inline constexpr const char* kReadLnAborted = "Socket readln aborted";
inline constexpr const char* kReadLnTimedOut = "Socket readln timed out: no line within TimeOut";
inline constexpr const char* kReceiveTimedOut = "Socket receive timed out: no data within TimeOut";
// ReadLn found no line end within one buffer and closed the connection.
inline constexpr const char* kLineTooLong = "Line too long: no line end within 65536 bytes";
inline constexpr const char* kAlreadyConnected = "Already connected";
inline constexpr const char* kNullRemoteAddress = "Null Remote Address";
inline constexpr const char* kConnectionTimedOut = "Connection Timed out";
inline constexpr const char* kConnectionCanceled = "Connection Canceled";
inline constexpr const char* kConnectionFailed = "Connection Failed";
inline constexpr const char* kLookupTimedOut = "Host Lookup Timed Out";
inline constexpr const char* kLookupCanceled = "Host Lookup Canceled";
inline constexpr const char* kLookupFailed = "Host Lookup Failed";
inline constexpr const char* kNotConnected = "Not Connected";
inline constexpr const char* kAcceptingCanceled = "Accepting Canceled";
inline constexpr const char* kDataConnectionFailed = "Error creating Data Connection";
inline constexpr const char* kInitializationFailed = "Initializaton of windows sockets failed";
inline constexpr const char* kNoTimer = "No Timer";
// The start of the ESockError of a failed TLS handshake; the reason follows.
inline constexpr const char* kTlsFailed = "TLS handshake failed: ";
inline constexpr const char* kTlsTimedOut = "TLS handshake timed out";
inline constexpr const char* kTlsCanceled = "TLS handshake canceled";
// The ESockError when bytes arrived before the handshake began: the peer
// sent them unprotected, and nothing may read them as if TLS had.
inline constexpr const char* kDataBeforeTls = "TLS refused: the server sent data before the TLS handshake";
} // namespace text

// Size of the component's shared work area; one block of a transfer.
constexpr int kBufferSize = 65536;
// While a transfer moves data without waiting, it pumps messages at most
// this often (milliseconds); the window still answers well within 50 ms.
constexpr int kHotPumpIntervalMs = 5;
// TCP keep-alive as KeepConnectionAlive sets it: NAT tables and firewalls
// commonly forget a silent connection after a few minutes, so the first
// probe goes out after a minute and a dead peer is noticed a minute later.
constexpr int kKeepAliveIdleSeconds = 60;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 6;
// The socket handle that means "no socket".
constexpr std::uint16_t kNoSocket = 65535;

// A timer with a hidden target of its own: while Enabled, Interval is not 0
// and OnTimer is assigned, OnTimer is called every Interval milliseconds.
// An exception of OnTimer goes to Application.HandleException (ToApplication).
class TThreadTimer : public TComponent {
public:
    explicit TThreadTimer(TComponent* owner);
    ~TThreadTimer() override;

    bool Enabled() const { return m_enabled; }
    // Acts only on a change, so a running countdown is not restarted.
    void SetEnabled(bool value);
    std::uint32_t Interval() const { return m_interval; }
    void SetInterval(std::uint32_t value);
    const TNotifyEvent& OnTimer() const { return m_onTimer; }
    // Always restarts the countdown.
    void SetOnTimer(TNotifyEvent value);

    platform::HWND WindowHandle() const { return m_windowHandle; }

protected:
    virtual void FireTimer();

private:
    static platform::LRESULT TimerWindowProc(platform::HWND window, platform::UINT message, platform::WPARAM wParam,
                                             platform::LPARAM lParam);
    void UpdateTimer();

    bool m_enabled = true;
    std::uint32_t m_interval = 1000;
    TNotifyEvent m_onTimer;
    platform::HWND m_windowHandle = 0;
};

class TVazadezuv : public TComponent {
public:
    explicit TVazadezuv(TComponent* owner);
    ~TVazadezuv() override;

    // Connecting and disconnecting.
    virtual void Connect();
    virtual void Disconnect();
    void ResolveRemoteHost();
    void CheckConnection();

    // Lines and blocks.
    void SendBuffer(const char* Data, std::uint16_t Len);
    void Write(const std::string& S);
    void Writeln(const std::string& S);
    std::string Read(std::uint16_t Count);
    std::string ReadLn();
    virtual std::string Transaction(const std::string& Cmd);
    void ClearInput();

    // Files and streams.
    void SendFile(const std::string& FileName);
    void SendStream(platform::TStream& Stream);
    void AppendFile(const std::string& FileName);
    void CaptureFile(const std::string& FileName);

    // TLS (TVazadezuvTls.cpp). StartTls switches the connected socket to TLS
    // and waits for the handshake, bounded by TimeOut: ESockError with the
    // reason when it fails (a refused certificate included), ETimeOutError
    // or EAbortError when it does not end. A byte that waits before the
    // handshake, read ahead or in the socket, closes the connection and
    // raises ESockError(text::kDataBeforeTls). From then on every read and
    // write goes through the session, and closing sends its close-notify.
    void StartTls(const TlsClientOptions& Options);
    bool TlsActive() const;
    // The session's protocol version ("TLSv1.3"); "" without TLS.
    std::string TlsVersion() const;
    // Whether the handshake resumed the session Options.ResumeFrom offered.
    bool TlsSessionReused() const;
    // The SHA-256 fingerprint ("AB:CD:...") of the certificate the peer
    // showed in the last handshake, also one that was refused; "" when none
    // was shown.
    std::string TlsPeerFingerprint() const;
    // The last notification closed a TLS stream that the peer cut without
    // its close-notify: what came may be incomplete.
    bool TlsStreamCut() const;
    // Sends the close-notify now; with WaitForPeer also waits, within
    // TimeOut (or a few seconds when it is 0), for the peer's, so that a
    // peer that stops reading when the connection closes has read all that
    // was sent. Nothing is raised: the close follows either way.
    void ShutdownTls(bool WaitForPeer);

    // Keeps a connection that may be silent for long known to the network
    // between: TCP keep-alive probes after kKeepAliveIdleSeconds without
    // traffic, every kKeepAliveIntervalSeconds, the connection lost after
    // kKeepAliveProbes unanswered ones. False when the socket refused it.
    bool KeepConnectionAlive();
    // Listening for one incoming connection.
    void Listen(bool WaitForAccept);
    virtual std::uint16_t Accept();
    // Accept, and then the connection taken becomes this component's socket
    // and the listener is closed; true. With `onlyFrom`, a connection from
    // another host is closed instead, the listener kept and AsyncDone
    // cleared, so that a wait for the next connection can go on; false.
    bool AcceptOnlyFrom(const sockaddr_storage* onlyFrom);
    std::string GetPortAddress();
    std::string GetPortNumbers();
    // The address and port the socket is bound to: "127.0.0.1", "::1" (an
    // IPv6 address may carry its zone, "fe80::1%eth0"); for a socket not
    // bound yet, the any address and 0.
    std::string LocalAddressText() const;
    std::uint16_t LocalPort() const;

    // Core.
    void StatusMessage(std::uint8_t Level, const std::string& S);
    void StatusMessage(Report Level, const std::string& S) { StatusMessage(static_cast<std::uint8_t>(Level), S); }
    std::string GetErrorMessage(std::uint16_t ErrNo);
    void CheckSocketError(std::uint16_t Ignore);
    void Cancel();
    virtual void Abort();
    // Whether bytes wait to be read: read ahead already, or in the socket.
    bool DataAvailable();
    void RequestCloseSocket();
    // Closing lets data still queued for the peer go out, instead of the
    // abortive close (a reset) the socket may have been set to.
    void DrainOnClose();
    // Whether the connection is open and idle: nothing read ahead, no byte
    // in the socket, and no end or error to tell, so a read now would
    // block. Takes nothing and never waits.
    bool NothingWaiting();

    // Reading ahead. A line read takes a whole block from the socket and
    // keeps what follows the line for the next read; every read of the
    // component takes those bytes first.
    //
    // Bytes read ahead and not taken yet.
    std::size_t BufferedBytes() const;
    // Without waiting: what has arrived up to and with the next line end, or
    // all that has arrived when no line end has come, at most one block.
    // Reads one block from the socket when nothing is read ahead. Empty when
    // nothing waits; valid until the next read.
    std::string_view TakeLinePiece();
    // The first byte waiting to be read, left where it is; -1 when none.
    int PeekFirstByte();
    // The target's message handler; called by the socket window procedure.
    void HandleSocketMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);

    // Published properties.
    std::string Host;
    std::int32_t Port = 0;
    std::int32_t TimeOut = 0;
    std::int32_t ReportLevel = 0;
    // What a handler's exception does (EventPolicy, socket/Events.h) is said
    // beside each event.
    TNotifyEvent OnConnect;          // Swallow: raised while a notification is handled
    TNotifyEvent OnDisconnect;       // Propagate, with a fresh socket made; a close seen in a notification drops it
    TNotifyEvent OnConnectionFailed; // Propagate: replaces the connect's failure
    THandlerEvent OnInvalidHost;     // Propagate: ends the connect
    TOnHostResolved OnHostResolved;  // Propagate: ends the connect or look-up
    TOnStatus OnStatus;              // Swallow: a report never changes the operation

    // Public properties used through the FTP component and its data socket.
    std::string Proxy;
    std::int32_t ProxyPort = 0;
    // The local address Listen binds: every interface unless set.
    std::string ListenAddress = "0.0.0.0";
    TOnErrorEvent OnError;              // Propagate: replaces the ESockError
    THandlerEvent OnConnectionRequired; // Propagate: ends the operation
    TNotifyEvent OnPacketSent;          // Propagate: ends the transfer
    TNotifyEvent OnPacketRecvd;         // Propagate: ends the transfer
    // Every byte a file transfer moves (CaptureFile, AppendFile, SendFile,
    // SendStream), in order, as it is written to the file or read from it
    // to be sent: a caller computes a checksum while the data streams.
    TBytesMovedEvent OnBytesMoved; // Propagate: ends the transfer
    // The most bytes a second a file transfer moves, counted from its start;
    // 0 for no limit. A transfer ahead of it waits in the pump, receiving
    // or sending nothing, until time has earned its next bytes.
    std::int64_t RateLimit = 0;
    // A socket for one connection, as each data connection of the FTP
    // component is: once closed it holds no socket (SocketHandle is
    // kNoSocket) where a reusable component is given a fresh one at once,
    // and its receives and sends report "not connected", as they would on
    // that fresh socket. Saves making and closing a socket that nothing
    // would use.
    bool OneConnection = false;

    // Public fields.
    bool Connected = false;
    std::int16_t ReplyNumber = 0;
    std::string LastReply;
    std::int64_t BytesSent = 0;
    std::int64_t BytesTotal = 0;
    std::int64_t BytesRecvd = 0;
    std::uint16_t SocketHandle = kNoSocket;

    // State the FTP component and tests read.
    bool Canceled = false;
    bool TimedOut = false;
    bool AsyncDone = false;
    bool LastEventOk = true;
    // The error the last notification carried (0 when LastEventOk), e.g.
    // kTlsTruncated on the close of a TLS stream cut without a close-notify.
    std::uint16_t LastEventError() const { return m_lastEventError; }
    // Whether the peer reset the connection, as a receive (LastErrorNo) or
    // the last notification said.
    bool ConnectionReset() const;
    bool ShuttingDown = false;
    std::int32_t LastErrorNo = 0;
    std::string LastStatus;
    // The peer's address (after Connect and Accept; after Listen, the address
    // bound). RemoteSockAddr holds it in either family; RemoteAddress is its
    // IPv4 form, as it always was, and all zero for an IPv6 peer.
    sockaddr_in RemoteAddress {};
    sockaddr_storage RemoteSockAddr {};
    // RemoteSockAddr in its usual text form: "127.0.0.1", "::1".
    std::string RemoteAddressText() const;
    platform::HWND WindowHandle = 0;
    TThreadTimer* Timer = nullptr;
    platform::TStringList* WinsockInfo = nullptr;

    // Unpublished hooks.
    TNotifyEvent OnReadReady; // Swallow: raised while a notification is handled
    TNotifyEvent OnAccept;    // Swallow: raised while a notification is handled

    // Whether a blocking operation of this component is waiting (in a pump
    // a handler or a timer may run from).
    bool Waiting() const { return m_waitDepth > 0; }
    // Number of components that started the socket services.
    static std::int32_t SocketRefCount();

    // After a Cancel: clears Canceled and raises EAbortError with the
    // operation's text. Does nothing when the component was not cancelled.
    void RaiseIfCanceled(const char* operationText);

    // Arms the component's time-out timer for as long as it lives and
    // disarms it when it goes, however the scope ends. Components built on
    // this one arm the timer of a socket they own with it.
    class TimeOutScope {
    public:
        enum class Start : std::uint8_t {
            KeepRunning, // a countdown already running goes on
            Afresh,      // the countdown starts again from now
        };
        enum class Bound : std::uint8_t {
            Whole,   // TimeOut bounds the whole wait
            Silence, // each block moved starts the countdown again
        };
        TimeOutScope(TVazadezuv& socket, Start start, Bound bound);
        ~TimeOutScope();
        TimeOutScope(const TimeOutScope&) = delete;
        TimeOutScope& operator=(const TimeOutScope&) = delete;

    private:
        friend class TVazadezuv;
        TVazadezuv& m_socket;
        TimeOutScope* m_outer;
        Bound m_bound;
    };

protected:
    void TimerOn();
    void TimerOff();
    void TimerTriggered(TComponent* Sender);
    // Starts the countdown again from now, also when it is running.
    void RestartTimer();
    bool SendBlock(int n);
    // At most `most` bytes (at least 1, at most kBufferSize); through
    // `splice` when it is given and usable.
    int ReceiveBlock(platform::TStream& file, int most = kBufferSize,
                     platform::winsock::SpliceToFile* splice = nullptr);
    // Whether a receive loop may splice the data into its file: a plain
    // socket, no rate limit and no OnBytesMoved, which must see the bytes.
    bool MaySplice() const;
    class RatePacer;
    int WaitForAllowance(RatePacer& pacer, int most = kBufferSize);
    int SendRest(const char* data, int length, int& remaining);
    // ws::Recv and ws::Send on SocketHandle; on a closed OneConnection
    // component they fail with WSAENOTCONN.
    int RecvSocket(char* buffer, int length, int flags);
    int SendSocket(const char* data, int length);

    // The one way a blocking operation waits. Each pass first tests the ends
    // the operation names, then runs its step: the step does what can be
    // done without waiting and says whether the goal holds (Done), whether
    // the connection turned out closed (Closed), whether to go round at once
    // (Again, or Moved while a pump is not due) or whether to wait (Pump),
    // which spends the pass as `pace` says. A bound above 0 milliseconds limits the
    // waiting: it is tested before each wait. Exceptions from the step pass through.
    // Moved: data moved and more may follow at once; the pass pumps only
    // when the last pump is kHotPumpIntervalMs old, so a transfer spends its
    // system calls on data while the window still gets its turn.
    enum class Pass : std::uint8_t { Done, Closed, Again, Pump, Moved };
    enum class WaitEnds : std::uint8_t {
        None = 0,
        Cancel = 1,     // Canceled is set
        TimeOut = 2,    // TimedOut is set
        EventError = 4, // a notification came with an error (LastEventOk false)
    };
    friend constexpr WaitEnds operator|(WaitEnds a, WaitEnds b)
    {
        return static_cast<WaitEnds>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
    }
    friend constexpr bool Has(WaitEnds set, WaitEnds end)
    {
        return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(end)) != 0;
    }
    enum class WaitEnd : std::uint8_t { Goal, Closed, Canceled, TimedOut, EventError, Deadline };
    enum class Pace : std::uint8_t {
        Pump,     // dispatch messages; the pump sleeps while none come
        Writable, // dispatch nothing: block until the socket takes data
    };
    // `step` returns Pass, or bool (true: Done, false: Pump).
    template <typename Step>
    WaitEnd WaitFor(Step&& step, WaitEnds ends, Pace pace, std::int64_t boundMs = 0);

    // A block moved: under a Silence time-out the countdown starts again.
    void NoteBlockMoved();

    // The shared work area: chunks to send, peeked and received data.
    char Buffer[kBufferSize + 1] = {};

private:
    // Why a look-up gave no address.
    enum class LookupEnd : std::uint8_t { Resolved, Failed, TimedOut, Canceled };
    LookupEnd LookUpRemoteHost();
    bool EndedBy(WaitEnds ends, WaitEnd& why) const;
    void SpendIdlePass(Pace pace, const Deadline& deadline);
    bool PumpDue() const;
    Pass AfterBlock(int got);

    // The read-ahead: bytes [m_aheadStart, m_aheadEnd) of m_readAhead came
    // from socket m_aheadSocket; for any other socket nothing is read ahead.
    int FillReadAhead();
    const char* AheadData() const { return m_readAhead.get() + m_aheadStart; }
    void TakeAhead(std::size_t n);
    void DropReadAhead();
    void PostDeferredClose();

    void InitWinsock();
    void OpenFreshSocket();
    static platform::LRESULT SocketWindowProc(platform::HWND window, platform::UINT message, platform::WPARAM wParam,
                                              platform::LPARAM lParam);

    // Connecting: one attempt per address, in the resolver's order.
    enum class Attempt : std::uint8_t { Connected, Failed, Ended };
    Attempt ConnectAttempt(const sockaddr_storage& address, bool last, std::int64_t boundMs);
    void SetRemote(const sockaddr_storage& address);
    // Makes SocketHandle a fresh socket of `family` when it is not one
    // already (or `always`); false, with the old socket kept, when none
    // could be made.
    bool UseFreshSocket(int family, bool always);

    bool m_destroying = false; // no OnStatus or OnDisconnect from here on
    platform::winsock::HostAddresses* m_hostAddresses = nullptr;
    // What the last look-up gave; whether it came from the resolver (each
    // attempt is reported then) or from an address literal.
    std::vector<sockaddr_storage> m_addresses;
    bool m_addressesResolved = false;
    std::uint16_t m_lastEventError = 0; // the error of the last notification
    platform::winsock::HANDLE m_lookup = 0;
    platform::winsock::WSAData m_winsockData;
    TimeOutScope* m_timeOut = nullptr; // the innermost scope arming the timer
    MonotonicClock::time_point m_lastPump {};
    int m_waitDepth = 0; // waits running on this component (WaitFor)

    std::unique_ptr<char[]> m_readAhead;
    std::size_t m_aheadStart = 0;
    std::size_t m_aheadEnd = 0;
    std::uint16_t m_aheadSocket = kNoSocket;
    // The peer closed while bytes were still read ahead: its FD_CLOSE (this
    // notification) is posted again once they have been taken.
    bool m_closeDeferred = false;
    platform::LPARAM m_deferredClose = 0;
};

template <typename Step>
TVazadezuv::WaitEnd TVazadezuv::WaitFor(Step&& step, WaitEnds ends, Pace pace, std::int64_t boundMs)
{
    const Deadline deadline(boundMs);
    // Counts the waits running on this component, however they end.
    struct WaitDepth {
        explicit WaitDepth(int& depth)
            : m_depth(++depth)
        {
        }
        ~WaitDepth() { --m_depth; }
        WaitDepth(const WaitDepth&) = delete;
        WaitDepth& operator=(const WaitDepth&) = delete;
        int& m_depth;
    };
    const WaitDepth depth(m_waitDepth);
    for (;;) {
        WaitEnd why {};
        if (EndedBy(ends, why))
            return why;
        Pass pass;
        if constexpr (std::is_same_v<std::invoke_result_t<Step&>, bool>)
            pass = step() ? Pass::Done : Pass::Pump;
        else
            pass = step();
        if (pass == Pass::Done)
            return WaitEnd::Goal;
        if (pass == Pass::Closed)
            return WaitEnd::Closed;
        if (pass == Pass::Pump || (pass == Pass::Moved && PumpDue())) {
            if (deadline.Passed())
                return WaitEnd::Deadline;
            SpendIdlePass(pace, deadline);
        }
    }
}

// The N-th field of S (counted from 1), fields being separated by Separator.
std::string ExtractField(const std::string& S, char Separator, std::int32_t N);

// A SHA-256 fingerprint as TLS options and TlsPeerFingerprint write it
// ("AB:CD:..."), from hex with or without colons, in either case; "" when
// `text` is no fingerprint of any length.
std::string NormalizeFingerprint(const std::string& text);

// "10061:Connection refused" for an error number, as GetErrorMessage words it.
std::string ErrorMessageText(std::uint16_t ErrNo);

// "220 ready" -> 220; "abc" -> 0; digits beyond 16 bits -> see definition.
std::int16_t ParseReplyNumber(const std::string& line);

} // namespace doziz
