// A folder against a scripted server, for what the real servers do not do:
// a download that the server calls complete while bytes are missing.

#include "Program.h"

#include "support/Files.h"
#include "support/ScriptedPeer.h"

#include <gtest/gtest.h>

#include <string>

using clitest::ProgramOutcome;
using clitest::RunProgram;
using testsupport::ScriptedPeer;
using testsupport::TempDir;

namespace {

ScriptedPeer& ScriptRetrieve(ScriptedPeer& peer, const std::string& path, const std::string& bytes)
{
    return peer.Expect("PASV\r\n")
        .SendPassiveReply()
        .AcceptData()
        .ExpectAndReply("RETR " + path + "\r\n", "150 here\r\n")
        .SendData(bytes)
        .CloseData()
        .Send("226 done\r\n");
}

// The listing promises 100 bytes of a.bin; the server sends 40 and says 226.
// The file is judged incomplete: its bytes stay in a.bin.part, nothing stands
// under its name, and the run says so; b.bin arrives whole.
TEST(CliScripted, AFolderFileCutShortStaysAPartialAndFails)
{
    TempDir dir;
    const std::string a = testsupport::BinaryBytes(100, 3);
    const std::string b = testsupport::BinaryBytes(100, 4);
    ScriptedPeer peer;
    peer.PassiveListen();
    peer.Send("220 ready\r\n")
        .ExpectAndReply("USER anonymous\r\n", "331 password\r\n")
        .ExpectAndReply("PASS taviro-ftp@\r\n", "230 in\r\n")
        .ExpectAndReply("TYPE I\r\n", "200 binary\r\n")
        .ExpectAndReply("PWD\r\n", "257 \"/\" is current\r\n")
        .ExpectAndReply("CWD /\r\n", "250 ok\r\n")
        .ExpectAndReply("CWD /\r\n", "250 ok\r\n")
        .ExpectAndReply("FEAT\r\n", "211-Features:\r\n SIZE\r\n211 End\r\n")
        .Expect("PASV\r\n")
        .SendPassiveReply()
        .AcceptData()
        .ExpectAndReply("LIST\r\n", "150 here\r\n")
        .SendData("-rw-r--r--    1 ftp      ftp           100 Dec 01 10:00 a.bin\r\n"
                  "-rw-r--r--    1 ftp      ftp           100 Dec 01 10:00 b.bin\r\n")
        .CloseData()
        .Send("226 done\r\n")
        // The files move on the pool's own session.
        .ExpectAndReply("QUIT\r\n", "221 bye\r\n")
        .AcceptControl()
        .Send("220 ready\r\n")
        .ExpectAndReply("USER anonymous\r\n", "331 password\r\n")
        .ExpectAndReply("PASS taviro-ftp@\r\n", "230 in\r\n")
        .ExpectAndReply("TYPE I\r\n", "200 binary\r\n")
        .ExpectAndReply("FEAT\r\n", "211-Features:\r\n SIZE\r\n211 End\r\n");
    ScriptRetrieve(peer, "/a.bin", a.substr(0, 40));
    ScriptRetrieve(peer, "/b.bin", b);
    peer.Start();
    const ProgramOutcome run = RunProgram(
        { "mirror", "ftp://127.0.0.1:" + std::to_string(peer.Port()) + "/", dir / "down" },
        { dir.Path(""), dir.Path(""), false, 20000 });
    EXPECT_TRUE(peer.Finish());
    EXPECT_TRUE(peer.Errors().empty()) << testing::PrintToString(peer.Errors());
    EXPECT_EQ(run.exitCode, 5) << run.err;
    EXPECT_EQ(run.out, "1 transferred, 0 unchanged, 0 deleted, 1 failed\n");
    EXPECT_EQ(run.err,
              "taviro-ftp: a.bin: received 40 of 100 bytes; the part is kept in " + dir / "down/a.bin.part" + "\n");
    EXPECT_FALSE(testsupport::FileExists(dir / "down/a.bin"));
    EXPECT_EQ(testsupport::ReadFile(dir / "down/a.bin.part"), a.substr(0, 40));
    EXPECT_EQ(testsupport::ReadFile(dir / "down/b.bin"), b);
}

} // namespace
