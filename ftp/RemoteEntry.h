#pragma once

// One item of a remote directory as a program needs to know it: its name as
// text and as the server's own bytes, its type, size, modification time and
// the line it was read from. The listing parsers fill it; an operation on the
// item sends NameBytes, exactly what the server listed.

#include <cstdint>
#include <string>

namespace kivftp {

enum class EntryType : std::uint8_t {
    Unknown, // no parser took the line; Raw holds it
    File,
    Directory,
    Link,  // a symbolic link; Target names what it points to when given
    Other, // a device, a pipe, a socket, ...
};

// Where a modification time is counted from.
enum class TimeZoneKind : std::uint8_t {
    None,        // no time known
    Utc,         // the source says UTC (MLSD's modify fact, EPLF, MDTM)
    ServerLocal, // the server's local time, zone unknown (Unix and Windows listings)
};

struct EntryTime {
    // Seconds since 1970-01-01 00:00:00 of the date and time as given,
    // counted as if they were UTC; meaningless when Zone is None.
    std::int64_t Seconds = 0;
    TimeZoneKind Zone = TimeZoneKind::None;

    bool Known() const { return Zone != TimeZoneKind::None; }
};

struct RemoteEntry {
    std::string Name;      // UTF-8 text, as the session's name encoding reads NameBytes
    std::string NameBytes; // the name as the server sent it
    EntryType Type = EntryType::Unknown;
    std::int64_t Size = -1; // bytes; -1 when unknown
    EntryTime Modified;
    std::string Permissions; // as the server gave them ("rwxr-xr-x", "flcdmpe", ...)
    std::string Target;      // a link's target, as text; "" for other types
    std::string Raw;         // the listing line, without its line end
};

} // namespace kivftp
