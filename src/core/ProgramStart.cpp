/*
 * Sets QT_NO_GLIB to 1 only where the environment leaves it unset.
 */
#include "ProgramStart.h"

#include <QByteArray>
#include <QtGlobal>

void ProgramStart::ChooseEventLoop()
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}
