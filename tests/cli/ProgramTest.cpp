// The taviro-ftp binary itself: what ends it before any connection, a
// server that never answers, and (CliRealServer) whole sessions against the
// real servers on loopback, with every change checked on the server's disk.

#include "Program.h"

#include "support/Files.h"
#include "support/RealServers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using clitest::ProgramOutcome;
using clitest::RunProgram;
using clitest::RunSettings;
using clitest::RunSucceeding;
using testsupport::RealServer;
using testsupport::RealServers;
using testsupport::TempDir;

namespace {

// A loopback port that takes connections into its backlog and never says a
// word: the client connects, then waits for a greeting that does not come.
class SilentListener {
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_fd, 4) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "no loopback listener";
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { Close(); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int Port() const { return m_port; }
    // Whether a connection waits to be accepted.
    bool Connected() const
    {
        pollfd pending { m_fd, POLLIN, 0 };
        return ::poll(&pending, 1, 0) == 1;
    }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(Cli, MistakesEndItBeforeAnyConnection)
{
    SilentListener listener;
    TempDir dir;
    const std::string url = "ftp://127.0.0.1:" + std::to_string(listener.Port());
    const std::string secureUrl = "ftps://127.0.0.1:" + std::to_string(listener.Port());
    const std::string pin(64, 'a');
    const struct {
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        { {}, 2, "no command given" },
        { { "fetch", url + "/f" }, 2, "unknown command 'fetch'" },
        { { "get", url + "/f", "--timeout", "x" }, 2, "--timeout: 'x'" },
        { { "get", "http://127.0.0.1/f" }, 2, "bad URL 'http://127.0.0.1/f': not an ftp:// or ftps:// URL" },
        { { "get", url + "/a%0D%0ADELE%20b" }, 2, "bad percent escape in the path" },
        { { "get", url + "/dir/" }, 2, "the URL names no file to get" },
        { { "rm", url + "/" }, 2, "the URL names nothing to act on" },
        { { "put", dir / "missing.txt", url + "/" }, 6, "missing.txt: No such file or directory" },
        { { "put", dir.Path(""), url + "/x" }, 6, "not a regular file" },
        { { "--tls", "get", secureUrl + "/f" }, 2, "--tls is for ftp:// URLs; an ftps:// URL runs TLS from the first" },
        { { "--tls-if-offered", "ls", secureUrl + "/" }, 2, "--tls-if-offered is for ftp:// URLs" },
        { { "--pin-sha256", pin, "get", url + "/f" }, 2, "--pin-sha256 needs TLS: --tls, --tls-if-offered or an" },
        { { "--trust-sha256", pin, "get", url + "/f" }, 2, "--trust-sha256 needs TLS: --tls, --tls-if-offered or" },
        { { "--cacert", dir / "ca.pem", "ls", url + "/" }, 2, "--cacert needs TLS" },
        { { "--cacert", dir / "ca.pem", "get", secureUrl + "/f" }, 6, "ca.pem: No such file or directory" },
        // A password in a URL is never echoed, whatever is wrong with it.
        { { "get", "http://u:s3cret@127.0.0.1/f" }, 2, "bad URL 'http://u:****@127.0.0.1/f': not an ftp:// or" },
        { { "get", "ftp://u:s3cret@127.0.0.1:1/dir/" },
          2,
          "the URL names no file to get: ftp://u:****@127.0.0.1:1/dir/" },
        { { "-u", "bob:s3cret", "get", "ftp://alice@127.0.0.1:1/f" },
          2,
          "-u gives the user; the URL names one as well: ftp://alice@127.0.0.1:1/f" },
        { { "--netrc-file", dir / "missing", "get", url + "/f" }, 6, "missing: No such file or directory" },
        { { "put", "-", url + "/" }, 2, "no remote name for standard input: end the URL with one" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProgramOutcome run = RunProgram(c.args, { dir.Path(""), dir.Path(""), false, 30000 });
        EXPECT_EQ(run.exitCode, c.code);
        EXPECT_TRUE(Has(run.err, c.message)) << run.err;
        EXPECT_FALSE(Has(run.err, "s3cret")) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    EXPECT_FALSE(listener.Connected());
}

TEST(Cli, AServerThatNeverGreetsTimesOut)
{
    SilentListener listener;
    TempDir dir;
    const ProgramOutcome run = RunProgram(
        { "--timeout", "1", "ls", "ftp://127.0.0.1:" + std::to_string(listener.Port()) + "/" },
        { dir.Path(""), dir.Path(""), false, 20000 });
    EXPECT_EQ(run.exitCode, 7) << run.err;
    EXPECT_TRUE(Has(run.err, "taviro-ftp: 127.0.0.1:" + std::to_string(listener.Port()) + ": no reply within 1 s\n"))
        << run.err;
    EXPECT_TRUE(listener.Connected());
    EXPECT_GE(run.elapsedMs, 900);
    EXPECT_LT(run.elapsedMs, 10000);
}

TEST(Cli, ARefusedConnectionIsAConnectionFailure)
{
    int port = 0;
    {
        SilentListener closed;
        port = closed.Port();
    }
    // An IPv6 address is written in brackets, as in the URL.
    for (const std::string host : { "127.0.0.1", "[::1]" }) {
        SCOPED_TRACE(host);
        TempDir dir;
        const ProgramOutcome run = RunProgram({ "get", "ftp://" + host + ":" + std::to_string(port) + "/f" },
                                              { dir.Path(""), dir.Path(""), false, 20000 });
        EXPECT_EQ(run.exitCode, 3) << run.err;
        EXPECT_EQ(run.err, "taviro-ftp: connection refused by " + host + " port " + std::to_string(port) + "\n");
        EXPECT_FALSE(testsupport::FileExists(dir / "f"));
    }
}

TEST(Cli, HelpAndVersionGoToStandardOutput)
{
    const ProgramOutcome help = RunProgram({ "--help" }, {});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(Has(help.out, "Exit status:")) << help.out;
    EXPECT_TRUE(help.err.empty());
    const ProgramOutcome version = RunProgram({ "--version" }, {});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("taviro-ftp ", 0), 0u) << version.out;
}

// ---- against the real servers ----

std::string UrlOf(const RealServer& server, const std::string& path)
{
    return "ftp://" + server.User + ":" + server.Password + "@127.0.0.1:" + std::to_string(server.Port) + "/" + path;
}

std::string RootPath(const RealServer& server, const std::string& relative)
{
    return server.Root + "/" + relative;
}

// One session per command, as a script would run them: make a directory,
// upload into it, append, list, download, rename, delete, remove; in
// passive and active mode. On a pipe nothing but listings reach the output.
TEST(CliRealServer, EveryCommandActsOnTheServerInBothModes)
{
    for (const RealServer& server : RealServers()) {
        for (const bool active : { false, true }) {
            SCOPED_TRACE(server.Name + (active ? " active" : " passive"));
            TempDir local;
            const RunSettings settings { local.Path(""), local.Path(""), false, 30000 };
            const std::string dirName = testsupport::UniqueName("cli");
            const std::string bytes = testsupport::BinaryBytes(300000, active ? 2 : 3);
            testsupport::WriteFile(local / "data.bin", bytes);
            const auto run = [&](const std::vector<std::string>& args) {
                const ProgramOutcome r = RunSucceeding(args, settings, active);
                EXPECT_EQ(r.err, "");
                return r;
            };

            EXPECT_EQ(run({ "mkdir", UrlOf(server, dirName + "/") }).out, "");
            ASSERT_TRUE(std::filesystem::is_directory(RootPath(server, dirName)));

            run({ "put", local / "data.bin", UrlOf(server, dirName + "/") });
            EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadFile(RootPath(server, dirName + "/data.bin")), bytes));
            run({ "put", "--append", local / "data.bin", UrlOf(server, dirName + "/data.bin") });
            EXPECT_TRUE(
                testsupport::SameBytes(testsupport::ReadFile(RootPath(server, dirName + "/data.bin")), bytes + bytes));

            const ProgramOutcome names = run({ "nls", UrlOf(server, dirName) });
            EXPECT_EQ(names.out, "data.bin\n");
            const ProgramOutcome longList = run({ "ls", UrlOf(server, dirName + "/") });
            EXPECT_TRUE(Has(longList.out, " 600000 ")) << longList.out;
            EXPECT_TRUE(longList.out.ends_with(" data.bin\n")) << longList.out;

            // The default local name is the remote one, in the current directory.
            EXPECT_EQ(run({ "get", UrlOf(server, dirName + "/data.bin") }).out, "");
            EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadFile(local / "data.bin"), bytes + bytes));
            run({ "get", UrlOf(server, dirName + "/data.bin"), "-o", local / "copy.bin" });
            EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadFile(local / "copy.bin"), bytes + bytes));

            run({ "mv", UrlOf(server, dirName + "/data.bin"), "renamed.bin" });
            EXPECT_TRUE(testsupport::FileExists(RootPath(server, dirName + "/renamed.bin")));
            EXPECT_FALSE(testsupport::FileExists(RootPath(server, dirName + "/data.bin")));
            run({ "rm", UrlOf(server, dirName + "/renamed.bin") });
            EXPECT_FALSE(testsupport::FileExists(RootPath(server, dirName + "/renamed.bin")));
            run({ "rmdir", UrlOf(server, dirName) });
            EXPECT_FALSE(testsupport::FileExists(RootPath(server, dirName)));
        }
    }
}

