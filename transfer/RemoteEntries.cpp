#include "transfer/RemoteEntries.h"

#include <utility>

namespace transfer {

// The directory is entered first, so that its name never reaches a LIST
// line, where a server could take a leading "-" for options.
std::vector<kivftp::RemoteEntry> RemoteEntries(kivftp::TKivFTP& ftp, const std::string& directory)
{
    ftp.ChangeDir(directory);
    std::vector<kivftp::RemoteEntry> entries = ftp.ListEntries();
    std::erase_if(entries, [](const kivftp::RemoteEntry& entry) { return entry.Name == "." || entry.Name == ".."; });
    return entries;
}

} // namespace transfer
