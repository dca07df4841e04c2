#include "socket/Doziz.h"

#include "SocketTestKit.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>

using namespace doziz;
using sockettest::Connection;
using sockettest::ExceptionText;
using sockettest::PumpUntil;
using sockettest::ScriptedPeer;
using testsupport::BinaryBytes;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

std::string TempPath(const std::string& name)
{
    return testing::TempDir() + "taviro_socket_" + name;
}

int ReceiveLowWater(int socket)
{
    int mark = 0;
    socklen_t length = sizeof mark;
    return ::getsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &mark, &length) == 0 ? mark : -1;
}

int ReceiveBuffer(int socket)
{
    int buffer = 0;
    socklen_t length = sizeof buffer;
    return ::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &buffer, &length) == 0 ? buffer : -1;
}

} // namespace

TEST(Transfer, SendFileSendsEveryByteAndCountsThem)
{
    for (const std::size_t size : { std::size_t(0), std::size_t(100000), std::size_t(3 * 1024 * 1024 + 17) }) {
        SCOPED_TRACE(size);
        const std::string content = BinaryBytes(size);
        const std::string path = TempPath("send.bin");
        WriteFile(path, content);
        std::string got;
        {
            // The first socket of a component closes with a reset, which drops
            // unsent data: the server reads everything before the client closes.
            Connection c([&](ScriptedPeer& p) { p.ReadBytes(size, 10000).Close(); });
            int packets = 0;
            c.sock.OnPacketSent = [&](platform::TComponent* sender) {
                EXPECT_EQ(sender, &c.sock);
                ++packets;
            };
            c.sock.SendFile(path);
            EXPECT_EQ(c.sock.BytesSent, static_cast<std::int64_t>(size));
            EXPECT_EQ(packets == 0, size == 0);
            ASSERT_TRUE(PumpUntil([&] { return c.peer.Done(); }, 10000));
            got = c.peer.Received();
        }
        EXPECT_EQ(got.size(), content.size());
        EXPECT_TRUE(got == content);
    }
}

TEST(Transfer, SendStreamSendsFromTheStreamsPosition)
{
    const std::string content = BinaryBytes(5000);
    const std::string path = TempPath("stream.bin");
    WriteFile(path, content);
    std::string got;
    {
        Connection c([](ScriptedPeer& p) { p.ReadBytes(4000).Close(); });
        platform::TFileStream stream(path, platform::FileMode::OpenRead);
        stream.SetPosition(1000);
        c.sock.BytesSent = 77;
        c.sock.SendStream(stream);
        EXPECT_EQ(c.sock.BytesTotal, 5000);
        EXPECT_EQ(c.sock.BytesSent, 4000);

        // A position beyond the end sends nothing and ends.
        stream.SetPosition(9000);
        c.sock.SendStream(stream);
        EXPECT_EQ(c.sock.BytesSent, 0);
        ASSERT_TRUE(PumpUntil([&] { return c.peer.Done(); }));
        got = c.peer.Received();
    }
    EXPECT_EQ(got, content.substr(1000));
}

TEST(Transfer, CaptureFileReplacesAndAppendFileExtends)
{
    const std::string payload = BinaryBytes(200000);
    const std::string path = TempPath("capture.bin");
    WriteFile(path, "old contents that must go");
    {
        Connection c([&](ScriptedPeer& p) { p.Send(payload).Close(); });
        int blocks = 0;
        int markDuring = 0;
        c.sock.OnPacketRecvd = [&](platform::TComponent*) {
            ++blocks;
            markDuring = ReceiveLowWater(c.sock.SocketHandle);
        };
        c.sock.CaptureFile(path);
        EXPECT_EQ(c.sock.BytesRecvd, 200000);
        EXPECT_GE(blocks, 4);
        // Woken once a block while it runs; the socket's own mark again after.
        EXPECT_EQ(markDuring, kBufferSize);
        EXPECT_EQ(ReceiveLowWater(c.sock.SocketHandle), 1);
    }
    EXPECT_TRUE(ReadFile(path) == payload);

    const std::string head(300, 'h');
    WriteFile(path, head);
    {
        Connection c([&](ScriptedPeer& p) { p.Send(payload).Close(); });
        c.sock.AppendFile(path);
        EXPECT_EQ(c.sock.BytesRecvd, 200000);
        EXPECT_FALSE(c.sock.Connected);
    }
    EXPECT_TRUE(ReadFile(path) == head + payload);
}

