#pragma once

// The trees a mirror compares: a remote directory and a local one, walked
// down to every file and directory below them. Links are listed as links and
// never followed, so a walk ends on every tree; a remote tree deeper than
// kMaxTreeDepth (a server that lists a directory inside itself for ever) ends
// the walk there with a failure.

#include "transfer/FileOutcome.h"
#include "transfer/MirrorPlan.h"

#include <functional>
#include <string>
#include <vector>

namespace transfer {

inline constexpr std::size_t kMaxTreeDepth = 64;

struct WalkedTree {
    Tree Entries;
    bool RootMissing = false;          // the root directory does not exist (or cannot be entered)
    std::vector<FileOutcome> Failures; // directories below the root that could not be read
};

// Whether the walk goes into the directory `path`.
using DescendTest = std::function<bool(const std::string& path)>;

// The remote tree below the directory `root` (an absolute path). A
// directory below it that the server refuses to list is a failure of the
// walk; a lost connection raises.
WalkedTree WalkRemote(kivftp::TKivFTP& ftp, const std::string& root, const DescendTest& descend);

// The local tree below `root`, in name order.
WalkedTree WalkLocal(const std::string& root, const DescendTest& descend);

// "/a" + "b c" -> "/a/b c"; "/" + "b" -> "/b"; "" + "b" -> "b".
std::string JoinPath(const std::string& directory, const std::string& name);

} // namespace transfer