// vsftpd serving names that are GBK bytes on disk: nls prints them in UTF-8
// without any option, a URL's path in UTF-8 (percent-encoded or not) fetches
// the file, and -v tells the encoding found; --charset names it instead.
TEST(CliRealServer, GbkNamesPrintAndFetchAsUtf8)
{
    const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87.txt"; // 中文.txt
    for (const RealServer& server : RealServers()) {
        if (server.Name != "vsftpd")
            continue;
        TempDir local;
        const RunSettings settings { local.Path(""), local.Path(""), false, 30000 };
        const std::string dirName = testsupport::UniqueName("cli-gbk");
        testsupport::WriteRootFile(server, dirName + "/\xD6\xD0\xCE\xC4.txt", "gbk named\n");
        for (const std::vector<std::string>& options :
             { std::vector<std::string> {}, std::vector<std::string> { "--charset", "GB18030" } }) {
            SCOPED_TRACE(testing::PrintToString(options));
            const auto args = [&](std::vector<std::string> words) {
                words.insert(words.begin(), options.begin(), options.end());
                return words;
            };
            const ProgramOutcome names = RunSucceeding(args({ "nls", UrlOf(server, dirName) }), settings, false);
            EXPECT_EQ(names.out, chinese + "\n");
            const ProgramOutcome fetched = RunSucceeding(
                args({ "-v", "get", UrlOf(server, dirName + "/%E4%B8%AD%E6%96%87.txt") }), settings, false);
            EXPECT_TRUE(Has(fetched.err, "\nNames in GB18030\n")) << fetched.err;
            EXPECT_TRUE(Has(fetched.err, "\nRETR " + chinese + "\n")) << fetched.err;
            EXPECT_EQ(testsupport::ReadFile(local / chinese), "gbk named\n");
            std::filesystem::remove(local / chinese);
            RunSucceeding(args({ "get", UrlOf(server, dirName + "/" + chinese) }), settings, false);
            EXPECT_EQ(testsupport::ReadFile(local / chinese), "gbk named\n");
        }
    }
}

