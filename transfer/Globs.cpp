#include "transfer/Globs.h"

#include <string>
#include <utility>
#include <vector>

#include <fnmatch.h>

namespace transfer {

bool HasGlob(const std::string& segment)
{
    if (segment.find_first_of("*?") != std::string::npos)
        return true;
    const std::size_t open = segment.find('[');
    return open != std::string::npos && segment.find(']', open + 1) != std::string::npos;
}

std::vector<std::string> MatchingNames(const std::vector<std::string>& names, const std::string& pattern)
{
    std::vector<std::string> matches;
    for (const std::string& name : names) {
        if (name.empty() || name == "." || name == "..")
            continue;
        // A NUL would end the name for fnmatch; no such name can be sent
        // back to the server in a command either.
        if (name.find('\0') != std::string::npos)
            continue;
        // A name that is the pattern itself matches as well: "report[1].txt"
        // is a file of that name more often than a glob for "report1.txt".
        if (name == pattern || ::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0)
            matches.push_back(name);
    }
    return matches;
}

// "a b.txt" -> "a b.txt"; "./a.txt" or "dir/a.txt" (some servers name the
// directory in a name listing) -> "a.txt".
std::vector<std::string> ExpandGlob(kivftp::TKivFTP& ftp, const std::string& pattern)
{
    std::vector<std::string> names;
    kivftp::TKivListItem saved = std::move(ftp.OnListItem);
    ftp.OnListItem = [&names](const std::string& line) {
        const std::size_t slash = line.rfind('/');
        names.push_back(slash == std::string::npos ? line : line.substr(slash + 1));
    };
    try {
        ftp.Nlist();
    } catch (...) {
        ftp.OnListItem = std::move(saved);
        throw;
    }
    ftp.OnListItem = std::move(saved);
    return MatchingNames(names, pattern);
}

} // namespace transfer
