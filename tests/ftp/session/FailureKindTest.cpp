// The kind every failure carries as data, and the queries a caller reads
// after an operation instead of status texts.

#include "support/ftp/FtpTestKit.h"

#include <gmock/gmock.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace ftptest;
using kivftp::FailureKind;

// "refused 550", "connection lost": the kind of the exception a call ended
// with, and its reply code when it has one; "ok" when nothing was raised.
std::string KindOf(const std::function<void()>& call)
{
    // The kivftp::Exception handler is tried first, so a component failure reports its kind and
    // code; any other std::exception becomes a text that no row expects, so the comparison fails
    // and shows its message.
    try {
        call();
    } catch (const kivftp::Exception& e) {
        const std::string kind = kivftp::FailureKindName(e.Kind());
        // A reply code of zero stands for none, so only the kind name is returned; a 426 after a
        // partial download gives "incomplete 426", a reset data connection just "incomplete".
        return e.ReplyCode() ? kind + " " + std::to_string(e.ReplyCode()) : kind;
    } catch (const std::exception& e) {
        return std::string("not a component's exception: ") + e.what();
    }
    // Reached only when the call returns normally; an exception that derives from neither caught
    // type leaves this function and fails the test.
    return "ok";
}

// One row: the script runs after the login, the call gets the temporary directory's path, and kind
// is the exact text KindOf must return.
struct KindCase {
    const char* name;
    std::function<void(ScriptedPeer&)> script; // after the login
    // Rows build local file paths by appending straight to this string, as in d + "a".
    std::function<void(TKivFTP&, const std::string& dir)> call;
    const char* kind;
};

// Found by gtest through argument-dependent lookup, so a failing row is printed by its name rather
// than by its bytes.
void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << c.name;
}

// WireTest supplies the peer, ftp and dir members used below; the parameter supplies the row.
class FailureKinds : public WireTest, public testing::WithParamInterface<KindCase> { };

TEST_P(FailureKinds, EachFailureSaysWhatKindItIs)
{
    const KindCase& c = GetParam();
    ScriptLogin(peer);
    c.script(peer);
    // The 2000 given here is below the 2500 that the "reply too late" row sleeps, and that row
    // expects "timed out".
    Connect(2000);
    // The watchdog is built after the login, so it guards only the row's call and the checks that
    // follow.
    ClientWatchdog dog(ftp);
    EXPECT_EQ(KindOf([&] { c.call(ftp, dir.Path("")); }), c.kind);
    // Finish reports whether the server side ran its whole script, so a row that ends early with
    // the expected kind still has to have sent the scripted lines.
    peer.Finish();
}

// Download rows set f.Passive = true so that the client sends the PASV this script waits for.
void PassiveSetUp(ScriptedPeer& peer)
{
    peer.PassiveListen();
    peer.Expect("PASV\r\n").SendPassiveReply().AcceptData();
}