TEST(CliRealServer, ResumeContinuesAPartialFileInEitherDirection)
{
    for (const RealServer& server : RealServers()) {
        SCOPED_TRACE(server.Name);
        TempDir local;
        const RunSettings settings { local.Path(""), local.Path(""), false, 30000 };
        const std::string name = testsupport::UniqueName("resume") + ".bin";
        const std::string bytes = testsupport::BinaryBytes(200000, 4);

        testsupport::WriteRootFile(server, name, bytes);
        testsupport::WriteFile(local / "part.bin", bytes.substr(0, 70001));
        ProgramOutcome run = RunProgram({ "get", "--resume", UrlOf(server, name), "-o", local / "part.bin" }, settings);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadFile(local / "part.bin"), bytes));

        testsupport::WriteRootFile(server, name, bytes.substr(0, 123457));
        testsupport::WriteFile(local / "whole.bin", bytes);
        run = RunProgram({ "put", "--resume", local / "whole.bin", UrlOf(server, name) }, settings);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadRootFile(server, name), bytes));
    }
}

// --segments: a file of several segments' worth comes whole, in either
// mode, with nothing left beside it; one too small to share out comes over
// one stream.
TEST(CliRealServer, SegmentsMakeUpTheWholeFile)
{
    for (const RealServer& server : RealServers()) {
        for (const bool active : { false, true }) {
            // pyftpdlib drops some of several active-mode data connections
            // made at once (its own clients meet the same): segments there
            // run in passive mode only.
            if (active && server.Name == "pyftpdlib")
                continue;
            SCOPED_TRACE(server.Name + (active ? " active" : " passive"));
            TempDir local;
            const RunSettings settings { local.Path(""), local.Path(""), false, 60000 };
            for (const std::size_t size : { std::size_t(3 << 20) + 5, std::size_t(100000) }) {
                SCOPED_TRACE(size);
                const std::string name = testsupport::UniqueName("segments") + ".bin";
                const std::string bytes = testsupport::BinaryBytes(size, active ? 6 : 7);
                testsupport::WriteRootFile(server, name, bytes);
                const ProgramOutcome run = RunSucceeding(
                    { "get", "--segments", "4", UrlOf(server, name), "-o", local / "got.bin" }, settings, active);
                EXPECT_EQ(run.err, "");
                EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadFile(local / "got.bin"), bytes));
                std::vector<std::string> left;
                for (const auto& entry : std::filesystem::directory_iterator(local.Path("")))
                    left.push_back(entry.path().filename().string());
                EXPECT_EQ(left, std::vector<std::string> { "got.bin" });
                std::filesystem::remove(local / "got.bin");
            }
        }
    }
}

