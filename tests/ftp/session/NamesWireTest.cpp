// Names on the wire: how a session decides the server's name encoding (UTF-8,
// GB18030 recognised, bytes valid in neither), that OPTS UTF8 ON goes before
// the first name that is not plain ASCII where FEAT lists UTF8, that a listed
// name goes back as the bytes it was listed with, and that a typed name on a
// server that said nothing is found by one name listing of its directory.

#include "support/ftp/FtpTestKit.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace ftptest;

const std::string kChinese = "\xE4\xB8\xAD\xE6\x96\x87.txt"; // 中文.txt as text
const std::string kChineseGbk = "\xD6\xD0\xCE\xC4.txt";      // and in GBK
const std::string kNew = "\xE6\x96\xB0.txt";                 // 新.txt as text
const std::string kNewGbk = "\xD0\xC2.txt";                  // and in GBK
// 目录 as text, and in GBK: bytes that are valid UTF-8 too ("Ŀ¼").
const std::string kFolder = "\xE7\x9B\xAE\xE5\xBD\x95";
const std::string kFolderGbk = "\xC4\xBF\xC2\xBC";
const std::string kReplacement = "\xEF\xBF\xBD"; // U+FFFD
const std::string kSwitchText = "Names are not UTF-8: read and sent as GB18030";
const std::string kFeaturesWithoutUtf8 = "211-Features:\r\n SIZE\r\n MDTM\r\n211 End\r\n";
const std::string kFeaturesWithUtf8 = "211-Features:\r\n SIZE\r\n UTF8\r\n211 End\r\n";

// A passive name listing (`command` is "NLST" or "NLST dir") that sends `names`.
void ScriptNameList(ScriptedPeer& peer, const std::string& command, const std::string& names)
{
    peer.PassiveListen();
    peer.Expect("PASV\r\n")
        .SendPassiveReply()
        .AcceptData()
        .ExpectAndReply(command + "\r\n", "150 Here comes the list.\r\n")
        .SendData(names)
        .CloseData()
        .Send("226 Done.\r\n");
}

// A passive RETR of exactly `bytes` that sends "data".
void ScriptRetrieve(ScriptedPeer& peer, const std::string& bytes)
{
    peer.PassiveListen();
    peer.Expect("PASV\r\n")
        .SendPassiveReply()
        .AcceptData()
        .ExpectAndReply("RETR " + bytes + "\r\n", "150 Opening.\r\n")
        .SendData("data")
        .CloseData()
        .Send("226 Done.\r\n");
}

std::vector<std::string> Listed(const EventRecord& log)
{
    std::vector<std::string> lines;
    for (const std::string& e : log.Events())
        if (e.rfind("L:", 0) == 0)
            lines.push_back(e.substr(2));
    return lines;
}

long Switches(const EventRecord& log)
{
    const std::vector<std::string> statuses = log.Statuses();
    return std::count(statuses.begin(), statuses.end(), kSwitchText);
}

// A listing's names are shown as text in the encoding they are valid in, and
// a download by the text shown sends exactly the listed bytes.
TEST(NamesOnWire, ListedNamesAreShownAsTextAndSentAsListed)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string listed;
        std::string shown;
        std::string inUse; // NameEncodingInUse afterwards
    };
    const Case cases[] = {
        { "utf-8", kChinese, kChinese, "UTF-8" },
        { "gbk", kChineseGbk, kChinese, "GB18030" },
        { "valid in neither", "\xFF\xFEx.txt", kReplacement + kReplacement + "x.txt", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        // The log outlives the component, whose destructor still reports.
        TransferLog log;
        TKivFTP ftp(nullptr);
        ScriptLogin(peer);
        ScriptNameList(peer, "NLST", c.listed + "\r\nplain.txt\r\n" + c.listed + ".bak\r\n");
        peer.ExpectAndReply("FEAT\r\n", kFeaturesWithoutUtf8);
        ScriptRetrieve(peer, c.listed);
        peer.Start();
        ConnectTo(ftp, peer);
        log.Attach(ftp);
        ftp.Passive = true;
        ftp.ReportLevel = 8;
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.Nlist(); }), "ok");
        EXPECT_EQ(Listed(log), (std::vector<std::string> { c.shown, "plain.txt", c.shown + ".bak" }));
        EXPECT_EQ(Outcome([&] { ftp.Download(c.shown, dir.Path("fetched")); }), "ok");
        EXPECT_EQ(ReadFile(dir.Path("fetched")), "data");
        EXPECT_EQ(ftp.NameEncodingInUse(), c.inUse);
        // The switch to GB18030 is told once, however many names show it.
        EXPECT_EQ(Switches(log), c.inUse == "GB18030" ? 1 : 0);
        EXPECT_TRUE(peer.Finish());
        EXPECT_THAT(peer.Errors(), testing::IsEmpty());
    }
}

