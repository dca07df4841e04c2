// ftp:// and ftps:// URLs: what each part decodes to, and every way a URL is refused.

#include "cli/Url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using taviroftp::FtpUrl;
using taviroftp::ParseFtpUrl;
using taviroftp::PercentDecode;

namespace {

struct Good {
    const char* name;
    const char* url;
    const char* user;
    bool hasUser;
    const char* password;
    bool hasPassword;
    const char* host;
    int port;
    std::vector<std::string> directories;
    const char* file;
    bool implicitTls = false;
};

const Good kGood[] = {
    { "bare host", "ftp://example.org", "", false, "", false, "example.org", 21, {}, "" },
    { "root", "ftp://example.org/", "", false, "", false, "example.org", 21, {}, "" },
    { "scheme in capitals", "FTP://h/f", "", false, "", false, "h", 21, {}, "f" },
    { "user, password, port", "ftp://u:p@127.0.0.1:2121/a.txt", "u", true, "p", true, "127.0.0.1", 2121, {}, "a.txt" },
    { "user without password", "ftp://alice@h/x", "alice", true, "", false, "h", 21, {}, "x" },
    { "empty password", "ftp://alice:@h/x", "alice", true, "", true, "h", 21, {}, "x" },
    { "escaped user and password", "ftp://a%40b:p%3Aw%2F%25@h/", "a@b", true, "p:w/%", true, "h", 21, {}, "" },
    { "unescaped @ in the password", "ftp://u:p@ss@h/", "u", true, "p@ss", true, "h", 21, {}, "" },
    { "directories and file",
      "ftp://h/pub/linux/a%20b.tar",
      "",
      false,
      "",
      false,
      "h",
      21,
      { "pub", "linux" },
      "a b.tar" },
    { "trailing slash: no file", "ftp://h/pub/sub/", "", false, "", false, "h", 21, { "pub", "sub" }, "" },
    { "empty segments are dropped", "ftp://h//pub///f", "", false, "", false, "h", 21, { "pub" }, "f" },
    { "escaped slash stays in its segment",
      "ftp://h/%2Fetc/passwd",
      "",
      false,
      "",
      false,
      "h",
      21,
      { "/etc" },
      "passwd" },
    { "bracketed address", "ftp://[::1]:2121/f", "", false, "", false, "::1", 2121, {}, "f" },
    { "highest port", "ftp://h:65535/", "", false, "", false, "h", 65535, {}, "" },
    { "ftps: implicit TLS on 990", "ftps://u:p@h/d/f", "u", true, "p", true, "h", 990, { "d" }, "f", true },
    { "ftps in capitals, own port", "FTPS://h:2990/", "", false, "", false, "h", 2990, {}, "", true },
};

class GoodUrl : public testing::TestWithParam<Good> { };

TEST_P(GoodUrl, Decodes)
{
    const Good& c = GetParam();
    FtpUrl url;
    ASSERT_EQ(ParseFtpUrl(c.url, url), "");
    EXPECT_EQ(url.User, c.user);
    EXPECT_EQ(url.HasUser, c.hasUser);
    EXPECT_EQ(url.Password, c.password);
    EXPECT_EQ(url.HasPassword, c.hasPassword);
    EXPECT_EQ(url.Host, c.host);
    EXPECT_EQ(url.Port, c.port);
    EXPECT_EQ(url.Directories, c.directories);
    EXPECT_EQ(url.File, c.file);
    EXPECT_EQ(url.ImplicitTls, c.implicitTls);
}

std::string CaseName(const testing::TestParamInfo<Good>& info)
{
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Url, GoodUrl, testing::ValuesIn(kGood), CaseName);

TEST(Url, BadOnesAreRefusedWithTheReasonAndLeaveTheResultAlone)
{
    const struct {
        const char* url;
        const char* reason;
    } cases[] = {
        { "", "not an ftp:// or ftps:// URL" },
        { "http://h/f", "not an ftp:// or ftps:// URL" },
        { "ftp:/h/f", "not an ftp:// or ftps:// URL" },
        { "ftpes://h/f", "not an ftp:// or ftps:// URL" },
        { "ftps:///f", "no host" },
        { "ftps://h:0/f", "bad port '0'" },
        { "ftp:///f", "no host" },
        { "ftp://u:p@/f", "no host" },
        { "ftp://:21/f", "no host" },
        { "ftp://@h/f", "empty user name" },
        { "ftp://h:/f", "bad port ''" },
        { "ftp://h:0/f", "bad port '0'" },
        { "ftp://h:65536/f", "bad port '65536'" },
        { "ftp://h:21x/f", "bad port '21x'" },
        { "ftp://h:-1/f", "bad port '-1'" },
        { "ftp://[::1/f", "unterminated [ in the host" },
        { "ftp://[::1]x/f", "unexpected text after the host" },
        { "ftp://a b/f", "bad character in the host" },
        { "ftp://h%41/f", "bad character in the host" },
        { "ftp://h/a%2", "bad percent escape in the path" },
        { "ftp://h/a%zz", "bad percent escape in the path" },
        { "ftp://h/a%0D%0ADELE%20x", "bad percent escape in the path" },
        { "ftp://h/%00", "bad percent escape in the path" },
        { "ftp://u%0A:p@h/", "bad percent escape in the user name" },
        { "ftp://u:p%0d@h/", "bad percent escape in the password" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        FtpUrl url;
        url.Host = "kept";
        EXPECT_EQ(ParseFtpUrl(c.url, url), c.reason);
        EXPECT_EQ(url.Host, "kept");
    }
}

TEST(Url, PercentDecodingTakesEitherCaseAndRefusesLineBreaks)
{
    const struct {
        const char* in;
        bool ok;
        const char* out;
    } cases[] = {
        { "", true, "" },
        { "plain", true, "plain" },
        { "%41%62%2f%2F", true, "Ab//" },
        { "%C3%A9", true, "\xC3\xA9" },
        { "100%", false, "" },
        { "%4", false, "" },
        { "%g0", false, "" },
        { "a%0Ab", false, "" },
        { "a%0db", false, "" },
        { "a%00b", false, "" },
        { "a\rb", false, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string out = "untouched";
        EXPECT_EQ(PercentDecode(c.in, out), c.ok);
        EXPECT_EQ(out, c.ok ? c.out : "untouched");
    }
}

// A URL in a message never shows its password, also when it does not parse.
TEST(Url, MaskedForMessagesWithoutThePassword)
{
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        { "ftp://u:s3cret@h/f", "ftp://u:****@h/f" },
        { "ftps://u:s3cret@[::1]:990/d/f", "ftps://u:****@[::1]:990/d/f" },
        { "http://u:s3cret@h/f", "http://u:****@h/f" },
        { "ftp://u:p@ss/w@rd@h/f", "ftp://u:****@h/f" },
        { "ftp://u:p%40w@h:2121/", "ftp://u:****@h:2121/" },
        { "u:s3cret@h/f", "u:****@h/f" },
        { "ftp://u:@h/f", "ftp://u:****@h/f" },
        // Nothing to hide: no password, or the ":" is the port's or the path's.
        { "ftp://u@h/f", "ftp://u@h/f" },
        { "ftp://h:21/f", "ftp://h:21/f" },
        { "ftp://h/a:b@c", "ftp://h/a:b@c" },
        { "ftp://h/f", "ftp://h/f" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(taviroftp::MaskedUrl(c.url), c.shown) << c.url;
}

} // namespace