TEST(CliRealServer, RefusalsAndLoginFailuresHaveTheirExitCodes)
{
    for (const RealServer& server : RealServers()) {
        SCOPED_TRACE(server.Name);
        TempDir local;
        const RunSettings settings { local.Path(""), local.Path(""), false, 30000 };
        RealServer wrong = server;
        wrong.Password += "-wrong";

        ProgramOutcome run = RunProgram({ "get", UrlOf(wrong, "readme.txt") }, settings);
        EXPECT_EQ(run.exitCode, 3) << run.err;
        EXPECT_TRUE(Has(run.err, ": 530")) << run.err;
        EXPECT_FALSE(testsupport::FileExists(local / "readme.txt"));

        run = RunProgram({ "get", UrlOf(server, "no-such-file.txt") }, settings);
        EXPECT_EQ(run.exitCode, 4) << run.err;
        EXPECT_TRUE(Has(run.err, "taviro-ftp: no-such-file.txt: 550")) << run.err;
        EXPECT_FALSE(testsupport::FileExists(local / "no-such-file.txt"));

        run = RunProgram({ "get", UrlOf(server, "no-such-dir/readme.txt") }, settings);
        EXPECT_EQ(run.exitCode, 4) << run.err;
        EXPECT_TRUE(Has(run.err, "taviro-ftp: no-such-dir: 550")) << run.err;
        EXPECT_FALSE(testsupport::FileExists(local / "readme.txt"));

        // A local file that cannot be created, once the server sends.
        run = RunProgram({ "get", UrlOf(server, "readme.txt"), "-o", local / "no-such-dir/readme.txt" }, settings);
        EXPECT_EQ(run.exitCode, 6) << run.err;

        // Every reply of a quoted command goes to standard output, and the
        // first refusal ends the run.
        run = RunProgram({ "quote", UrlOf(server, "sub/"), "PWD", "NOOP", "BOGUS", "NOOP" }, settings);
        EXPECT_EQ(run.exitCode, 4) << run.err;
        const std::vector<std::string> firstWords { "257", "200", "500" };
        std::vector<std::string> codes;
        for (std::size_t at = 0; at < run.out.size();) {
            const std::size_t end = run.out.find('\n', at);
            codes.push_back(run.out.substr(at, 3));
            at = end == std::string::npos ? run.out.size() : end + 1;
        }
        EXPECT_EQ(codes, firstWords) << run.out;
        EXPECT_TRUE(Has(run.out, "/sub")) << run.out;
    }
}

