#pragma once

// A folder job: a remote tree copied down to a local directory, or a local
// tree copied up, over the sessions of a SessionPool. The trees are walked
// and compared first (MirrorPlan); then the target loses what the plan
// deletes, gains the directories it lacks, and the files move, each with
// its own typed outcome.
//
// A download is written to PartFileName(file) beside its target and renamed
// to the real name only once its size is the size the source listed: a
// failed or cut transfer leaves the partial file, never a half file under
// the real name, and --continue resumes it.

#include "transfer/FileOutcome.h"
#include "transfer/MirrorPlan.h"
#include "transfer/SessionPool.h"

#include <memory>
#include <string>
#include <vector>

namespace transfer {

enum class MirrorDirection : std::uint8_t {
    Download, // the remote tree to the local directory
    Upload,   // the local tree to the remote directory
};

struct MirrorJob {
    MirrorDirection Direction = MirrorDirection::Download;
    // The remote directory as path segments from the login directory; a
    // segment that starts with "/" starts an absolute path.
    std::vector<std::string> RemoteSegments;
    std::string LocalRoot;
    MirrorOptions Options;
    int Sessions = 1;
};

// What a mirror did, counted in files: directories made or removed are not
// counted, but one that could not be made, removed or read is a failure.
struct MirrorSummary {
    int Transferred = 0;
    int Unchanged = 0;
    int Deleted = 0;
    int Failed = 0;
    std::vector<FileOutcome> Failures; // in the order they happened
};

// "N transferred, N unchanged, N deleted, N failed"
std::string SummaryLine(const MirrorSummary& summary);

// One line per step of a plan, as a dry run shows it: "get docs/a.txt",
// "put ...", "mkdir docs", "delete old.txt", "rmdir old", "keep a.txt",
// "conflict x: a file and a directory".
std::string DescribeStep(const PlannedStep& step, MirrorDirection direction);

class Mirror {
public:
    Mirror(SessionPool::Factory factory, MirrorJob job);
    ~Mirror();
    Mirror(const Mirror&) = delete;
    Mirror& operator=(const Mirror&) = delete;

    // Logs in the first session, walks both trees and compares them. Raises
    // when no session can be made or the source cannot be read at all.
    const MirrorPlan& Plan();

    // Carries out the plan made by Plan(), calling `done` as each file or
    // directory step ends, and returns the summary. A dry run counts what the
    // plan would do without doing it.
    enum class Run : std::uint8_t { Real, Dry };
    MirrorSummary Execute(Run run, const SessionPool::DoneEvent& done = {});

    // The remote root as the server takes it; known once Plan() ran.
    const std::string& RemoteRoot() const { return m_remoteRoot; }

private:
    std::vector<FileOutcome> ChangeTarget(const std::vector<PlannedStep>& steps);
    std::vector<FileOutcome> MoveFiles(const std::vector<PlannedStep>& steps, const SessionPool::DoneEvent& done);
    void MakeRemoteRoot();
    kivftp::TKivFTP& Session();

    SessionPool::Factory m_factory;
    MirrorJob m_job;
    void EndSession() noexcept;
    std::unique_ptr<kivftp::TKivFTP> m_session; // lists and changes the target, on the caller's thread
    std::string m_remoteRoot;
    bool m_targetRootMissing = false;
    MirrorPlan m_plan;
    std::vector<FileOutcome> m_walkFailures;
};

} // namespace transfer
