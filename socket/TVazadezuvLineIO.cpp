#include "socket/Doziz.h"

#include "platform/Forms.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace doziz {

namespace ws = platform::winsock;

// One send call for what remains of the `length` bytes at `data`, counted
// off `remaining`. Returns what the call sent: 0 when it took nothing, below
// 0 when it would have blocked; any other failure raises.
int TVazadezuv::RecvSocket(char* buffer, int length, int flags)
{
    if (OneConnection && SocketHandle == kNoSocket) {
        ws::WSASetLastError(ws::WSAENOTCONN);
        return ws::SOCKET_ERROR;
    }
    return ws::Recv(SocketHandle, buffer, length, flags);
}

int TVazadezuv::SendSocket(const char* data, int length)
{
    if (OneConnection && SocketHandle == kNoSocket) {
        ws::WSASetLastError(ws::WSAENOTCONN);
        return ws::SOCKET_ERROR;
    }
    return ws::Send(SocketHandle, data, length, 0);
}

int TVazadezuv::SendRest(const char* data, int length, int& remaining)
{
    const int sent = SendSocket(data + (length - remaining), remaining);
    if (sent > 0)
        remaining -= sent;
    else if (sent < 0)
        CheckSocketError(ws::WSAEWOULDBLOCK);
    return sent;
}

void TVazadezuv::SendBuffer(const char* Data, std::uint16_t Len)
{
    StatusMessage(Report::Socket, "Sending Buffer");
    TimeOutScope timeOut(*this, TimeOutScope::Start::KeepRunning, TimeOutScope::Bound::Whole);
    RaiseIfCanceled(text::kSendAborted);
    if (Len == 0)
        Len = static_cast<std::uint16_t>(::strnlen(Data, 65535));
    int remaining = Len;
    // When the peer's receive window is full the wait blocks for room
    // without dispatching messages, so TimeOut bounds it directly.
    const WaitEnd end = WaitFor(
        [&] {
            if (remaining == 0)
                return Pass::Done;
            const int sent = SendRest(Data, Len, remaining);
            if (sent == 0)
                return Pass::Done;
            return sent > 0 ? Pass::Again : Pass::Pump;
        },
        WaitEnds::Cancel, Pace::Writable, TimeOut);
    if (end == WaitEnd::Deadline)
        throw EAbortError(text::kSendAborted);
    RaiseIfCanceled(text::kSendAborted);
}

void TVazadezuv::Write(const std::string& S)
{
    StatusMessage(Report::Detail, "Write");
    // The text goes out up to its first zero byte. Longer texts than one
    // 16-bit length can state go out whole, in pieces of at most 65,535.
    const std::size_t length = std::min(S.size(), std::strlen(S.c_str()));
    std::size_t offset = 0;
    do {
        const std::size_t piece = std::min<std::size_t>(length - offset, 65535);
        std::memcpy(Buffer, S.data() + offset, piece);
        Buffer[piece] = '\0';
        if (piece > 0 || length == 0)
            SendBuffer(Buffer, static_cast<std::uint16_t>(piece));
        offset += piece;
    } while (offset < length);
}

void TVazadezuv::Writeln(const std::string& S)
{
    StatusMessage(Report::Detail, "Writeln");
    Write(S + "\r\n");
}

