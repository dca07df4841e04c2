/*
 * Turns failures into the process's exit status. ClassifyFailure sorts a caught exception into a
 * Failure, passing the component's FailureKind on to ClassifyKind, and ExitCode gives that Failure
 * its number. Many kinds share one Failure, so a script sees only the broad class.
 */
#include "cli/ExitCodes.h"

#include "ftp/KivFtp.h"

#include <exception>

namespace taviroftp {

int ExitCode(Failure failure)
{
    // Each Failure has its own status from 0 to 8; a value outside the listed ones gets 1, the
    // same as Other.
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
    case Failure::Mismatch:
        return 8;
    }
    return 1;
}

Failure ClassifyFailure(const std::exception& failure)
{
    // Only kivftp::Exception carries a FailureKind; any other exception, including standard
    // library ones, is counted as Other.
    const auto* raised = dynamic_cast<const kivftp::Exception*>(&failure);
    if (!raised)
        return Failure::Other;
    return ClassifyKind(raised->Kind());
}

Failure ClassifyKind(kivftp::FailureKind kind)
{
    switch (kind) {
    case kivftp::FailureKind::Refused:
        return Failure::Refused;
    // No usable connection, or it was lost. A refused certificate and a
    // failed handshake count so also on a data connection: nothing was cut
    // short. The component closes a session whose server broke the protocol.
    case kivftp::FailureKind::LoginRefused:
    case kivftp::FailureKind::HostNotFound:
    case kivftp::FailureKind::ConnectRefused:
    case kivftp::FailureKind::ConnectFailed:
    case kivftp::FailureKind::ConnectionLost:
    case kivftp::FailureKind::NotConnected:
    case kivftp::FailureKind::Tls:
    case kivftp::FailureKind::Certificate:
    case kivftp::FailureKind::Protocol:
        return Failure::Connection;
    // Time-outs, whether while connecting or later, get their own status (7) apart from other
    // connection failures.
    case kivftp::FailureKind::ConnectTimedOut:
    case kivftp::FailureKind::TimedOut:
        return Failure::TimeOut;
    case kivftp::FailureKind::Incomplete:
        return Failure::Incomplete;
    case kivftp::FailureKind::LocalFile:
        return Failure::LocalFile;
    case kivftp::FailureKind::Verification:
        return Failure::Mismatch;
    // A canceled or busy run has no status of its own and exits with 1, as does any kind outside
    // the listed ones.
    case kivftp::FailureKind::Canceled:
    case kivftp::FailureKind::Busy:
    case kivftp::FailureKind::Other:
        return Failure::Other;
    }
    return Failure::Other;
}

} // namespace taviroftp