TEST(Transfer, OnAFastLinkTheMarkGrowsWithTheReceiveBufferToFourBlocks)
{
    const std::string payload = BinaryBytes(16 * 1024 * 1024, 3);
    const std::string path = TempPath("grow.bin");
    for (const bool append : { false, true }) {
        SCOPED_TRACE(append ? "AppendFile" : "CaptureFile");
        WriteFile(path, "");
        Connection c([&](ScriptedPeer& p) { p.Send(payload).Close(); });
        int highest = 0;
        int aboveHalf = 0;
        c.sock.OnPacketRecvd = [&](platform::TComponent*) {
            const int mark = ReceiveLowWater(c.sock.SocketHandle);
            const int buffer = ReceiveBuffer(c.sock.SocketHandle);
            ASSERT_GT(buffer, 0);
            highest = std::max(highest, mark);
            // Beyond the first block, never above half the buffer: the
            // kernel would enlarge it and clamp the receive window.
            if (mark > kBufferSize && mark > buffer / 2)
                ++aboveHalf;
        };
        if (append)
            c.sock.AppendFile(path);
        else
            c.sock.CaptureFile(path);
        EXPECT_EQ(c.sock.BytesRecvd, static_cast<std::int64_t>(payload.size()));
        EXPECT_EQ(highest, 4 * kBufferSize) << "the kernel enlarges the buffer on loopback; the mark follows";
        EXPECT_EQ(aboveHalf, 0);
        EXPECT_EQ(ReceiveLowWater(c.sock.SocketHandle), 1);
        EXPECT_TRUE(ReadFile(path) == payload);
    }
}

TEST(Transfer, CaptureAndAppendTakeTheBytesALineReadTookAhead)
{
    const std::string payload = BinaryBytes(200000, 7);
    const std::string path = TempPath("ahead.bin");
    for (const bool append : { false, true }) {
        SCOPED_TRACE(append ? "AppendFile" : "CaptureFile");
        WriteFile(path, "");
        Connection c([&](ScriptedPeer& p) { p.Send("150 here\r\n" + payload).Close(); });
        ASSERT_EQ(c.sock.ReadLn(), "150 here\r\n");
        if (append)
            c.sock.AppendFile(path);
        else
            c.sock.CaptureFile(path);
        EXPECT_EQ(c.sock.BytesRecvd, 200000);
        EXPECT_TRUE(ReadFile(path) == payload);
    }
}

TEST(Transfer, ACaptureThatNeverWaitsStillPumpsMessages)
{
    // Every block is full and the next one is already there, so no read
    // would block; a slow writer (1 ms a block) makes the capture last. A
    // timer started at the first block must still tick long before the end.
    const std::size_t total = 4u * 1024u * 1024u;
    Connection c([&](ScriptedPeer& p) { p.Send(BinaryBytes(total, 5)).Close(); });
    TThreadTimer tick(nullptr);
    tick.SetEnabled(false);
    tick.SetInterval(1);
    std::int64_t bytesAtTick = -1;
    tick.SetOnTimer([&](platform::TComponent*) {
        if (bytesAtTick < 0)
            bytesAtTick = c.sock.BytesRecvd;
        tick.SetEnabled(false);
    });
    c.sock.OnPacketRecvd = [&](platform::TComponent*) {
        tick.SetEnabled(true);
        ::usleep(1000);
    };
    c.sock.CaptureFile(TempPath("paced.bin"));
    EXPECT_EQ(c.sock.BytesRecvd, static_cast<std::int64_t>(total));
    EXPECT_GT(bytesAtTick, 0);
    EXPECT_LT(bytesAtTick, static_cast<std::int64_t>(total / 2)) << "no pump while the data kept coming";
}

TEST(Transfer, MissingFilesFailBeforeAnyTraffic)
{
    Connection c([](ScriptedPeer& p) { p.WaitClientClose().Close(); });
    const std::string missing = TempPath("no/such/dir/file");
    EXPECT_THROW(c.sock.AppendFile(missing), platform::EFOpenError);
    EXPECT_THROW(c.sock.SendFile(missing), platform::EFOpenError);
    EXPECT_THROW(c.sock.CaptureFile(missing), platform::EFCreateError);
    EXPECT_EQ(c.sock.BytesRecvd, 0);
}

TEST(Transfer, CaptureFileTimeOutBoundsTheSilenceBetweenBlocks)
{
    // Blocks every 150 ms for a second, then silence.
    std::atomic<bool> release { false };
    Connection c([&](ScriptedPeer& p) {
        for (int i = 0; i < 7; ++i)
            p.Send("block").Sleep(150);
        p.Hold(3000, [&] { return release.load(); }).Close();
    });
    c.sock.TimeOut = 400;
    const std::string path = TempPath("silent.bin");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ExceptionText([&] { c.sock.CaptureFile(path); }), "Socket send aborted");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count();
    release = true;
    EXPECT_GE(ms, 1000); // the blocks kept it alive longer than TimeOut
    EXPECT_LT(ms, 3000);
    EXPECT_EQ(ReadFile(path), std::string("blockblockblockblockblockblockblock"));
    EXPECT_FALSE(c.sock.Canceled);
}

