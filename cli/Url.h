#pragma once

// ftp:// and ftps:// URLs as the command-line client takes them:
//
//     ftp://[user[:password]@]host[:port]/path
//     ftps://[user[:password]@]host[:port]/path
//
// ftps:// runs TLS from the first byte (implicit TLS) and defaults to port
// 990; ftp:// defaults to port 21.
// User, password and every path segment are percent-decoded. The path is
// split at "/": the segments before the last are directories to change into,
// one CWD each, and the last names the file (empty when the path ends in "/"
// or is missing). A "%2F" stays inside its segment, so "/%2Fpub/a" changes
// into "/pub" first.

#include <cstdint>
#include <string>
#include <vector>

namespace taviroftp {

struct FtpUrl {
    std::string User;
    std::string Password;
    bool HasUser = false;
    bool HasPassword = false;
    std::string Host;
    std::uint16_t Port = 21;
    bool ImplicitTls = false;             // ftps://
    std::vector<std::string> Directories; // decoded, empty segments left out
    std::string File;                     // decoded last segment, may be empty
};

// Fills `url` and returns "" when `text` is a valid ftp or ftps URL; else returns
// what is wrong with it and leaves `url` as it was.
std::string ParseFtpUrl(const std::string& text, FtpUrl& url);

// "%41b%2f" -> "Ab/". Returns false for a "%" not followed by two hex digits,
// and for a decoded NUL, CR or LF: such a byte would end the FTP command that
// carries it and start another.
bool PercentDecode(const std::string& text, std::string& decoded);

// A TCP port number: "2121" -> 2121; "", "0", "65536", "21a" -> 0.
std::uint16_t ParsePortNumber(const std::string& text);

// The URL as a message may show it: whatever stands between the first ":"
// of the user part and the last "@" becomes "****", so that a password is
// never shown, also in a URL that does not parse.
// "ftp://u:pw@h/f" -> "ftp://u:****@h/f"; "ftp://h/f" -> unchanged.
std::string MaskedUrl(const std::string& text);

// The URL's path as one list of directories: Directories plus File when it
// is not empty. The listing commands take every segment for a directory.
std::vector<std::string> AllSegments(const FtpUrl& url);

} // namespace taviroftp
