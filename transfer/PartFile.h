#pragma once

// Never a half file under the real name: a download goes into NAME.part
// beside its target and becomes NAME only once the component has judged it
// complete. A failed or interrupted one leaves NAME.part, which a resumed
// download continues, and any NAME that was there before stays as it was.

#include "ftp/KivFtp.h"

#include <cstdint>
#include <string>

namespace transfer {

enum class Resume : std::uint8_t {
    Afresh,   // the download starts at the first byte
    Continue, // it continues what an earlier one left
};

// "dir/a.txt" -> "dir/a.txt.part".
std::string PartFileName(const std::string& target);

// The local file a download of `target` writes into: target's part file;
// when continuing, target itself if it exists and no part file does (a
// partial file named by the user, continued in place as before part files
// were kept). A target that is no regular file (a device such as /dev/null,
// a pipe) is written in place.
std::string DownloadFileFor(const std::string& target, Resume resume);

// Downloads `remoteFile` into DownloadFileFor(target, resume) and renames it
// to `target` once the download has succeeded. A failure raises as the
// component does and leaves the part file; a rename that fails raises a
// LocalFile failure.
void DownloadByPart(kivftp::TKivFTP& ftp, const std::string& remoteFile, const std::string& target, Resume resume);

// Gives the downloaded `written` file the name `target` (nothing to do when
// they are one file); a rename that fails raises a LocalFile failure.
void CompletePart(const std::string& written, const std::string& target);

} // namespace transfer
