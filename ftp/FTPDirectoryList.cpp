#include "ftp/FTPDirectoryList.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace kivftp {

namespace {

// The four columns of one Unix long-listing line.
struct TUnixListEntry {
    std::string attributes;
    std::string name;
    std::string date;
    std::string size;
};

using TUnixListRead = std::optional<TUnixListEntry>;

// The one failure: the line is no entry (a "total" line, a device, a line of
// another form), so no column takes anything from it.
constexpr std::nullopt_t kNotAnEntry = std::nullopt;

// Where the size sits among the first eight fields, counted from 0.
constexpr std::size_t kSizeAfterGroup = 4;
constexpr std::size_t kSizeWithoutGroup = 3;
constexpr std::size_t kLeadingFields = 8;

// Skips the blanks at pos, then returns the field up to the next blank or the
// line's end (empty there) and leaves pos just after it.
std::string_view NextField(std::string_view line, std::size_t& pos)
{
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ')
        ++pos;
    return line.substr(start, pos - start);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "1234", "05"
bool IsNumber(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), IsDigit);
}

// "12:00", "2024", "09:15:30"
bool IsTimeOrYear(std::string_view s)
{
    return !s.empty() && IsDigit(s.front())
        && std::all_of(s.begin(), s.end(), [](char c) { return IsDigit(c) || c == ':'; });
}

// A column keeps at most as much as a word does (a Unix name is at most 255
// bytes, so no real name loses anything).
std::string Bounded(std::string_view s)
{
    return std::string(s.substr(0, TFTPDirectoryList::kMaxWordLength));
}

// Reads a Unix long-listing line from its start:
//
//   -rw-r--r--   1 owner    group        1234 Jan  5 12:00 readme.txt
//   -rw-r--r--    1 1000     1000        20480 Mar 03  2024 old report.pdf
//   lrwxrwxrwx    1 0        0               7 Mar 03 09:15 bin -> usr/bin
//
// Permissions, link count, owner, group, size and three date words, each
// after a run of blanks; then the name: the rest of the line after the one
// blank that ends the date, its own blanks (leading and trailing too) kept as
// they are. A link's name stops before its first " -> ".
TUnixListRead ReadUnixListLine(std::string_view line)
{
    std::array<std::string_view, kLeadingFields> field;
    std::array<std::size_t, kLeadingFields> fieldEnd {};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < kLeadingFields; ++i) {
        field[i] = NextField(line, pos);
        fieldEnd[i] = pos;
    }
    const auto sizeAndDateAt = [&](std::size_t k) {
        return IsNumber(field[k]) && IsNumber(field[k + 2]) && IsTimeOrYear(field[k + 3]);
    };
    // Some servers leave out the group column: then size and date sit one field earlier.
    std::size_t sizeAt = kSizeAfterGroup;
    if (!sizeAndDateAt(kSizeAfterGroup)) {
        if (!sizeAndDateAt(kSizeWithoutGroup))
            return kNotAnEntry;
        sizeAt = kSizeWithoutGroup;
    }
    // The date's last word ends at a blank, or the line has no name.
    const std::size_t dateEnd = fieldEnd[sizeAt + 3];
    if (dateEnd >= line.size())
        return kNotAnEntry;
    std::string_view name = line.substr(dateEnd + 1);
    if (field[0].starts_with('l'))
        name = name.substr(0, name.find(" -> "));
    if (name.empty())
        return kNotAnEntry;
    return TUnixListEntry { Bounded(field[0]), Bounded(name),
                            Bounded(field[sizeAt + 1]) + " " + Bounded(field[sizeAt + 2]) + " "
                                + Bounded(field[sizeAt + 3]),
                            Bounded(field[sizeAt]) };
}

} // namespace

const std::string& TFTPDirectoryList::Word(int k) const
{
    static const std::string empty;
    if (k < 1 || k > kMaxWords)
        return empty;
    return Words[static_cast<std::size_t>(k - 1)];
}

// "a  b c" -> a | b | c (3 words); " a" -> "" | a; "a " -> a | ""; "" -> "".
// Words past the 25th are not stored, but still counted in WordCount.
void TFTPDirectoryList::ParseLine(const std::string& Line)
{
    for (auto& w : Words)
        w.clear();
    std::int32_t w = 1;
    std::size_t p = 0;
    while (p < Line.size()) {
        if (Line[p] == ' ') {
            ++w;
            if (w <= kMaxWords)
                Words[static_cast<std::size_t>(w - 1)].clear();
            while (p < Line.size() && Line[p] == ' ')
                ++p;
        } else {
            if (w <= kMaxWords) {
                std::string& word = Words[static_cast<std::size_t>(w - 1)];
                if (word.size() < kMaxWordLength)
                    word.push_back(Line[p]);
            }
            ++p;
        }
    }
    WordCount = w;
}

void TFTPDirectoryList::Clear()
{
    Attributes.Clear();
    Names.Clear();
    Sizes.Clear();
    Dates.Clear();
}

void TFTPUnixList::ParseLine(const std::string& Line)
{
    TFTPDirectoryList::ParseLine(Line);
    const TUnixListRead entry = ReadUnixListLine(Line);
    if (!entry)
        return;
    Names.Add(entry->name);
    Sizes.Add(entry->size);
    Dates.Add(entry->date);
    Attributes.Add(entry->attributes);
}

} // namespace kivftp
