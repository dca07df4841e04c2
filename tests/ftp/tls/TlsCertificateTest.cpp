// Which certificate a session takes, against a server of the test's own
// with certificates made at test time: dates outside the validity are
// refused with their reason; a pin takes the pinned certificate only, on the
// control connection and on every data connection, while a fingerprint
// trusted besides refuses nothing; a wildcard names hosts only as a whole
// first label; an address is checked against the certificate's addresses
// and not sent as a server name. A refusal comes inside the handshake, as
// an alert the server receives.

#include "TlsTestServer.h"

#include "support/ftp/FtpTestKit.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace {

using namespace ftptest;
namespace ws = platform::winsock;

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

// Certificates of a test authority (trusted through TrustFile), and one
// self-signed certificate that is pinned or trusted besides.
struct Certificates {
    TempDir dir;
    tlstest::MadeCertificate authority = Make({ "", -kDay, kDay, nullptr, true, "authority" });
    tlstest::MadeCertificate address4 = Issued("address4", "IP:127.0.0.1");
    tlstest::MadeCertificate address6 = Issued("address6", "IP:::1");
    tlstest::MadeCertificate wildcard = Issued("wildcard", "DNS:*.example.org");
    tlstest::MadeCertificate partialWildcard = Issued("partial", "DNS:f*.example.org");
    tlstest::MadeCertificate own = Make({ "IP:127.0.0.1", -kDay, kDay, nullptr, false, "own" });

    tlstest::MadeCertificate Make(const tlstest::CertificateRequest& request)
    {
        tlstest::MadeCertificate made = tlstest::MakeCertificate(dir.Path(""), request);
        EXPECT_FALSE(made.File.empty()) << "no certificate " << request.Stem;
        return made;
    }
    tlstest::MadeCertificate Issued(const char* stem, const char* names)
    {
        return Make({ names, -kDay, kDay, &authority, false, stem });
    }
};

// Answers every look-up with 127.0.0.1 while it lives, so that host names
// reach the loopback server.
class LoopbackResolver {
public:
    LoopbackResolver()
    {
        ws::SetResolver([](const std::string&, std::vector<sockaddr_storage>& out) {
            sockaddr_storage loopback {};
            ws::ParseAddress("127.0.0.1", loopback);
            out = { loopback };
            return 0;
        });
    }
    ~LoopbackResolver() { ws::SetResolver({}); }
    LoopbackResolver(const LoopbackResolver&) = delete;
    LoopbackResolver& operator=(const LoopbackResolver&) = delete;
};

enum class Extra : std::uint8_t { None, Trusted, Pinned };

// Sets `ftp` up to trust the test authority and, as `extra` says, to pin or
// trust besides the certificate `fingerprint` names.
void Trust(TKivFTP& ftp, const Certificates& made, Extra extra, const std::string& fingerprint)
{
    ftp.TrustFile = made.authority.File;
    if (extra == Extra::Trusted)
        ftp.TrustedFingerprint = fingerprint;
    if (extra == Extra::Pinned)
        ftp.PinnedFingerprint = fingerprint;
}

