#ifndef PORTDRIVER_H
#define PORTDRIVER_H

#include "DivisorRate.h"
#include "LineSettings.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>

// What the driver of an open port knows beyond what QSerialPort reports: the
// rate and the character format it really set and the rate its UART runs at,
// and the serial core's error and modem-line counters. Each call takes the
// port's descriptor (QSerialPort::handle()) and only reads.
class PortDriver
{
public:
    // The serial core's counters (TIOCGICOUNT), as the kernel's unsigned
    // 32-bit values; they wrap, so read them only through differences.
    struct Counters
    {
        bool available = false; // false where the driver keeps none
        qint64 frame = 0;
        qint64 overrun = 0;
        qint64 parity = 0;
        qint64 brk = 0;
        qint64 bufferOverrun = 0;
        qint64 rx = 0;
        qint64 tx = 0;
        // Changes of the modem inputs; RI counts its trailing edges only.
        qint64 cts = 0;
        qint64 dsr = 0;
        qint64 dcd = 0;
        qint64 ri = 0;
    };

    // An error counter that moved; name is one of "frame", "overrun",
    // "parity", "break", "buffer_overrun".
    struct Change
    {
        QString name;
        qint64 delta = 0;
    };

    // The output rate the driver set, in bits/s; -1 when unknown.
    static qint64 ActualBaud(int fd);
    // The data bits, parity, stop bits and flow the driver holds, from its
    // termios, and the rate as ActualBaud reads it (left as it is in held
    // when unknown); false when the termios cannot be read. A setter that
    // reported success proves nothing: a pseudo-terminal clears the parity
    // it is given, and a driver keeps what its UART cannot do.
    static bool ReadSettings(int fd, LineSettings *held);
    static Counters ReadCounters(int fd);
    // The rate on the wire for the rate asked for, where the driver read back
    // readBack: worked out from the divisor on an 8250-family UART (the
    // driver reports a 16550-type UART and its base rate), else unverified.
    static DivisorRate WireRate(int fd, qint64 asked, qint64 readBack);

    // The error counters that moved from before to after, in the kernel's
    // order; none when either reading has no counters.
    static QList<Change> ErrorChanges(const Counters &before, const Counters &after);
    // "overrun +1: <meaning>; frame +2: <meaning>"; empty for no changes.
    static QString Describe(const QList<Change> &changes);
    // What a counter's name means to a technician; empty for an unknown name.
    static QString Meaning(const QString &name);
    // {"available": true, "frame": d, ..., "buffer_overrun": d, "rx": d,
    // "tx": d, "cts": d, "dsr": d, "dcd": d, "ri": d} of the differences, or
    // only {"available": false}.
    static QJsonObject Json(const Counters &before, const Counters &after);
    // "driver counters: frame 0, ..., tx 1600; line changes: cts 0, dsr 0,
    // dcd 0, ri 0" or "driver counters: not available".
    static QString SummaryLine(const Counters &before, const Counters &after);
};

#endif // PORTDRIVER_H
