// The listing parsers: words of a line, and the four columns a Unix long
// listing line gives, read from the start of the line.

#include "ftp/FTPDirectoryList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

using kivftp::TFTPDirectoryList;
using kivftp::TFTPUnixList;

struct ColumnsCase {
    const char* name;
    std::string line;
    int wordCount;
    bool accepted;
    // Attributes, Names, Dates, Sizes when accepted.
    std::string attributes, fileName, date, size;
};

void PrintTo(const ColumnsCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnixListingParser : public testing::TestWithParam<ColumnsCase> { };

TEST_P(UnixListingParser, ReadsColumnsFromTheStart)
{
    const ColumnsCase& c = GetParam();
    TFTPUnixList list;
    list.ParseLine(c.line);
    EXPECT_EQ(list.WordCount, c.wordCount);
    if (!c.accepted) {
        EXPECT_EQ(list.Names.Count(), 0);
        EXPECT_EQ(list.Attributes.Count(), 0);
        EXPECT_EQ(list.Dates.Count(), 0);
        EXPECT_EQ(list.Sizes.Count(), 0);
        return;
    }
    ASSERT_EQ(list.Names.Count(), 1);
    ASSERT_EQ(list.Attributes.Count(), 1);
    ASSERT_EQ(list.Dates.Count(), 1);
    ASSERT_EQ(list.Sizes.Count(), 1);
    EXPECT_EQ(list.Attributes[0], c.attributes);
    EXPECT_EQ(list.Names[0], c.fileName);
    EXPECT_EQ(list.Dates[0], c.date);
    EXPECT_EQ(list.Sizes[0], c.size);
}

const std::string kNine = "-rw-r--r--   1 owner    group        1234 Jan  5 12:00 readme.txt";

// A name of 30 words, and one of 100,000 bytes with a blank every 10.
const std::string kThirtyWords = [] {
    std::string name = "w1";
    for (int i = 2; i <= 30; ++i)
        name += " w" + std::to_string(i);
    return name;
}();
const std::string kHugeName = [] {
    std::string name;
    for (int i = 0; i < 10000; ++i)
        name += "abcdefghi ";
    return name;
}();
const std::string kWideBlanks(10000, ' ');

INSTANTIATE_TEST_SUITE_P(
    Lines, UnixListingParser,
    testing::Values(
        ColumnsCase { "NineWordsWithRunsOfBlanks", kNine, 9, true, "-rw-r--r--", "readme.txt", "Jan 5 12:00", "1234" },
        ColumnsCase { "Directory", "drwxr-xr-x 2 owner group 512 Mar 3 09:15 docs", 9, true, "drwxr-xr-x", "docs",
                      "Mar 3 09:15", "512" },
        // Numeric owner and group: the fifth field is still the size.
        ColumnsCase { "YearFormAndNumericGroup", "-rw-r--r--    1 1000     1000        20480 Mar 03  2024 old.pdf", 9,
                      true, "-rw-r--r--", "old.pdf", "Mar 03 2024", "20480" },
        ColumnsCase { "LocalMonthWord", "-rw-r--r-- 1 u g 5 3\xe6\x9c\x88 3 09:15 f", 9, true, "-rw-r--r--", "f",
                      "3\xe6\x9c\x88 3 09:15", "5" },
        ColumnsCase { "NameWithOneBlank", "-rw-r--r-- 1 u g 10 Jan 1 12:00 my file.txt", 10, true, "-rw-r--r--",
                      "my file.txt", "Jan 1 12:00", "10" },
        ColumnsCase { "NameWithSeveralBlanks", "-rw-r--r-- 1 u g 10 Jan 1 2001 a  b   c d", 12, true, "-rw-r--r--",
                      "a  b   c d", "Jan 1 2001", "10" },
        ColumnsCase { "NameOfThirtyWords", "-rw-r--r-- 1 u g 10 Jan 1 12:00 " + kThirtyWords, 38, true, "-rw-r--r--",
                      kThirtyWords, "Jan 1 12:00", "10" },
        // One blank ends the date; the name keeps its own blanks at both ends.
        ColumnsCase { "NameWithLeadingBlanks", "-rw-r--r-- 1 u g 10 Jan 1 12:00   lead", 9, true, "-rw-r--r--",
                      "  lead", "Jan 1 12:00", "10" },
        ColumnsCase { "NameWithTrailingBlank", kNine + " ", 10, true, "-rw-r--r--", "readme.txt ", "Jan 5 12:00",
                      "1234" },
        ColumnsCase { "LeadingBlanksSeparate", "  " + kNine, 10, true, "-rw-r--r--", "readme.txt", "Jan 5 12:00",
                      "1234" },
        ColumnsCase { "TenThousandBlanksBetweenColumns",
                      "-rw-r--r--" + kWideBlanks + "1" + kWideBlanks + "u" + kWideBlanks + "g" + kWideBlanks + "7"
                          + kWideBlanks + "Jan" + kWideBlanks + "5" + kWideBlanks + "12:00 f",
                      9, true, "-rw-r--r--", "f", "Jan 5 12:00", "7" },
        ColumnsCase { "SymbolicLinkStopsBeforeTarget", "lrwxrwxrwx 1 root root 7 Jan 1 2000 bin -> usr/bin", 11, true,
                      "lrwxrwxrwx", "bin", "Jan 1 2000", "7" },
        ColumnsCase { "SymbolicLinkWithBlanks", "lrwxrwxrwx 1 u g 9 Mar 3 09:15 my link -> my target", 13, true,
                      "lrwxrwxrwx", "my link", "Mar 3 09:15", "9" },
        ColumnsCase { "SymbolicLinkTargetWithArrow", "lrwxrwxrwx 1 u g 6 Mar 3 09:15 l -> a -> b", 13, true,
                      "lrwxrwxrwx", "l", "Mar 3 09:15", "6" },
        ColumnsCase { "SymbolicLinkWithoutTarget", "lrwxrwxrwx 1 u g 6 Mar 3 09:15 l", 9, true, "lrwxrwxrwx", "l",
                      "Mar 3 09:15", "6" },
        ColumnsCase { "ArrowInFileNameStays", "-rw-r--r-- 1 u g 6 Mar 3 09:15 a -> b", 11, true, "-rw-r--r--", "a -> b",
                      "Mar 3 09:15", "6" },
        // Without the group column the size is the fourth field.
        ColumnsCase { "EightWordsWithoutGroup", "-rw-r--r-- 1 owner 1234 Jan 5 2001 a.txt", 8, true, "-rw-r--r--",
                      "a.txt", "Jan 5 2001", "1234" },
        ColumnsCase { "WithoutGroupNameWithBlank", "-rw-r--r-- 1 owner 1234 Jan 5 2001 my file.txt", 9, true,
                      "-rw-r--r--", "my file.txt", "Jan 5 2001", "1234" },
        ColumnsCase { "TabInsideAWordStays", "-rw-r--r-- 1 owner group 1234 Jan 5 12:00 a\tb.txt", 9, true,
                      "-rw-r--r--", "a\tb.txt", "Jan 5 12:00", "1234" },
        ColumnsCase { "NonAsciiAndNulInName", "-rw-r--r-- 1 u g 5 Mar 3 09:15 \xe6\x96\x87 \xff\0x"s, 10, true,
                      "-rw-r--r--", "\xe6\x96\x87 \xff\0x"s, "Mar 3 09:15", "5" },
        ColumnsCase { "HugeNameKeeps255Bytes", "-rw-r--r-- 1 u g 5 Mar 3 09:15 " + kHugeName, 10009, true, "-rw-r--r--",
                      kHugeName.substr(0, 255), "Mar 3 09:15", "5" },
        ColumnsCase { "TotalLineIgnored", "total 12", 2, false, "", "", "", "" },
        ColumnsCase { "SevenWordsIgnored", "-rw-r--r-- 1 owner 1234 Jan 5 a.txt", 7, false, "", "", "", "" },
        ColumnsCase { "DateWithoutNameIgnored", "-rw-r--r-- 1 owner group 1234 Jan 5 12:00", 8, false, "", "", "", "" },
        ColumnsCase { "DateAndBlankWithoutNameIgnored", "-rw-r--r-- 1 owner group 1234 Jan 5 12:00 ", 9, false, "", "",
                      "", "" },
        ColumnsCase { "LinkWithoutNameIgnored", "lrwxrwxrwx 1 u g 6 Mar 3 09:15  -> x", 10, false, "", "", "", "" },
        // A device shows two numbers instead of a size.
        ColumnsCase { "DeviceIgnored", "crw-rw-rw- 1 root root 1, 3 Mar 3 09:15 null", 10, false, "", "", "", "" },
        // Read without the group, this would give size 1000 and name "09:15 f".
        ColumnsCase { "SizeNotANumberIgnored", "-rw-r--r-- 1 u 1000 1.2K Mar 3 09:15 f", 9, false, "", "", "", "" },
        ColumnsCase { "TabsAloneMakeOneWord", "-rw-r--r--\t1\towner\tgroup\t1234\tJan\t5\t12:00\treadme.txt", 1, false,
                      "", "", "", "" },
        ColumnsCase { "OnlyBlanksIgnored", kWideBlanks, 2, false, "", "", "", "" },
        ColumnsCase { "NoBlanksIgnored", std::string(100000, 'x'), 1, false, "", "", "", "" },
        ColumnsCase { "EmptyLineIsOneEmptyWord", "", 1, false, "", "", "", "" }),
    [](const testing::TestParamInfo<ColumnsCase>& row) { return std::string(row.param.name); });

// Words of a line: blanks separate, runs count once, empty words at the
// ends; at most 255 characters of a word are kept.
TEST(ListingWords, SplitsAtBlanksOnly)
{
    TFTPDirectoryList list;
    list.ParseLine("  a\tb  c ");
    EXPECT_EQ(list.WordCount, 4);
    EXPECT_EQ(list.Word(1), "");
    EXPECT_EQ(list.Word(2), "a\tb");
    EXPECT_EQ(list.Word(3), "c");
    EXPECT_EQ(list.Word(4), "");

    // The base class keeps no columns.
    list.ParseLine(kNine);
    EXPECT_EQ(list.WordCount, 9);
    EXPECT_EQ(list.Names.Count(), 0);
}

TEST(ListingWords, LongWordKeepsFirst255Characters)
{
    TFTPUnixList list;
    const std::string longName(300, 'n');
    std::string expected(255, 'n');
    list.ParseLine("-rw-r--r-- 1 owner group 1234 Jan 5 12:00 " + longName);
    EXPECT_EQ(list.Word(9), expected);
    ASSERT_EQ(list.Names.Count(), 1);
    EXPECT_EQ(list.Names[0], expected);
}

// More than 25 words: the first 25 are kept, nothing is written past them
// (the sanitizers watch), WordCount tells the whole count, and the line,
// which is no listing entry, is not taken into the columns.
TEST(ListingWords, LineOfMoreThan25WordsStaysWithinWords)
{
    TFTPUnixList list;
    std::string line;
    for (int i = 1; i <= 40; ++i)
        line += "w" + std::to_string(i) + " ";
    list.ParseLine(line);
    EXPECT_EQ(list.WordCount, 41); // the trailing blank adds an empty word
    EXPECT_EQ(list.Word(1), "w1");
    EXPECT_EQ(list.Word(25), "w25");
    EXPECT_EQ(list.Word(26), ""); // beyond the array: read as empty
    EXPECT_EQ(list.Names.Count(), 0);

    // A following short line is read normally: nothing of the long one stays.
    list.ParseLine("a b");
    EXPECT_EQ(list.WordCount, 2);
    EXPECT_EQ(list.Word(2), "b");
    EXPECT_EQ(list.Word(3), "");
}

TEST(ListingWords, ClearEmptiesColumnsButKeepsWords)
{
    TFTPUnixList list;
    list.ParseLine(kNine);
    list.ParseLine("drwxr-xr-x 2 owner group 512 Mar 3 09:15 docs");
    ASSERT_EQ(list.Names.Count(), 2);
    list.Clear();
    EXPECT_EQ(list.Names.Count(), 0);
    EXPECT_EQ(list.Attributes.Count(), 0);
    EXPECT_EQ(list.Dates.Count(), 0);
    EXPECT_EQ(list.Sizes.Count(), 0);
    EXPECT_EQ(list.WordCount, 9);
    EXPECT_EQ(list.Word(9), "docs");
    list.ParseLine(kNine);
    ASSERT_EQ(list.Names.Count(), 1);
    EXPECT_EQ(list.Names[0], "readme.txt");
}

} // namespace
