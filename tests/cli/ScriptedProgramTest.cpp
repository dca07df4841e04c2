// The taviro-ftp binary against a scripted peer, for what the real servers
// cannot show: listing lines with a NUL byte, a download that stalls, and
// a password typed on the terminal.

#include "Program.h"

#include "support/Files.h"
#include "support/ScriptedPeer.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

using clitest::ProgramOutcome;
using clitest::RunProgram;
using clitest::RunSettings;
using testsupport::ScriptedPeer;
using testsupport::TempDir;
using namespace std::string_literals;

namespace {

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string UrlOf(const ScriptedPeer& peer, const std::string& userInfo, const std::string& path)
{
    return "ftp://" + userInfo + "127.0.0.1:" + std::to_string(peer.Port()) + "/" + path;
}

ScriptedPeer& ScriptLogin(ScriptedPeer& peer, const std::string& user, const std::string& password)
{
    return peer.Send("220 ready\r\n")
        .ExpectAndReply("USER " + user + "\r\n", "331 password\r\n")
        .ExpectAndReply("PASS " + password + "\r\n", "230 in\r\n")
        .ExpectAndReply("TYPE I\r\n", "200 binary\r\n");
}

// A digest in hex, as a server that offers it computes it.
std::string HexDigest(const EVP_MD* md, const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0xF];
    }
    return hex;
}

std::string Sha256Of(const std::string& bytes)
{
    return HexDigest(EVP_sha256(), bytes);
}

std::string Md5Of(const std::string& bytes)
{
    return HexDigest(EVP_md5(), bytes);
}

// FEAT as a server without checksums answers it: transfers are then
// compared with the server's size.
ScriptedPeer& ScriptFeatures(ScriptedPeer& peer)
{
    return peer.ExpectAndReply("FEAT\r\n", "211-Features:\r\n SIZE\r\n211 End\r\n");
}

// A name may hold any byte the server sends; each line reaches standard
// output whole, however it ends.
TEST(CliScripted, ListingLinesKeepEveryByte)
{
    const std::string lines = "one\r\na\0b.txt\r\nlast"s;
    for (const char* command : { "ls", "nls" }) {
        SCOPED_TRACE(command);
        TempDir dir;
        ScriptedPeer peer;
        ScriptLogin(peer, "anonymous", "taviro-ftp@");
        peer.PassiveListen();
        peer.Expect("PASV\r\n")
            .SendPassiveReply()
            .AcceptData()
            .ExpectAndReply(std::string(command) == "ls" ? "LIST\r\n" : "NLST\r\n", "150 here\r\n")
            .SendData(lines)
            .CloseData()
            .Send("226 done\r\n")
            .ExpectAndReply("QUIT\r\n", "221 bye\r\n");
        peer.Start();
        const ProgramOutcome run = RunProgram({ command, UrlOf(peer, "", "") },
                                              { dir.Path(""), dir.Path(""), false, 20000 });
        EXPECT_TRUE(peer.Finish());
        EXPECT_TRUE(peer.Errors().empty()) << testing::PrintToString(peer.Errors());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "one\na\0b.txt\nlast\n"s);
    }
}

