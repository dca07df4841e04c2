#pragma once

// The client's command line: options anywhere, one command and its operands.
//
//     taviro-ftp [OPTIONS] COMMAND OPERANDS...

#include "ftp/KivFtp.h"

#include <cstdint>
#include <string>
#include <vector>

namespace taviroftp {

enum class Command : std::uint8_t { Get, Put, List, NameList, MakeDir, RemoveDir, Remove, Rename, Quote, Mirror };

// TLS asked for on the command line; an ftps:// URL asks for implicit TLS
// by itself.
enum class TlsRequest : std::uint8_t {
    Off,       // plain FTP, unless the URL is ftps://
    Required,  // --tls: AUTH TLS, a refusal ends the run
    IfOffered, // --tls-if-offered: AUTH TLS where FEAT lists it
};

// How ls prints: the server's lines as they come, or entries.
enum class ListStyle : std::uint8_t {
    Lines, // the LIST lines, as the server sends them
    Long,  // -l: one aligned line per entry (type, size, time, name)
    Json,  // --json: one JSON object per entry and line
};

struct Options {
    Command Cmd = Command::Get;
    std::vector<std::string> Operands;    // the command's, URL included
    std::string Output;                   // get -o; "-" for standard output
    bool Append = false;                  // put --append
    bool Resume = false;                  // get/put --resume
    bool Parents = false;                 // mkdir -p: make the missing parents too
    bool CreateDirs = false;              // put --create-dirs: make the remote path first
    std::int32_t Retries = 0;             // get/put --retry: tries after the first
    std::int32_t RetryMaxSeconds = 0;     // get/put --retry-max-time; 0: no bound
    std::int32_t Segments = 1;            // get --segments: sessions for one file
    ListStyle Listing = ListStyle::Lines; // ls -l, ls --json
    bool Active = false;
    bool Verbose = false;
    std::int32_t TimeOutSeconds = 30; // 0: no time-out
    std::string ProxyHost;
    std::uint16_t ProxyPort = 21;
    kivftp::TFirewallType ProxyType = kivftp::TFirewallType::FTUser;
    std::string ProxyUser;
    std::string ProxyPassword;
    bool HasProxyUser = false;
    // -u/--user USER[:PASSWORD]: the login for every URL, which then names
    // no user of its own.
    std::string User;
    std::string Password;
    bool HasUser = false;
    bool HasPassword = false;
    std::string NetrcFile; // --netrc-file; "" for ~/.netrc
    TlsRequest Tls = TlsRequest::Off;
    std::string PinSha256;      // "AB:CD:...", 32 bytes: the only certificate taken
    std::string TrustSha256;    // "AB:CD:...", 32 bytes: a certificate trusted besides
    std::string CaCert;         // PEM file of certificates trusted besides the system's
    bool Verify = false;        // --verify: a server that offers no checksum fails get and put
    std::int64_t LimitRate = 0; // --limit-rate: bytes a second for get and put, 0 for no limit
    std::string Charset;        // --charset: the server's name encoding; "" decides by itself
    bool Help = false;
    bool Version = false;
    // Folders: mirror, get -r and put -r.
    bool Recursive = false;    // get -r / put -r: the whole folder
    bool Reverse = false;      // mirror --reverse: a local folder up
    std::int32_t Parallel = 1; // sessions at once
    bool OnlyNewer = false;
    bool Continue = false;
    bool Delete = false;
    bool DryRun = false;
    std::vector<std::string> Include; // globs, in the order given
    std::vector<std::string> Exclude;
};

// The name that stands for standard output (-o) or standard input (put).
inline constexpr const char* kStandardStream = "-";

// Whether get's -o names a directory to write into: "DIR/" (ends in "/").
bool NamesDirectory(const std::string& output);

// Fills `options` from the arguments after the program name and returns "";
// or returns what is wrong. With --help or --version nothing else is
// checked.
std::string ParseCommandLine(const std::vector<std::string>& args, Options& options);

// The --help text.
const char* UsageText();

} // namespace taviroftp