TEST(CliRealServer, NetrcGivesThePasswordOnlyWhenPrivate)
{
    for (const RealServer& server : RealServers()) {
        SCOPED_TRACE(server.Name);
        TempDir home;
        const RunSettings settings { home.Path(""), home.Path(""), false, 30000 };
        const std::string netrc = home / ".netrc";
        testsupport::WriteFile(netrc, "machine 127.0.0.1 login " + server.User + " password " + server.Password + "\n");
        const std::string bare = "ftp://127.0.0.1:" + std::to_string(server.Port) + "/readme.txt";
        const std::string withUser = "ftp://" + server.User + "@127.0.0.1:" + std::to_string(server.Port)
                                   + "/empty.txt";

        ASSERT_EQ(::chmod(netrc.c_str(), 0600), 0);
        ProgramOutcome run = RunProgram({ "get", bare }, settings);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(testsupport::ReadFile(home / "readme.txt"), testsupport::ReadRootFile(server, "readme.txt"));
        run = RunProgram({ "get", withUser }, settings);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(testsupport::FileExists(home / "empty.txt"));

        // Open to others: warned about and ignored, so the login is anonymous
        // and refused.
        ASSERT_EQ(::chmod(netrc.c_str(), 0644), 0);
        run = RunProgram({ "get", bare, "-o", "again.txt" }, settings);
        EXPECT_EQ(run.exitCode, 3) << run.err;
        EXPECT_TRUE(Has(run.err, "taviro-ftp: warning: ")) << run.err;
        EXPECT_TRUE(Has(run.err, "/.netrc holds a password but the group or others may access it")) << run.err;
        EXPECT_FALSE(testsupport::FileExists(home / "again.txt"));
    }
}

TEST(CliRealServer, VerboseShowsTheTrafficButNeverThePassword)
{
    for (const RealServer& server : RealServers()) {
        SCOPED_TRACE(server.Name);
        TempDir local;
        const ProgramOutcome run = RunProgram({ "-v", "get", UrlOf(server, "sub/nested.txt") },
                                              { local.Path(""), local.Path(""), false, 30000 });
        EXPECT_EQ(run.exitCode, 0) << run.err;
        for (const char* line : { "\nUSER taviro\n", "\nPASS ****\n", "\nCWD sub\n", "\nRETR nested.txt\n", "\n226" })
            EXPECT_TRUE(Has(run.err, line)) << line << "\n" << run.err;
        EXPECT_FALSE(Has(run.err, server.Password)) << run.err;
        EXPECT_EQ(testsupport::ReadFile(local / "nested.txt"), "nested\n");
    }
}

