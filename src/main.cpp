#include "ConsoleCheck.h"
#include "ConsoleOptions.h"
#include "MainWindow.h"
#include "ProgramStart.h"
#include "WindowLook.h"

#include <QApplication>
#include <QCoreApplication>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A standard descriptor that the program was started without is taken by
// /dev/null, read-only: otherwise the next file opened (a port, a report)
// would get its number and the summary or the JSON meant for standard output
// would go into it. Writes to it fail, so a report for it is known lost.
void HoldClosedStandardDescriptors()
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: this one, as those below it are open.
        const int held = ::open("/dev/null", O_RDONLY);
        if (held != descriptor && held >= 0)
            ::close(held);
    }
}

QStringList Arguments(int argc, char *argv[])
{
    QStringList args;
    for (int k = 1; k < argc; ++k)
        args << QString::fromLocal8Bit(argv[k]);
    return args;
}

// Whether Qt has a display to open the window on; without one it can only
// end the program.
bool DisplayNamed(const QStringList &args)
{
    if (qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
        qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return true;
    static const QRegularExpression choice(QStringLiteral("^--?(platform|display)(=|$)"));
    for (const QString &argument : args) {
        if (choice.match(argument).hasMatch())
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    HoldClosedStandardDescriptors();
    ProgramStart::ChooseEventLoop();

    const QStringList args = Arguments(argc, argv);
    // The check's own options mean the check from a terminal: no window, no
    // display, no platform plugin.
    if (ConsoleOptions::NamesOwnOption(args)) {
        QCoreApplication app(argc, argv);
        return ConsoleCheck::Main(ConsoleOptions::Parse(QCoreApplication::arguments().mid(1)));
    }
    // With no display Qt cannot start to judge its options: name the argument
    // that is nobody's before it gives up.
    if (!DisplayNamed(args)) {
        const QStringList unknown = ConsoleOptions::WithoutQtOptions(args);
        if (!unknown.isEmpty())
            return ConsoleCheck::Main(ConsoleOptions::Rejected(unknown));
    }

    // Qt takes its own options (-style, -platform, -session ...) out of argv.
    QApplication app(argc, argv);
    const QStringList unknown = Arguments(argc, argv);
    if (!unknown.isEmpty())
        return ConsoleCheck::Main(ConsoleOptions::Rejected(unknown));
    WindowLook::Set();

    MainWindow window;
    window.show();
    return app.exec();
}
