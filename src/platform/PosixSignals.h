#ifndef POSIXSIGNALS_H
#define POSIXSIGNALS_H

#include <QList>
#include <QString>

// The stop signals SIGINT, SIGTERM and SIGHUP caught into a pipe: the
// handler only writes the signal's number there, and the program reads it
// when its loop gets to it. A SIGHUP ignored at the start (nohup) stays
// ignored; SIGPIPE is ignored while they are caught. One process-wide pipe,
// so only one object holds them at a time.
class PosixSignals
{
public:
    PosixSignals() = default;
    // Puts the default handling back.
    ~PosixSignals();
    PosixSignals(const PosixSignals &) = delete;
    PosixSignals &operator=(const PosixSignals &) = delete;

    // Catches them; false with the reason in why when another holds them
    // or there is no pipe.
    bool Catch(QString *why);
    // The pipe's end to watch for reading; -1 before Catch.
    int Descriptor() const;
    // The numbers of the signals that came since the last call, in order.
    QList<int> Take();

private:
    bool caught = false;
    bool hangUpIgnored = false;
};

#endif // POSIXSIGNALS_H
