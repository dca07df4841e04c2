/*
 * Mirrors a directory tree between the local disk and an FTP server in either direction: Plan()
 * walks both trees over one lazily opened session and asks PlanMirror for steps, and Execute()
 * carries them out. Plan() must run first, since it sets the remote root, the target root's
 * absence, the walk failures and the plan that Execute() reads. Execute() reports walk failures
 * and conflicts, makes directories and deletions in plan order on that session or on disk, and
 * then hands the transfers to a SessionPool after logging the planning session out.
 */
#include "transfer/Mirror.h"

#include "transfer/LocalFiles.h"

#include "transfer/PartFile.h"
#include "transfer/Times.h"
#include "transfer/TreeWalk.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace transfer {

namespace {

using kivftp::FailureKind;

FileOutcome Failed(const std::string& name, FailureKind kind, std::string reason)
{
    FileOutcome outcome;
    outcome.Name = name;
    outcome.Kind = kind;
    outcome.Reason = std::move(reason);
    return outcome;
}

FileOutcome Succeeded(const std::string& name)
{
    FileOutcome outcome;
    outcome.Name = name;
    outcome.Done = true;
    return outcome;
}

FileOutcome LocalFailure(const std::string& name, const std::string& what, const std::string& path)
{
    // Reads errno when called, so it must come straight after the failing call, with nothing in
    // between that could change errno.
    return Failed(name, FailureKind::LocalFile, "cannot " + what + " " + path + ": " + std::strerror(errno));
}

// Keeps the source's modification time on an uploaded file by MFMT where
// the server offers it, so that a later --only-newer compares the two
// times. Elsewhere the remote file carries the time of its upload, which is
// never older than the source's, and only a change of size or a later
// change of the source moves the file again.
void GiveRemoteTime(kivftp::TKivFTP& ftp, const std::string& remoteFile, const kivftp::EntryTime& modified)
{
    if (modified.Known())
        ftp.SetModificationTime(remoteFile, modified.Seconds);
}

// The check the component made of the transfer, where it made one.
void NoteCheck(const kivftp::TKivFTP& ftp, FileOutcome& outcome)
{
    // Overrides the caller's Checked only when the component made a check; otherwise a download
    // keeps the Size it set from its own comparison.
    const kivftp::TTransferCheck& check = ftp.LastCheck();
    if (check.Kind == kivftp::TCheckKind::Hash) {
        outcome.Checked = Check::Hash;
        outcome.Algorithm = check.Algorithm;
    } else if (check.Kind == kivftp::TCheckKind::Size) {
        outcome.Checked = Check::Size;
    }
}

// The download of one file into its partial file, renamed once complete.
FileOutcome DownloadFile(kivftp::TKivFTP& ftp, const std::string& remote, const std::string& local,
                         const PlannedStep& step)
{
    // The target name never holds a half-written file: bytes go to the partial file, and only a
    // complete one is renamed into place.
    const std::string partial = PartFileName(local);
    // With ResumeAt above zero the existing partial file is continued rather than replaced.
    if (step.ResumeAt > 0)
        ftp.DownloadRestore(remote, partial);
    else
        ftp.Download(remote, partial);
    const std::int64_t size = LocalFileSize(partial);
    // A size of -1 means the plan knows no source size, so nothing is compared. With Size 1000 and
    // 600 bytes on disk, the result is Incomplete and the part is left for a later run; a missing
    // partial reads as -1.
    if (step.Size >= 0 && size != step.Size)
        return Failed(step.Path, FailureKind::Incomplete,
                      "received " + std::to_string(size) + " of " + std::to_string(step.Size)
                          + " bytes; the part is kept in " + partial);
    // The time is set before the rename, so the file appears under its final name already carrying
    // the source's time.
    if (!SetLocalTime(partial, step.Modified))
        return LocalFailure(step.Path, "set the time of", partial);
    // On one file system, rename replaces any existing local file in a single step.
    if (::rename(partial.c_str(), local.c_str()) != 0)
        return LocalFailure(step.Path, "rename " + partial + " to", local);
    FileOutcome outcome = Succeeded(step.Path);
    // Counts only this run's bytes: Size 1000 resumed at byte 400 gives 600.
    outcome.Bytes = size - step.ResumeAt;
    // Size is set here because the comparison above passed whenever a size was known.
    outcome.Checked = step.Size >= 0 ? Check::Size : Check::None;
    NoteCheck(ftp, outcome);
    return outcome;
}

FileOutcome UploadFile(kivftp::TKivFTP& ftp, const std::string& local, const std::string& remote,
                       const PlannedStep& step)
{
    if (step.ResumeAt > 0)
        ftp.UploadRestore(local, remote, step.ResumeAt);
    else
        ftp.Upload(local, remote);
    GiveRemoteTime(ftp, remote, step.Modified);
    FileOutcome outcome = Succeeded(step.Path);
    // Without a planned size the local file's current size stands in; 1000 bytes resumed at 400
    // counts 600.
    outcome.Bytes = (step.Size >= 0 ? step.Size : LocalFileSize(local)) - step.ResumeAt;
    NoteCheck(ftp, outcome);
    return outcome;
}

// The falling-through return gives an empty verb for a value outside the enum.
const char* Verb(const PlannedStep& step, MirrorDirection direction)
{
    switch (step.What) {
    case Action::MakeDirectory:
        return "mkdir";
    case Action::Transfer:
        return direction == MirrorDirection::Download ? "get" : "put";
    case Action::Unchanged:
        return "keep";
    case Action::DeleteFile:
        return "delete";
    case Action::RemoveDirectory:
        return "rmdir";
    case Action::Conflict:
        return "conflict";
    }
    return "";
}

constexpr const char* kConflictReason = "a file and a directory of the same name (--delete replaces the target's)";

} // namespace

