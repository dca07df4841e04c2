// Remote modification times: the MDTM reply read as a time, the MFMT time
// written from one, the exact wire traffic of both, and both against the
// real servers, whose files' times are read from their disk.

#include "support/RealServers.h"
#include "support/ftp/FtpTestKit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

using namespace ftptest;
using kivftp::EntryTime;
using kivftp::ModificationTimeText;
using kivftp::ParseModificationTime;
using kivftp::TimeZoneKind;
using testsupport::RealServer;
using testsupport::RealServers;

namespace {

// 2026-12-13 10:30:00 UTC.
constexpr std::int64_t kSomeTime = 1797157800;

TEST(ModificationTimeReply, GivesTheUtcTimeOrNothing)
{
    const struct {
        const char* reply;
        bool known;
        std::int64_t seconds;
    } rows[] = {
        { "213 20261213103000\r\n", true, kSomeTime },
        { "213 20261213103000.123\r\n", true, kSomeTime },
        { "213 19700101000000\r\n", true, 0 },
        { "213 19691231235959\r\n", true, -1 },
        { "213 20240229120000\r\n", true, 1709208000 },   // a leap day
        { "213 20161231235960\r\n", true, 1483228800 },   // a leap second is the next minute
        { "213 00010101000000\r\n", true, -62135596800 }, // the first day of the calendar
        { "213 20261213103000", true, kSomeTime },        // no line end
        { "213 20230229120000\r\n", false, 0 },           // no leap day that year
        { "213 20261313103000\r\n", false, 0 },           // month 13
        { "213 20261200103000\r\n", false, 0 },           // day 0
        { "213 20261213243000\r\n", false, 0 },           // hour 24
        { "213 20261213106000\r\n", false, 0 },           // minute 60
        { "213 00000101000000\r\n", false, 0 },           // year 0
        { "213 191261213103000\r\n", false, 0 },          // a year 19126 from a broken clock
        { "213 2026121310300\r\n", false, 0 },            // a digit short
        { "213 20261213103000.\r\n", false, 0 },          // a point without a fraction
        { "213 20261213103000 a.txt\r\n", false, 0 },     // more after the time
        { "213 2026-12-13 10:30\r\n", false, 0 },
        { "213-20261213103000\r\n", false, 0 },
        { "550 No such file\r\n", false, 0 },
        { "500 MDTM not understood\r\n", false, 0 },
        { "", false, 0 },
    };
    for (const auto& row : rows) {
        const EntryTime time = ParseModificationTime(row.reply);
        EXPECT_EQ(time.Known(), row.known) << row.reply;
        if (row.known) {
            EXPECT_EQ(time.Zone, TimeZoneKind::Utc) << row.reply;
            EXPECT_EQ(time.Seconds, row.seconds) << row.reply;
        }
    }
}

TEST(ModificationTimeText, WritesWhatTheReplyReads)
{
    const struct {
        std::int64_t seconds;
        const char* text;
    } rows[] = {
        { kSomeTime, "20261213103000" },
        { 0, "19700101000000" },
        { -1, "19691231235959" },
        { 1709208000, "20240229120000" },
        { -62135596800, "00010101000000" },
        { 253402300799, "99991231235959" },
        { -62135596801, "" },
        { 253402300800, "" },
        { INT64_MIN, "" },
        { INT64_MAX, "" },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ModificationTimeText(row.seconds), row.text) << row.seconds;
        if (*row.text != '\0') {
            const EntryTime back = ParseModificationTime(std::string("213 ") + row.text + "\r\n");
            EXPECT_TRUE(back.Known() && back.Seconds == row.seconds) << row.text;
        }
    }
}

