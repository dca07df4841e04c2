#include "socket/Doziz.h"

#include "platform/Forms.h"

#include <algorithm>

namespace doziz {

namespace ws = platform::winsock;

namespace {

void Fire(const TNotifyEvent& event, TComponent* sender)
{
    if (event)
        event(sender);
}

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
                Fire(OnPacketSent, this);
                NoteBlockMoved();
            }
            return Pass::Pump; // also after the last piece: an Abort gets its chance
        },
        WaitEnds::Cancel, Pace::Pump);
    return end != WaitEnd::Closed;
}

// Receives one block into `file`, counting it and raising OnPacketRecvd.
// Returns what the receive call returned.
int TVazadezuv::ReceiveBlock(platform::TStream& file)
{
    const int got = ws::Recv(SocketHandle, Buffer, kBufferSize, 0);
    if (got > 0) {
        file.Write(Buffer, got);
        BytesRecvd += got;
        Fire(OnPacketRecvd, this);
        NoteBlockMoved();
    }
    return got;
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
    WaitFor(
        [&] {
            if (!Connected)
                return true;
            if (ReceiveBlock(file) < 0)
                CheckSocketError(ws::WSAEWOULDBLOCK);
            return false;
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
        WaitFor(
            [&] {
                const int got = ReceiveBlock(file);
                if (got > 0)
                    return false;
                if (got == 0)
                    return true; // the peer has closed
                LastErrorNo = ws::WSAGetLastError();
                if (LastErrorNo == ws::WSAENOTCONN)
                    return true;
                CheckSocketError(ws::WSAEWOULDBLOCK);
                return false;
            },
            WaitEnds::Cancel, Pace::Pump);
    }
    RaiseIfCanceled(text::kSendAborted);
}

} // namespace doziz
