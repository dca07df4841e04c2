#include "cli/ExitCodes.h"

#include "ftp/KivFtp.h"
#include "platform/Classes.h"
#include "socket/Doziz.h"

#include <cstring>
#include <exception>

namespace taviroftp {

int ExitCode(Failure failure)
{
    switch (failure) {
    case Failure::None:
        return 0;
    case Failure::Other:
        return 1;
    case Failure::Usage:
        return 2;
    case Failure::Connection:
        return 3;
    case Failure::Refused:
        return 4;
    case Failure::Incomplete:
        return 5;
    case Failure::LocalFile:
        return 6;
    case Failure::TimeOut:
        return 7;
    }
    return 1;
}

// The order matters: ETimeOutError is an ESockError, and a refused login is
// an FTPException like any refused command.
Failure ClassifyFailure(Stage stage, const std::exception& failure)
{
    if (dynamic_cast<const platform::EStreamError*>(&failure) || dynamic_cast<const platform::EInOutError*>(&failure))
        return Failure::LocalFile;
    if (dynamic_cast<const doziz::ETimeOutError*>(&failure))
        return Failure::TimeOut;
    // A refused certificate or a failed handshake, also on a data
    // connection: no usable connection was made, nothing was cut short.
    if (dynamic_cast<const doziz::ETlsError*>(&failure))
        return Failure::Connection;
    if (dynamic_cast<const kivftp::FTPException*>(&failure)) {
        if (stage == Stage::Connect)
            return Failure::Connection;
        // "426 Connection closed; transfer aborted": the server gave up on a
        // transfer that had begun.
        if (stage == Stage::Transfer && std::strncmp(failure.what(), "426", 3) == 0)
            return Failure::Incomplete;
        return Failure::Refused;
    }
    // The client never aborts a transfer itself: the data connection's
    // timer does, when the data stays silent longer than --timeout.
    if (dynamic_cast<const doziz::EAbortError*>(&failure) && stage == Stage::Transfer)
        return Failure::TimeOut;
    if (dynamic_cast<const doziz::ESockError*>(&failure)) {
        // The connect and the look-up time out with texts of their own.
        const char* text = failure.what();
        if (std::strcmp(text, doziz::text::kConnectionTimedOut) == 0
            || std::strcmp(text, doziz::text::kLookupTimedOut) == 0)
            return Failure::TimeOut;
        // No data connection could be made: nothing moved, the link failed.
        if (std::strcmp(text, doziz::text::kDataConnectionFailed) == 0)
            return Failure::Connection;
        return stage == Stage::Transfer ? Failure::Incomplete : Failure::Connection;
    }
    // "Not Connected" is a plain platform::Exception: the connection is gone.
    if (std::strcmp(failure.what(), doziz::text::kNotConnected) == 0)
        return Failure::Connection;
    return Failure::Other;
}

} // namespace taviroftp