std::string SummaryLine(const MirrorSummary& summary)
{
    return std::to_string(summary.Transferred) + " transferred, " + std::to_string(summary.Unchanged) + " unchanged, "
         + std::to_string(summary.Deleted) + " deleted, " + std::to_string(summary.Failed) + " failed";
}

std::string DescribeStep(const PlannedStep& step, MirrorDirection direction)
{
    // A download Transfer of "a/b.txt" at ResumeAt 400 reads "get a/b.txt (from byte 400)".
    std::string line = std::string(Verb(step, direction)) + " " + step.Path;
    if (step.What == Action::Transfer && step.ResumeAt > 0)
        line += " (from byte " + std::to_string(step.ResumeAt) + ")";
    if (step.What == Action::Conflict)
        line += std::string(": ") + kConflictReason;
    return line;
}

// No connection is made here; Session() opens one when first needed.
Mirror::Mirror(SessionPool::Factory factory, MirrorJob job)
    : m_factory(std::move(factory))
    , m_job(std::move(job))
{
}

Mirror::~Mirror()
{
    EndSession();
}

// A session still open says goodbye; a QUIT that fails changes nothing.
void Mirror::EndSession() noexcept
{
    // Disconnect is only attempted on a live session, but the pointer is reset either way, so the
    // next Session() builds a new one.
    if (m_session && m_session->Connected) {
        try {
            m_session->Disconnect();
        } catch (...) {
        }
    }
    m_session.reset();
}

kivftp::TKivFTP& Mirror::Session()
{
    // A session that has dropped is replaced from the factory, so each caller of Session() gets a
    // connected one again after a lost connection.
    if (!m_session || !m_session->Connected)
        m_session = m_factory();
    return *m_session;
}

