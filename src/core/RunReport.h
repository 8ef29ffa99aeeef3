#ifndef RUNREPORT_H
#define RUNREPORT_H

#include "CheckProcedure.h"
#include "DivisorRate.h"
#include "LatencyHistogram.h"
#include "LineSettings.h"
#include "StreamReport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The result of a check from a terminal: counts, round trips, faults, and the
// verdict. ReportSummary and ReportJson write it for people and scripts.
class RunReport
{
public:
    // Extra: more came back than was sent (a byte doubled, stray bytes on the
    // line, or the driver's rx counter ahead of its tx).
    enum class Kind { Crc, Data, Command, NoReply, OutOfStep, Extra };
    // One past the last kind: the size of the counts by kind.
    static constexpr int KindCount = static_cast<int>(Kind::Extra) + 1;
    // What a port's check came to; the values are the terminal's exit status.
    enum class Outcome { Pass = 0, Fault = 1, Unusable = 2 };

    struct Fault
    {
        Kind kind = Kind::Crc;
        qint64 block = 0;
        QString time;          // time of day, HH:mm:ss:zzz
        QByteArray sent;       // the frame written
        QByteArray received;   // the frame that came back, if one did; for
                               // no_reply and extra, the bytes that did
        QString counters;      // the driver's error counters that moved meanwhile
        qint64 bytesBack = -1; // bytes that came back for the block; -1: not counted
        QString cameBack;      // what came back, in words, where that names the fault
    };

    // What brings the line back: the connector (a plug, or a cable to a far
    // end that echoes), or the UART's internal loop with no plug at all.
    enum class Loopback { Plug, Internal };

    // The handshake lines and the break, checked before the blocks.
    struct Lines
    {
        bool asked = false;
        bool checked = false; // false: not checked, and text says why
        bool passed = false;
        // The handshake lines passed and only the break did not come back:
        // the adapter's break support, when the blocks come back.
        bool breakLost = false;
        QString text; // one line for the summary
        QJsonObject json;
    };

    static constexpr int FaultListLimit = 100;
    // Every block of a check is one 32-byte frame on the line.
    static constexpr int BlockBytes = CheckProcedure::BlockBytes;
    // A median round trip above this (or three times a block's wire time, at
    // slow rates) is far more than a block needs: something holds it back.
    static constexpr qint64 SlowMedianNs = 10'000'000;

    static QString KindName(Kind kind);
    // Nanoseconds as milliseconds with three decimals, as every figure prints.
    static QString MsText(qint64 ns);
    // Where hints and fault lines send the user: the manual page installed
    // with the program.
    static QString SeeTroubleshooting()
    {
        return QStringLiteral("see comport-check(1), TROUBLESHOOTING");
    }

    // What came back for a block whose reply timed out: "nothing came back",
    // "31 of 32 bytes came back: a byte was lost", "32 bytes came back, but
    // no frame starts in them". frameAt is where the first frame marker lies
    // in the bytes, -1 for none.
    static QString TimeOutText(qint64 bytes, int frameAt);
    // "the block came back with 1 byte too many".
    static QString ExtraText(qint64 surplus);
    // The driver's byte counters over a check disagree: rx and tx are their
    // differences from the check's start.
    static QString CountersText(qint64 rx, qint64 tx);
    // What to look at for the verdict's fault, when what came back (or the
    // UART's internal loop) says it; empty otherwise.
    QString FaultHint() const;

    void AddFault(const Fault &fault);
    // One line for a fault, as printed while the check runs.
    static QString FaultLine(const Fault &fault);

    int FaultCount(Kind kind) const { return faultCounts[static_cast<int>(kind)]; }
    // The first FaultListLimit faults, in the order they came; the first of
    // them decides the verdict.
    const QList<Fault> &Faults() const { return faults; }
    int TotalFaults() const;
    // Every block came back verified, and there was at least one; and the
    // lines, where asked for, were checked and passed.
    bool Passed() const;
    // What decided the check: its first fault (the lines', a stream's or a
    // block's), a pass, or nothing yet.
    enum class Decision { None, Pass, Lines, StreamFault, BlockFault };
    Decision Decided() const;
    // "pass", "lines", or the kind of the first fault; empty for None.
    QString Verdict() const;
    // Pass only when every block came back verified; Unusable when no block
    // was checked and nothing went wrong on the line (the port would not
    // open), or when the lines asked for could not be checked and no fault
    // was found.
    Outcome Result() const;
    // The warnings of the summary and the report, without "warning: ": the
    // ones the check added, and one when the fastest round trip is shorter
    // than a block takes on the line at the rate the driver set.
    QStringList Warnings() const;
    // The verdict in a few words: "pass", "crc at block 17", "lines",
    // "not checked", "not every block verified".
    QString VerdictText() const;
    qint64 FirstFaultBlock() const { return hasFirst ? first.block : 0; }
    // The first fault of the blocks, nullptr for none.
    const Fault *FirstFault() const { return hasFirst ? &first : nullptr; }
    // Lines asked for and not checked.
    bool LinesUnchecked() const;

    QString port;
    qint64 blocksSent = 0;
    qint64 blocksVerified = 0;
    // The block in flight when the check was ended at once (a second Ctrl+C),
    // 0 for none: sent, and neither verified nor a fault.
    qint64 unansweredBlock = 0;
    double seconds = 0;
    LatencyHistogram roundTrip;
    QString error;          // why no check could be made, if so
    bool notOpened = false; // the port would not open

    // The port, and the rate where a sweep checks it at several.
    QString Name() const;

    LineSettings settings;
    bool inSweep = false;
    qint64 baudReadBack = -1; // the rate the driver set; -1: not read back
    DivisorRate wireRate;     // how the rate on the wire was verified; asked 0: not looked at
    Loopback loopback = Loopback::Plug;
    // The data bits, parity, stop bits and flow the driver holds, when read.
    bool heldRead = false;
    LineSettings held;
    int replyTimeoutMs = CheckProcedure::ReplyTimeoutMs;
    bool dataCheck = true; // blocks are sent (not only the lines checked)
    QStringList warnings;  // added by the check, beside those Warnings() works out
    QString countersLine;  // the driver's counters over the check
    QJsonObject countersJson;
    Lines lines;
    StreamReport stream; // the figures of a --stream check

    double BlocksPerSecond() const;
    // The blocks sent that came to a verdict.
    qint64 BlocksJudged() const
    {
        return blocksSent - (unansweredBlock > 0 ? 1 : 0) - stream.blocksUnanswered;
    }

private:
    int faultCounts[KindCount] = {};
    QList<Fault> faults; // the first FaultListLimit
    bool hasFirst = false;
    Fault first;
};

#endif // RUNREPORT_H
