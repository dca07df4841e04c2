// Encrypted sessions end to end, against the TLS servers the test command
// starts on loopback (pyftpdlib's TLS handler, vsftpd with explicit and with
// implicit TLS, both vsftpd requiring the control connection's session on
// every data connection): the transfers byte for byte in passive and active
// mode, and the refusals with their reasons.

#include "support/RealServers.h"
#include "support/ftp/FtpTestKit.h"

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace ftptest;
using kivftp::TFTPSecurity;
using testsupport::ReadRootFile;
using testsupport::RealServer;
using testsupport::RealServers;
using testsupport::RealServersCertificate;
using testsupport::RealTlsServers;
using testsupport::UniqueName;
using testsupport::WriteRootFile;

// Points the client at a real server on loopback with that server's account and a timeout of
// 10000. Implicit TLS servers get secImplicitTLS; every other server gets secExplicitTLS, which
// requires TLS, so a plain server refuses the connect.
void PointAt(TKivFTP& ftp, const RealServer& server)
{
    ftp.Host = "127.0.0.1";
    ftp.Port = server.Port;
    ftp.TimeOut = 10000;
    ftp.UserID = server.User;
    ftp.Password = server.Password;
    ftp.Security = server.ImplicitTls ? TFTPSecurity::secImplicitTLS : TFTPSecurity::secExplicitTLS;
}

