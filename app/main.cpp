#include "app/Application.h"
#include "app/StdOutput.h"
#include "app/TForm1.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// With TAVIRO_REPORT_WINDOW set, the program prints the shown window's title
// and size ("Taviro 397x253") once its event loop runs, and quits: a check of
// an installed copy that needs no display (QT_QPA_PLATFORM=offscreen).
void ReportWindowAndQuit(const TForm1& form)
{
    QTimer::singleShot(0, &form, [&form] {
        std::printf("%s %dx%d%s\n", form.windowTitle().toStdString().c_str(), form.width(), form.height(),
                    form.isVisible() ? "" : " hidden");
        std::fflush(stdout);
        QApplication::quit();
    });
}

} // namespace

int main(int argc, char* argv[])
{
    app::ReserveStandardDescriptors();
    QApplication qtApp(argc, argv);
    app::InstallApplication(qtApp);
    QGuiApplication::setDesktopFileName(QStringLiteral(TAVIRO_APP_ID));
    TForm1 form;
    form.show();
    if (std::getenv("TAVIRO_REPORT_WINDOW") != nullptr)
        ReportWindowAndQuit(form);
    QApplication::exec();
    return 0;
}
