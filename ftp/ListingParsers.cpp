/*
 * Turns single lines of FTP directory listings, and single command replies, into RemoteEntry
 * values by scanning string_views, with no I/O. ReadListingLine sends MLSD lines through ReadMlsd.
 * It sends LIST lines through the EPLF, Unix and Windows parsers in that order, and falls back to
 * an entry that keeps only the raw line. The MLST and MDTM reply readers reuse the MLSD and
 * fact-time code. Every date goes through SecondsOfDate, which validates fields and counts days in
 * the proleptic Gregorian calendar, and CivilOf converts back for the year guess and for IsoTime.
 */
#include "ftp/ListingParsers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace kivftp {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// The latest time shown, 9999-12-31T23:59:59: later ones are not known.
constexpr std::int64_t kLastSecond = 253402300799;
// The earliest, 0001-01-01T00:00:00.
constexpr std::int64_t kFirstSecond = -62135596800;
// The most digits a size or a time may have and still fit 64 bits.
constexpr std::size_t kMaxDigits = 18;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Only A to Z change; every other byte, non-ASCII ones included, is returned as is.
char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares case-insensitively for ASCII letters only, and the lengths must match, so "Jan" does
// not match "January".
bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

bool AllDigits(std::string_view s)
{
    // An empty view counts as not all digits, so callers that treat empty as invalid need no
    // separate check.
    if (s.empty())
        return false;
    for (const char c : s)
        if (!IsDigit(c))
            return false;
    return true;
}

// "1234" -> 1234; "", "12a", 19 digits and more -> nullopt.
std::optional<std::int64_t> Number(std::string_view s)
{
    // Eighteen digits at most keep the value below 10^18, under the int64 maximum of about
    // 9.22e18, so the loop cannot overflow; a sign is never accepted.
    if (!AllDigits(s) || s.size() > kMaxDigits)
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : s)
        value = value * 10 + (c - '0');
    return value;
}

// A field of `digits` digits as a number: "05" -> 5.
std::optional<int> Digits(std::string_view s, std::size_t digits)
{
    if (s.size() != digits || !AllDigits(s))
        return std::nullopt;
    // The dereference is valid because the length and digit checks have passed, and a field this
    // short is within Number's digit limit.
    return static_cast<int>(*Number(s));
}

