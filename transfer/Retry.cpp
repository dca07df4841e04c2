/*
 * Runs one file transfer with retries. Retry::Run repeats an attempt while the failure may pass
 * and the retry budget and time limit allow, waiting a doubling delay between tries. DownloadFile
 * and UploadFile build attempts that reconnect on each retry and resume where earlier attempts
 * stopped. They stop retrying once the server has rejected a resume. DownloadOutcome and
 * UploadOutcome wrap these into a FileOutcome that counts the bytes moved instead of raising.
 */
#include "transfer/Retry.h"

#include "transfer/LocalFiles.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace transfer {

namespace {

// The server's ways of saying "not now": the service is going down or busy,
// the data connection was closed, the file is busy, a local error.
constexpr int kPassingReplies[] = { 421, 426, 450, 451 };

// The size of a local file; 0 when there is none.
std::int64_t LocalSize(const std::string& path)
{
    // Any negative size counts as 0.
    return std::max<std::int64_t>(transfer::LocalFileSize(path), 0);
}

} // namespace

// Lost connections, timeouts and incomplete transfers may pass. A refusal may pass only when its
// reply code is in kPassingReplies, so 450 may and 550 never does. Every other kind is final.
bool FailureMayPass(const FileOutcome& failure)
{
    switch (failure.Kind) {
    case kivftp::FailureKind::ConnectionLost:
    case kivftp::FailureKind::TimedOut:
    case kivftp::FailureKind::ConnectTimedOut:
    case kivftp::FailureKind::Incomplete:
        return true;
    case kivftp::FailureKind::Refused:
    case kivftp::FailureKind::LoginRefused:
        return std::ranges::find(kPassingReplies, failure.ReplyCode) != std::end(kPassingReplies);
    default:
        return false;
    }
}

// A missing clock or sleeper falls back to the steady clock and a real sleep.
Retry::Retry(RetryPolicy policy, Clock clock, Sleeper sleeper)
    : m_policy(policy)
    , m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
    , m_sleeper(sleeper ? std::move(sleeper)
                        : Sleeper([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }))
{
}

// With FirstWait 1 s and LongestWait 10 s, retries 1 to 5 wait 1, 2, 4, 8 and 10 s. Doubling stops
// at the cap, so a large retry count cannot overflow.
std::chrono::milliseconds Retry::WaitBefore(int retry) const
{
    std::chrono::milliseconds wait = m_policy.FirstWait;
    for (int i = 1; i < retry && wait < m_policy.LongestWait; ++i)
        wait *= 2;
    return std::min(wait, m_policy.LongestWait);
}

// tried counts from 0, so Retries = 3 allows four attempts. Each give-up rethrows the attempt's
// own exception. This happens when retries are spent, when the judge (FailureMayPass by default)
// calls the failure final, or when a set MaxTime would be passed by the next wait.
void Retry::Run(const Attempt& attempt, const Judge& judge, const RetryEvent& onRetry) const
{
    const auto start = m_clock();
    for (int tried = 0;; ++tried) {
        try {
            attempt(tried);
            return;
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            if (tried >= m_policy.Retries)
                throw;
            FileOutcome outcome = FailedOutcome({}, failure);
            if (!(judge ? judge(outcome) : FailureMayPass(outcome)))
                throw;
            const std::chrono::milliseconds wait = WaitBefore(tried + 1);
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock() - start);
            if (m_policy.MaxTime.count() > 0 && elapsed + wait > m_policy.MaxTime)
                throw;
            if (onRetry)
                onRetry({ tried + 1, m_policy.Retries, wait, std::move(outcome) });
            m_sleeper(wait);
        }
    }
}

