#pragma once

// How `ls -l` and `ls --json` print entries: pure functions from entries to
// text, tested by tables.

#include "ftp/RemoteEntry.h"

#include <string>
#include <string_view>
#include <vector>

namespace taviroftp {

// "file", "dir", "link", "other" or "unknown".
const char* EntryTypeName(kivftp::EntryType type);

// `text` as a JSON string with its quotes: quotes, backslashes and control
// bytes escaped, valid UTF-8 passed on, every byte of invalid UTF-8 (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate,
// beyond U+10FFFF) given as U+FFFD, so that the output is always valid UTF-8
// and valid JSON.
std::string JsonString(std::string_view text);

// One JSON object on one line, without its line end:
//
//   {"name":"a b","type":"file","size":35,"modified":"2024-12-03T12:00:00Z",
//    "permissions":"r","target":"","raw":"type=file;size=35;... a b"}
//
// size and modified are null when not known; modified has "Z" when the
// server gave UTC, and is its local time without a zone otherwise.
std::string JsonLine(const kivftp::RemoteEntry& entry);

// One line per entry, its columns aligned across the entries: type, size
// (right-aligned, "-" when unknown), time ("-" when unknown), then the name,
// "name -> target" for a link, and the raw line for an unknown entry. Control
// bytes of a name show as "?", so that an entry never takes two lines.
std::vector<std::string> AlignedLines(const std::vector<kivftp::RemoteEntry>& entries);

} // namespace taviroftp
