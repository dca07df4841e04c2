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
    // The TKivFTP with the size a 150 reply announced, which the progress
    // line shows.
    class Ftp : public kivftp::TKivFTP {
    public:
        using TKivFTP::TKivFTP;
        std::int64_t AnnouncedSize() const { return m_announcedSize; }
    };

    Failure Prepare();
    Failure CheckTls();
    void SetUpLogin();
    void SetUpComponent();
    void Execute();
    void Get();
    void Put();
    void Quote();
    // The remote size from SIZE; -1 when the server does not tell it.
    std::int64_t RemoteSize(const std::string& file);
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
    Ftp m_ftp;
    Stage m_stage = Stage::Connect;
    ProgressMeter m_meter;
    bool m_progressRunning = false;
    std::int64_t m_moved = 0;
    std::string m_refusedFingerprint; // of a certificate the handshake refused
    // While a quoted command runs: its echo is still to come, then its reply.
    enum class QuoteState : std::uint8_t { Off, AwaitEcho, Reply };
    QuoteState m_quote = QuoteState::Off;
};

// The status text as -v shows it: without its line end, and a PASS command
// without its argument, whatever it was.
std::string ShownStatus(const std::string& status);

} // namespace taviroftp
