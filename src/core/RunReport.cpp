#include "RunReport.h"

#include <QJsonArray>
#include <QJsonValue>

namespace {

QString Ms(qint64 ns)
{
    return QString::number(ns / 1e6, 'f', 3);
}

QString Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace

QString RunReport::KindName(Kind kind)
{
    switch (kind) {
    case Crc:
        return QStringLiteral("crc");
    case Data:
        return QStringLiteral("data");
    case Command:
        return QStringLiteral("command");
    case NoReply:
        return QStringLiteral("no_reply");
    case OutOfStep:
    case KindCount:
        break;
    }
    return QStringLiteral("out_of_step");
}

void RunReport::AddFault(const Fault &fault)
{
    ++faultCounts[fault.kind];
    if (!hasFirst) {
        hasFirst = true;
        first = fault;
    }
    if (faults.size() < FaultListLimit)
        faults.append(fault);
}

QString RunReport::FaultLine(const Fault &fault)
{
    QString line = QStringLiteral("fault %1 at block %2, %3")
                       .arg(KindName(fault.kind))
                       .arg(fault.block)
                       .arg(fault.time);
    if (!fault.received.isEmpty())
        line += QStringLiteral(": sent %1, received %2").arg(Hex(fault.sent), Hex(fault.received));
    if (!fault.counters.isEmpty())
        line += QStringLiteral("; ") + fault.counters;
    return line;
}

QString RunReport::Name() const
{
    return inSweep ? QStringLiteral("%1 at %2").arg(port).arg(settings.baud) : port;
}

int RunReport::TotalFaults() const
{
    int total = 0;
    for (int count : faultCounts)
        total += count;
    return total + static_cast<int>(qMin<qint64>(stream.TotalFaults(), 1 << 30));
}

bool RunReport::Passed() const
{
    if (lines.asked && lines.checked && !lines.passed)
        return false;
    if (!dataCheck)
        return lines.checked && lines.passed;
    return TotalFaults() == 0 && blocksSent > 0 && blocksVerified == blocksSent;
}

QString RunReport::Verdict() const
{
    // The lines are checked first: their fault is the first one.
    if (lines.asked && lines.checked && !lines.passed)
        return QStringLiteral("lines");
    if (stream.HasFault())
        return StreamTracker::KindName(static_cast<StreamTracker::Kind>(stream.FirstKind()));
    if (hasFirst)
        return KindName(first.kind);
    return Passed() ? QStringLiteral("pass") : QString();
}

RunReport::Outcome RunReport::Result() const
{
    if (Passed())
        return Outcome::Pass;
    if (Verdict() == QLatin1String("lines"))
        return Outcome::Fault;
    if (blocksSent == 0 && TotalFaults() == 0)
        return Outcome::Unusable;
    return Outcome::Fault;
}

QString RunReport::VerdictText() const
{
    switch (Result()) {
    case Outcome::Pass:
        return QStringLiteral("pass");
    case Outcome::Unusable:
        return QStringLiteral("not checked");
    case Outcome::Fault:
        break;
    }
    if (Verdict() == QLatin1String("lines"))
        return Verdict();
    if (stream.HasFault())
        return stream.VerdictText();
    if (hasFirst)
        return QStringLiteral("%1 at block %2").arg(KindName(first.kind)).arg(first.block);
    return QStringLiteral("not every block verified");
}

double RunReport::BlocksPerSecond() const
{
    return seconds > 0 ? blocksVerified / seconds : 0.0;
}

QString RunReport::Summary() const
{
    QStringList lines;
    lines << QStringLiteral("port: %1").arg(port);
    QString line = QStringLiteral("line: %1, ").arg(settings.Text());
    if (baudReadBack < 0)
        line += QStringLiteral("rate not read back");
    else
        line += QStringLiteral("read back %1 bit/s").arg(baudReadBack);
    lines << line + QStringLiteral(", reply time-out %1 ms").arg(replyTimeoutMs);
    if (this->lines.asked)
        lines << QStringLiteral("lines: %1").arg(this->lines.text);
    // A plug test of the lines alone sends no block: nothing to count.
    if (dataCheck && stream.used) {
        lines
            << QStringLiteral("blocks sent: %1, verified: %2").arg(blocksSent).arg(blocksVerified);
        lines << QStringLiteral("duration: %1 s").arg(seconds, 0, 'f', 3);
        lines << stream.SummaryLines();
        if (!countersLine.isEmpty())
            lines << countersLine;
    } else if (dataCheck) {
        lines
            << QStringLiteral("blocks sent: %1, verified: %2").arg(blocksSent).arg(blocksVerified);
        lines << QStringLiteral("duration: %1 s").arg(seconds, 0, 'f', 3);
        lines << QStringLiteral("blocks per second: %1").arg(BlocksPerSecond(), 0, 'f', 1);
        if (roundTrip.Count() > 0) {
            lines << QStringLiteral("round trip ms: min %1, median %2, p99 %3, max %4")
                         .arg(Ms(roundTrip.Min()), Ms(roundTrip.Quantile(0.5)),
                              Ms(roundTrip.Quantile(0.99)), Ms(roundTrip.Max()));
        } else {
            lines << QStringLiteral("round trip ms: none");
        }
        lines << QStringLiteral("block on the wire ms: %1").arg(Ms(settings.WireNs(BlockBytes)));
        if (!countersLine.isEmpty())
            lines << countersLine;
        QStringList counts;
        for (int kind = 0; kind < KindCount; ++kind)
            counts << QStringLiteral("%1 %2")
                          .arg(KindName(static_cast<Kind>(kind)))
                          .arg(faultCounts[kind]);
        lines << QStringLiteral("faults: %1").arg(counts.join(QStringLiteral(", ")));
    }
    // Far above what the block needs on the line, at whatever rate.
    const qint64 slow = qMax(SlowMedianNs, 3 * settings.WireNs(BlockBytes));
    if (roundTrip.Count() > 0 && roundTrip.Quantile(0.5) > slow) {
        lines
            << QStringLiteral(
                   "hint: the median round trip is far above the %1 ms a block needs "
                   "on the line; a USB adapter's latency timer may be holding the "
                   "bytes back (README, \"A USB adapter checks slowly\"; comport-check(1), NOTES)")
                   .arg(QString::number(settings.WireNs(BlockBytes) / 1e6, 'f', 1));
    }
    if (Verdict() == QLatin1String("lines"))
        lines << QStringLiteral("FAIL: lines");
    else if (stream.HasFault())
        lines << QStringLiteral("FAIL: ") + stream.VerdictText();
    else if (hasFirst)
        lines << QStringLiteral("FAIL: %1 at block %2").arg(KindName(first.kind)).arg(first.block);
    else if (Passed())
        lines << QStringLiteral("PASS");
    else if (!dataCheck)
        lines << QStringLiteral("FAIL: the lines could not be checked");
    else
        lines << QStringLiteral("FAIL: no block was checked");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QJsonObject RunReport::Json() const
{
    QJsonObject trip;
    const bool any = roundTrip.Count() > 0;
    const auto ms = [any](qint64 ns) { return any ? QJsonValue(ns / 1e6) : QJsonValue(); };
    trip.insert(QStringLiteral("min"), ms(roundTrip.Min()));
    trip.insert(QStringLiteral("median"), ms(roundTrip.Quantile(0.5)));
    trip.insert(QStringLiteral("p99"), ms(roundTrip.Quantile(0.99)));
    trip.insert(QStringLiteral("max"), ms(roundTrip.Max()));

    QJsonObject counts;
    for (int kind = 0; kind < KindCount; ++kind)
        counts.insert(KindName(static_cast<Kind>(kind)), faultCounts[kind]);

    QJsonArray list;
    for (const Fault &fault : faults) {
        QJsonObject item;
        item.insert(QStringLiteral("kind"), KindName(fault.kind));
        item.insert(QStringLiteral("block"), fault.block);
        item.insert(QStringLiteral("time"), fault.time);
        item.insert(QStringLiteral("sent"), QString::fromLatin1(fault.sent.toHex()));
        item.insert(QStringLiteral("received"), QString::fromLatin1(fault.received.toHex()));
        if (!fault.counters.isEmpty())
            item.insert(QStringLiteral("counters"), fault.counters);
        list.append(item);
    }

    QJsonObject report;
    report.insert(QStringLiteral("port"), port);
    report.insert(QStringLiteral("blocks_sent"), blocksSent);
    report.insert(QStringLiteral("blocks_verified"), blocksVerified);
    report.insert(QStringLiteral("seconds"), seconds);
    report.insert(QStringLiteral("blocks_per_second"), BlocksPerSecond());
    report.insert(QStringLiteral("round_trip_ms"), trip);
    report.insert(QStringLiteral("faults"), counts);
    const QString verdict = Verdict();
    report.insert(QStringLiteral("verdict"),
                  verdict.isEmpty() ? QJsonValue() : QJsonValue(verdict));
    const int streamKind = stream.FirstKind();
    report.insert(QStringLiteral("first_fault_block"),
                  streamKind >= 0 && stream.first[streamKind].block >= 0
                      ? QJsonValue(stream.first[streamKind].block)
                  : hasFirst ? QJsonValue(first.block)
                             : QJsonValue());
    report.insert(QStringLiteral("fault_list"), list);
    if (!error.isEmpty())
        report.insert(QStringLiteral("error"), error);

    QJsonObject line;
    line.insert(QStringLiteral("baud"), settings.baud);
    line.insert(QStringLiteral("data_bits"), 8);
    line.insert(QStringLiteral("parity"), LineSettings::ParityName(settings.parity));
    line.insert(QStringLiteral("stop_bits"), settings.stopBits);
    line.insert(QStringLiteral("flow"), settings.flow == LineSettings::Flow::RtsCts
                                            ? QStringLiteral("rts-cts")
                                            : QStringLiteral("none"));
    report.insert(QStringLiteral("line"), line);
    report.insert(QStringLiteral("baud_read_back"),
                  baudReadBack < 0 ? QJsonValue() : QJsonValue(baudReadBack));
    report.insert(QStringLiteral("reply_timeout_ms"), replyTimeoutMs);
    report.insert(QStringLiteral("block_wire_ms"), settings.WireNs(BlockBytes) / 1e6);
    if (!countersJson.isEmpty())
        report.insert(QStringLiteral("counters"), countersJson);
    if (stream.used)
        report.insert(QStringLiteral("stream"), stream.Json());
    if (this->lines.asked) {
        QJsonObject json = this->lines.json;
        json.insert(QStringLiteral("checked"), this->lines.checked);
        json.insert(QStringLiteral("summary"), this->lines.text);
        report.insert(QStringLiteral("lines"), json);
    }
    return report;
}
