// Entries against the real servers, in passive and active mode: pyftpdlib
// lists by MLSD, vsftpd (which offers no MLST) by LIST; types, sizes and
// times are compared with the files on disk, in a directory whose name and
// entries hold blanks, and an empty directory lists as empty.

#include "ftp/ListingParsers.h"
#include "support/RealServers.h"
#include "support/ftp/FtpTestKit.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace ftptest;
using kivftp::EntryType;
using kivftp::RemoteEntry;
using kivftp::TimeZoneKind;
using testsupport::RealServer;
using testsupport::RealServers;
using testsupport::UniqueName;
using testsupport::WriteRootFile;

// The modification time of a file under the server's root, in seconds since 1970.
std::int64_t ModifiedOnDisk(const RealServer& server, const std::string& relative)
{
    struct stat st { };
    EXPECT_EQ(::stat((server.Root + "/" + relative).c_str(), &st), 0) << relative;
    return static_cast<std::int64_t>(st.st_mtime);
}

TEST(RealServer, EntriesMatchTheFilesOnDisk)
{
    for (const RealServer& server : RealServers()) {
        for (const bool passive : { true, false }) {
            SCOPED_TRACE(server.Name + (passive ? " passive" : " active"));
            const bool machineList = server.Name == "pyftpdlib";
            const std::string dir = UniqueName("entries") + " dir";
            WriteRootFile(server, dir + "/a b.txt", std::string(1234, 'x'));
            WriteRootFile(server, dir + "/sub dir/inner.txt", "inner");
            WriteRootFile(server, dir + "/empty/x", "");
            std::filesystem::remove(server.Root + "/" + dir + "/empty/x");
            // An hour ago, on a whole minute, so that a Unix listing shows
            // its time rather than only its date.
            const std::int64_t when = (static_cast<std::int64_t>(std::time(nullptr)) - 3600) / 60 * 60;
            const struct utimbuf times {
                static_cast<time_t>(when), static_cast<time_t>(when)
            };
            ASSERT_EQ(::utime((server.Root + "/" + dir + "/a b.txt").c_str(), &times), 0);

            TKivFTP ftp(nullptr);
            ftp.Host = "127.0.0.1";
            ftp.Port = server.Port;
            ftp.TimeOut = 10000;
            ftp.UserID = server.User;
            ftp.Password = server.Password;
            ftp.Passive = passive;
            ftp.ReportLevel = 1;
            std::vector<std::string> statuses;
            ftp.OnStatus = [&](platform::TComponent*, const std::string& s) { statuses.push_back(s); };
            ClientWatchdog dog(ftp, 60000);
            ftp.Connect();

            std::vector<RemoteEntry> entries;
            ASSERT_EQ(Outcome([&] { entries = ftp.ListEntries(dir); }), "ok");
            EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "MLSD " + dir), machineList ? 1 : 0);
            EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "LIST " + dir), machineList ? 0 : 1);
            std::map<std::string, RemoteEntry> byName;
            for (const RemoteEntry& e : entries)
                byName[e.Name] = e;
            ASSERT_EQ(byName.size(), 3u) << entries.size();
            const RemoteEntry& file = byName["a b.txt"];
            EXPECT_EQ(file.Type, EntryType::File);
            EXPECT_EQ(file.Size, 1234);
            EXPECT_EQ(file.Modified.Seconds, ModifiedOnDisk(server, dir + "/a b.txt"));
            EXPECT_EQ(file.Modified.Zone, machineList ? TimeZoneKind::Utc : TimeZoneKind::ServerLocal);
            EXPECT_EQ(byName["sub dir"].Type, EntryType::Directory);
            EXPECT_EQ(byName["empty"].Type, EntryType::Directory);

            ASSERT_EQ(Outcome([&] { entries = ftp.ListEntries(dir + "/empty"); }), "ok");
            EXPECT_TRUE(entries.empty());
            ASSERT_EQ(Outcome([&] { entries = ftp.ListEntries(dir + "/sub dir"); }), "ok");
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].Name, "inner.txt");
            EXPECT_EQ(entries[0].Size, 5);

            // One entry, by MLST or by SIZE, MDTM and CWD.
            RemoteEntry one;
            ASSERT_EQ(Outcome([&] { one = ftp.EntryOf(dir + "/a b.txt"); }), "ok");
            EXPECT_EQ(one.Type, EntryType::File);
            EXPECT_EQ(one.Size, 1234);
            EXPECT_EQ(one.Modified.Seconds, ModifiedOnDisk(server, dir + "/a b.txt"));
            EXPECT_EQ(one.Modified.Zone, TimeZoneKind::Utc);
            ASSERT_EQ(Outcome([&] { one = ftp.EntryOf(dir + "/sub dir"); }), "ok");
            EXPECT_EQ(one.Type, EntryType::Directory);
            EXPECT_EQ(Outcome([&] { ftp.EntryOf(dir + "/missing"); }).rfind("FTPException: 550", 0), 0u);
            // The session is where it was.
            EXPECT_EQ(ftp.CurrentDirectory(), "/");
            EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "MLSD " + dir), machineList ? 1 : 0);
            ftp.Disconnect();
        }
    }
}

} // namespace
