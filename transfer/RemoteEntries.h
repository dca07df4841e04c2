#pragma once

// The entries of one remote directory. Every part of a folder job that needs
// to know what a remote directory holds asks through RemoteEntries, so that
// how the entries are obtained is decided in one place.

#include "ftp/KivFtp.h"
#include "ftp/RemoteEntry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace transfer {

// The entries of the remote directory `directory` (a path as the server
// takes it), "." and ".." left out. Raises as the component's operations do.
std::vector<kivftp::RemoteEntry> RemoteEntries(kivftp::TKivFTP& ftp, const std::string& directory);

// One line of a Unix long listing as an entry; none for a line that is no
// entry ("total 12"). A date without a year ("Mar  3 09:15") lies in the
// twelve months up to a day after `now` (seconds since 1970, UTC); its time
// is the server's local time.
std::optional<kivftp::RemoteEntry> ParseUnixListingLine(const std::string& line, std::int64_t now);

} // namespace transfer
