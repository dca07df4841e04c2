// Downloads on the wire: the expected size along the lines of the
// preliminary reply, the restart offset, and transfers that end badly.

#include "support/ftp/FtpTestKit.h"

#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace ftptest;
using testing::ElementsAre;
using Clock = std::chrono::steady_clock;

struct SizeCase {
    const char* name;
    std::vector<std::string> preliminary; // the lines answering RETR
    std::size_t sent;                     // bytes the server sends
    std::int64_t totalAtStart;            // BytesTotal at OnTransactionStart
    std::int64_t announced;               // AnnouncedSize() once the download has ended
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExpectedSize : public WireTest, public testing::WithParamInterface<SizeCase> { };

// BytesTotal: the size the last line of the preliminary reply announces
// while the data flows, then the number of bytes that really came.
TEST_P(ExpectedSize, FollowsPreliminaryReplyThenCountsBytes)
{
    const SizeCase& c = GetParam();
    const std::string bytes = BinaryBytes(c.sent);
    peer.PassiveListen();
    ScriptLogin(peer).Expect("PASV\r\n").SendPassiveReply().AcceptData().Expect("RETR a.bin\r\n");
    for (const auto& line : c.preliminary)
        peer.Send(line);
    peer.SendData(bytes).CloseData().Send("226 Transfer complete.\r\n");
    Connect();
    ftp.Passive = true;
    std::int64_t atStart = -1;
    std::vector<std::int64_t> inPackets;
    std::int64_t lastRecvd = 0;
    auto start = ftp.OnTransactionStart;
    ftp.OnTransactionStart = [&](platform::TComponent* s) {
        atStart = ftp.BytesTotal;
        start(s);
    };
    ftp.OnPacketRecvd = [&](platform::TComponent*) {
        inPackets.push_back(ftp.BytesTotal);
        lastRecvd = ftp.BytesRecvd();
    };
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.Download("a.bin", dir.Path("a.bin")); }), "ok");
    }
    ExpectScriptRan();
    EXPECT_EQ(atStart, c.totalAtStart);
    for (std::int64_t total : inPackets)
        EXPECT_EQ(total, c.totalAtStart);
    EXPECT_EQ(lastRecvd, static_cast<std::int64_t>(c.sent));
    EXPECT_EQ(ftp.BytesTotal, static_cast<std::int64_t>(c.sent));
    EXPECT_EQ(ftp.BytesRecvd(), 0); // no data socket any more
    EXPECT_EQ(ftp.AnnouncedSize(), c.announced);
    EXPECT_TRUE(SameBytes(ReadFile(dir.Path("a.bin")), bytes));
    const auto statuses = log.Statuses();
    for (const auto& line : c.preliminary)
        EXPECT_THAT(statuses, testing::Contains(line));
    EXPECT_THAT(statuses, testing::Contains("Received " + std::to_string(c.sent) + " Bytes"));
    EXPECT_EQ(statuses.back(), "226 Transfer complete.\r\n");
    EXPECT_THAT(log.Events(),
                ElementsAre("OnTransactionStart", "OnTransactionStop", "OnTransactionStop", "OnSuccess(9)"));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ExpectedSize,
    testing::Values(
        SizeCase { "SizeInOneLine",
                   { "150 Opening BINARY mode data connection for a.bin (1234 bytes).\r\n" },
                   1234,
                   1234,
                   1234 },
        // A connection that closes before the announced size is a failure
        // now: MisbehavingServers' DownloadCutShortOfItsAnnouncedSize.
        SizeCase { "NoSizeAnnounced", { "125 Data connection already open; transfer starting.\r\n" }, 300, 0, -1 },
        // The size of a first line does not survive a last line without one
        // as BytesTotal; as the size announced, it does.
        SizeCase {
            "SizeOnFirstOfTwoLines", { "150-Opening data connection (500 bytes)\r\n", "150 Go\r\n" }, 500, 0, 500 },
        SizeCase { "SizeOnLastLine",
                   { "150-Opening data connection\r\n", " for a.bin\r\n", "150 a.bin (777 bytes)\r\n" },
                   777,
                   777,
                   777 },
        SizeCase { "EmptyFile", { "150 Opening data connection for a.bin (0 bytes).\r\n" }, 0, 0, 0 },
        SizeCase {
            "SeveralBlocks", { "150 Opening data connection for a.bin (300000 bytes).\r\n" }, 300000, 300000, 300000 }),
    [](const testing::TestParamInfo<SizeCase>& row) { return std::string(row.param.name); });