// ls --json against servers that answer LIST in the Windows (IIS) and EPLF
// forms, and a failed listing that prints nothing with its exit status.
TEST(CliScripted, LsJsonReadsWindowsAndEplfListings)
{
    const struct {
        const char* name;
        std::string listing;
        std::string finalReply;
        std::string out;
        int exitCode;
    } cases[] = {
        { "Iis",
          "01-05-24  09:52AM       <DIR>          My Documents\r\n"
          "12-31-23  11:59PM                 1234 file AM.txt\r\n",
          "226 done\r\n",
          "{\"name\":\"My Documents\",\"type\":\"dir\",\"size\":null,\"modified\":\"2024-01-05T09:52:00\","
          "\"permissions\":\"\",\"target\":\"\",\"raw\":\"01-05-24  09:52AM       <DIR>          My Documents\"}\n"
          "{\"name\":\"file AM.txt\",\"type\":\"file\",\"size\":1234,\"modified\":\"2023-12-31T23:59:00\","
          "\"permissions\":\"\",\"target\":\"\",\"raw\":\"12-31-23  11:59PM                 1234 file AM.txt\"}\n",
          0 },
        { "Eplf", "+i8388621.48594,m825718503,r,s280,\tdjb.html\r\n+i8388621.50690,m824255907,/,\t514\r\n",
          "226 done\r\n",
          "{\"name\":\"djb.html\",\"type\":\"file\",\"size\":280,\"modified\":\"1996-03-01T22:15:03Z\","
          "\"permissions\":\"\",\"target\":\"\",\"raw\":\"+i8388621.48594,m825718503,r,s280,\\tdjb.html\"}\n"
          "{\"name\":\"514\",\"type\":\"dir\",\"size\":null,\"modified\":\"1996-02-13T23:58:27Z\","
          "\"permissions\":\"\",\"target\":\"\",\"raw\":\"+i8388621.50690,m824255907,/,\\t514\"}\n",
          0 },
        { "RefusedAfterTheData", "12-31-23  11:59PM  1 partial\r\n", "451 Local error\r\n", "", 4 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScriptedPeer peer;
        ScriptLogin(peer, "anonymous", "taviro-ftp@").ExpectAndReply("FEAT\r\n", "502 no features\r\n");
        peer.PassiveListen();
        peer.Expect("PASV\r\n")
            .SendPassiveReply()
            .AcceptData()
            .ExpectAndReply("LIST\r\n", "150 here\r\n")
            .SendData(c.listing)
            .CloseData()
            .Send(c.finalReply)
            .ExpectAndReply("QUIT\r\n", "221 bye\r\n");
        peer.Start();
        const ProgramOutcome run = RunProgram({ "ls", "--json", UrlOf(peer, "", "") },
                                              { dir.Path(""), dir.Path(""), false, 20000 });
        EXPECT_TRUE(peer.Finish());
        EXPECT_TRUE(peer.Errors().empty()) << testing::PrintToString(peer.Errors());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}

// The server sends half, says nothing for longer than the stall bound, then
// the rest: the line says "stalled" while nothing comes, although no block
// arrives to redraw it.
TEST(CliScripted, AStalledDownloadShowsStalled)
{
    TempDir dir;
    const std::string bytes = testsupport::BinaryBytes(2000, 9);
    ScriptedPeer peer;
    ScriptLogin(peer, "anonymous", "taviro-ftp@");
    peer.PassiveListen();
    peer.ExpectAndReply("SIZE f.bin\r\n", "213 2000\r\n");
    ScriptFeatures(peer)
        .Expect("PASV\r\n")
        .SendPassiveReply()
        .AcceptData()
        .ExpectAndReply("RETR f.bin\r\n", "150 here\r\n")
        .SendData(bytes.substr(0, 1000))
        .Sleep(4500)
        .SendData(bytes.substr(1000))
        .CloseData()
        .Send("226 done\r\n")
        .ExpectAndReply("SIZE f.bin\r\n", "213 2000\r\n")
        .ExpectAndReply("QUIT\r\n", "221 bye\r\n");
    peer.Start();
    const ProgramOutcome run = RunProgram({ "get", UrlOf(peer, "", "f.bin") },
                                          { dir.Path(""), dir.Path(""), true, 30000 });
    EXPECT_TRUE(peer.Finish());
    EXPECT_TRUE(peer.Errors().empty()) << testing::PrintToString(peer.Errors());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Has(run.err, " 50% [###############               ]  1000 B of 1.95 KiB  stalled  --:-- left"))
        << run.err;
    EXPECT_TRUE(Has(run.err, "100% [##############################]  1.95 KiB of 1.95 KiB")) << run.err;
    EXPECT_EQ(testsupport::ReadFile(dir / "f.bin"), bytes);
}

// --retry: a download cut at half logs in again and asks for the rest,
// said once on standard error; a file that is not there is not asked for
// twice.
TEST(CliScripted, RetryResumesACutDownloadOnAFreshLogin)
{
    const std::string bytes = testsupport::BinaryBytes(4000, 5);
    for (const bool missing : { false, true }) {
        SCOPED_TRACE(missing ? "550" : "426 at half");
        TempDir dir;
        ScriptedPeer peer;
        ScriptLogin(peer, "anonymous", "taviro-ftp@");
        peer.PassiveListen();
        ScriptFeatures(peer);
        if (missing) {
            peer.Expect("PASV\r\n")
                .SendPassiveReply()
                .AcceptData()
                .ExpectAndReply("RETR f.bin\r\n", "550 No such file\r\n")
                .ExpectAndReply("QUIT\r\n", "221 bye\r\n");
        } else {
            peer.Expect("PASV\r\n")
                .SendPassiveReply()
                .AcceptData()
                .ExpectAndReply("RETR f.bin\r\n", "150 here\r\n")
                .SendData(bytes.substr(0, 2000))
                .CloseData()
                .Send("426 Connection closed; transfer aborted\r\n")
                .ExpectAndReply("QUIT\r\n", "221 bye\r\n")
                .AcceptControl();
            ScriptLogin(peer, "anonymous", "taviro-ftp@");
            ScriptFeatures(peer)
                .Expect("PASV\r\n")
                .SendPassiveReply()
                .AcceptData()
                .ExpectAndReply("SIZE f.bin\r\n", "213 4000\r\n")
                .ExpectAndReply("REST 2000\r\n", "350 Restarting at 2000\r\n")
                .ExpectAndReply("RETR f.bin\r\n", "150 here\r\n")
                .SendData(bytes.substr(2000))
                .CloseData()
                .Send("226 done\r\n")
                .ExpectAndReply("SIZE f.bin\r\n", "213 4000\r\n")
                .ExpectAndReply("QUIT\r\n", "221 bye\r\n");
        }
        peer.Start();
        const ProgramOutcome run = RunProgram({ "get", "--retry", "2", UrlOf(peer, "", "f.bin") },
                                              { dir.Path(""), dir.Path(""), false, 20000 });
        EXPECT_TRUE(peer.Finish());
        EXPECT_TRUE(peer.Errors().empty()) << testing::PrintToString(peer.Errors());
        if (missing) {
            EXPECT_EQ(run.exitCode, 4) << run.err;
            EXPECT_FALSE(Has(run.err, "retry")) << run.err;
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err, "taviro-ftp: f.bin: 426 Connection closed; transfer aborted; retry 1 of 2 in 1 s\n");
            EXPECT_EQ(testsupport::ReadFile(dir / "f.bin"), bytes);
            EXPECT_FALSE(std::filesystem::exists(dir / "f.bin.part")) << "the part file became the file";
        }
    }
}