// vsftpd announces the size in its 150 reply; pyftpdlib does not, and SIZE
// tells it instead. Either way the line ends at 100 % of the right size.
TEST(CliRealServer, AProgressLineShowsOnATerminalOnly)
{
    for (const RealServer& server : RealServers()) {
        SCOPED_TRACE(server.Name);
        TempDir local;
        const ProgramOutcome run = RunProgram({ "get", UrlOf(server, "binary.bin") },
                                              { local.Path(""), local.Path(""), true, 30000 });
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(Has(run.err, "\r100% [##############################]  1.00 KiB of 1.00 KiB")) << run.err;
        EXPECT_EQ(testsupport::ReadFile(local / "binary.bin"), testsupport::ReadRootFile(server, "binary.bin"));

        const std::string bytes = testsupport::BinaryBytes(5000, 5);
        testsupport::WriteFile(local / "up.bin", bytes);
        const ProgramOutcome up = RunProgram({ "put", local / "up.bin", UrlOf(server, testsupport::UniqueName("up")) },
                                             { local.Path(""), local.Path(""), true, 30000 });
        EXPECT_EQ(up.exitCode, 0) << up.err;
        EXPECT_TRUE(Has(up.err, "\r100% [##############################]  4.88 KiB of 4.88 KiB")) << up.err;
    }
}

// Several URLs: one login for those on one server, each file in turn on
// standard output and nothing else there; a missing file fails the run
// but not the files after it. Each later URL starts from the login
// directory again, whatever directory the one before entered.
TEST(CliRealServer, SeveralUrlsShareALoginAndGoToStandardOutput)
{
    const std::vector<RealServer> servers = RealServers();
    for (const RealServer& server : servers) {
        SCOPED_TRACE(server.Name);
        TempDir local;
        const RunSettings settings { local.Path(""), local.Path(""), false, 30000 };
        const std::string readme = testsupport::ReadRootFile(server, "readme.txt");
        const std::string binary = testsupport::ReadRootFile(server, "binary.bin");
        ProgramOutcome run = RunSucceeding({ "-v", "get", "-o", "-", UrlOf(server, "sub/nested.txt"),
                                             UrlOf(server, "readme.txt"), UrlOf(server, "binary.bin") },
                                           settings, false);
        EXPECT_TRUE(testsupport::SameBytes(run.out, "nested\n" + readme + binary));
        std::size_t logins = 0;
        for (std::size_t at = run.err.find("\nUSER "); at != std::string::npos; at = run.err.find("\nUSER ", at + 1))
            ++logins;
        EXPECT_EQ(logins, 1u) << run.err;

        run = RunProgram({ "get", UrlOf(server, "no-such-file.txt"), UrlOf(server, "readme.txt") }, settings);
        EXPECT_EQ(run.exitCode, 4) << run.err;
        EXPECT_TRUE(Has(run.err, "taviro-ftp: no-such-file.txt: 550")) << run.err;
        EXPECT_EQ(testsupport::ReadFile(local / "readme.txt"), readme);
    }
    // Another server: a login of its own.
    if (servers.size() >= 2) {
        TempDir local;
        const ProgramOutcome run = RunSucceeding(
            { "-v", "get", "-o", "-", UrlOf(servers[0], "readme.txt"), UrlOf(servers[1], "readme.txt") },
            { local.Path(""), local.Path(""), false, 30000 }, false);
        EXPECT_EQ(run.out, testsupport::ReadRootFile(servers[0], "readme.txt")
                               + testsupport::ReadRootFile(servers[1], "readme.txt"));
        EXPECT_NE(run.err.find("\nUSER ", run.err.find("\nUSER ") + 1), std::string::npos) << run.err;
    }
}

