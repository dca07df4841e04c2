/*
 * Tests segmented download fallback when every extra session fails to open. A SIZE reply makes
 * DownloadInSegments try its pool, but OpenSession always throws the row's failure. For login
 * refusals and a 421, the run is expected to fall back to one RETR on the client it was given. For
 * a lost connection, it is expected to end with that failure. Either way no part file may remain.
 */
#include "transfer/Segments.h"

#include "support/ftp/FtpTestKit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ftptest::ClientWatchdog;
using ftptest::ScriptedPeer;
using kivftp::FailureKind;

// A server whose second login is refused: whichever way the pool opens its
// sessions, none opens, and the file comes over one stream on the first
// session, or the run fails with what stopped the sessions when that may
// pass (nothing says segments cannot work there).
TEST(Segments, ARefusedSecondLoginFallsBackToOneStream)
{
    // A failure thrown when a session is opened, and whether it leads to the one-stream fallback.
    struct Row {
        const char* name;
        FailureKind kind;
        int code;
        bool oneStream;
    };
    const Row rows[] = {
        { "TooManyUsers", FailureKind::LoginRefused, 421, true },
        { "LoginIncorrect", FailureKind::LoginRefused, 530, true },
        { "ServiceNotAvailable", FailureKind::Refused, 421, true },
        { "ConnectionLost", FailureKind::ConnectionLost, 0, false },
    };
    const std::string bytes = testsupport::BinaryBytes(5000, 12);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir dir;
        ScriptedPeer peer;
        // SIZE reports far more than the 5000 bytes sent, yet a one-stream download must keep
        // exactly what came over the data connection.
        ftptest::ScriptLogin(peer).ExpectAndReply("SIZE big.bin\r\n", "213 8388608\r\n");
        if (row.oneStream)
            peer.ExpectPrefixAndReply("PORT 127,0,0,1,", "200 PORT ok\r\n")
                .ExpectAndReply("RETR big.bin\r\n", "150 Opening data connection\r\n")
                .ConnectData()
                .SendData(bytes)
                .CloseData()
                .Send("226 Transfer complete\r\n");
        peer.ExpectAndReply("QUIT\r\n", "221 Bye\r\n");
        peer.Start();

        kivftp::TKivFTP ftp(nullptr);
        int opened = 0;
        transfer::SegmentedDownload download;
        download.File = { "big.bin", "big.bin", dir.Path("big.bin"), transfer::StartAt::Beginning };
        download.Segments = 4;
        // Every attempt to open a segment session throws the row's failure, and is counted to show
        // the pool did try.
        download.OpenSession = [&]() -> std::unique_ptr<kivftp::TKivFTP> {
            ++opened;
            throw kivftp::Exception("refused", row.kind, row.code);
        };
        // Fails the test if reached, since no segment session ever opens.
        download.ReopenSession = [](kivftp::TKivFTP&) { FAIL() << "no session to reopen"; };
        // The default policy, with the retries the Retry tests show it allows: none.
        const transfer::Retry retry({});
        std::string outcome;
        {
            ClientWatchdog dog(ftp);
            ftptest::ConnectTo(ftp, peer);
            // Reconnecting hands back the same client, already connected to the peer.
            const transfer::Reconnect reconnect = [&]() -> kivftp::TKivFTP& { return ftp; };
            try {
                const transfer::SegmentsRun run = transfer::DownloadInSegments(retry, ftp, reconnect, download);
                outcome = run == transfer::SegmentsRun::OneStream ? "one stream" : "segmented";
            } catch (const kivftp::Exception& e) {
                outcome = platform::FailureKindName(e.Kind());
            }
            ftp.Disconnect();
        }
        EXPECT_TRUE(peer.Finish());
        EXPECT_TRUE(peer.Errors().empty()) << testing::PrintToString(peer.Errors());
        EXPECT_GE(opened, 1);
        EXPECT_EQ(outcome, row.oneStream ? "one stream" : platform::FailureKindName(row.kind));
        EXPECT_EQ(testsupport::ReadFile(dir.Path("big.bin")), row.oneStream ? bytes : "");
        // Neither path may leave a segment file behind.
        EXPECT_FALSE(testsupport::FileExists(dir.Path("big.bin.part.0"))) << "no piece is left";
    }
}

} // namespace