INSTANTIATE_TEST_SUITE_P(
    Session, FailureKinds,
    testing::Values(
        KindCase { "refused command",
                   [](ScriptedPeer& p) { p.ExpectAndReply("CWD x\r\n", "550 No such directory\r\n"); },
                   [](TKivFTP& f, const std::string&) { f.ChangeDir("x"); }, "refused 550" },
        KindCase { "server closes instead of answering", [](ScriptedPeer& p) { p.Expect("CWD x\r\n").Close(); },
                   [](TKivFTP& f, const std::string&) { f.ChangeDir("x"); }, "connection lost" },
        KindCase { "no reply code", [](ScriptedPeer& p) { p.ExpectAndReply("CWD x\r\n", "hello there\r\n"); },
                   [](TKivFTP& f, const std::string&) { f.ChangeDir("x"); }, "protocol error" },
        KindCase { "reply out of step",
                   [](ScriptedPeer& p) { p.ExpectAndReply("MKD x\r\n", "331 Password required\r\n"); },
                   [](TKivFTP& f, const std::string&) { f.MakeDirectory("x"); }, "protocol error 331" },
        KindCase { "reply too late", [](ScriptedPeer& p) { p.Expect("CWD x\r\n").Sleep(2500); },
                   [](TKivFTP& f, const std::string&) { f.ChangeDir("x"); }, "timed out" },
        KindCase { "refused download",
                   [](ScriptedPeer& p) {
                       PassiveSetUp(p);
                       // A 550 refusing RETR gets the same "refused 550" as a 550 refusing CWD, so
                       // the kind does not depend on which command was refused.
                       p.ExpectAndReply("RETR a\r\n", "550 No such file\r\n");
                   },
                   [](TKivFTP& f, const std::string& d) {
                       f.Passive = true;
                       f.Download("a", d + "a");
                   },
                   "refused 550" },
        KindCase { "server gives up in the middle",
                   [](ScriptedPeer& p) {
                       PassiveSetUp(p);
                       p.ExpectAndReply("RETR a\r\n", "150 Opening\r\n")
                           .SendData("12345")
                           .CloseData()
                           .Send("426 Connection closed; transfer aborted\r\n");
                   },
                   [](TKivFTP& f, const std::string& d) {
                       f.Passive = true;
                       f.Download("a", d + "a");
                   },
                   "incomplete 426" },
        KindCase { "data connection reset",
                   [](ScriptedPeer& p) {
                       PassiveSetUp(p);
                       // The 226 comes after the reset and a 300 ms pause, yet the expected text
                       // is "incomplete" without a code, so the final positive reply does not
                       // clear the lost data.
                       p.ExpectAndReply("RETR a\r\n", "150 Opening\r\n")
                           .SendData("12345")
                           .ResetData()
                           .Sleep(300)
                           .Send("226 Transfer complete\r\n");
                   },
                   [](TKivFTP& f, const std::string& d) {
                       f.Passive = true;
                       f.Download("a", d + "a");
                   },
                   "incomplete" },
        KindCase { "local file cannot be made",
                   [](ScriptedPeer& p) {
                       PassiveSetUp(p);
                       // The server side completes normally; the failure comes only from the local
                       // path below.
                       p.ExpectAndReply("RETR a\r\n", "150 Opening\r\n")
                           .SendData("12345")
                           .CloseData()
                           .Send("226 Transfer complete\r\n");
                   },
                   [](TKivFTP& f, const std::string& d) {
                       f.Passive = true;
                       // The path runs through directories that do not exist under the temporary
                       // directory, so the kind is "local file" and carries no reply code.
                       f.Download("a", d + "no/such/dir/a");
                   },
                   "local file" },
        KindCase { "remote size",
                   [](ScriptedPeer& p) {
                       // A 550 to SIZE makes FileSize return -1 rather than raise, which is why
                       // this row's kind is "ok".
                       p.ExpectAndReply("SIZE a\r\n", "213 1234\r\n").ExpectAndReply("SIZE b\r\n", "550 No\r\n");
                   },
                   [](TKivFTP& f, const std::string&) {
                       EXPECT_EQ(f.FileSize("a"), 1234);
                       EXPECT_EQ(f.FileSize("b"), -1);
                   },
                   "ok" }),
    [](const testing::TestParamInfo<KindCase>& param) {
        // gtest accepts only letters, digits and underscores in test names, so "server closes
        // instead of answering" becomes "server_closes_instead_of_answering"; the cast to unsigned
        // char keeps isalnum defined for bytes above 127.
        std::string name;
        for (const char ch : std::string(param.param.name))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// Before any command: a refused login, and no connection at all.
TEST(FailureKindsOfConnect, RefusedLoginAndNoConnectionAreToldApart)
{
    ScriptedPeer peer;
    // The 530 answers PASS, and a QUIT is still expected after it, so a refused login closes the
    // session politely.
    peer.Send("220 Service ready\r\n")
        .ExpectAndReply("USER bob\r\n", "331 Password required\r\n")
        .ExpectAndReply("PASS s3cret\r\n", "530 Login incorrect\r\n")
        .ExpectAndReply("QUIT\r\n", "221 Bye\r\n");
    peer.Start();
    TKivFTP ftp(nullptr);
    PointAt(ftp, peer);
    {
        ClientWatchdog dog(ftp);
        // The code travels with the kind: "login refused 530" keeps it apart from a refusal after
        // the login.
        EXPECT_EQ(KindOf([&] { ftp.Connect(); }), "login refused 530");
    }
    peer.Finish();

    // A port nobody listens on any more.
    std::uint16_t closedPort = 0;
    {
        ScriptedPeer gone;
        // The port is read inside the block, so gone is destroyed at the closing brace before
        // other dials it.
        closedPort = gone.Port();
    }
    TKivFTP other(nullptr);
    other.Host = "127.0.0.1";
    other.Port = closedPort;
    // TimeOut bounds the wait for the connect; the expected "connection refused" has no code,
    // since no reply was ever read.
    other.TimeOut = 2000;
    ClientWatchdog dog(other);
    EXPECT_EQ(KindOf([&] { other.Connect(); }), "connection refused");
}

// The whole of a reply of several lines, and the features FEAT listed.
TEST_F(WireTest, LastReplyTextAndFeaturesAreReadableAfterTheCommand)
{
    // FEAT is scripted before USER to match the Security setting below, under which the client
    // reads the features before logging in.
    peer.Send("220 Service ready\r\n")
        .ExpectAndReply("FEAT\r\n", "211-Features:\r\n MDTM\r\n SIZE\r\n UTF8\r\n211 End\r\n")
        .ExpectAndReply("USER bob\r\n", "331 Password required\r\n")
        .ExpectAndReply("PASS s3cret\r\n", "230 Logged in\r\n")
        .ExpectAndReply("TYPE I\r\n", "200 Type set to I\r\n")
        .ExpectAndReply("STAT\r\n", "211-Status:\r\n connected\r\n211 End of status\r\n");
    peer.Start();
    ftp.Security = kivftp::TFTPSecurity::secExplicitTLSIfOffered;
    ClientWatchdog dog(ftp);
    ConnectTo(ftp, peer);
    // Each feature line loses its leading space and keeps the server's order.
    EXPECT_THAT(ftp.Features(), testing::ElementsAre("MDTM", "SIZE", "UTF8"));
    ftp.DoCommand("STAT");
    // The text holds every line of the reply, including the line breaks.
    EXPECT_EQ(ftp.LastReplyText(), "211-Status:\r\n connected\r\n211 End of status\r\n");
    ExpectScriptRan();
}

// Features are asked once, when first needed after the login, and matched
// by their first word in any case; a refused FEAT lists nothing and is no
// failure.
TEST_F(WireTest, FeaturesAreAskedOnceWhenFirstNeeded)
{
    const struct {
        const char* reply;
        bool mlst, utf8;
    } cases[] = {
        { "211-Features:\r\n mlst type*;size*;modify*;\r\n UTF8\r\n211 End\r\n", true, true },
        { "500 FEAT not understood\r\n", false, false },
    };
    for (const auto& c : cases) {
        ScriptedPeer script;
        ScriptLogin(script).ExpectAndReply("FEAT\r\n", c.reply).ExpectAndReply("NOOP\r\n", "200 ok\r\n");
        script.Start();
        kivftp::TKivFTP client(nullptr);
        ClientWatchdog dog(client);
        ConnectTo(client, script);
        // Nothing has been asked yet, so Offers answers false without sending FEAT.
        EXPECT_FALSE(client.Offers("MLST")) << "not asked yet";
        client.NegotiateFeatures();
        // The second call must send nothing: the script holds one FEAT, so a second one would
        // arrive where NOOP is expected and the script would fail.
        client.NegotiateFeatures();
        EXPECT_EQ(client.Offers("MLST"), c.mlst) << c.reply;
        // Matching ignores case: "utf8" finds "UTF8" and "MLST" finds "mlst".
        EXPECT_EQ(client.Offers("utf8"), c.utf8) << c.reply;
        // A prefix of a feature's first word does not match it.
        EXPECT_FALSE(client.Offers("MLS"));
        if (c.mlst) {
            // The arguments come back as the whole listed line, first word included and in the
            // server's case.
            EXPECT_EQ(*client.FeatureArguments("MLST"), "mlst type*;size*;modify*;");
        }
        // The NOOP shows that no extra FEAT went out between the checks above.
        client.DoCommand("NOOP");
        EXPECT_TRUE(script.Finish()) << testing::PrintToString(script.Errors());
    }
}

} // namespace
