#pragma once

// One run of the command-line client: the URLs, the logins, the directories
// on the way and the command, on one TKivFTP, with every failure turned
// into its exit code and a message a person can read.

#include "cli/CommandLine.h"
#include "cli/ExitCodes.h"
#include "cli/Messages.h"
#include "cli/Progress.h"
#include "cli/Url.h"

#include "ftp/KivFtp.h"
#include "transfer/Retry.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace taviroftp {

class StandardOutputCopy;
class StandardInputCopy;

// Where the client writes and what it may read besides the command line.
struct Console {
    std::FILE* Out = stdout;   // listings, quoted replies, get -o -
    std::FILE* Err = stderr;   // messages, -v traffic, the progress line
    bool ShowProgress = false; // Err is a terminal
    std::string NetrcPath;     // ~/.netrc; "" for none. --netrc-file replaces it
};

class Client {
public:
    Client(const Options& options, const Console& console);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Runs the command; returns the exit code.
    int Run();

private:
    // One URL and what the command does with it.
    struct Job {
        FtpUrl url;
        std::string shownUrl;   // as given, its password masked
        std::string remoteName; // the file or directory the command acts on
        std::string localFile;
        bool glob = false; // remoteName is a glob: every matching file comes
    };

    // Folders (ClientMirror.cpp): mirror, get -r, put -r.
    int RunMirror();
    std::unique_ptr<kivftp::TKivFTP> NewSession();

    Failure Prepare();
    Failure PrepareJob(const std::string& urlText, Job& job);
    Failure CheckTls(const FtpUrl& url);
    Failure RunJob(std::size_t index);
    bool SharesSession(const Job& a, const Job& b) const;
    Failure SetUpLogin(const FtpUrl& url);
    void SetUpComponent(const FtpUrl& url);
    void OpenSession(const Job& job);
    void CloseSession();
    void NoteNoTls();
    void Execute(const Job& job, bool moreFollow);
    void Get(const Job& job, bool moreFollow);
    void GetMatches(const Job& job, bool moreFollow);
    void GetFile(const Job& job, const std::string& remoteName, const std::string& localFile, bool moreFollow);
    void KeepTime(const std::function<void()>& exchange);
    void Put(const Job& job, bool moreFollow);
    transfer::Retry MakeRetry() const;
    kivftp::TKivFTP& Reconnect(const Job& job, bool moreFollow);
    enum class OnRetry : std::uint8_t { CloseSession, KeepSession };
    void NoteRetry(const Job& job, const transfer::RetryNotice& notice, OnRetry session);
    void GetInSegments(const Job& job, bool moreFollow);
    void Quote(const Job& job);
    void ListEntries();
    void PrintLastReply();
    void EnterDirectory(const std::string& directory);
    void EnterDirectories(const Job& job, std::size_t count, bool moreFollow);
    void StartProgress(std::int64_t total, std::int64_t startAt);
    void FinishProgress();
    void ShowCheck();
    void ShowStatus(const std::string& status);
    void Fail(const std::string& message);
    FailureContext ContextOf(const Job& job) const;

    const Options m_options;
    const Console m_console;
    std::vector<Job> m_jobs;
    kivftp::TKivFTP m_ftp;
    bool m_sessionOpen = false;
    std::size_t m_sessionJob = 0;    // the job whose login the open session has
    std::string m_home;              // the login directory, "" when not known
    bool m_awayFromHome = false;     // a CWD has left it
    bool m_plainNoticeGiven = false; // --tls-if-offered went on without TLS
    // Standard error and the progress line, written also by the sessions of
    // a mirror or of segments on their own threads.
    std::recursive_mutex m_consoleLock;
    bool m_resolved = false;                                     // the host's name was resolved
    std::string m_acting;                                        // the remote file or directory acted on
    std::map<std::string, std::string> m_typedPasswords;         // by user@host:port
    std::vector<std::pair<std::size_t, Failure>> m_failedLogins; // the job whose login failed, and how
    Stage m_stage = Stage::Connect;
    ProgressMeter m_meter;
    kivftp::TThreadTimer m_progressTimer;
    bool m_progressRunning = false;
    std::int64_t m_moved = 0;
    std::unique_ptr<StandardOutputCopy> m_standardOutput; // get -o -
    std::unique_ptr<StandardInputCopy> m_standardInput;   // put -
    Failure m_fileFailure = Failure::None;                // the first file of a glob that failed, already told
};

// The status text as -v shows it: without its line end, and a PASS command
// without its argument, whatever it was.
std::string ShownStatus(const std::string& status);

} // namespace taviroftp
