#ifndef CONSOLEOPTIONS_H
#define CONSOLEOPTIONS_H

#include <QString>
#include <QStringList>

// The command line of a check from a terminal. No arguments at all means the
// window; anything else is read here, and anything that does not fit is an
// error with a one-line reason.
struct ConsoleOptions
{
    enum class Mode { Window, Help, Version, List, Run, Error };

    Mode mode = Mode::Window;
    QString port;
    qint64 blocks = 0;  // 0: no limit
    qint64 seconds = 0; // 0: no limit
    bool keepGoing = false;
    QString reportPath; // empty: no report; "-": standard output
    QString error;      // the reason, for Mode::Error

    // args: the program's arguments without the program's name.
    static ConsoleOptions Parse(const QStringList &args);
    static QString Usage();
    static QString Help();
};

#endif // CONSOLEOPTIONS_H
