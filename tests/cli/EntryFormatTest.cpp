// How ls -l and ls --json print entries: JSON strings that stay valid
// whatever bytes a name holds, the keys of an entry, and aligned columns.

#include "cli/EntryFormat.h"

#include "ftp/ListingParsers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

using kivftp::EntryType;
using kivftp::RemoteEntry;
using kivftp::TimeZoneKind;
using taviroftp::JsonString;

TEST(EntryFormat, JsonStringsEscapeAndReplaceWhatJsonCannotCarry)
{
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        { "", "\"\"" },
        { "plain name.txt", "\"plain name.txt\"" },
        { "say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\"" },
        { "tab\there\r\nnul\0end\x1f\x7f"s, "\"tab\\there\\r\\nnul\\u0000end\\u001f\\u007f\"" },
        // Valid UTF-8 passes: two, three and four bytes.
        { "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x93\x81", "\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x93\x81\"" },
        // Invalid UTF-8: a lone continuation, a Latin-1 byte, a cut sequence,
        // an overlong "/", a surrogate, beyond U+10FFFF, 0xFF.
        { "\x80", "\"\\ufffd\"" },
        { "caf\xe9.txt", "\"caf\\ufffd.txt\"" },
        { "\xe4\xb8", "\"\\ufffd\\ufffd\"" },
        { "\xc0\xaf", "\"\\ufffd\\ufffd\"" },
        { "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"" },
        { "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"" },
        { "a\xff"
          "b",
          "\"a\\ufffdb\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(JsonString(c.text), c.json);
    }
}

// Builds a RemoteEntry with the same text in Name and NameBytes. A size of -1 and a default
// EntryTime mark size and time as unknown.
RemoteEntry Entry(EntryType type, std::string name, std::int64_t size, kivftp::EntryTime modified,
                  std::string permissions = "", std::string target = "", std::string raw = "")
{
    RemoteEntry e;
    e.Type = type;
    e.Name = e.NameBytes = std::move(name);
    e.Size = size;
    e.Modified = modified;
    e.Permissions = std::move(permissions);
    e.Target = std::move(target);
    e.Raw = std::move(raw);
    return e;
}

// Two fixed times: a Utc time prints with a trailing Z, and a ServerLocal one prints with no zone.
const kivftp::EntryTime kUtc { *kivftp::SecondsOfDate(2024, 12, 3, 12, 0, 0), TimeZoneKind::Utc };
const kivftp::EntryTime kLocal { *kivftp::SecondsOfDate(2024, 3, 3, 9, 15, 0), TimeZoneKind::ServerLocal };

TEST(EntryFormat, JsonLineHasEveryKeyWithNullForWhatIsUnknown)
{
    // Every key appears in a fixed order, and raw keeps the original listing text, escaped like
    // any other string.
    EXPECT_EQ(taviroftp::JsonLine(Entry(EntryType::File, "a \"b\"", 35, kUtc, "r", "", "type=file;size=35; a \"b\"")),
              "{\"name\":\"a \\\"b\\\"\",\"type\":\"file\",\"size\":35,\"modified\":\"2024-12-03T12:00:00Z\","
              "\"permissions\":\"r\",\"target\":\"\",\"raw\":\"type=file;size=35; a \\\"b\\\"\"}");
    // A size of -1 prints as null, not as -1.
    EXPECT_EQ(taviroftp::JsonLine(Entry(EntryType::Link, "bin", -1, kLocal, "lrwxrwxrwx", "usr/bin", "l")),
              "{\"name\":\"bin\",\"type\":\"link\",\"size\":null,\"modified\":\"2024-03-03T09:15:00\","
              "\"permissions\":\"lrwxrwxrwx\",\"target\":\"usr/bin\",\"raw\":\"l\"}");
    EXPECT_EQ(taviroftp::JsonLine(Entry(EntryType::Unknown, "", -1, {}, "", "", "Volume \x01")),
              "{\"name\":\"\",\"type\":\"unknown\",\"size\":null,\"modified\":null,\"permissions\":\"\","
              "\"target\":\"\",\"raw\":\"Volume \\u0001\"}");
    EXPECT_STREQ(taviroftp::EntryTypeName(EntryType::Directory), "dir");
    EXPECT_STREQ(taviroftp::EntryTypeName(EntryType::Other), "other");
}

// Types are padded to one width and sizes are right-aligned. An unknown size or time shows "-", a
// link gets " -> target", and a newline in a name is shown as "?". An unknown entry with an empty
// name shows its raw text in the name column.
TEST(EntryFormat, LongLinesAlignTheirColumns)
{
    const std::vector<RemoteEntry> entries = {
        Entry(EntryType::File, "readme.txt", 35, kUtc),
        Entry(EntryType::Directory, "my dir", 4096, kLocal),
        Entry(EntryType::Link, "bin", -1, {}, "", "usr/bin"),
        Entry(EntryType::File, "two\nlines", 1, kUtc),
        Entry(EntryType::Unknown, "", -1, {}, "", "", "Volume in drive C"),
    };
    EXPECT_EQ(taviroftp::AlignedLines(entries), (std::vector<std::string> {
                                                    "file       35  2024-12-03T12:00:00Z  readme.txt",
                                                    "dir      4096  2024-03-03T09:15:00   my dir",
                                                    "link        -  -                     bin -> usr/bin",
                                                    "file        1  2024-12-03T12:00:00Z  two?lines",
                                                    "unknown     -  -                     Volume in drive C",
                                                }));
    // An empty list gives no lines at all, not even a header.
    EXPECT_TRUE(taviroftp::AlignedLines({}).empty());
}

} // namespace