bool IsLeapYear(int year)
{
    // Example: 2024 and 2000 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static constexpr std::array<int, 12> kDays = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // month must be 1 to 12 because it indexes the table; SecondsOfDate checks the month before
    // calling this.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Days since 1970-01-01 of a valid date in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day)
{
    // Counting years from March puts the leap day at a year's end, so January and February belong
    // to the previous year.
    year -= month <= 2 ? 1 : 0;
    // A floor division by 400 that also holds for negative years; each 400-year era is 146097
    // days.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // Day within the March-based year, where March is month 0 and February the last.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Example: 1970-01-01 gives year 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra
    // 135080, and 4*146097+135080-719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// Broken-down date and time as CivilOf produces it; nothing here checks the fields' ranges.
struct Civil {
    std::int64_t year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
};

// The date and time of seconds since 1970, years 1 to 9999.
Civil CivilOf(std::int64_t seconds)
{
    // C++ division truncates toward zero, so a negative remainder moves one day back: -1 gives day
    // -1 and 86399 seconds, which is 1969-12-31 23:59:59.
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t rest = seconds % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    // The inverse of DaysFromCivil: subtracting the leap days of 4-, 100- and 400-year cycles
    // yields the year within the era.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so 10 and 11 are January and February of the next civil year,
    // hence the added year below.
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return {
        year, month, day, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)
    };
}

EntryTime TimeOf(std::optional<std::int64_t> seconds, TimeZoneKind zone)
{
    // A missing value gives the default EntryTime, the unknown time; a zone is attached only to a
    // real value.
    if (!seconds)
        return {};
    return { *seconds, zone };
}

// "Jan" .. "Dec" in any case -> 1 .. 12; 0 for anything else.
int MonthOfName(std::string_view s)
{
    static constexpr std::array<const char*, 12> kMonths = { "jan", "feb", "mar", "apr", "may", "jun",
                                                             "jul", "aug", "sep", "oct", "nov", "dec" };
    // Only the three-letter English abbreviations match; "June" or "Sept" give 0.
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (SameText(s, kMonths[i]))
            return static_cast<int>(i + 1);
    return 0;
}

// "YYYYMMDDHHMMSS" with an optional fraction ".sss", which is dropped.
std::optional<std::int64_t> FactTime(std::string_view s)
{
    // A fraction must be non-empty digits, so "20241203120000." and "20241203120000.5x" are
    // rejected.
    const std::size_t dot = s.find('.');
    if (dot != std::string_view::npos) {
        if (!AllDigits(s.substr(dot + 1)))
            return std::nullopt;
        s = s.substr(0, dot);
    }
    if (s.size() != 14 || !AllDigits(s))
        return std::nullopt;
    // All 14 characters were checked as digits, so each Digits call has a value; SecondsOfDate
    // still rejects out-of-range fields such as month 13 with nullopt.
    return SecondsOfDate(*Digits(s.substr(0, 4), 4), *Digits(s.substr(4, 2), 2), *Digits(s.substr(6, 2), 2),
                         *Digits(s.substr(8, 2), 2), *Digits(s.substr(10, 2), 2), *Digits(s.substr(12, 2), 2));
}

// A name as a control-connection reply carries it: a CR of the name comes
// as CR NUL, so that it is not taken for a line end.
std::string WithoutCrNul(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    // Only a NUL right after a CR is dropped: "a\r\0b" becomes "a\rb", while a lone NUL or a final
    // CR is kept.
    for (std::size_t i = 0; i < name.size(); ++i) {
        out += name[i];
        if (name[i] == '\r' && i + 1 < name.size() && name[i + 1] == '\0')
            ++i;
    }
    return out;
}

void SetName(RemoteEntry& entry, std::string_view name)
{
    // Name and NameBytes start as the same bytes; turning them into text happens elsewhere.
    entry.NameBytes = std::string(name);
    entry.Name = entry.NameBytes;
}

// --- MLSD -----------------------------------------------------------------

// What the type fact says beside the entry's type.
enum class MlsdPlace : std::uint8_t { Entry, SelfOrParent };

// The parsed entry plus the cdir/pdir mark that ReadListingLine uses to drop self and parent
// lines.
struct MlsdRead {
    RemoteEntry entry;
    MlsdPlace place = MlsdPlace::Entry;
};

// "file", "dir", "cdir", "pdir", "OS.unix=slink:/usr/bin", "OS.unix=symlink".
void TakeTypeFact(std::string_view value, MlsdRead& read)
{
    RemoteEntry& entry = read.entry;
    // A later type fact replaces an earlier one, its target and place too.
    entry.Target.clear();
    read.place = MlsdPlace::Entry;
    if (SameText(value, "file")) {
        entry.Type = EntryType::File;
    } else if (SameText(value, "dir")) {
        entry.Type = EntryType::Directory;
    } else if (SameText(value, "cdir") || SameText(value, "pdir")) {
        entry.Type = EntryType::Directory;
        read.place = MlsdPlace::SelfOrParent;
    } else {
        // The kind is the text before the first ':', and the rest is a link target.
        // "OS.unix=slink:/usr/bin" gives a Link with target "/usr/bin", while "OS.unix=blkdev"
        // gives Other.
        const std::string_view kind = value.substr(0, value.find(':'));
        // Suffixes are compared so that a bare "slink", "OS.unix=link" and "OS.unix=symlink" all
        // count; the size checks keep substr from reaching before the start.
        const bool link = kind.size() >= 5
                       && (SameText(kind.substr(kind.size() - 5), "slink")
                           || SameText(kind.substr(kind.size() - 5), "=link")
                           || (kind.size() >= 7 && SameText(kind.substr(kind.size() - 7), "symlink")));
        entry.Type = link ? EntryType::Link : EntryType::Other;
        if (link && value.find(':') != std::string_view::npos)
            entry.Target = std::string(value.substr(value.find(':') + 1));
    }
}

void TakeFact(std::string_view name, std::string_view value, MlsdRead& read, std::string& mode)
{
    RemoteEntry& entry = read.entry;
    // Unknown fact names are ignored, and a repeated fact overrides the earlier one. An unparsable
    // size becomes -1 and an unparsable modify time the unknown time.
    if (SameText(name, "type"))
        TakeTypeFact(value, read);
    else if (SameText(name, "size"))
        entry.Size = Number(value).value_or(-1);
    else if (SameText(name, "modify"))
        entry.Modified = TimeOf(FactTime(value), TimeZoneKind::Utc);
    else if (SameText(name, "perm"))
        entry.Permissions = std::string(value);
    else if (SameText(name, "unix.mode"))
        mode = std::string(value);
}

std::optional<MlsdRead> ReadMlsd(std::string_view line)
{
    MlsdRead read;
    std::string mode;
    std::size_t at = 0;
    // A line without facts begins with the blank before the name.
    while (at < line.size() && line[at] != ' ') {
        // Each fact must end in ';'. A line whose facts never reach a blank is rejected.
        const std::size_t end = line.find(';', at);
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view fact = line.substr(at, end - at);
        // Only the first '=' splits, so a value may itself hold '=' and blanks, as in
        // type=OS.unix=slink:...; the fact name must be non-empty and free of blanks.
        const std::size_t equals = fact.find('=');
        if (equals == 0 || equals == std::string_view::npos
            || fact.substr(0, equals).find(' ') != std::string_view::npos)
            return std::nullopt;
        TakeFact(fact.substr(0, equals), fact.substr(equals + 1), read, mode);
        at = end + 1;
    }
    if (at + 1 >= line.size())
        return std::nullopt; // no blank, or no name after it
    if (read.entry.Permissions.empty())
        read.entry.Permissions = mode;
    // Everything after the single blank is the name, so its own leading blanks, ';' and '=' are
    // kept.
    SetName(read.entry, WithoutCrNul(line.substr(at + 1)));
    read.entry.Raw = std::string(line);
    return read;
}

// --- Unix -----------------------------------------------------------------

struct Field {
    std::string_view text;
    std::size_t end; // just after the field in the line
};

// The blank-separated fields of the line's first `count`.
std::vector<Field> LeadingFields(std::string_view line, std::size_t count)
{
    // Fields split on ' ' only, so tabs stay inside a field. Scanning stops after `count` fields
    // or at the line end, so fewer may come back.
    std::vector<Field> fields;
    std::size_t pos = 0;
    while (fields.size() < count) {
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
        if (pos >= line.size())
            break;
        const std::size_t start = pos;
        while (pos < line.size() && line[pos] != ' ')
            ++pos;
        // end lets callers cut the rest of the line, such as a name with blanks, straight from the
        // original string.
        fields.push_back({ line.substr(start, pos - start), pos });
    }
    return fields;
}

// "-rw-r--r--", "drwxr-sr-x+", "lrwxrwxrwx", "crw-rw-rw-", "-rw-r--r--@"
bool IsUnixMode(std::string_view s)
{
    static constexpr std::string_view kTypes = "-dlcbpsD";
    static constexpr std::string_view kBits = "rwxsStTlL-";
    // Ten characters, the type and then nine permission characters; an eleventh is allowed only if
    // it is '+', '.' or '@'.
    if (s.size() < 10 || s.size() > 11 || kTypes.find(s[0]) == std::string_view::npos)
        return false;
    for (std::size_t i = 1; i < 10; ++i)
        if (kBits.find(s[i]) == std::string_view::npos)
            return false;
    return s.size() == 10 || std::string_view("+.@").find(s[10]) != std::string_view::npos;
}

EntryType TypeOfMode(char c)
{
    switch (c) {
    case '-':
        return EntryType::File;
    case 'd':
        return EntryType::Directory;
    case 'l':
        return EntryType::Link;
    default:
        // 'c', 'b', 'p', 's' and 'D' all map to Other, which ParseUnixLine gives no size.
        return EntryType::Other;
    }
}

// "12:00" -> 12, 0; "12:00:30" and "12:00:30.123456789" -> with seconds.
bool ReadClock(std::string_view s, int& hour, int& minute, int& second)
{
    // The fraction is cut first. The hour may have one or two digits ("9:05"), the minute exactly
    // two.
    s = s.substr(0, s.find('.'));
    const auto h = Digits(s.substr(0, s.find(':')), s.find(':') == 1 ? 1 : 2);
    if (!h || s.find(':') == std::string_view::npos)
        return false;
    const std::string_view rest = s.substr(s.find(':') + 1);
    const auto m = Digits(rest.substr(0, 2), 2);
    if (!m)
        return false;
    // hour and minute are written before the seconds are checked, so on false the outputs may have
    // changed; every caller returns at once then.
    hour = *h;
    minute = *m;
    second = 0;
    if (rest.size() == 2)
        return true;
    // Only ":SS" may follow the minutes; anything else, such as "12:00x", fails.
    const auto sec = rest.size() == 5 && rest[2] == ':' ? Digits(rest.substr(3), 2) : std::nullopt;
    if (!sec)
        return false;
    second = *sec;
    return true;
}

// A date of a Unix listing, starting at fields[at]: how many fields it takes
// (0: no date there) and its time, unknown when a field is out of range.
struct UnixDate {
    std::size_t fields = 0;
    EntryTime time;
};

// "Jan 5 12:00", "Jan 05 2024", "5 Jan 12:00" (day first).
UnixDate ReadNamedMonthDate(const std::vector<Field>& f, std::size_t at, std::int64_t now)
{
    // Needs three fields from at. Month-first is tried, then day-first, where the second field is
    // the month.
    if (at + 3 > f.size())
        return {};
    int month = MonthOfName(f[at].text);
    std::string_view dayText = f[at + 1].text;
    if (month == 0) {
        month = MonthOfName(f[at + 1].text);
        dayText = f[at].text;
    }
    const std::string_view last = f[at + 2].text;
    // The day must be one or two digits; its range within the month is left to SecondsOfDate.
    if (month == 0 || dayText.empty() || dayText.size() > 2 || !AllDigits(dayText))
        return {};
    const int day = static_cast<int>(*Number(dayText));
    int hour = 0;
    int minute = 0;
    int second = 0;
    // A four-digit year in place of the clock means no time of day, so the time is midnight.
    if (const auto year = Digits(last, 4)) {
        return { 3, TimeOf(SecondsOfDate(*year, month, day, 0, 0, 0), TimeZoneKind::ServerLocal) };
    }
    if (!ReadClock(last, hour, minute, second))
        return {};
    // No year: the latest one that does not put the date more than a day
    // after now (the server's clock may run ahead of ours by its zone).
    now = std::clamp(now, kFirstSecond, kLastSecond);
    // Clamping keeps CivilOf within years 1 to 9999 for any now. Example: with now in March 2024,
    // "Dec 5 12:00" as 2024-12-05 is more than a day ahead, so 2023-12-05 is used.
    const std::int64_t year = CivilOf(now).year;
    // The clock's seconds are not used here. A date invalid in this year, such as Feb 29, falls
    // back to the year before, and if that also fails the time stays unknown while the date still
    // takes three fields.
    std::optional<std::int64_t> seconds = SecondsOfDate(static_cast<int>(year), month, day, hour, minute, 0);
    if (!seconds || *seconds > now + kSecondsPerDay)
        seconds = SecondsOfDate(static_cast<int>(year - 1), month, day, hour, minute, 0);
    return { 3, TimeOf(seconds, TimeZoneKind::ServerLocal) };
}

// "2024-01-05 12:00", "2024-01-05 12:00:30", "2024-01-05 12:00:30.123456789 +0100".
UnixDate ReadIsoDate(const std::vector<Field>& f, std::size_t at)
{
    if (at + 2 > f.size())
        return {};
    const std::string_view date = f[at].text;
    // Only the YYYY-MM-DD shape is checked here; the digit and range checks follow.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-')
        return {};
    const auto year = Digits(date.substr(0, 4), 4);
    const auto month = Digits(date.substr(5, 2), 2);
    const auto day = Digits(date.substr(8, 2), 2);
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!year || !month || !day || !ReadClock(f[at + 1].text, hour, minute, second))
        return {};
    std::size_t fields = 2;
    // A zone is a sign followed by four digits, as in "+0100".
    const bool zone = at + 2 < f.size() && f[at + 2].text.size() == 5
                   && (f[at + 2].text[0] == '+' || f[at + 2].text[0] == '-') && AllDigits(f[at + 2].text.substr(1));
    // A zone belongs to the date only where the full form shows one, with seconds.
    if (zone && f[at + 1].text.size() > 5)
        fields = 3;
    // The offset is not applied: the zone field is only counted so that the name starts after it,
    // and the time stays ServerLocal.
    return { fields, TimeOf(SecondsOfDate(*year, *month, *day, hour, minute, second), TimeZoneKind::ServerLocal) };
}

