#ifndef CONSOLEOPTIONS_H
#define CONSOLEOPTIONS_H

#include "LineSettings.h"

#include <QList>
#include <QString>
#include <QStringList>

// The command line of a check from a terminal: read here whenever it names
// one of the check's own options, and anything that does not fit is an error
// with a one-line reason. Without such an option the window starts and Qt
// takes its own options.
struct ConsoleOptions
{
    enum class Mode { Window, Help, Version, List, Run, Error };

    Mode mode = Mode::Window;
    QStringList ports;     // each checked at once, in this order
    QStringList echoPorts; // each plays the jumper meanwhile
    qint64 blocks = 0;     // 0: no limit
    qint64 seconds = 0;    // 0: no limit
    bool keepGoing = false;
    QString reportPath;  // empty: no report; "-": standard output
    QString junitPath;   // empty: no JUnit report
    LineSettings line;   // the rate of the first stage, parity, stop bits, flow
    QList<qint32> bauds; // one stage a rate, in order; one rate: no sweep
    bool lines = false;  // check the handshake lines and the break first
    bool stream = false; // a stream of blocks instead of one block at a time
    int blockSize = 0;   // --block-size; 0: the stream's default
    qint64 inFlight = 0; // --in-flight; 0: the default at the run's rate
    int idleGapsMs = 0;  // --idle-gaps; 0: none
    // The UART's own loop, with no plug.
    bool internalLoopback = false;
    QString error; // the reason, for Mode::Error

    // args: the program's arguments without the program's name.
    static ConsoleOptions Parse(const QStringList &args);
    // Whether args name an option of the terminal check (--port, -h, ...).
    static bool NamesOwnOption(const QStringList &args);
    // args less the options that Qt's application object documents, for the
    // window that cannot start for want of a display: it still names the
    // argument nobody knows. With a display, Qt itself takes its options.
    static QStringList WithoutQtOptions(const QStringList &args);
    // The error for arguments that neither Qt nor the check takes.
    static ConsoleOptions Rejected(const QStringList &args);
    static QString Usage();
    static QString Help();
    // Every option's name as written (--port, -h), in the order of --help.
    static QStringList OptionNames();
};

#endif // CONSOLEOPTIONS_H
