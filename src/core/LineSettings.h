#ifndef LINESETTINGS_H
#define LINESETTINGS_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

// How a check drives the line: rate, parity, stop bits and flow control. A
// check always asks for 8 data bits, since a frame needs every bit of every
// byte; a driver's read-back may hold fewer. The window always checks at
// 115200 8N1 without flow control.
struct LineSettings
{
    enum class Parity { None, Even, Odd, Mark, Space };
    enum class Flow { None, RtsCts };

    qint32 baud = 115200;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;
    Flow flow = Flow::None;

    // A driver may set a rate this far from the one asked for (in parts of a
    // thousand): a UART tolerates a few percent between the two ends, and a
    // check at a rate further off says nothing of the one asked for.
    static constexpr int RateToleranceMille = 20;

    // Start bit, the data bits, the parity bit if any and the stop bits.
    int BitsPerCharacter() const;
    // The time bytes take on the line, in nanoseconds.
    qint64 WireNs(int bytes) const;
    // The reply time-out: the window's (CheckProcedure::ReplyTimeoutMs), or
    // twice a block's wire time and one second more where that is longer, so
    // that a slow line is not taken for a silent one (a 32-byte block alone
    // needs 2.9 s at 110 bit/s).
    int ReplyTimeoutMs(int frameBytes) const;
    // "115200 8N1", "9600 8E2 rts-cts".
    QString Text() const;

    // Whether a driver that reads back readBack bit/s runs this rate.
    bool RateTaken(qint64 readBack) const;
    // What of the data bits, parity, stop bits and flow held differs from
    // these, one entry each: "parity even: it stays none"; the rate is not
    // compared.
    QStringList FormatNotTaken(const LineSettings &held) const;

    static QString ParityName(Parity parity);
    static QString FlowName(Flow flow);
    static bool ParseParity(const QString &text, Parity *parity);

    bool operator==(const LineSettings &other) const;
    bool operator!=(const LineSettings &other) const { return !(*this == other); }
};

#endif // LINESETTINGS_H