// The login from -u or from a netrc file named on the command line, and an
// upload read from standard input (a pipe) in both modes.
TEST(CliRealServer, LoginFromOptionsAndUploadFromStandardInput)
{
    for (const RealServer& server : RealServers()) {
        for (const bool active : { false, true }) {
            SCOPED_TRACE(server.Name + (active ? " active" : " passive"));
            TempDir local;
            RunSettings settings { local.Path(""), local.Path(""), false, 30000 };
            settings.input = testsupport::BinaryBytes(300000, active ? 10 : 11);
            const std::string name = testsupport::UniqueName("stdin") + ".bin";
            const std::string bare = "ftp://127.0.0.1:" + std::to_string(server.Port) + "/";
            RunSucceeding({ "-u", server.User + ":" + server.Password, "put", "-", bare + name }, settings, active);
            EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadRootFile(server, name), settings.input));

            const std::string netrc = local / "logins";
            testsupport::WriteFile(netrc,
                                   "machine 127.0.0.1 login " + server.User + " password " + server.Password + "\n");
            ASSERT_EQ(::chmod(netrc.c_str(), 0600), 0);
            settings.input.clear();
            const ProgramOutcome run = RunSucceeding(
                { "--netrc-file", netrc, "--user", server.User, "get", "-o", "-", bare + name }, settings, active);
            EXPECT_TRUE(testsupport::SameBytes(run.out, testsupport::ReadRootFile(server, name)));
            EXPECT_EQ(run.err, "");
        }
    }
}

// ---- against the TLS servers ----

// The URL and options that reach a TLS server: ftps:// for implicit TLS,
// else ftp:// with --tls.
std::vector<std::string> TlsArgs(const RealServer& server, const std::string& host, const std::string& path)
{
    const std::string login = server.User + ":" + server.Password + "@" + host + ":" + std::to_string(server.Port);
    if (server.ImplicitTls)
        return { "ftps://" + login + "/" + path };
    return { "ftp://" + login + "/" + path, "--tls" };
}

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A put and a get over explicit and implicit TLS, the server's certificate
// trusted through --cacert: both files arrive byte for byte, and -v shows
// the encrypted session.
TEST(CliRealServer, TlsPutAndGetArriveUnchanged)
{
    const auto certificate = testsupport::RealServersCertificate();
    for (const RealServer& server : testsupport::RealTlsServers()) {
        SCOPED_TRACE(server.Name);
        TempDir local;
        const RunSettings settings { local.Path(""), local.Path(""), false, 60000 };
        const std::string name = testsupport::UniqueName("cli-tls") + ".bin";
        const std::string bytes = testsupport::BinaryBytes(300000, 6);
        testsupport::WriteFile(local / "up.bin", bytes);
        const std::vector<std::string> trust { "--cacert", certificate.File };

        ProgramOutcome run = RunProgram(
            Joined(Joined({ "put", local / "up.bin" }, TlsArgs(server, "127.0.0.1", name)), trust), settings);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadRootFile(server, name), bytes));

        run = RunProgram(
            Joined(Joined({ "-v", "get", "-o", local / "down.bin" }, TlsArgs(server, "127.0.0.1", name)), trust),
            settings);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadFile(local / "down.bin"), bytes));
        EXPECT_TRUE(Has(run.err, ", certificate SHA-256 " + certificate.Fingerprint + "\n")) << run.err;
        EXPECT_TRUE(Has(run.err, "\nPROT P\n")) << run.err;
        EXPECT_EQ(Has(run.err, "\nAUTH TLS\n"), !server.ImplicitTls) << run.err;
        EXPECT_FALSE(Has(run.err, server.Password)) << run.err;
    }
}

