// Which exit code each failure ends the client with, and how -v shows a
// password.

#include "cli/ExitCodes.h"
#include "cli/Client.h"

#include "ftp/KivFtp.h"
#include "platform/Classes.h"
#include "socket/Doziz.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

using taviroftp::ClassifyFailure;
using taviroftp::ExitCode;
using taviroftp::Failure;

namespace {

// Runs raise, which must throw a std::exception; the exception is classified and mapped to an exit
// code. If nothing is thrown, the test fails and -1 is returned, which matches no expected code.
int CodeFor(const std::function<void()>& raise)
{
    try {
        raise();
    } catch (const std::exception& e) {
        return ExitCode(ClassifyFailure(e));
    }
    ADD_FAILURE() << "nothing raised";
    return -1;
}

// The Failure values map to codes 0 through 8, one code each, in the order listed.
TEST(ExitCodes, EachClassHasItsOwnCode)
{
    const struct {
        Failure failure;
        int code;
    } codes[] = {
        { Failure::None, 0 },       { Failure::Other, 1 },   { Failure::Usage, 2 },
        { Failure::Connection, 3 }, { Failure::Refused, 4 }, { Failure::Incomplete, 5 },
        { Failure::LocalFile, 6 },  { Failure::TimeOut, 7 }, { Failure::Mismatch, 8 },
    };
    for (const auto& c : codes)
        EXPECT_EQ(ExitCode(c.failure), c.code);
}

// The code follows the kind the component gave the failure, never its text:
// the same text with another kind ends otherwise.
TEST(ExitCodes, FailuresAreClassedByTheirKind)
{
    using kivftp::FailureKind;
    const struct {
        FailureKind kind;
        int code;
    } cases[] = {
        { FailureKind::Other, 1 },
        { FailureKind::Refused, 4 },
        { FailureKind::LoginRefused, 3 },
        { FailureKind::ConnectFailed, 3 },
        { FailureKind::ConnectionLost, 3 },
        { FailureKind::NotConnected, 3 },
        { FailureKind::TimedOut, 7 },
        { FailureKind::Incomplete, 5 },
        { FailureKind::LocalFile, 6 },
        { FailureKind::Canceled, 1 },
        { FailureKind::Tls, 3 },
        { FailureKind::Protocol, 3 },
        { FailureKind::Busy, 1 },
        { FailureKind::Verification, 8 },
    };
    // Each kind is raised with its text on two exception types, an FTP reply and a socket error,
    // and both must give the table's code. This shows that neither the text nor the type decides
    // the result.
    for (const auto& c : cases) {
        EXPECT_EQ(CodeFor([&] { throw kivftp::Exception("426 Aborted.\r\n", c.kind, 426); }), c.code)
            << kivftp::FailureKindName(c.kind);
        EXPECT_EQ(CodeFor([&] { throw doziz::ESockError("Connection Failed", c.kind); }), c.code)
            << kivftp::FailureKindName(c.kind);
    }
    // An exception outside these types, a plain runtime_error, ends with code 1.
    EXPECT_EQ(CodeFor([] { throw std::runtime_error("odd"); }), 1);
}

// The kinds the exception types carry when the raiser names none.
TEST(ExitCodes, EachExceptionTypeHasItsDefaultKind)
{
    using kivftp::FTPException;
    // With no kind given, a "550" reply is classed as refused (4). A reply that does not start
    // with an FTP code ends as a connection failure (3).
    const struct {
        const char* name;
        std::function<void()> raise;
        int code;
    } cases[] = {
        { "refused command", [] { throw FTPException("550 No such directory.\r\n"); }, 4 },
        { "no reply at all", [] { throw FTPException("SSH-2.0-OpenSSH_9.2\r\n"); }, 3 },
        { "refused login", [] { throw FTPException("530 Login incorrect.\r\n", kivftp::FailureKind::LoginRefused); },
          3 },
        { "socket failure", [] { throw doziz::ESockError("10054:Connection reset by peer"); }, 3 },
        { "reply timed out", [] { throw doziz::ETimeOutError(doziz::text::kReadLnTimedOut); }, 7 },
        { "canceled", [] { throw doziz::EAbortError(doziz::text::kSendAborted); }, 1 },
        { "certificate refused on a data connection",
          [] {
              // A certificate failure given the Certificate kind ends with code 3, the same as
              // other TLS failures.
              throw doziz::ETlsError("TLS handshake failed: the certificate is not the pinned one",
                                     kivftp::FailureKind::Certificate);
          },
          3 },
        { "handshake failed",
          [] { throw doziz::ETlsError("TLS handshake failed: unsupported protocol", kivftp::FailureKind::Tls); }, 3 },
        { "local file missing", [] { throw platform::EFOpenError("Cannot open file \"x\"."); }, 6 },
        { "local disk full", [] { throw platform::EWriteError("Stream write error"); }, 6 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodeFor(c.raise), c.code) << c.name;
    // FTPException keeps the numeric code read from the start of the reply text, 550 here.
    try {
        throw FTPException("550 No such file.\r\n");
    } catch (const kivftp::Exception& e) {
        EXPECT_EQ(e.ReplyCode(), 550);
    }
}

// ShownStatus replaces whatever follows PASS with ****, whatever its case and whether or not an
// argument follows. It prints the word as PASS and drops the trailing CRLF. Words that merely
// begin with PASS, such as PASSIVE, and all other lines pass unchanged.
TEST(ExitCodes, VerboseTrafficNeverShowsAPassword)
{
    const struct {
        const char* status;
        const char* shown;
    } cases[] = {
        { "PASS ", "PASS ****" },           { "PASS secret", "PASS ****" },
        { "pass secret\r\n", "PASS ****" }, { "PASS", "PASS ****" },
        { "USER alice", "USER alice" },     { "230 Login successful.\r\n", "230 Login successful." },
        { "PASSIVE x", "PASSIVE x" },       { "PASV", "PASV" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(taviroftp::ShownStatus(c.status), c.shown) << c.status;
}

// The login directory from the reply to PWD, to which every later URL of a
// session returns.
TEST(ExitCodes, PwdReplyGivesTheLoginDirectory)
{
    // QuotedDirectory takes the text inside the first pair of quotes and turns each doubled quote
    // into one. It returns empty for an unterminated quote or when there are no quotes.
    const struct {
        const char* reply;
        const char* directory;
    } cases[] = {
        { "257 \"/home/taviro\" is the current directory\r\n", "/home/taviro" },
        { "257 \"/a \"\"b\"\"\" created\r\n", "/a \"b\"" },
        { "257 \"\"\r\n", "" },
        { "257 \"/unterminated\r\n", "" },
        { "257 no quotes\r\n", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(kivftp::QuotedDirectory(c.reply), c.directory) << c.reply;
}

} // namespace
