/*
 * Builds a MirrorPlan from one pass over the source tree and then, with Delete, one pass over the
 * target. A Planner indexes the target by path and sorts each source entry into buckets: file
 * deletions, directory removals, directories to make, conflicts and files. Run joins those buckets
 * in that fixed order. Directories that are excluded or left as conflicts are recorded so that
 * nothing below them is planned, and unread source directories shield what the target holds below
 * them. The Planner keeps references and pointers into the trees and options, so it lives only for
 * one PlanMirror call.
 */
#include "transfer/MirrorPlan.h"

#include "transfer/PartFile.h"

#include <algorithm>
#include <map>
#include <set>

#include <fnmatch.h>

namespace transfer {

namespace {

using kivftp::EntryType;

// Only What and Path are set; Size, Modified and ResumeAt keep their defaults, which suits every
// step but a transfer.
PlannedStep Step(Action what, const std::string& path)
{
    PlannedStep step;
    step.What = what;
    step.Path = path;
    return step;
}

constexpr const char* kPartialSuffix = ".part";
constexpr std::int64_t kListingMinute = 60;

std::string LastComponent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Matches(const std::string& glob, const std::string& path)
{
    const bool whole = glob.find('/') != std::string::npos;
    return ::fnmatch(glob.c_str(), (whole ? path : LastComponent(path)).c_str(), 0) == 0;
}

bool AnyMatches(const std::vector<std::string>& globs, const std::string& path)
{
    return std::any_of(globs.begin(), globs.end(), [&](const std::string& glob) { return Matches(glob, path); });
}

// "a/b/c" -> "a/b", "a" -> "".
std::string Parent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Strictly below, on a component boundary: "a/b" is below "a", while "ab" and "a" itself are not.
bool Below(const std::string& path, const std::string& directory)
{
    return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0
        && path[directory.size()] == '/';
}

std::size_t Depth(const std::string& path)
{
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

bool IsDirectory(const TreeEntry& entry)
{
    return entry.Type == EntryType::Directory;
}

// Whether a source file needs to move onto the target's file.
bool NeedsTransfer(const TreeEntry& source, const TreeEntry& target, const MirrorOptions& options)
{
    // Without OnlyNewer a file the target already has moves again. A size of -1 on either side
    // counts as differing, so only equal known sizes reach the time check.
    if (!options.OnlyNewer)
        return true;
    if (source.Size < 0 || target.Size < 0 || source.Size != target.Size)
        return true;
    return SourceNewer(source.Modified, target.Modified);
}

class Planner {
public:
    Planner(const Tree& source, const Tree& target, const MirrorOptions& options, Partials partials)
        : m_source(source)
        , m_options(options)
        , m_partials(partials)
    {
        for (const TreeEntry& entry : target)
            m_target.emplace(entry.Path, &entry);
    }

    MirrorPlan Run()
    {
        // Every source entry is taken first, because the deletion pass needs the complete
        // m_sourcePaths, m_deleted and m_unreadDirectories.
        for (const TreeEntry& entry : m_source)
            TakeSource(entry);
        if (m_options.Delete)
            DeleteWhatTheSourceLacks();
        MirrorPlan plan;
        const auto append = [&plan](const std::vector<PlannedStep>& steps) {
            plan.Steps.insert(plan.Steps.end(), steps.begin(), steps.end());
        };
        // stable_sort keeps removals of equal depth in their planned order; deeper first means
        // "a/b" is removed before "a".
        std::vector<PlannedStep> removals = m_removals;
        std::stable_sort(removals.begin(), removals.end(),
                         [](const PlannedStep& a, const PlannedStep& b) { return Depth(a.Path) > Depth(b.Path); });
        // Files go before their directories can be removed. Removals come before makes, so a path
        // freed by a clash can be made again. m_directories follows source-tree order, parents
        // first.
        append(m_deletions);
        append(removals);
        append(m_directories);
        append(m_conflicts);
        append(m_files);
        return plan;
    }

private:
    // Relies on the tree listing a directory before its content, so the directory is recorded
    // before anything below it is taken.
    bool Skipped(const std::string& path) const
    {
        return std::any_of(m_skippedDirectories.begin(), m_skippedDirectories.end(),
                           [&](const std::string& directory) { return Below(path, directory); });
    }

    const TreeEntry* TargetOf(const std::string& path) const
    {
        const auto found = m_target.find(path);
        return found == m_target.end() ? nullptr : found->second;
    }

    void TakeSource(const TreeEntry& entry)
    {
        if (Skipped(entry.Path))
            return;
        // For a directory, Selected fails only on Exclude; recording it skips its whole content
        // too.
        if (!Selected(m_options, entry.Path, entry.Type)) {
            if (IsDirectory(entry))
                m_skippedDirectories.push_back(entry.Path);
            return;
        }
        if (entry.Type != EntryType::File && !IsDirectory(entry))
            return;
        m_sourcePaths.insert(entry.Path);
        if (entry.Unread)
            m_unreadDirectories.push_back(entry.Path);
        const TreeEntry* target = TargetOf(entry.Path);
        // A clash is a file on one side and a directory on the other. Without Delete nothing is
        // done. With Delete the target's entry and all it holds are planned for deletion, and the
        // path then counts as absent, so the directory is made or the file moves.
        const bool clash = target && IsDirectory(*target) != IsDirectory(entry);
        if (clash && !m_options.Delete) {
            m_conflicts.push_back(Step(Action::Conflict, entry.Path));
            if (IsDirectory(entry))
                m_skippedDirectories.push_back(entry.Path);
            return;
        }
        if (clash) {
            DeleteTargetTree(*target);
            target = nullptr;
        }
        if (IsDirectory(entry)) {
            if (!target)
                m_directories.push_back(Step(Action::MakeDirectory, entry.Path));
            return;
        }
        PlannedStep step { Action::Transfer, entry.Path, entry.Size, entry.Modified };
        if (target && !NeedsTransfer(entry, *target, m_options))
            step.What = Action::Unchanged;
        else if (m_options.Continue)
            step.ResumeAt = ResumePoint(entry, target);
        m_files.push_back(step);
    }

    // Where a continued transfer of `source` starts: the length of the
    // partial copy, when it is shorter than the source.
    std::int64_t ResumePoint(const TreeEntry& source, const TreeEntry* target) const
    {
        // With Beside the partial is the target's "a.txt.part" entry, otherwise the target file
        // itself. A 1000-byte source with a 400-byte partial resumes at 400. A partial of 1000
        // bytes or more starts at 0. An unknown source size resumes at any non-empty partial.
        const TreeEntry* partial = m_partials == Partials::Beside ? TargetOf(PartFileName(source.Path)) : target;
        if (!partial || partial->Type != EntryType::File || partial->Size <= 0)
            return 0;
        return source.Size < 0 || partial->Size < source.Size ? partial->Size : 0;
    }

    // The target's entry, and everything below it when it is a directory.
    void DeleteTargetTree(const TreeEntry& top)
    {
        // A directory loses every target entry below it, whatever the options select. m_deleted
        // keeps a path from being planned twice, and Kept skips it later.
        if (!IsDirectory(top)) {
            m_deletions.push_back(Step(Action::DeleteFile, top.Path));
            m_deleted.insert(top.Path);
            return;
        }
        for (const auto& [path, entry] : m_target) {
            if (!Below(path, top.Path) || m_deleted.contains(path))
                continue;
            m_deleted.insert(path);
            m_deletions.push_back(Step(IsDirectory(*entry) ? Action::RemoveDirectory : Action::DeleteFile, path));
        }
        m_deleted.insert(top.Path);
        m_deletions.push_back(Step(Action::RemoveDirectory, top.Path));
        // Directories go after the files, deepest first.
        std::vector<PlannedStep> files;
        // Non-file steps move to m_removals. Earlier calls already moved theirs, so nothing is
        // moved twice.
        for (const PlannedStep& step : m_deletions)
            (step.What == Action::DeleteFile ? files : m_removals).push_back(step);
        m_deletions = files;
    }

    bool OwnPartial(const std::string& path) const
    {
        // With Beside, "a.txt.part" stays when "a.txt" is a source path, since Continue resumes
        // it.
        if (m_partials != Partials::Beside || !path.ends_with(kPartialSuffix))
            return false;
        return m_sourcePaths.contains(path.substr(0, path.size() - std::char_traits<char>::length(kPartialSuffix)));
    }

    bool Kept(const std::string& path, const TreeEntry& entry) const
    {
        // Links and devices are never followed nor touched.
        if (entry.Type != EntryType::File && !IsDirectory(entry))
            return true;
        // An entry stays when: the source has it; it is already planned for deletion; it is a
        // source file's partial; the options leave it out; a directory above it is excluded; or it
        // lies below an unread source directory.
        return m_sourcePaths.contains(path) || m_deleted.contains(path) || OwnPartial(path)
            || !Selected(m_options, path, entry.Type) || ExcludedAbove(path) || BelowUnread(path);
    }

    bool BelowUnread(const std::string& path) const
    {
        return std::any_of(m_unreadDirectories.begin(), m_unreadDirectories.end(),
                           [&](const std::string& directory) { return Below(path, directory); });
    }

    // Whether a directory above `path` is excluded: what it holds stays.
    bool ExcludedAbove(const std::string& path) const
    {
        // Walks "a/b/c" up through "a/b" and "a". Only Exclude is tested, since Include selects
        // files alone.
        for (std::string up = Parent(path); !up.empty(); up = Parent(up))
            if (AnyMatches(m_options.Exclude, up))
                return true;
        return false;
    }

    void DeleteWhatTheSourceLacks()
    {
        // A directory goes only when nothing in it stays.
        std::set<std::string> holdsKept;
        // Entries already in m_deleted are going anyway and protect no ancestor. With Exclude
        // "*.log", "old/keep.log" stays, so "old" lands in holdsKept and survives while
        // "old/a.txt" is deleted.
        for (const auto& [path, entry] : m_target) {
            if (m_deleted.contains(path) || !Kept(path, *entry))
                continue;
            for (std::string up = Parent(path); !up.empty(); up = Parent(up))
                holdsKept.insert(up);
        }
        for (const auto& [path, entry] : m_target) {
            if (Kept(path, *entry))
                continue;
            if (IsDirectory(*entry)) {
                if (!holdsKept.contains(path))
                    m_removals.push_back(Step(Action::RemoveDirectory, path));
            } else if (entry->Type == EntryType::File) {
                m_deletions.push_back(Step(Action::DeleteFile, path));
            }
        }
    }

    const Tree& m_source;
    const MirrorOptions& m_options;
    const Partials m_partials;
    std::map<std::string, const TreeEntry*> m_target;
    std::set<std::string> m_sourcePaths;
    std::set<std::string> m_deleted;
    std::vector<std::string> m_skippedDirectories;
    std::vector<std::string> m_unreadDirectories;
    std::vector<PlannedStep> m_deletions;
    std::vector<PlannedStep> m_removals;
    std::vector<PlannedStep> m_directories;
    std::vector<PlannedStep> m_conflicts;
    std::vector<PlannedStep> m_files;
};

} // namespace

// Only the path itself is checked; content below an excluded directory is handled by the Planner's
// skipped list and ExcludedAbove. A directory passes Include so that files below it can still
// match.
bool Selected(const MirrorOptions& options, const std::string& path, kivftp::EntryType type)
{
    if (AnyMatches(options.Exclude, path))
        return false;
    if (type == EntryType::Directory || options.Include.empty())
        return true;
    return AnyMatches(options.Include, path);
}

bool SourceNewer(const kivftp::EntryTime& source, const kivftp::EntryTime& target)
{
    // An unknown time on either side never counts as newer. With a server-local side, a target at
    // 600 s loses to a source at 660 s but not to one at 659 s.
    if (!source.Known() || !target.Known())
        return false;
    const bool coarse = source.Zone == kivftp::TimeZoneKind::ServerLocal
                     || target.Zone == kivftp::TimeZoneKind::ServerLocal;
    return source.Seconds > target.Seconds + (coarse ? kListingMinute - 1 : 0);
}

MirrorPlan PlanMirror(const Tree& source, const Tree& target, const MirrorOptions& options, Partials partials)
{
    // The temporary Planner holds references to source, target and options only for this call.
    return Planner(source, target, options, partials).Run();
}

} // namespace transfer
