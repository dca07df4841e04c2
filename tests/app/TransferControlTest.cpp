// Pressing buttons while a transfer runs: the abort buttons, closing the
// window (its close query aborts) and the exit button (which does not).
// Each action is queued when the first progress text shows, so it runs
// nested inside the transfer, from the pump the transfer turns while it waits.

#include "FormTestKit.h"

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QTimer>

namespace apptest {
namespace {

using testing::IsEmpty;

// 48 × 1024 × 1024 = 50,331,648 bytes; the abort and close tests expect fewer than this many bytes
// to arrive.
constexpr std::size_t kLarge = 48u * 1024u * 1024u;

struct TransferControl : FormFixture {
    // Runs `action` once, queued, when the status bar first shows progress.
    void OnFirstProgress(std::function<void()> action)
    {
        // The flag is shared by every copy of the lambda, so the action is queued once even though
        // the connection stays in place for later messages.
        auto fired = std::make_shared<bool>(false);
        QObject::connect(Ui().StatusBar1, &QStatusBar::messageChanged, Form.get(),
                         [this, fired, action](const QString& text) {
                             // Only progress text contains " of "; other status messages are
                             // skipped.
                             if (*fired || !text.contains(" of "))
                                 return;
                             *fired = true;
                             progressSeen = true;
                             // A zero-delay single shot runs the action from the event pump the
                             // transfer turns, not from inside the messageChanged emission.
                             QTimer::singleShot(0, Form.get(), action);
                         });
    }

    // Tests check this to know the action was queued at all, since a transfer that ended before
    // any progress would otherwise pass unnoticed.
    bool progressSeen = false;
    TempDir dir;
};

TEST_F(TransferControl, AbortButtonsEndTheRunningTransfer)
{
    struct Row {
        const char* name;
        bool download;
        const char* abortButton;
    };
    const Row rows[] = {
        { "download page's 中止", true, "BitBtn10" },
        { "upload page's 中止", false, "BitBtn13" },
    };
    const std::string big = BinaryBytes(kLarge, 3);
    for (const testsupport::RealServer& server : testsupport::RealServers()) {
        SCOPED_TRACE(server.Name);
        ASSERT_TRUE(ConnectTo(server));
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // Reset per row, as the fixture field is shared by both rows.
            progressSeen = false;
            auto* abort = Form->findChild<QPushButton*>(row.abortButton);
            OnFirstProgress([this, abort] { QTest::mouseClick(abort, Qt::LeftButton); });
            const std::string name = testsupport::UniqueName("aborted");
            const std::string local = dir / name;
            ClearSeen();
            if (row.download) {
                testsupport::WriteRootFile(server, name, big);
                Type(Ui().RemoteTxt, name);
                Type(Ui().LocalTxt, local);
                Click(Ui().BitBtn8);
                // A local file shorter than the remote one shows the download stopped early.
                EXPECT_LT(ReadFile(local).size(), big.size());
            } else {
                WriteFile(local, big);
                Type(Ui().Edit3, local);
                Type(Ui().Edit4, name);
                Click(Ui().BitBtn11);
                EXPECT_LT(testsupport::ReadRootFile(server, name).size(), big.size());
            }
            EXPECT_TRUE(progressSeen);
            EXPECT_NE(Status(), row.download ? "操作成功！" : "恢复上传成功！");
            EXPECT_THAT(Boxes, IsEmpty()) << "both handlers drop the abort's exception";
            // Removes every connection from messageChanged to Form, so the next row's handler is
            // the only one.
            QObject::disconnect(Ui().StatusBar1, &QStatusBar::messageChanged, Form.get(), nullptr);

            // The window goes on working on the same connection.
            Click(Ui().BitBtn15);
            // A remote listing that succeeds shows the connection still works after the abort.
            EXPECT_EQ(Status(), "获取远程文件列表成功！");
        }
        Click(Ui().BitBtn2);
    }
}

TEST_F(TransferControl, ClosingTheWindowAbortsTheTransferAndCloses)
{
    const std::vector<testsupport::RealServer> servers = testsupport::RealServers();
    ASSERT_FALSE(servers.empty());
    const testsupport::RealServer& server = servers.front();
    ASSERT_TRUE(ConnectTo(server));
    const std::string name = testsupport::UniqueName("closing");
    testsupport::WriteRootFile(server, name, BinaryBytes(kLarge, 5));
    const std::string local = dir / name;
    Type(Ui().RemoteTxt, name);
    Type(Ui().LocalTxt, local);
    OnFirstProgress([this] { Form->close(); });

    Click(Ui().BitBtn8);

    EXPECT_TRUE(progressSeen);
    EXPECT_LT(ReadFile(local).size(), kLarge);
    EXPECT_FALSE(Form->isVisible());

    // Closing while nothing runs: the close query allows it and sends nothing.
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    ClearSeen();
    EXPECT_TRUE(Form->close());
    EXPECT_FALSE(Form->isVisible());
    // Still connected means closing sent no QUIT.
    EXPECT_TRUE(Ftp().Connected) << "no QUIT on closing";
    EXPECT_THAT(Events, IsEmpty());
}

TEST_F(TransferControl, ExitEndsTheLoopOnlyAfterTheTransferItInterruptedHasFinished)
{
    const std::vector<testsupport::RealServer> servers = testsupport::RealServers();
    ASSERT_FALSE(servers.empty());
    const testsupport::RealServer& server = servers.front();
    ASSERT_TRUE(ConnectTo(server));
    const std::string name = testsupport::UniqueName("exit");
    // A quarter of kLarge, 12,582,912 bytes, which must arrive whole because exiting does not
    // cancel the transfer.
    const std::string remote = BinaryBytes(kLarge / 4, 9);
    testsupport::WriteRootFile(server, name, remote);
    const std::string local = dir / name;
    Type(Ui().RemoteTxt, name);
    Type(Ui().LocalTxt, local);
    // The exit button is clicked nested inside the download, from its progress pump.
    OnFirstProgress([this] { Click(Ui().BitBtn3); });

    bool downloadReturned = false;
    bool returnedBeforeQuit = false;
    // Records at quit time whether the download click had already returned.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, Form.get(), [&] { returnedBeforeQuit = downloadReturned; });
    // The download is queued so it starts inside the exec below, whose loop the nested exit
    // request has to end.
    QTimer::singleShot(0, Form.get(), [&] {
        Click(Ui().BitBtn8);
        downloadReturned = true;
    });
    QTimer guard;
    guard.setSingleShot(true);
    // After 30 s the loop ends with code 7, so a hang fails the test instead of blocking it.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(30000);

    // 0 comes from the exit button's path, 7 only from the guard.
    const int code = QCoreApplication::exec();

    EXPECT_EQ(code, 0) << "7: the loop did not end";
    EXPECT_TRUE(progressSeen);
    EXPECT_TRUE(returnedBeforeQuit);
    EXPECT_TRUE(SameBytes(ReadFile(local), remote)) << "the exit button does not cancel the transfer";
    EXPECT_EQ(Status(), "操作成功！");
    // A window still visible shows exiting did not go through the close query.
    EXPECT_TRUE(Form->isVisible()) << "the close query ran: exiting must not close the window first";
}

} // namespace
} // namespace apptest
