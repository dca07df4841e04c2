#include "transfer/PartFile.h"

#include "transfer/LocalFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace transfer {

std::string PartFileName(const std::string& target)
{
    return target + ".part";
}

std::string DownloadFileFor(const std::string& target, Resume resume)
{
    // A device or pipe (-o /dev/null) is written in place: renaming a part
    // file over it would replace the device with a plain file.
    if (IsSpecialFile(target))
        return target;
    const std::string part = PartFileName(target);
    if (resume == Resume::Continue && !LocalFileExists(part) && LocalFileExists(target))
        return target;
    return part;
}

void DownloadByPart(kivftp::TKivFTP& ftp, const std::string& remoteFile, const std::string& target, Resume resume)
{
    const std::string file = DownloadFileFor(target, resume);
    if (resume == Resume::Continue)
        ftp.DownloadRestore(remoteFile, file);
    else
        ftp.Download(remoteFile, file);
    CompletePart(file, target);
}

void CompletePart(const std::string& written, const std::string& target)
{
    if (written == target)
        return;
    if (std::rename(written.c_str(), target.c_str()) != 0)
        throw kivftp::Exception("cannot rename " + written + " to " + target + ": " + std::strerror(errno),
                                kivftp::FailureKind::LocalFile);
}

} // namespace transfer
