/*
 * Finds the FTP servers that an outside script starts, for tests that run against them. Each
 * setting comes from the environment, or else from the env file in the servers' state directory.
 * ServersOf checks each known server's port, root directory and TCP reachability. It reports a
 * server that fails with ADD_FAILURE and the HowToRun hint, then leaves it out. Other helpers
 * write files into a server root with the root's owner, read them back, and make names that are
 * unique per process and call.
 */
#include "support/RealServers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Bounds the poll that waits for the non-blocking connect in Reachable.
constexpr int ReachTimeoutMs = 2000;

// Appended to each failure message, so a missing server tells how to start it.
const char* const HowToRun = "run the tests with ctest, whose set-up test ftp_servers_start starts the FTP "
                             "servers, or through tools/test.sh (or wrap the test program in "
                             "tools/ftp-servers.sh run ...)";

// Empty when unset.
std::string Env(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

// The directory `tools/ftp-servers.sh start` keeps its state in.
std::string ServersDir()
{
    // TAVIRO_FTP_SERVERS_DIR, when set and not empty, overrides the compiled-in
    // TAVIRO_TEST_SERVERS_DIR.
    const std::string dir = Env("TAVIRO_FTP_SERVERS_DIR");
    return dir.empty() ? TAVIRO_TEST_SERVERS_DIR : dir;
}

// The settings of DIR/env, whose lines read `export KEY=VALUE` or
// `export KEY='VALUE'`; missing file, no settings.
std::map<std::string, std::string> ReadEnvFile(const std::string& path)
{
    std::map<std::string, std::string> settings;
    std::ifstream in(path);
    std::string line;
    // At most 1000 lines are read; a missing file reads nothing.
    for (int count = 0; count < 1000 && std::getline(in, line); ++count) {
        const std::string prefix = "export ";
        if (line.rfind(prefix, 0) != 0)
            continue;
        // The key ends at the first '=', so a value may itself hold '='.
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string value = line.substr(equals + 1);
        // Only a value quoted on both ends is unquoted: export A='x y' gives "x y". A lone ' (size
        // 1) stays as it is.
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            value = value.substr(1, value.size() - 2);
        // For "export K_PORT=2121" the key is K_PORT and the value 2121; a later line with the
        // same key overwrites it.
        settings[line.substr(prefix.size(), equals - prefix.size())] = value;
    }
    return settings;
}

// Whether host:port (a loopback address literal) accepts a TCP connection
// within the time-out.
bool Reachable(const std::string& host, std::uint16_t port, std::string& why)
{
    addrinfo hints {};
    // AI_NUMERICHOST rules out name lookups, so a host name fails as "not an address".
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        why = host + " is not an address";
        return false;
    }
    sockaddr_storage address {};
    // The first result is copied out before freeaddrinfo frees it.
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    const socklen_t addressLength = found->ai_addrlen;
    ::freeaddrinfo(found);
    // Non-blocking, so connect returns EINPROGRESS and poll can bound the wait.
    int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    int error = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), addressLength) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd p { fd, POLLOUT, 0 };
            // Writable means the attempt ended; SO_ERROR then holds its result, 0 or for example
            // ECONNREFUSED. A poll time-out or failure counts as ETIMEDOUT.
            if (::poll(&p, 1, ReachTimeoutMs) == 1) {
                socklen_t length = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            } else {
                error = ETIMEDOUT;
            }
        }
    }
    ::close(fd);
    if (error != 0)
        why = std::strerror(error);
    return error == 0;
}

// A setting of the servers: the environment's wins over the state directory's.
std::string Setting(const std::string& name)
{
    // An empty environment value counts as unset and falls back to the file, which is read again
    // on each call.
    std::string value = Env(name);
    if (value.empty()) {
        const std::map<std::string, std::string> file = ReadEnvFile(ServersDir() + "/env");
        auto found = file.find(name);
        if (found != file.end())
            value = found->second;
    }
    return value;
}

struct Known {
    const char* name;
    const char* prefix;
    bool implicitTls;
};

