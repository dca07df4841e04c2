// Names between a server's bytes and UTF-8 text: the UTF-8 check, the
// conversions through iconv in both directions, and the text shown for
// bytes that decode in no encoding.

#include "ftp/NameEncoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kivftp::DecodeName;
using kivftp::EncodeName;
using kivftp::IsUtf8;
using kivftp::KnownCharset;
using kivftp::WithReplacements;

// 中文.txt in UTF-8 and in GBK (which GB18030 decodes too).
const std::string kChineseUtf8 = "\xE4\xB8\xAD\xE6\x96\x87.txt";
const std::string kChineseGbk = "\xD6\xD0\xCE\xC4.txt";
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(NameEncoding, Utf8IsWellFormedOnly)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool utf8;
    };
    const Case cases[] = {
        { "empty", "", true },
        { "ascii", "readme.txt", true },
        { "chinese", kChineseUtf8, true },
        { "four bytes", "\xF0\x9F\x98\x80", true },
        { "highest", "\xF4\x8F\xBF\xBF", true },
        { "gbk", kChineseGbk, false },
        { "stray continuation", "a\x80", false },
        { "cut short", "\xE4\xB8", false },
        { "overlong slash", "\xC0\xAF", false },
        { "overlong three", "\xE0\x80\xAF", false },
        { "surrogate", "\xED\xA0\x80", false },
        { "above U+10FFFF", "\xF4\x90\x80\x80", false },
        { "lead FF", "\xFF", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsUtf8(c.bytes), c.utf8);
    }
}

TEST(NameEncoding, DecodesAndEncodesByCharsetName)
{
    struct Case {
        const char* name;
        std::string charset;
        std::string bytes;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        { "gbk as GB18030", "GB18030", kChineseGbk, kChineseUtf8 },
        { "gbk by its own name", "GBK", kChineseGbk, kChineseUtf8 },
        { "big5", "BIG5", "\xA4\xA4\xA4\xE5", "\xE4\xB8\xAD\xE6\x96\x87" },
        { "latin1 in any case", "iso-8859-1", "caf\xE9", "caf\xC3\xA9" },
        { "utf-8 as is", "utf8", kChineseUtf8, kChineseUtf8 },
        { "not GB18030", "GB18030", "\xFF\xFE.txt", std::nullopt },
        { "gb18030 cut short", "GB18030", "\xD6", std::nullopt },
        { "not utf-8", "UTF-8", kChineseGbk, std::nullopt },
        { "unknown charset", "NO-SUCH-CHARSET", "a", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeName(c.bytes, c.charset), c.text);
        // Every name that decodes goes back to the same bytes.
        if (c.text) {
            EXPECT_EQ(EncodeName(*c.text, c.charset), c.bytes);
        }
    }
}

TEST(NameEncoding, EncodingRefusesWhatHasNoForm)
{
    // "€" has no form in Latin-1; GB18030 has one for every character.
    EXPECT_EQ(EncodeName("\xE2\x82\xAC", "ISO-8859-1"), std::nullopt);
    EXPECT_EQ(EncodeName("\xE2\x82\xAC", "GB18030"), std::optional<std::string>("\xA2\xE3"));
    EXPECT_EQ(EncodeName("\xF0\x9F\x98\x80", "GB18030"), std::optional<std::string>("\x94\x39\xFC\x36"));
    // Text that is not UTF-8 is no text to encode.
    EXPECT_EQ(EncodeName(kChineseGbk, "GB18030"), std::nullopt);
    // A long name crosses the converter's buffer.
    std::string longText;
    std::string longBytes;
    for (int i = 0; i < 3000; ++i) {
        longText += "\xE4\xB8\xAD";
        longBytes += "\xD6\xD0";
    }
    EXPECT_EQ(EncodeName(longText, "GB18030"), longBytes);
    EXPECT_EQ(DecodeName(longBytes, "GB18030"), longText);
}

TEST(NameEncoding, KnownCharsetsOnly)
{
    for (const char* known : { "UTF-8", "GB18030", "gbk", "BIG5", "ISO-8859-1" }) {
        SCOPED_TRACE(known);
        EXPECT_TRUE(KnownCharset(known));
    }
    // The empty name means the locale's charset to iconv, and "//" begins
    // its suffixes: neither names a server's encoding.
    for (const char* unknown : { "", "NO-SUCH-CHARSET", "UTF-8//TRANSLIT", "//", "GB18030//IGNORE" }) {
        SCOPED_TRACE(unknown);
        EXPECT_FALSE(KnownCharset(unknown));
    }
}

TEST(NameEncoding, ReplacementsOnlyWhereNoSequenceBegins)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        { "utf-8 unchanged", kChineseUtf8, kChineseUtf8 },
        { "each bad byte", "\xFF\xFEx", kReplacement + kReplacement + "x" },
        { "cut short at the end", "a\xE4\xB8", "a" + kReplacement + kReplacement },
        { "good after bad", "\x80\xE4\xB8\xAD", kReplacement + "\xE4\xB8\xAD" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WithReplacements(c.bytes), c.text);
        EXPECT_TRUE(IsUtf8(WithReplacements(c.bytes)));
    }
}

} // namespace