std::string TVazadezuv::Read(std::uint16_t Count)
{
    StatusMessage(Report::Detail, "Read( " + std::to_string(Count) + " )");
    int count = Count;
    if (count == 0) {
        // What was read ahead, and what waits in the socket up to one block.
        const int ahead = static_cast<int>(BufferedBytes());
        int got = 0;
        if (ahead < kBufferSize) {
            got = RecvSocket(Buffer, kBufferSize - ahead, ws::WS_MSG_PEEK);
            if (got < 0)
                CheckSocketError(ws::WSAEWOULDBLOCK);
        }
        count = ahead + (got > 0 ? got : 0);
    } else {
        const WaitEnd end = WaitFor(
            [&] {
                const int ahead = static_cast<int>(BufferedBytes());
                if (ahead >= count)
                    return Pass::Done;
                const int got = RecvSocket(Buffer, kBufferSize, ws::WS_MSG_PEEK);
                if (got >= count - ahead)
                    return Pass::Done;
                if (got == 0)
                    return Pass::Closed;
                if (got < 0)
                    CheckSocketError(ws::WSAEWOULDBLOCK);
                return Pass::Pump;
            },
            WaitEnds::Cancel, Pace::Pump);
        if (end == WaitEnd::Closed)
            return {};
    }
    RaiseIfCanceled(text::kSendAborted);
    if (count == 0)
        return {};
    const std::size_t fromAhead = std::min<std::size_t>(static_cast<std::size_t>(count), BufferedBytes());
    std::string data(AheadData(), fromAhead);
    TakeAhead(fromAhead);
    const int rest = count - static_cast<int>(fromAhead);
    if (rest == 0)
        return data;
    const int got = RecvSocket(Buffer, rest, 0);
    if (got < 0) {
        CheckSocketError(ws::WSAEWOULDBLOCK);
        return data;
    }
    data.append(Buffer, static_cast<std::size_t>(got));
    return data;
}

std::string TVazadezuv::ReadLn()
{
    StatusMessage(Report::Detail, "ReadLn");
    TimeOutScope timeOut(*this, TimeOutScope::Start::KeepRunning, TimeOutScope::Bound::Whole);
    std::string line;
    const WaitEnd end = WaitFor(
        [&] {
            if (line.size() == static_cast<std::size_t>(kBufferSize)) {
                // No line end within one buffer: not a line of this protocol.
                // The rest of it would be read as the next line, and every
                // line after it one off, so the connection is closed and the
                // caller gets a clear error.
                RequestCloseSocket();
                throw ESockError(text::kLineTooLong, FailureKind::Protocol);
            }
            if (BufferedBytes() == 0) {
                const int got = FillReadAhead();
                if (got == 0)
                    return Pass::Closed;
                if (got < 0) {
                    LastErrorNo = ws::WSAGetLastError();
                    if (LastErrorNo == ws::WSAENOTCONN)
                        return Pass::Closed;
                    CheckSocketError(ws::WSAEWOULDBLOCK);
                    return Pass::Pump;
                }
            }
            // A line end is looked for only within one buffer's length.
            std::size_t n = std::min(BufferedBytes(), static_cast<std::size_t>(kBufferSize) - line.size());
            const void* lf = std::memchr(AheadData(), '\n', n);
            if (lf)
                n = static_cast<std::size_t>(static_cast<const char*>(lf) - AheadData()) + 1;
            line.append(AheadData(), n);
            TakeAhead(n);
            return lf ? Pass::Done : Pass::Again;
        },
        WaitEnds::Cancel | WaitEnds::TimeOut, Pace::Pump);
    if (end == WaitEnd::Closed)
        return {};
    RaiseIfCanceled(text::kReadLnAborted);
    if (end == WaitEnd::TimedOut) {
        // The timer's Abort cancels a plain component, which raised above.
        // One whose Abort leaves this wait running ends it here instead.
        RequestCloseSocket();
        throw ETimeOutError(text::kReadLnTimedOut);
    }
    return line;
}

std::string_view TVazadezuv::TakeLinePiece()
{
    if (BufferedBytes() == 0 && FillReadAhead() <= 0)
        return {};
    const char* data = AheadData();
    std::size_t n = BufferedBytes();
    if (const void* lf = std::memchr(data, '\n', n))
        n = static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
    TakeAhead(n); // the bytes stay where they are until the next read
    return { data, n };
}

