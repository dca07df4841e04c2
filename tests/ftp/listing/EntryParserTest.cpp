// The parsers that give entries: real lines of each form as servers print
// them, what each becomes, lines no parser may take, and lines that name
// nothing in the directory.

#include "ftp/ListingParsers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace std::string_literals;

namespace {

using kivftp::EntryTime;
using kivftp::EntryType;
using kivftp::IsoTime;
using kivftp::ListingSource;
using kivftp::ReadListingLine;
using kivftp::RemoteEntry;
using kivftp::TimeZoneKind;

// The reader's clock in these cases: 2026-12-13T10:45:00.
const std::int64_t kNow = *kivftp::SecondsOfDate(2026, 12, 13, 10, 45, 0);

// One listing line, the form it is read as, and each field its entry must carry; size -1 and an
// empty modified text stand for unknown, and modified ends in Z only for UTC times (MLSD, EPLF),
// not for the server-local times of the Unix and IIS forms.
struct EntryCase {
    const char* name;
    ListingSource source;
    std::string line;
    EntryType type;
    std::string entryName;
    std::int64_t size;
    std::string modified; // IsoTime
    std::string permissions;
    // Stays empty unless the line is a link with a shown target, from an MLSD slink type or a Unix
    // "->".
    std::string target = "";
};

// Lets gtest show a failing case by its name alone.
void PrintTo(const EntryCase& c, std::ostream* os)
{
    *os << c.name;
}

// Short names keep each table row compact.
constexpr auto Mlsd = ListingSource::Mlsd;
constexpr auto List = ListingSource::List;
constexpr auto File = EntryType::File;
constexpr auto Dir = EntryType::Directory;
// The Unix arrow splits off a target only on an l line: the '-' file in
// UnixNameLeadingBlanksAndArrowInFile keeps "  a -> b" whole; in MLSD a later type fact replaces a
// slink and leaves no target.
constexpr auto Link = EntryType::Link;
// Other covers devices (c and b lines, MLSD chr types) and EPLF lines with neither r nor /;
// devices get size -1 since their "1,   3" column is no size.
constexpr auto Other = EntryType::Other;
// Unknown also marks MLSD lines with no facts, which still name an entry: " lonely" gives
// "lonely".
constexpr auto Unknown = EntryType::Unknown;

// Yearless Unix dates take kNow's year unless that falls after kNow: Dec 13 10:40 stays 2026, Dec
// 20 becomes 2025. MLSD names start after the first "; ", so "Modify=20241203120000.123;  a; b=c;
// d" keeps " a; b=c; d" with one blank. IIS reads 12:05AM as 00:05 and 11:59PM as 23:59, while
// 13:52PM makes the line unknown. The last row's s suffix keeps the embedded NUL and the tail in
// the string.
const EntryCase kEntryCases[] = {
    // pyftpdlib's MLSD, as it prints it.
    { "MlsdFile", Mlsd, "modify=20261213103955;perm=radfwMT;size=35;type=file;unique=fe00ga72462; readme.txt", File,
      "readme.txt", 35, "2026-12-13T10:39:55Z", "radfwMT" },
    { "MlsdDirWithBlank", Mlsd, "modify=20261213104017;perm=eldfmMTcp;size=4096;type=dir;unique=fe00ga72162; my dir",
      Dir, "my dir", 4096, "2026-12-13T10:40:17Z", "eldfmMTcp" },
    { "MlsdOldFile", Mlsd, "modify=20240303091500;perm=radfwMT;size=0;type=file;unique=fe00ga72194; old file.txt", File,
      "old file.txt", 0, "2024-03-03T09:15:00Z", "radfwMT" },
    // Written from the published form: fact names in any case, a fraction of
    // a second, a name holding "; " and leading blanks, links, no facts.
    { "MlsdNameWithSemicolonAndBlanks", Mlsd, "Type=file;Size=7;Modify=20241203120000.123;  a; b=c; d", File,
      " a; b=c; d", 7, "2024-12-03T12:00:00Z", "" },
    { "MlsdLinkWithTarget", Mlsd, "type=OS.unix=slink:/usr/bin;modify=20240101000000; bin", Link, "bin", -1,
      "2024-01-01T00:00:00Z", "", "/usr/bin" },
    { "MlsdUnixModeWithoutPerm", Mlsd, "type=file;size=3;UNIX.mode=0644; x", File, "x", 3, "", "0644" },
    { "MlsdLaterTypeReplacesLink", Mlsd, "type=OS.unix=slink:/usr/bin;type=dir; d", Dir, "d", -1, "", "" },
    { "MlsdNoFacts", Mlsd, " lonely", Unknown, "lonely", -1, "", "" },
    { "MlsdOtherType", Mlsd, "type=OS.unix=chr-1/3; null", Other, "null", -1, "", "" },
    { "MlsdBadModifyIsUnknownTime", Mlsd, "type=file;modify=20241332250000; x", File, "x", -1, "", "" },
    { "MlsdSizeTooLong", Mlsd, "type=file;size=99999999999999999999; big", File, "big", -1, "", "" },

    // vsftpd's LIST, as it prints it.
    { "VsftpdFile", List, "-rw-r--r--    1 102      105          1024 Dec 13 10:40 binary.bin", File, "binary.bin",
      1024, "2026-12-13T10:40:00", "-rw-r--r--" },
    { "VsftpdLink", List, "lrwxrwxrwx    1 0        0              10 Dec 13 10:40 link -> readme.txt", Link, "link",
      10, "2026-12-13T10:40:00", "lrwxrwxrwx", "readme.txt" },
    { "VsftpdDirWithBlank", List, "drwxr-xr-x    2 0        0            4096 Dec 13 10:40 my dir", Dir, "my dir", 4096,
      "2026-12-13T10:40:00", "drwxr-xr-x" },
    { "VsftpdOldFileWithYear", List, "-rw-r--r--    1 0        0               0 Mar 03  2024 old file.txt", File,
      "old file.txt", 0, "2024-03-03T00:00:00", "-rw-r--r--" },
    // pyftpdlib's LIST.
    { "PyftpdlibFile", List, "-rw-r--r--   1 root     root           35 Dec 13 10:39 readme.txt", File, "readme.txt",
      35, "2026-12-13T10:39:00", "-rw-r--r--" },
    { "PyftpdlibLink", List, "lrwxrwxrwx   1 root     root           10 Dec 13 10:40 link -> readme.txt", Link, "link",
      10, "2026-12-13T10:40:00", "lrwxrwxrwx", "readme.txt" },
    // Other Unix variants.
    { "UnixWithoutGroup", List, "-rw-r--r--   1 owner        1234 Jan  5 12:00 readme.txt", File, "readme.txt", 1234,
      "2026-01-05T12:00:00", "-rw-r--r--" },
    { "UnixWithoutLinkCountAndGroup", List, "drwxr-xr-x folder 0 Jan 5 12:00 docs", Dir, "docs", 0,
      "2026-01-05T12:00:00", "drwxr-xr-x" },
    { "UnixYearlessDateAheadIsLastYear", List, "-rw-r--r-- 1 u g 5 Dec 20 10:00 x", File, "x", 5, "2025-12-20T10:00:00",
      "-rw-r--r--" },
    { "UnixLongIso", List, "-rw-r--r-- 1 user group 1234 2024-01-05 12:00 report 2024.pdf", File, "report 2024.pdf",
      1234, "2024-01-05T12:00:00", "-rw-r--r--" },
    { "UnixFullIso", List, "drwxr-xr-x 2 user group 4096 2024-01-05 12:00:30.123456789 +0100 my dir", Dir, "my dir",
      4096, "2024-01-05T12:00:30", "drwxr-xr-x" },
    { "UnixDayBeforeMonth", List, "-rw-r--r-- 1 u g 9 5 Jan 2023 x", File, "x", 9, "2023-01-05T00:00:00",
      "-rw-r--r--" },
    { "UnixDevice", List, "crw-rw-rw-   1 root     root       1,   3 Jan  5 12:00 null", Other, "null", -1,
      "2026-01-05T12:00:00", "crw-rw-rw-" },
    { "UnixDeviceJoined", List, "brw-rw---- 1 root disk 8,0 Jan 5 12:00 sda", Other, "sda", -1, "2026-01-05T12:00:00",
      "brw-rw----" },
    { "UnixNameLeadingBlanksAndArrowInFile", List, "-rw-r--r-- 1 u g 1 Jan 5 2020   a -> b", File, "  a -> b", 1,
      "2020-01-05T00:00:00", "-rw-r--r--" },
    { "UnixAclMark", List, "drwxr-xr-x+ 3 u g 96 Feb 29 2024 leap", Dir, "leap", 96, "2024-02-29T00:00:00",
      "drwxr-xr-x+" },
    { "UnixImpossibleDateIsUnknownTime", List, "-rw-r--r-- 1 u g 1 Feb 30 2023 x", File, "x", 1, "", "-rw-r--r--" },

    // Windows (IIS), written from the published form.
    { "IisDir", List, "01-05-24  09:52AM       <DIR>          My Documents", Dir, "My Documents", -1,
      "2024-01-05T09:52:00", "" },
    { "IisFileNamedAm", List, "12-31-23  11:59PM                 1234 file AM.txt", File, "file AM.txt", 1234,
      "2023-12-31T23:59:00", "" },
    { "IisTwelveAmIsMidnight", List, "06-01-98  12:05AM                   10 old.txt", File, "old.txt", 10,
      "1998-06-01T00:05:00", "" },
    { "IisFourDigitYear24Hour", List, "01-05-2024  21:52                 1234  leading blank.txt", File,
      " leading blank.txt", 1234, "2024-01-05T21:52:00", "" },
    { "IisDirNameLeadingBlank", List, "01-05-24  09:52AM       <DIR>           spaced", Dir, " spaced", -1,
      "2024-01-05T09:52:00", "" },
    { "DosDirNarrowColumn", List, "01-05-24  09:52AM  <DIR>  My Documents", Dir, "My Documents", -1,
      "2024-01-05T09:52:00", "" },
    { "DosTimeHalfApart", List, "01-05-24  09:52 PM  123 PM.txt", File, "PM.txt", 123, "2024-01-05T21:52:00", "" },

    // EPLF, from the published form.
    { "EplfFile", List, "+i8388621.48594,m825718503,r,s280,\tdjb.html", File, "djb.html", 280, "1996-03-01T22:15:03Z",
      "" },
    { "EplfDir", List, "+i8388621.50690,m824255907,/,\t514", Dir, "514", -1, "1996-02-13T23:58:27Z", "" },
    { "EplfPermissionsAndBlankName", List, "+m0,up644,r,s0,\tmy file", File, "my file", 0, "1970-01-01T00:00:00Z",
      "644" },
    { "EplfNeitherFileNorDir", List, "+i1,\tthing", Other, "thing", -1, "", "" },

    // Lines no parser takes are kept, with their text.
    { "UnknownText", List, "Hello, this is no entry", Unknown, "", -1, "", "" },
    { "UnixWithoutName", List, "-rw-r--r-- 1 u g 1 Jan 5 2020", Unknown, "", -1, "", "" },
    { "EplfWithoutTab", List, "+i1,r,s3 name", Unknown, "", -1, "", "" },
    { "IisBadHalfOfDay", List, "01-05-24  13:52PM  12 x", Unknown, "", -1, "", "" },
    { "MlsdFactWithoutValue", Mlsd, "type;size=3; x", Unknown, "", -1, "", "" },
    { "MlsdWithoutName", Mlsd, "type=file;size=3;", Unknown, "", -1, "", "" },
    { "UnixLineInMlsd", Mlsd, "-rw-r--r-- 1 u g 1 Jan 5 2020 x", Unknown, "", -1, "", "" },
    { "ControlBytesAndInvalidUtf8", List, "\x01\xff\xfe\0tail"s, Unknown, "", -1, "", "" },
};

class EntryParser : public testing::TestWithParam<EntryCase> { };

TEST_P(EntryParser, ReadsTheLine)
{
    const EntryCase& c = GetParam();
    // Every row, even one no parser takes, must give an entry; only the lines of the next test
    // give none.
    const std::optional<RemoteEntry> entry = ReadListingLine(c.line, c.source, kNow);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->Type, c.type);
    // Both name fields must agree, since every name in the table is plain ASCII.
    EXPECT_EQ(entry->NameBytes, c.entryName);
    EXPECT_EQ(entry->Name, c.entryName);
    EXPECT_EQ(entry->Size, c.size);
    EXPECT_EQ(IsoTime(entry->Modified), c.modified);
    EXPECT_EQ(entry->Permissions, c.permissions);
    EXPECT_EQ(entry->Target, c.target);
    // The entry keeps the line as read, so unknown entries still carry their text.
    EXPECT_EQ(entry->Raw, c.line);
}

