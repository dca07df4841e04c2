// What a failure tells a person: each kind of the component's failures
// against the host, port, time-out and remote name it concerns.

#include "cli/Messages.h"

#include "ftp/KivFtp.h"
#include "platform/Classes.h"
#include "socket/Doziz.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using taviroftp::DescribeFailure;
using taviroftp::FailureContext;
using taviroftp::Stage;

namespace {

// Described runs raise and returns DescribeFailure's sentence for the std::exception it threw; if
// nothing is thrown it returns a marker that matches no expected message, so a case that forgets
// to throw fails rather than passing.
std::string Described(const std::function<void()>& raise, const FailureContext& context)
{
    try {
        raise();
    } catch (const std::exception& e) {
        return DescribeFailure(e, context);
    }
    return "(nothing raised)";
}

// At fills the stage, host, port, time-out (30 s unless given) and remote name (empty unless
// given); other fields of FailureContext keep what its construction gives them.
FailureContext At(Stage stage, const std::string& host, std::uint16_t port, std::int32_t seconds = 30,
                  const std::string& remoteName = "")
{
    FailureContext context;
    context.stage = stage;
    context.host = host;
    context.port = port;
    context.timeOutSeconds = seconds;
    context.remoteName = remoteName;
    return context;
}

// The sentence follows the failure's kind, as the component raises it, and
// the stage the client was in.
TEST(Messages, FailuresNameWhatTheyConcern)
{
    using doziz::ESockError;
    using kivftp::FailureKind;
    // Only this context is marked resolved: with it a ConnectTimedOut reads "no connection to
    // [::1] port 2121 within 30 s", while the look-up case below with the same kind but not
    // resolved reads "cannot resolve host example.org within 5 s".
    FailureContext resolved = At(Stage::Connect, "::1", 2121);
    resolved.resolved = true;
    const struct {
        const char* name;
        std::function<void()> raise;
        FailureContext context;
        // The expected sentences show how context shapes one exception: the same ETimeOutError
        // gives "[::1]:21: no reply within 1 s" at Connect, "no reply within 30 s" at Command, and
        // "no reply in time" when the time-out is 0; an FTPException loses its trailing CRLF and
        // is prefixed by the remote name when one is set, or by host:port for a refused login.
        const char* message;
    } cases[] = {
        { "unknown host", [] { throw ESockError(doziz::text::kLookupFailed, FailureKind::HostNotFound); },
          At(Stage::Connect, "example.org", 21), "cannot resolve host example.org" },
        { "look-up timed out", [] { throw ESockError(doziz::text::kLookupTimedOut, FailureKind::ConnectTimedOut); },
          At(Stage::Connect, "example.org", 21, 5), "cannot resolve host example.org within 5 s" },
        { "refused", [] { throw ESockError(doziz::text::kConnectionFailed, FailureKind::ConnectRefused); },
          At(Stage::Connect, "127.0.0.1", 1), "connection refused by 127.0.0.1 port 1" },
        { "failed otherwise", [] { throw ESockError(doziz::text::kConnectionFailed, FailureKind::ConnectFailed); },
          At(Stage::Connect, "10.0.0.1", 21), "cannot connect to 10.0.0.1 port 21" },
        { "IPv6 in brackets", [] { throw ESockError(doziz::text::kConnectionTimedOut, FailureKind::ConnectTimedOut); },
          resolved, "no connection to [::1] port 2121 within 30 s" },
        { "no greeting", [] { throw doziz::ETimeOutError(doziz::text::kReadLnTimedOut); },
          At(Stage::Connect, "::1", 21, 1), "[::1]:21: no reply within 1 s" },
        { "no reply", [] { throw doziz::ETimeOutError(doziz::text::kReadLnTimedOut); },
          At(Stage::Command, "h", 21, 30, "docs"), "no reply within 30 s" },
        { "no bound of its own", [] { throw doziz::ETimeOutError(doziz::text::kReadLnTimedOut); },
          At(Stage::Command, "h", 21, 0), "no reply in time" },
        { "silent data", [] { throw doziz::EAbortError(doziz::text::kSendAborted, FailureKind::TimedOut); },
          At(Stage::Transfer, "h", 21, 30, "big.iso"), "no data within 30 s" },
        { "refused login", [] { throw kivftp::FTPException("530 Login incorrect.\r\n", FailureKind::LoginRefused); },
          At(Stage::Connect, "127.0.0.1", 2121), "127.0.0.1:2121: 530 Login incorrect." },
        { "refused command names the file", [] { throw kivftp::FTPException("550 Failed to open file.\r\n"); },
          At(Stage::Transfer, "h", 21, 30, "missing.txt"), "missing.txt: 550 Failed to open file." },
        { "refused CWD names the directory", [] { throw kivftp::FTPException("550 No such directory.\r\n"); },
          At(Stage::Command, "h", 21, 30, "no-such-dir"), "no-such-dir: 550 No such directory." },
        { "a reply without a name", [] { throw kivftp::FTPException("500 Unknown command.\r\n"); },
          At(Stage::Command, "h", 21), "500 Unknown command." },
        { "local file", [] { throw platform::EFCreateError("Cannot create file \"x\". Permission denied"); },
          At(Stage::Transfer, "h", 21, 30, "x"), "Cannot create file \"x\". Permission denied" },
    };
    // The case's name is streamed with a failed expectation to show which row broke.
    for (const auto& c : cases)
        EXPECT_EQ(Described(c.raise, c.context), c.message) << c.name;
}

// Any host with a colon is bracketed, a zone suffix such as "%eth0" included; IPv4 addresses and
// host names are left as they are.
TEST(Messages, HostsWithColonsGoInBrackets)
{
    EXPECT_EQ(taviroftp::HostText("::1"), "[::1]");
    EXPECT_EQ(taviroftp::HostText("fe80::1%eth0"), "[fe80::1%eth0]");
    EXPECT_EQ(taviroftp::HostText("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(taviroftp::HostText("example.org"), "example.org");
}

} // namespace
