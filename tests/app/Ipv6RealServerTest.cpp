// The window against the servers on the IPv6 loopback: an IPv6 literal
// typed into the host box, with or without brackets, connects, lists,
// downloads and uploads (the window's data connections are active: EPRT).

#include "FormTestKit.h"

#include <gmock/gmock.h>

namespace apptest {
namespace {

using testing::Contains;
using testing::IsEmpty;

using RealServerIpv6 = FormFixture;

// For each IPv6 server and both spellings of the loopback literal, runs a full session: connect,
// name listing, download, upload and disconnect.
TEST_F(RealServerIpv6, HostBoxTakesAnIpv6Literal)
{
    TempDir dir;
    for (const testsupport::RealServer& server : testsupport::RealServers6()) {
        // The bracketed spelling must connect too. Either way, the remote address reads back as
        // "::1", without brackets.
        for (const char* host : { "::1", "[::1]" }) {
            SCOPED_TRACE(server.Name + ", host box " + host);
            Type(Ui().HostTxt, host);
            Type(Ui().PortTxt, std::to_string(server.Port));
            Type(Ui().UserTxt, server.User);
            Type(Ui().PassTxt, server.Password);
            Click(Ui().BitBtn1);
            ASSERT_EQ(Status(), "已经成功连接到主机！");
            ASSERT_TRUE(Ftp().Connected);
            EXPECT_EQ(Ftp().RemoteAddressText(), "::1");

            Click(Ui().BitBtn14); // names
            EXPECT_EQ(Status(), "文件夹列表成功！");
            // MatchesRegex must match the whole line, so the line holds only a number, a colon and
            // space, and the name.
            EXPECT_THAT(MemoLines(), Contains(testing::MatchesRegex("[0-9]+: binary\\.bin")));

            const std::string local = dir / "binary.bin";
            Type(Ui().RemoteTxt, "binary.bin");
            Type(Ui().LocalTxt, local);
            Click(Ui().BitBtn8);
            EXPECT_EQ(Status(), "操作成功！");
            EXPECT_TRUE(SameBytes(ReadFile(local), testsupport::ReadRootFile(server, "binary.bin")));

            const std::string data = BinaryBytes(200000, 9);
            const std::string upload = dir / "up.bin";
            WriteFile(upload, data);
            const std::string stored = testsupport::UniqueName("window6");
            Type(Ui().Edit3, upload);
            Type(Ui().Edit4, stored);
            Click(Ui().BitBtn11);
            EXPECT_TRUE(SameBytes(testsupport::ReadRootFile(server, stored), data));
            // Boxes must still be empty after connecting, listing and both transfers.
            EXPECT_THAT(Boxes, IsEmpty());

            // Disconnecting ends each pass, so the next spelling of the host starts from a fresh
            // connect.
            Click(Ui().BitBtn2);
            EXPECT_FALSE(Ftp().Connected);
        }
    }
}

} // namespace
} // namespace apptest
