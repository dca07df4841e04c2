#include "socket/Doziz.h"

#include "platform/Forms.h"
#include "socket/Events.h"

#include <algorithm>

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
    BlockWakeUps(ws::SOCKET socket, bool tls)
        : m_socket(socket)
        , m_set(!tls && ws::SetReceiveLowWater(socket, kBufferSize, m_previous) == 0)
    {
    }
    ~BlockWakeUps()
    {
        int replaced = 0;
        if (m_set)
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

    ws::SOCKET m_socket;
    int m_previous = 1;
    bool m_set;
    int m_mark = kBufferSize;
    int m_blocks = 0;
};

} // namespace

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
// the bytes a line read took ahead first, else one receive call. Returns
// the bytes taken, or what the receive call returned.
int TVazadezuv::ReceiveBlock(platform::TStream& file)
{
    if (const std::size_t ahead = BufferedBytes(); ahead > 0) {
        file.Write(AheadData(), static_cast<std::int64_t>(ahead));
        TakeAhead(ahead);
        BytesRecvd += static_cast<std::int64_t>(ahead);
        RaiseEvent<EventPolicy::Propagate>(OnPacketRecvd, this);
        NoteBlockMoved();
        return static_cast<int>(ahead);
    }
    const int got = ws::Recv(SocketHandle, Buffer, kBufferSize, 0);
    if (got > 0) {
        file.Write(Buffer, got);
        BytesRecvd += got;
        RaiseEvent<EventPolicy::Propagate>(OnPacketRecvd, this);
        NoteBlockMoved();
    } else {
        PostDeferredClose();
    }
    return got;
}

// How a receive loop goes on after a block of `got` bytes. A full block: at
// once, pumping only when a pump is due. A short one emptied the socket, so
// the next read would block: the pump comes first, and a close or reset
// that came with the last bytes is handled before the next read.
TVazadezuv::Pass TVazadezuv::AfterBlock(int got)
{
    return got < kBufferSize ? Pass::Pump : Pass::Moved;
}

void TVazadezuv::SendFile(const std::string& FileName)
{
    StatusMessage(Report::Detail, "SendFile");
    platform::TFileStream file(FileName, platform::FileMode::OpenRead);
    const std::int64_t size = file.Size();
    std::int64_t position = 0;
    while (!Canceled && position < size) {
        const int n = static_cast<int>(file.Read(Buffer, kBufferSize));
        if (n == 0)
            break; // the file shrank under us: what is left is sent
        position += n;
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
        // A start beyond the end sends nothing.
        while (position < BytesTotal && !Canceled) {
            const std::int64_t want = std::min<std::int64_t>(BytesTotal - position, kBufferSize);
            const int n = static_cast<int>(Stream.Read(Buffer, want));
            if (n == 0)
                break;
            position += n;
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
    BlockWakeUps wakeUps(SocketHandle, TlsActive());
    WaitFor(
        [&] {
            if (!Connected)
                return Pass::Done;
            const int got = ReceiveBlock(file);
            if (got > 0) {
                wakeUps.Moved();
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
        BlockWakeUps wakeUps(SocketHandle, TlsActive());
        WaitFor(
            [&] {
                const int got = ReceiveBlock(file);
                if (got > 0) {
                    wakeUps.Moved();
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
