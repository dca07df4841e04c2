#include "socket/Doziz.h"

#include "platform/Forms.h"
#include "socket/Events.h"

#include <algorithm>
#include <optional>

namespace doziz {

namespace ws = platform::winsock;

namespace {

// While a receive loop runs, a plain socket counts as readable only once a
// whole block waits or the peer has closed: on a fast link the loop then
// wakes once a block rather than once a segment, and a wake-up costs more
// than the block's copy. As the kernel enlarges the receive buffer during a
// fast transfer, the mark grows with it to kMaxMark, so that one wake-up
// finds several blocks; it stays at half the buffer at most, as a larger
// mark makes the kernel enlarge the buffer itself and clamp the receive
// window to the mark, which would slow a distant server. Fewer bytes are
// still taken at the pump's next pass, at most kIdleSliceMs later. A TLS
// socket keeps the default: a peer that has sent its close-notify waits for
// ours before it closes, so its last record would sit below the mark until
// that pass.
class BlockWakeUps {
public:
    // `handle` is the component's SocketHandle: the mark is put back only on
    // the socket it was set on, never on whatever a closed socket's number
    // has become since.
    BlockWakeUps(const std::uint16_t& handle, bool tls)
        : m_handle(handle)
        , m_socket(handle)
        , m_set(!tls && ws::SetReceiveLowWater(m_socket, kBufferSize, m_previous) == 0)
    {
    }
    ~BlockWakeUps()
    {
        int replaced = 0;
        if (m_set && m_handle == m_socket)
            ws::SetReceiveLowWater(m_socket, m_previous, replaced);
    }
    BlockWakeUps(const BlockWakeUps&) = delete;
    BlockWakeUps& operator=(const BlockWakeUps&) = delete;

    // After every block received; every kGrowEvery blocks the mark follows
    // the buffer, in whole blocks.
    void Moved()
    {
        if (!m_set || m_mark >= kMaxMark || ++m_blocks % kGrowEvery != 0)
            return;
        int buffer = 0;
        if (ws::GetReceiveBuffer(m_socket, buffer) != 0)
            return;
        const int mark = std::min(kMaxMark, buffer / 2 / kBufferSize * kBufferSize);
        int replaced = 0;
        if (mark > m_mark && ws::SetReceiveLowWater(m_socket, mark, replaced) == 0)
            m_mark = mark;
    }

private:
    static constexpr int kMaxMark = 4 * kBufferSize;
    static constexpr int kGrowEvery = 16;

    const std::uint16_t& m_handle;
    ws::SOCKET m_socket;
    int m_previous = 1;
    bool m_set;
    int m_mark = kBufferSize;
    int m_blocks = 0;
};

} // namespace

// Paces a transfer to at most `rate` bytes a second, counted from its start:
// bytes may move once the time since the start has earned them. A pass
// waits until at least a quantum (a fiftieth of a second's bytes, at most a
// block) is earned, so that a slow rate moves a few large pieces a second
// rather than a byte at every wake-up; the first quantum may go at once.
class TVazadezuv::RatePacer {
public:
    explicit RatePacer(std::int64_t rate)
        : m_rate(rate)
        , m_quantum(static_cast<int>(std::clamp<std::int64_t>(rate / 50, 1, kBufferSize)))
        , m_start(MonotonicClock::now())
    {
    }

    // How many bytes may move now, at most `most`; 0 when the transfer must
    // wait. Without a limit, `most`.
    int Allowance(int most) const
    {
        if (m_rate <= 0)
            return most;
        const std::chrono::duration<double> elapsed = MonotonicClock::now() - m_start;
        const double earned = static_cast<double>(m_rate) * elapsed.count() + m_quantum - static_cast<double>(m_moved);
        if (earned < std::min(m_quantum, most))
            return 0;
        return static_cast<int>(std::min<double>(earned, most));
    }

