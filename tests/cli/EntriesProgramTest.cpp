// ls -l and ls --json against the real servers: pyftpdlib answers MLSD,
// vsftpd LIST; both give the right type, size and time, and -v says which
// command gave them.

#include "Program.h"

#include "support/Files.h"
#include "support/RealServers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using clitest::ProgramOutcome;
using clitest::RunSettings;
using clitest::RunSucceeding;
using testsupport::RealServer;
using testsupport::TempDir;

// True when part occurs anywhere in text, including as a fragment of a longer line.
bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// On each real server, makes a folder holding a 77-byte file whose name has spaces and quotes,
// plus a subfolder with an empty file. It then runs ls --json -v and ls -l on that folder and
// checks the entries and which listing command was sent.
TEST(CliRealServer, LsPrintsEntriesAsJsonAndAligned)
{
    for (const RealServer& server : testsupport::RealServers()) {
        SCOPED_TRACE(server.Name);
        // Only the server named pyftpdlib is expected to answer MLSD; for the other, LIST is
        // expected.
        const bool machineList = server.Name == "pyftpdlib";
        TempDir local;
        const RunSettings settings { local.Path(""), local.Path(""), false, 30000 };
        // A unique name keeps runs apart, and the trailing " dir" puts a space into the URL path.
        const std::string dir = testsupport::UniqueName("ls") + " dir";
        testsupport::WriteRootFile(server, dir + "/a \"b\".txt", std::string(77, 'x'));
        testsupport::WriteRootFile(server, dir + "/sub/x", "");
        // Credentials and port go into the URL. The lambda encodes only spaces, as %20, and copies
        // every other character as it is.
        const std::string url = "ftp://" + server.User + ":" + server.Password
                              + "@127.0.0.1:" + std::to_string(server.Port) + "/" +
                                [&] {
                                    std::string encoded;
                                    for (const char c : dir)
                                        encoded += c == ' ' ? std::string("%20") : std::string(1, c);
                                    return encoded;
                                }()
                              + "/";

        const ProgramOutcome json = RunSucceeding({ "ls", "--json", "-v", url }, settings, false);
        EXPECT_TRUE(Has(json.out, "{\"name\":\"a \\\"b\\\".txt\",\"type\":\"file\",\"size\":77,\"modified\":\""))
            << json.out;
        EXPECT_TRUE(Has(json.out, "{\"name\":\"sub\",\"type\":\"dir\",")) << json.out;
        // Exactly two newlines: one JSON line for the file and one for "sub".
        EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 2) << json.out;
        // The time carries its zone: UTC from MLSD, none from a Unix listing.
        EXPECT_EQ(Has(json.out, "Z\",\"permissions\""), machineList) << json.out;
        EXPECT_EQ(Has(json.err, "\nMLSD\n"), machineList) << json.err;
        EXPECT_EQ(Has(json.err, "\nLIST\n"), !machineList) << json.err;

        const ProgramOutcome aligned = RunSucceeding({ "ls", "-l", url }, settings, true);
        // The aligned listing shows the type and size in columns and prints the name raw, with its
        // quotes unescaped.
        EXPECT_TRUE(Has(aligned.out, "file    77  ")) << aligned.out;
        EXPECT_TRUE(Has(aligned.out, "  a \"b\".txt\n")) << aligned.out;
        EXPECT_TRUE(Has(aligned.out, "dir   ")) << aligned.out;
    }
}

} // namespace
