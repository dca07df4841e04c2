// Checks of a transfer's data: the checksum the server offers (HASH, or the
// older X-commands in both reply forms), chosen by preference and computed
// while the data moves, else the server's size; a lying server fails the
// transfer as Verification.

#include "ftp/Checksum.h"
#include "support/ftp/FtpTestKit.h"

#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ftptest;
using kivftp::ChooseHash;
using kivftp::Digest;
using kivftp::HashAlgorithm;
using kivftp::HashPlan;
using kivftp::HexInXReply;
using kivftp::ParseHashReply;
using kivftp::TCheckKind;
using kivftp::TChecksumUse;

std::string HexOf(HashAlgorithm algorithm, const std::string& bytes)
{
    Digest digest(algorithm);
    digest.Add(bytes.data(), bytes.size());
    return digest.Hex();
}

// What a call ended with: "ok", "Verification", or another failure with its
// kind's name and message.
std::string KindOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const platform::Exception& e) {
        if (e.Kind() == platform::FailureKind::Verification)
            return "Verification";
        return std::string(platform::FailureKindName(e.Kind())) + ": " + e.Message;
    }
    return "ok";
}

// The published test vectors: the digest is computed, piece by piece, as
// the algorithm's definition says.
TEST(Checksum, DigestsMatchTheirTestVectors)
{
    struct Row {
        HashAlgorithm algorithm;
        const char* hex;
    };
    const Row rows[] = {
        { HashAlgorithm::Sha256, "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225" },
        { HashAlgorithm::Sha512,
          "d9e6762dd1c8eaf6d61b3c6192fc408d4d6d5f1176d0c29169bc24e71c3f274ad27fcd5811b313d681f7e5"
          "5ec02d73d499c95455b6b5bb503acf574fba8ffe85" },
        { HashAlgorithm::Sha1, "f7c3bc1d808e04732adf679965ccc34ca7ae3441" },
        { HashAlgorithm::Md5, "25f9e794323b453885f5181f1b624d0b" },
        { HashAlgorithm::Crc32, "cbf43926" },
    };
    const std::string text = "123456789";
    for (const Row& row : rows) {
        SCOPED_TRACE(kivftp::HashName(row.algorithm));
        Digest digest(row.algorithm);
        digest.Add(text.data(), 4);
        digest.Add(text.data() + 4, text.size() - 4);
        EXPECT_EQ(digest.Hex(), row.hex);
    }
}

// SHA-256 before SHA-512, SHA-1, MD5 and CRC32; HASH before the X-commands;
// OPTS HASH only when the choice is not the server's current one.
TEST(Checksum, ChoosesTheBestOffered)
{
    struct Row {
        std::vector<std::string> features;
        HashPlan::Via via;
        HashAlgorithm algorithm;
        const char* command;
        bool selectFirst;
    };
    const Row rows[] = {
        { { "SIZE", "HASH SHA-1*;SHA-256;MD5" }, HashPlan::Via::Hash, HashAlgorithm::Sha256, "HASH", true },
        { { "HASH SHA-256*;SHA-512" }, HashPlan::Via::Hash, HashAlgorithm::Sha256, "HASH", false },
        { { "hash md5;crc32*" }, HashPlan::Via::Hash, HashAlgorithm::Md5, "HASH", true },
        { { "HASH SHA-384*;CRC32" }, HashPlan::Via::Hash, HashAlgorithm::Crc32, "HASH", true },
        { { "XCRC", "XMD5", "HASH SHA-1*" }, HashPlan::Via::Hash, HashAlgorithm::Sha1, "HASH", false },
        { { "XCRC", "XSHA1", "XMD5" }, HashPlan::Via::XCommand, HashAlgorithm::Sha1, "XSHA1", false },
        { { "XSHA512", "XSHA256" }, HashPlan::Via::XCommand, HashAlgorithm::Sha256, "XSHA256", false },
        { { "HASH SHA-384*" }, HashPlan::Via::None, HashAlgorithm::Sha256, "", false },
        { { "MDTM", "XSHA" }, HashPlan::Via::None, HashAlgorithm::Sha256, "", false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.features));
        const HashPlan plan = ChooseHash(row.features);
        EXPECT_EQ(plan.via, row.via);
        EXPECT_EQ(plan.command, row.command);
        if (row.via != HashPlan::Via::None) {
            EXPECT_EQ(plan.algorithm, row.algorithm);
            EXPECT_EQ(plan.selectFirst, row.selectFirst);
        }
    }
}

