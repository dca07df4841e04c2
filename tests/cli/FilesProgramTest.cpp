// taviro-ftp against the real servers for what spans more than one file or
// level: downloads by way of a part file with the server's time kept, globs,
// mkdir -p and put --create-dirs, each checked on both sides' disks.

#include "Program.h"

#include "support/Files.h"
#include "support/RealServers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

using clitest::ProgramOutcome;
using clitest::RunProgram;
using clitest::RunSettings;
using clitest::RunSucceeding;
using testsupport::RealServer;
using testsupport::RealServers;
using testsupport::TempDir;

namespace {

// 2020-09-13 12:26:40 UTC: a time no file written by the test has by itself.
constexpr std::int64_t kOldTime = 1600000000;

std::string UrlOf(const RealServer& server, const std::string& path)
{
    return "ftp://" + server.User + ":" + server.Password + "@127.0.0.1:" + std::to_string(server.Port) + "/" + path;
}

std::int64_t TimeOf(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_mtime) : -1;
}

void WriteOldRootFile(const RealServer& server, const std::string& name, const std::string& bytes)
{
    testsupport::WriteRootFile(server, name, bytes);
    const timespec times[2] = { { kOldTime, 0 }, { kOldTime, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, (server.Root + "/" + name).c_str(), times, 0), 0) << name;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A good get leaves NAME with the server file's time and no part file; a
// resumed one continues NAME.part; a refused one leaves NAME as it was.
TEST(CliRealServer, GetWritesByAPartFileAndKeepsTheServersTime)
{
    for (const RealServer& server : RealServers()) {
        for (const bool active : { false, true }) {
            SCOPED_TRACE(server.Name + (active ? " active" : " passive"));
            TempDir local;
            const RunSettings settings { local.Path(""), local.Path(""), false, 30000 };
            const std::string name = testsupport::UniqueName("part") + ".bin";
            const std::string bytes = testsupport::BinaryBytes(150000, active ? 6 : 7);
            WriteOldRootFile(server, name, bytes);

            RunSucceeding({ "get", UrlOf(server, name) }, settings, active);
            EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadFile(local / name), bytes));
            EXPECT_FALSE(testsupport::FileExists(local / (name + ".part")));
            EXPECT_EQ(TimeOf(local / name), TimeOf(server.Root + "/" + name));
            EXPECT_EQ(TimeOf(local / name), kOldTime);

            testsupport::WriteFile(local / "copy.bin.part", bytes.substr(0, 50001));
            testsupport::WriteFile(local / "copy.bin", "an older copy");
            RunSucceeding({ "get", "--resume", UrlOf(server, name), "-o", local / "copy.bin" }, settings, active);
            EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadFile(local / "copy.bin"), bytes));
            EXPECT_FALSE(testsupport::FileExists(local / "copy.bin.part"));

            const ProgramOutcome refused = RunProgram({ "get", UrlOf(server, "gone-" + name), "-o", local / name },
                                                      settings);
            EXPECT_EQ(refused.exitCode, 4) << refused.err;
            EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadFile(local / name), bytes));
        }
    }
}

// An uploaded file takes the local file's time where the server offers
// MFMT (pyftpdlib), and keeps the time of its upload where it does not
// (vsftpd); an append is no copy and gives no time.
TEST(CliRealServer, PutGivesTheLocalTimeWhereMfmtIsOffered)
{
    for (const RealServer& server : RealServers()) {
        SCOPED_TRACE(server.Name);
        TempDir local;
        const RunSettings settings { local.Path(""), local.Path(""), false, 30000 };
        const std::string name = testsupport::UniqueName("mfmt") + ".txt";
        testsupport::WriteFile(local / name, "sent with its time\n");
        const timespec times[2] = { { kOldTime, 0 }, { kOldTime, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, (local / name).c_str(), times, 0), 0);

        RunSucceeding({ "put", local / name, UrlOf(server, "") }, settings, false);
        EXPECT_EQ(testsupport::ReadRootFile(server, name), "sent with its time\n");
        const bool offered = server.Name == "pyftpdlib";
        EXPECT_EQ(TimeOf(server.Root + "/" + name) == kOldTime, offered);

        RunSucceeding({ "put", "--append", local / name, UrlOf(server, name + "-appended") }, settings, false);
        EXPECT_NE(TimeOf(server.Root + "/" + name + "-appended"), kOldTime);
    }
}