// A server that lists UTF8 gets OPTS UTF8 ON before the first name, once; when
// its names then come in GBK, the session reads and sends GB18030 from then
// on: the listed name as listed, a new name encoded so.
TEST_F(WireTest, ServerListingUtf8ThenSendingGbk)
{
    ScriptLogin(peer)
        .ExpectAndReply("FEAT\r\n", kFeaturesWithUtf8)
        .ExpectAndReply("OPTS UTF8 ON\r\n", "200 Always in UTF8 mode.\r\n");
    peer.PassiveListen();
    peer.Expect("PASV\r\n")
        .SendPassiveReply()
        .AcceptData()
        .ExpectAndReply("RETR " + kChinese + "\r\n", "550 No such file.\r\n");
    ScriptNameList(peer, "NLST", kChineseGbk + "\r\n" + kFolderGbk + "\r\n");
    ScriptRetrieve(peer, kChineseGbk);
    peer.ExpectAndReply("RNFR " + kChineseGbk + "\r\n", "350 Ready.\r\n")
        .ExpectAndReply("RNTO " + kNewGbk + "\r\n", "250 Renamed.\r\n");
    Connect();
    ftp.Passive = true;
    ClientWatchdog dog(ftp);
    EXPECT_EQ(Outcome([&] { ftp.Download(kChinese, dir.Path("a")); }), "FTPException: 550 No such file.\r\n");
    EXPECT_EQ(ftp.NameEncodingInUse(), "UTF-8");
    EXPECT_TRUE(ftp.Utf8Negotiated());
    EXPECT_EQ(Outcome([&] { ftp.Nlist(); }), "ok");
    EXPECT_EQ(ftp.NameEncodingInUse(), "GB18030");
    // Once GB18030, GBK that happens to be valid UTF-8 reads as GB18030 too.
    EXPECT_EQ(Listed(log), (std::vector<std::string> { kChinese, kFolder }));
    EXPECT_EQ(Outcome([&] { ftp.Download(kChinese, dir.Path("b")); }), "ok");
    EXPECT_EQ(Outcome([&] { ftp.Rename(kChinese, kNew); }), "ok");
    // The status texts show the names as text.
    EXPECT_TRUE(log.Has("S:RNFR " + kChinese));
    EXPECT_TRUE(log.Has("S:RNTO " + kNew));
    ExpectScriptRan();
}

// A name typed on a server that lists no UTF8, before any name was seen, is
// looked for among the names of its directory; the listing raises no event of
// its own. When nothing there reads as it, it goes out in UTF-8, or in
// GB18030 when the listing showed that encoding.
TEST(NamesOnWire, TypedNameIsFoundInItsDirectory)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string typed;
        std::string feat;     // the reply to FEAT
        std::string command;  // the look-up's listing
        std::string names;    // what it lists
        std::string retrieve; // the bytes then sent
    };
    const Case cases[] = {
        { "found", kChinese, kFeaturesWithoutUtf8, "NLST", "a.txt\r\n" + kChineseGbk + "\r\n", kChineseGbk },
        { "found by its path", "docs/" + kChinese, "500 FEAT not understood.\r\n", "NLST docs",
          "docs/" + kChineseGbk + "\r\n", "docs/" + kChineseGbk },
        { "found by its name in the path", "docs/" + kChinese, kFeaturesWithoutUtf8, "NLST docs", kChineseGbk + "\r\n",
          "docs/" + kChineseGbk },
        { "not there, gbk shown", kNew, kFeaturesWithoutUtf8, "NLST", kChineseGbk + "\r\n", kNewGbk },
        { "not there, nothing shown", kNew, kFeaturesWithoutUtf8, "NLST", "a.txt\r\n", kNew },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        // The log outlives the component, whose destructor still reports.
        TransferLog log;
        TKivFTP ftp(nullptr);
        ScriptLogin(peer).ExpectAndReply("FEAT\r\n", c.feat);
        ScriptNameList(peer, c.command, c.names);
        ScriptRetrieve(peer, c.retrieve);
        peer.Start();
        ConnectTo(ftp, peer);
        log.Attach(ftp);
        ftp.Passive = true;
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.Download(c.typed, dir.Path("fetched")); }), "ok");
        EXPECT_THAT(log.Events(), testing::ElementsAre("OnTransactionStart", "OnTransactionStop", "OnTransactionStop",
                                                       "OnSuccess(9)"));
        EXPECT_TRUE(peer.Finish());
        EXPECT_THAT(peer.Errors(), testing::IsEmpty());
    }
}

