#pragma once

// One run of the command-line client: the URL, the login, the directories
// on the way and the command, on one TKivFTP, with every failure turned
// into its exit code.

#include "cli/CommandLine.h"
#include "cli/ExitCodes.h"
#include "cli/Progress.h"
#include "cli/Url.h"

#include "ftp/KivFtp.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace taviroftp {

// Where the client writes and what it may read besides the command line.
struct Console {
    std::FILE* Out = stdout;   // listings, quoted replies
    std::FILE* Err = stderr;   // messages, -v traffic, the progress line
    bool ShowProgress = false; // Err is a terminal
    std::string NetrcPath;     // "" for none
};

class Client {
public:
    Client(const Options& options, const Console& console);

    // Runs the command; returns the exit code.
    int Run();

private:
    // What the client was doing when an exception ended it: a failure to
    // connect names the server it was meant for.
    enum class Stage : std::uint8_t {
        Connect,  // connecting and logging in
        Command,  // a command with one reply (CWD, MKD, SIZE, a quoted command)
        Transfer, // a listing, download or upload
    };

    Failure Prepare();
    Failure CheckTls();
    void SetUpLogin();
    void SetUpComponent();
    void Execute();
    void Get();
    void Put();
    void Quote();
    void PrintLastReply();
    void EnterDirectories(std::size_t count);
    void StartProgress(std::int64_t total, std::int64_t startAt);
    void FinishProgress();
    void ShowStatus(const std::string& status);
    void Fail(const std::string& message);

    const Options m_options;
    const Console m_console;
    FtpUrl m_url;
    std::string m_remoteName; // the file or directory the command acts on
    std::string m_localFile;
    kivftp::TKivFTP m_ftp;
    Stage m_stage = Stage::Connect;
    ProgressMeter m_meter;
    bool m_progressRunning = false;
    std::int64_t m_moved = 0;
};

// The status text as -v shows it: without its line end, and a PASS command
// without its argument, whatever it was.
std::string ShownStatus(const std::string& status);

} // namespace taviroftp
