// The form as stored: window settings, pages, controls with their captions,
// positions, sizes, fonts, visibility and tab order, and KivFTP1's settings.

#include "FormTestKit.h"

#include "app/TWrapTabControl.h"

#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>

#include <set>

namespace apptest {
namespace {

using FormLayout = FormFixture;

// Checks the window as a whole: its fixed size, title-bar buttons, icon sizes, placement on the
// screen, the two top-level areas and the fonts they use.
TEST_F(FormLayout, WindowSettings)
{
    EXPECT_EQ(Form->windowTitle().toStdString(), "Taviro");
    EXPECT_EQ(Form->size(), QSize(397, 253));
    // With minimum and maximum equal to the size, the window cannot be resized. A change to any
    // one of these three sizes must be made to all of them.
    EXPECT_EQ(Form->minimumSize(), QSize(397, 253));
    EXPECT_EQ(Form->maximumSize(), QSize(397, 253));
    // The flags are read once and tested bit by bit, so other hints set on the window do not
    // affect these three checks.
    const Qt::WindowFlags flags = Form->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    // availableSizes lists every size the icon holds. An icon with an extra size fails here, just
    // as one without the 32x32 size does.
    EXPECT_EQ(Form->windowIcon().availableSizes(), QList<QSize> { QSize(32, 32) });

    // Centred on the screen, give or take the frame's border.
    const QPoint offCentre = Form->frameGeometry().center()
                           - QGuiApplication::primaryScreen()->availableGeometry().center();
    // Each axis may be off by at most 4 pixels to allow for the frame border. For example, a frame
    // centre at (402, 303) against a screen centre at (400, 300) passes.
    EXPECT_LE(std::abs(offCentre.x()), 4);
    EXPECT_LE(std::abs(offCentre.y()), 4);

    // The tab control takes the top 230 rows and the status bar the last 23: 230 + 23 = 253, the
    // window's whole height.
    EXPECT_EQ(Ui().PageControl1->geometry(), QRect(0, 0, 397, 230));
    EXPECT_EQ(Ui().StatusBar1->geometry(), QRect(0, 230, 397, 23));
    EXPECT_EQ(Ui().PageControl1->currentWidget(), Ui().TabSheet7) << "the welcome page is in front";

    // The form's font is checked by its requested pixel size. The status bar goes through
    // QFontInfo, which reports the size actually resolved.
    EXPECT_EQ(Form->font().pixelSize(), 11);
    EXPECT_EQ(QFontInfo(Ui().StatusBar1->font()).pixelSize(), 11);
    // The tab control asks for 12 pixels, one more than the form's 11. The page controls inherit
    // this size, as ControlsOfEveryPage checks.
    EXPECT_EQ(Ui().PageControl1->font().pixelSize(), 12);
    // QFontInfo reports the family actually matched. If the requested family is not installed and
    // a fallback is substituted, this fails.
    EXPECT_EQ(QFontInfo(Ui().PageControl1->font()).family().toStdString(), "WenQuanYi Zen Hei");
}

// Checks the state right after construction, before any click or typing.
TEST_F(FormLayout, StartState)
{
    // Status() returns the status bar's current message, which is empty while nothing has been
    // shown.
    EXPECT_EQ(Status(), "");
    EXPECT_TRUE(Ui().Memo1->toPlainText().isEmpty());
    EXPECT_EQ(Ui().PortTxt->text().toStdString(), "21");
    EXPECT_TRUE(Ui().PortTxt->isReadOnly());
    EXPECT_EQ(Ui().PassTxt->echoMode(), QLineEdit::Normal) << "the password is shown as typed";
    EXPECT_FALSE(Ui().CheckBox1->isChecked());
    EXPECT_EQ(Form->ListLineNo, 0);
    // Every line edit in the form is checked, hidden or not, so a newly added edit with default
    // text fails here. PortTxt is the only exception.
    for (QLineEdit* edit : Form->findChildren<QLineEdit*>())
        if (edit != Ui().PortTxt) {
            EXPECT_TRUE(edit->text().isEmpty()) << edit->objectName().toStdString();
        }

    // The memo always shows its vertical scroll bar, wraps at the widget's width and stays
    // editable by the user.
    EXPECT_EQ(Ui().Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(Ui().Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_FALSE(Ui().Memo1->isReadOnly());
}

// One expected tab: its page's object name, its caption and the number of the stored image to
// compare with its icon.
struct PageRow {
    const char* name;
    const char* caption;
    // Image N is the resource tabN.png. The numbers do not follow page order; for example, the
    // page at index 4 uses image 2.
    int image;
};

// Checks the six pages in order, their captions and icons, that the tab bar wraps onto exactly two
// rows, and that each page, once current, has the same size and offset inside the tab control.
TEST_F(FormLayout, PagesWrapOntoTwoRowsAndLeaveEachPage389By182)
{
    // Row i is compared with control->widget(i), so the order here is the page order: TabSheet3
    // does not appear, and TabSheet7 is last.
    const PageRow pages[] = {
        { "TabSheet1", "登陆信息", 0 }, { "TabSheet2", "远程文件列表", 1 }, { "TabSheet4", "下载", 4 },
        { "TabSheet6", "上传", 5 },     { "TabSheet5", "远程文件管理", 2 }, { "TabSheet7", "欢迎页面", 8 },
    };
    TWrapTabControl* control = Ui().PageControl1;
    // The test stops here on a wrong count, since the loop below indexes six widgets without
    // checking.
    ASSERT_EQ(control->count(), 6);
    // The set keeps only distinct tops, so after six tabs its size is the number of tab rows.
    std::set<int> rowTops;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(pages[i].name);
        QWidget* page = control->widget(i);
        EXPECT_EQ(page->objectName().toStdString(), pages[i].name);
        EXPECT_EQ(control->tabText(i).toStdString(), pages[i].caption);
        // Compared premultiplied: transparent pixels have no colour to compare.
        const QImage shown = control->tabIcon(i).pixmap(16, 16).toImage().convertToFormat(
            QImage::Format_ARGB32_Premultiplied);
        // QImage equality compares size as well as every pixel. The icon rendered at 16x16 must
        // therefore equal the resource file exactly.
        const QImage stored = QImage(QString(":/taviro/tabs/tab%1.png").arg(pages[i].image))
                                  .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // A missing resource gives a null image. This check reports that case apart from the pixel
        // comparison.
        EXPECT_FALSE(stored.isNull());
        EXPECT_TRUE(shown == stored) << "tab image " << pages[i].image;
        // WrappedTabRect is the tab's rectangle in the wrapped bar; only its top edge is kept, for
        // counting rows.
        rowTops.insert(control->WrapBar()->WrappedTabRect(i).top());

        // Making the page current lays it out, so its size and position are measured as they are
        // shown.
        control->setCurrentIndex(i);
        // 397 - 2 * 4 = 389 wide, and 44 + 182 + 4 = 230 high. The page starts 44 pixels down,
        // below the two tab rows and the frame, and leaves 4 pixels below it.
        EXPECT_EQ(page->size(), QSize(389, 182));
        EXPECT_EQ(page->mapTo(control, QPoint(0, 0)), QPoint(4, 44));
    }
    // A caption or font change that fits all six tabs on one row, or needs three rows, fails here.
    EXPECT_EQ(rowTops.size(), 2u) << "six captioned tabs take two rows";
    // RowCount works the row count out from a width, here the control's current 397. It must agree
    // with the rows actually laid out.
    EXPECT_EQ(control->WrapBar()->RowCount(control->width()), 2);
}

// kind is the exact class name from the meta-object, so a subclass does not match. glyph says
// whether a button must carry an icon.
struct ControlRow {
    const char* name;
    const char* kind;
    const char* text;
    QRect geometry;
    bool glyph;
};

// Checks every visible control on the pages against the table below: class, geometry, text, font
// and the icon of buttons. It then checks that no visible child of a page is missing from the
// table.
TEST_F(FormLayout, ControlsOfEveryPage)
{
    // Geometries are relative to the parent page. Button13, at y 208, lies below the 182-pixel
    // page; the hidden-buttons test relies on that.
    const ControlRow controls[] = {
        // Page 0
        { "Label1", "QLabel", "主机", { 56, 14, 24, 12 }, false },
        { "HostTxt", "QLineEdit", "", { 109, 11, 121, 20 }, false },
        { "Label2", "QLabel", "端口", { 56, 46, 24, 12 }, false },
        { "PortTxt", "QLineEdit", "21", { 109, 42, 28, 20 }, false },
        { "Label3", "QLabel", "用户名", { 56, 76, 36, 12 }, false },
        { "UserTxt", "QLineEdit", "", { 109, 72, 121, 20 }, false },
        { "Label4", "QLabel", "密码", { 56, 104, 24, 12 }, false },
        { "PassTxt", "QLineEdit", "", { 109, 100, 121, 20 }, false },
        { "CheckBox1", "QCheckBox", "使用代理", { 248, 14, 104, 17 }, false },
        { "Label16", "QLabel", "代理服务器地址", { 248, 32, 84, 12 }, false },
        { "Edit6", "QLineEdit", "", { 248, 54, 81, 20 }, false },
        { "Label17", "QLabel", "代理服务器端口", { 248, 86, 84, 12 }, false },
        { "Edit7", "QLineEdit", "", { 248, 100, 33, 20 }, false },
        { "BitBtn1", "QPushButton", "连接", { 56, 134, 75, 25 }, true },
        { "BitBtn2", "QPushButton", "断开", { 160, 134, 75, 25 }, true },
        { "BitBtn3", "QPushButton", "退出", { 264, 134, 75, 25 }, true },
        // Page 1
        { "BitBtn14", "QPushButton", "文件夹列表", { 64, 3, 84, 25 }, true },
        { "BitBtn15", "QPushButton", "文件列表", { 232, 3, 84, 25 }, true },
        { "Memo1", "QPlainTextEdit", "", { 0, 40, 389, 142 }, false },
        // Page 2
        { "Label7", "QLabel", "远程文件夹", { 90, 28, 60, 12 }, false },
        { "RemoteTxt", "QLineEdit", "", { 165, 24, 121, 20 }, false },
        { "Label8", "QLabel", "本地文件夹", { 90, 75, 60, 12 }, false },
        { "LocalTxt", "QLineEdit", "", { 165, 72, 121, 20 }, false },
        { "BitBtn8", "QPushButton", "下载", { 48, 112, 75, 25 }, true },
        { "BitBtn9", "QPushButton", "恢复", { 144, 112, 75, 25 }, true },
        { "BitBtn10", "QPushButton", "中止", { 248, 112, 75, 25 }, true },
        // Page 3
        { "Label11", "QLabel", "本地文件夹", { 54, 27, 60, 12 }, false },
        { "Edit3", "QLineEdit", "", { 117, 24, 121, 20 }, false },
        { "Label12", "QLabel", "远程文件夹", { 54, 76, 60, 12 }, false },
        { "Edit4", "QLineEdit", "", { 117, 72, 121, 20 }, false },
        { "BitBtn11", "QPushButton", "上传", { 252, 48, 70, 25 }, true },
        { "Label9", "QLabel", "位置", { 137, 126, 24, 12 }, false },
        { "PosTxt", "QLineEdit", "", { 177, 122, 40, 20 }, false },
        { "BitBtn12", "QPushButton", "恢复", { 48, 120, 75, 25 }, true },
        { "BitBtn13", "QPushButton", "中止", { 252, 120, 70, 25 }, true },
        { "Button13", "QPushButton", "UploadRestore", { 120, 208, 91, 25 }, false },
        // Page 4
        { "Label10", "QLabel", "新建目录", { 33, 19, 48, 12 }, false },
        { "Edit1", "QLineEdit", "", { 85, 16, 121, 20 }, false },
        { "BitBtn6", "QPushButton", "建立", { 272, 8, 75, 25 }, true },
        { "Label13", "QLabel", "删除目录", { 33, 51, 48, 12 }, false },
        { "Edit2", "QLineEdit", "", { 85, 48, 121, 20 }, false },
        { "BitBtn7", "QPushButton", "删除", { 272, 43, 75, 25 }, true },
        { "Label14", "QLabel", "删除文件", { 33, 83, 48, 12 }, false },
        { "Edit5", "QLineEdit", "", { 85, 79, 121, 20 }, false },
        { "BitBtn4", "QPushButton", "删除", { 272, 78, 75, 25 }, true },
        { "Label18", "QLabel", "重命名", { 33, 115, 36, 12 }, false },
        { "Edit8", "QLineEdit", "", { 85, 111, 68, 20 }, false },
        { "Label19", "QLabel", "为", { 163, 115, 12, 12 }, false },
        { "Edit9", "QLineEdit", "", { 179, 111, 70, 20 }, false },
        { "BitBtn5", "QPushButton", "修改", { 272, 113, 75, 25 }, true },
        { "Label6", "QLabel", "到指定目录: ", { 33, 152, 72, 12 }, false },
        { "DirTxt", "QLineEdit", "", { 112, 147, 129, 20 }, false },
        { "BitBtn16", "QPushButton", "跳转", { 272, 148, 75, 25 }, true },
        // Page 5
        { "Image1", "QLabel", "", { 70, 27, 240, 124 }, false },
    };
    // Every control found is kept for the final pass over the pages' children.
    std::set<QWidget*> listed;
    for (const ControlRow& row : controls) {
        SCOPED_TRACE(row.name);
        // findChild searches the whole form by object name, so which page holds the control is not
        // checked here.
        auto* widget = Form->findChild<QWidget*>(row.name);
        // ASSERT returns from the whole test, so one missing control also skips every row after
        // it.
        ASSERT_NE(widget, nullptr);
        listed.insert(widget);
        EXPECT_STREQ(widget->metaObject()->className(), row.kind);
        EXPECT_EQ(widget->geometry(), row.geometry);
        // isHidden is the widget's own hidden flag, so controls on pages that are not in front
        // still pass.
        EXPECT_FALSE(widget->isHidden());
        // property("text") is an invalid QVariant for a class without a text property; the plain
        // text edit is one such class and is read separately.
        const QVariant text = widget->property("text");
        if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) {
            EXPECT_EQ(memo->toPlainText().toStdString(), row.text);
        } else if (text.isValid()) {
            EXPECT_EQ(text.toString().toStdString(), row.text);
        }
        // Every control on the pages uses the tab control's font.
        EXPECT_EQ(widget->font().pixelSize(), 12);
        EXPECT_EQ(QFontInfo(widget->font()).family().toStdString(), "WenQuanYi Zen Hei");
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // A row with glyph false fails if its button has any icon at all, not only a wrong
            // one.
            EXPECT_EQ(!button->icon().isNull(), row.glyph);
            if (row.glyph) {
                EXPECT_EQ(button->iconSize(), QSize(16, 16));
                // The icon is drawn at 16x16. An icon that can only give a smaller pixmap fails
                // the size check on the next line.
                const QImage glyph = button->icon().pixmap(16, 16).toImage();
                EXPECT_EQ(glyph.size(), QSize(16, 16));
                // The pixel at (0, 15) must have alpha 0, so the glyph's background has been made
                // transparent.
                EXPECT_EQ(qAlpha(glyph.pixel(0, 15)), 0) << "the bottom-left colour is transparent";
            }
        }
    }
    // Nothing else is visible on the pages.
    for (int i = 0; i < Ui().PageControl1->count(); ++i) {
        QWidget* page = Ui().PageControl1->widget(i);
        // Only direct children of each page are checked, and hidden ones are skipped, so the
        // hidden buttons of the next test do not count.
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->isHidden()) {
                EXPECT_TRUE(listed.count(child)) << child->objectName().toStdString() << " is not in the form's list";
            }
    }
}

