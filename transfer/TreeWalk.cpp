/*
 * Walks a remote tree through the session's listings, or a local one through the file system,
 * breadth first, with a deque of directories still to read. Each read appends that directory's
 * entries, sorts just that range and queues its subdirectories. An unreadable directory adds a
 * failure and marks its own entry Unread. A final sort by path puts each parent ahead of its
 * children.
 */
#include "transfer/TreeWalk.h"

#include "transfer/RemoteEntries.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

namespace transfer {

namespace {

struct Pending {
    // Paths are relative to the root and built with JoinPath; depth counts levels below the root,
    // 0 for the root.
    std::string path; // below the root; "" for the root itself
    std::size_t depth = 0;
};

FileOutcome WalkFailure(const std::string& path, kivftp::FailureKind kind, std::string reason)
{
    FileOutcome outcome;
    // The trailing slash marks the name as a directory; the root, whose path is empty, fails as
    // "/".
    outcome.Name = path + "/";
    outcome.Kind = kind;
    outcome.Reason = std::move(reason);
    return outcome;
}

FileOutcome TooDeep(const std::string& path)
{
    return WalkFailure(path, kivftp::FailureKind::Other,
                       "more than " + std::to_string(kMaxTreeDepth) + " directory levels: not walked further");
}

// The directory `path` of the tree, listed but not read.
void MarkUnread(Tree& entries, const std::string& path)
{
    // A directory's own entry was added when its parent was read, so it is found by path; the root
    // has no entry, so nothing is marked for it.
    for (TreeEntry& entry : entries)
        if (entry.Path == path)
            entry.Unread = true;
}

// Entries of one directory in a stable order, so that a plan reads the same
// each time.
void SortByPath(Tree& entries, std::size_t from)
{
    // Only the range from `from` on is sorted, leaving earlier directories' entries where they
    // are.
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(from), entries.end(),
              [](const TreeEntry& a, const TreeEntry& b) { return a.Path < b.Path; });
}

// Sorts the entries one directory read from `first` on, and queues its
// subdirectories that `descend` lets in; one below the depth bound is a
// failure and marked unread instead.
void QueueSubdirectories(WalkedTree& tree, std::size_t first, const Pending& directory, const DescendTest& descend,
                         std::deque<Pending>& pending)
{
    SortByPath(tree.Entries, first);
    for (std::size_t i = first; i < tree.Entries.size(); ++i) {
        const TreeEntry& entry = tree.Entries[i];
        if (entry.Type != kivftp::EntryType::Directory || (descend && !descend(entry.Path)))
            continue;
        // With kMaxTreeDepth 64, a directory at depth 62 queues its child at 63, but one at depth
        // 63 records its child at 64 as too deep, so depths 0 to 63 are read.
        if (directory.depth + 1 >= kMaxTreeDepth) {
            tree.Failures.push_back(TooDeep(entry.Path));
            tree.Entries[i].Unread = true;
        } else {
            pending.push_back({ entry.Path, directory.depth + 1 });
        }
    }
}

// Parents before children, whatever order the directories were read in.
void SortTree(WalkedTree& tree)
{
    // A parent's path is a prefix of each child's path, so it compares less and comes first.
    std::stable_sort(tree.Entries.begin(), tree.Entries.end(),
                     [](const TreeEntry& a, const TreeEntry& b) { return a.Path < b.Path; });
}

} // namespace

std::string JoinPath(const std::string& directory, const std::string& name)
{
    if (directory.empty())
        return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

WalkedTree WalkRemote(kivftp::TKivFTP& ftp, const std::string& root, const DescendTest& descend)
{
    WalkedTree tree;
    // The root goes in first with an empty path; FIFO order reads every directory of one depth
    // before the next depth.
    std::deque<Pending> pending { { {}, 0 } };
    while (!pending.empty()) {
        const Pending directory = pending.front();
        pending.pop_front();
        std::vector<kivftp::RemoteEntry> entries;
        try {
            entries = RemoteEntries(ftp, JoinPath(root, directory.path));
        } catch (const kivftp::Exception& e) {
            // Only a refusal on a connection still up becomes a walk failure; any other kind, or a
            // lost connection, propagates.
            if (e.Kind() != kivftp::FailureKind::Refused || !ftp.Connected)
                throw;
            if (directory.path.empty()) {
                // The root is always read first, so a refused root ends the walk with no entries.
                tree.RootMissing = true;
                return tree;
            }
            tree.Failures.push_back(FailedOutcome(directory.path + "/", std::current_exception()));
            MarkUnread(tree.Entries, directory.path);
            continue;
        }
        const std::size_t first = tree.Entries.size();
        for (const kivftp::RemoteEntry& entry : entries) {
            // A name that a local path cannot hold as one component (a "/"
            // would climb or descend, a NUL cut the name short) is skipped.
            if (entry.Name.empty() || entry.Name.find_first_of(std::string("/\0", 2)) != std::string::npos)
                continue;
            tree.Entries.push_back({ JoinPath(directory.path, entry.Name), entry.Type, entry.Size, entry.Modified });
        }
        QueueSubdirectories(tree, first, directory, descend, pending);
    }
    SortTree(tree);
    return tree;
}

WalkedTree WalkLocal(const std::string& root, const DescendTest& descend)
{
    WalkedTree tree;
    struct stat rootInfo { };
    // stat follows links, so a root that is a link to a directory is walked.
    if (::stat(root.c_str(), &rootInfo) != 0 || !S_ISDIR(rootInfo.st_mode)) {
        tree.RootMissing = true;
        return tree;
    }
    std::deque<Pending> pending { { {}, 0 } };
    while (!pending.empty()) {
        const Pending directory = pending.front();
        pending.pop_front();
        const std::string full = JoinPath(root, directory.path);
        DIR* stream = ::opendir(full.c_str());
        if (!stream) {
            tree.Failures.push_back(WalkFailure(directory.path, kivftp::FailureKind::LocalFile,
                                                "cannot read " + full + ": " + std::strerror(errno)));
            MarkUnread(tree.Entries, directory.path);
            continue;
        }
        const std::size_t first = tree.Entries.size();
        while (const dirent* item = ::readdir(stream)) {
            const std::string name = item->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat info { };
            // lstat rather than stat, so a link is recorded as Link and never entered.
            if (::lstat(JoinPath(full, name).c_str(), &info) != 0)
                continue; // gone since it was listed
            TreeEntry entry;
            entry.Path = JoinPath(directory.path, name);
            entry.Type = S_ISREG(info.st_mode) ? kivftp::EntryType::File
                       : S_ISDIR(info.st_mode) ? kivftp::EntryType::Directory
                       : S_ISLNK(info.st_mode) ? kivftp::EntryType::Link
                                               : kivftp::EntryType::Other;
            // Only regular files carry a size; every other type gets -1.
            entry.Size = entry.Type == kivftp::EntryType::File ? static_cast<std::int64_t>(info.st_size) : -1;
            entry.Modified = { static_cast<std::int64_t>(info.st_mtim.tv_sec), kivftp::TimeZoneKind::Utc };
            tree.Entries.push_back(std::move(entry));
        }
        ::closedir(stream);
        QueueSubdirectories(tree, first, directory, descend, pending);
    }
    SortTree(tree);
    return tree;
}

} // namespace transfer
