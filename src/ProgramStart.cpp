/*
 * Sets the environment before the application object exists, and the application-wide icon, font
 * and Fusion style once it does.
 */
#include "ProgramStart.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QStyleFactory>

void ProgramStart::ChooseEventLoop()
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

void ProgramStart::SetLook()
{
    // The leading colon makes this a Qt resource path, so the icon comes from the program's
    // compiled resources.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":01.ico")));
    QApplication::setFont(QFont(QStringLiteral("Sans"), 10));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}