TEST(Checksum, ReadsBothReplyForms)
{
    const std::optional<kivftp::HashReply> hash = ParseHashReply("213 SHA-256 0-1234 ABCdef01 my file.txt\r\n");
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(hash->algorithm, "SHA-256");
    EXPECT_EQ(hash->rangeStart, 0);
    EXPECT_EQ(hash->rangeEnd, 1234);
    EXPECT_EQ(hash->hex, "abcdef01");
    for (const char* bad : { "213 SHA-256 abcdef01 f\r\n", "550 SHA-256 0-1 ab f\r\n", "213 SHA-256 0- ab f\r\n",
                             "213 SHA-256 0-1 xyz f\r\n", "213 SHA-256\r\n" })
        EXPECT_FALSE(ParseHashReply(bad).has_value()) << bad;

    struct Row {
        const char* reply;
        const char* hex;
    };
    const std::string md5 = "25f9e794323b453885f5181f1b624d0b";
    const Row rows[] = {
        { "213 25F9E794323B453885F5181F1B624D0B\r\n", "25f9e794323b453885f5181f1b624d0b" },
        { "213 25f9e794323b453885f5181f1b624d0b nine.txt\r\n", "25f9e794323b453885f5181f1b624d0b" },
        { "213 nine.txt 25f9e794323b453885f5181f1b624d0b\r\n", "25f9e794323b453885f5181f1b624d0b" },
        { "213 a b c 25f9e794323b453885f5181f1b624d0b\r\n", "25f9e794323b453885f5181f1b624d0b" },
        { "213 25f9e794\r\n", "" },
        { "550 25f9e794323b453885f5181f1b624d0b\r\n", "" },
        { "213 \r\n", "" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(HexInXReply(row.reply, 32), row.hex) << row.reply;
}

// One download of `bytes` with Checksums set: FEAT lists `features`, the
// script between FEAT and PASV and after the final reply are the row's.
struct CheckCase {
    const char* name;
    TChecksumUse use;
    std::string features;            // FEAT's lines, " HASH SHA-256*\r\n"
    std::vector<std::string> select; // command, reply, ... before PASV
    std::vector<std::string> after;  // command, reply, ... after the 226
    std::string kind;                // "ok" or the failure's kind
    TCheckKind check;
    std::string algorithm;
    bool transfers = true; // false: it fails before PASV
};

void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kBytes = BinaryBytes(70000, 3);
const std::string kSize = std::to_string(kBytes.size());

class Checks : public WireTest, public testing::WithParamInterface<CheckCase> { };

TEST_P(Checks, DownloadIsCheckedAsTheServerOffers)
{
    const CheckCase& c = GetParam();
    peer.PassiveListen();
    ScriptLogin(peer).ExpectAndReply("FEAT\r\n", "211-Features:\r\n" + c.features + "211 End\r\n");
    for (std::size_t i = 0; i + 1 < c.select.size(); i += 2)
        peer.ExpectAndReply(c.select[i] + "\r\n", c.select[i + 1]);
    if (c.transfers) {
        peer.Expect("PASV\r\n")
            .SendPassiveReply()
            .AcceptData()
            .ExpectAndReply("RETR a.bin\r\n", "150 Opening\r\n")
            .SendData(kBytes)
            .CloseData()
            .Send("226 Transfer complete.\r\n");
        for (std::size_t i = 0; i + 1 < c.after.size(); i += 2)
            peer.ExpectAndReply(c.after[i] + "\r\n", c.after[i + 1]);
    }
    peer.ExpectAndReply("NOOP\r\n", "200 ok\r\n");
    Connect();
    ftp.Passive = true;
    ftp.Checksums = c.use;
    {
        ClientWatchdog dog(ftp);
        EXPECT_EQ(KindOf([&] { ftp.Download("a.bin", dir.Path("a.bin")); }), c.kind);
        ftp.DoCommand("NOOP"); // the session is still in step
    }
    ExpectScriptRan();
    EXPECT_EQ(ftp.LastCheck().Kind, c.check);
    EXPECT_EQ(ftp.LastCheck().Algorithm, c.algorithm);
}

const std::string kSha256 = HexOf(HashAlgorithm::Sha256, kBytes);
const std::string kSha512 = HexOf(HashAlgorithm::Sha512, kBytes);
const std::string kSha1 = HexOf(HashAlgorithm::Sha1, kBytes);
const std::string kMd5 = HexOf(HashAlgorithm::Md5, kBytes);
const std::string kCrc = HexOf(HashAlgorithm::Crc32, kBytes);
const std::string kLast = std::to_string(kBytes.size() - 1);

std::string HashReplyOf(const std::string& name, const std::string& range, const std::string& hex)
{
    return "213 " + name + " " + range + " " + hex + " a.bin\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Servers, Checks,
    testing::Values(
        CheckCase { "HashCurrent",
                    TChecksumUse::WhereOffered,
                    " HASH SHA-256*;MD5\r\n",
                    {},
                    { "HASH a.bin", HashReplyOf("SHA-256", "0-" + kSize, kSha256) },
                    "ok",
                    TCheckKind::Hash,
                    "SHA-256" },
        // The range's end names the last byte here, not the one after it.
        CheckCase { "HashSelected",
                    TChecksumUse::WhereOffered,
                    " HASH SHA-1*;SHA-512\r\n",
                    { "OPTS HASH SHA-512", "200 SHA-512\r\n" },
                    { "HASH a.bin", HashReplyOf("SHA-512", "0-" + kLast, kSha512) },
                    "ok",
                    TCheckKind::Hash,
                    "SHA-512" },
        CheckCase { "HashSelectionRefused",
                    TChecksumUse::WhereOffered,
                    " HASH MD5*;SHA-256\r\n",
                    { "OPTS HASH SHA-256", "501 no\r\n" },
                    { "HASH a.bin", HashReplyOf("MD5", "0-" + kSize, kMd5) },
                    "ok",
                    TCheckKind::Hash,
                    "MD5" },
        CheckCase { "XCommandHexAlone",
                    TChecksumUse::Required,
                    " XCRC\r\n XSHA1\r\n",
                    {},
                    { "XSHA1 a.bin", "213 " + kSha1 + "\r\n" },
                    "ok",
                    TCheckKind::Hash,
                    "SHA-1" },
        CheckCase { "XCommandNameFirst",
                    TChecksumUse::WhereOffered,
                    " XMD5\r\n",
                    {},
                    { "XMD5 a.bin", "213 a.bin " + kMd5 + "\r\n" },
                    "ok",
                    TCheckKind::Hash,
                    "MD5" },
        CheckCase { "XCommandNameAfter",
                    TChecksumUse::WhereOffered,
                    " XCRC\r\n",
                    {},
                    { "XCRC a.bin", "213 " + kCrc + " a.bin\r\n" },
                    "ok",
                    TCheckKind::Hash,
                    "CRC32" },
        CheckCase { "LyingHash",
                    TChecksumUse::WhereOffered,
                    " HASH SHA-256*\r\n",
                    {},
                    { "HASH a.bin", HashReplyOf("SHA-256", "0-" + kSize, kSha512.substr(0, 64)) },
                    "Verification",
                    TCheckKind::None,
                    "" },
        CheckCase { "LyingXCommand",
                    TChecksumUse::WhereOffered,
                    " XSHA256\r\n",
                    {},
                    { "XSHA256 a.bin", "213 " + kSha512.substr(0, 64) + "\r\n" },
                    "Verification",
                    TCheckKind::None,
                    "" },
        CheckCase { "HashOfAnotherLength",
                    TChecksumUse::WhereOffered,
                    " HASH SHA-256*\r\n",
                    {},
                    { "HASH a.bin", HashReplyOf("SHA-256", "0-100", kSha256) },
                    "Verification",
                    TCheckKind::None,
                    "" },
        CheckCase { "HashOfAnotherAlgorithm",
                    TChecksumUse::WhereOffered,
                    " HASH SHA-256*\r\n",
                    {},
                    { "HASH a.bin", HashReplyOf("SHA-1", "0-" + kSize, kSha1) },
                    "Verification",
                    TCheckKind::None,
                    "" },
        CheckCase { "HashRefusedSizeInstead",
                    TChecksumUse::WhereOffered,
                    " HASH SHA-256*\r\n",
                    {},
                    { "HASH a.bin", "550 Busy\r\n", "SIZE a.bin", "213 " + kSize + "\r\n" },
                    "ok",
                    TCheckKind::Size,
                    "" },
        CheckCase { "HashRefusedRequired",
                    TChecksumUse::Required,
                    " HASH SHA-256*\r\n",
                    {},
                    { "HASH a.bin", "550 Busy\r\n" },
                    "Verification",
                    TCheckKind::None,
                    "" },
        CheckCase { "NoHashSize",
                    TChecksumUse::WhereOffered,
                    " SIZE\r\n",
                    {},
                    { "SIZE a.bin", "213 " + kSize + "\r\n" },
                    "ok",
                    TCheckKind::Size,
                    "" },
        CheckCase { "NoHashOtherSize",
                    TChecksumUse::WhereOffered,
                    " SIZE\r\n",
                    {},
                    { "SIZE a.bin", "213 9\r\n" },
                    "Verification",
                    TCheckKind::None,
                    "" },
        CheckCase { "NoHashNoSize",
                    TChecksumUse::WhereOffered,
                    " MDTM\r\n",
                    {},
                    { "SIZE a.bin", "550 No\r\n" },
                    "ok",
                    TCheckKind::None,
                    "" },
        CheckCase {
            "HashOnlyWhereOffered", TChecksumUse::HashWhereOffered, " SIZE\r\n", {}, {}, "ok", TCheckKind::None, "" },
        CheckCase { "NoHashRequired",
                    TChecksumUse::Required,
                    " SIZE\r\n",
                    {},
                    {},
                    "Verification",
                    TCheckKind::None,
                    "",
                    false }),
    [](const testing::TestParamInfo<CheckCase>& row) { return std::string(row.param.name); });

// Each direction compares the whole file: a resumed one puts its local part
// into the checksum first. A server whose checksum differs fails each.
TEST_F(WireTest, EveryDirectionComparesTheWholeFile)
{
    const std::string bytes = BinaryBytes(90000, 5);
    const std::string size = std::to_string(bytes.size());
    enum class Way { Download, DownloadRestore, Upload, UploadRestore };
    peer.PassiveListen();
    ScriptLogin(peer).ExpectAndReply("FEAT\r\n", "211-Features:\r\n HASH SHA-256*\r\n211 End\r\n");
    struct Row {
        Way way;
        bool lying;
    };
    std::vector<Row> rows;
    for (const Way way : { Way::Download, Way::DownloadRestore, Way::Upload, Way::UploadRestore })
        for (const bool lying : { false, true })
            rows.push_back({ way, lying });
    const std::size_t offset = 30000;
    for (const Row& row : rows) {
        peer.Expect("PASV\r\n").SendPassiveReply().AcceptData();
        const bool resumed = row.way == Way::DownloadRestore || row.way == Way::UploadRestore;
        if (resumed)
            peer.ExpectAndReply("SIZE f\r\n", "213 " + (row.way == Way::DownloadRestore ? size : "30000") + "\r\n")
                .ExpectAndReply("REST 30000\r\n", "350 ok\r\n");
        if (row.way == Way::Download || row.way == Way::DownloadRestore)
            peer.ExpectAndReply("RETR f\r\n", "150 go\r\n")
                .SendData(resumed ? bytes.substr(offset) : bytes)
                .CloseData()
                .Send("226 done\r\n");
        else
            peer.ExpectAndReply("STOR f\r\n", "150 go\r\n").ReceiveData().Send("226 done\r\n");
        if (row.way == Way::UploadRestore)
            peer.ExpectAndReply("SIZE f\r\n", "213 " + size + "\r\n");
        const std::string hex = row.lying ? std::string(64, '0') : HexOf(HashAlgorithm::Sha256, bytes);
        peer.ExpectAndReply("HASH f\r\n", "213 SHA-256 0-" + size + " " + hex + " f\r\n");
    }
    Connect();
    ftp.Passive = true;
    ftp.Checksums = TChecksumUse::WhereOffered;
    const std::string local = dir.Path("f");
    ClientWatchdog dog(ftp, 30000);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(static_cast<int>(row.way)) + (row.lying ? " lying" : ""));
        const std::string expected = row.lying ? "Verification" : "ok";
        switch (row.way) {
        case Way::Download:
            EXPECT_EQ(KindOf([&] { ftp.Download("f", local); }), expected);
            break;
        case Way::DownloadRestore:
            WriteFile(local, bytes.substr(0, offset));
            EXPECT_EQ(KindOf([&] { ftp.DownloadRestore("f", local); }), expected);
            break;
        case Way::Upload:
            WriteFile(local, bytes);
            EXPECT_EQ(KindOf([&] { ftp.Upload(local, "f"); }), expected);
            break;
        case Way::UploadRestore:
            WriteFile(local, bytes);
            EXPECT_EQ(KindOf([&] { ftp.UploadRestore(local, "f", offset); }), expected);
            break;
        }
        EXPECT_EQ(ftp.LastCheck().Kind, row.lying ? TCheckKind::None : TCheckKind::Hash);
    }
    ExpectScriptRan();
}

