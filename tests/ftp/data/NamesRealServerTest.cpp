// Names that are not plain ASCII against the real servers: vsftpd serving
// files and a directory whose names are GBK bytes on disk (it lists no UTF8),
// read automatically and with the charset named, every operation by the
// Chinese name, byte for byte on disk; pyftpdlib, which lists UTF8, gets
// OPTS UTF8 ON and gives a UTF-8 name.

#include "support/RealServers.h"
#include "support/ftp/FtpTestKit.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace ftptest;
using testsupport::ReadRootFile;
using testsupport::RealServer;
using testsupport::RealServers;
using testsupport::UniqueName;
using testsupport::WriteRootFile;

const std::string kChinese = "\xE4\xB8\xAD\xE6\x96\x87.txt"; // 中文.txt
// Each Gbk constant is the byte spelling the test writes to or checks on the server's disk. Its
// UTF-8 partner above is the name the client is given and must report back.
const std::string kChineseGbk = "\xD6\xD0\xCE\xC4.txt";
const std::string kFolder = "\xE7\x9B\xAE\xE5\xBD\x95"; // 目录
const std::string kFolderGbk = "\xC4\xBF\xC2\xBC";
const std::string kNew = "\xE6\x96\xB0.txt"; // 新.txt
const std::string kNewGbk = "\xD0\xC2.txt";
const std::string kRenamed = "\xE6\x96\xB0\xE5\x90\x8D.txt"; // 新名.txt
const std::string kRenamedGbk = "\xD0\xC2\xC3\xFB.txt";

// Uses the server's own Host, passive mode and a 10 s TimeOut, so a silent server fails within
// that bound.
void Login(TKivFTP& ftp, const RealServer& server)
{
    ftp.Host = server.Host;
    ftp.Port = server.Port;
    ftp.TimeOut = 10000;
    ftp.UserID = server.User;
    ftp.Password = server.Password;
    ftp.Passive = true;
    ftp.Connect();
}

// Looks at the server's file system directly, not through FTP. The error_code overload makes a
// failed lookup count as absent instead of throwing.
bool ExistsInRoot(const RealServer& server, const std::string& relativePath)
{
    std::error_code error;
    return std::filesystem::exists(server.Root + "/" + relativePath, error);
}

