#pragma once

// What every entry parser's fuzz target checks of one listing line: the
// parser returns or declines, never crashes, and an entry it returns keeps
// the line, names something that comes from it, and holds values its rules
// allow. The lines of the input (split at LF) go through the parser in turn,
// and through the reader that chooses the form line by line.

#include "fuzz/FuzzCheck.h"

#include "ftp/ListingParsers.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fuzzcheck {

// A fixed clock, 2026-12-13T10:45:00, so that a run repeats.
inline constexpr std::int64_t kNow = 1797158700;

inline void CheckEntry(const kivftp::RemoteEntry& entry, std::string_view line)
{
    Require(entry.Raw == line, "an entry keeps its line as Raw");
    Require(entry.Name == entry.NameBytes, "a parser's name is its bytes");
    Require(entry.Size >= -1, "a size is known or -1");
    Require(entry.Target.empty() || entry.Type == kivftp::EntryType::Link, "only a link has a target");
    const std::string iso = kivftp::IsoTime(entry.Modified);
    Require(entry.Modified.Known() ? (iso.size() == 19 || iso.size() == 20) : iso.empty(),
            "a time shows as YYYY-MM-DDTHH:MM:SS[Z], or not at all");
    Require(iso.empty() || (iso.back() == 'Z') == (entry.Modified.Zone == kivftp::TimeZoneKind::Utc),
            "only a UTC time carries Z");
}

// Runs `parse` and ReadListingLine over every line of the input.
inline void CheckLines(const std::uint8_t* data, std::size_t size,
                       const std::function<std::optional<kivftp::RemoteEntry>(std::string_view)>& parse,
                       kivftp::ListingSource source, bool nameEndsLine)
{
    const std::string input = AsText(data, size);
    std::size_t begin = 0;
    while (begin <= input.size()) {
        std::size_t end = input.find('\n', begin);
        if (end == std::string::npos)
            end = input.size();
        const std::string_view line = std::string_view(input).substr(begin, end - begin);
        if (const std::optional<kivftp::RemoteEntry> entry = parse(line)) {
            CheckEntry(*entry, line);
            Require(!entry->NameBytes.empty(), "a parsed entry has a name");
            Require(!nameEndsLine || line.find(entry->NameBytes) != std::string_view::npos,
                    "the name comes from the line");
        }
        const std::optional<kivftp::RemoteEntry> read = kivftp::ReadListingLine(line, source, kNow);
        if (read) {
            CheckEntry(*read, line);
            Require(read->Type != kivftp::EntryType::Unknown || read->NameBytes.empty()
                        || source == kivftp::ListingSource::Mlsd,
                    "a line no parser takes has no name");
        } else {
            Require(line.find_first_not_of(' ') == std::string_view::npos
                        || line.substr(line.find_first_not_of(' ')).starts_with("total")
                        || line.find('.') != std::string_view::npos || source == kivftp::ListingSource::Mlsd,
                    "only an empty line, a total line or . and .. give no entry");
        }
        begin = end + 1;
    }
}

} // namespace fuzzcheck