// --segments on a server that gives no size: nothing to share out, so the
// file comes over one stream on the one login.
TEST(CliScripted, SegmentsWithoutASizeComeOverOneStream)
{
    TempDir dir;
    const std::string bytes = testsupport::BinaryBytes(3000, 8);
    ScriptedPeer peer;
    ScriptLogin(peer, "anonymous", "taviro-ftp@");
    peer.PassiveListen();
    peer.ExpectAndReply("SIZE f.bin\r\n", "502 SIZE not implemented\r\n")
        .ExpectAndReply("FEAT\r\n", "211 End\r\n")
        .Expect("PASV\r\n")
        .SendPassiveReply()
        .AcceptData()
        .ExpectAndReply("RETR f.bin\r\n", "150 here\r\n")
        .SendData(bytes)
        .CloseData()
        .Send("226 done\r\n")
        .ExpectAndReply("SIZE f.bin\r\n", "502 SIZE not implemented\r\n")
        .ExpectAndReply("QUIT\r\n", "221 bye\r\n");
    peer.Start();
    const ProgramOutcome run = RunProgram({ "get", "--segments", "4", UrlOf(peer, "", "f.bin") },
                                          { dir.Path(""), dir.Path(""), false, 20000 });
    EXPECT_TRUE(peer.Finish());
    EXPECT_TRUE(peer.Errors().empty()) << testing::PrintToString(peer.Errors());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(testsupport::ReadFile(dir / "f.bin"), bytes);
}

// The first download of a session asks FEAT first; each is compared with
// the server's size.
enum class Session : std::uint8_t { First, Later };
ScriptedPeer& ScriptDownload(ScriptedPeer& peer, const std::string& name, const std::string& bytes,
                             Session session = Session::First)
{
    if (session == Session::First)
        ScriptFeatures(peer);
    return peer.Expect("PASV\r\n")
        .SendPassiveReply()
        .AcceptData()
        .ExpectAndReply("RETR " + name + "\r\n", "150 here\r\n")
        .SendData(bytes)
        .CloseData()
        .Send("226 done\r\n")
        .ExpectAndReply("SIZE " + name + "\r\n", "213 " + std::to_string(bytes.size()) + "\r\n");
}

