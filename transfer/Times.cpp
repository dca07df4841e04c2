/*
 * Carries modification times across a transfer: a downloaded local file takes the server's MDTM
 * time, and an uploaded remote file takes the local file's mtime through the session's
 * SetModificationTime.
 */
#include "transfer/Times.h"

#include "transfer/LocalFiles.h"

#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace transfer {

bool KeepRemoteTime(kivftp::TKivFTP& ftp, const std::string& remoteFile, const std::string& localFile)
{
    // A device or pipe (-o /dev/null) keeps its own time; nothing is asked.
    if (IsSpecialFile(localFile))
        return false;
    ftp.NegotiateFeatures();
    if (!ftp.Offers("MDTM"))
        return false;
    // A time the server does not give leaves the local file untouched and returns false.
    const kivftp::EntryTime time = ftp.ModificationTime(remoteFile);
    return time.Known() && SetLocalTime(localFile, time);
}

bool SetLocalTime(const std::string& path, const kivftp::EntryTime& modified)
{
    if (!modified.Known())
        return true;
    // The first timespec is the access time, left alone by UTIME_OMIT; the second sets the
    // modification time to whole seconds, with no zone shift.
    const timespec times[2] = { { 0, UTIME_OMIT }, { static_cast<time_t>(modified.Seconds), 0 } };
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool SendLocalTime(kivftp::TKivFTP& ftp, const std::string& localFile, const std::string& remoteFile)
{
    struct stat info { };
    if (::stat(localFile.c_str(), &info) != 0)
        return false;
    return ftp.SetModificationTime(remoteFile, static_cast<std::int64_t>(info.st_mtime));
}

} // namespace transfer
