// Certificate dates: a server of the test's own presents a certificate made
// at test time for 127.0.0.1, trusted through TrustFile, that has expired or
// is not valid yet. The connect fails with that reason before the login,
// and names the certificate by its fingerprint; pinned, the same
// certificate is taken, as a pin trusts one certificate whatever its dates.

#include "TlsTestServer.h"

#include "support/ftp/FtpTestKit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ftptest;

constexpr long kDay = 24 * 60 * 60;

TEST(TlsCertificate, DatesOutsideTheValidityAreRefusedWithTheirReason)
{
    const struct {
        const char* name;
        long validFrom;
        long validTo;
        bool pinned;
        std::string outcome;
    } rows[] = {
        { "valid", -kDay, kDay, false, "ok" },
        { "expired", -30 * kDay, -kDay, false, "ESockError: TLS handshake failed: the certificate has expired" },
        { "not valid yet", kDay, 30 * kDay, false,
          "ESockError: TLS handshake failed: the certificate is not valid yet" },
        { "expired, pinned", -30 * kDay, -kDay, true, "ok" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const tlstest::MadeCertificate certificate = tlstest::MakeCertificate(dir.Path(""), row.validFrom, row.validTo);
        ASSERT_FALSE(certificate.File.empty()) << "no certificate made";
        tlstest::TlsFileServer server(certificate.File, certificate.KeyFile, "", true);
        ASSERT_TRUE(server.Ready());
        TKivFTP ftp(nullptr);
        tlstest::PointAt(ftp, server);
        if (row.pinned)
            ftp.TrustedFingerprint = certificate.Fingerprint;
        else
            ftp.TrustFile = certificate.File;
        ftp.ReportLevel = 1;
        SessionLog log;
        log.Attach(ftp);
        ClientWatchdog dog(ftp, 60000);
        EXPECT_EQ(Outcome([&] { ftp.Connect(); }), row.outcome);
        if (row.outcome == "ok") {
            EXPECT_EQ(ftp.CertificateFingerprint(), certificate.Fingerprint);
            EXPECT_EQ(Outcome([&] { ftp.Disconnect(); }), "ok");
            continue;
        }
        EXPECT_FALSE(ftp.Connected);
        EXPECT_TRUE(log.Has("S:Certificate SHA-256 " + certificate.Fingerprint));
        for (const std::string& status : log.Statuses())
            EXPECT_NE(status.rfind("USER", 0), 0u) << "the user name went out before the certificate was taken";
    }
}

} // namespace