// A download that the server cuts off leaves what came in NAME.part and the
// NAME that was there before as it was; --resume continues the part file
// and, once it is whole, it becomes NAME with the time MDTM gives.
TEST(CliScripted, ACutDownloadLeavesItsPartForResume)
{
    TempDir dir;
    const std::string bytes = testsupport::BinaryBytes(2000, 5);
    testsupport::WriteFile(dir / "f.bin", "older copy\n");
    {
        ScriptedPeer peer;
        ScriptLogin(peer, "anonymous", "taviro-ftp@");
        peer.PassiveListen();
        peer.ExpectAndReply("FEAT\r\n", "211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n")
            .Expect("PASV\r\n")
            .SendPassiveReply()
            .AcceptData()
            .ExpectAndReply("RETR f.bin\r\n", "150 here\r\n")
            .SendData(bytes.substr(0, 1000))
            .CloseData()
            .Close();
        peer.Start();
        const ProgramOutcome run = RunProgram({ "get", UrlOf(peer, "", "f.bin") },
                                              { dir.Path(""), dir.Path(""), false, 20000 });
        EXPECT_TRUE(peer.Finish());
        EXPECT_EQ(run.exitCode, 5) << run.err;
        EXPECT_EQ(testsupport::ReadFile(dir / "f.bin.part"), bytes.substr(0, 1000));
        EXPECT_EQ(testsupport::ReadFile(dir / "f.bin"), "older copy\n");
    }
    ScriptedPeer peer;
    ScriptLogin(peer, "anonymous", "taviro-ftp@");
    peer.PassiveListen();
    peer.ExpectAndReply("FEAT\r\n", "211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n")
        .Expect("PASV\r\n")
        .SendPassiveReply()
        .AcceptData()
        .ExpectAndReply("SIZE f.bin\r\n", "213 2000\r\n")
        .ExpectAndReply("REST 1000\r\n", "350 Restarting at 1000\r\n")
        .ExpectAndReply("RETR f.bin\r\n", "150 here\r\n")
        .SendData(bytes.substr(1000))
        .CloseData()
        .Send("226 done\r\n")
        .ExpectAndReply("SIZE f.bin\r\n", "213 2000\r\n")
        .ExpectAndReply("MDTM f.bin\r\n", "213 20261213103000\r\n")
        .ExpectAndReply("QUIT\r\n", "221 bye\r\n");
    peer.Start();
    const ProgramOutcome run = RunProgram({ "get", "--resume", UrlOf(peer, "", "f.bin") },
                                          { dir.Path(""), dir.Path(""), false, 20000 });
    EXPECT_TRUE(peer.Finish());
    EXPECT_TRUE(peer.Errors().empty()) << testing::PrintToString(peer.Errors());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(testsupport::ReadFile(dir / "f.bin"), bytes);
    EXPECT_FALSE(testsupport::FileExists(dir / "f.bin.part"));
    struct stat info { };
    ASSERT_EQ(::stat((dir / "f.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1797157800); // 2026-12-13 10:30:00 UTC
}

// A device as the target is written in place: no part file is renamed over
// it, and its time is not set (no MDTM is asked), so /dev/null stays the
// device it is.
TEST(CliScripted, ADownloadIntoADeviceLeavesTheDeviceAsItIs)
{
    TempDir dir;
    const std::string bytes = testsupport::BinaryBytes(3000, 6);
    ScriptedPeer peer;
    ScriptLogin(peer, "anonymous", "taviro-ftp@");
    peer.PassiveListen();
    peer.ExpectAndReply("FEAT\r\n", "211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n");
    ScriptDownload(peer, "f.bin", bytes, Session::Later).ExpectAndReply("QUIT\r\n", "221 bye\r\n");
    peer.Start();
    const ProgramOutcome run = RunProgram({ "get", UrlOf(peer, "", "f.bin"), "-o", "/dev/null" },
                                          { dir.Path(""), dir.Path(""), false, 20000 });
    EXPECT_TRUE(peer.Finish());
    EXPECT_TRUE(peer.Errors().empty()) << testing::PrintToString(peer.Errors());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    struct stat info { };
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_FALSE(testsupport::FileExists("/dev/null.part"));
}

// Two URLs on one server: the second starts from the login directory, which
// PWD named before the first left it; when PWD names none, the second logs
// in afresh instead of guessing.
TEST(CliScripted, EachUrlStartsFromTheLoginDirectory)
{
    for (const bool named : { true, false }) {
        SCOPED_TRACE(named ? "PWD names it" : "PWD names none");
        TempDir dir;
        ScriptedPeer peer;
        ScriptLogin(peer, "anonymous", "taviro-ftp@");
        peer.PassiveListen();
        peer.ExpectAndReply("PWD\r\n", named ? "257 \"/home/x\" is current\r\n" : "257 somewhere\r\n")
            .ExpectAndReply("CWD sub\r\n", "250 ok\r\n");
        ScriptDownload(peer, "a.txt", "first\n");
        if (named) {
            peer.ExpectAndReply("CWD /home/x\r\n", "250 ok\r\n");
        } else {
            peer.ExpectAndReply("QUIT\r\n", "221 bye\r\n").AcceptControl();
            ScriptLogin(peer, "anonymous", "taviro-ftp@");
        }
        ScriptDownload(peer, "b.txt", "second\n", named ? Session::Later : Session::First)
            .ExpectAndReply("QUIT\r\n", "221 bye\r\n");
        peer.Start();
        const ProgramOutcome run = RunProgram(
            { "get", "-o", "-", UrlOf(peer, "", "sub/a.txt"), UrlOf(peer, "", "b.txt") },
            { dir.Path(""), dir.Path(""), false, 20000 });
        EXPECT_TRUE(peer.Finish());
        EXPECT_TRUE(peer.Errors().empty()) << testing::PrintToString(peer.Errors());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "first\nsecond\n");
    }
}

// A refused login is not tried again for the later URLs on that server: a
// second attempt would meet a listener that never greets.
TEST(CliScripted, ARefusedLoginIsNotRepeatedForLaterUrls)
{
    TempDir dir;
    ScriptedPeer peer;
    peer.Send("220 ready\r\n")
        .ExpectAndReply("USER anonymous\r\n", "331 password\r\n")
        .ExpectAndReply("PASS taviro-ftp@\r\n", "530 no anonymous login\r\n")
        .ExpectAndReply("QUIT\r\n", "221 bye\r\n");
    peer.Start();
    const ProgramOutcome run = RunProgram(
        { "--timeout", "3", "get", UrlOf(peer, "", "a.txt"), UrlOf(peer, "", "b.txt"), UrlOf(peer, "", "c.txt") },
        { dir.Path(""), dir.Path(""), false, 20000 });
    EXPECT_TRUE(peer.Finish());
    EXPECT_TRUE(peer.Errors().empty()) << testing::PrintToString(peer.Errors());
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const std::string where = "127.0.0.1:" + std::to_string(peer.Port());
    EXPECT_EQ(run.err, "taviro-ftp: " + where
                           + ": 530 no anonymous login\n"
                             "taviro-ftp: skipped ftp://"
                           + where
                           + "/b.txt: no login to 127.0.0.1\n"
                             "taviro-ftp: skipped ftp://"
                           + where + "/c.txt: no login to 127.0.0.1\n");
}

// Standard input that is a file, a pipe or empty goes up whole, NUL bytes
// included.
TEST(CliScripted, PutSendsStandardInput)
{
    const std::string bytes = "line\r\n\0\xff"s + testsupport::BinaryBytes(100000, 12);
    for (const char* from : { "file", "pipe", "nothing" }) {
        SCOPED_TRACE(from);
        TempDir dir;
        const std::string sent = std::string(from) == "nothing" ? "" : bytes;
        ScriptedPeer peer;
        ScriptLogin(peer, "anonymous", "taviro-ftp@");
        peer.PassiveListen();
        ScriptFeatures(peer)
            .Expect("PASV\r\n")
            .SendPassiveReply()
            .AcceptData()
            .ExpectAndReply("STOR up.bin\r\n", "150 send\r\n")
            .ReceiveData()
            .Send("226 stored\r\n")
            .ExpectAndReply("SIZE up.bin\r\n", "213 " + std::to_string(sent.size()) + "\r\n")
            .ExpectAndReply("QUIT\r\n", "221 bye\r\n");
        peer.Start();
        RunSettings settings { dir.Path(""), dir.Path(""), false, 20000 };
        if (std::string(from) == "file") {
            testsupport::WriteFile(dir / "in.bin", bytes);
            settings.inputFile = dir / "in.bin";
        } else {
            settings.input = sent;
        }
        const ProgramOutcome run = RunProgram({ "put", "-", UrlOf(peer, "", "up.bin") }, settings);
        EXPECT_TRUE(peer.Finish());
        EXPECT_TRUE(peer.Errors().empty()) << testing::PrintToString(peer.Errors());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(testsupport::SameBytes(peer.DataReceived(), sent));
    }
}

// What the server says of the file decides: its checksum where it offers
// one (HASH or an X-command), else its size; a checksum that differs, or
// --verify with none to be had, ends the run with exit 8 and nothing under
// the file's name. -v says which check was made.
TEST(CliScripted, TheServersChecksumDecides)
{
    const std::string bytes = testsupport::BinaryBytes(50000, 4);
    const std::string size = std::to_string(bytes.size());
    struct Row {
        const char* name;
        bool verify;
        std::string features;
        std::string command; // "" when nothing is asked after the transfer
        bool honest;         // the reply carries the right digest
        bool transfers;
        int exitCode;
        const char* shown; // the line -v shows, "" for none
    };
    const Row rows[] = {
        { "hash", false, " HASH SHA-256*\r\n", "HASH f.bin", true, true, 0, "checked: SHA-256" },
        { "lying hash", false, " HASH SHA-256*\r\n", "HASH f.bin", false, true, 8, "" },
        { "x-command", true, " XMD5\r\n", "XMD5 f.bin", true, true, 0, "checked: MD5" },
        { "lying x-command", true, " XMD5\r\n", "XMD5 f.bin", false, true, 8, "" },
        { "size only", false, " SIZE\r\n", "SIZE f.bin", true, true, 0, "checked: size only" },
        { "no hash, --verify", true, " SIZE\r\n", "", true, false, 8, "" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        ScriptedPeer peer;
        ScriptLogin(peer, "anonymous", "taviro-ftp@");
        peer.PassiveListen();
        peer.ExpectAndReply("FEAT\r\n", "211-Features:\r\n" + row.features + "211 End\r\n");
        if (row.transfers)
            peer.Expect("PASV\r\n")
                .SendPassiveReply()
                .AcceptData()
                .ExpectAndReply("RETR f.bin\r\n", "150 here\r\n")
                .SendData(bytes)
                .CloseData()
                .Send("226 done\r\n");
        if (row.command == "HASH f.bin")
            peer.ExpectAndReply(row.command + "\r\n", "213 SHA-256 0-" + size + " "
                                                          + (row.honest ? Sha256Of(bytes) : std::string(64, '0'))
                                                          + " f.bin\r\n");
        else if (row.command == "XMD5 f.bin")
            peer.ExpectAndReply(row.command + "\r\n",
                                "213 " + (row.honest ? Md5Of(bytes) : std::string(32, 'a')) + " f.bin\r\n");
        else if (!row.command.empty())
            peer.ExpectAndReply(row.command + "\r\n", "213 " + size + "\r\n");
        peer.ExpectAndReply("QUIT\r\n", "221 bye\r\n");
        peer.Start();
        std::vector<std::string> args { "-v", "get" };
        if (row.verify)
            args.insert(args.begin(), "--verify");
        args.push_back(UrlOf(peer, "", "f.bin"));
        const ProgramOutcome run = RunProgram(args, { dir.Path(""), dir.Path(""), false, 20000 });
        EXPECT_TRUE(peer.Finish());
        EXPECT_TRUE(peer.Errors().empty()) << testing::PrintToString(peer.Errors());
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
        if (row.exitCode == 0) {
            EXPECT_EQ(testsupport::ReadFile(dir / "f.bin"), bytes);
            EXPECT_TRUE(Has(run.err, std::string("\n") + row.shown + "\n")) << run.err;
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir / "f.bin"));
        }
    }
}

// Standard output bound to a file opened for appending: the download goes
// after what the file held, as any program's output would.
TEST(CliScripted, StandardOutputOpenedForAppendingIsAppendedTo)
{
    TempDir dir;
    testsupport::WriteFile(dir / "log", "kept\n");
    ScriptedPeer peer;
    ScriptLogin(peer, "anonymous", "taviro-ftp@");
    peer.PassiveListen();
    ScriptDownload(peer, "a.txt", "appended\n").ExpectAndReply("QUIT\r\n", "221 bye\r\n");
    peer.Start();
    RunSettings settings { dir.Path(""), dir.Path(""), false, 20000 };
    settings.outputFile = dir / "log";
    const ProgramOutcome run = RunProgram({ "get", "-o", "-", UrlOf(peer, "", "a.txt") }, settings);
    EXPECT_TRUE(peer.Finish());
    EXPECT_TRUE(peer.Errors().empty()) << testing::PrintToString(peer.Errors());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(testsupport::ReadFile(dir / "log"), "kept\nappended\n");
}

// A user without a password, on a terminal: the password is asked for with
// echo off and goes out as typed; the terminal echoes again afterwards.
TEST(CliScripted, APasswordTypedOnTheTerminalIsNeitherEchoedNorShown)
{
    TempDir dir;
    ScriptedPeer peer;
    ScriptLogin(peer, "alice", "typed s3cret").ExpectAndReply("MKD d\r\n", "257 \"/d\" created\r\n");
    peer.ExpectAndReply("QUIT\r\n", "221 bye\r\n");
    peer.Start();
    RunSettings settings { dir.Path(""), dir.Path(""), true, 20000 };
    settings.prompt = "Password for alice@127.0.0.1: ";
    settings.answer = "typed s3cret\n";
    const ProgramOutcome run = RunProgram({ "-v", "mkdir", UrlOf(peer, "alice@", "d") }, settings);
    EXPECT_TRUE(peer.Finish());
    EXPECT_TRUE(peer.Errors().empty()) << testing::PrintToString(peer.Errors());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Has(run.err, "Password for alice@127.0.0.1: ")) << run.err;
    EXPECT_TRUE(Has(run.err, "PASS ****")) << run.err;
    EXPECT_FALSE(Has(run.err, "s3cret")) << run.err;
    EXPECT_TRUE(run.echoOn);
}