// Checked by its size alone, a download's bytes are counted as the data
// socket received them, no hook seeing them: a resumed one adds its local
// part, and a size that differs from the whole fails.
TEST_F(WireTest, ADownloadCheckedBySizeCountsTheLocalPartAndTheBytesReceived)
{
    const std::string bytes = BinaryBytes(90000, 6);
    const std::string size = std::to_string(bytes.size());
    const std::size_t offset = 30000;
    struct Row {
        const char* name;
        bool resumed;
        std::string sizeAfter; // the server's word on the file afterwards
        std::string kind;
    };
    const Row rows[] = {
        { "whole", false, size, "ok" },
        { "whole, other size", false, "89999", "Verification" },
        { "resumed", true, size, "ok" },
        { "resumed, other size", true, "90001", "Verification" },
    };
    peer.PassiveListen();
    ScriptLogin(peer).ExpectAndReply("FEAT\r\n", "211-Features:\r\n SIZE\r\n211 End\r\n");
    for (const Row& row : rows) {
        peer.Expect("PASV\r\n").SendPassiveReply().AcceptData();
        if (row.resumed)
            peer.ExpectAndReply("SIZE f\r\n", "213 " + size + "\r\n").ExpectAndReply("REST 30000\r\n", "350 ok\r\n");
        peer.ExpectAndReply("RETR f\r\n", "150 go\r\n")
            .SendData(row.resumed ? bytes.substr(offset) : bytes)
            .CloseData()
            .Send("226 done\r\n")
            .ExpectAndReply("SIZE f\r\n", "213 " + row.sizeAfter + "\r\n");
    }
    Connect();
    ftp.Passive = true;
    ftp.Checksums = TChecksumUse::WhereOffered;
    const std::string local = dir.Path("f");
    ClientWatchdog dog(ftp, 30000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.resumed) {
            WriteFile(local, bytes.substr(0, offset));
            EXPECT_EQ(KindOf([&] { ftp.DownloadRestore("f", local); }), row.kind);
        } else {
            EXPECT_EQ(KindOf([&] { ftp.Download("f", local); }), row.kind);
        }
        EXPECT_EQ(ftp.LastCheck().Kind, row.kind == "ok" ? TCheckKind::Size : TCheckKind::None);
        EXPECT_TRUE(SameBytes(ReadFile(local), bytes));
    }
    ExpectScriptRan();
}

} // namespace