const MirrorPlan& Mirror::Plan()
{
    kivftp::TKivFTP& ftp = Session();
    std::string root = ftp.CurrentDirectory();
    if (root.empty())
        throw platform::Exception("the server names no login directory (PWD), so no path below it can be named",
                                  FailureKind::Protocol);
    for (const std::string& segment : m_job.RemoteSegments)
        root = segment.starts_with('/') ? segment : JoinPath(root, segment);
    m_remoteRoot = root;

    const MirrorOptions& options = m_job.Options;
    // Directories are tested with the same selection options on both sides, so an excluded
    // directory is walked on neither.
    const DescendTest descend = [&options](const std::string& path) {
        return Selected(options, path, kivftp::EntryType::Directory);
    };
    WalkedTree source;
    WalkedTree target;
    if (m_job.Direction == MirrorDirection::Download) {
        // The source must exist: its refusal is the mirror's failure.
        ftp.ChangeDir(m_remoteRoot);
        source = WalkRemote(ftp, m_remoteRoot, descend);
        target = WalkLocal(m_job.LocalRoot, descend);
    } else {
        source = WalkLocal(m_job.LocalRoot, descend);
        if (source.RootMissing)
            throw platform::Exception("cannot read " + m_job.LocalRoot + ": not a directory", FailureKind::LocalFile);
        // Session() is called again, so a connection that dropped during the local walk is
        // reopened. A missing remote target is not an error here; RootMissing records it.
        target = WalkRemote(Session(), m_remoteRoot, descend);
    }
    // These fields are kept for Execute(): the target root's absence and the failures of both
    // walks, source first.
    m_targetRootMissing = target.RootMissing;
    m_walkFailures = std::move(source.Failures);
    m_walkFailures.insert(m_walkFailures.end(), target.Failures.begin(), target.Failures.end());
    m_plan = PlanMirror(source.Entries, target.Entries, options,
                        m_job.Direction == MirrorDirection::Download ? Partials::Beside : Partials::None);
    return m_plan;
}

// Reads m_plan and m_walkFailures, so Plan() must have run. Done outcomes raise the counter passed
// in, and failures go to summary.Failed and Failures.
MirrorSummary Mirror::Execute(Run run, const SessionPool::DoneEvent& done)
{
    MirrorSummary summary;
    const auto count = [&](const FileOutcome& outcome, int& doneCounter) {
        if (outcome.Done) {
            ++doneCounter;
            return;
        }
        ++summary.Failed;
        summary.Failures.push_back(outcome);
    };
    // Walk failures are counted and reported first, before any step runs.
    for (const FileOutcome& failure : m_walkFailures) {
        int ignored = 0;
        count(failure, ignored);
        if (done)
            done(failure);
    }
    std::vector<PlannedStep> changes;
    std::vector<PlannedStep> files;
    for (const PlannedStep& step : m_plan.Steps) {
        switch (step.What) {
        case Action::Unchanged:
            ++summary.Unchanged;
            break;
        case Action::Conflict: {
            const FileOutcome conflict = Failed(step.Path, FailureKind::Other, kConflictReason);
            int ignored = 0;
            count(conflict, ignored);
            if (done)
                done(conflict);
            break;
        }
        case Action::Transfer:
            files.push_back(step);
            break;
        case Action::MakeDirectory:
        case Action::DeleteFile:
        case Action::RemoveDirectory:
            changes.push_back(step);
            break;
        }
    }
    // A dry run only counts: transfers and deletions are tallied, directory steps appear in no
    // count, and nothing touches the target.
    if (run == Run::Dry) {
        for (const PlannedStep& step : changes)
            summary.Deleted += step.What == Action::DeleteFile ? 1 : 0;
        summary.Transferred += static_cast<int>(files.size());
        return summary;
    }

    // Directory changes come before the files, so files land in directories already made.
    // ChangeTarget returns one outcome per step in order, so changed[i] pairs with changes[i].
    const std::vector<FileOutcome> changed = ChangeTarget(changes);
    for (std::size_t i = 0; i < changed.size(); ++i) {
        int directories = 0;
        // Only deletions are counted when done; made or removed directories go to a throwaway
        // counter, and only failed changes are reported.
        count(changed[i], changes[i].What == Action::DeleteFile ? summary.Deleted : directories);
        if (done && !changed[i].Done)
            done(changed[i]);
    }
    // done goes to the pool, which reports each file itself.
    for (const FileOutcome& outcome : MoveFiles(files, done))
        count(outcome, summary.Transferred);
    return summary;
}

// The target root and the directories on the way to it, each made when it
// cannot be entered.
void Mirror::MakeRemoteRoot()
{
    // Each prefix of the path is entered in turn, and a Refused CWD makes it; any other failure
    // propagates. With segments "a" and "b": CWD .../a is refused, so MKD .../a, then CWD .../a/b.
    kivftp::TKivFTP& ftp = Session();
    std::string path = ftp.CurrentDirectory();
    for (const std::string& segment : m_job.RemoteSegments) {
        path = segment.starts_with('/') ? segment : JoinPath(path, segment);
        try {
            ftp.ChangeDir(path);
        } catch (const kivftp::Exception& e) {
            if (e.Kind() != FailureKind::Refused)
                throw;
            ftp.MakeDirectory(path);
        }
    }
}

