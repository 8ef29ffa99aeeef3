/*
 * Applies one icon from the resources, a 10-point Sans font and the Fusion style to the whole
 * application.
 */
#include "WindowLook.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QStyleFactory>

void WindowLook::Set()
{
    QApplication::setWindowIcon(QIcon(QStringLiteral(":01.ico")));
    QApplication::setFont(QFont(QStringLiteral("Sans"), 10));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}
