#include "StreamReport.h"

#include <QJsonValue>

#include <algorithm>

namespace {

QString Name(int kind)
{
    return StreamTracker::KindName(static_cast<StreamTracker::Kind>(kind));
}

QString CountText(int kind, qint64 count)
{
    if (kind == StreamTracker::Stray)
        return count == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(count);
    if (kind == StreamTracker::Stall)
        return QString();
    return count == 1 ? QStringLiteral("1 block") : QStringLiteral("%1 blocks").arg(count);
}

} // namespace

qint64 StreamReport::TotalFaults() const
{
    qint64 total = 0;
    for (qint64 count : counts)
        total += count;
    return total;
}

int StreamReport::FirstKind() const
{
    int best = -1;
    for (int kind = 0; kind < StreamTracker::KindCount; ++kind) {
        if (first[kind].set && (best < 0 || first[kind].seconds < first[best].seconds))
            best = kind;
    }
    return best;
}

QString StreamReport::VerdictText() const
{
    const int kind = FirstKind();
    if (kind < 0)
        return QString();
    if (first[kind].block < 0)
        return QStringLiteral("%1 at byte %2").arg(Name(kind)).arg(first[kind].offset);
    return QStringLiteral("%1 at block %2").arg(Name(kind)).arg(first[kind].block);
}

double StreamReport::CapacityBytesPerSecond() const
{
    return bitsPerCharacter > 0 ? static_cast<double>(baud) / bitsPerCharacter : 0.0;
}

double StreamReport::VerifiedBytesPerSecond() const
{
    return seconds > 0 ? bytesVerified / seconds : 0.0;
}

double StreamReport::Utilisation() const
{
    const double capacity = CapacityBytesPerSecond();
    return capacity > 0 ? VerifiedBytesPerSecond() / capacity : 0.0;
}

QString StreamReport::RateWarning() const
{
    if (measuredBaud < 0 || baud <= 0)
        return QString();
    if (qAbs(measuredBaud - baud) * 1000 <= static_cast<qint64>(baud) * rateToleranceMille)
        return QString();
    if (measuredBaud > baud)
        return QStringLiteral("the line ran at %1 bit/s while full, not the %2 asked for: no "
                              "line timing (a pseudo-terminal or an emulated UART)")
            .arg(measuredBaud)
            .arg(baud);
    return QStringLiteral("the line ran at %1 bit/s while full, not the %2 asked for: the port, "
                          "its driver or the far end is slower than the rate")
        .arg(measuredBaud)
        .arg(baud);
}

QString StreamReport::FaultLine(int kind) const
{
    const First &f = first[kind];
    QString line = f.block >= 0 ? QStringLiteral("fault %1 at block %2, byte %3, %4 s")
                                      .arg(Name(kind))
                                      .arg(f.block)
                                      .arg(f.offset)
                                      .arg(f.seconds, 0, 'f', 3)
                                : QStringLiteral("fault %1 at byte %2, %3 s")
                                      .arg(Name(kind))
                                      .arg(f.offset)
                                      .arg(f.seconds, 0, 'f', 3);
    const QString count = CountText(kind, f.count);
    if (!count.isEmpty())
        line += QStringLiteral(": ") + count;
    if (!f.detail.isEmpty())
        line += QStringLiteral("; ") + f.detail;
    if (!f.counters.isEmpty())
        line += QStringLiteral("; ") + f.counters;
    return line;
}

QStringList StreamReport::FaultLines() const
{
    QList<int> kinds;
    for (int kind = 0; kind < StreamTracker::KindCount; ++kind) {
        if (first[kind].set)
            kinds << kind;
    }
    std::stable_sort(kinds.begin(), kinds.end(),
                     [this](int a, int b) { return first[a].seconds < first[b].seconds; });
    QStringList lines;
    for (int kind : kinds)
        lines << FaultLine(kind);
    return lines;
}