// What each setting of the name encoding sends for one command, FEAT and
// OPTS UTF8 ON included; plain ASCII names ask nothing.
TEST(NamesOnWire, NameEncodingSettingsOnTheWire)
{
    struct Case {
        const char* name;
        std::string encoding;
        std::string directory;
        std::vector<std::pair<std::string, std::string>> exchange; // line expected, reply
        std::string outcome;
        bool utf8Negotiated;
    };
    const std::string made = "257 \"x\" created.\r\n";
    const Case cases[] = {
        { "ascii asks nothing", "", "pub", { { "MKD pub", made } }, "ok", false },
        { "ascii asks nothing, charset named", "GB18030", "pub", { { "MKD pub", made } }, "ok", false },
        { "GB18030 named: no FEAT", "GB18030", kNew, { { "MKD " + kNewGbk, made } }, "ok", false },
        { "BIG5 named", "BIG5", "\xE4\xB8\xAD", { { "MKD \xA4\xA4", made } }, "ok", false },
        { "UTF-8 named, OPTS refused",
          "UTF-8",
          kNew,
          { { "FEAT", kFeaturesWithUtf8 }, { "OPTS UTF8 ON", "501 Unknown option.\r\n" }, { "MKD " + kNew, made } },
          "ok",
          false },
        { "automatic, UTF8 listed",
          "",
          kNew,
          { { "FEAT", kFeaturesWithUtf8 }, { "OPTS UTF8 ON", "200 OK.\r\n" }, { "MKD " + kNew, made } },
          "ok",
          true },
        { "unknown charset: nothing sent",
          "NO-SUCH-CHARSET",
          kNew,
          {},
          "Exception: Unknown name encoding: NO-SUCH-CHARSET",
          false },
        { "no form in the charset",
          "ISO-8859-1",
          kNew,
          {},
          "Exception: The name " + kNew + " has no form in ISO-8859-1",
          false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        TKivFTP ftp(nullptr);
        ScriptLogin(peer);
        std::string sent = kLoginBytes;
        for (const auto& [line, reply] : c.exchange) {
            peer.ExpectAndReply(line + "\r\n", reply);
            sent += line + "\r\n";
        }
        peer.Start();
        ftp.NameEncoding = c.encoding;
        ConnectTo(ftp, peer);
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.MakeDirectory(c.directory); }), c.outcome);
        EXPECT_EQ(ftp.Utf8Negotiated(), c.utf8Negotiated);
        EXPECT_TRUE(peer.Finish());
        EXPECT_THAT(peer.Errors(), testing::IsEmpty());
        EXPECT_EQ(peer.Received(), sent);
    }
}

// Two names that read as the same text (each with U+FFFD) are not told apart
// by it: an operation by that text is refused before anything goes out,
// since it could act on the wrong file.
TEST_F(WireTest, NamesShownAlikeAreNotSentByTheirText)
{
    ScriptLogin(peer);
    ScriptNameList(peer, "NLST", "\xFF.txt\r\n\xFE.txt\r\n");
    peer.ExpectAndReply("FEAT\r\n", kFeaturesWithoutUtf8);
    Connect();
    ftp.Passive = true;
    ClientWatchdog dog(ftp);
    EXPECT_EQ(Outcome([&] { ftp.Nlist(); }), "ok");
    EXPECT_EQ(Outcome([&] { ftp.Delete(kReplacement + ".txt"); }),
              "Exception: The name " + kReplacement + ".txt stands for more than one name on the server");
    ExpectScriptRan();
    EXPECT_EQ(Sent(), "PASV\r\nNLST\r\nFEAT\r\n");
}

// A 257 reply's directory in GBK comes out as text.
TEST_F(WireTest, CurrentDirectoryAsText)
{
    ScriptLogin(peer).ExpectAndReply("PWD\r\n", "257 \"/" + kChineseGbk + "\" is the current directory\r\n");
    Connect();
    ClientWatchdog dog(ftp);
    EXPECT_EQ(ftp.CurrentDirectory(), "/" + kChinese);
    ExpectScriptRan();
}

} // namespace