// Every matching file comes, names with blanks too, into the current
// directory or -o DIR/; a glob that matches nothing is a refusal (exit 4)
// that says so, and fetches nothing.
TEST(CliRealServer, AGlobGetsEveryMatchingFile)
{
    for (const RealServer& server : RealServers()) {
        SCOPED_TRACE(server.Name);
        TempDir local;
        const RunSettings settings { local.Path(""), local.Path(""), false, 30000 };
        const std::string dir = testsupport::UniqueName("glob");
        const std::vector<std::string> wanted { "a.txt", "b c.txt", "d  e.txt" };
        for (const std::string& name : wanted)
            testsupport::WriteRootFile(server, dir + "/" + name, "file " + name + "\n");
        testsupport::WriteRootFile(server, dir + "/other.bin", "not wanted\n");

        RunSucceeding({ "get", UrlOf(server, dir + "/*.txt") }, settings, false);
        std::filesystem::create_directory(local / "into");
        RunSucceeding({ "get", UrlOf(server, dir + "/*%20*"), "-o", local / "into/" }, settings, true);
        for (const std::string& name : wanted) {
            EXPECT_EQ(testsupport::ReadFile(local / name), "file " + name + "\n") << name;
            EXPECT_EQ(testsupport::FileExists(local / ("into/" + name)), name != "a.txt") << name;
        }
        EXPECT_FALSE(testsupport::FileExists(local / "other.bin"));
        EXPECT_FALSE(testsupport::FileExists(local / "into/other.bin"));

        // A match the server will not send (a directory) is named; the
        // others still come.
        testsupport::WriteRootFile(server, dir + "/2.dat/inside.txt", "in a directory\n");
        testsupport::WriteRootFile(server, dir + "/1.dat", "one\n");
        testsupport::WriteRootFile(server, dir + "/3.dat", "three\n");
        const ProgramOutcome partly = RunProgram({ "get", UrlOf(server, dir + "/*.dat") }, settings);
        EXPECT_EQ(partly.exitCode, 4) << partly.err;
        EXPECT_TRUE(Has(partly.err, "taviro-ftp: 2.dat: 550")) << partly.err;
        EXPECT_EQ(testsupport::ReadFile(local / "1.dat"), "one\n");
        EXPECT_EQ(testsupport::ReadFile(local / "3.dat"), "three\n");
        EXPECT_FALSE(testsupport::FileExists(local / "2.dat"));
        EXPECT_FALSE(testsupport::FileExists(local / "2.dat.part"));

        const ProgramOutcome none = RunProgram({ "get", UrlOf(server, dir + "/*.pdf") }, settings);
        EXPECT_EQ(none.exitCode, 4) << none.err;
        EXPECT_EQ(none.err, "taviro-ftp: no file in the directory matches *.pdf\n");
    }
}

// mkdir -p makes each missing level and takes those that exist; put
// --create-dirs makes the path and uploads into it; without it a missing
// directory is a refusal.
TEST(CliRealServer, MissingDirectoriesAreMadeOnRequest)
{
    for (const RealServer& server : RealServers()) {
        SCOPED_TRACE(server.Name);
        TempDir local;
        const RunSettings settings { local.Path(""), local.Path(""), false, 30000 };
        const std::string top = testsupport::UniqueName("deep");
        testsupport::WriteFile(local / "up.txt", "uploaded\n");

        RunSucceeding({ "mkdir", "-p", UrlOf(server, top + "/one/two%20three/") }, settings, false);
        EXPECT_TRUE(std::filesystem::is_directory(server.Root + "/" + top + "/one/two three"));
        RunSucceeding({ "mkdir", "-p", UrlOf(server, top + "/one/four") }, settings, false);
        EXPECT_TRUE(std::filesystem::is_directory(server.Root + "/" + top + "/one/four"));

        const ProgramOutcome plain = RunProgram({ "put", local / "up.txt", UrlOf(server, top + "/new/dir/") },
                                                settings);
        EXPECT_EQ(plain.exitCode, 4) << plain.err;
        RunSucceeding({ "put", "--create-dirs", local / "up.txt", UrlOf(server, top + "/new/dir/") }, settings, true);
        EXPECT_EQ(testsupport::ReadRootFile(server, top + "/new/dir/up.txt"), "uploaded\n");
        RunSucceeding({ "put", "--create-dirs", local / "up.txt", UrlOf(server, top + "/one/x.txt") }, settings, false);
        EXPECT_EQ(testsupport::ReadRootFile(server, top + "/one/x.txt"), "uploaded\n");

        // A level that is a file can be neither made nor entered.
        const ProgramOutcome blocked = RunProgram({ "mkdir", "-p", UrlOf(server, top + "/one/x.txt/sub") }, settings);
        EXPECT_EQ(blocked.exitCode, 4) << blocked.err;
        EXPECT_TRUE(Has(blocked.err, top + "/one/x.txt/sub: 5")) << blocked.err;
    }
}

} // namespace
