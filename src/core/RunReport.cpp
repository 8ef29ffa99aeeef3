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
    return line;
}

int RunReport::TotalFaults() const
{
    int total = 0;
    for (int count : faultCounts)
        total += count;
    return total;
}

bool RunReport::Passed() const
{
    return TotalFaults() == 0 && blocksSent > 0 && blocksVerified == blocksSent;
}

QString RunReport::Verdict() const
{
    if (hasFirst)
        return KindName(first.kind);
    return Passed() ? QStringLiteral("pass") : QString();
}

RunReport::Outcome RunReport::Result() const
{
    if (Passed())
        return Outcome::Pass;
    if (blocksSent == 0 && TotalFaults() == 0)
        return Outcome::Unusable;
    return Outcome::Fault;
}

double RunReport::BlocksPerSecond() const
{
    return seconds > 0 ? blocksVerified / seconds : 0.0;
}

QString RunReport::Summary() const
{
    QStringList lines;
    lines << QStringLiteral("port: %1").arg(port);
    lines << QStringLiteral("blocks sent: %1, verified: %2").arg(blocksSent).arg(blocksVerified);
    lines << QStringLiteral("duration: %1 s").arg(seconds, 0, 'f', 3);
    lines << QStringLiteral("blocks per second: %1").arg(BlocksPerSecond(), 0, 'f', 1);
    if (roundTrip.Count() > 0) {
        lines << QStringLiteral("round trip ms: min %1, median %2, p99 %3, max %4")
                     .arg(Ms(roundTrip.Min()), Ms(roundTrip.Quantile(0.5)),
                          Ms(roundTrip.Quantile(0.99)), Ms(roundTrip.Max()));
    } else {
        lines << QStringLiteral("round trip ms: none");
    }
    QStringList counts;
    for (int kind = 0; kind < KindCount; ++kind)
        counts << QStringLiteral("%1 %2")
                      .arg(KindName(static_cast<Kind>(kind)))
                      .arg(faultCounts[kind]);
    lines << QStringLiteral("faults: %1").arg(counts.join(QStringLiteral(", ")));
    if (roundTrip.Count() > 0 && roundTrip.Quantile(0.5) > SlowMedianNs) {
        lines << QStringLiteral(
            "hint: the median round trip is far above the 3 ms a block needs "
            "on the line; a USB adapter's latency timer may be holding the "
            "bytes back (README, \"A USB adapter checks slowly\"; comport-check(1), NOTES)");
    }
    if (hasFirst)
        lines << QStringLiteral("FAIL: %1 at block %2").arg(KindName(first.kind)).arg(first.block);
    else if (Passed())
        lines << QStringLiteral("PASS");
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
    report.insert(QStringLiteral("first_fault_block"),
                  hasFirst ? QJsonValue(first.block) : QJsonValue());
    report.insert(QStringLiteral("fault_list"), list);
    if (!error.isEmpty())
        report.insert(QStringLiteral("error"), error);
    return report;
}