// A resumed download asks the remote size first, then sends the local size
// with REST and appends what comes. What comes is checked against what was
// left: a server that takes REST but sends from the first byte all the same
// leaves the local file as it was, and one that stops short is an
// incomplete transfer whose right bytes stay. Without SIZE only the old part
// and what came making up the size the 150 reply announced pass; anything
// else leaves the local file as it was, and without any size nothing is
// appended.
struct ResumeCase {
    const char* name;
    std::string sizeReply;
    std::string sent; // what the server sends after the REST
    std::string outcome;
    std::string localAfter;
    std::vector<std::string> events;
    std::string preliminary = "150 Opening data connection (3500 bytes)\r\n";
};

void PrintTo(const ResumeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ResumedDownloads : public WireTest, public testing::WithParamInterface<ResumeCase> { };

const std::string kHead = BinaryBytes(1000, 7);
const std::string kTail = BinaryBytes(2500, 8);
const std::vector<std::string> kResumed { "OnTransactionStart", "OnTransactionStop", "OnTransactionStop",
                                          "OnSuccess(8)" };

TEST_P(ResumedDownloads, AppendOnlyTheRest)
{
    const ResumeCase& c = GetParam();
    WriteFile(dir.Path("part.bin"), kHead);
    ScriptLogin(peer)
        .ExpectPrefixAndReply("PORT 127,0,0,1,", "200 PORT ok\r\n")
        .ExpectAndReply("SIZE part.bin\r\n", c.sizeReply)
        .ExpectAndReply("REST 1000\r\n", "350 Restarting at 1000.\r\n")
        .ExpectAndReply("RETR part.bin\r\n", c.preliminary)
        .ConnectData()
        .SendData(c.sent)
        .CloseData()
        .Send("226 Transfer complete.\r\n")
        .ExpectAndReply("NOOP\r\n", "200 Fine\r\n");
    Connect();
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.DownloadRestore("part.bin", dir.Path("part.bin")); }), c.outcome);
        EXPECT_EQ(log.Events(), c.events);
        EXPECT_EQ(Outcome([&] { ftp.DoCommand("NOOP"); }), "ok");
    }
    ExpectScriptRan();
    EXPECT_EQ(ftp.LastReply, "200 Fine\r\n") << "the next command gets its own reply";
    EXPECT_TRUE(SameBytes(ReadFile(dir.Path("part.bin")), c.localAfter));
    EXPECT_THAT(log.Statuses(), testing::Contains("REST RETR part.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumedDownloads,
    testing::Values(
        ResumeCase { "TheRestArrives", "213 3500\r\n", kTail, "ok", kHead + kTail, kResumed },
        ResumeCase { "WholeFileSentDespiteRest",
                     "213 3500\r\n",
                     kHead + kTail,
                     "ESockError: Resume failed: 3500 bytes came where 2500 were left; the local file is "
                     "cut back to its 1000 bytes",
                     kHead,
                     { "OnTransactionStart" } },
        ResumeCase { "CutShort",
                     "213 3500\r\n",
                     kTail.substr(0, 2000),
                     "ESockError: Transfer incomplete: 2000 of 2500 bytes received",
                     kHead + kTail.substr(0, 2000),
                     { "OnTransactionStart" } },
        ResumeCase { "NoSizeTheAnnouncedWholeFileArrives", "550 SIZE not allowed in ASCII mode\r\n", kTail, "ok",
                     kHead + kTail, kResumed },
        ResumeCase { "NoSizeWholeFileSentDespiteRest",
                     "550 SIZE not allowed in ASCII mode\r\n",
                     kHead + kTail,
                     "ESockError: Resume cannot be checked: 3500 bytes came after REST 1000, and the server "
                     "announced 3500 without a size from SIZE; the local file is cut back to its 1000 bytes",
                     kHead,
                     { "OnTransactionStart" } },
        // 2500 bytes after "(2500 bytes)" may be the rest of a
        // file of 3500 or the whole file of 2500.
        ResumeCase { "NoSizeTheRestAnnounced",
                     "502 SIZE not implemented\r\n",
                     kTail,
                     "ESockError: Resume cannot be checked: 2500 bytes came after REST 1000, and the server "
                     "announced 2500 without a size from SIZE; the local file is cut back to its 1000 bytes",
                     kHead,
                     { "OnTransactionStart" },
                     "150 Opening data connection (2500 bytes)\r\n" },
        ResumeCase { "NoSizeCutShort",
                     "502 SIZE not implemented\r\n",
                     kTail.substr(0, 2000),
                     "ESockError: Resume cannot be checked: 2000 bytes came after REST 1000, and the server "
                     "announced 3500 without a size from SIZE; the local file is cut back to its 1000 bytes",
                     kHead,
                     { "OnTransactionStart" } }),
    [](const testing::TestParamInfo<ResumeCase>& row) { return std::string(row.param.name); });

// Neither SIZE nor the 150 reply gives a size: nothing that comes could be
// told from the whole file sent despite REST, so nothing is appended, and
// the server's answer to RETR is not taken for the next command's.
TEST_F(WireTest, DownloadRestoreWithoutAnySizeAppendsNothing)
{
    WriteFile(dir.Path("part.bin"), kHead);
    peer.PassiveListen();
    ScriptLogin(peer)
        .Expect("PASV\r\n")
        .SendPassiveReply()
        .AcceptData()
        .ExpectAndReply("SIZE part.bin\r\n", "502 SIZE not implemented\r\n")
        .ExpectAndReply("REST 1000\r\n", "350 Restarting at 1000.\r\n")
        .ExpectAndReply("RETR part.bin\r\n", "150 Opening data connection\r\n")
        .Send("426 Connection closed; transfer aborted.\r\n")
        .ExpectAndReply("NOOP\r\n", "200 Fine\r\n");
    Connect();
    ftp.Passive = true;
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.DownloadRestore("part.bin", dir.Path("part.bin")); }),
                  "ESockError: Resume cannot be checked: the server gives no size; the local file keeps its 1000 "
                  "bytes");
        EXPECT_EQ(Outcome([&] { ftp.DoCommand("NOOP"); }), "ok");
    }
    ExpectScriptRan();
    EXPECT_EQ(ftp.LastReply, "200 Fine\r\n");
    EXPECT_TRUE(SameBytes(ReadFile(dir.Path("part.bin")), kHead));
}

