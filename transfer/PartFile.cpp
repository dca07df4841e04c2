#include "transfer/PartFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

namespace transfer {

namespace {

bool Exists(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

std::string PartFileName(const std::string& target)
{
    return target + ".part";
}

std::string DownloadFileFor(const std::string& target, Resume resume)
{
    const std::string part = PartFileName(target);
    if (resume == Resume::Continue && !Exists(part) && Exists(target))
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
