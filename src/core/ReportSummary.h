#ifndef REPORTSUMMARY_H
#define REPORTSUMMARY_H

#include <QString>
#include <QStringList>

class PortsReport;
class RunReport;
struct StreamReport;

// The reports as text for people.
class ReportSummary
{
public:
    // A check's summary printed at its end: the line settings, the counts,
    // the round trips, hints and warnings, and the verdict as its last line.
    static QString Of(const RunReport &report);
    // The figures of a --stream check, for the port's summary.
    static QStringList StreamLines(const StreamReport &stream);
    // One row per port: blocks verified, blocks/s, median and p99 round trip,
    // faults and verdict, in columns as wide as their widest entry.
    static QString Table(const PortsReport &run);
    // "PASS: 3 of 3 ports passed", or FAIL with the faulty and unchecked.
    static QString VerdictLine(const PortsReport &run);
    // One line per echoed port: its byte count, or why it could not echo.
    static QString EchoLines(const PortsReport &run);
};

#endif // REPORTSUMMARY_H