// The offset of a local file above 2 GiB is written whole. The file is
// sparse, so nothing of that size is written to the disk.
TEST_F(WireTest, DownloadRestoreOffsetAbove31Bits)
{
    const std::string path = dir.Path("big.iso");
    const off_t size = 3000000000LL;
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    ScriptLogin(peer)
        .ExpectPrefixAndReply("PORT 127,0,0,1,", "200 PORT ok\r\n")
        .ExpectAndReply("SIZE big.iso\r\n", "213 3000000100\r\n")
        .ExpectAndReply("REST 3000000000\r\n", "350 Restarting at 3000000000.\r\n")
        .ExpectAndReply("RETR big.iso\r\n", "550 Failed to open file.\r\n");
    Connect();
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.DownloadRestore("big.iso", path); }), "FTPException: 550 Failed to open file.\r\n");
    }
    ExpectScriptRan();
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(size));
}

// Without a local name the remote name is the local path.
TEST_F(WireTest, DownloadWithoutLocalNameUsesRemoteName)
{
    const std::string path = dir.Path("same.bin");
    ScriptLogin(peer)
        .ExpectPrefixAndReply("PORT 127,0,0,1,", "200 PORT ok\r\n")
        .ExpectAndReply("RETR " + path + "\r\n", "150 Here\r\n")
        .ConnectData()
        .SendData("abc")
        .CloseData()
        .Send("226 Done\r\n");
    Connect();
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.Download(path, ""); }), "ok");
    }
    ExpectScriptRan();
    EXPECT_EQ(ReadFile(path), "abc");
}

// Transfers that end badly: a clear exception within a
// bounded time, the partial local file kept, and nothing else changed. A
// time-out closes the session, whose late answer to RETR could come at any
// time; an Abort or a reset leaves it open.
enum class Session { Open, Closed };

