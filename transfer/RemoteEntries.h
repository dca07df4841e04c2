#pragma once

// The entries of one remote directory. Every part of a folder job that needs
// to know what a remote directory holds asks through RemoteEntries, so that
// how the entries are obtained is decided in one place.

#include "ftp/KivFtp.h"
#include "ftp/RemoteEntry.h"

#include <string>
#include <vector>

namespace transfer {

// The entries of the remote directory `directory` (a path as the server
// takes it), "." and ".." left out, by the component's ListEntries (MLSD
// where offered, else LIST in any form it reads); the session is left in
// that directory. Raises as the component's operations do.
std::vector<kivftp::RemoteEntry> RemoteEntries(kivftp::TKivFTP& ftp, const std::string& directory);

} // namespace transfer
