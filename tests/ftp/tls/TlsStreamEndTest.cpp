// How a TLS data connection ends: a server of the test's own (plain sockets
// and OpenSSL on a thread, with the test certificate of the real servers)
// sends a file and ends its data connection with a close-notify, or cuts it
// without one, as an attacker who forges the TCP close would. Only the first
// is a complete transfer, whatever the server's final reply says.

#include "TlsTestServer.h"

#include "support/RealServers.h"
#include "support/ftp/FtpTestKit.h"

#include <gmock/gmock.h>

#include <string>

namespace {

using namespace ftptest;
using testsupport::RealServersCertificate;
using tlstest::TlsFileServer;

TEST(TlsRealServer, ADataStreamWithoutCloseNotifyIsIncomplete)
{
    const auto certificate = RealServersCertificate();
    if (certificate.File.empty())
        return; // reported by RealServersCertificate
    // The servers' key lies beside their certificate.
    const std::string key = certificate.File.substr(0, certificate.File.rfind('/')) + "/key.pem";
    const std::string payload = BinaryBytes(200000, 5);
    for (const bool closeNotify : { true, false }) {
        SCOPED_TRACE(closeNotify ? "with close-notify" : "cut without close-notify");
        TlsFileServer server(certificate.File, key, payload, closeNotify);
        ASSERT_TRUE(server.Ready());
        TempDir dir;
        TKivFTP ftp(nullptr);
        tlstest::PointAt(ftp, server);
        ftp.Passive = true;
        ftp.TrustFile = certificate.File;
        ClientWatchdog dog(ftp, 60000);
        ASSERT_EQ(Outcome([&] { ftp.Connect(); }), "ok");
        const std::string local = dir.Path("file.bin");
        const std::string outcome = Outcome([&] { ftp.Download("file.bin", local); });
        if (closeNotify) {
            EXPECT_EQ(outcome, "ok");
            EXPECT_TRUE(SameBytes(ReadFile(local), payload));
        } else {
            // Whether the client reads the end or meets the close's
            // notification first, it says the stream was cut, not reset.
            EXPECT_EQ(outcome, "ESockError: 10191:TLS stream ended without close-notify: data may be missing");
        }
        ftp.Disconnect();
    }
}

} // namespace
