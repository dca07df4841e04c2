#pragma once

// A file's transfer tried again after a failure that may pass: a lost
// connection, a time-out, an incomplete transfer, or a server that says
// "try later" (421, 426, 450, 451). Each retry waits (1 s, doubling, at most
// 60 s, and never past a bound on the whole), connects and logs in afresh
// and resumes from the bytes already moved: a download from the local
// file's size (REST), an upload from the remote file's size (SIZE, then
// REST). The component's own checks of a resume stay in force, and a server
// that did not resume where asked ends the retries: trying again would only
// meet it again. A refusal that will not pass (530, 550, a certificate, TLS,
// a local file) is never retried.

#include "transfer/FileOutcome.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace transfer {

struct RetryPolicy {
    int Retries = 0;                         // attempts after the first
    std::chrono::milliseconds MaxTime { 0 }; // no retry starts later than this after the first attempt; 0: no bound
    std::chrono::milliseconds FirstWait { 1000 }; // doubles with each retry
    std::chrono::milliseconds LongestWait { 60000 };
};

// One retry as it is about to wait.
struct RetryNotice {
    int Retry = 0;   // 1 for the first retry
    int Retries = 0; // the policy's number
    std::chrono::milliseconds Wait { 0 };
    FileOutcome Failure; // what the attempt before it ended with
};
using RetryEvent = std::function<void(const RetryNotice&)>;

// Whether a failure of this kind and code may pass on another attempt.
bool FailureMayPass(const FileOutcome& failure);

class Retry {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sleeper = std::function<void(std::chrono::milliseconds)>;
    // One attempt: 0 the first, then 1, 2, ...; it raises when it fails.
    using Attempt = std::function<void(int attempt)>;
    // Whether the attempt's failure may be retried; FailureMayPass when empty.
    using Judge = std::function<bool(const FileOutcome& failure)>;

    // Empty clock and sleeper: the steady clock and a real sleep.
    explicit Retry(RetryPolicy policy, Clock clock = {}, Sleeper sleeper = {});

    // Runs `attempt` until one succeeds; raises the last failure once the
    // retries are spent, the time bound would be passed, or the failure may
    // not pass. `onRetry` is told of each retry before its wait.
    void Run(const Attempt& attempt, const Judge& judge = {}, const RetryEvent& onRetry = {}) const;

    // The wait before retry `retry` (1 for the first).
    std::chrono::milliseconds WaitBefore(int retry) const;

    const RetryPolicy& Policy() const { return m_policy; }

private:
    RetryPolicy m_policy;
    Clock m_clock;
    Sleeper m_sleeper;
};

// Where a file's first attempt starts; a retry always resumes.
enum class StartAt : std::uint8_t { Beginning, Resume };

// One file to move on a session.
struct FileTransfer {
    std::string Name; // as the outcome names it
    std::string RemoteFile;
    std::string LocalFile;
    StartAt Start = StartAt::Beginning;
};

// Gives the session for a retry: the broken one closed, a fresh one
// connected and logged in, in the file's directory.
using Reconnect = std::function<kivftp::TKivFTP&()>;
// Called on the session of each attempt just before the transfer starts,
// with the offset it resumes at (0 for a fresh start).
using AttemptStart = std::function<void(kivftp::TKivFTP& session, std::int64_t resumeAt)>;

// Downloads or uploads `file` on `session` with `retry`; raises the last
// failure. A download's first attempt truncates the local file unless it
// resumes; every retry resumes from the local file's size. An upload's
// retry resumes from the remote file's size.
void DownloadFile(const Retry& retry, kivftp::TKivFTP& session, const Reconnect& reconnect, const FileTransfer& file,
                  const RetryEvent& onRetry = {}, const AttemptStart& onStart = {});
void UploadFile(const Retry& retry, kivftp::TKivFTP& session, const Reconnect& reconnect, const FileTransfer& file,
                const RetryEvent& onRetry = {}, const AttemptStart& onStart = {});

// The same, with the outcome as data: done, or the last failure.
FileOutcome DownloadOutcome(const Retry& retry, kivftp::TKivFTP& session, const Reconnect& reconnect,
                            const FileTransfer& file, const RetryEvent& onRetry = {});
FileOutcome UploadOutcome(const Retry& retry, kivftp::TKivFTP& session, const Reconnect& reconnect,
                          const FileTransfer& file, const RetryEvent& onRetry = {});

} // namespace transfer