// For prefix P, the settings read are P PORT, HOST, ROOT, USER, PASSWORD and MISSING. Servers that
// fail a check are reported and skipped, so the result may be shorter than known, or empty.
std::vector<RealServer> ServersOf(const std::vector<Known>& known, const std::string& defaultHost)
{
    const std::string envFile = ServersDir() + "/env";
    auto setting = [](const std::string& name) { return Setting(name); };

    std::vector<RealServer> servers;
    for (const Known& k : known) {
        const std::string prefix = k.prefix;
        const std::string port = setting(prefix + "PORT");
        const std::string host = setting(prefix + "HOST");
        RealServer server { k.name,
                            0,
                            setting(prefix + "ROOT"),
                            setting(prefix + "USER"),
                            setting(prefix + "PASSWORD"),
                            k.implicitTls,
                            host.empty() ? defaultHost : host };
        // Port, root and user are required; the password may be empty. P MISSING, if set, explains
        // the absence.
        if (port.empty() || server.Root.empty() || server.User.empty()) {
            const std::string why = setting(prefix + "MISSING");
            ADD_FAILURE() << "FTP server " << k.name << " is not available (" << prefix << "* set neither in the "
                          << "environment nor in " << envFile << (why.empty() ? "" : "; " + why) << "): " << HowToRun;
            continue;
        }
        char* end = nullptr;
        long number = std::strtol(port.c_str(), &end, 10);
        // end must reach the string's end, so "21x" fails; "0" and "70000" fail the range check.
        if (*end != '\0' || number <= 0 || number > 65535) {
            ADD_FAILURE() << prefix << "PORT is not a port number: \"" << port << "\"";
            continue;
        }
        server.Port = static_cast<std::uint16_t>(number);
        std::error_code ignored;
        // The error_code overload does not throw; an error reads as not a directory.
        if (!std::filesystem::is_directory(server.Root, ignored)) {
            ADD_FAILURE() << "FTP server " << k.name << ": root " << server.Root << " is not a directory; " << HowToRun;
            continue;
        }
        std::string why;
        if (!Reachable(server.Host, server.Port, why)) {
            ADD_FAILURE() << "FTP server " << k.name << " does not answer on " << server.Host << " port " << server.Port
                          << " (" << why << "); " << HowToRun;
            continue;
        }
        servers.push_back(std::move(server));
    }
    return servers;
}

}

std::vector<RealServer> RealServers()
{
    return ServersOf({ { "pyftpdlib", "TAVIRO_PYFTPDLIB_", false }, { "vsftpd", "TAVIRO_VSFTPD_", false } },
                     "127.0.0.1");
}

std::vector<RealServer> RealServers6()
{
    return ServersOf(
        { { "pyftpdlib on ::1", "TAVIRO_PYFTPDLIB6_", false }, { "vsftpd on ::1", "TAVIRO_VSFTPD6_", false } }, "::1");
}

std::vector<RealServer> RealTlsServers()
{
    // Only the third entry uses implicit TLS.
    return ServersOf({ { "pyftpdlib-tls", "TAVIRO_PYFTPDLIB_TLS_", false },
                       { "vsftpd-tls", "TAVIRO_VSFTPD_TLS_", false },
                       { "vsftpd-implicit", "TAVIRO_VSFTPD_IMPLICIT_", true } },
                     "127.0.0.1");
}

std::vector<RealServer> RealLimitedServers()
{
    return ServersOf({ { "pyftpdlib-limited", "TAVIRO_PYFTPDLIB_LIMITED_", false } }, "127.0.0.1");
}

TestCertificate RealServersCertificate()
{
    TestCertificate certificate { Setting("TAVIRO_TLS_CERT"), Setting("TAVIRO_TLS_FINGERPRINT") };
    // The failure is reported, but the certificate is still returned with its empty fields.
    if (certificate.File.empty() || certificate.Fingerprint.empty())
        ADD_FAILURE() << "the test certificate (TAVIRO_TLS_CERT, TAVIRO_TLS_FINGERPRINT) is not set: " << HowToRun;
    return certificate;
}

void WriteRootFile(const RealServer& server, const std::string& relativePath, const std::string& bytes)
{
    namespace fs = std::filesystem;
    const fs::path root = server.Root;
    const fs::path path = root / relativePath;
    struct stat owner { };
    // Every ASSERT here returns from this void function at once, leaving the rest undone.
    ASSERT_EQ(::stat(root.c_str(), &owner), 0) << root << ": " << std::strerror(errno);

    // Create and hand over each missing directory between the root and the file.
    fs::path directory = root;
    for (const fs::path& part : fs::path(relativePath).parent_path()) {
        directory /= part;
        std::error_code error;
        // create_directory returns false without an error for a directory that already exists, so
        // only directories created here are chowned.
        if (fs::create_directory(directory, error)) {
            ASSERT_EQ(::chown(directory.c_str(), owner.st_uid, owner.st_gid), 0) << directory;
        }
        ASSERT_FALSE(error) << directory << ": " << error.message();
    }
    {
        // The stream is closed at the end of this scope, before the file is chowned.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        ASSERT_TRUE(out) << "cannot write " << path;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << "cannot write " << path;
    }
    ASSERT_EQ(::chown(path.c_str(), owner.st_uid, owner.st_gid), 0) << path << ": " << std::strerror(errno);
}

std::string ReadRootFile(const RealServer& server, const std::string& relativePath)
{
    const std::filesystem::path path = std::filesystem::path(server.Root) / relativePath;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return "";
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string UniqueName(const std::string& stem)
{
    // Process id plus a shared atomic counter: with pid 1234, the first call for "up" gives
    // "up-1234-1", and threads never share a number.
    static std::atomic<unsigned> counter { 0 };
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}
