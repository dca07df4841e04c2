// Folders with the real binary against the real servers: trees up and down
// compared with diff -r, only-newer after changes on either side, delete and
// dry run, a partial file resumed either way, and a file the server refuses in the
// middle of a tree while the rest arrive.

#include "Program.h"

#include "support/Files.h"
#include "support/RealServers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>

using clitest::ProgramOutcome;
using clitest::RunProgram;
using clitest::RunSettings;
using clitest::RunSucceeding;
using testsupport::RealServer;
using testsupport::RealServers;
using testsupport::TempDir;

namespace {

std::string FolderUrl(const RealServer& server, const std::string& path)
{
    return "ftp://" + server.User + ":" + server.Password + "@127.0.0.1:" + std::to_string(server.Port) + "/" + path;
}

// The last line a run wrote to standard output.
std::string LastLine(const std::string& out)
{
    std::string text = out;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    const std::size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

std::string Quoted(const std::string& path)
{
    std::string quoted = "'";
    for (const char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Whether diff -r finds the two trees the same (names, directories, empty
// ones included, and bytes).
bool SameTrees(const std::string& a, const std::string& b)
{
    return std::system(("diff -r " + Quoted(a) + " " + Quoted(b) + " >&2").c_str()) == 0;
}

// Three levels of directories, an empty one, blanks and non-ASCII in names,
// an empty file and binary ones.
void MakeTree(const std::string& root)
{
    namespace fs = std::filesystem;
    fs::create_directories(root + "/a b/ünï/deep er/deepest");
    fs::create_directories(root + "/empty dir");
    testsupport::WriteFile(root + "/top.bin", testsupport::BinaryBytes(70000, 1));
    testsupport::WriteFile(root + "/a b/ünï/deep er/deepest/f ü 1.txt", "deep\n");
    testsupport::WriteFile(root + "/a b/ünï/two.bin", testsupport::BinaryBytes(3000, 2));
    testsupport::WriteFile(root + "/a b/zero", "");
}

// A file's modification time moved `seconds` from now.
void SetTimeFromNow(const std::string& path, long seconds)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const timeval when { static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count() + seconds),
                         0 };
    const timeval both[2] = { when, when };
    ASSERT_EQ(::utimes(path.c_str(), both), 0) << path;
}

TEST(CliRealServer, FolderTreesGoUpAndComeDownUnchangedInBothModes)
{
    for (const RealServer& server : RealServers()) {
        for (const bool active : { false, true }) {
            SCOPED_TRACE(server.Name + (active ? " active" : " passive"));
            TempDir local;
            const RunSettings settings { local.Path(""), local.Path(""), false, 60000 };
            const std::string name = testsupport::UniqueName("tree");
            MakeTree(local / "src");

            ProgramOutcome up = RunSucceeding(
                { "mirror", "--reverse", local / "src", FolderUrl(server, name + "/copy") }, settings, active);
            EXPECT_EQ(LastLine(up.out), "4 transferred, 0 unchanged, 0 deleted, 0 failed");
            EXPECT_TRUE(SameTrees(local / "src", server.Root + "/" + name + "/copy"));

            // pyftpdlib drops some of several active-mode data connections
            // made at once (its own clients meet the same), so it serves
            // one session in active mode; vsftpd takes three in both.
            const std::string sessions = active && server.Name == "pyftpdlib" ? "1" : "3";
            ProgramOutcome down = RunSucceeding(
                { "mirror", "--parallel", sessions, FolderUrl(server, name + "/copy"), local / "down" }, settings,
                active);
            EXPECT_EQ(down.out, "4 transferred, 0 unchanged, 0 deleted, 0 failed\n");
            EXPECT_EQ(down.err, "");
            EXPECT_TRUE(SameTrees(local / "src", local / "down"));

            // get -r takes the folder's own name; put -r into a URL ending
            // in / takes the local folder's name.
            RunSucceeding({ "get", "-r", FolderUrl(server, name + "/copy/a b") }, settings, active);
            EXPECT_TRUE(SameTrees(local / "src/a b", local / "a b"));
            RunSucceeding({ "put", "-r", local / "a b", FolderUrl(server, name + "/") }, settings, active);
            EXPECT_TRUE(SameTrees(local / "src/a b", server.Root + "/" + name + "/a b"));

            // A source that is not there ends the run before anything is made.
            const ProgramOutcome missing = RunProgram({ "mirror", FolderUrl(server, name + "/none"), local / "none" },
                                                      settings);
            EXPECT_EQ(missing.exitCode, 4);
            EXPECT_EQ(missing.out, "");
            EXPECT_TRUE(missing.err.starts_with("taviro-ftp: /" + name + "/none: 550 ")) << missing.err;
            EXPECT_FALSE(testsupport::FileExists(local / "none"));
        }
    }
}

TEST(CliRealServer, OnlyNewerMovesWhatChangedOnEitherSide)
{
    for (const RealServer& server : RealServers()) {
        SCOPED_TRACE(server.Name);
        TempDir local;
        const RunSettings settings { local.Path(""), local.Path(""), false, 60000 };
        const std::string name = testsupport::UniqueName("newer");
        const std::string url = FolderUrl(server, name);
        const std::string remote = server.Root + "/" + name;
        MakeTree(local / "src");
        RunSucceeding({ "mirror", "--reverse", local / "src", url }, settings, false);
        // An hour old on the server (a listing shows recent times to the
        // minute, and times ahead of its clock only by their day).
        SetTimeFromNow(remote + "/a b/ünï/two.bin", -3600);
        RunSucceeding({ "mirror", url, local / "down" }, settings, false);

        const auto summary = [&](const std::vector<std::string>& args) {
            return LastLine(RunSucceeding(args, settings, false).out);
        };
        EXPECT_EQ(summary({ "mirror", "--only-newer", url, local / "down" }),
                  "0 transferred, 4 unchanged, 0 deleted, 0 failed");

        // On the server: one file grows, another keeps its size but is
        // changed later; both come down, the rest stay.
        testsupport::WriteRootFile(server, name + "/a b/zero", "now longer");
        testsupport::WriteRootFile(server, name + "/a b/ünï/two.bin", testsupport::BinaryBytes(3000, 9));
        SetTimeFromNow(remote + "/a b/ünï/two.bin", 0);
        EXPECT_EQ(summary({ "mirror", "--only-newer", url, local / "down" }),
                  "2 transferred, 2 unchanged, 0 deleted, 0 failed");
        EXPECT_TRUE(SameTrees(remote, local / "down"));

        // Locally: a file of another size goes up, the others stay.
        testsupport::WriteFile(local / "down/top.bin", "smaller now");
        EXPECT_EQ(summary({ "mirror", "--reverse", "--only-newer", local / "down", url }),
                  "1 transferred, 3 unchanged, 0 deleted, 0 failed");
        EXPECT_TRUE(SameTrees(local / "down", remote));
    }
}

TEST(CliRealServer, DeleteRemovesWhatTheSourceLacksAndADryRunChangesNothing)
{
    for (const RealServer& server : RealServers()) {
        SCOPED_TRACE(server.Name);
        TempDir local;
        const RunSettings settings { local.Path(""), local.Path(""), false, 60000 };
        const std::string name = testsupport::UniqueName("delete");
        const std::string url = FolderUrl(server, name);
        const std::string remote = server.Root + "/" + name;
        MakeTree(local / "src");
        RunSucceeding({ "mirror", "--reverse", local / "src", url }, settings, false);
        testsupport::WriteRootFile(server, name + "/extra.txt", "x");
        testsupport::WriteRootFile(server, name + "/old dir/inner/gone.txt", "y");
        std::filesystem::remove(local / "src/a b/zero");

        const ProgramOutcome dry = RunSucceeding(
            { "mirror", "--reverse", "--only-newer", "--delete", "--dry-run", local / "src", url }, settings, false);
        EXPECT_EQ(dry.out, "delete a b/zero\ndelete extra.txt\ndelete old dir/inner/gone.txt\nrmdir old dir/inner\n"
                           "rmdir old dir\n0 transferred, 3 unchanged, 3 deleted, 0 failed\n");
        EXPECT_TRUE(testsupport::FileExists(remote + "/old dir/inner/gone.txt"));
        EXPECT_TRUE(testsupport::FileExists(remote + "/a b/zero"));

        const ProgramOutcome real = RunSucceeding(
            { "mirror", "--reverse", "--only-newer", "--delete", local / "src", url }, settings, false);
        EXPECT_EQ(real.out, "0 transferred, 3 unchanged, 3 deleted, 0 failed\n");
        EXPECT_TRUE(SameTrees(local / "src", remote));

        // Down: the local extra goes, an excluded one stays.
        RunSucceeding({ "mirror", url, local / "down" }, settings, false);
        testsupport::WriteFile(local / "down/stray.txt", "z");
        testsupport::WriteFile(local / "down/keep.log", "z");
        EXPECT_EQ(
            LastLine(RunSucceeding({ "mirror", "--only-newer", "--delete", "--exclude", "*.log", url, local / "down" },
                                   settings, false)
                         .out),
            "0 transferred, 3 unchanged, 1 deleted, 0 failed");
        EXPECT_FALSE(testsupport::FileExists(local / "down/stray.txt"));
        EXPECT_TRUE(testsupport::FileExists(local / "down/keep.log"));
    }
}

TEST(CliRealServer, ContinueResumesAPartialFileInEitherDirection)
{
    for (const RealServer& server : RealServers()) {
        SCOPED_TRACE(server.Name);
        TempDir local;
        const RunSettings settings { local.Path(""), local.Path(""), false, 60000 };
        const std::string name = testsupport::UniqueName("continue");
        const std::string bytes = testsupport::BinaryBytes(200000, 5);
        testsupport::WriteRootFile(server, name + "/big.bin", bytes);
        std::filesystem::create_directories(local / "down");
        // The start of the file, but not its bytes: only a resumed transfer
        // leaves them, so a fresh one would show.
        testsupport::WriteFile(local / "down/big.bin.part", std::string(80000, 'k'));

        const ProgramOutcome run = RunSucceeding({ "mirror", "--continue", FolderUrl(server, name), local / "down" },
                                                 settings, false);
        EXPECT_EQ(run.out, "1 transferred, 0 unchanged, 0 deleted, 0 failed\n");
        EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadFile(local / "down/big.bin"),
                                           std::string(80000, 'k') + bytes.substr(80000)));
        EXPECT_FALSE(testsupport::FileExists(local / "down/big.bin.part"));

        // Up: the remote file holds other bytes of the start; only the rest is sent.
        testsupport::WriteRootFile(server, name + "/big.bin", std::string(50000, 'r'));
        const ProgramOutcome up = RunSucceeding(
            { "mirror", "--reverse", "--continue", local / "down", FolderUrl(server, name) }, settings, false);
        EXPECT_EQ(up.out, "1 transferred, 0 unchanged, 0 deleted, 0 failed\n");
        EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadRootFile(server, name + "/big.bin"),
                                           std::string(50000, 'r') + std::string(30000, 'k') + bytes.substr(80000)));
    }
}

