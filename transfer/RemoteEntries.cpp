#include "transfer/RemoteEntries.h"

#include "ftp/FTPDirectoryList.h"

#include <array>
#include <ctime>
#include <string_view>
#include <utility>

namespace transfer {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// "Jan" -> 1 ... "Dec" -> 12, any case; 0 for anything else.
unsigned MonthNumber(std::string_view word)
{
    static constexpr std::array<std::string_view, 12> kMonths { "jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec" };
    if (word.size() != 3)
        return 0;
    std::string lower(word);
    for (char& c : lower)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (lower == kMonths[i])
            return static_cast<unsigned>(i + 1);
    return 0;
}

std::optional<unsigned> Number(std::string_view text, std::size_t maxDigits)
{
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// "Mar 3 09:15" or "Mar 3 2024" (the date as the Unix parser gives it, its
// words one blank apart) as seconds, counted as if UTC.
kivftp::EntryTime ParseListingDate(const std::string& date, std::int64_t now)
{
    const std::size_t first = date.find(' ');
    const std::size_t second = first == std::string::npos ? first : date.find(' ', first + 1);
    if (second == std::string::npos)
        return {};
    const unsigned month = MonthNumber(std::string_view(date).substr(0, first));
    const std::optional<unsigned> day = Number(std::string_view(date).substr(first + 1, second - first - 1), 2);
    const std::string_view last = std::string_view(date).substr(second + 1);
    if (month == 0 || !day || *day < 1 || *day > 31)
        return {};
    std::int64_t year = 0;
    std::int64_t secondsOfDay = 0;
    const std::size_t colon = last.find(':');
    if (colon == std::string_view::npos) {
        const std::optional<unsigned> given = Number(last, 4);
        if (!given)
            return {};
        year = *given;
    } else {
        const std::optional<unsigned> hour = Number(last.substr(0, colon), 2);
        const std::optional<unsigned> minute = Number(last.substr(colon + 1), 2);
        if (!hour || !minute || *hour > 23 || *minute > 59)
            return {};
        secondsOfDay = static_cast<std::int64_t>(*hour) * 3600 + static_cast<std::int64_t>(*minute) * 60;
        // Listings leave the year out for recent dates: this year's, unless
        // that lies ahead (beyond a day for clocks and zones), then last year's.
        const std::int64_t nowDays = now >= 0 ? now / kSecondsPerDay : (now - kSecondsPerDay + 1) / kSecondsPerDay;
        std::int64_t nowYear = 1970 + nowDays / 365;
        while (DaysFromCivil(nowYear, 1, 1) > nowDays)
            --nowYear;
        while (DaysFromCivil(nowYear + 1, 1, 1) <= nowDays)
            ++nowYear;
        year = nowYear;
        if (DaysFromCivil(year, month, *day) * kSecondsPerDay + secondsOfDay > now + kSecondsPerDay)
            --year;
    }
    return { DaysFromCivil(year, month, *day) * kSecondsPerDay + secondsOfDay, kivftp::TimeZoneKind::ServerLocal };
}

kivftp::EntryType TypeOf(char mark)
{
    switch (mark) {
    case '-':
        return kivftp::EntryType::File;
    case 'd':
        return kivftp::EntryType::Directory;
    case 'l':
        return kivftp::EntryType::Link;
    default:
        return kivftp::EntryType::Other;
    }
}

} // namespace

std::optional<kivftp::RemoteEntry> ParseUnixListingLine(const std::string& line, std::int64_t now)
{
    kivftp::TFTPUnixList parser;
    parser.ParseLine(line);
    if (parser.Names.Count() != 1)
        return std::nullopt;
    kivftp::RemoteEntry entry;
    entry.Name = parser.Names[0];
    entry.NameBytes = entry.Name;
    entry.Permissions = parser.Attributes[0];
    entry.Type = TypeOf(entry.Permissions.empty() ? '?' : entry.Permissions[0]);
    const std::optional<std::int64_t> size = kivftp::ParseDecimal(parser.Sizes[0]);
    entry.Size = size ? *size : -1;
    entry.Modified = ParseListingDate(parser.Dates[0], now);
    if (entry.Type == kivftp::EntryType::Link) {
        const std::size_t arrow = line.find(" -> ");
        if (arrow != std::string::npos)
            entry.Target = line.substr(arrow + 4);
    }
    entry.Raw = line;
    return entry;
}

std::vector<kivftp::RemoteEntry> RemoteEntries(kivftp::TKivFTP& ftp, const std::string& directory)
{
    std::vector<std::string> lines;
    ftp.ChangeDir(directory);
    kivftp::TKivListItem saved = std::exchange(ftp.OnListItem,
                                               [&lines](const std::string& line) { lines.push_back(line); });
    try {
        ftp.List();
    } catch (...) {
        ftp.OnListItem = std::move(saved);
        throw;
    }
    ftp.OnListItem = std::move(saved);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::vector<kivftp::RemoteEntry> entries;
    for (const std::string& line : lines) {
        std::optional<kivftp::RemoteEntry> entry = ParseUnixListingLine(line, now);
        if (!entry || entry->Name == "." || entry->Name == "..")
            continue;
        entry->NameBytes = ftp.NameOnWire(entry->Name);
        entries.push_back(std::move(*entry));
    }
    return entries;
}

} // namespace transfer