    void Moved(std::int64_t bytes) { m_moved += bytes; }

private:
    std::int64_t m_rate;
    int m_quantum;
    MonotonicClock::time_point m_start;
    std::int64_t m_moved = 0;
};

// Sends the first n bytes of Buffer, counting them and raising OnPacketSent
// after every send call that moved data, pumping messages between calls.
// Ends early on Canceled; returns false when a send call took nothing.
bool TVazadezuv::SendBlock(int n)
{
    int remaining = n;
    const WaitEnd end = WaitFor(
        [&] {
            if (remaining == 0)
                return Pass::Done;
            const int sent = SendRest(Buffer, n, remaining);
            if (sent == 0)
                return Pass::Closed;
            if (sent > 0) {
                BytesSent += sent;
                RaiseEvent<EventPolicy::Propagate>(OnPacketSent, this);
                NoteBlockMoved();
                // Also after the last piece a due pump gives an Abort its
                // chance; a piece short of the rest means the socket is full.
                return remaining == 0 ? Pass::Moved : Pass::Pump;
            }
            return Pass::Pump;
        },
        WaitEnds::Cancel, Pace::Pump);
    return end != WaitEnd::Closed;
}

// Receives one block into `file`, counting it and raising OnPacketRecvd:
// the bytes a line read took ahead first, else one receive call, which
// splices the bytes into the file where it can and else copies them
// through Buffer. Returns the bytes taken, or what the receive call
// returned.
int TVazadezuv::ReceiveBlock(platform::TStream& file, int most, ws::SpliceToFile* splice)
{
    if (std::size_t ahead = BufferedBytes(); ahead > 0) {
        ahead = std::min(ahead, static_cast<std::size_t>(most));
        file.Write(AheadData(), static_cast<std::int64_t>(ahead));
        RaiseEvent<EventPolicy::Propagate>(OnBytesMoved, AheadData(), ahead);
        TakeAhead(ahead);
        BytesRecvd += static_cast<std::int64_t>(ahead);
        RaiseEvent<EventPolicy::Propagate>(OnPacketRecvd, this);
        NoteBlockMoved();
        return static_cast<int>(ahead);
    }
    // A handler may have set OnBytesMoved since the loop began: from then
    // on the bytes pass through Buffer for it. The first block is copied
    // as before, so that a file that fits in it (most files of a folder)
    // costs no pipe. A socket or file that turns out unable to splice moved
    // nothing, and the receive takes over; so does a closed socket, which
    // the receive reports as it always did.
    int got = ws::SOCKET_ERROR;
    bool spliced = false;
    if (splice && splice->Usable() && !OnBytesMoved && SocketHandle != kNoSocket && BytesRecvd >= kBufferSize) {
        got = splice->Move(SocketHandle, most);
        spliced = got != ws::SOCKET_ERROR || splice->Usable();
    }
    if (!spliced)
        got = RecvSocket(Buffer, most, 0);
    if (got > 0) {
        if (!spliced) {
            file.Write(Buffer, got);
            RaiseEvent<EventPolicy::Propagate>(OnBytesMoved, static_cast<const char*>(Buffer),
                                               static_cast<std::size_t>(got));
        } else if (splice->Moved() == got) {
            StatusMessage(Report::Detail, "Splicing into the file");
        }
        BytesRecvd += got;
        RaiseEvent<EventPolicy::Propagate>(OnPacketRecvd, this);
        NoteBlockMoved();
    } else {
        PostDeferredClose();
    }
    return got;
}

bool TVazadezuv::MaySplice() const
{
    return !TlsActive() && RateLimit <= 0 && !OnBytesMoved;
}

// How a receive loop goes on after a block of `got` bytes. A full block: at
// once, pumping only when a pump is due. A short one emptied the socket, so
// the next read would block: the pump comes first, and a close or reset
// that came with the last bytes is handled before the next read.
TVazadezuv::Pass TVazadezuv::AfterBlock(int got)
{
    return got < kBufferSize ? Pass::Pump : Pass::Moved;
}

// Under a rate limit, waits in the pump until the pacer allows bytes to
// move and returns how many, at most `most`; a Cancel ends the wait with 0.
int TVazadezuv::WaitForAllowance(RatePacer& pacer, int most)
{
    int allowed = 0;
    WaitFor(
        [&] {
            allowed = pacer.Allowance(most);
            return allowed > 0;
        },
        WaitEnds::Cancel, Pace::Pump);
    return Canceled ? 0 : allowed;
}

void TVazadezuv::SendFile(const std::string& FileName)
{
    StatusMessage(Report::Detail, "SendFile");
    platform::TFileStream file(FileName, platform::FileMode::OpenRead);
    const std::int64_t size = file.Size();
    std::int64_t position = 0;
    RatePacer pacer(RateLimit);
    while (!Canceled && position < size) {
        const int n = static_cast<int>(file.Read(Buffer, WaitForAllowance(pacer)));
        if (n == 0)
            break; // the file shrank under us: what is left is sent
        position += n;
        pacer.Moved(n);
        RaiseEvent<EventPolicy::Propagate>(OnBytesMoved, static_cast<const char*>(Buffer), static_cast<std::size_t>(n));
        SendBlock(n);
    }
    RaiseIfCanceled(text::kSendAborted);
}

void TVazadezuv::SendStream(platform::TStream& Stream)
{
    StatusMessage(Report::Detail, "SendStream");
    if (!Canceled) {
        BytesSent = 0;
        BytesTotal = Stream.Size();
        std::int64_t position = Stream.Position();
        RatePacer pacer(RateLimit);
        // A start beyond the end sends nothing.
        while (position < BytesTotal && !Canceled) {
            const std::int64_t want = std::min<std::int64_t>(BytesTotal - position, kBufferSize);
            const int n = static_cast<int>(Stream.Read(Buffer, WaitForAllowance(pacer, static_cast<int>(want))));
            if (n == 0)
                break;
            position += n;
            pacer.Moved(n);
            RaiseEvent<EventPolicy::Propagate>(OnBytesMoved, static_cast<const char*>(Buffer),
                                               static_cast<std::size_t>(n));
            if (!SendBlock(n))
                return; // a send that took nothing ends the stream at once
        }
    }
    RaiseIfCanceled(text::kSendAborted);
}

void TVazadezuv::AppendFile(const std::string& FileName)
{
    StatusMessage(Report::Detail, "Append File");
    BytesRecvd = 0;
    platform::TFileStream file(FileName, platform::FileMode::OpenWrite);
    file.Seek(0, SEEK_END);
    BlockWakeUps wakeUps(SocketHandle, TlsActive() || RateLimit > 0);
    RatePacer pacer(RateLimit);
    std::optional<ws::SpliceToFile> splice;
    if (MaySplice())
        splice.emplace(file);
    WaitFor(
        [&] {
            if (!Connected)
                return Pass::Done;
            const int allowed = pacer.Allowance(kBufferSize);
            if (allowed == 0)
                return Pass::Pump;
            const int got = ReceiveBlock(file, allowed, splice ? &*splice : nullptr);
            if (got > 0) {
                wakeUps.Moved();
                pacer.Moved(got);
                return AfterBlock(got);
            }
            if (got < 0)
                CheckSocketError(ws::WSAEWOULDBLOCK);
            return Pass::Pump;
        },
        WaitEnds::Cancel, Pace::Pump);
    RaiseIfCanceled(text::kSendAborted);
}

void TVazadezuv::CaptureFile(const std::string& FileName)
{
    StatusMessage(Report::Detail, "CaptureFile");
    BytesRecvd = 0;
    // TimeOut bounds the silence between blocks, not the whole transfer.
    TimeOutScope timeOut(*this, TimeOutScope::Start::KeepRunning, TimeOutScope::Bound::Silence);
    {
        platform::TFileStream file(FileName, platform::FileMode::Create);
        BlockWakeUps wakeUps(SocketHandle, TlsActive() || RateLimit > 0);
        RatePacer pacer(RateLimit);
        std::optional<ws::SpliceToFile> splice;
        if (MaySplice())
            splice.emplace(file);
        WaitFor(
            [&] {
                const int allowed = pacer.Allowance(kBufferSize);
                if (allowed == 0)
                    return Pass::Pump;
                const int got = ReceiveBlock(file, allowed, splice ? &*splice : nullptr);
                if (got > 0) {
                    wakeUps.Moved();
                    pacer.Moved(got);
                    return AfterBlock(got);
                }
                if (got == 0)
                    return Pass::Done; // the peer has closed
                LastErrorNo = ws::WSAGetLastError();
                if (LastErrorNo == ws::WSAENOTCONN)
                    return Pass::Done;
                CheckSocketError(ws::WSAEWOULDBLOCK);
                return Pass::Pump;
            },
            WaitEnds::Cancel, Pace::Pump);
    }
    RaiseIfCanceled(text::kSendAborted);
}

} // namespace doziz
