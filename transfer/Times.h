#pragma once

// Modification times kept across a transfer, so that a copy is as new as
// its source on either side: a download takes the server's time (MDTM), an
// upload gives the server the local file's time (MFMT), each where the
// server offers the command.

#include "ftp/KivFtp.h"

#include <string>

namespace transfer {

// Gives `localFile` the modification time of `remoteFile` by MDTM, where
// FEAT offers it. Returns whether it was set: false when the server offers
// or gives no time, or the local file's time cannot be set. A lost
// connection raises as the component does.
bool KeepRemoteTime(kivftp::TKivFTP& ftp, const std::string& remoteFile, const std::string& localFile);

// Gives `path` the modification time `modified` (the access time stays);
// true when there is none to give. A server-local time is taken as UTC: the
// servers that give one by LIST count it in UTC by default, and a mirror's
// plan compares it with the time set here, so a file stays unchanged either
// way.
bool SetLocalTime(const std::string& path, const kivftp::EntryTime& modified);

// Gives `remoteFile` the modification time of `localFile` by MFMT, where
// FEAT offers it. Returns whether it was set: false when the local file has
// no time to read, or the server offers no MFMT or refuses it. A lost
// connection raises as the component does.
bool SendLocalTime(kivftp::TKivFTP& ftp, const std::string& localFile, const std::string& remoteFile);

} // namespace transfer