// vsftpd reads its files as its own user, so a file or directory of mode
// 000 is one it refuses; pyftpdlib runs as the test's user, who may read
// any. A directory that cannot be listed fails too, and with --delete what
// the target already holds below it stays: the source's content is unknown.
TEST(CliRealServer, ARefusedFileOrDirectoryFailsAloneAndIsNamed)
{
    for (const RealServer& server : RealServers()) {
        if (server.Name != "vsftpd")
            continue;
        TempDir local;
        const RunSettings settings { local.Path(""), local.Path(""), false, 60000 };
        const std::string name = testsupport::UniqueName("refused");
        const std::string remote = server.Root + "/" + name;
        testsupport::WriteRootFile(server, name + "/a.txt", "a");
        testsupport::WriteRootFile(server, name + "/m/locked.txt", "locked");
        testsupport::WriteRootFile(server, name + "/shut/in.txt", "in");
        testsupport::WriteRootFile(server, name + "/z.txt", "z");
        RunSucceeding({ "mirror", FolderUrl(server, name), local / "down" }, settings, false);
        ASSERT_EQ(::chmod((remote + "/m/locked.txt").c_str(), 0), 0);
        ASSERT_EQ(::chmod((remote + "/shut").c_str(), 0), 0);

        const ProgramOutcome run = RunProgram({ "mirror", "--delete", FolderUrl(server, name), local / "down" },
                                              settings);
        ::chmod((remote + "/m/locked.txt").c_str(), 0644);
        ::chmod((remote + "/shut").c_str(), 0755);
        EXPECT_EQ(run.exitCode, 4) << run.err;
        EXPECT_EQ(run.out, "2 transferred, 0 unchanged, 0 deleted, 2 failed\n");
        EXPECT_TRUE(run.err.starts_with("taviro-ftp: shut/: 550 ")) << run.err;
        EXPECT_TRUE(run.err.find("\ntaviro-ftp: m/locked.txt: 550 ") != std::string::npos) << run.err;
        EXPECT_EQ(testsupport::ReadFile(local / "down/z.txt"), "z");
        EXPECT_EQ(testsupport::ReadFile(local / "down/shut/in.txt"), "in");
        // The refused file's earlier copy stays as it was; no partial is left.
        EXPECT_EQ(testsupport::ReadFile(local / "down/m/locked.txt"), "locked");
        EXPECT_FALSE(testsupport::FileExists(local / "down/m/locked.txt.part"));

        // Into a fresh directory nothing stands under the refused file's name.
        ASSERT_EQ(::chmod((remote + "/m/locked.txt").c_str(), 0), 0);
        const ProgramOutcome again = RunProgram({ "mirror", FolderUrl(server, name), local / "again" }, settings);
        ::chmod((remote + "/m/locked.txt").c_str(), 0644);
        EXPECT_EQ(again.exitCode, 4) << again.err;
        EXPECT_EQ(again.out, "3 transferred, 0 unchanged, 0 deleted, 1 failed\n");
        EXPECT_FALSE(testsupport::FileExists(local / "again/m/locked.txt"));
    }
}

