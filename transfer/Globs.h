#pragma once

// Globs in the last segment of a remote path: "*.txt", "report-?.pdf",
// "[ab]*". The remote directory's names come from one name listing and are
// matched here, on this side, the way a shell matches local names.

#include "ftp/KivFtp.h"

#include <string>
#include <vector>

namespace transfer {

// Whether `segment` holds a glob: a "*", a "?", or a "[" with a "]" after it.
// "*.txt", "a?", "[ab].txt" do; "a.txt", "a[1", "x]" do not.
bool HasGlob(const std::string& segment);

// The names of `names` that `pattern` matches, in their order: a "*", "?" or
// "[...]" never matches a leading "." (only a "." in the pattern does), "."
// and ".." never match, and a name equal to the pattern always does (a file
// whose name holds glob characters).
std::vector<std::string> MatchingNames(const std::vector<std::string>& names, const std::string& pattern);

// The names in the current remote directory that `pattern` matches, from one
// name listing (NLST); empty when none does. The session's OnListItem is
// taken for the listing and given back afterwards. A failed listing raises
// as the component does.
std::vector<std::string> ExpandGlob(kivftp::TKivFTP& ftp, const std::string& pattern);

} // namespace transfer
