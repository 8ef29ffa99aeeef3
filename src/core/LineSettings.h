#ifndef LINESETTINGS_H
#define LINESETTINGS_H

#include <QString>
#include <QtGlobal>

// How a check drives the line: rate, parity, stop bits and flow control. The
// data bits are always 8, since a frame needs every bit of every byte. The
// window always checks at 115200 8N1 without flow control.
struct LineSettings
{
    enum class Parity { None, Even, Odd, Mark, Space };
    enum class Flow { None, RtsCts };

    qint32 baud = 115200;
    Parity parity = Parity::None;
    int stopBits = 1;
    Flow flow = Flow::None;

    // Start bit, 8 data bits, the parity bit if any and the stop bits.
    int BitsPerCharacter() const;
    // The time bytes take on the line, in nanoseconds.
    qint64 WireNs(int bytes) const;
    // The reply time-out: 2000 ms, or twice a block's wire time and one
    // second more where that is longer, so that a slow line is not taken for
    // a silent one (a 32-byte block alone needs 2.9 s at 110 bit/s).
    int ReplyTimeoutMs(int frameBytes) const;
    // "115200 8N1", "9600 8E2 rts-cts".
    QString Text() const;

    static QString ParityName(Parity parity);
    static bool ParseParity(const QString &text, Parity *parity);

    bool operator==(const LineSettings &other) const;
    bool operator!=(const LineSettings &other) const { return !(*this == other); }
};

#endif // LINESETTINGS_H