struct BadCase {
    const char* name;
    bool restore;
    std::int32_t timeOut;
    std::function<void(ScriptedPeer&)> afterFirstBlock;
    bool abortFromProgress;
    std::string outcome;
    std::vector<std::string> events;
    Session session;
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadTransfers : public WireTest, public testing::WithParamInterface<BadCase> { };

TEST_P(BadTransfers, EndClearlyAndKeepWhatCame)
{
    const BadCase& c = GetParam();
    const std::string old = c.restore ? std::string("0123456789") : std::string();
    const std::string first = BinaryBytes(1000, 3);
    if (c.restore)
        WriteFile(dir.Path("d.bin"), old);
    ScriptLogin(peer).ExpectPrefixAndReply("PORT 127,0,0,1,", "200 PORT ok\r\n");
    if (c.restore)
        peer.ExpectAndReply("SIZE d.bin\r\n", "213 100010\r\n").ExpectAndReply("REST 10\r\n", "350 Restarting\r\n");
    peer.ExpectAndReply("RETR d.bin\r\n", "150 Opening data connection (100000 bytes)\r\n")
        .ConnectData()
        .SendData(first);
    c.afterFirstBlock(peer);
    Connect();
    ftp.TimeOut = c.timeOut;
    if (c.abortFromProgress)
        ftp.OnPacketRecvd = [&](platform::TComponent*) { ftp.Abort(); };
    {
        ClientWatchdog dog(ftp);
        const auto started = Clock::now();
        const std::string outcome = Outcome([&] {
            if (c.restore)
                ftp.DownloadRestore("d.bin", dir.Path("d.bin"));
            else
                ftp.Download("d.bin", dir.Path("d.bin"));
        });
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1400));
    }
    ExpectScriptRan();
    EXPECT_TRUE(SameBytes(ReadFile(dir.Path("d.bin")), old + first));
    EXPECT_EQ(log.Events(), c.events);
    EXPECT_EQ(ftp.Connected, c.session == Session::Open);
    // No ABOR: Abort and time-outs cancel the data connection, not the component.
    EXPECT_EQ(Sent().find("ABOR"), std::string::npos);
    EXPECT_EQ(ftp.DataSocket(), nullptr);
}

auto SilentThenClose(int ms)
{
    return [ms](ScriptedPeer& p) { p.Sleep(ms).CloseData(); };
}

INSTANTIATE_TEST_SUITE_P(Cases, BadTransfers,
                         testing::Values(BadCase { "DownloadSilentMidTransfer",
                                                   false,
                                                   300,
                                                   SilentThenClose(1500),
                                                   false,
                                                   "ETimeOutError: Socket receive timed out: no data within TimeOut",
                                                   { "OnTransactionStart", "OnFailure(9)" },
                                                   Session::Closed },
                                         BadCase { "DownloadRestoreSilentMidTransfer",
                                                   true,
                                                   300,
                                                   SilentThenClose(1500),
                                                   false,
                                                   "ETimeOutError: Socket receive timed out: no data within TimeOut",
                                                   { "OnTransactionStart" },
                                                   Session::Closed },
                                         BadCase { "DownloadAbortFromProgress",
                                                   false,
                                                   0,
                                                   SilentThenClose(300),
                                                   true,
                                                   "EAbortError: Socket send aborted",
                                                   { "OnTransactionStart", "OnFailure(9)" },
                                                   Session::Open },
                                         BadCase { "DownloadRestoreAbortFromProgress",
                                                   true,
                                                   0,
                                                   SilentThenClose(300),
                                                   true,
                                                   "EAbortError: Socket send aborted",
                                                   { "OnTransactionStart" },
                                                   Session::Open },
                                         BadCase { "DownloadReset",
                                                   false,
                                                   5000,
                                                   [](ScriptedPeer& p) {
                                                       p.Sleep(100).ResetData().Send(
                                                           "426 Connection closed; transfer aborted.\r\n");
                                                   },
                                                   false,
                                                   "ESockError: Data connection reset: the transfer is incomplete",
                                                   { "OnTransactionStart", "OnFailure(9)" },
                                                   Session::Open },
                                         BadCase { "DownloadRestoreReset",
                                                   true,
                                                   5000,
                                                   [](ScriptedPeer& p) {
                                                       p.Sleep(100).ResetData().Send(
                                                           "426 Connection closed; transfer aborted.\r\n");
                                                   },
                                                   false,
                                                   "ESockError: Data connection reset: the transfer is incomplete",
                                                   { "OnTransactionStart" },
                                                   Session::Open }),
                         [](const testing::TestParamInfo<BadCase>& row) { return std::string(row.param.name); });

} // namespace
