#pragma once

// What a job asks of a local file before and after moving it.

#include <cstdint>
#include <string>

namespace transfer {

// The size of a local file; -1 when there is none (or it cannot be asked).
std::int64_t LocalFileSize(const std::string& path);

// Whether a local file (of any kind) is there.
bool LocalFileExists(const std::string& path);

// Whether `path` names something that is there and is no regular file (a
// device such as /dev/null, a pipe, a terminal).
bool IsSpecialFile(const std::string& path);

} // namespace transfer
