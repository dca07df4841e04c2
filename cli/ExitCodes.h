#pragma once

// How the client ends: one exit code per class of failure, so that a script
// can tell a typo from a refused login from a server that said no.

#include "ftp/KivFtp.h"

#include <cstdint>
#include <exception>

namespace taviroftp {

enum class Failure : std::uint8_t {
    None,       // 0: done
    Other,      // 1: anything not named below
    Usage,      // 2: bad command line or URL
    Connection, // 3: no connection, refused login or certificate, connection lost
    Refused,    // 4: the server refused a command (4xx or 5xx reply)
    Incomplete, // 5: a transfer ended before all of it moved
    LocalFile,  // 6: a local file could not be read or written
    TimeOut,    // 7: no connection or reply within the time-out
    Mismatch,   // 8: the data moved but does not match what the server holds
};

int ExitCode(Failure failure);

// The class of the failure that `failure` reports: the kind the component
// gave it, whatever its text says. An exception of no component is Other.
Failure ClassifyFailure(const std::exception& failure);

// The class of a failure of the component's kind `kind`, as a per-file
// outcome carries it.
Failure ClassifyKind(kivftp::FailureKind kind);

} // namespace taviroftp
