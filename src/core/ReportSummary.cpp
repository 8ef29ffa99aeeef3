/*
 * Renders the reports as plain text for a person to read. It builds a multi-line summary of one
 * port's check, a column-aligned table across ports, a one-line overall verdict, and one line per
 * echoed port. StreamLines returns a list rather than text, and Of splices that list in when the
 * check streamed. Every text ends with a newline. Of always ends with exactly one line that starts
 * with PASS or FAIL.
 */
#include "ReportSummary.h"

#include "PortsReport.h"
#include "RunReport.h"
#include "StreamReport.h"

#include <QStringList>

#include <algorithm>

QString ReportSummary::Of(const RunReport &r)
{
    QStringList lines;
    lines << QStringLiteral("port: %1").arg(r.port);
    lines << (r.loopback == RunReport::Loopback::Internal
                  ? QStringLiteral("loopback: the UART's internal loop, no plug")
                  : QStringLiteral("loopback: through the connector"));
    // The format the driver holds, at the rate asked for: what it set of
    // that rate follows.
    LineSettings shown = r.heldRead ? r.held : r.settings;
    // The rate shown is always the one asked for; the rate the driver reports follows it as "read
    // back".
    shown.baud = r.settings.baud;
    QString line = QStringLiteral("line: %1, ").arg(shown.Text());
    if (r.baudReadBack < 0)
        line += QStringLiteral("rate not read back");
    else
        line += QStringLiteral("read back %1 bit/s").arg(r.baudReadBack);
    lines << line + QStringLiteral(", reply time-out %1 ms").arg(r.replyTimeoutMs);
    if (r.wireRate.Asked() > 0)
        lines << QStringLiteral("rate on the wire: %1").arg(r.wireRate.Text());
    if (r.lines.asked)
        lines << QStringLiteral("lines: %1").arg(r.lines.text);
    // A plug test of the lines alone sends no block: nothing to count.
    if (r.dataCheck && r.stream.used) {
        // In stream mode the stream's own figures take the place of block mode's unanswered-block,
        // round-trip, wire-time and per-kind fault lines.
        lines << QStringLiteral("blocks sent: %1, verified: %2")
                     .arg(r.blocksSent)
                     .arg(r.blocksVerified);
        lines << QStringLiteral("duration: %1 s").arg(r.seconds, 0, 'f', 3);
        lines << StreamLines(r.stream);
        if (!r.countersLine.isEmpty())
            lines << r.countersLine;
    } else if (r.dataCheck) {
        lines << QStringLiteral("blocks sent: %1, verified: %2")
                     .arg(r.blocksSent)
                     .arg(r.blocksVerified);
        // Mentioned only when a block number above zero was pending as the check ended.
        if (r.unansweredBlock > 0)
            lines << QStringLiteral("block %1: the check was ended before its reply came; "
                                    "neither verified nor a fault")
                         .arg(r.unansweredBlock);
        lines << QStringLiteral("duration: %1 s").arg(r.seconds, 0, 'f', 3);
        lines << QStringLiteral("blocks per second: %1").arg(r.BlocksPerSecond(), 0, 'f', 1);
        // With no timed round trip, "none" is printed rather than figures taken from an empty set.
        if (r.roundTrip.Count() > 0) {
            lines << QStringLiteral("round trip ms: min %1, median %2, p99 %3, max %4")
                         .arg(RunReport::MsText(r.roundTrip.Min()),
                              RunReport::MsText(r.roundTrip.Quantile(0.5)),
                              RunReport::MsText(r.roundTrip.Quantile(0.99)),
                              RunReport::MsText(r.roundTrip.Max()));
        } else {
            lines << QStringLiteral("round trip ms: none");
        }
        lines << QStringLiteral("block on the wire ms: %1")
                     .arg(RunReport::MsText(r.settings.WireNs(RunReport::BlockBytes)));
        if (!r.countersLine.isEmpty())
            lines << r.countersLine;
        // One "kind count" pair for each kind, zero counts included, joined with commas.
        QStringList counts;
        for (int kind = 0; kind < RunReport::KindCount; ++kind)
            counts << QStringLiteral("%1 %2")
                          .arg(RunReport::KindName(static_cast<RunReport::Kind>(kind)))
                          .arg(r.FaultCount(static_cast<RunReport::Kind>(kind)));
        lines << QStringLiteral("faults: %1").arg(counts.join(QStringLiteral(", ")));
    }
    // Far above what the block needs on the line, at whatever rate.
    const qint64 slow = qMax(RunReport::SlowMedianNs, 3 * r.settings.WireNs(RunReport::BlockBytes));
    // The threshold is the larger of SlowMedianNs and three times the block's wire time. A block
    // that takes 20 ms on the wire gives 60 ms, unless SlowMedianNs is larger. The hint appears in
    // stream mode too, whenever round trips were timed.
    if (r.roundTrip.Count() > 0 && r.roundTrip.Quantile(0.5) > slow) {
        lines << QStringLiteral("hint: the median round trip is far above the %1 ms a block needs "
                                "on the line; a USB adapter's latency timer may be holding the "
                                "bytes back (%2, \"A USB adapter checks slowly\")")
                     .arg(QString::number(r.settings.WireNs(RunReport::BlockBytes) / 1e6, 'f', 1),
                          RunReport::SeeTroubleshooting());
    }
    for (const QString &warning : r.Warnings())
        lines << QStringLiteral("warning: ") + warning;
    const QString faultHint = r.FaultHint();
    if (!faultHint.isEmpty())
        lines << faultHint;
    // The conditions are tried in order, so only one verdict is printed. A lines decision comes
    // first, then a stream fault, then the first block fault, then a pass. The last two cases tell
    // unchecked lines apart from a check in which no block was judged.
    if (r.Decided() == RunReport::Decision::Lines)
        lines << QStringLiteral("FAIL: lines");
    else if (r.stream.HasFault())
        lines << QStringLiteral("FAIL: ") + r.stream.VerdictText();
    else if (const RunReport::Fault *first = r.FirstFault())
        lines << QStringLiteral("FAIL: %1 at block %2")
                     .arg(RunReport::KindName(first->kind))
                     .arg(first->block);
    else if (r.Passed())
        lines << QStringLiteral("PASS");
    else if (!r.dataCheck || (r.LinesUnchecked() && r.BlocksJudged() > 0))
        lines << QStringLiteral("FAIL: the lines could not be checked");
    else
        lines << QStringLiteral("FAIL: no block was checked");
    // The lines are joined with newlines, and one more newline ends the last line.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString ReportSummary::Table(const PortsReport &run)
{
    QList<QStringList> rows;
    // The header row also counts toward the column widths.
    rows << QStringList{QStringLiteral("port"),     QStringLiteral("verified"),
                        QStringLiteral("blocks/s"), QStringLiteral("median ms"),
                        QStringLiteral("p99 ms"),   QStringLiteral("faults"),
                        QStringLiteral("verdict")};
    for (const RunReport *report : run.ports) {
        // Ports with no timed round trip show "-" in the median and p99 columns.
        const bool timed = report->roundTrip.Count() > 0;
        const QString none = QStringLiteral("-");
        rows << QStringList{report->Name(),
                            QString::number(report->blocksVerified),
                            QString::number(report->BlocksPerSecond(), 'f', 1),
                            timed ? RunReport::MsText(report->roundTrip.Quantile(0.5)) : none,
                            timed ? RunReport::MsText(report->roundTrip.Quantile(0.99)) : none,
                            QString::number(report->TotalFaults()),
                            report->VerdictText()};
    }
    QList<int> widths;
    // Each column is as wide as its longest cell across all rows. Every column but the last is
    // padded to that width plus two spaces, so a column whose widest cell has 8 characters takes
    // 10. The last column is not padded, so lines carry no trailing spaces.
    for (int column = 0; column < rows.first().size(); ++column) {
        int width = 0;
        for (const QStringList &row : qAsConst(rows))
            width = std::max(width, static_cast<int>(row.at(column).size()));
        widths << width;
    }
    QString text;
    for (const QStringList &row : qAsConst(rows)) {
        QString line;
        for (int column = 0; column < row.size(); ++column) {
            const bool last = column + 1 == row.size();
            line += last ? row.at(column) : row.at(column).leftJustified(widths.at(column) + 2);
        }
        text += line + QLatin1Char('\n');
    }
    return text;
}

QString ReportSummary::VerdictLine(const PortsReport &run)
{
    int passed = 0;
    int faulty = 0;
    int unchecked = 0;
    for (const RunReport *report : run.ports) {
        switch (report->Result()) {
        case RunReport::Outcome::Pass:
            ++passed;
            break;
        case RunReport::Outcome::Fault:
            ++faulty;
            break;
        case RunReport::Outcome::Unusable:
            ++unchecked;
            break;
        }
    }
    // A sweep checks a port once a rate: each such check counts.
    bool sweep = false;
    for (const RunReport *report : run.ports)
        sweep = sweep || report->inSweep;
    // For example "2 of 3 ports passed"; in a sweep the word is "checks" instead of "ports".
    const QString counts = QStringLiteral("%1 of %2 %3 passed")
                               .arg(passed)
                               .arg(run.ports.size())
                               .arg(sweep ? QStringLiteral("checks") : QStringLiteral("ports"));
    // The overall verdict comes from run.Result(), not from the counts above. A FAIL line adds the
    // faulty and unchecked counts only when they are non-zero, as in "FAIL: 2 of 3 ports passed, 1
    // faulty".
    if (run.Result() == RunReport::Outcome::Pass)
        return QStringLiteral("PASS: %1\n").arg(counts);
    QStringList parts{counts};
    if (faulty > 0)
        parts << QStringLiteral("%1 faulty").arg(faulty);
    if (unchecked > 0)
        parts << QStringLiteral("%1 not checked").arg(unchecked);
    return QStringLiteral("FAIL: %1\n").arg(parts.join(QStringLiteral(", ")));
}

QString ReportSummary::EchoLines(const PortsReport &run)
{
    QString text;
    // An empty error means the port echoed, and its byte count is shown. Otherwise the error text
    // is shown in its place.
    for (const PortsReport::Echo &echo : run.echoes) {
        if (echo.error.isEmpty())
            text += QStringLiteral("echo %1: %2 bytes echoed\n").arg(echo.port).arg(echo.bytes);
        else
            text += QStringLiteral("echo %1: %2\n").arg(echo.port, echo.error);
    }
    // Empty when no port was echoed.
    return text;
}

QStringList ReportSummary::StreamLines(const StreamReport &stream)
{
    QStringList lines;
    // The idle-gap part is appended only when the gaps are above zero.
    lines << QStringLiteral("stream: blocks of %1 bytes, at most %2 bytes in flight")
                     .arg(stream.blockSize)
                     .arg(stream.inFlightBytes) +
                 (stream.idleGapsMs > 0
                      ? QStringLiteral(", idle gaps of %1 ms").arg(stream.idleGapsMs)
                      : QString());
    lines << QStringLiteral("verified: %1 blocks, %2 bytes, %3 bytes/s")
                 .arg(stream.blocksVerified)
                 .arg(stream.bytesVerified)
                 .arg(stream.VerifiedBytesPerSecond(), 0, 'f', 0);
    lines << QStringLiteral("line utilisation: %1 of %2 bytes/s")
                 .arg(stream.Utilisation(), 0, 'f', 3)
                 .arg(stream.CapacityBytesPerSecond(), 0, 'f', 0);
    // A negative measured rate means it was never measured, and it is shown in words rather than
    // as a number.
    lines << (stream.measuredBaud < 0
                  ? QStringLiteral("line rate measured: not measured (the wire was "
                                   "never full long enough)")
                  : QStringLiteral("line rate measured: %1 bit/s while full, %2 "
                                   "asked for")
                        .arg(stream.measuredBaud)
                        .arg(stream.baud));
    lines << QStringLiteral("worst gap between verified blocks: %1 ms")
                 .arg(stream.worstGapMs, 0, 'f', 1);
    QStringList parts;
    for (int kind = 0; kind < StreamTracker::KindCount; ++kind)
        parts << QStringLiteral("%1 %2")
                     .arg(StreamTracker::KindName(static_cast<StreamTracker::Kind>(kind)))
                     .arg(stream.counts[kind]);
    lines << QStringLiteral("stream faults: %1").arg(parts.join(QStringLiteral(", ")));
    // The unanswered and late lines appear only when their counts are above zero.
    if (stream.blocksUnanswered > 0)
        lines << QStringLiteral("unanswered: %1 blocks were in flight when the check was ended "
                                "at once; neither verified nor a fault")
                     .arg(stream.blocksUnanswered);
    if (stream.blocksLate > 0)
        lines << QStringLiteral("late: %1 blocks came back after they were counted lost")
                     .arg(stream.blocksLate);
    // Every line from FaultLines is taken to begin with six characters to drop; "first " replaces
    // them.
    for (const QString &line : stream.FaultLines())
        lines << QStringLiteral("first ") + line.mid(6); // "fault " off
    // Shown only when the stream marked XON/XOFF bytes as swallowed.
    if (stream.xonXoff)
        lines << QStringLiteral("hint: 0x11 and 0x13 never came back: software flow control is on "
                                "somewhere (stty -F PORT -ixon -ixoff, or the adapter's settings)");
    return lines;
}