void DownloadFile(const Retry& retry, kivftp::TKivFTP& session, const Reconnect& reconnect, const FileTransfer& file,
                  const RetryEvent& onRetry, const AttemptStart& onStart)
{
    kivftp::TKivFTP* current = &session;
    const auto attempt = [&](int tried) {
        // Each retry works on a fresh session. The judge captures current by reference, so it asks
        // the session whose attempt failed.
        if (tried > 0)
            current = &reconnect();
        // A retry resumes what the attempts before it wrote; where they
        // wrote nothing at all (the file was never made), it starts afresh.
        const bool resume = tried > 0 ? LocalFileExists(file.LocalFile) : file.Start == StartAt::Resume;
        if (onStart)
            onStart(*current, resume ? LocalSize(file.LocalFile) : 0);
        if (resume)
            current->DownloadRestore(file.RemoteFile, file.LocalFile);
        else
            current->Download(file.RemoteFile, file.LocalFile);
    };
    // A server that did not resume where asked would do so again.
    const auto judge = [&current](const FileOutcome& failure) {
        return FailureMayPass(failure) && !current->ResumeRejected();
    };
    retry.Run(attempt, judge, onRetry);
}

void UploadFile(const Retry& retry, kivftp::TKivFTP& session, const Reconnect& reconnect, const FileTransfer& file,
                const RetryEvent& onRetry, const AttemptStart& onStart)
{
    kivftp::TKivFTP* current = &session;
    const auto attempt = [&](int tried) {
        if (tried > 0)
            current = &reconnect();
        // Only a first attempt told to start at the beginning sends the whole file. Any other
        // attempt continues from the size the server reports, where a negative size counts as 0.
        if (tried == 0 && file.Start == StartAt::Beginning) {
            if (onStart)
                onStart(*current, 0);
            current->Upload(file.LocalFile, file.RemoteFile);
            return;
        }
        const std::int64_t startAt = std::max<std::int64_t>(current->FileSize(file.RemoteFile), 0);
        if (onStart)
            onStart(*current, startAt);
        current->UploadRestore(file.LocalFile, file.RemoteFile, startAt);
    };
    // A server that did not resume where asked would do so again.
    const auto judge = [&current](const FileOutcome& failure) {
        return FailureMayPass(failure) && !current->ResumeRejected();
    };
    retry.Run(attempt, judge, onRetry);
}

namespace {

template <typename Transfer>
FileOutcome OutcomeOf(const Transfer& transfer, const FileTransfer& file)
{
    try {
        // A failure becomes FailedOutcome with the file's name; success becomes a Done outcome.
        transfer();
    } catch (...) {
        return FailedOutcome(file.Name, std::current_exception());
    }
    FileOutcome done;
    done.Name = file.Name;
    done.Done = true;
    return done;
}

} // namespace

FileOutcome DownloadOutcome(const Retry& retry, kivftp::TKivFTP& session, const Reconnect& reconnect,
                            const FileTransfer& file, const RetryEvent& onRetry)
{
    // Bytes counts what this call added, even on failure: resuming a 400-byte file that ends at
    // 1000 gives 600. An afresh start counts from 0.
    const std::int64_t before = file.Start == StartAt::Resume ? LocalSize(file.LocalFile) : 0;
    FileOutcome outcome = OutcomeOf([&] { DownloadFile(retry, session, reconnect, file, onRetry); }, file);
    outcome.Bytes = LocalSize(file.LocalFile) - before;
    return outcome;
}

FileOutcome UploadOutcome(const Retry& retry, kivftp::TKivFTP& session, const Reconnect& reconnect,
                          const FileTransfer& file, const RetryEvent& onRetry)
{
    // Only the first attempt's offset counts. A resumed 1000-byte upload onto 300 server bytes
    // reports 700, whatever later retries do. A failure leaves Bytes as FailedOutcome set it.
    std::int64_t firstStart = -1;
    const auto noteStart = [&firstStart](kivftp::TKivFTP&, std::int64_t at) {
        if (firstStart < 0)
            firstStart = at;
    };
    FileOutcome outcome = OutcomeOf([&] { UploadFile(retry, session, reconnect, file, onRetry, noteStart); }, file);
    if (outcome.Done)
        outcome.Bytes = LocalSize(file.LocalFile) - std::max<std::int64_t>(firstStart, 0);
    return outcome;
}

} // namespace transfer