// MDTM gives the time or nothing; MFMT goes out only where FEAT offers it,
// with the name as given, and a refusal is an answer, not a failure.
TEST_F(WireTest, TimesAreAskedAndSetOnTheWire)
{
    ScriptLogin(peer)
        .ExpectAndReply("MDTM a b.txt\r\n", "213 20261213103000\r\n")
        .ExpectAndReply("MDTM gone.txt\r\n", "550 No such file\r\n")
        .ExpectAndReply("FEAT\r\n", "211-Features:\r\n MDTM\r\n MFMT\r\n211 End\r\n")
        .ExpectAndReply("MFMT 20261213103000 a b.txt\r\n", "213 Modify=20261213103000; a b.txt\r\n")
        .ExpectAndReply("MFMT 19700101000000 locked.txt\r\n", "550 Permission denied\r\n")
        .ExpectAndReply("MDTM late.txt\r\n", "150 Opening\r\n");
    Connect();
    ClientWatchdog dog(ftp);
    const EntryTime known = ftp.ModificationTime("a b.txt");
    EXPECT_TRUE(known.Known());
    EXPECT_EQ(known.Seconds, kSomeTime);
    EXPECT_FALSE(ftp.ModificationTime("gone.txt").Known());
    EXPECT_TRUE(ftp.SetModificationTime("a b.txt", kSomeTime));
    EXPECT_FALSE(ftp.SetModificationTime("locked.txt", 0));
    EXPECT_TRUE(ftp.Connected);
    // A reply of another class answers some other command: the session ends.
    EXPECT_EQ(Outcome([&] { ftp.ModificationTime("late.txt"); }), "FTPException: 150 Opening\r\n");
    EXPECT_FALSE(ftp.Connected);
    ExpectScriptRan();
}

TEST_F(WireTest, NoMfmtIsSentWhereTheServerOffersNone)
{
    ScriptLogin(peer)
        .ExpectAndReply("FEAT\r\n", "211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n")
        .ExpectAndReply("NOOP\r\n", "200 ok\r\n");
    Connect();
    ClientWatchdog dog(ftp);
    EXPECT_FALSE(ftp.SetModificationTime("a.txt", kSomeTime));
    ftp.DoCommand("NOOP");
    ExpectScriptRan();
}

TEST_F(WireTest, ALostConnectionRaisesFromMdtm)
{
    ScriptLogin(peer).Expect("MDTM a.txt\r\n").Close();
    Connect();
    ClientWatchdog dog(ftp);
    const std::string outcome = Outcome([&] { ftp.ModificationTime("a.txt"); });
    EXPECT_EQ(outcome, std::string("ESockError: ") + kivftp::text::kConnectionClosed);
    EXPECT_FALSE(ftp.Connected);
    ExpectScriptRan();
}

void PointAt(TKivFTP& ftp, const RealServer& server)
{
    ftp.Host = "127.0.0.1";
    ftp.Port = server.Port;
    ftp.TimeOut = 5000;
    ftp.UserID = server.User;
    ftp.Password = server.Password;
}

void SetDiskTime(const RealServer& server, const std::string& name, std::int64_t seconds)
{
    const timespec times[2] = { { static_cast<time_t>(seconds), 0 }, { static_cast<time_t>(seconds), 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, (server.Root + "/" + name).c_str(), times, 0), 0) << name;
}

std::int64_t DiskTime(const RealServer& server, const std::string& name)
{
    struct stat info { };
    if (::stat((server.Root + "/" + name).c_str(), &info) != 0)
        return -1;
    return info.st_mtime;
}

// Both servers tell a file's time as it is on their disk; pyftpdlib offers
// MFMT and sets it, vsftpd offers none and the time stays.
TEST(RealServer, TimesAreReadAndSetWhereOffered)
{
    for (const RealServer& server : RealServers()) {
        SCOPED_TRACE(server.Name);
        const std::string name = testsupport::UniqueName("times") + ".txt";
        testsupport::WriteRootFile(server, name, "times\n");
        SetDiskTime(server, name, 1600000000); // 2020-09-13 12:26:40 UTC
        TKivFTP ftp(nullptr);
        ClientWatchdog dog(ftp);
        PointAt(ftp, server);
        ftp.Connect();

        const EntryTime before = ftp.ModificationTime(name);
        ASSERT_TRUE(before.Known());
        EXPECT_EQ(before.Seconds, 1600000000);
        EXPECT_FALSE(ftp.ModificationTime("no-such-file.txt").Known());

        const bool offered = server.Name == "pyftpdlib";
        EXPECT_EQ(ftp.SetModificationTime(name, kSomeTime), offered);
        EXPECT_EQ(ftp.Offers("MFMT"), offered);
        const std::int64_t expected = offered ? kSomeTime : before.Seconds;
        EXPECT_EQ(DiskTime(server, name), expected);
        EXPECT_EQ(ftp.ModificationTime(name).Seconds, expected);
        ftp.Disconnect();
    }
}

} // namespace
