#ifndef RUNREPORT_H
#define RUNREPORT_H

#include "LatencyHistogram.h"
#include "LineSettings.h"
#include "StreamReport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The result of a check from a terminal: counts, round trips, faults, and the
// verdict, as a summary for people and as JSON for scripts.
class RunReport
{
public:
    enum Kind { Crc, Data, Command, NoReply, OutOfStep, KindCount };
    // What a port's check came to; the values are the terminal's exit status.
    enum class Outcome { Pass = 0, Fault = 1, Unusable = 2 };

    struct Fault
    {
        Kind kind = Crc;
        qint64 block = 0;
        QString time;        // time of day, HH:mm:ss:zzz
        QByteArray sent;     // the frame written
        QByteArray received; // the frame that came back, if one did
        QString counters;    // the driver's error counters that moved meanwhile
    };

    // The handshake lines and the break, checked before the blocks.
    struct Lines
    {
        bool asked = false;
        bool checked = false; // false: not checked, and text says why
        bool passed = false;
        QString text; // one line for the summary
        QJsonObject json;
    };

    static constexpr int FaultListLimit = 100;
    // Every block of a check is one 32-byte frame on the line.
    static constexpr int BlockBytes = 32;
    // A median round trip above this (or three times a block's wire time, at
    // slow rates) is far more than a block needs: something holds it back.
    static constexpr qint64 SlowMedianNs = 10'000'000;

    static QString KindName(Kind kind);

    void AddFault(const Fault &fault);
    // One line for a fault, as printed while the check runs.
    static QString FaultLine(const Fault &fault);

    int FaultCount(Kind kind) const { return faultCounts[kind]; }
    // The first FaultListLimit faults, in the order they came; the first of
    // them decides the verdict.
    const QList<Fault> &Faults() const { return faults; }
    int TotalFaults() const;
    // Every block came back verified, and there was at least one.
    bool Passed() const;
    // "pass", or the kind of the first fault; empty when no block was checked.
    QString Verdict() const;
    // Pass only when every block came back verified; Unusable when no block
    // was checked and nothing went wrong on the line (the port would not open).
    Outcome Result() const;
    // The verdict in a few words: "pass", "crc at block 17", "lines",
    // "not checked", "not every block verified".
    QString VerdictText() const;
    qint64 FirstFaultBlock() const { return hasFirst ? first.block : 0; }

    QString Summary() const;
    QJsonObject Json() const;

    QString port;
    qint64 blocksSent = 0;
    qint64 blocksVerified = 0;
    double seconds = 0;
    LatencyHistogram roundTrip;
    QString error; // why no check could be made, if so

    // The port, and the rate where a sweep checks it at several.
    QString Name() const;

    LineSettings settings;
    bool inSweep = false;
    qint64 baudReadBack = -1; // the rate the driver set; -1: not read back
    int replyTimeoutMs = 2000;
    bool dataCheck = true; // blocks are sent (not only the lines checked)
    QString countersLine;  // the driver's counters over the check
    QJsonObject countersJson;
    Lines lines;
    StreamReport stream; // the figures of a --stream check

    double BlocksPerSecond() const;

private:
    int faultCounts[KindCount] = {};
    QList<Fault> faults; // the first FaultListLimit
    bool hasFirst = false;
    Fault first;
};

#endif // RUNREPORT_H
