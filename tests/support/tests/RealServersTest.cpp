// The end-to-end tests trust the servers that tools/ftp-servers.sh starts:
// that they are there, that a wrong password is refused and that the sample
// files are as documented. These checks catch a broken set-up before it shows
// up as puzzling failures elsewhere, make sure a missing server fails, and
// that the settings are found where ctest's set-up test writes them.

#include "support/RealServers.h"

#include "support/Files.h"
#include "support/ScriptedPeer.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::RealServer;

// Sets (or, with nullopt, removes) environment variables for its lifetime.
class ScopedEnv {
public:
    // Saves each variable's current value, or its absence, before setting or removing it, so the
    // destructor can restore exactly what was there.
    explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values)
    {
        for (const auto& [name, value] : values) {
            // The text is copied into a string before setenv runs, since a later setenv may
            // overwrite what getenv pointed at.
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // Map keys are unique, so each name is restored once and the order of restoring does not
    // matter.
    ~ScopedEnv()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// RealServers() with its failures caught rather than reported.
std::vector<RealServer> RealServersCatching(testing::TestPartResultArray& failures)
{
    // Failures raised on this thread while RealServers runs go into `failures` instead of failing
    // the running test; interception ends when the reporter leaves scope after the return value is
    // built.
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    return testsupport::RealServers();
}

// Logs in with a plain blocking socket and returns the reply to PASS.
std::string LoginReply(const RealServer& server, const std::string& password)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // With a 5 s receive time-out, a silent server makes recv fail instead of hanging, so
    // readReply returns whatever it has, possibly nothing.
    timeval limit { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.Port);
    std::string last;
    // If connect fails, `last` stays empty and the caller's substr(0, 4) yields "", which fails
    // the expectation without an exception.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // Each of the three replies (greeting, USER, PASS) is one short line here.
        auto readReply = [&] {
            std::string line;
            char c;
            // Reads one byte at a time up to and including the first newline, at most 4096 bytes;
            // a time-out, error or close ends the line early.
            for (int i = 0; i < 4096 && ::recv(fd, &c, 1, 0) == 1; ++i) {
                line += c;
                if (c == '\n')
                    break;
            }
            return line;
        };
        // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE; send's result is
        // ignored because the next reply shows what happened.
        auto send = [&](const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); };
        // The greeting and the reply to USER are read only to keep the exchange in step.
        readReply();
        send("USER " + server.User + "\r\n");
        readReply();
        send("PASS " + password + "\r\n");
        last = readReply();
        // QUIT is sent without reading its reply; the socket is closed right after.
        send("QUIT\r\n");
    }
    ::close(fd);
    return last;
}

TEST(RealServersTest, BothServersLogInTheUserAndRefuseAWrongPassword)
{
    auto servers = testsupport::RealServers();
    // Exactly two servers, in this order, are expected.
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].Name, "pyftpdlib");
    EXPECT_EQ(servers[1].Name, "vsftpd");
    for (const RealServer& server : servers) {
        SCOPED_TRACE(server.Name);
        // Comparing "230 " with the space accepts a final one-line reply and not the "230-" first
        // line of a multi-line one.
        EXPECT_EQ(LoginReply(server, server.Password).substr(0, 4), "230 ");
        // Appending "x" makes the password wrong, so the server must answer 530.
        EXPECT_EQ(LoginReply(server, server.Password + "x").substr(0, 4), "530 ");
        std::string binary = testsupport::ReadRootFile(server, "binary.bin");
        ASSERT_EQ(binary.size(), 1024u);
        // binary.bin must hold bytes 0 to 255 four times over, so byte i equals i % 256; for
        // example, byte 300 is 44.
        for (std::size_t i = 0; i < binary.size(); ++i)
            ASSERT_EQ(static_cast<unsigned char>(binary[i]), i % 256) << "at " << i;
        EXPECT_EQ(testsupport::ReadRootFile(server, "readme.txt"), "Taviro sample file.\r\nSecond line.\r\n");
    }
}

TEST(RealServersTest, AMissingServerFailsTheTest)
{
    // Neither the environment nor the state directory (empty) names vsftpd.
    testsupport::TempDir state;
    testing::TestPartResultArray failures;
    std::vector<RealServer> servers;
    {
        // The vsftpd port is removed from the environment, and the state directory is pointed at a
        // new, empty temporary directory.
        ScopedEnv env({ { "TAVIRO_VSFTPD_PORT", std::nullopt }, { "TAVIRO_FTP_SERVERS_DIR", state.Path("") } });
        servers = RealServersCatching(failures);
    }

    // Whatever RealServers returns, vsftpd must not be in it.
    for (const RealServer& server : servers)
        EXPECT_NE(server.Name, "vsftpd");
    bool told = false;
    // The test passes if any intercepted failure names both vsftpd and tools/test.sh.
    for (int i = 0; i < failures.size(); ++i) {
        std::string message = failures.GetTestPartResult(i).message();
        told = told
            || (message.find("vsftpd") != std::string::npos && message.find("tools/test.sh") != std::string::npos);
    }
    EXPECT_TRUE(told) << "no failure names vsftpd and tools/test.sh";
}