// page is the index, in the tab control, of the page that must be the button's direct parent.
struct HiddenRow {
    const char* name;
    int page;
    const char* caption;
};

// Checks the sixteen hidden buttons: their parent page, their caption, and that they stay hidden
// even with their page in front. It then checks that Button13 is shown but lies wholly outside its
// page.
TEST_F(FormLayout, HiddenButtonsAndButton13BelowTheVisibleArea)
{
    const HiddenRow hidden[] = {
        { "Button1", 0, "Connect" },
        { "Button2", 0, "Disconnect" },
        { "Button3", 1, "文件列表" },
        { "Button4", 1, "详细列表" },
        { "Button6", 2, "Download" },
        { "Button7", 2, "Abort" },
        { "Button8", 2, "Download Restore" },
        { "Button10", 3, "Upload" },
        { "Button11", 3, "Upload Append" },
        { "Button9", 3, "Abort" },
        { "Button12", 3, "Upload Unique" },
        { "Button14", 4, "" },
        { "Button15", 4, "" },
        { "Button16", 4, "Delete" },
        { "Button18", 4, "修改" },
        { "Button5", 4, "跳转" },
    };
    for (const HiddenRow& row : hidden) {
        SCOPED_TRACE(row.name);
        auto* button = Form->findChild<QPushButton*>(row.name);
        ASSERT_NE(button, nullptr);
        // The parent must be the page itself, not a widget nested inside it.
        EXPECT_EQ(button->parentWidget(), Ui().PageControl1->widget(row.page));
        EXPECT_EQ(button->text().toStdString(), row.caption);
        // A button that is merely on a back page becomes visible once that page is in front, so
        // isVisible being false here shows the button is really hidden.
        Ui().PageControl1->setCurrentIndex(row.page);
        EXPECT_TRUE(button->isHidden());
        EXPECT_FALSE(button->isVisible());
    }

    // Button13 is shown, but below its page's 182 pixels: nothing of it can
    // be seen or clicked.
    Ui().PageControl1->setCurrentWidget(Ui().TabSheet6);
    EXPECT_TRUE(Ui().Button13->isVisible());
    // Button13's top (208) is at or below the page height (182), so no row of it falls inside the
    // page.
    EXPECT_GE(Ui().Button13->y(), Ui().TabSheet6->height());
    // visibleRegion is the part left after clipping by the parents; an empty region means the page
    // clips all of Button13.
    EXPECT_TRUE(Ui().Button13->visibleRegion().isEmpty());
}

