// Listings as entries on the wire: MLSD with the facts asked for, LIST where
// MLSD is missing or refused, a Windows server's form, refusals that never
// pass for an empty directory, and one entry by MLST or SIZE, MDTM and CWD.

#include "ftp/ListingParsers.h"
#include "support/ftp/FtpTestKit.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace {

using namespace ftptest;
using kivftp::EntryType;
using kivftp::RemoteEntry;
using testing::ElementsAre;

const std::string kFeaturesWithMlst = "211-Features:\r\n MDTM\r\n MLST type*;size;modify*;perm;unique*;\r\n"
                                      " SIZE\r\n211 End\r\n";
const std::string kFeaturesWithoutMlst = "211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n";

// One passive listing command that sends `data` and ends with `finalReply`.
void ScriptPassiveListing(ScriptedPeer& peer, const std::string& command, const std::string& data,
                          const std::string& finalReply = "226 Transfer complete.\r\n")
{
    peer.PassiveListen();
    peer.Expect("PASV\r\n")
        .SendPassiveReply()
        .AcceptData()
        .ExpectAndReply(command + "\r\n", "150 Opening data connection.\r\n")
        .SendData(data)
        .CloseData()
        .Send(finalReply);
}

// "file readme.txt 35 2024-12-03T12:00:00Z"
std::vector<std::string> Described(const std::vector<RemoteEntry>& entries)
{
    static const char* const kTypes[] = { "unknown", "file", "dir", "link", "other" };
    std::vector<std::string> out;
    for (const RemoteEntry& e : entries)
        out.push_back(std::string(kTypes[static_cast<int>(e.Type)]) + " " + e.Name + " " + std::to_string(e.Size) + " "
                      + kivftp::IsoTime(e.Modified));
    return out;
}

// MLSD where FEAT lists MLST; OPTS MLST asks once for the needed facts that
// are known but not sent; the directory itself and its parent give no
// entry; a name with blanks goes out as it is; OnListItem stays silent.
TEST_F(WireTest, EntriesByMlsdWithTheFactsNeeded)
{
    ScriptLogin(peer)
        .ExpectAndReply("FEAT\r\n", kFeaturesWithMlst)
        .ExpectAndReply("OPTS MLST type;size;modify;perm;\r\n", "200 MLST OPTS type;size;modify;perm;\r\n");
    ScriptPassiveListing(peer, "MLSD my dir",
                         "type=cdir;modify=20241203120000; /my dir\r\n"
                         "type=pdir;modify=20241203120000; /\r\n"
                         "type=file;size=35;modify=20241203120000;perm=r; read me.txt\r\n"
                         "type=dir;modify=20241203120001;perm=el; sub dir\r\n");
    ScriptPassiveListing(peer, "MLSD", "");
    Connect();
    ftp.Passive = true;
    {
        ClientWatchdog dog(ftp);
        std::vector<RemoteEntry> entries;
        EXPECT_EQ(Outcome([&] { entries = ftp.ListEntries("my dir"); }), "ok");
        EXPECT_THAT(Described(entries),
                    ElementsAre("file read me.txt 35 2024-12-03T12:00:00Z", "dir sub dir -1 2024-12-03T12:00:01Z"));
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].Permissions, "r");
        EXPECT_EQ(entries[0].Raw, "type=file;size=35;modify=20241203120000;perm=r; read me.txt");
        // An empty directory is an empty result, not a failure.
        EXPECT_EQ(Outcome([&] { entries = ftp.ListEntries(); }), "ok");
        EXPECT_TRUE(entries.empty());
    }
    ExpectScriptRan();
    EXPECT_EQ(Sent(), "FEAT\r\nOPTS MLST type;size;modify;perm;\r\nPASV\r\nMLSD my dir\r\nPASV\r\nMLSD\r\n");
    EXPECT_THAT(log.Events(), ElementsAre("OnTransactionStart", "OnTransactionStop", "OnSuccess(4)",
                                          "OnTransactionStart", "OnTransactionStop", "OnSuccess(4)"));
}

