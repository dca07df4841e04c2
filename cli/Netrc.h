#pragma once

// ~/.netrc: the login and password for a host when the URL gives none.
//
//     machine ftp.example.org login alice password s3cret
//     default login anonymous password guest@
//
// Tokens are separated by blanks or line ends; a token in double quotes may
// hold blanks. "account" values are skipped, and a "macdef" runs to the next
// empty line and is skipped whole.

#include <string>
#include <sys/types.h>
#include <vector>

namespace taviroftp {

struct NetrcEntry {
    std::string Machine; // empty for the default entry
    bool IsDefault = false;
    std::string Login;
    std::string Password;
    bool HasPassword = false;
};

std::vector<NetrcEntry> ParseNetrc(const std::string& text);

// The entry for `host` (compared without regard to case) and, when `user` is
// not empty, that login: the first machine entry that fits, else the default
// entry when it fits; nullptr when none does.
const NetrcEntry* FindNetrcEntry(const std::vector<NetrcEntry>& entries, const std::string& host,
                                 const std::string& user);

// Whether a netrc file with permission bits `mode` may be used: one that
// holds a password must not be open to the group or others in any way,
// since they could read the password (or, writing, change it).
bool NetrcPermitted(mode_t mode, const std::vector<NetrcEntry>& entries);

// The entries of the file at `path`; none when it is missing. A file that
// NetrcPermitted refuses gives none either, and `warning` says why
// (otherwise `warning` is left empty).
std::vector<NetrcEntry> LoadNetrc(const std::string& path, std::string& warning);

} // namespace taviroftp