QStringList StreamReport::SummaryLines() const
{
    QStringList lines;
    lines << QStringLiteral("stream: blocks of %1 bytes, at most %2 bytes in flight")
                     .arg(blockSize)
                     .arg(inFlightBytes) +
                 (idleGapsMs > 0 ? QStringLiteral(", idle gaps of %1 ms").arg(idleGapsMs)
                                 : QString());
    lines << QStringLiteral("verified: %1 blocks, %2 bytes, %3 bytes/s")
                 .arg(blocksVerified)
                 .arg(bytesVerified)
                 .arg(VerifiedBytesPerSecond(), 0, 'f', 0);
    lines << QStringLiteral("line utilisation: %1 of %2 bytes/s")
                 .arg(Utilisation(), 0, 'f', 3)
                 .arg(CapacityBytesPerSecond(), 0, 'f', 0);
    lines << (measuredBaud < 0 ? QStringLiteral("line rate measured: not measured (the wire was "
                                                "never full long enough)")
                               : QStringLiteral("line rate measured: %1 bit/s while full, %2 "
                                                "asked for")
                                     .arg(measuredBaud)
                                     .arg(baud));
    lines << QStringLiteral("worst gap between verified blocks: %1 ms").arg(worstGapMs, 0, 'f', 1);
    QStringList parts;
    for (int kind = 0; kind < StreamTracker::KindCount; ++kind)
        parts << QStringLiteral("%1 %2").arg(Name(kind)).arg(counts[kind]);
    lines << QStringLiteral("stream faults: %1").arg(parts.join(QStringLiteral(", ")));
    if (blocksUnanswered > 0)
        lines << QStringLiteral("unanswered: %1 blocks were in flight when the check was ended "
                                "at once; neither verified nor a fault")
                     .arg(blocksUnanswered);
    if (blocksLate > 0)
        lines << QStringLiteral("late: %1 blocks came back after they were counted lost")
                     .arg(blocksLate);
    for (const QString &line : FaultLines())
        lines << QStringLiteral("first ") + line.mid(6); // "fault " off
    if (xonXoff)
        lines << QStringLiteral("hint: 0x11 and 0x13 never came back: software flow control is on "
                                "somewhere (stty -F PORT -ixon -ixoff, or the adapter's settings)");
    return lines;
}

QJsonObject StreamReport::Json() const
{
    QJsonObject faults;
    QJsonObject firsts;
    for (int kind = 0; kind < StreamTracker::KindCount; ++kind) {
        faults.insert(Name(kind), counts[kind]);
        const First &f = first[kind];
        if (!f.set)
            continue;
        QJsonObject item;
        item.insert(QStringLiteral("block"), f.block >= 0 ? QJsonValue(f.block) : QJsonValue());
        item.insert(QStringLiteral("offset"), f.offset);
        item.insert(QStringLiteral("seconds"), f.seconds);
        item.insert(QStringLiteral("count"), f.count);
        item.insert(QStringLiteral("detail"), f.detail);
        item.insert(QStringLiteral("counters"), f.counters);
        firsts.insert(Name(kind), item);
    }
    QJsonObject o;
    o.insert(QStringLiteral("block_size"), blockSize);
    o.insert(QStringLiteral("in_flight_bytes"), inFlightBytes);
    o.insert(QStringLiteral("idle_gaps_ms"), idleGapsMs);
    o.insert(QStringLiteral("blocks_verified"), blocksVerified);
    o.insert(QStringLiteral("bytes_verified"), bytesVerified);
    o.insert(QStringLiteral("bytes_received"), bytesReceived);
    o.insert(QStringLiteral("blocks_late"), blocksLate);
    o.insert(QStringLiteral("blocks_unanswered"), blocksUnanswered);
    o.insert(QStringLiteral("seconds"), seconds);
    o.insert(QStringLiteral("verified_bytes_per_second"), VerifiedBytesPerSecond());
    o.insert(QStringLiteral("line_capacity_bytes_per_second"), CapacityBytesPerSecond());
    o.insert(QStringLiteral("line_utilisation"), Utilisation());
    o.insert(QStringLiteral("measured_baud"),
             measuredBaud < 0 ? QJsonValue() : QJsonValue(measuredBaud));
    const QString warning = RateWarning();
    o.insert(QStringLiteral("rate_warning"),
             warning.isEmpty() ? QJsonValue() : QJsonValue(warning));
    o.insert(QStringLiteral("worst_gap_ms"), worstGapMs);
    o.insert(QStringLiteral("xon_xoff_swallowed"), xonXoff);
    o.insert(QStringLiteral("faults"), faults);
    o.insert(QStringLiteral("first_faults"), firsts);
    return o;
}
