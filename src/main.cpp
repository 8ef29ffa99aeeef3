#include "ConsoleCheck.h"
#include "ConsoleOptions.h"
#include "MainWindow.h"
#include "ProgramStart.h"
#include "WindowLook.h"

#include <QApplication>
#include <QCoreApplication>

int main(int argc, char *argv[])
{
    ProgramStart::ChooseEventLoop();
    // Any argument means the check from a terminal: no window, no display, no
    // platform plugin.
    if (argc > 1) {
        QCoreApplication app(argc, argv);
        return ConsoleCheck::Main(ConsoleOptions::Parse(QCoreApplication::arguments().mid(1)));
    }

    QApplication app(argc, argv);
    WindowLook::Set();

    MainWindow window;
    window.show();
    return app.exec();
}