// A server that lists MLST but does not know MLSD: LIST takes over, and
// the session asks LIST from then on. A refusal other than "unknown" is
// the listing's failure.
TEST_F(WireTest, EntriesFallBackToListWhenMlsdIsUnknown)
{
    ScriptLogin(peer).ExpectAndReply("FEAT\r\n", "211-Features:\r\n MLST type*;size*;modify*;perm*;\r\n211 End\r\n");
    peer.PassiveListen();
    peer.Expect("PASV\r\n").SendPassiveReply().AcceptData().ExpectAndReply("MLSD\r\n", "500 Unknown command.\r\n");
    ScriptPassiveListing(peer, "LIST",
                         "total 8\r\n"
                         "-rw-r--r--    1 102      105          1024 Mar 03  2024 binary.bin\r\n"
                         "drwxr-xr-x    2 0        0            4096 Mar 03  2024 my dir\r\n");
    ScriptPassiveListing(peer, "LIST sub", "", "550 Failed to open directory.\r\n");
    Connect();
    ftp.Passive = true;
    {
        ClientWatchdog dog(ftp);
        std::vector<RemoteEntry> entries;
        EXPECT_EQ(Outcome([&] { entries = ftp.ListEntries(); }), "ok");
        EXPECT_THAT(Described(entries),
                    ElementsAre("file binary.bin 1024 2024-03-03T00:00:00", "dir my dir 4096 2024-03-03T00:00:00"));
        EXPECT_EQ(Outcome([&] { ftp.ListEntries("sub"); }), "FTPException: 550 Failed to open directory.\r\n");
    }
    ExpectScriptRan();
    EXPECT_EQ(Sent(), "FEAT\r\nPASV\r\nMLSD\r\nPASV\r\nLIST\r\nPASV\r\nLIST sub\r\n");
}

// A Windows server's listing, and the refusals of a listing: none passes
// for an empty directory, even with an OnFailure handler that takes every
// failure, and none is offered to it.
TEST_F(WireTest, EntriesOfAWindowsServerAndTheirRefusals)
{
    ScriptLogin(peer).ExpectAndReply("FEAT\r\n", kFeaturesWithoutMlst);
    peer.PassiveListen();
    ScriptPassiveListing(peer, "LIST",
                         "01-05-24  09:52AM       <DIR>          My Documents\r\n"
                         "12-31-23  11:59PM                 1234 file AM.txt\r\n"
                         "01-05-2024  21:52                   12  leading.txt\r\n"
                         "Volume in drive C has no label\r\n");
    // Refused at once, refused after the data (451), and an unknown LIST.
    peer.Expect("PASV\r\n").SendPassiveReply().AcceptData().ExpectAndReply("LIST gone\r\n", "550 No such file.\r\n");
    ScriptPassiveListing(peer, "LIST", "12-31-23  11:59PM  1 partial\r\n", "451 Local error in processing.\r\n");
    peer.Expect("PASV\r\n").SendPassiveReply().AcceptData().ExpectAndReply("LIST\r\n", "502 Not implemented.\r\n");
    Connect();
    ftp.Passive = true;
    ftp.OnFailure = [&](bool& handled, TCmdType c) {
        log.entries.push_back("OnFailure(" + std::to_string(Code(c)) + ")");
        handled = true;
    };
    {
        ClientWatchdog dog(ftp);
        std::vector<RemoteEntry> entries;
        EXPECT_EQ(Outcome([&] { entries = ftp.ListEntries(); }), "ok");
        EXPECT_THAT(Described(entries),
                    ElementsAre("dir My Documents -1 2024-01-05T09:52:00", "file file AM.txt 1234 2023-12-31T23:59:00",
                                "file  leading.txt 12 2024-01-05T21:52:00", "unknown  -1 "));
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_EQ(entries[3].Raw, "Volume in drive C has no label");
        EXPECT_EQ(entries[1].Modified.Zone, kivftp::TimeZoneKind::ServerLocal);
        EXPECT_EQ(Outcome([&] { ftp.ListEntries("gone"); }), "FTPException: 550 No such file.\r\n");
        EXPECT_EQ(Outcome([&] { ftp.ListEntries(); }), "FTPException: 451 Local error in processing.\r\n");
        EXPECT_EQ(Outcome([&] { ftp.ListEntries(); }), "FTPException: 502 Not implemented.\r\n");
    }
    ExpectScriptRan();
    EXPECT_FALSE(log.Has("OnFailure(4)"));
    EXPECT_EQ(Sent(), "FEAT\r\nPASV\r\nLIST\r\nPASV\r\nLIST gone\r\nPASV\r\nLIST\r\nPASV\r\nLIST\r\n");
}

