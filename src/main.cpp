#include "ConsoleCheck.h"
#include "ConsoleOptions.h"
#include "MainWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QStringList>
#include <QStyleFactory>

int main(int argc, char *argv[])
{
    // Any argument means the check from a terminal: no window, no display, no
    // platform plugin.
    if (argc > 1) {
        QCoreApplication app(argc, argv);
        return ConsoleCheck::Main(ConsoleOptions::Parse(QCoreApplication::arguments().mid(1)));
    }

    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":01.ico")));
    const QFont font(QStringLiteral("Sans"), 10);
    QApplication::setFont(font);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    MainWindow window;
    window.show();
    return app.exec();
}