// For pages 0 to 4, focuses each page's first stop and presses Tab, recording which widget has
// focus after each press. The welcome page has no stops and is left out.
TEST_F(FormLayout, TabOrderWithinEachPage)
{
    // Each inner list is one page's order, by page index. Button13 is a stop on page 3, between
    // Edit4 and PosTxt, although it cannot be seen.
    const std::vector<std::vector<const char*>> orders = {
        { "HostTxt", "PortTxt", "UserTxt", "PassTxt", "CheckBox1", "Edit6", "Edit7", "BitBtn1", "BitBtn2", "BitBtn3" },
        { "Memo1", "BitBtn14", "BitBtn15" },
        { "RemoteTxt", "LocalTxt", "BitBtn8", "BitBtn9", "BitBtn10" },
        { "Edit3", "Edit4", "Button13", "PosTxt", "BitBtn11", "BitBtn12", "BitBtn13" },
        { "Edit1", "Edit2", "BitBtn6", "BitBtn7", "BitBtn4", "Edit5", "Edit8", "Edit9", "BitBtn5", "DirTxt",
          "BitBtn16" },
    };
    // Focus and key events act only in the active window, so the test waits for activation before
    // pressing any key.
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    for (std::size_t page = 0; page < orders.size(); ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        const auto& order = orders[page];
        Ui().PageControl1->setCurrentIndex(static_cast<int>(page));
        auto* first = Form->findChild<QWidget*>(order.front());
        // TabFocusReason gives focus the way a Tab press would. The first stop counts as reached
        // without a key, so n stops take n - 1 presses.
        first->setFocus(Qt::TabFocusReason);
        std::vector<std::string> reached { order.front() };
        // The Tab key, as many times as the page has stops.
        for (std::size_t i = 1; i < order.size(); ++i) {
            // Each key goes to whichever widget has focus now, so every press starts from where
            // the previous one landed.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            // "(none)" is recorded if focus leaves every widget, so the comparison below still
            // fails with a readable list.
            reached.push_back(focus ? focus->objectName().toStdString() : "(none)");
        }
        EXPECT_EQ(reached, std::vector<std::string>(order.begin(), order.end()));
    }
}

