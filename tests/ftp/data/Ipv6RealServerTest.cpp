// End to end against the real servers on the IPv6 loopback ::1 (pyftpdlib
// and vsftpd, started by tools/ftp-servers.sh), in passive and active mode:
// login, a listing, a download and an upload compared byte for byte, over
// data connections set up with EPSV or EPRT.

#include "support/RealServers.h"
#include "support/ftp/FtpTestKit.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace {

using namespace ftptest;
using testsupport::ReadRootFile;
using testsupport::RealServer;
using testsupport::RealServers6;
using testsupport::UniqueName;

class RealServerIpv6Modes : public testing::TestWithParam<bool> {
protected:
    TempDir dir;
};

TEST_P(RealServerIpv6Modes, LoginListDownloadAndUpload)
{
    const bool passive = GetParam();
    for (const RealServer& server : RealServers6()) {
        // Brackets or none, the literal reaches the same server.
        for (const char* host : { "::1", "[::1]" }) {
            SCOPED_TRACE(server.Name + ", host " + std::string(host));
            TKivFTP ftp(nullptr);
            ftp.Host = host;
            ftp.Port = server.Port;
            ftp.TimeOut = 10000;
            ftp.UserID = server.User;
            ftp.Password = server.Password;
            ftp.Passive = passive;
            ftp.ReportLevel = 1;
            // The replies that set up passive data connections: 229 answers
            // EPSV, 227 PASV.
            std::vector<std::string> passiveReplies;
            ftp.OnStatus = [&](platform::TComponent*, const std::string& s) {
                if (s.starts_with("227") || s.starts_with("229"))
                    passiveReplies.push_back(s.substr(0, 3));
            };
            ClientWatchdog dog(ftp, 60000);
            ASSERT_EQ(Outcome([&] { ftp.Connect(); }), "ok");
            EXPECT_EQ(ftp.RemoteAddressText(), "::1");

            std::vector<std::string> names;
            ftp.OnListItem = [&](const std::string& line) { names.push_back(line); };
            ASSERT_EQ(Outcome([&] { ftp.Nlist(); }), "ok");
            EXPECT_THAT(names, testing::IsSupersetOf({ "readme.txt", "binary.bin", "sub" }));

            const std::string fetched = dir.Path("binary.bin");
            ASSERT_EQ(Outcome([&] { ftp.Download("binary.bin", fetched); }), "ok");
            EXPECT_TRUE(SameBytes(ReadFile(fetched), ReadRootFile(server, "binary.bin")));

            const std::string source = BinaryBytes(300000, 6);
            const std::string local = dir.Path("source.bin");
            WriteFile(local, source);
            const std::string stored = UniqueName("ipv6") + ".bin";
            ASSERT_EQ(Outcome([&] { ftp.Upload(local, stored); }), "ok");
            EXPECT_TRUE(SameBytes(ReadRootFile(server, stored), source));
            ftp.Disconnect();

            // Every passive data connection came from EPSV; in active mode
            // none was passive (the wire tests show the EPRT command itself).
            EXPECT_EQ(passiveReplies, std::vector<std::string>(passive ? 3 : 0, "229"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ipv6Modes, RealServerIpv6Modes, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& row) { return row.param ? "Passive" : "Active"; });

} // namespace