// Passing 0 as rfind's start means only a match at the very beginning counts, so "USER" finds a
// sent USER command but not a later line that merely mentions it. An empty prefix matches as soon
// as the log holds any status.
bool HasCommand(const SessionLog& log, const std::string& prefix)
{
    for (const std::string& s : log.Statuses())
        if (s.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The parameter becomes ftp.Passive: true runs every transfer in passive mode and false in active
// mode. `dir` holds the local files for one run.
class TlsRealServerModes : public testing::TestWithParam<bool> {
protected:
    TempDir dir;
};

// Sizes: empty, one block and a half, several MiB.
const std::size_t kSizes[] = { 0, 100000, 3 * 1024 * 1024 + 7 };

TEST_P(TlsRealServerModes, EveryTransferArrivesUnchanged)
{
    const auto certificate = RealServersCertificate();
    for (const RealServer& server : RealTlsServers()) {
        SCOPED_TRACE(server.Name);
        TKivFTP ftp(nullptr);
        PointAt(ftp, server);
        ftp.TrustFile = certificate.File;
        ftp.Passive = GetParam();
        // At report level 1 the log receives the status that carries the certificate's
        // fingerprint, and that status is checked below.
        ftp.ReportLevel = 1;
        SessionLog log;
        log.Attach(ftp);
        // This watchdog allows 120000, twice the 60000 of the other tests, because each server
        // moves several MiB in each direction here.
        ClientWatchdog dog(ftp, 120000);
        ASSERT_EQ(Outcome([&] { ftp.Connect(); }), "ok");
        EXPECT_TRUE(ftp.TlsActive());
        EXPECT_EQ(ftp.CertificateFingerprint(), certificate.Fingerprint);
        // The fingerprint shows at report level 1; the password never does.
        bool shown = false;
        for (const std::string& s : log.Statuses()) {
            // The fingerprint has to show up in at least one status, but the password must appear
            // in none of them, so every line is checked.
            shown = shown || s.find("certificate SHA-256 " + certificate.Fingerprint) != std::string::npos;
            EXPECT_EQ(s.find(server.Password), std::string::npos) << s;
        }
        EXPECT_TRUE(shown);

        std::vector<std::string> lines;
        // Each listing line reaches this handler. For Nlist the names must include the three
        // fixtures. The List lines are only counted, because their format is the server's own.
        ftp.OnListItem = [&](const std::string& line) { lines.push_back(line); };
        ASSERT_EQ(Outcome([&] { ftp.Nlist(); }), "ok");
        EXPECT_THAT(lines, testing::IsSupersetOf({ "readme.txt", "binary.bin", "sub" }));
        lines.clear();
        ASSERT_EQ(Outcome([&] { ftp.List(); }), "ok");
        EXPECT_GE(lines.size(), 4u);

        // The seed is incremented before each use, so the three sizes get distinct contents from
        // seeds 8, 9 and 10.
        unsigned seed = 7;
        for (const std::size_t size : kSizes) {
            SCOPED_TRACE(std::to_string(size) + " bytes");
            const std::string source = BinaryBytes(size, ++seed);
            const std::string local = dir.Path("source.bin");
            WriteFile(local, source);

            const std::string stored = UniqueName("tls-stored") + ".bin";
            ASSERT_EQ(Outcome([&] { ftp.Upload(local, stored); }), "ok");
            // ReadRootFile reads the server's disk directly. The upload is therefore checked on
            // its own, before the download reads the same file back through the client.
            EXPECT_TRUE(SameBytes(ReadRootFile(server, stored), source));
            const std::string fetched = dir.Path("fetched.bin");
            ASSERT_EQ(Outcome([&] { ftp.Download(stored, fetched); }), "ok");
            EXPECT_TRUE(SameBytes(ReadFile(fetched), source));

            // Resume case: the local file already holds the first third of the content, and
            // DownloadRestore must fetch only the rest. For 100000 bytes, 33333 are present and
            // 66667 follow. For the empty size, both parts are empty.
            const std::string partial = dir.Path("partial.bin");
            WriteFile(partial, source.substr(0, size / 3));
            ASSERT_EQ(Outcome([&] { ftp.DownloadRestore(stored, partial); }), "ok");
            EXPECT_TRUE(SameBytes(ReadFile(partial), source));

            // Append case: the server's file holds the first half and the local file holds the
            // rest. For 3145735 bytes that is 1572867 on the server and 1572868 appended, which
            // together must equal the whole source.
            const std::string appended = UniqueName("tls-appended") + ".bin";
            WriteRootFile(server, appended, source.substr(0, size / 2));
            const std::string secondHalf = dir.Path("second-half.bin");
            WriteFile(secondHalf, source.substr(size / 2));
            ASSERT_EQ(Outcome([&] { ftp.UploadAppend(secondHalf, appended); }), "ok");
            EXPECT_TRUE(SameBytes(ReadRootFile(server, appended), source));
        }
        EXPECT_EQ(Outcome([&] { ftp.Disconnect(); }), "ok");
    }
}

// Runs the fixture twice, with the test names ending in Passive and Active.
INSTANTIATE_TEST_SUITE_P(Tls, TlsRealServerModes, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& row) { return row.param ? "Passive" : "Active"; });

// A certificate the client cannot trust ends the connect before the user
// name is sent, with the reason and the fingerprint a user may pin; pinned,
// the same certificate is taken.
TEST(TlsRealServer, CertificatesAreRefusedWithTheirReasonOrTakenByPin)
{
    const auto certificate = RealServersCertificate();
    struct Case {
        const char* name;
        std::string host;
        std::string trustFile;
        std::string pin;
        std::string outcome;
    };
    // Builds the same fingerprint without colons and in lower case, so "AB:CD" becomes "abcd". The
    // "other spelling" case expects the client to accept this form as a pin.
    std::string lowerPin;
    for (const char c : certificate.Fingerprint)
        if (c != ':')
            lowerPin.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // Without a trust file, a pin that does not match gives the same self-signed refusal as no pin
    // at all. Trusting the file but connecting as localhost fails on the name instead.
    const Case cases[] = {
        { "untrusted", "127.0.0.1", "", "", "ESockError: TLS handshake failed: the certificate is self-signed" },
        { "wrong name", "localhost", certificate.File, "",
          "ESockError: TLS handshake failed: the certificate does not name localhost" },
        { "another pin", "127.0.0.1", "", std::string(64, '0'),
          "ESockError: TLS handshake failed: the certificate is self-signed" },
        { "pinned", "127.0.0.1", "", certificate.Fingerprint, "ok" },
        { "pinned, other spelling", "127.0.0.1", "", lowerPin, "ok" },
    };
    for (const RealServer& server : RealTlsServers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(server.Name + ", " + c.name);
            TKivFTP ftp(nullptr);
            PointAt(ftp, server);
            ftp.Host = c.host;
            ftp.TrustFile = c.trustFile;
            // TrustedFingerprint is set from the case, so an empty pin means the check rests on
            // the trust file alone.
            ftp.TrustedFingerprint = c.pin;
            ftp.ReportLevel = 1;
            SessionLog log;
            log.Attach(ftp);
            ClientWatchdog dog(ftp, 60000);
            EXPECT_EQ(Outcome([&] { ftp.Connect(); }), c.outcome);
            if (c.outcome == "ok") {
                EXPECT_TRUE(ftp.TlsActive());
                EXPECT_EQ(Outcome([&] { ftp.Disconnect(); }), "ok");
                continue;
            }
            // A refusal has to leave the client disconnected and fire OnConnectionFailed. It must
            // also happen before USER goes out, and the log still has to show the fingerprint that
            // a user could pin.
            EXPECT_FALSE(ftp.Connected);
            EXPECT_FALSE(HasCommand(log, "USER")) << "a user name went out before the certificate was taken";
            EXPECT_TRUE(log.Has("OnConnectionFailed"));
            EXPECT_TRUE(log.Has("S:Certificate SHA-256 " + certificate.Fingerprint));
        }
    }
}