// The welcome picture must be held at its own 240x124 size, and the label has exactly that size,
// so the picture is neither scaled nor cropped.
TEST_F(FormLayout, WelcomePictureDecodedAtItsOwnSize)
{
    const QPixmap picture = Ui().Image1->pixmap();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(240, 124));
    EXPECT_EQ(Ui().Image1->geometry(), QRect(70, 27, 240, 124));
    // findChildren is recursive here, so a count of 1 also rules out any widget nested inside
    // Image1.
    EXPECT_EQ(Ui().TabSheet7->findChildren<QWidget*>().size(), 1) << "the page has no other control";
}

// Checks the FTP component's stored property values and which of its event handlers the form
// binds.
TEST_F(FormLayout, KivFTP1StoredSettingsAndBindings)
{
    const kivftp::TKivFTP& ftp = Ftp();
    EXPECT_EQ(ftp.Port, 21);
    EXPECT_EQ(ftp.ReportLevel, 0);
    EXPECT_EQ(ftp.Vendor, 2411);
    EXPECT_FALSE(ftp.ParseList);
    EXPECT_EQ(ftp.ProxyPort, 0);
    EXPECT_FALSE(ftp.Passive);
    EXPECT_EQ(ftp.FirewallType, kivftp::TFirewallType::FTUser);
    EXPECT_FALSE(ftp.FWAuthenticate);
    EXPECT_EQ(ftp.Host, "");
    EXPECT_EQ(ftp.UserID, "");
    EXPECT_EQ(ftp.Password, "");
    EXPECT_EQ(ftp.Proxy, "");
    EXPECT_EQ(ftp.FWUserID, "");
    EXPECT_EQ(ftp.FWPassword, "");
    EXPECT_EQ(ftp.TimeOut, 0);

    // Each handler converts to true when a function is bound. The name travels with the value, so
    // a failure names the unbound handler.
    const std::pair<const char*, bool> bound[] = {
        { "OnDisconnect", bool(ftp.OnDisconnect) },
        { "OnConnect", bool(ftp.OnConnect) },
        { "OnInvalidHost", bool(ftp.OnInvalidHost) },
        { "OnHostResolved", bool(ftp.OnHostResolved) },
        { "OnStatus", bool(ftp.OnStatus) },
        { "OnConnectionFailed", bool(ftp.OnConnectionFailed) },
        { "OnPacketRecvd", bool(ftp.OnPacketRecvd) },
        { "OnPacketSent", bool(ftp.OnPacketSent) },
        { "OnError", bool(ftp.OnError) },
        { "OnTransactionStart", bool(ftp.OnTransactionStart) },
        { "OnTransactionStop", bool(ftp.OnTransactionStop) },
        { "OnFailure", bool(ftp.OnFailure) },
        { "OnSuccess", bool(ftp.OnSuccess) },
        { "OnListItem", bool(ftp.OnListItem) },
        { "OnUnSupportedFunction", bool(ftp.OnUnSupportedFunction) },
    };
    for (const auto& [name, isBound] : bound)
        EXPECT_TRUE(isBound) << name;
    // These three handlers must stay unbound.
    EXPECT_FALSE(ftp.OnConnectionRequired);
    EXPECT_FALSE(ftp.OnAuthenticationNeeded);
    EXPECT_FALSE(ftp.OnAuthenticationFailed);
    // TKivFTP's OnConnect hides the one in TVazadezuv. The cast reads the base member, which must
    // stay empty while the derived one, checked above, is bound.
    EXPECT_FALSE(static_cast<const doziz::TVazadezuv&>(ftp).OnConnect) << "the socket's own connect event stays free";
}

} // namespace
} // namespace apptest
