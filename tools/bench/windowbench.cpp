// Downloads one file through the window, as a user would with its buttons,
// and measures how the window answers meanwhile: a 10 ms timer switches to
// the next tab at every tick and records how late each tick came. For
// tools/bench.sh, beside the component alone (ftpbench).
//
//   windowbench PORT USER PASSWORD REMOTE LOCAL
//
// Connects to 127.0.0.1:PORT on the offscreen platform, downloads REMOTE
// into LOCAL, disconnects, and prints "seconds=S ticks=N latest_ms=L". S
// spans what ftpbench's own time spans: the connect button (connect and
// login), the download button and the disconnect button (QUIT); the start
// of Qt and of the window before it is not part of a download. Exits 1
// when the window did not connect or did not report success, and 3 when a
// tick came more than 50 ms late: the window did not answer in time.

#include "app/Application.h"
#include "app/MessageBox.h"
#include "app/TForm1.h"
#include "ui_TForm1.h"

#include <QApplication>
#include <QStatusBar>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTickMs = 10;
constexpr double kAnswerWithinMs = 50.0;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: windowbench PORT USER PASSWORD REMOTE LOCAL\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qtApp(argc, argv);
    app::InstallApplication(qtApp);
    std::string box;
    app::SetMessageBoxHook([&](const app::MessageBoxRequest& request) { box = request.Text; });

    TForm1 form;
    form.show();
    QApplication::processEvents();
    Ui::TForm1& ui = form.Controls();
    ui.HostTxt->setText("127.0.0.1");
    ui.PortTxt->setText(argv[1]);
    ui.UserTxt->setText(argv[2]);
    ui.PassTxt->setText(argv[3]);
    ui.RemoteTxt->setText(argv[4]);
    ui.LocalTxt->setText(argv[5]);

    // Each tick is due kTickMs after the one before it ran.
    int ticks = 0;
    double latestMs = 0;
    auto due = Clock::now() + std::chrono::milliseconds(kTickMs);
    QTimer tabs;
    QObject::connect(&tabs, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        latestMs = std::max(latestMs, std::chrono::duration<double, std::milli>(now - due).count());
        ++ticks;
        ui.PageControl1->setCurrentIndex((ui.PageControl1->currentIndex() + 1) % ui.PageControl1->count());
        due = now + std::chrono::milliseconds(kTickMs);
    });
    tabs.start(kTickMs);
    due = Clock::now() + std::chrono::milliseconds(kTickMs);

    // The window pumps while each button's work runs.
    const auto started = Clock::now();
    ui.BitBtn1->click(); // connect and login
    if (!form.KivFTP1().Connected) {
        std::fprintf(stderr, "windowbench: not connected: %s %s\n",
                     ui.StatusBar1->currentMessage().toStdString().c_str(), box.c_str());
        return 1;
    }
    ui.BitBtn8->click(); // the download
    const std::string status = ui.StatusBar1->currentMessage().toStdString();
    ui.BitBtn2->click(); // disconnect: QUIT
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    tabs.stop();

    std::printf("seconds=%.4f ticks=%d latest_ms=%.1f\n", seconds, ticks, latestMs);
    if (status != "操作成功！") {
        std::fprintf(stderr, "windowbench: the download ended with \"%s\" %s\n", status.c_str(), box.c_str());
        return 1;
    }
    if (latestMs > kAnswerWithinMs) {
        std::fprintf(stderr, "windowbench: a tick came %.1f ms late\n", latestMs);
        return 3;
    }
    return 0;
}