// One entry: by MLST where it is offered, else by SIZE and MDTM for a file,
// and for a directory by a CWD into it and back to where PWD says.
TEST_F(WireTest, EntryOfOnePath)
{
    ScriptLogin(peer)
        .ExpectAndReply("FEAT\r\n", "211-Features:\r\n MLST type*;size*;modify*;perm*;\r\n211 End\r\n")
        .ExpectAndReply("MLST pub/read me.txt\r\n", "250-Listing pub/read me.txt\r\n"
                                                    " type=file;size=35;modify=20241203120000; /pub/read me.txt\r\n"
                                                    "250 End\r\n")
        .ExpectAndReply("MLST gone\r\n", "550 No such file.\r\n");
    Connect();
    {
        ClientWatchdog dog(ftp);
        RemoteEntry entry;
        EXPECT_EQ(Outcome([&] { entry = ftp.EntryOf("pub/read me.txt"); }), "ok");
        EXPECT_THAT(Described({ entry }), ElementsAre("file /pub/read me.txt 35 2024-12-03T12:00:00Z"));
        EXPECT_EQ(Outcome([&] { ftp.EntryOf("gone"); }), "FTPException: 550 No such file.\r\n");
    }
    ExpectScriptRan();
}

TEST_F(WireTest, EntryOfOnePathWithoutMlst)
{
    ScriptLogin(peer)
        .ExpectAndReply("FEAT\r\n", kFeaturesWithoutMlst)
        .ExpectAndReply("SIZE a file\r\n", "213 35\r\n")
        .ExpectAndReply("MDTM a file\r\n", "213 20241203120000\r\n")
        .ExpectAndReply("SIZE my dir\r\n", "550 Could not get file size.\r\n")
        .ExpectAndReply("MDTM my dir\r\n", "550 Could not get file modification time.\r\n")
        .ExpectAndReply("PWD\r\n", "257 \"/home/a b\" is the current directory\r\n")
        .ExpectAndReply("CWD my dir\r\n", "250 Directory successfully changed.\r\n")
        .ExpectAndReply("CWD /home/a b\r\n", "250 Directory successfully changed.\r\n")
        .ExpectAndReply("SIZE gone\r\n", "550 Could not get file size.\r\n")
        .ExpectAndReply("MDTM gone\r\n", "550 Could not get file modification time.\r\n")
        .ExpectAndReply("PWD\r\n", "257 \"/home/a b\" is the current directory\r\n")
        .ExpectAndReply("CWD gone\r\n", "550 Failed to change directory.\r\n");
    Connect();
    {
        ClientWatchdog dog(ftp);
        RemoteEntry entry;
        EXPECT_EQ(Outcome([&] { entry = ftp.EntryOf("a file"); }), "ok");
        EXPECT_THAT(Described({ entry }), ElementsAre("file a file 35 2024-12-03T12:00:00Z"));
        EXPECT_EQ(Outcome([&] { entry = ftp.EntryOf("my dir"); }), "ok");
        EXPECT_THAT(Described({ entry }), ElementsAre("dir my dir -1 "));
        EXPECT_EQ(Outcome([&] { ftp.EntryOf("gone"); }), "FTPException: 550 Failed to change directory.\r\n");
    }
    ExpectScriptRan();
}

// A silent data connection ends an entries listing as it ends List: after
// TimeOut, with the session closed, since the server's late answer to LIST
// could come at any time.
TEST_F(WireTest, EntriesListingEndsOnSilence)
{
    ScriptLogin(peer).ExpectAndReply("FEAT\r\n", kFeaturesWithoutMlst);
    peer.PassiveListen();
    peer.Expect("PASV\r\n")
        .SendPassiveReply()
        .AcceptData()
        .ExpectAndReply("LIST\r\n", "150 Opening data connection.\r\n")
        .SendData("-rw-r--r-- 1 u g 1 Jan 5 2020 x\r\n")
        .Sleep(1500)
        .CloseData();
    Connect();
    ftp.TimeOut = 300;
    ftp.Passive = true;
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(Outcome([&] { ftp.ListEntries(); }), "EAbortError: Socket readln aborted");
    }
    EXPECT_FALSE(ftp.Connected);
    ExpectScriptRan();
    EXPECT_EQ(ftp.DataSocket(), nullptr);
}

} // namespace