TEST(TlsCertificate, PinsNamesAndAddressesAreJudgedInsideTheHandshake)
{
    const Certificates made;
    const LoopbackResolver resolver;
    const std::string refused = "ESockError: TLS handshake failed: ";
    const struct {
        const char* name;
        const tlstest::MadeCertificate& shown;
        int family;
        std::string host;
        Extra extra;
        std::string outcome;
        std::string serverName; // the server name indication the server saw
    } rows[] = {
        { "pinned, self-signed", made.own, AF_INET, "127.0.0.1", Extra::Pinned, "ok", "" },
        { "pinned, another that verifies", made.address4, AF_INET, "127.0.0.1", Extra::Pinned,
          refused + "the certificate is not the pinned one", "" },
        { "trusted besides, another that verifies", made.address4, AF_INET, "127.0.0.1", Extra::Trusted, "ok", "" },
        { "whole wildcard", made.wildcard, AF_INET, "ftp.example.org", Extra::None, "ok", "ftp.example.org" },
        { "partial wildcard", made.partialWildcard, AF_INET, "ftp.example.org", Extra::None,
          refused + "the certificate does not name ftp.example.org", "ftp.example.org" },
        { "IPv6 address", made.address6, AF_INET6, "::1", Extra::None, "ok", "" },
        { "IPv6 address not named", made.address4, AF_INET6, "::1", Extra::None,
          refused + "the certificate does not name ::1", "" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        tlstest::TlsServerSettings settings;
        settings.CertificateFile = row.shown.File;
        settings.KeyFile = row.shown.KeyFile;
        settings.Family = row.family;
        tlstest::TlsFileServer server(settings);
        ASSERT_TRUE(server.Ready());
        TKivFTP ftp(nullptr);
        tlstest::PointAt(ftp, server);
        ftp.Host = row.host;
        Trust(ftp, made, row.extra, made.own.Fingerprint);
        ClientWatchdog dog(ftp, 60000);
        EXPECT_EQ(Outcome([&] { ftp.Connect(); }), row.outcome);
        if (row.outcome == "ok") {
            EXPECT_EQ(ftp.CertificateFingerprint(), row.shown.Fingerprint);
            EXPECT_EQ(Outcome([&] { ftp.Disconnect(); }), "ok");
        }
        server.Join();
        EXPECT_EQ(server.ServerNameSent(), row.serverName);
        if (row.outcome == "ok")
            EXPECT_EQ(server.ControlHandshake(), "done");
        else
            EXPECT_THAT(server.ControlHandshake(), testing::StartsWith("alert "));
    }
}

// The server's data connections show a certificate of their own that
// verifies, and no session to resume. Pinned to the control connection's
// certificate, the client refuses it with an alert inside the handshake,
// and the transfer fails as the refused certificate it is, not as a cut
// transfer; trusting that certificate besides, the same transfer succeeds.
TEST(TlsCertificate, APinHoldsOnEveryDataConnection)
{
    const Certificates made;
    const std::string payload = BinaryBytes(5000, 3);
    for (const Extra extra : { Extra::Pinned, Extra::Trusted }) {
        SCOPED_TRACE(extra == Extra::Pinned ? "pinned" : "trusted besides");
        tlstest::TlsServerSettings settings { made.own.File,         made.own.KeyFile, made.address4.File,
                                              made.address4.KeyFile, payload,          true };
        tlstest::TlsFileServer server(settings);
        ASSERT_TRUE(server.Ready());
        TempDir dir;
        TKivFTP ftp(nullptr);
        tlstest::PointAt(ftp, server);
        ftp.Passive = true;
        Trust(ftp, made, extra, made.own.Fingerprint);
        ClientWatchdog dog(ftp, 60000);
        ASSERT_EQ(Outcome([&] { ftp.Connect(); }), "ok");
        const std::string local = dir.Path("file.bin");
        if (extra == Extra::Pinned) {
            try {
                ftp.Download("file.bin", local);
                ADD_FAILURE() << "the download succeeded";
            } catch (const doziz::ETlsError& e) {
                EXPECT_EQ(e.Message, "TLS handshake failed: the certificate is not the pinned one");
                EXPECT_EQ(e.Kind(), platform::FailureKind::Certificate);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the download failed otherwise: " << e.what();
            }
        } else {
            EXPECT_EQ(Outcome([&] { ftp.Download("file.bin", local); }), "ok");
            EXPECT_TRUE(SameBytes(ReadFile(local), payload));
        }
        ftp.Disconnect();
        server.Join();
        if (extra == Extra::Pinned)
            EXPECT_THAT(server.DataHandshake(), testing::StartsWith("alert "));
        else
            EXPECT_EQ(server.DataHandshake(), "done");
    }
}

} // namespace