TEST(Transfer, AbortDuringSendFileEndsAfterTheCurrentSend)
{
    const std::string path = TempPath("abort.bin");
    WriteFile(path, BinaryBytes(8 * 1024 * 1024));
    std::atomic<bool> release { false };
    Connection c([&](ScriptedPeer& p) {
        // Read slowly so that the sender has to wait.
        p.Raw([&](int fd) {
             for (int i = 0; i < 300 && !release; ++i) {
                 char buf[4096];
                 ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                 ::usleep(5000);
             }
         }).Close();
    });
    int packets = 0;
    c.sock.OnPacketSent = [&](platform::TComponent*) {
        if (++packets == 3)
            c.sock.Abort();
    };
    EXPECT_EQ(ExceptionText([&] { c.sock.SendFile(path); }), "Socket send aborted");
    release = true;
    EXPECT_EQ(packets, 3);
    EXPECT_FALSE(c.sock.Canceled);
    EXPECT_LT(c.sock.BytesSent, 8 * 1024 * 1024);
}

namespace {

constexpr const char* kSplicing = "Splicing into the file";

// Whether the component said that a block went by splice, at the level
// that tells it.
struct SpliceWatch {
    explicit SpliceWatch(TVazadezuv& sock)
    {
        sock.ReportLevel = static_cast<std::int32_t>(Report::Detail);
        sock.OnStatus = [this](platform::TComponent*, const std::string& s) {
            if (s == kSplicing)
                splicing = true;
        };
    }
    bool splicing = false;
};

// Lowers the size a file of this process may grow to, with SIGXFSZ ignored
// so that a write beyond it fails with EFBIG instead of ending the process;
// both come back when the scope ends.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        m_set = ::getrlimit(RLIMIT_FSIZE, &m_previous) == 0;
        rlimit lowered = m_previous;
        lowered.rlim_cur = bytes;
        m_set = m_set && ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_set)
            ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Set() const { return m_set; }

private:
    rlimit m_previous {};
    bool m_set = false;
    void (*m_previousHandler)(int) = nullptr;
};

} // namespace

// Sizes around the block (64 KiB) and the pipe's pages, and one of several
// MiB, into a new file and onto the end of an old one. The first block is
// copied, so a file within one block makes no pipe.
TEST(Transfer, ASplicedReceiveGivesTheSourceByteForByte)
{
    const std::size_t sizes[] = { 0, 1, 65535, 65536, 65537, 2 * 65536 + 1, 5 * 1024 * 1024 + 3 };
    const std::string path = TempPath("spliced.bin");
    const std::string head = "kept head\n";
    for (const std::size_t size : sizes) {
        for (const bool append : { false, true }) {
            SCOPED_TRACE(std::to_string(size) + (append ? " appended" : " captured"));
            const std::string payload = BinaryBytes(size, static_cast<unsigned>(size % 97));
            WriteFile(path, head);
            Connection c([&](ScriptedPeer& p) { p.Send(payload).Close(); });
            SpliceWatch watch(c.sock);
            if (append)
                c.sock.AppendFile(path);
            else
                c.sock.CaptureFile(path);
            EXPECT_EQ(watch.splicing, size > static_cast<std::size_t>(kBufferSize));
            EXPECT_EQ(c.sock.BytesRecvd, static_cast<std::int64_t>(size));
            EXPECT_TRUE(testsupport::SameBytes(ReadFile(path), append ? head + payload : payload));
        }
    }
}

// The bytes a line read took ahead go into the file before the spliced ones;
// so do the bytes of a reply that came in the same segment as the data.
TEST(Transfer, ASplicedReceiveWritesTheBytesTakenAheadFirst)
{
    const std::string payload = BinaryBytes(3 * kBufferSize + 11, 9);
    const std::string path = TempPath("spliced-ahead.bin");
    for (const bool append : { false, true }) {
        SCOPED_TRACE(append ? "AppendFile" : "CaptureFile");
        WriteFile(path, "");
        // One send: the line read takes the line and the first bytes after it.
        Connection c([&](ScriptedPeer& p) { p.Send("150 here\r\n" + payload).Close(); });
        SpliceWatch watch(c.sock);
        ASSERT_EQ(c.sock.ReadLn(), "150 here\r\n");
        ASSERT_GT(c.sock.BufferedBytes(), 0U);
        if (append)
            c.sock.AppendFile(path);
        else
            c.sock.CaptureFile(path);
        EXPECT_TRUE(watch.splicing);
        EXPECT_EQ(c.sock.BytesRecvd, static_cast<std::int64_t>(payload.size()));
        EXPECT_TRUE(testsupport::SameBytes(ReadFile(path), payload));
    }
}

