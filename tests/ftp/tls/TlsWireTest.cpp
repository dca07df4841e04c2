// What the client says about TLS before any TLS runs: the exact bytes of the
// login when TLS is required and refused, or asked for where the server may
// not offer it; and the small parsers behind it (FEAT lines, fingerprints).

#include "support/ftp/FtpTestKit.h"

#include "platform/Tls.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace ftptest;
using kivftp::FeatureOffersTls;
using kivftp::TFTPSecurity;

// Each row: what the server answers, every byte the client sends, and the
// outcome. A refused or absent AUTH TLS never lets the user name go out.
TEST(TlsWire, LoginBeforeTlsSendsExactlyTheseBytes)
{
    struct Row {
        const char* name;
        TFTPSecurity security;
        std::vector<std::pair<std::string, std::string>> dialogue; // line expected, reply
        std::string outcome;
    };
    const std::string feat = "FEAT\r\n";
    const std::vector<Row> rows = {
        { "required, refused",
          TFTPSecurity::secExplicitTLS,
          { { "AUTH TLS\r\n", "502 Command not implemented\r\n" }, { "QUIT\r\n", "221 Bye\r\n" } },
          "FTPException: 502 Command not implemented\r\n" },
        { "required, server closes",
          TFTPSecurity::secExplicitTLS,
          { { "AUTH TLS\r\n", "" } },
          "ESockError: Connection closed by the server" },
        { "if offered, FEAT without AUTH TLS",
          TFTPSecurity::secExplicitTLSIfOffered,
          { { feat, "211-Features:\r\n AUTH SSL\r\n AUTH TLS-C\r\n PBSZ\r\n211 End\r\n" },
            { "USER bob\r\n", "331 Password\r\n" },
            { "PASS s3cret\r\n", "230 In\r\n" },
            { "TYPE I\r\n", "200 Binary\r\n" } },
          "ok" },
        { "if offered, no FEAT",
          TFTPSecurity::secExplicitTLSIfOffered,
          { { feat, "500 Unknown command\r\n" },
            { "USER bob\r\n", "331 Password\r\n" },
            { "PASS s3cret\r\n", "230 In\r\n" },
            { "TYPE I\r\n", "200 Binary\r\n" } },
          "ok" },
        { "if offered and offered, refused",
          TFTPSecurity::secExplicitTLSIfOffered,
          { { feat, "211-Features:\r\n AUTH TLS\r\n211 End\r\n" },
            { "AUTH TLS\r\n", "431 Unavailable\r\n" },
            { "QUIT\r\n", "221 Bye\r\n" } },
          "FTPException: 431 Unavailable\r\n" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedPeer peer;
        peer.Send("220 Service ready\r\n");
        std::string sent;
        for (const auto& [line, reply] : row.dialogue) {
            sent += line;
            if (reply.empty())
                peer.Expect(line).Close();
            else
                peer.ExpectAndReply(line, reply);
        }
        peer.Start();
        TKivFTP ftp(nullptr);
        ClientWatchdog dog(ftp);
        PointAt(ftp, peer);
        ftp.Security = row.security;
        EXPECT_EQ(Outcome([&] { ftp.Connect(); }), row.outcome);
        EXPECT_FALSE(ftp.TlsActive());
        EXPECT_EQ(ftp.Connected, row.outcome == "ok");
        EXPECT_TRUE(peer.Finish());
        EXPECT_EQ(peer.Received(), sent);
        EXPECT_TRUE(peer.Errors().empty());
    }
}

// A server that answers AUTH TLS and then speaks no TLS: the handshake
// fails with a reason and the password never goes out.
TEST(TlsWire, AServerThatSpeaksNoTlsFailsTheHandshake)
{
    ScriptedPeer peer;
    peer.Send("220 Service ready\r\n")
        .ExpectAndReply("AUTH TLS\r\n", "234 Go ahead\r\n")
        .ReadLine()
        .Send("this is no TLS record at all\r\n")
        .WaitClientClose();
    peer.Start();
    TKivFTP ftp(nullptr);
    ClientWatchdog dog(ftp);
    PointAt(ftp, peer);
    ftp.Security = TFTPSecurity::secExplicitTLS;
    SessionLog log;
    log.Attach(ftp);
    const std::string outcome = Outcome([&] { ftp.Connect(); });
    EXPECT_EQ(outcome.rfind("ESockError: TLS handshake failed: ", 0), 0u) << outcome;
    EXPECT_TRUE(log.Has("OnConnectionFailed"));
    EXPECT_FALSE(ftp.Connected);
    EXPECT_TRUE(peer.Finish());
    EXPECT_EQ(peer.Received().find("s3cret"), std::string::npos);
    EXPECT_EQ(peer.Received().find("USER"), std::string::npos);
}

// A reply injected behind the 234, in the same segment, would be read after
// the handshake as if the server had sent it under TLS ("230 logged in"
// answering a USER never sent). The connect fails instead, and nothing more
// goes out: no handshake, no USER, no QUIT.
TEST(TlsWire, ALineInjectedBehindTheTlsReplyFailsTheConnect)
{
    ScriptedPeer peer;
    peer.Send("220 Service ready\r\n").ExpectAndReply("AUTH TLS\r\n", "234 go\r\n230 logged in\r\n").WaitClientClose();
    peer.Start();
    TKivFTP ftp(nullptr);
    ClientWatchdog dog(ftp);
    PointAt(ftp, peer);
    ftp.Security = TFTPSecurity::secExplicitTLS;
    SessionLog log;
    log.Attach(ftp);
    EXPECT_EQ(Outcome([&] { ftp.Connect(); }), std::string("ESockError: ") + doziz::text::kDataBeforeTls);
    EXPECT_FALSE(ftp.Connected);
    EXPECT_FALSE(ftp.TlsActive());
    EXPECT_EQ(log.Events(), (std::vector<std::string> { "OnDisconnect", "OnConnectionFailed" }));
    EXPECT_TRUE(peer.Finish());
    EXPECT_EQ(peer.Received(), "AUTH TLS\r\n");
    EXPECT_TRUE(peer.Errors().empty());
}

TEST(TlsWire, FeatLinesOfferTlsOnlyByTheTlsMechanism)
{
    const struct {
        const char* line;
        bool offered;
    } rows[] = {
        { " AUTH TLS\r\n", true }, { " AUTH SSL;TLS\r\n", true }, { " auth tls-c tls", true },
        { "  AUTH TLS", true },    { " AUTH SSL\r\n", false },    { " AUTH TLS-C\r\n", false },
        { " AUTH\r\n", false },    { "AUTH TLS\r\n", false }, // no leading blank: not a feature line
        { " PBSZ\r\n", false },    { " AUTHTLS\r\n", false },     { "", false },
    };
    for (const auto& row : rows)
        EXPECT_EQ(FeatureOffersTls(row.line), row.offered) << '"' << row.line << '"';
}

TEST(TlsWire, FingerprintsCompareWhateverTheirSpelling)
{
    const struct {
        const char* text;
        const char* normal;
    } rows[] = {
        { "ab:CD:01", "AB:CD:01" },
        { "abcd01", "AB:CD:01" },
        { "AB CD 01", "AB:CD:01" },
        { "abc", "" },   // odd count of digits
        { "zz:01", "" }, // no hex digit
        { "", "" },
        { "::", "" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(platform::winsock::NormalizeFingerprint(row.text), row.normal) << '"' << row.text << '"';
}

} // namespace
