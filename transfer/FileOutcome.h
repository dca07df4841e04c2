#pragma once

// The outcome of one file of a job: done, or failed with the kind of the
// failure as data, so that a caller counts and decides without reading texts.

#include "ftp/KivFtp.h"

#include <cstdint>
#include <exception>
#include <string>

namespace transfer {

// Which check a finished transfer passed.
enum class Check : std::uint8_t {
    None, // nothing could be checked beyond the transfer's own outcome
    Size, // the sizes on both sides agree
    Hash, // the server's hash of the file equals the hash of the bytes moved
};

struct FileOutcome {
    std::string Name; // the file as the job names it (a relative path, as text)
    bool Done = false;
    // For a failure: its kind, the server's reply code when it rests on one,
    // and the reason for people.
    kivftp::FailureKind Kind = kivftp::FailureKind::Other;
    int ReplyCode = 0;
    std::string Reason;
    std::int64_t Bytes = 0; // bytes moved by this job for the file
    Check Checked = Check::None;
    std::string Algorithm; // the hash's name when Checked is Hash ("SHA-256")
};

// The outcome of `name` that failed with `failure`: the kind and reply code
// of a component's exception, Other with the text of any other exception.
FileOutcome FailedOutcome(std::string name, std::exception_ptr failure);

} // namespace transfer