TEST(RealServer, GbkNamesOnVsftpdByTheirText)
{
    // Only the entry named vsftpd is exercised. If RealServers() lists none, the test passes
    // without checking anything.
    for (const RealServer& server : RealServers()) {
        if (server.Name != "vsftpd")
            continue;
        // With "" the client must work out the charset itself; with "GB18030" it is named. Both
        // passes must end with GB18030 in use.
        for (const std::string encoding : { "", "GB18030" }) {
            SCOPED_TRACE("encoding \"" + encoding + "\"");
            // Each pass gets a fresh local directory and its own remote folder, so the second pass
            // never meets files the first one left.
            TempDir dir;
            const std::string folder = UniqueName("gbk");
            const std::string content = BinaryBytes(3000, 7);
            WriteRootFile(server, folder + "/" + kChineseGbk, content);
            WriteRootFile(server, folder + "/" + kFolderGbk + "/inner.txt", "inner\n");
            TKivFTP ftp(nullptr);
            ftp.NameEncoding = encoding;
            std::vector<std::string> listed;
            // Collects the raw lines that Nlist reports, so they can be compared with the UTF-8
            // names.
            ftp.OnListItem = [&](const std::string& line) { listed.push_back(line); };
            Login(ftp, server);
            ClientWatchdog dog(ftp, 60000);
            ASSERT_EQ(Outcome([&] { ftp.ChangeDir(folder); }), "ok");

            // A name typed in a fresh session, before any listing.
            ASSERT_EQ(Outcome([&] { ftp.Download(kChinese, dir.Path("fetched")); }), "ok");
            EXPECT_TRUE(SameBytes(ReadFile(dir.Path("fetched")), content));
            // The charset is settled by this first command that carries a name, in a fresh
            // session, before anything has been listed.
            EXPECT_EQ(ftp.NameEncodingInUse(), "GB18030");

            ASSERT_EQ(Outcome([&] { ftp.Nlist(); }), "ok");
            EXPECT_THAT(listed, testing::UnorderedElementsAre(kChinese, kFolder));
            // Turns on parsing so that List fills DirectoryList. Its Names must be decoded to
            // UTF-8 as well.
            ftp.ParseList = true;
            ASSERT_EQ(Outcome([&] { ftp.List(); }), "ok");
            ASSERT_NE(ftp.DirectoryList(), nullptr);
            EXPECT_THAT(ftp.DirectoryList()->Names.Items(), testing::UnorderedElementsAre(kChinese, kFolder));

            ASSERT_EQ(Outcome([&] { ftp.ChangeDir(kFolder); }), "ok");
            // The reported path must hold the folder's UTF-8 name, not its bytes on disk.
            EXPECT_THAT(ftp.CurrentDirectory(), testing::EndsWith("/" + folder + "/" + kFolder));
            ASSERT_EQ(Outcome([&] { ftp.Download("inner.txt", dir.Path("inner")); }), "ok");
            EXPECT_EQ(ReadFile(dir.Path("inner")), "inner\n");
            ASSERT_EQ(Outcome([&] { ftp.ChangeDir(".."); }), "ok");

            // The upload reuses the downloaded file, so the server's copy under the GBK name must
            // equal content.
            ASSERT_EQ(Outcome([&] { ftp.Upload(dir.Path("fetched"), kNew); }), "ok");
            EXPECT_TRUE(SameBytes(ReadRootFile(server, folder + "/" + kNewGbk), content));
            // The rename must move the file on disk: the new GBK name appears and the old one is
            // gone.
            ASSERT_EQ(Outcome([&] { ftp.Rename(kNew, kRenamed); }), "ok");
            EXPECT_TRUE(ExistsInRoot(server, folder + "/" + kRenamedGbk));
            EXPECT_FALSE(ExistsInRoot(server, folder + "/" + kNewGbk));
            ASSERT_EQ(Outcome([&] { ftp.Delete(kChinese); }), "ok");
            EXPECT_FALSE(ExistsInRoot(server, folder + "/" + kChineseGbk));
            // After this only the subdirectory is left in the folder; the folder itself stays on
            // the server.
            ASSERT_EQ(Outcome([&] { ftp.Delete(kRenamed); }), "ok");
            EXPECT_EQ(Outcome([&] { ftp.Disconnect(); }), "ok");
        }
    }
}

TEST(RealServer, Utf8NameOnPyftpdlibAfterOptsUtf8)
{
    for (const RealServer& server : RealServers()) {
        if (server.Name != "pyftpdlib")
            continue;
        TempDir dir;
        const std::string folder = UniqueName("utf8");
        WriteRootFile(server, folder + "/" + kChinese, "utf-8 named\n");
        TKivFTP ftp(nullptr);
        std::vector<std::string> statuses;
        // At this level the test expects the OPTS UTF8 ON command to appear among the strings
        // passed to OnStatus.
        ftp.ReportLevel = 1;
        ftp.OnStatus = [&](platform::TComponent*, const std::string& s) { statuses.push_back(s); };
        Login(ftp, server);
        ClientWatchdog dog(ftp, 60000);
        ASSERT_EQ(Outcome([&] { ftp.ChangeDir(folder); }), "ok");
        ASSERT_EQ(Outcome([&] { ftp.Download(kChinese, dir.Path("fetched")); }), "ok");
        EXPECT_EQ(ReadFile(dir.Path("fetched")), "utf-8 named\n");
        // The server must offer UTF8 in its features, and the client must have switched to UTF-8
        // names after sending the OPTS command.
        EXPECT_TRUE(ftp.Offers("UTF8"));
        EXPECT_THAT(statuses, testing::Contains("OPTS UTF8 ON"));
        EXPECT_EQ(ftp.NameEncodingInUse(), "UTF-8");
        EXPECT_EQ(Outcome([&] { ftp.Disconnect(); }), "ok");
    }
}

} // namespace