// Deletions, removals and new directories, in the plan's order, on one
// session or on the local disk.
std::vector<FileOutcome> Mirror::ChangeTarget(const std::vector<PlannedStep>& steps)
{
    std::vector<FileOutcome> outcomes;
    const bool remote = m_job.Direction == MirrorDirection::Upload;
    if (remote && m_targetRootMissing) {
        try {
            MakeRemoteRoot();
        } catch (...) {
            // Every file below it fails with its own refusal.
        }
    }
    if (!remote) {
        std::error_code error;
        // A failure here is ignored; each later mkdir or unlink then fails with its own errno.
        std::filesystem::create_directories(m_job.LocalRoot, error);
    }
    for (const PlannedStep& step : steps) {
        // A trailing "/" marks a directory step in its outcome: "docs" becomes "docs/".
        const std::string name = step.What == Action::DeleteFile ? step.Path : step.Path + "/";
        if (!remote) {
            const std::string path = JoinPath(m_job.LocalRoot, step.Path);
            // The 0777 mode is reduced by the process umask.
            const bool madeIt = step.What == Action::MakeDirectory ? ::mkdir(path.c_str(), 0777) == 0
                              : step.What == Action::DeleteFile    ? ::unlink(path.c_str()) == 0
                                                                   : ::rmdir(path.c_str()) == 0;
            outcomes.push_back(madeIt ? Succeeded(name)
                                      : LocalFailure(name,
                                                     step.What == Action::MakeDirectory ? "make"
                                                     : step.What == Action::DeleteFile  ? "delete"
                                                                                        : "remove",
                                                     path));
            continue;
        }
        const std::string path = JoinPath(m_remoteRoot, step.Path);
        try {
            // Session() is taken for each step, so a dropped connection is reopened for the next
            // step; one step's failure never stops the rest.
            kivftp::TKivFTP& ftp = Session();
            if (step.What == Action::MakeDirectory)
                ftp.MakeDirectory(path);
            else if (step.What == Action::DeleteFile)
                ftp.Delete(path);
            else
                ftp.RemoveDir(path);
            outcomes.push_back(Succeeded(name));
        } catch (...) {
            outcomes.push_back(FailedOutcome(name, std::current_exception()));
        }
    }
    return outcomes;
}

// The files over the pool's sessions. Each of them lives on its pool
// thread, where its events run; the session that listed the trees belongs
// to this thread, so it logs out first, and a server that allows one login
// still serves the job.
std::vector<FileOutcome> Mirror::MoveFiles(const std::vector<PlannedStep>& steps, const SessionPool::DoneEvent& done)
{
    if (steps.empty())
        return {};
    // The planning session logs out before the pool logs in, so the pool's sessions never sit
    // beside it.
    EndSession();
    const SessionPool::Factory& factory = m_factory;
    std::vector<SessionPool::Job> jobs;
    jobs.reserve(steps.size());
    const bool download = m_job.Direction == MirrorDirection::Download;
    for (const PlannedStep& step : steps) {
        const std::string remote = JoinPath(m_remoteRoot, step.Path);
        const std::string local = JoinPath(m_job.LocalRoot, step.Path);
        // Everything is captured by value, since the jobs run later on pool threads, after this
        // loop's variables are gone.
        jobs.emplace_back([step, remote, local, download](kivftp::TKivFTP& ftp) {
            try {
                return download ? DownloadFile(ftp, remote, local, step) : UploadFile(ftp, local, remote, step);
            } catch (...) {
                return FailedOutcome(step.Path, std::current_exception());
            }
        });
    }
    SessionPool pool(factory, m_job.Sessions);
    std::vector<FileOutcome> outcomes = pool.Run(jobs, done);
    // A job that never ran (no session could be made) is named by its file.
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        if (outcomes[i].Name.empty())
            outcomes[i].Name = steps[i].Path;
    return outcomes;
}

} // namespace transfer
