/*
 * Answers a job's questions about local files with one stat call each. That call follows symbolic
 * links, and a failed stat counts as no file.
 */
#include "transfer/LocalFiles.h"

#include <sys/stat.h>

namespace transfer {

std::int64_t LocalFileSize(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

bool LocalFileExists(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0;
}

bool IsSpecialFile(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

} // namespace transfer