// The fields the size takes at `at` (1, or 2 for a device's "1," "3"), and
// the size when it is one; 0 when no size is there.
std::size_t ReadSizeField(const std::vector<Field>& f, std::size_t at, std::int64_t& size)
{
    // Cases: "1234" gives 1 field and size 1234. "1,3" gives 1 field, and "1," followed by "3"
    // gives 2, both leaving size -1. "abc" or ",3" give 0.
    const std::string_view s = f[at].text;
    size = -1;
    if (AllDigits(s)) {
        // A number of more than 18 digits still counts as a size field but leaves the size
        // unknown.
        size = Number(s).value_or(-1);
        return 1;
    }
    // A device: "major, minor" or "major,minor".
    const std::size_t comma = s.find(',');
    if (comma == std::string_view::npos || comma == 0 || !AllDigits(s.substr(0, comma)))
        return 0;
    if (comma + 1 < s.size())
        return AllDigits(s.substr(comma + 1)) ? 1 : 0;
    return at + 1 < f.size() && AllDigits(f[at + 1].text) ? 2 : 0;
}

} // namespace

std::optional<std::int64_t> SecondsOfDate(int year, int month, int day, int hour, int minute, int second)
{
    // The || order checks the month before DaysInMonth, which needs 1 to 12, is called. A second
    // of 60 is accepted.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0
        || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    // Example: 1970-01-02 00:00:01 is day 1, so 86400 + 1 = 86401.
    return DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

std::string IsoTime(const EntryTime& time)
{
    if (!time.Known())
        return {};
    // Every time a parser gives lies in years 1 to 9999; one set by hand is
    // shown at the nearer end.
    const Civil shown = CivilOf(std::clamp(time.Seconds, kFirstSecond, kLastSecond));
    // Clamped years are 1 to 9999, so "%04lld" writes four digits and the text is at most 20
    // characters plus "Z", within 32.
    char text[32];
    // Only Utc adds "Z"; ServerLocal times are shown without any offset.
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d%s", static_cast<long long>(shown.year),
                  shown.month, shown.day, shown.hour, shown.minute, shown.second,
                  time.Zone == TimeZoneKind::Utc ? "Z" : "");
    return text;
}

