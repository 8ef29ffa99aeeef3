// Draws the README's picture of a running check: the real window, connected
// through its own menu and port dialog to a pseudo-terminal that echoes like
// the loopback jumper. Run by scripts/screenshot on a virtual X screen.
//
//   screenshot [OUTPUT.png]     (default docs/screenshot.png)

#include "ModalCatcher.h"
#include "ProgramStart.h"
#include "PtyLoopback.h"
#include "Spin.h"
#include "TestProbe.h"
#include "WindowLook.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>
#include <QTest>

#include <cstdio>

namespace {

int Fail(const char *what)
{
    std::fprintf(stderr, "screenshot: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    ProgramStart::ChooseEventLoop();
    QApplication app(argc, argv);
    // The same look as the program's own start-up.
    WindowLook::Set();
    const QString output =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshot.png");

    PtyLoopback jumper;
    if (!jumper.isValid())
        return Fail("no pseudo-terminal");

    // Answers the start-up warning with its Ok button, as the operator does.
    ModalCatcher catcher;
    catcher.enqueue([](QWidget *box) {
        if (auto *message = qobject_cast<QMessageBox *>(box))
            message->button(QMessageBox::Ok)->click();
    });
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 10000))
        return Fail("the window was not shown");

    ComPort *worker = TestProbe::comPort(window);
    worker->SettingsDialog()->SetPortSource(jumper.portSource());
    catcher.enqueue(ModalCatcher::clickButton(QStringLiteral("Выбрать")));
    TestProbe::actionConnect(window)->trigger();
    if (!SpinUntil([&] { return TestProbe::portConnected(window); }, 10000))
        return Fail("the port did not open");

    QTest::mouseClick(TestProbe::buttonStart(window), Qt::LeftButton);
    // Long enough for the log to scroll and the progress bar to move.
    if (!SpinUntil([&] { return TestProbe::blocksReceived(window) >= 300; }, 20000))
        return Fail("the check received too few blocks");
    SpinFor(300);
    if (catcher.count() != 2)
        return Fail("a fault was reported during the check");

    // With a window manager the frame carries the title; without one, the
    // window's own contents are all there is to show.
    SpinUntil([&] { return window.frameGeometry() != window.geometry(); }, 3000);
    const QRect frame = window.frameGeometry();
    QPixmap shot =
        frame != window.geometry()
            ? window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            : window.grab();
    if (shot.isNull() || !shot.save(output, "PNG"))
        return Fail("could not save the picture");
    std::printf("screenshot: %s, %dx%d, %lld blocks received\n", qPrintable(output), shot.width(),
                shot.height(), static_cast<long long>(TestProbe::blocksReceived(window)));

    QTest::mouseClick(TestProbe::buttonStop(window), Qt::LeftButton);
    return 0;
}
