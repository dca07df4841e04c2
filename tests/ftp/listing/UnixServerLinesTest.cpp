#include "ftp/ListingParsers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <vector>

// The lines a folder walk meets on the servers of the tests, and the Unix
// variants beside them, read as the walk reads them.

namespace {

using kivftp::EntryType;
using kivftp::TimeZoneKind;

std::int64_t Utc(int year, int month, int day, int hour, int minute)
{
    std::tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    return static_cast<std::int64_t>(::timegm(&parts));
}

struct ListingCase {
    const char* line;
    EntryType type;
    const char* name;
    std::int64_t size;
    std::int64_t modified; // -1: none
};

// Lines as the servers of the tests list them, and the variants the Unix
// form has; a date without a year lies up to a day ahead of now, else last
// year.
TEST(UnixServerLines, BecomeEntriesAsAFolderWalkNeedsThem)
{
    const std::int64_t now = Utc(2026, 12, 13, 10, 0);
    const std::vector<ListingCase> cases = {
        { "-rw-r--r--    1 ftp      ftp          1024 Dec 13 09:15 binary.bin", EntryType::File, "binary.bin", 1024,
          Utc(2026, 12, 13, 9, 15) },
        { "drwxr-xr-x    2 ftp      ftp          4096 Mar 03  2024 a b  ", EntryType::Directory, "a b  ", 4096,
          Utc(2024, 3, 3, 0, 0) },
        { "-rw-r--r--   1 owner     20480 Dec 14 08:00 ümlaut.txt", EntryType::File, "ümlaut.txt", 20480,
          Utc(2026, 12, 14, 8, 0) },
        { "-rw-r--r--   1 owner group 7 Dec 20 08:00 last year", EntryType::File, "last year", 7,
          Utc(2025, 12, 20, 8, 0) },
        { "lrwxrwxrwx    1 0        0               7 Jan 05 23:59 bin -> usr/bin", EntryType::Link, "bin", 7,
          Utc(2026, 1, 5, 23, 59) },
        { "prw-r--r--    1 0        0               0 Jan 05 23:59 fifo", EntryType::Other, "fifo", -1,
          Utc(2026, 1, 5, 23, 59) },
    };
    for (const ListingCase& c : cases) {
        const auto entry = kivftp::ParseUnixLine(c.line, now);
        ASSERT_TRUE(entry.has_value()) << c.line;
        EXPECT_EQ(entry->Type, c.type) << c.line;
        EXPECT_EQ(entry->Name, c.name) << c.line;
        EXPECT_EQ(entry->Size, c.size) << c.line;
        EXPECT_EQ(entry->Modified.Seconds, c.modified) << c.line;
        EXPECT_EQ(entry->Modified.Zone, TimeZoneKind::ServerLocal) << c.line;
    }
    EXPECT_EQ(kivftp::ParseUnixLine("lrwxrwxrwx 1 0 0 7 Jan 05 23:59 bin -> usr/bin", now)->Target, "usr/bin");
    // A line whose date is no date is no Unix entry: the listing keeps it
    // as an entry of unknown type with its text.
    for (const char* line : { "total 12", "", "-rw-r--r-- 1 ftp ftp 10 Foo 13 09:15 x" })
        EXPECT_FALSE(kivftp::ParseUnixLine(line, now).has_value()) << line;
}

} // namespace
