// ~/.netrc: the tokens, which entry a host and user get, and when a file is
// refused for its permissions.

#include "cli/Netrc.h"

#include "support/Files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

using taviroftp::FindNetrcEntry;
using taviroftp::LoadNetrc;
using taviroftp::NetrcEntry;
using taviroftp::NetrcPermitted;
using taviroftp::ParseNetrc;

namespace {

const char* const kNetrc = "# a comment word is skipped like any other\n"
                           "login orphan password orphan\n"
                           "machine ftp.example.org login alice password s3cret\n"
                           "machine FTP.Example.org login bob password \"two words\"\n"
                           "macdef init\n"
                           "machine inside-the-macro login mallory password evil\n"
                           "\n"
                           "machine nopass.example.org login carol account acct\n"
                           "default login anonymous password guest@\n"
                           "machine after-default login dave password d\n";

TEST(Netrc, EachHostAndUserGetsItsEntry)
{
    const std::vector<NetrcEntry> entries = ParseNetrc(kNetrc);
    const struct {
        const char* host;
        const char* user;
        const char* login; // "" for no entry
        const char* password;
    } cases[] = {
        { "ftp.example.org", "", "alice", "s3cret" },
        { "FTP.EXAMPLE.ORG", "", "alice", "s3cret" },
        { "ftp.example.org", "bob", "bob", "two words" },
        { "ftp.example.org", "nobody", "", "" },
        { "nopass.example.org", "", "carol", "" },
        { "elsewhere", "", "anonymous", "guest@" },
        { "elsewhere", "anonymous", "anonymous", "guest@" },
        { "inside-the-macro", "", "anonymous", "guest@" },
        { "after-default", "", "dave", "d" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " / " + c.user);
        const NetrcEntry* entry = FindNetrcEntry(entries, c.host, c.user);
        if (*c.login == '\0') {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->Login, c.login);
        EXPECT_EQ(entry->Password, c.password);
        EXPECT_EQ(entry->HasPassword, *c.password != '\0');
    }
}

TEST(Netrc, TruncatedOrEmptyFilesGiveWhatWasWhole)
{
    EXPECT_TRUE(ParseNetrc("").empty());
    EXPECT_TRUE(ParseNetrc("machine").empty());
    const std::vector<NetrcEntry> cut = ParseNetrc("machine h login u password");
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].Login, "u");
    EXPECT_FALSE(cut[0].HasPassword);
    EXPECT_EQ(FindNetrcEntry(ParseNetrc("machine h login u"), "other", ""), nullptr);
}

TEST(Netrc, APasswordIsRefusedWhenGroupOrOthersMayAccessTheFile)
{
    const std::vector<NetrcEntry> withPassword = ParseNetrc("machine h login u password p");
    const std::vector<NetrcEntry> withoutPassword = ParseNetrc("machine h login u");
    const struct {
        mode_t mode;
        bool withPasswordPermitted;
    } cases[] = {
        { 0600, true },  { 0400, true },  { 0700, true },  { 0640, false },
        { 0604, false }, { 0620, false }, { 0602, false }, { 0644, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(NetrcPermitted(S_IFREG | c.mode, withPassword), c.withPasswordPermitted);
        EXPECT_TRUE(NetrcPermitted(S_IFREG | c.mode, withoutPassword));
    }
}

TEST(Netrc, LoadingAnOpenFileWarnsAndGivesNothing)
{
    testsupport::TempDir dir;
    const std::string path = dir / "netrc";
    testsupport::WriteFile(path, "machine h login u password p\n");
    std::string warning = "stale";

    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(LoadNetrc(path, warning).size(), 1u);
    EXPECT_EQ(warning, "");

    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_TRUE(LoadNetrc(path, warning).empty());
    EXPECT_NE(warning.find(path), std::string::npos) << warning;
    EXPECT_NE(warning.find("ignored"), std::string::npos) << warning;

    EXPECT_TRUE(LoadNetrc(dir / "missing", warning).empty());
    EXPECT_EQ(warning, "");
}

} // namespace