// Required TLS against a server without AUTH TLS fails with the server's
// reply before the user name goes out; TLS where offered falls back to plain
// FTP there and encrypts where the server offers it.
TEST(TlsRealServer, ExplicitTlsFollowsWhatTheServerOffers)
{
    const auto certificate = RealServersCertificate();
    // Plain servers under the secExplicitTLS that PointAt sets: the server's 5xx answer to the TLS
    // request becomes the connect's outcome.
    for (const RealServer& plain : RealServers()) {
        SCOPED_TRACE(plain.Name);
        TKivFTP ftp(nullptr);
        PointAt(ftp, plain);
        ftp.TrustFile = certificate.File;
        ftp.ReportLevel = 1;
        SessionLog log;
        log.Attach(ftp);
        ClientWatchdog dog(ftp, 60000);
        const std::string refused = Outcome([&] { ftp.Connect(); });
        EXPECT_THAT(refused, testing::StartsWith("FTPException: 5"));
        EXPECT_FALSE(HasCommand(log, "USER"));
        EXPECT_FALSE(ftp.Connected);

        // The same client, now only asking for TLS where the server offers it, must connect
        // unencrypted without sending AUTH.
        ftp.Security = TFTPSecurity::secExplicitTLSIfOffered;
        // The log is emptied so that the checks below see only the second connect and not the
        // refused one.
        log.entries.clear();
        ASSERT_EQ(Outcome([&] { ftp.Connect(); }), "ok");
        EXPECT_FALSE(ftp.TlsActive());
        EXPECT_TRUE(log.Has("S:TLS not offered: the session is not encrypted"));
        EXPECT_FALSE(HasCommand(log, "AUTH"));
        EXPECT_EQ(Outcome([&] { ftp.Disconnect(); }), "ok");
    }
    for (const RealServer& server : RealTlsServers()) {
        // Implicit TLS servers are skipped, because they expect TLS as soon as the connection
        // opens and leave nothing for the client to negotiate.
        if (server.ImplicitTls)
            continue;
        SCOPED_TRACE(server.Name);
        TKivFTP ftp(nullptr);
        PointAt(ftp, server);
        ftp.TrustFile = certificate.File;
        ftp.Security = TFTPSecurity::secExplicitTLSIfOffered;
        ClientWatchdog dog(ftp, 60000);
        ASSERT_EQ(Outcome([&] { ftp.Connect(); }), "ok");
        EXPECT_TRUE(ftp.TlsActive());
        EXPECT_EQ(Outcome([&] { ftp.Disconnect(); }), "ok");
    }
}

// vsftpd refuses a data connection that does not resume the control
// connection's session, and ends the session: each transfer fails with the
// server's refusal ("522 SSL connection failed: session reuse required")
// rather than with the data connection's own error.
TEST(TlsRealServer, ADataConnectionWithoutSessionReuseIsRefused)
{
    const auto certificate = RealServersCertificate();
    for (const RealServer& server : RealTlsServers()) {
        // Only the server named vsftpd-tls is tested here; every other TLS server is skipped.
        if (server.Name != "vsftpd-tls")
            continue;
        TempDir dir;
        WriteFile(dir.Path("up.bin"), BinaryBytes(300000, 9));
        const std::string stored = UniqueName("tls-refused") + ".bin";
        const std::vector<std::pair<const char*, std::function<void(TKivFTP&)>>> operations = {
            { "download", [&](TKivFTP& ftp) { ftp.Download("readme.txt", dir.Path("readme.txt")); } },
            { "upload", [&](TKivFTP& ftp) { ftp.Upload(dir.Path("up.bin"), stored); } },
            { "listing", [&](TKivFTP& ftp) { ftp.Nlist(); } },
        };
        // The same transfers, without and with the control connection's session.
        for (const bool resume : { false, true }) {
            // Each operation gets a fresh client and connect, because a refused data connection
            // ends the whole session.
            for (const auto& [name, operation] : operations) {
                SCOPED_TRACE(std::string(name) + (resume ? ", resumed" : ", not resumed"));
                TKivFTP ftp(nullptr);
                PointAt(ftp, server);
                ftp.TrustFile = certificate.File;
                ftp.Passive = true;
                // ResumeTlsSession decides whether data connections reuse the control connection's
                // TLS session; only with reuse does this server accept them.
                ftp.ResumeTlsSession = resume;
                // A handler that does nothing, so that Nlist has somewhere to deliver its lines.
                ftp.OnListItem = [](const std::string&) {};
                ClientWatchdog dog(ftp, 60000);
                ASSERT_EQ(Outcome([&] { ftp.Connect(); }), "ok");
                const std::string outcome = Outcome([&] { operation(ftp); });
                if (resume) {
                    EXPECT_EQ(outcome, "ok");
                    EXPECT_EQ(Outcome([&] { ftp.Disconnect(); }), "ok");
                } else {
                    // Without reuse, the outcome must be the server's 522 reply and not an error
                    // raised by the data socket.
                    EXPECT_THAT(outcome, testing::StartsWith("FTPException: 522 ")) << outcome;
                }
            }
        }
        // Only the resumed runs can produce these files, so they show that the resumed download
        // and upload each moved their bytes unchanged.
        EXPECT_EQ(ReadFile(dir.Path("readme.txt")), ReadRootFile(server, "readme.txt"));
        EXPECT_TRUE(SameBytes(ReadRootFile(server, stored), ReadFile(dir.Path("up.bin"))));
    }
}

} // namespace
