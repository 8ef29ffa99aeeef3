/*
 * Totals and words for a stream check's faults and throughput. For each fault kind it keeps a
 * count and the first occurrence, with its time, block or byte offset, count and detail. FirstKind
 * picks the earliest of those firsts, and VerdictText and the verdict text outside use it.
 * FaultLines lists every kind that occurred, in time order. The rate figures set the bytes
 * verified per second against what the line settings can carry.
 */
#include "StreamReport.h"

#include <algorithm>

namespace {

QString Name(int kind)
{
    return StreamTracker::KindName(static_cast<StreamTracker::Kind>(kind));
}

// Stray faults are counted in bytes and other kinds in blocks. A stall has no count to show, so
// its line carries no count.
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

// The earliest time wins. With equal times the lower kind index is kept, because the comparison is
// strict. -1 means no fault.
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
    // A negative block means the fault was placed only by its byte offset in the stream.
    if (first[kind].block < 0)
        return QStringLiteral("%1 at byte %2").arg(Name(kind)).arg(first[kind].offset);
    return QStringLiteral("%1 at block %2").arg(Name(kind)).arg(first[kind].block);
}

double StreamReport::CapacityBytesPerSecond() const
{
    // Bit/s divided by the bits one character takes, so 115200 bit/s at 10 bits a character allows
    // 11520 bytes/s. It gives 0 when bitsPerCharacter is unset.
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
    // A negative measuredBaud means no rate was measured.
    if (measuredBaud < 0 || baud <= 0)
        return QString();
    // The tolerance is in thousandths, and the test multiplies rather than divides. At 115200 with
    // a tolerance of 20, a measured 117000 gives 1800 × 1000 = 1,800,000, which is within
    // 2,304,000, so no warning is given.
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

// Seconds print with three decimals. The count, detail and counters are each added only when they
// are non-empty.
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
    // The sort is stable, so kinds first seen at the same moment keep their index order, as in
    // FirstKind.
    std::stable_sort(kinds.begin(), kinds.end(),
                     [this](int a, int b) { return first[a].seconds < first[b].seconds; });
    QStringList lines;
    for (int kind : kinds)
        lines << FaultLine(kind);
    return lines;
}
