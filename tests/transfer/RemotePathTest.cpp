// A remote path made level by level: a level that exists is entered, one
// that can be neither made nor entered fails with MKD's refusal, and a lost
// connection ends it.

#include "transfer/RemotePath.h"

#include "support/ftp/FtpTestKit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace ftptest;

namespace {

// Each level sends MKD and then CWD whatever MKD answered; when both fail, the error raised
// carries MKD's reply, not CWD's.
TEST(RemotePath, EachLevelIsMadeOrFoundOnTheWire)
{
    const struct {
        const char* name;
        std::function<void(ScriptedPeer&)> script;
        std::string outcome;
    } rows[] = {
        { "all missing",
          [](ScriptedPeer& p) {
              p.ExpectAndReply("MKD a\r\n", "257 \"a\" created\r\n")
                  .ExpectAndReply("CWD a\r\n", "250 ok\r\n")
                  .ExpectAndReply("MKD b c\r\n", "257 \"b c\" created\r\n")
                  .ExpectAndReply("CWD b c\r\n", "250 ok\r\n");
          },
          "ok" },
        { "the first exists",
          [](ScriptedPeer& p) {
              p.ExpectAndReply("MKD a\r\n", "550 Create directory operation failed.\r\n")
                  .ExpectAndReply("CWD a\r\n", "250 ok\r\n")
                  .ExpectAndReply("MKD b c\r\n", "257 \"b c\" created\r\n")
                  .ExpectAndReply("CWD b c\r\n", "250 ok\r\n");
          },
          "ok" },
        { "the second can be neither made nor entered",
          [](ScriptedPeer& p) {
              // 521 is a refusal too, yet the CWD that follows it succeeds, so the level counts as
              // found.
              p.ExpectAndReply("MKD a\r\n", "521 \"a\" exists\r\n")
                  .ExpectAndReply("CWD a\r\n", "250 ok\r\n")
                  .ExpectAndReply("MKD b c\r\n", "550 Permission denied\r\n")
                  .ExpectAndReply("CWD b c\r\n", "550 No such directory\r\n");
          },
          "FTPException: 550 Permission denied\r\n" },
        { "the connection is lost", [](ScriptedPeer& p) { p.Expect("MKD a\r\n").Close(); },
          std::string("ESockError: ") + kivftp::text::kConnectionClosed },
    };
    // Each row gets its own peer and client, so one row's script cannot leak into the next.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedPeer peer;
        ScriptLogin(peer);
        row.script(peer);
        peer.Start();
        TKivFTP ftp(nullptr);
        // The watchdog is armed before connecting, so a stuck login ends too.
        ClientWatchdog dog(ftp);
        ConnectTo(ftp, peer);
        EXPECT_EQ(Outcome([&] { transfer::MakeRemotePath(ftp, { "a", "b c" }); }), row.outcome);
        // A clean finish proves each scripted command arrived in order, even in the rows that
        // fail.
        EXPECT_TRUE(peer.Finish()) << testing::PrintToString(peer.Errors());
        EXPECT_TRUE(peer.Errors().empty()) << testing::PrintToString(peer.Errors());
    }
}

} // namespace