std::optional<RemoteEntry> ParseMlsdLine(std::string_view line)
{
    // ParseMlsdLine keeps cdir and pdir entries, because the place mark is discarded here.
    std::optional<MlsdRead> read = ReadMlsd(line);
    if (!read)
        return std::nullopt;
    return std::move(read->entry);
}

std::optional<RemoteEntry> ParseUnixLine(std::string_view line, std::int64_t now)
{
    // The mode, the link count, owner, group, the size (two fields for a
    // device) and a date of at most three fields: eleven at most.
    const std::vector<Field> f = LeadingFields(line, 11);
    if (f.empty() || !IsUnixMode(f[0].text))
        return std::nullopt;
    // Some servers leave out the link count or the group, so the size is
    // looked for from the second field on, the first that a date follows.
    for (std::size_t at = 1; at + 2 < f.size() && at <= 5; ++at) {
        // Example: for "-rw-r--r-- 1 1000 1000 1234 Jan 05 12:00 readme.txt", positions 1 to 3
        // find a number with no date after it, and position 4 takes size 1234 and the three-field
        // date "Jan 05 12:00".
        std::int64_t size = -1;
        const std::size_t sizeFields = ReadSizeField(f, at, size);
        if (sizeFields == 0)
            continue;
        // Named-month forms are tried before ISO. The first position with both a size and a date
        // wins, even if a later one would also fit.
        UnixDate date = ReadNamedMonthDate(f, at + sizeFields, now);
        if (date.fields == 0)
            date = ReadIsoDate(f, at + sizeFields);
        if (date.fields == 0)
            continue;
        // The end of the date's last field; the name is cut from line by offset, so its inner
        // blanks survive.
        const std::size_t dateEnd = f[at + sizeFields + date.fields - 1].end;
        // The one blank after the date, then the name with all its blanks.
        if (dateEnd + 1 >= line.size())
            return std::nullopt;
        RemoteEntry entry;
        entry.Type = TypeOfMode(f[0].text[0]);
        // Device and other special files get -1 even when a plain number stood in the size column.
        entry.Size = sizeFields == 1 && entry.Type != EntryType::Other ? size : -1;
        entry.Modified = date.time;
        entry.Permissions = std::string(f[0].text);
        std::string_view name = line.substr(dateEnd + 1);
        if (entry.Type == EntryType::Link) {
            // The first " -> " splits a link's name from its target, so a link name that itself
            // holds " -> " is cut there; other types keep any arrow in the name.
            const std::size_t arrow = name.find(" -> ");
            if (arrow != std::string_view::npos) {
                entry.Target = std::string(name.substr(arrow + 4));
                name = name.substr(0, arrow);
            }
        }
        // An empty name arises only for a link whose part before the arrow is empty.
        if (name.empty())
            return std::nullopt;
        SetName(entry, name);
        entry.Raw = std::string(line);
        return entry;
    }
    return std::nullopt;
}

