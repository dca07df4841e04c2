// The window against real FTP servers on loopback: connecting, both
// listings, downloads, uploads and the directory and file commands, with
// files compared byte for byte and what the user sees checked in order.

#include "FormTestKit.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace apptest {
namespace {

using testing::Contains;
using testing::IsEmpty;

using RealServer = FormFixture;

// Whether `seen` holds `expected` in this order (other entries between them).
bool InOrder(const Seen& seen, const Seen& expected)
{
    // Each search starts just after the previous match. For example, with seen {a, x, b}, expected
    // {a, b} is found, but {b, a} fails because no a follows the b. An empty expected list gives
    // true.
    auto at = seen.begin();
    for (const std::string& e : expected) {
        at = std::find(at, seen.end(), e);
        if (at == seen.end())
            return false;
        ++at;
    }
    return true;
}

// "1: a", "2: b", ... from line `from` on: the numbers count up from 1.
void ExpectNumberedFromOne(const std::vector<std::string>& lines, std::size_t from, std::size_t count)
{
    // A fatal failure here returns only from this helper. The calling test carries on, but the
    // lines are not indexed past their end.
    ASSERT_LE(from + count, lines.size());
    for (std::size_t i = 0; i < count; ++i) {
        // For example, from 3 and count 2 require lines[3] to start with "1: " and lines[4] with
        // "2: ".
        const std::string prefix = std::to_string(i + 1) + ": ";
        // substr on a shorter line takes what is there, so a short line fails the comparison
        // instead of throwing.
        EXPECT_EQ(lines[from + i].substr(0, prefix.size()), prefix) << lines[from + i];
    }
}

// Connects to each server, repeats the connect, takes both listings and disconnects, checking the
// memo's numbering and the status after each step.
TEST_F(RealServer, ConnectBothListingsAndDisconnect)
{
    for (const testsupport::RealServer& server : testsupport::RealServers()) {
        SCOPED_TRACE(server.Name);
        ASSERT_TRUE(ConnectTo(server)) << Status();
        EXPECT_THAT(Boxes, IsEmpty());

        // A connect while connected changes nothing and shows nothing.
        ClearSeen();
        Click(Ui().BitBtn1);
        EXPECT_THAT(Events, IsEmpty());

        // The memo's lines are counted first, because each listing is added below what is already
        // there.
        const std::size_t before = MemoLines().size();
        Click(Ui().BitBtn14); // names
        const std::vector<std::string> afterNames = MemoLines();
        const std::size_t names = afterNames.size() - before;
        EXPECT_EQ(Status(), "文件夹列表成功！");
        ExpectNumberedFromOne(afterNames, before, names);
        EXPECT_THAT(afterNames, Contains(testing::MatchesRegex("[0-9]+: readme\\.txt")));
        EXPECT_THAT(afterNames, Contains(testing::MatchesRegex("[0-9]+: binary\\.bin")));

        Click(Ui().BitBtn15); // full listing, added below
        const std::vector<std::string> afterFull = MemoLines();
        const std::size_t full = afterFull.size() - afterNames.size();
        EXPECT_EQ(Status(), "获取远程文件列表成功！");
        EXPECT_GE(full, 4u);
        // Numbering starts again at 1 for the second listing, from the line just after the names.
        ExpectNumberedFromOne(afterFull, afterNames.size(), full);
        // std::equal compares only as many lines as afterNames holds, so afterFull may be longer.
        EXPECT_TRUE(std::equal(afterNames.begin(), afterNames.end(), afterFull.begin())) << "earlier lines stay";
        // A line for a regular file (leading '-') of 1024 bytes named binary.bin must appear.
        EXPECT_THAT(afterFull, Contains(testing::MatchesRegex("[0-9]+: -.* 1024 .*binary\\.bin")));
        EXPECT_THAT(Boxes, IsEmpty());

        ClearSeen();
        Click(Ui().BitBtn2);
        // After disconnecting, exactly one thing is shown: this status text.
        EXPECT_EQ(Events, Seen { "status: 断开连接！" });
        EXPECT_FALSE(Ftp().Connected);
    }
}

// Downloads binary.bin over an older local file, then resumes the download from a partial local
// copy, comparing bytes each time.
TEST_F(RealServer, DownloadAndResumedDownload)
{
    TempDir dir;
    for (const testsupport::RealServer& server : testsupport::RealServers()) {
        SCOPED_TRACE(server.Name);
        ASSERT_TRUE(ConnectTo(server));
        // The server's copy, read straight from its root on disk, is the reference for the byte
        // comparisons.
        const std::string remote = testsupport::ReadRootFile(server, "binary.bin");
        ASSERT_EQ(remote.size(), 1024u);
        const std::string local = dir / (server.Name + ".bin");

        // The old local content must be replaced, not appended to; SameBytes fails if any of it
        // remains.
        WriteFile(local, "old contents that the download replaces");
        Type(Ui().RemoteTxt, "binary.bin");
        Type(Ui().LocalTxt, local);
        ClearSeen();
        Click(Ui().BitBtn8);
        EXPECT_TRUE(SameBytes(ReadFile(local), remote));
        EXPECT_EQ(Status(), "操作成功！");
        // Other entries may come between these three; the progress line is checked on its own
        // below.
        EXPECT_TRUE(InOrder(Events, { "status: 开始传输数据...", "status: 正在传输数据...", "status: 操作成功！" }));
        EXPECT_THAT(Events, Contains(testing::MatchesRegex("status: [0-9]+ of [0-9]+")));
        EXPECT_THAT(Boxes, IsEmpty());

        // Resumed from the local file's size.
        WriteFile(local, remote.substr(0, 100));
        ClearSeen();
        // The local file holds the first 100 bytes, so the resume fetches the other 924, after
        // which the whole file must match.
        Click(Ui().BitBtn9);
        EXPECT_TRUE(SameBytes(ReadFile(local), remote));
        EXPECT_EQ(Status(), "操作成功！");
        EXPECT_THAT(Boxes, IsEmpty());

        Click(Ui().BitBtn2);
    }
}

// Uploads with "上传", which appends, resumes uploads from a typed decimal or hexadecimal position,
// and rejects positions that are not integers without sending anything.
TEST_F(RealServer, UploadByAppendingAndResumedUploadWithATypedPosition)
{
    TempDir dir;
    for (const testsupport::RealServer& server : testsupport::RealServers()) {
        SCOPED_TRACE(server.Name);
        ASSERT_TRUE(ConnectTo(server));
        const std::string data = BinaryBytes(300000, 7);
        const std::string local = dir / (server.Name + "-up.bin");
        WriteFile(local, data);

        // "上传" appends: a new name is created, an existing one grows.
        const std::string appended = testsupport::UniqueName("appended");
        Type(Ui().Edit3, local);
        Type(Ui().Edit4, appended);
        ClearSeen();
        Click(Ui().BitBtn11);
        EXPECT_TRUE(SameBytes(testsupport::ReadRootFile(server, appended), data));
        EXPECT_EQ(Status(), "恢复上传成功！");
        EXPECT_TRUE(
            InOrder(Events, { "status: 开始传输数据...", "status: 正在传输数据...", "status: 恢复上传成功！" }));
        // A second press appends the same data again, so the remote file becomes 600000 bytes
        // equal to data + data.
        Click(Ui().BitBtn11);
        EXPECT_TRUE(SameBytes(testsupport::ReadRootFile(server, appended), data + data));

        // "恢复" resumes from the typed position.
        const std::string resumed = testsupport::UniqueName("resumed");
        // The server holds the first 120000 bytes. Position 120000 sends the rest, so the result
        // equals the whole of data.
        testsupport::WriteRootFile(server, resumed, data.substr(0, 120000));
        Type(Ui().Edit4, resumed);
        Type(Ui().PosTxt, "120000");
        ClearSeen();
        Click(Ui().BitBtn12);
        EXPECT_TRUE(SameBytes(testsupport::ReadRootFile(server, resumed), data));
        EXPECT_EQ(Status(), "操作成功！");

        // The same through Button13, reached with the keyboard only, and a
        // hexadecimal position.
        const std::string byKeyboard = testsupport::UniqueName("keyboard");
        // 0x1F4 is 500: the server holds the first 500 bytes, and "$1F4" typed into the position
        // box gives the same offset.
        testsupport::WriteRootFile(server, byKeyboard, data.substr(0, 0x1F4));
        Type(Ui().Edit4, byKeyboard);
        Type(Ui().PosTxt, "$1F4");
        // Edit4's page must be in front and the window active before setting focus or sending keys
        // has any effect.
        ShowPageOf(Ui().Edit4);
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
        Ui().Edit4->setFocus(Qt::TabFocusReason);
        QTest::keyClick(Ui().Edit4, Qt::Key_Tab);
        // If focus landed elsewhere, the Space key would press the wrong control, so the test
        // stops here.
        ASSERT_EQ(QApplication::focusWidget(), Ui().Button13);
        // Space presses the focused button. Button13 lies below its page, so no mouse click could
        // reach it.
        QTest::keyClick(Ui().Button13, Qt::Key_Space);
        EXPECT_TRUE(SameBytes(testsupport::ReadRootFile(server, byKeyboard), data));

        // A position that is not an integer: nothing is sent, nothing shown.
        for (const char* position : { "", "12ab", " " }) {
            // Before each position the remote file is reset to "unchanged", so any write from the
            // rejected press would show.
            SCOPED_TRACE(std::string("position '") + position + "'");
            testsupport::WriteRootFile(server, resumed, "unchanged");
            Type(Ui().PosTxt, position);
            ClearSeen();
            Click(Ui().BitBtn12);
            // Neither a status text nor a box may appear.
            EXPECT_THAT(Events, IsEmpty());
            EXPECT_EQ(testsupport::ReadRootFile(server, resumed), "unchanged");
        }
        // The connection was left as it was: the next command works.
        Type(Ui().DirTxt, "/");
        // Changing to "/" shows that the control connection still answers after the rejected
        // presses.
        Click(Ui().BitBtn16);
        EXPECT_EQ(Status(), "成功跳转到指定目录");

        Click(Ui().BitBtn2);
    }
}

// Runs the store and store-unique commands through their hidden buttons. It checks that the first
// replaces an existing file and that the second makes exactly one new copy under a name the server
// chooses.
TEST_F(RealServer, HiddenButtonsStoreAndStoreUnderAServerChosenName)
{
    TempDir dir;
    for (const testsupport::RealServer& server : testsupport::RealServers()) {
        SCOPED_TRACE(server.Name);
        ASSERT_TRUE(ConnectTo(server));
        // Unique content, so the copy the server names is found by it.
        const std::string data = BinaryBytes(70000, 11) + testsupport::UniqueName("content");
        const std::string local = dir / (server.Name + "-stored.bin");
        WriteFile(local, data);
        const std::string stored = testsupport::UniqueName("stored");
        // The remote file already exists, so Button10 must replace its content; an appending store
        // would leave this text in front.
        testsupport::WriteRootFile(server, stored, "replaced, not appended to");
        Type(Ui().Edit3, local);
        Type(Ui().Edit4, stored);

        // No visible control runs these two; their hidden buttons do.
        Ui().Button10->click();
        EXPECT_TRUE(SameBytes(testsupport::ReadRootFile(server, stored), data));
        EXPECT_EQ(Status(), "操作成功！");

        Ui().Button12->click();
        EXPECT_EQ(Status(), "操作成功！");
        // Counts regular files, other than stored, whose size and content both equal data. Size is
        // compared first, so most files are never read.
        int copies = 0;
        for (const auto& entry : std::filesystem::directory_iterator(server.Root))
            if (entry.is_regular_file() && entry.path().filename() != stored && entry.file_size() == data.size()
                && testsupport::ReadRootFile(server, entry.path().filename().string()) == data)
                ++copies;
        EXPECT_EQ(copies, 1) << "one new file, under a name the server chose";
        EXPECT_THAT(Boxes, IsEmpty());
        Click(Ui().BitBtn2);
    }
}

// Makes a directory, changes into it and back, renames a file, deletes it and removes the
// directory, checking each step on the server's disk.
TEST_F(RealServer, DirectoryAndFileCommands)
{
    for (const testsupport::RealServer& server : testsupport::RealServers()) {
        SCOPED_TRACE(server.Name);
        ASSERT_TRUE(ConnectTo(server));
        const std::string folder = testsupport::UniqueName("folder");
        const std::string before = testsupport::UniqueName("before");
        const std::string after = testsupport::UniqueName("after");
        testsupport::WriteRootFile(server, before, "renamed and deleted");
        const std::filesystem::path root(server.Root);

        Type(Ui().Edit1, folder);
        Click(Ui().BitBtn6);
        EXPECT_EQ(Status(), "成功建立新目录");
        EXPECT_TRUE(std::filesystem::is_directory(root / folder));

        Type(Ui().DirTxt, folder);
        Click(Ui().BitBtn16);
        EXPECT_EQ(Status(), "成功跳转到指定目录");
        // Returning to "/" lets the rename and delete below use names relative to the root.
        Type(Ui().DirTxt, "/");
        Click(Ui().BitBtn16);
        EXPECT_EQ(Status(), "成功跳转到指定目录");

        Type(Ui().Edit8, before);
        Type(Ui().Edit9, after);
        Click(Ui().BitBtn5);
        EXPECT_EQ(Status(), "改名操作成功！");
        EXPECT_EQ(testsupport::ReadRootFile(server, after), "renamed and deleted");
        EXPECT_FALSE(std::filesystem::exists(root / before));

        Type(Ui().Edit5, after);
        Click(Ui().BitBtn4);
        EXPECT_EQ(Status(), "成功删除文件！");
        EXPECT_FALSE(std::filesystem::exists(root / after));

        Type(Ui().Edit2, folder);
        // The folder is still empty, since nothing was stored in it.
        Click(Ui().BitBtn7);
        EXPECT_EQ(Status(), "成功删除文件夹");
        EXPECT_FALSE(std::filesystem::exists(root / folder));

        EXPECT_THAT(Boxes, IsEmpty());
        Click(Ui().BitBtn2);
    }
}

// fill types the row's inputs into the form. button is the object name looked up with findChild.
struct RefusedRow {
    const char* name;
    std::function<void(Ui::TForm1&)> fill;
    const char* button;
    const char* failureText;
    bool errorBox; // not caught: the reply reaches the error report
};

// Runs each refused command on one open connection. It checks the failure text, the error box
// carrying the server's reply where one is expected, and that the connection stays open.
TEST_F(RealServer, RefusedCommandsShowTheFailureTextAndWhereNotCaughtTheReply)
{
    TempDir dir;
    const std::string local = dir / "local.bin";
    // The "make an existing directory" row needs a directory named "sub" in each server's root.
    const RefusedRow rows[] = {
        { "change to a missing directory", [](Ui::TForm1& ui) { ui.DirTxt->setText("no-such-dir"); }, "BitBtn16",
          "跳转目录失败！", true },
        { "make an existing directory", [](Ui::TForm1& ui) { ui.Edit1->setText("sub"); }, "BitBtn6", "建立新目录失败！",
          true },
        { "remove a missing directory", [](Ui::TForm1& ui) { ui.Edit2->setText("no-such-dir"); }, "BitBtn7",
          "删除目录失败！", true },
        { "delete a missing file", [](Ui::TForm1& ui) { ui.Edit5->setText("no-such-file"); }, "BitBtn4",
          "删除文件失败！", true },
        { "rename a missing file",
          [](Ui::TForm1& ui) {
              ui.Edit8->setText("no-such-file");
              ui.Edit9->setText("x");
          },
          "BitBtn5", "文件改名失败！", true },
        { "resume the download of a missing file",
          [&](Ui::TForm1& ui) {
              ui.RemoteTxt->setText("no-such-file");
              ui.LocalTxt->setText(QString::fromStdString(local));
          },
          "BitBtn9", "传输失败！", true },
        { "download a missing file",
          [&](Ui::TForm1& ui) {
              ui.RemoteTxt->setText("no-such-file");
              ui.LocalTxt->setText(QString::fromStdString(local));
          },
          "BitBtn8", "传输失败！", false },
    };
    for (const testsupport::RealServer& server : testsupport::RealServers()) {
        SCOPED_TRACE(server.Name);
        ASSERT_TRUE(ConnectTo(server));
        for (const RefusedRow& row : rows) {
            SCOPED_TRACE(row.name);
            // The local file is rewritten before every row, so both download rows always find an
            // existing local target.
            WriteFile(local, "kept");
            row.fill(Ui());
            ClearSeen();
            Click(Form->findChild<QPushButton*>(row.button));
            EXPECT_EQ(Status(), row.failureText);
            if (row.errorBox) {
                ASSERT_EQ(Boxes.size(), 1u);
                // The reply's first line as the server sent it, line end
                // included, so no period is added.
                EXPECT_THAT(Boxes[0].Text, testing::MatchesRegex("5[0-9][0-9] .*\r\n"));
                EXPECT_EQ(Boxes[0].Icon, app::MessageIcon::Error);
                // The box's entry must be the last event, after the status text.
                EXPECT_EQ(Events.back(), "error: " + Boxes[0].Text) << "the box comes after the failure text";
            } else {
                EXPECT_THAT(Boxes, IsEmpty());
            }
            // Every refused command leaves the connection open, so the next row runs on the same
            // session.
            EXPECT_TRUE(Ftp().Connected);
        }
        Click(Ui().BitBtn2);
    }
}

} // namespace
} // namespace apptest
