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
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr int ReachTimeoutMs = 2000;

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
    for (int count = 0; count < 1000 && std::getline(in, line); ++count) {
        const std::string prefix = "export ";
        if (line.rfind(prefix, 0) != 0)
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            value = value.substr(1, value.size() - 2);
        settings[line.substr(prefix.size(), equals - prefix.size())] = value;
    }
    return settings;
}

// Whether 127.0.0.1:port accepts a TCP connection within the time-out.
bool Reachable(std::uint16_t port, std::string& why)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    int error = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd p { fd, POLLOUT, 0 };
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

std::vector<RealServer> ServersOf(const Known* known, std::size_t count)
{
    const std::string envFile = ServersDir() + "/env";
    auto setting = [](const std::string& name) { return Setting(name); };

    std::vector<RealServer> servers;
    for (std::size_t i = 0; i < count; ++i) {
        const Known& k = known[i];
        const std::string prefix = k.prefix;
        const std::string port = setting(prefix + "PORT");
        RealServer server {
            k.name, 0, setting(prefix + "ROOT"), setting(prefix + "USER"), setting(prefix + "PASSWORD"), k.implicitTls
        };
        if (port.empty() || server.Root.empty() || server.User.empty()) {
            const std::string why = setting(prefix + "MISSING");
            ADD_FAILURE() << "FTP server " << k.name << " is not available (" << prefix << "* set neither in the "
                          << "environment nor in " << envFile << (why.empty() ? "" : "; " + why) << "): " << HowToRun;
            continue;
        }
        char* end = nullptr;
        long number = std::strtol(port.c_str(), &end, 10);
        if (*end != '\0' || number <= 0 || number > 65535) {
            ADD_FAILURE() << prefix << "PORT is not a port number: \"" << port << "\"";
            continue;
        }
        server.Port = static_cast<std::uint16_t>(number);
        std::error_code ignored;
        if (!std::filesystem::is_directory(server.Root, ignored)) {
            ADD_FAILURE() << "FTP server " << k.name << ": root " << server.Root << " is not a directory; " << HowToRun;
            continue;
        }
        std::string why;
        if (!Reachable(server.Port, why)) {
            ADD_FAILURE() << "FTP server " << k.name << " does not answer on 127.0.0.1:" << server.Port << " (" << why
                          << "); " << HowToRun;
            continue;
        }
        servers.push_back(std::move(server));
    }
    return servers;
}

}

std::vector<RealServer> RealServers()
{
    static constexpr Known known[] = { { "pyftpdlib", "TAVIRO_PYFTPDLIB_", false },
                                       { "vsftpd", "TAVIRO_VSFTPD_", false } };
    return ServersOf(known, std::size(known));
}

std::vector<RealServer> RealTlsServers()
{
    static constexpr Known known[] = { { "pyftpdlib-tls", "TAVIRO_PYFTPDLIB_TLS_", false },
                                       { "vsftpd-tls", "TAVIRO_VSFTPD_TLS_", false },
                                       { "vsftpd-implicit", "TAVIRO_VSFTPD_IMPLICIT_", true } };
    return ServersOf(known, std::size(known));
}

TestCertificate RealServersCertificate()
{
    TestCertificate certificate { Setting("TAVIRO_TLS_CERT"), Setting("TAVIRO_TLS_FINGERPRINT") };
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
    ASSERT_EQ(::stat(root.c_str(), &owner), 0) << root << ": " << std::strerror(errno);

    // Create and hand over each missing directory between the root and the file.
    fs::path directory = root;
    for (const fs::path& part : fs::path(relativePath).parent_path()) {
        directory /= part;
        std::error_code error;
        if (fs::create_directory(directory, error)) {
            ASSERT_EQ(::chown(directory.c_str(), owner.st_uid, owner.st_gid), 0) << directory;
        }
        ASSERT_FALSE(error) << directory << ": " << error.message();
    }
    {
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
    static std::atomic<unsigned> counter { 0 };
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}
