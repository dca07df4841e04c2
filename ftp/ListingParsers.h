#pragma once

// Listing parsers that give entries (RemoteEntry.h): one pure function per
// form a server may answer in, each usable without a network, and one that
// reads any line of a listing, choosing the form line by line.
//
// Every parser fills NameBytes with the name's bytes as the line holds them
// and Name with the same bytes; a session that knows the server's encoding
// turns them into text afterwards (TKivFTP::NameAsText).

#include "ftp/RemoteEntry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivftp {

// One line of an MLSD listing: facts, each "name=value;", then one blank and
// the name, which may hold blanks and ";" of its own. Fact names count in
// any case; the modify fact is UTC.
//
//   type=file;size=1024;modify=20241203120000;perm=r; binary.bin
//   type=dir;modify=20241203120000.123;perm=flcdmpe; my dir
//   type=OS.unix=slink:/usr/bin;modify=20240101000000; bin
//
// nullopt when the line is not of this form. The current and parent
// directory (type=cdir, type=pdir) come back as directories: ReadListingLine
// leaves them out.
std::optional<RemoteEntry> ParseMlsdLine(std::string_view line);

// One line of a Unix long listing, with or without the link count and the
// group, dates as "Mon DD HH:MM", "Mon DD YYYY", "DD Mon ..." or ISO
// ("2024-01-05 12:00", with seconds, a fraction and a zone), device files
// (their "major, minor" in place of a size, which stays unknown), and names
// with blanks: the name is all after the one blank that ends the date.
//
//   -rw-r--r--    1 1000     1000         1234 Jan 05 12:00 readme.txt
//   lrwxrwxrwx    1 0        0               7 Mar 03  2024 bin -> usr/bin
//   crw-rw-rw-   1 root     root       1,   3 Jan  5 12:00 null
//   drwxr-xr-x 2 user group 4096 2024-01-05 12:00 my dir
//
// A date without a year is in the twelve months before `now` (seconds since
// 1970, the clock of the reader), as the listing shows a time only for
// recent files. Times are the server's local time. nullopt when the line is
// not of this form.
std::optional<RemoteEntry> ParseUnixLine(std::string_view line, std::int64_t now);

// One line of a Windows (IIS, DOS-style) listing: the date as MM-DD-YY or
// MM-DD-YYYY (two-digit years below 70 are 20xx), the time in 12 hours
// with AM/PM or in 24, then <DIR> or the size, then the name:
//
//   01-05-24  09:52AM       <DIR>          My Documents
//   12-31-23  11:59PM                 1234 file AM.txt
//   01-05-2024  21:52                 1234  leading blank.txt
//
// The name begins after the one blank that follows the size; after <DIR>
// it begins where the server's column ends (ten blanks), so that a name's
// own leading blanks are kept. Times are the server's local time. nullopt
// when the line is not of this form.
std::optional<RemoteEntry> ParseWindowsLine(std::string_view line);

// One line of an EPLF listing: "+", facts separated by ",", a tab, the name.
// "/" says a directory, "r" a file, "s" gives the size, "m" the UTC time in
// seconds since 1970, "up" the permissions in octal.
//
//   +i8388621.48594,m825718503,r,s280,\tdjb.html
//   +i8388621.50690,m824255907,/,\t514
//
// nullopt when the line is not of this form.
std::optional<RemoteEntry> ParseEplfLine(std::string_view line);

// Which command a listing answered, and so which forms its lines may take.
enum class ListingSource : std::uint8_t {
    Mlsd, // MLSD: facts lines only
    List, // LIST: EPLF, Unix or Windows, decided for each line
};

// One line of a listing, without its line end, as the entry it names: the
// parser of the line's form takes it; a line no parser takes is kept as an
// entry of type Unknown with the line as Raw and no name. nullopt for a line
// that names nothing in the directory: an empty one, a "total 8" line, the
// directory itself and its parent ("." and "..", MLSD's cdir and pdir).
std::optional<RemoteEntry> ReadListingLine(std::string_view line, ListingSource source, std::int64_t now);

// The entry an MLST reply describes, from the reply's whole text:
//
//   250-Listing /pub/readme.txt\r\n
//    type=file;size=1234;modify=20241203120000; /pub/readme.txt\r\n
//   250 End\r\n
//
// Its name is the path as the reply gives it. nullopt when the reply holds
// no facts line.
std::optional<RemoteEntry> ParseMlstReply(std::string_view reply);

// The time an MDTM reply gives, in UTC: "213 20241203120000" or with a
// fraction, "213 20241203120000.123" (dropped). No time (Zone None) for a
// reply of another form.
EntryTime ParseMdtmReply(std::string_view reply);

// Seconds since 1970-01-01 00:00:00 of a date and time counted as UTC;
// nullopt when a field is out of its range (years 1 to 9999, the day within
// its month, 24 hours, 60 minutes, 61 seconds for a leap second).
std::optional<std::int64_t> SecondsOfDate(int year, int month, int day, int hour, int minute, int second);

// A time as ISO 8601, "2024-12-03T12:00:00", with "Z" when it is UTC; ""
// when it is not known.
std::string IsoTime(const EntryTime& time);

} // namespace kivftp