std::optional<RemoteEntry> ParseWindowsLine(std::string_view line)
{
    // Four leading fields are the least a line can have: date, time, size or <DIR>, and a first
    // name word.
    const std::vector<Field> f = LeadingFields(line, 4);
    if (f.size() < 4)
        return std::nullopt;
    // The date: MM-DD-YY or MM-DD-YYYY.
    const std::string_view date = f[0].text;
    if ((date.size() != 8 && date.size() != 10) || date[2] != '-' || date[5] != '-')
        return std::nullopt;
    const auto month = Digits(date.substr(0, 2), 2);
    const auto day = Digits(date.substr(3, 2), 2);
    auto year = Digits(date.substr(6), date.size() - 6);
    if (!month || !day || !year)
        return std::nullopt;
    // Two-digit years: 24 becomes 2024, 69 becomes 2069, and 70 becomes 1970.
    if (date.size() == 8)
        *year += *year < 70 ? 2000 : 1900;
    // The time: "09:52AM", "21:52", or "09:52 PM" with the half of the day apart.
    std::string_view clock = f[1].text;
    std::size_t next = 2;
    std::string_view half;
    // Seven characters means the AM/PM is attached, as in "09:52AM"; its text is checked after the
    // clock is read.
    if (clock.size() == 7) {
        half = clock.substr(5);
        clock = clock.substr(0, 5);
    } else if (SameText(f[2].text, "AM") || SameText(f[2].text, "PM")) {
        half = f[2].text;
        next = 3;
    }
    int hour = 0;
    int minute = 0;
    int second = 0;
    // Exactly HH:MM is required, so Windows times never carry seconds.
    if (clock.size() != 5 || !ReadClock(clock, hour, minute, second))
        return std::nullopt;
    if (!half.empty()) {
        if (hour < 1 || hour > 12 || !(SameText(half, "AM") || SameText(half, "PM")))
            return std::nullopt;
        // From 12-hour to 24-hour time: 12AM gives 0, 9AM gives 9, 12PM gives 12 and 9PM gives 21.
        hour = hour % 12 + (SameText(half, "PM") ? 12 : 0);
    }
    // Fields are read again up to the size column, which is at index 2 or 3 depending on the AM/PM
    // form.
    const std::vector<Field> g = LeadingFields(line, next + 1);
    if (g.size() < next + 1)
        return std::nullopt;
    const Field& column = g[next];
    RemoteEntry entry;
    std::size_t nameAt = column.end + 1;
    if (SameText(column.text, "<DIR>")) {
        entry.Type = EntryType::Directory;
        // The server pads <DIR> to its column with ten blanks; another
        // server may pad less, and then every blank goes.
        std::size_t blanks = 0;
        while (column.end + blanks < line.size() && line[column.end + blanks] == ' ')
            ++blanks;
        // More than ten blanks means ten are padding and the rest start the name. Exactly ten with
        // text after leaves the name right after them. Fewer are all padding. Exactly ten running
        // to the line end leave no name, and the line fails below.
        nameAt = column.end + (blanks > 10 || (blanks == 10 && column.end + 10 < line.size()) ? 10 : blanks);
    } else if (AllDigits(column.text)) {
        entry.Type = EntryType::File;
        entry.Size = Number(column.text).value_or(-1);
    } else {
        return std::nullopt;
    }
    // The name must be non-empty and preceded by a blank. After a size only one blank is skipped,
    // so the name keeps its other leading blanks.
    if (nameAt >= line.size() || line[nameAt - 1] != ' ')
        return std::nullopt;
    // Seconds are always 0 here. An impossible date such as 02-30 leaves the time unknown, but the
    // entry still stands.
    entry.Modified = TimeOf(SecondsOfDate(*year, *month, *day, hour, minute, 0), TimeZoneKind::ServerLocal);
    SetName(entry, line.substr(nameAt));
    entry.Raw = std::string(line);
    return entry;
}