TEST(RealServersTest, SettingsComeFromTheStateDirectoryUnlessTheEnvironmentHasThem)
{
    // A listening peer stands in for a server: RealServers() only connects.
    testsupport::ScriptedPeer listening;
    testsupport::TempDir state;
    testsupport::TempDir root;
    {
        // Writes an env file of export lines: pyftpdlib points at the listening peer and the
        // temporary root, and vsftpd gets only a MISSING note. Closing the stream at the end of
        // the scope writes the file out before it is read.
        std::ofstream env(state.Path("env"));
        env << "export TAVIRO_PYFTPDLIB_PORT=" << listening.Port() << "\n"
            << "export TAVIRO_PYFTPDLIB_ROOT='" << root.Path("") << "'\n"
            << "export TAVIRO_PYFTPDLIB_USER=taviro\n"
            << "export TAVIRO_PYFTPDLIB_PASSWORD=pw\n"
            << "export TAVIRO_VSFTPD_MISSING='vsftpd needs root; not started'\n";
    }
    std::map<std::string, std::optional<std::string>> values { { "TAVIRO_FTP_SERVERS_DIR", state.Path("") } };
    // Removes every per-server setting from the environment, so on the first pass only the env
    // file supplies them.
    for (const char* server : { "PYFTPDLIB", "VSFTPD" })
        for (const char* key : { "PORT", "ROOT", "USER", "PASSWORD" })
            values[std::string("TAVIRO_") + server + "_" + key] = std::nullopt;

    for (const bool overridden : { false, true }) {
        SCOPED_TRACE(overridden ? "user from the environment" : "all from the env file");
        // On the second pass, the user set in the environment must win over the file's "taviro",
        // while the other settings still come from the file.
        if (overridden)
            values["TAVIRO_PYFTPDLIB_USER"] = "other";
        testing::TestPartResultArray failures;
        std::vector<RealServer> servers;
        {
            ScopedEnv env(values);
            servers = RealServersCatching(failures);
        }
        // Only pyftpdlib is returned; vsftpd is skipped with a single failure that carries its
        // MISSING text.
        ASSERT_EQ(servers.size(), 1u);
        EXPECT_EQ(servers[0].Name, "pyftpdlib");
        EXPECT_EQ(servers[0].Port, listening.Port());
        EXPECT_EQ(servers[0].Root, root.Path(""));
        EXPECT_EQ(servers[0].User, overridden ? "other" : "taviro");
        EXPECT_EQ(servers[0].Password, "pw");
        ASSERT_EQ(failures.size(), 1);
        const std::string message = failures.GetTestPartResult(0).message();
        EXPECT_NE(message.find("vsftpd needs root"), std::string::npos) << message;
    }
}

TEST(RealServersIpv6Test, BothServersListenOnTheIpv6Loopback)
{
    const auto servers = testsupport::RealServers6();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].Name, "pyftpdlib on ::1");
    EXPECT_EQ(servers[1].Name, "vsftpd on ::1");
    for (const RealServer& server : servers) {
        SCOPED_TRACE(server.Name);
        EXPECT_EQ(server.Host, "::1");
        EXPECT_EQ(testsupport::ReadRootFile(server, "readme.txt"), "Taviro sample file.\r\nSecond line.\r\n");
    }
}

TEST(RealServersIpv6Test, AMachineWithoutIpv6LoopbackFailsSayingSo)
{
    // What tools/ftp-servers.sh writes where ::1 cannot be bound.
    testsupport::TempDir state;
    {
        // Gives both IPv6 servers only a MISSING note, and no settings.
        std::ofstream env(state.Path("env"));
        for (const char* key : { "PYFTPDLIB6", "VSFTPD6" })
            env << "export TAVIRO_" << key << "_MISSING='this machine has no IPv6 loopback address ::1'\n";
    }
    std::map<std::string, std::optional<std::string>> values { { "TAVIRO_FTP_SERVERS_DIR", state.Path("") } };
    // HOST is removed as well, since the IPv6 servers also read a host.
    for (const char* server : { "PYFTPDLIB6", "VSFTPD6" })
        for (const char* key : { "HOST", "PORT", "ROOT", "USER", "PASSWORD" })
            values[std::string("TAVIRO_") + server + "_" + key] = std::nullopt;
    testing::TestPartResultArray failures;
    std::vector<RealServer> servers;
    {
        ScopedEnv env(values);
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        servers = testsupport::RealServers6();
    }
    EXPECT_TRUE(servers.empty());
    // One failure per server is expected, each quoting the MISSING text.
    ASSERT_EQ(failures.size(), 2);
    for (int i = 0; i < failures.size(); ++i) {
        const std::string message = failures.GetTestPartResult(i).message();
        EXPECT_NE(message.find("no IPv6 loopback address ::1"), std::string::npos) << message;
    }
}

}
