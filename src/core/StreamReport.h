#ifndef STREAMREPORT_H
#define STREAMREPORT_H

#include "StreamTracker.h"

#include <QString>
#include <QStringList>

// The figures of one port's stream check (--stream): what was verified, how
// full the line was, the rate it ran at, and the first fault of each kind
// with its place. Part of the port's RunReport; unused by the block check.
// ReportSummary and ReportJson write it.
struct StreamReport
{
    struct First
    {
        bool set = false;
        qint64 block = -1;
        qint64 offset = 0;
        double seconds = 0; // since the stream began
        qint64 count = 0;
        QString detail;
        QString counters; // the driver's error counters that moved before it
    };

    bool used = false;
    int blockSize = 0;
    qint64 inFlightBytes = 0;
    int idleGapsMs = 0;
    qint64 blocksVerified = 0;
    qint64 bytesVerified = 0; // of whole verified blocks
    qint64 bytesReceived = 0;
    qint64 blocksLate = 0;
    // Blocks in flight when a second stop ended the check at once: neither
    // verified nor a fault.
    qint64 blocksUnanswered = 0;
    double seconds = 0; // the stream's time, from its first block to its end
    qint32 baud = 0;
    int bitsPerCharacter = 10;
    qint64 measuredBaud = -1; // while the wire was full; -1: not measured
    int rateToleranceMille = 20;
    double worstGapMs = 0;
    bool xonXoff = false;
    qint64 counts[StreamTracker::KindCount] = {};
    First first[StreamTracker::KindCount];

    qint64 TotalFaults() const;
    bool HasFault() const { return TotalFaults() > 0; }
    // The kind whose first fault came first; -1 for none.
    int FirstKind() const;
    // "lost at block 17"; empty without a fault.
    QString VerdictText() const;
    double CapacityBytesPerSecond() const;
    double VerifiedBytesPerSecond() const;
    // Bytes of whole verified blocks per second over the line's capacity.
    double Utilisation() const;
    // Why the measured rate is not the one asked for; empty when it is. The
    // check adds it to the report's warnings.
    QString RateWarning() const;
    // One line for a first fault: "fault lost at block 17, byte 4335,
    // 1.234 s: 2 blocks; <detail>; <counters>".
    QString FaultLine(int kind) const;
    // A line for the first fault of each kind, in the order they came.
    QStringList FaultLines() const;
};

#endif // STREAMREPORT_H