// However the prompt ends, nothing is sent and the terminal echoes again:
// a signal ends the program as the signal would, an end of input and no
// terminal at all end it with the reason. The password comes neither from
// an empty PASS nor from a netrc entry without one.
TEST(CliScripted, APromptThatGetsNoPasswordSendsNothing)
{
    // Nothing listens there: a connect would end the run with exit code 3.
    const std::string url = "ftp://127.0.0.1:1/f";
    const struct {
        const char* name;
        bool terminal;
        std::string answer;
        int signal;
        int ignored;
        int code;
        const char* message;
    } cases[] = {
        { "interrupted", true, "", SIGINT, 0, -1, "" },
        { "terminated", true, "", SIGTERM, 0, -1, "" },
        { "end of input", true, "\x04", 0, 0, 2, "taviro-ftp: no password for bob@127.0.0.1: the terminal gave none" },
        { "hang-up ignored, as nohup asks", true, "\x04", SIGHUP, SIGHUP, 2,
          "taviro-ftp: no password for bob@127.0.0.1: the terminal gave none" },
        { "no terminal", false, "", 0, 0, 2,
          "taviro-ftp: no password for bob@127.0.0.1 and no terminal to ask for one: give it with -u USER:PASSWORD, in "
          "the URL or in the netrc file (USER: for an empty one)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        testsupport::WriteFile(dir / "netrc", "machine 127.0.0.1 login bob\n");
        RunSettings settings { dir.Path(""), dir.Path(""), c.terminal, 20000 };
        settings.prompt = c.terminal ? "Password for bob@127.0.0.1: " : "";
        settings.answer = c.answer;
        settings.signalAtPrompt = c.signal;
        settings.ignoredSignal = c.ignored;
        const ProgramOutcome run = RunProgram({ "--netrc-file", dir / "netrc", "--user", "bob", "get", url }, settings);
        EXPECT_EQ(run.exitCode, c.code) << run.err;
        EXPECT_EQ(run.signal, c.code < 0 ? c.signal : 0);
        EXPECT_TRUE(run.echoOn || !c.terminal);
        EXPECT_TRUE(Has(run.err, c.message)) << run.err;
        EXPECT_FALSE(testsupport::FileExists(dir / "f"));
    }
}

} // namespace
