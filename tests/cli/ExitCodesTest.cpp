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
using taviroftp::Stage;

namespace {

int CodeFor(Stage stage, const std::function<void()>& raise)
{
    try {
        raise();
    } catch (const std::exception& e) {
        return ExitCode(ClassifyFailure(stage, e));
    }
    ADD_FAILURE() << "nothing raised";
    return -1;
}

TEST(ExitCodes, EachClassHasItsOwnCode)
{
    const struct {
        Failure failure;
        int code;
    } codes[] = {
        { Failure::None, 0 },    { Failure::Other, 1 },      { Failure::Usage, 2 },     { Failure::Connection, 3 },
        { Failure::Refused, 4 }, { Failure::Incomplete, 5 }, { Failure::LocalFile, 6 }, { Failure::TimeOut, 7 },
    };
    for (const auto& c : codes)
        EXPECT_EQ(ExitCode(c.failure), c.code);
}

TEST(ExitCodes, FailuresAreClassedByTypeTextAndStage)
{
    using doziz::ESockError;
    using kivftp::FTPException;
    const struct {
        const char* name;
        Stage stage;
        std::function<void()> raise;
        int code;
    } cases[] = {
        { "refused login", Stage::Connect, [] { throw FTPException("530 Login incorrect.\r\n"); }, 3 },
        { "refused command", Stage::Command, [] { throw FTPException("550 No such directory.\r\n"); }, 4 },
        { "refused transfer", Stage::Transfer, [] { throw FTPException("550 No such file.\r\n"); }, 4 },
        { "server gave up on a transfer", Stage::Transfer, [] { throw FTPException("426 Aborted.\r\n"); }, 5 },
        { "426 outside a transfer", Stage::Command, [] { throw FTPException("426 Aborted.\r\n"); }, 4 },
        { "no connection", Stage::Connect, [] { throw ESockError(doziz::text::kConnectionFailed); }, 3 },
        { "no such host", Stage::Connect, [] { throw ESockError(doziz::text::kLookupFailed); }, 3 },
        { "connect timed out", Stage::Connect, [] { throw ESockError(doziz::text::kConnectionTimedOut); }, 7 },
        { "look-up timed out", Stage::Connect, [] { throw ESockError(doziz::text::kLookupTimedOut); }, 7 },
        { "reply timed out", Stage::Command, [] { throw doziz::ETimeOutError(doziz::text::kReadLnTimedOut); }, 7 },
        { "reply timed out in a transfer", Stage::Transfer,
          [] { throw doziz::ETimeOutError(doziz::text::kReadLnTimedOut); }, 7 },
        { "control connection closed", Stage::Command, [] { throw ESockError(kivftp::text::kConnectionClosed); }, 3 },
        { "data connection reset", Stage::Transfer, [] { throw ESockError(kivftp::text::kDataConnectionReset); }, 5 },
        { "data silent past the time-out", Stage::Transfer, [] { throw doziz::EAbortError(doziz::text::kSendAborted); },
          7 },
        { "transfer cut short", Stage::Transfer,
          [] { throw doziz::ESockError("Transfer incomplete: 2 of 3 bytes received"); }, 5 },
        { "no data connection", Stage::Transfer, [] { throw ESockError(doziz::text::kDataConnectionFailed); }, 3 },
        { "certificate refused on a data connection", Stage::Transfer,
          [] {
              throw doziz::ETlsError("TLS handshake failed: the certificate is not the pinned one",
                                     doziz::TlsFailure::Certificate);
          },
          3 },
        { "data connection's handshake failed", Stage::Transfer,
          [] { throw doziz::ETlsError("TLS handshake failed: unsupported protocol", doziz::TlsFailure::Handshake); },
          3 },
        { "data stream cut without close-notify", Stage::Transfer,
          [] { throw ESockError(doziz::ErrorMessageText(platform::winsock::kTlsTruncated)); }, 5 },
        { "local file missing", Stage::Transfer, [] { throw platform::EFOpenError("Cannot open file \"x\"."); }, 6 },
        { "local file not created", Stage::Transfer, [] { throw platform::EFCreateError("Cannot create file \"x\"."); },
          6 },
        { "local disk full", Stage::Transfer, [] { throw platform::EWriteError("Stream write error"); }, 6 },
        { "connection gone", Stage::Command, [] { throw platform::Exception(doziz::text::kNotConnected); }, 3 },
        { "bad passive reply", Stage::Transfer, [] { throw platform::EConvertError("'0' is not a valid port"); }, 1 },
        { "anything else", Stage::Command, [] { throw std::runtime_error("odd"); }, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodeFor(c.stage, c.raise), c.code) << c.name;
}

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
        EXPECT_EQ(taviroftp::QuotedDirectory(c.reply), c.directory) << c.reply;
}

} // namespace
