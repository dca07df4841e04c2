// The window against vsftpd serving a file whose name is GBK bytes on disk:
// the name typed in Chinese into the download box fetches it, and the name
// listing shows it in Chinese.

#include "FormTestKit.h"

#include <gmock/gmock.h>

#include <filesystem>

namespace apptest {
namespace {

using RealServer = FormFixture;

TEST_F(RealServer, GbkNamedFileThroughTheDownloadBox)
{
    TempDir dir;
    for (const testsupport::RealServer& server : testsupport::RealServers()) {
        if (server.Name != "vsftpd")
            continue;
        const std::string stem = testsupport::UniqueName("window");
        const std::string text = stem + "\xE4\xB8\xAD\xE6\x96\x87.txt"; // ...中文.txt
        const std::string bytes = stem + "\xD6\xD0\xCE\xC4.txt";
        const std::string content = BinaryBytes(5000, 3);
        testsupport::WriteRootFile(server, bytes, content);
        ASSERT_TRUE(ConnectTo(server));

        const std::string local = dir / "fetched.bin";
        Type(Ui().RemoteTxt, text);
        Type(Ui().LocalTxt, local);
        ClearSeen();
        Click(Ui().BitBtn8);
        EXPECT_TRUE(SameBytes(ReadFile(local), content));
        EXPECT_EQ(Status(), "操作成功！");
        EXPECT_THAT(Boxes, testing::IsEmpty());

        Click(Ui().BitBtn14); // names
        EXPECT_THAT(MemoLines(), testing::Contains(testing::EndsWith(": " + text)));

        Click(Ui().BitBtn2);
        std::error_code error;
        std::filesystem::remove(server.Root + "/" + bytes, error);
    }
}

} // namespace
} // namespace apptest