int TVazadezuv::PeekFirstByte()
{
    if (BufferedBytes() > 0)
        return static_cast<unsigned char>(*AheadData());
    char first = 0;
    if (RecvSocket(&first, 1, ws::WS_MSG_PEEK) != 1)
        return -1;
    return static_cast<unsigned char>(first);
}

// One receive call into the empty read-ahead.
int TVazadezuv::FillReadAhead()
{
    if (!m_readAhead)
        m_readAhead = std::make_unique<char[]>(kBufferSize);
    DropReadAhead();
    const int got = RecvSocket(m_readAhead.get(), kBufferSize, 0);
    if (got > 0) {
        m_aheadSocket = SocketHandle;
        m_aheadEnd = static_cast<std::size_t>(got);
    } else {
        PostDeferredClose();
    }
    return got;
}

std::size_t TVazadezuv::BufferedBytes() const
{
    return m_aheadSocket == SocketHandle ? m_aheadEnd - m_aheadStart : 0;
}

void TVazadezuv::TakeAhead(std::size_t n)
{
    if (n == 0)
        return;
    m_aheadStart += n;
    if (m_aheadStart < m_aheadEnd)
        return;
    m_aheadStart = m_aheadEnd = 0;
    PostDeferredClose();
}

// A close put off while bytes waited comes back once they are all taken:
// nothing read ahead, and a receive call that found the socket empty.
void TVazadezuv::PostDeferredClose()
{
    if (!m_closeDeferred || BufferedBytes() > 0)
        return;
    m_closeDeferred = false;
    platform::PostMessage(WindowHandle, platform::WM_SOCKETEVENT, SocketHandle, m_deferredClose);
}

// Forgets what was read ahead (of this socket or of one closed since).
void TVazadezuv::DropReadAhead()
{
    if (BufferedBytes() > 0)
        TakeAhead(BufferedBytes());
    m_aheadStart = m_aheadEnd = 0;
    m_aheadSocket = kNoSocket;
}

std::string TVazadezuv::Transaction(const std::string& Cmd)
{
    StatusMessage(Report::Detail, "Transaction");
    ReplyNumber = 0;
    Writeln(Cmd);
    LastReply = ReadLn();
    if (!LastReply.empty()) {
        StatusMessage(Report::Protocol, LastReply);
        ReplyNumber = ParseReplyNumber(LastReply);
    }
    return LastReply;
}

void TVazadezuv::ClearInput()
{
    StatusMessage(Report::Detail, "Clearing Input");
    DropReadAhead();
    static thread_local char scratch[kBufferSize];
    RecvSocket(scratch, kBufferSize, 0);
}

// "227 Entering Passive Mode (10,0,0,1,4,1)", ',', 6 -> "1)"
// "DELE a.txt", ' ', 1 -> "DELE"
// "a,,b", ',', 2 -> ""
std::string ExtractField(const std::string& S, char Separator, std::int32_t N)
{
    std::string field;
    std::int64_t count = 0;
    for (const char c : S) {
        if (c == Separator) {
            ++count;
            if (count >= N)
                break;
        } else if (count == static_cast<std::int64_t>(N) - 1) {
            field.push_back(c);
        }
    }
    return field;
}

// "220 Service ready" -> 220
// "  220 indented"    -> 0 (no leading digit)
// "99999 too large"   -> 32767
// Up to ten leading digits are read; a value beyond the 16-bit signed range
// is saturated to 32767, so a garbage code still counts as a high number
// (above every success range) instead of wrapping into an arbitrary one.
std::int16_t ParseReplyNumber(const std::string& line)
{
    const std::size_t run = std::min<std::size_t>(platform::DecimalDigitRun(line), 10);
    if (run == 0)
        return 0;
    // Ten digits always fit 64 bits.
    const std::int64_t value = platform::ParseDecimal(std::string_view(line).substr(0, run)).value_or(0);
    return static_cast<std::int16_t>(std::min<std::int64_t>(value, std::numeric_limits<std::int16_t>::max()));
}

} // namespace doziz