// Without a trusted certificate the run ends as a connection failure with
// the reason and the fingerprint to pin; pinned or trusted besides, in
// either spelling, the same certificate is taken. A pin of another
// certificate refuses it even where --cacert trusts it. Nothing is written
// locally by a refused run.
TEST(CliRealServer, ARefusedCertificateIsAConnectionFailureUnlessPinned)
{
    const auto certificate = testsupport::RealServersCertificate();
    std::string lowerPin;
    for (const char c : certificate.Fingerprint)
        if (c != ':')
            lowerPin.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    const struct {
        const char* name;
        const char* host;
        std::vector<std::string> trust;
        int code;
        std::string message;
    } cases[] = {
        { "untrusted", "127.0.0.1", {}, 3, "TLS handshake failed: the certificate is self-signed\n" },
        { "another pin",
          "127.0.0.1",
          { "--pin-sha256", std::string(64, '0') },
          3,
          "TLS handshake failed: the certificate is not the pinned one\n" },
        { "another pin, the certificate trusted",
          "127.0.0.1",
          { "--cacert", certificate.File, "--pin-sha256", std::string(64, '0') },
          3,
          "TLS handshake failed: the certificate is not the pinned one\n" },
        { "another trusted besides",
          "127.0.0.1",
          { "--trust-sha256", std::string(64, '0') },
          3,
          "TLS handshake failed: the certificate is self-signed\n" },
        { "wrong name",
          "localhost",
          { "--cacert", certificate.File },
          3,
          "TLS handshake failed: the certificate does not name localhost\n" },
        { "pinned", "127.0.0.1", { "--pin-sha256", certificate.Fingerprint }, 0, "" },
        { "pinned, other spelling", "127.0.0.1", { "--pin-sha256", lowerPin }, 0, "" },
        { "trusted besides", "127.0.0.1", { "--trust-sha256", lowerPin }, 0, "" },
    };
    for (const RealServer& server : testsupport::RealTlsServers()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(server.Name + ", " + c.name);
            TempDir local;
            const ProgramOutcome run = RunProgram(
                Joined(Joined({ "get", "-o", local / "readme.txt" }, TlsArgs(server, c.host, "readme.txt")), c.trust),
                { local.Path(""), local.Path(""), false, 60000 });
            EXPECT_EQ(run.exitCode, c.code) << run.err;
            if (c.code == 0) {
                EXPECT_EQ(run.err, "");
                EXPECT_EQ(testsupport::ReadFile(local / "readme.txt"), testsupport::ReadRootFile(server, "readme.txt"));
                continue;
            }
            const std::string where = std::string(c.host) + ":" + std::to_string(server.Port) + ": ";
            EXPECT_TRUE(Has(run.err, "taviro-ftp: " + where + c.message)) << run.err;
            EXPECT_TRUE(Has(run.err, "certificate SHA-256 fingerprint " + certificate.Fingerprint + " (--pin-sha256"))
                << run.err;
            EXPECT_FALSE(testsupport::FileExists(local / "readme.txt"));
        }
    }
}

// A plain server: --tls ends the run with the server's refusal of AUTH TLS
// before the login, --tls-if-offered goes on in plain FTP.
TEST(CliRealServer, TlsOnAPlainServerIsRefusedOrSkippedAsAsked)
{
    for (const RealServer& server : RealServers()) {
        SCOPED_TRACE(server.Name);
        TempDir local;
        const RunSettings settings { local.Path(""), local.Path(""), false, 30000 };
        ProgramOutcome run = RunProgram({ "-v", "--tls", "get", UrlOf(server, "readme.txt") }, settings);
        EXPECT_EQ(run.exitCode, 3) << run.err;
        EXPECT_TRUE(Has(run.err, "\nAUTH TLS\n5")) << run.err;
        EXPECT_TRUE(Has(run.err, "taviro-ftp: 127.0.0.1:" + std::to_string(server.Port) + ": 5")) << run.err;
        EXPECT_FALSE(Has(run.err, "\nUSER")) << run.err;
        EXPECT_FALSE(testsupport::FileExists(local / "readme.txt"));

        // Said once, before the login goes out, also when the session
        // carries several transfers.
        run = RunProgram({ "--tls-if-offered", "get", UrlOf(server, "readme.txt"), UrlOf(server, "empty.txt") },
                         settings);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::string notice = "taviro-ftp: warning: 127.0.0.1 offers no TLS: going on without it, unencrypted\n";
        EXPECT_EQ(run.err, notice);
        run = RunProgram({ "-v", "--tls-if-offered", "ls", UrlOf(server, "") }, settings);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_LT(run.err.find(notice), run.err.find("\nUSER ")) << run.err;
        EXPECT_EQ(run.err.find(notice), run.err.rfind(notice)) << run.err;
        EXPECT_EQ(testsupport::ReadFile(local / "readme.txt"), testsupport::ReadRootFile(server, "readme.txt"));
    }
}

} // namespace
