#pragma once

// The real FTP servers that tools/ftp-servers.sh starts for end-to-end tests
// (ctest's set-up test ftp_servers_start, or tools/ftp-servers.sh run):
// pyftpdlib and vsftpd on 127.0.0.1, and once more on ::1 (RealServers6),
// each with a writable root directory
// holding these sample files:
//
//     readme.txt      "Taviro sample file.\r\nSecond line.\r\n"
//     empty.txt       0 bytes
//     binary.bin      the 256 byte values 0..255, four times (1024 bytes)
//     sub/nested.txt  "nested\n"
//
// The servers run for a whole test program, so a test that changes the root
// uses its own names (UniqueName) and leaves the sample files as they are.
//
// Call RealServers() inside a test body, not in INSTANTIATE_TEST_SUITE_P:
// when a server is missing it fails the calling test, which is only seen
// inside a test.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct RealServer {
    std::string Name;   // "pyftpdlib" or "vsftpd"
    std::uint16_t Port; // on Host
    std::string Root;   // local directory the login user sees as its home / root, writable
    std::string User;   // a user that can log in and write
    std::string Password;
    bool ImplicitTls = false;       // TLS from the first byte (else explicit, where TLS is used)
    std::string Host = "127.0.0.1"; // the loopback address it listens on: 127.0.0.1 or ::1
};

// The TLS servers beside them, each requiring TLS on the control and data
// connections, all with the certificate of RealServersCertificate():
// "pyftpdlib-tls" (explicit), "vsftpd-tls" (explicit; data connections must
// resume the control connection's TLS session) and "vsftpd-implicit". They
// serve the same sample files; the two vsftpd share one root.
std::vector<RealServer> RealTlsServers();

// The pyftpdlib server once more, serving at most kLimitedSessions sessions
// at a time: a further login is answered with 421 and closed
// ("pyftpdlib-limited", TAVIRO_PYFTPDLIB_LIMITED_*).
constexpr int kLimitedSessions = 2;
std::vector<RealServer> RealLimitedServers();

// The self-signed certificate, made for the name 127.0.0.1 only, that the
// TLS servers present: its PEM file and SHA-256 fingerprint ("AB:CD:...").
// Empty fields, and a failure of the calling test, when it is not set.
struct TestCertificate {
    std::string File;
    std::string Fingerprint;
};
TestCertificate RealServersCertificate();

// The running servers: TAVIRO_PYFTPDLIB_* and TAVIRO_VSFTPD_*, each read from
// the environment (tools/ftp-servers.sh run sets them) or else from the env
// file that `tools/ftp-servers.sh start DIR` writes, DIR being
// $TAVIRO_FTP_SERVERS_DIR or, unset, the build tree's tests/ftp-servers
// (where ctest's set-up test starts them). A server that is not configured
// or does not accept a connection fails the calling test with a message
// saying how to start it, and is left out of the result.
std::vector<RealServer> RealServers();

// The same two servers on the IPv6 loopback ::1: TAVIRO_PYFTPDLIB6_* and
// TAVIRO_VSFTPD6_*, found and checked the same way. On a machine without
// ::1 they are missing, and the calling test fails saying so.
std::vector<RealServer> RealServers6();

// Writes `bytes` to `relativePath` under the server's root, creating missing
// directories, and gives them the root's owner so that the server's user may
// overwrite, append to, rename and delete them (vsftpd works as another user).
void WriteRootFile(const RealServer& server, const std::string& relativePath, const std::string& bytes);

// The bytes of `relativePath` under the server's root; fails the calling
// test and returns "" when it cannot be read.
std::string ReadRootFile(const RealServer& server, const std::string& relativePath);

// "<stem>-<pid>-<n>": a name no other test or test program uses.
std::string UniqueName(const std::string& stem);

}