// ValuesIn runs one test per row, named by its name field.
INSTANTIATE_TEST_SUITE_P(Lines, EntryParser, testing::ValuesIn(kEntryCases),
                         [](const testing::TestParamInfo<EntryCase>& row) { return std::string(row.param.name); });

// Lines that name nothing in the directory give no entry.
TEST(EntryParser, LeavesOutWhatIsNoEntryOfTheDirectory)
{
    // Lines that stand for no entry: empty lines, total lines, the . and .. of Unix and IIS, and
    // MLSD's cdir and pdir types, whose letter case does not matter (PDir).
    const struct {
        ListingSource source;
        std::string line;
    } cases[] = {
        { List, "" },
        { List, "total 8" },
        { List, "total 0" },
        { List, "drwxr-xr-x 2 u g 4096 Jan 5 12:00 ." },
        { List, "drwxr-xr-x 9 u g 4096 Jan 5 12:00 .." },
        { List, "01-05-24  09:52AM       <DIR>          .." },
        { Mlsd, "" },
        { Mlsd, "type=cdir;modify=20241203120000;perm=el; /pub" },
        { Mlsd, "Type=PDir;perm=el; /" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_FALSE(ReadListingLine(c.line, c.source, kNow).has_value());
    }
    // A "total" line is only that: words after it make an unknown entry.
    const auto total = ReadListingLine("total 8 more", List, kNow);
    ASSERT_TRUE(total.has_value());
    EXPECT_EQ(total->Type, Unknown);
}

// Each form's parser refuses the other forms' lines, so that choosing by
// line never hands a line to the wrong one.
TEST(EntryParser, EachFormTakesOnlyItsOwnLines)
{
    // One line of each form; each parser must accept its own and refuse the other three.
    const std::string mlsd = "type=file;size=3; x";
    const std::string unixLine = "-rw-r--r-- 1 u g 3 Jan 5 2020 x";
    const std::string windows = "01-05-24  09:52AM                    3 x";
    const std::string eplf = "+r,s3,\tx";
    for (const std::string& line : { mlsd, unixLine, windows, eplf }) {
        SCOPED_TRACE(line);
        EXPECT_EQ(kivftp::ParseMlsdLine(line).has_value(), line == mlsd);
        // Only the Unix parser takes the clock, which its yearless dates need.
        EXPECT_EQ(kivftp::ParseUnixLine(line, kNow).has_value(), line == unixLine);
        EXPECT_EQ(kivftp::ParseWindowsLine(line).has_value(), line == windows);
        EXPECT_EQ(kivftp::ParseEplfLine(line).has_value(), line == eplf);
    }
}

TEST(EntryParser, ReadsMlstAndMdtmReplies)
{
    // pyftpdlib's MLST reply, and a name with a CR, which a reply carries as CR NUL.
    const auto entry = kivftp::ParseMlstReply("250-Listing \"/readme.txt\":\r\n modify=20261213103955;perm=radfwMT;"
                                              "size=35;type=file;unique=fe00ga72462; /readme.txt\r\n250 End MLST.\r\n");
    ASSERT_TRUE(entry.has_value());
    // The MLST name is the path as the server wrote it, not its last part.
    EXPECT_EQ(entry->Name, "/readme.txt");
    EXPECT_EQ(entry->Size, 35);
    EXPECT_EQ(IsoTime(entry->Modified), "2026-12-13T10:39:55Z");
    // The s suffix keeps the NUL, so the name holds CR NUL, which the parser turns back into a
    // lone CR.
    const auto cr = kivftp::ParseMlstReply("250-x\r\n type=dir; /a\r\0b\r\n250 End\r\n"s);
    ASSERT_TRUE(cr.has_value());
    EXPECT_EQ(cr->NameBytes, "/a\rb");
    EXPECT_EQ(cr->Type, Dir);
    // A reply without a fact line, or an error reply, gives no entry.
    EXPECT_FALSE(kivftp::ParseMlstReply("250 Nothing listed\r\n").has_value());
    EXPECT_FALSE(kivftp::ParseMlstReply("550 No such file\r\n").has_value());

    EXPECT_EQ(IsoTime(kivftp::ParseMdtmReply("213 20261213104000\r\n")), "2026-12-13T10:40:00Z");
    // The fraction after the seconds leaves them unchanged.
    EXPECT_EQ(IsoTime(kivftp::ParseMdtmReply("213 20261213104000.123\r\n")), "2026-12-13T10:40:00Z");
    // Each gives an unknown time: an error reply, 13 digits instead of 14, month 13, no digits, an
    // empty reply.
    for (const char* reply : { "550 Could not get file modification time.\r\n", "213 2026121310400\r\n",
                               "213 20261313104000\r\n", "213 \r\n", "" })
        EXPECT_FALSE(kivftp::ParseMdtmReply(reply).Known()) << reply;
}

TEST(EntryParser, TimesShowAsIso)
{
    // A default EntryTime is unknown and shows as empty text.
    EXPECT_EQ(IsoTime(EntryTime {}), "");
    EXPECT_EQ(IsoTime({ 0, TimeZoneKind::Utc }), "1970-01-01T00:00:00Z");
    // Server-local times carry no Z, and negative seconds count back from 1970.
    EXPECT_EQ(IsoTime({ -1, TimeZoneKind::ServerLocal }), "1969-12-31T23:59:59");
    // Year 1 and year 9999 are both shown in full.
    EXPECT_EQ(IsoTime({ *kivftp::SecondsOfDate(1, 1, 1, 0, 0, 0), TimeZoneKind::Utc }), "0001-01-01T00:00:00Z");
    EXPECT_EQ(IsoTime({ *kivftp::SecondsOfDate(9999, 12, 31, 23, 59, 59), TimeZoneKind::Utc }), "9999-12-31T23:59:59Z");
    // Beyond what a parser gives: the nearer end, never a wrapped date.
    EXPECT_EQ(IsoTime({ INT64_MAX, TimeZoneKind::Utc }), "9999-12-31T23:59:59Z");
    EXPECT_EQ(IsoTime({ INT64_MIN, TimeZoneKind::Utc }), "0001-01-01T00:00:00Z");
    // February 29 follows the Gregorian rule: 2023 is no leap year, 2000 is one (divisible by 400)
    // and 1900 is not (divisible by 100 only), so 2023 and 1900 give nullopt.
    EXPECT_EQ(kivftp::SecondsOfDate(2023, 2, 29, 0, 0, 0), std::nullopt);
    EXPECT_EQ(kivftp::SecondsOfDate(2000, 2, 29, 0, 0, 0).has_value(), true);
    EXPECT_EQ(kivftp::SecondsOfDate(1900, 2, 29, 0, 0, 0), std::nullopt);
}

} // namespace
