// Globs matched against a directory's names, and the one name listing they
// come from, on the wire.

#include "transfer/Globs.h"

#include "support/ftp/FtpTestKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ftptest;

namespace {

TEST(Globs, AGlobIsAStarAQuestionMarkOrABracketPair)
{
    const struct {
        const char* segment;
        bool glob;
    } rows[] = {
        { "*.txt", true },  { "a?.bin", true }, { "[ab].txt", true }, { "a b*", true },
        { "a.txt", false }, { "a[1", false },   { "x]", false },      { "", false },
    };
    for (const auto& row : rows)
        EXPECT_EQ(transfer::HasGlob(row.segment), row.glob) << row.segment;
}

TEST(Globs, NamesMatchAsAShellMatchesThem)
{
    const std::vector<std::string> names { "a.txt", "b.txt", "a b.txt", ".hidden.txt", ".",
                                           "..",    "c.bin", "ab.txt",  "[x].txt" };
    const struct {
        const char* pattern;
        std::vector<std::string> matches;
    } rows[] = {
        { "*.txt", { "a.txt", "b.txt", "a b.txt", "ab.txt", "[x].txt" } },
        { "?.txt", { "a.txt", "b.txt" } },
        { "[ab].txt", { "a.txt", "b.txt" } },
        { "[!a]*.txt", { "b.txt", "[x].txt" } },
        { "a *", { "a b.txt" } },
        { ".*", { ".hidden.txt" } }, // a leading dot only by a dot, and never . or ..
        { "*", { "a.txt", "b.txt", "a b.txt", "c.bin", "ab.txt", "[x].txt" } },
        { "\\[x\\].txt", { "[x].txt" } },
        { "[x].txt", { "[x].txt" } }, // the name itself, though as a glob it means x.txt
        { "*.pdf", {} },
    };
    for (const auto& row : rows)
        EXPECT_EQ(transfer::MatchingNames(names, row.pattern), row.matches) << row.pattern;
}

// One NLST; a name a server gives with its directory counts by its last
// part, so that no name leads out of the target directory; the session's
// own OnListItem is back afterwards.
TEST_F(WireTest, AGlobExpandsFromOneNameListing)
{
    peer.PassiveListen();
    ScriptLogin(peer)
        .Expect("PASV\r\n")
        .SendPassiveReply()
        .AcceptData()
        .ExpectAndReply("NLST\r\n", "150 Here comes the list\r\n")
        .SendData("a.txt\r\nsub b.txt\r\nc.bin\r\n../../up.txt\r\n")
        .CloseData()
        .Send("226 Transfer complete.\r\n");
    Connect();
    ftp.Passive = true;
    int ownLines = 0;
    ftp.OnListItem = [&ownLines](const std::string&) { ++ownLines; };
    std::vector<std::string> matches;
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { matches = transfer::ExpandGlob(ftp, "*.txt"); }), "ok");
    }
    ExpectScriptRan();
    EXPECT_EQ(matches, (std::vector<std::string> { "a.txt", "sub b.txt", "up.txt" }));
    EXPECT_EQ(ownLines, 0);
    ASSERT_TRUE(ftp.OnListItem);
    ftp.OnListItem("x");
    EXPECT_EQ(ownLines, 1);
}

} // namespace