// Four sessions asked of a server that takes two: the extra logins are
// refused (421), and the folder still goes up and comes down whole over the
// sessions the server gave, with nothing counted as failed.
TEST(CliRealServer, AServerThatTakesFewerSessionsStillGetsTheWholeFolder)
{
    for (const RealServer& server : testsupport::RealLimitedServers()) {
        TempDir local;
        const RunSettings settings { local.Path(""), local.Path(""), false, 60000 };
        const std::string name = testsupport::UniqueName("limited");
        MakeTree(local / "src");
        for (unsigned i = 0; i < 8; ++i)
            testsupport::WriteFile(local / ("src/more " + std::to_string(i) + ".bin"),
                                   testsupport::BinaryBytes(5000 + i, i));

        const ProgramOutcome up = RunSucceeding(
            { "mirror", "--reverse", "--parallel", "4", local / "src", FolderUrl(server, name) }, settings, false);
        EXPECT_EQ(LastLine(up.out), "12 transferred, 0 unchanged, 0 deleted, 0 failed");
        EXPECT_TRUE(SameTrees(local / "src", server.Root + "/" + name));

        const ProgramOutcome down = RunSucceeding(
            { "mirror", "--parallel", "4", FolderUrl(server, name), local / "down" }, settings, false);
        EXPECT_EQ(down.out, "12 transferred, 0 unchanged, 0 deleted, 0 failed\n");
        EXPECT_TRUE(SameTrees(local / "src", local / "down"));
    }
}

} // namespace
