#pragma once

// What a mirror does, decided before anything moves: the source tree and the
// target tree compared entry by entry, with the options that choose which
// files move and whether the target loses what the source no longer has.
// The plan depends on nothing but the two trees, so it is the same for a
// remote source and a local one.

#include "ftp/RemoteEntry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace transfer {

// One file or directory of a tree, by its path below the tree's root
// ("docs/a b.txt", components joined with "/").
struct TreeEntry {
    std::string Path;
    kivftp::EntryType Type = kivftp::EntryType::File;
    std::int64_t Size = -1; // -1 when unknown
    kivftp::EntryTime Modified;
    // A directory whose content could not be read: what the target holds
    // below it is unknown to the source, so it is never deleted.
    bool Unread = false;
};

// A tree lists every directory before what it holds.
using Tree = std::vector<TreeEntry>;

struct MirrorOptions {
    bool OnlyNewer = false;           // move only files whose size differs or whose source is newer
    bool Continue = false;            // resume a target that holds the start of the source
    bool Delete = false;              // remove what the target has and the source has not
    std::vector<std::string> Include; // globs: when any is given, only matching files move
    std::vector<std::string> Exclude; // globs: matching files and directories are left alone, on both sides
};

enum class Action : std::uint8_t {
    MakeDirectory,   // the target lacks the directory
    Transfer,        // the file moves
    Unchanged,       // the target's file stands for the source's
    DeleteFile,      // the target's file goes
    RemoveDirectory, // the target's directory goes, once emptied
    Conflict,        // a file and a directory of the same path: nothing is done
};

struct PlannedStep {
    Action What = Action::Transfer;
    std::string Path;
    std::int64_t Size = -1;     // the source's size, for a transfer
    kivftp::EntryTime Modified; // the source's time, for a transfer
    std::int64_t ResumeAt = 0;  // where a continued transfer starts; 0 for afresh
};

// The steps in the order they run: deletions (files, then directories from
// the deepest), directories made (parents first), conflicts, then the files
// that move or stay.
struct MirrorPlan {
    std::vector<PlannedStep> Steps;
};

// Whether the options select `path`: an excluded path never is, nor anything
// below an excluded directory; a file must match an include when any is
// given. A glob without "/" is matched against the last component, one with
// "/" against the whole path.
bool Selected(const MirrorOptions& options, const std::string& path, kivftp::EntryType type);

// Whether `source` counts as newer than `target`. A time from a listing
// without seconds (server-local) is a minute's span: it is newer only by more.
bool SourceNewer(const kivftp::EntryTime& source, const kivftp::EntryTime& target);

// The plan that makes `target` a copy of `source`. With `partialsBeside`,
// the target keeps partial downloads as PartFileName(path): those are the
// files --continue resumes, and never deleted for themselves.
enum class Partials : std::uint8_t { None, Beside };
MirrorPlan PlanMirror(const Tree& source, const Tree& target, const MirrorOptions& options, Partials partials);

} // namespace transfer