// A file that takes no more (here beyond the process's file size limit)
// fails the spliced receive as the copying one: the same local-file error.
TEST(Transfer, AFileThatTakesNoMoreFailsTheSameSplicedOrCopied)
{
    const std::string payload = BinaryBytes(4 * 1024 * 1024, 4);
    const std::string path = TempPath("limited.bin");
    for (const bool copied : { false, true }) {
        SCOPED_TRACE(copied ? "copied" : "spliced");
        WriteFile(path, "");
        Connection c([&](ScriptedPeer& p) { p.Send(payload).Close(); });
        SpliceWatch watch(c.sock);
        c.sock.TimeOut = 5000; // a receive that stalls on the full file ends
        if (copied)
            c.sock.OnBytesMoved = [](const char*, std::size_t) {};
        std::string what;
        FailureKind kind = FailureKind::Other;
        {
            FileSizeLimit limit(1024 * 1024);
            ASSERT_TRUE(limit.Set());
            try {
                c.sock.CaptureFile(path);
            } catch (const platform::EWriteError& e) {
                what = e.what();
                kind = e.Kind();
            }
        }
        EXPECT_EQ(watch.splicing, !copied);
        EXPECT_EQ(what, std::string("Stream write error. ") + std::strerror(EFBIG));
        EXPECT_EQ(kind, FailureKind::LocalFile);
        EXPECT_EQ(ReadFile(path), payload.substr(0, 1024 * 1024));
    }
}

TEST(Transfer, AbortDuringASplicedReceiveEndsIt)
{
    const std::size_t total = 32u * 1024u * 1024u;
    std::atomic<bool> release { false };
    Connection c([&](ScriptedPeer& p) { p.Send(BinaryBytes(total, 6)).Hold(5000, [&] { return release.load(); }); });
    SpliceWatch watch(c.sock);
    int packets = 0;
    c.sock.OnPacketRecvd = [&](platform::TComponent*) {
        if (++packets == 3)
            c.sock.Abort();
    };
    EXPECT_EQ(ExceptionText([&] { c.sock.CaptureFile(TempPath("aborted.bin")); }), "Socket send aborted");
    release = true;
    EXPECT_TRUE(watch.splicing);
    EXPECT_EQ(packets, 3);
    EXPECT_FALSE(c.sock.Canceled);
    EXPECT_LT(c.sock.BytesRecvd, static_cast<std::int64_t>(total));
}

// OnBytesMoved must see every byte, so with it the bytes pass through the
// component, from the start or from the block where a handler set it; a
// target that is no regular file takes them by copy as well.
TEST(Transfer, BytesMovedSeesEveryByteAndATargetThatIsNoFileIsCopied)
{
    const std::string payload = BinaryBytes(2 * 1024 * 1024 + 5, 8);
    const std::string path = TempPath("hooked.bin");
    enum class Case : std::uint8_t { HookFromStart, HookSetByAHandler, DeviceTarget };
    for (const Case which : { Case::HookFromStart, Case::HookSetByAHandler, Case::DeviceTarget }) {
        SCOPED_TRACE(static_cast<int>(which));
        Connection c([&](ScriptedPeer& p) { p.Send(payload).Close(); });
        SpliceWatch watch(c.sock);
        std::string seen;
        std::int64_t hookedFrom = 0;
        const auto hook = [&](const char* data, std::size_t n) { seen.append(data, n); };
        if (which == Case::HookFromStart)
            c.sock.OnBytesMoved = hook;
        if (which == Case::HookSetByAHandler)
            c.sock.OnPacketRecvd = [&](platform::TComponent*) {
                if (!c.sock.OnBytesMoved && c.sock.BytesRecvd > 4 * kBufferSize) {
                    hookedFrom = c.sock.BytesRecvd;
                    c.sock.OnBytesMoved = hook;
                }
            };
        c.sock.CaptureFile(which == Case::DeviceTarget ? "/dev/null" : path);
        EXPECT_EQ(c.sock.BytesRecvd, static_cast<std::int64_t>(payload.size()));
        EXPECT_EQ(watch.splicing, which == Case::HookSetByAHandler);
        if (which == Case::DeviceTarget)
            continue;
        EXPECT_TRUE(testsupport::SameBytes(seen, payload.substr(static_cast<std::size_t>(hookedFrom))));
        EXPECT_TRUE(testsupport::SameBytes(ReadFile(path), payload));
    }
}