std::optional<RemoteEntry> ParseEplfLine(std::string_view line)
{
    const std::size_t tab = line.find('\t');
    // The tab ends the facts, and at least one byte must follow it as the name.
    if (line.empty() || line[0] != '+' || tab == std::string_view::npos || tab + 1 >= line.size())
        return std::nullopt;
    RemoteEntry entry;
    entry.Type = EntryType::Other;
    bool file = false;
    bool directory = false;
    std::string_view facts = line.substr(1, tab - 1);
    // Facts are read left to right and a repeated fact overrides. Empty facts from a trailing
    // comma and unknown ones such as "i..." are ignored.
    while (!facts.empty()) {
        const std::size_t comma = facts.find(',');
        const std::string_view fact = facts.substr(0, comma);
        facts = comma == std::string_view::npos ? std::string_view() : facts.substr(comma + 1);
        if (fact == "/")
            directory = true;
        else if (fact == "r")
            file = true;
        else if (fact.starts_with('s'))
            entry.Size = Number(fact.substr(1)).value_or(-1);
        else if (fact.starts_with('m')) {
            const auto seconds = Number(fact.substr(1));
            // Number already rejects signs and more than 18 digits; the bound keeps the time
            // within what IsoTime shows.
            if (seconds && *seconds <= kLastSecond)
                entry.Modified = { *seconds, TimeZoneKind::Utc };
        } else if (fact.starts_with("up"))
            entry.Permissions = std::string(fact.substr(2));
    }
    // '/' wins over 'r'; with neither fact the type stays Other.
    if (directory)
        entry.Type = EntryType::Directory;
    else if (file)
        entry.Type = EntryType::File;
    SetName(entry, line.substr(tab + 1));
    entry.Raw = std::string(line);
    return entry;
}

std::optional<RemoteEntry> ReadListingLine(std::string_view line, ListingSource source, std::int64_t now)
{
    // An empty line names nothing, and this check also lets line[0] be read below.
    if (line.empty())
        return std::nullopt;
    std::optional<RemoteEntry> entry;
    if (source == ListingSource::Mlsd) {
        std::optional<MlsdRead> read = ReadMlsd(line);
        // cdir and pdir are dropped here by their type fact, not by their names.
        if (read && read->place == MlsdPlace::SelfOrParent)
            return std::nullopt;
        if (read)
            entry = std::move(read->entry);
    } else {
        // "total 8" sums the blocks of the entries that follow.
        const std::vector<Field> f = LeadingFields(line, 3);
        // A total line has exactly two fields; reading three fields lets a third one show the line
        // is something else.
        if (f.size() == 2 && f[0].text == "total" && AllDigits(f[1].text))
            return std::nullopt;
        // EPLF is tried only for lines that start with '+', then Unix, then Windows.
        entry = line[0] == '+' ? ParseEplfLine(line) : std::nullopt;
        if (!entry)
            entry = ParseUnixLine(line, now);
        if (!entry)
            entry = ParseWindowsLine(line);
    }
    if (!entry) {
        // An unparsed line keeps only Raw, so callers still see it.
        RemoteEntry unknown;
        unknown.Raw = std::string(line);
        return unknown;
    }
    // The name check runs after every parser, so "." and ".." are dropped whatever form named
    // them.
    if (entry->NameBytes == "." || entry->NameBytes == "..")
        return std::nullopt;
    return entry;
}

std::optional<RemoteEntry> ParseMlstReply(std::string_view reply)
{
    // The status line is skipped; the reply must hold a '\n' before any line is read.
    std::size_t begin = reply.find('\n');
    while (begin != std::string_view::npos && begin + 1 < reply.size()) {
        ++begin;
        std::size_t end = reply.find('\n', begin);
        std::string_view line = reply.substr(begin, end == std::string_view::npos ? end : end - begin);
        // The CR is stripped so that the name does not end in it.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The facts line is the first that starts with a blank and has more after it. The blank is
        // removed and the rest goes to ParseMlsdLine, so cdir and pdir are not filtered here.
        if (line.size() > 1 && line[0] == ' ')
            return ParseMlsdLine(line.substr(1));
        begin = end;
    }
    return std::nullopt;
}

EntryTime ParseMdtmReply(std::string_view reply)
{
    // At least one character must follow "213 "; any other reply code gives the unknown time.
    if (reply.size() < 5 || reply.substr(0, 4) != "213 ")
        return {};
    std::string_view value = reply.substr(4);
    // Trailing CR, LF and blanks are trimmed; any other trailing text makes FactTime fail.
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    return TimeOf(FactTime(value), TimeZoneKind::Utc);
}

} // namespace kivftp
