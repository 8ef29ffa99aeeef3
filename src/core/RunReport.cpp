/*
 * Turns a check's raw results into the words people read, and decides the check's outcome from
 * them. AddFault feeds the per-kind counts, keeps the first fault and keeps a capped list, and
 * that first fault is what FaultHint and VerdictText name. Passed, Decided and Result each look at
 * the lines, the stream figures and the block counts in a fixed order of priority, and Verdict and
 * VerdictText follow the same order. The static text helpers build the phrases that fault lines
 * carry in cameBack and counters. FaultHint later reads those phrases back by their wording.
 */
#include "RunReport.h"

namespace {

// Upper-case hex with a space between bytes, as fault lines print the frames.
QString Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace

// Divides by 1e6 in floating point, so sub-millisecond parts survive: 1234567 ns gives "1.235".
QString RunReport::MsText(qint64 ns)
{
    return QString::number(ns / 1e6, 'f', 3);
}

// Every kind but the five named ones, OutOfStep included, falls through to the return after the
// switch.
QString RunReport::KindName(Kind kind)
{
    switch (kind) {
    case Kind::Crc:
        return QStringLiteral("crc");
    case Kind::Data:
        return QStringLiteral("data");
    case Kind::Command:
        return QStringLiteral("command");
    case Kind::NoReply:
        return QStringLiteral("no_reply");
    case Kind::Extra:
        return QStringLiteral("extra");
    case Kind::OutOfStep:
        break;
    }
    return QStringLiteral("out_of_step");
}

// The cases are tried in order, and a block is 32 bytes. 0 bytes gives "nothing came back". 20
// bytes with no marker gives "no frame starts in them", before any count of lost bytes. 31 bytes
// with the marker at 0 gives "31 of 32 bytes came back: a byte was lost". 40 bytes with the marker
// at 5 gives "5 of them ahead". 32 bytes with the marker at 0 gives "no whole frame".
QString RunReport::TimeOutText(qint64 bytes, int frameAt)
{
    if (bytes <= 0)
        return QStringLiteral("nothing came back");
    // Two bytes hold a marker: fewer cannot tell noise from a frame's start.
    if (frameAt < 0 && bytes >= 2)
        return QStringLiteral("%1 bytes came back, but no frame starts in them").arg(bytes);
    if (bytes < BlockBytes) {
        const qint64 lost = BlockBytes - bytes;
        return QStringLiteral("%1 of %2 bytes came back: %3")
            .arg(bytes)
            .arg(BlockBytes)
            .arg(lost == 1 ? QStringLiteral("a byte was lost")
                           : QStringLiteral("%1 bytes were lost").arg(lost));
    }
    if (frameAt > 0)
        return QStringLiteral("%1 bytes came back, %2 of them ahead of the frame's start")
            .arg(bytes)
            .arg(frameAt);
    return QStringLiteral("%1 bytes came back, but no whole frame is in them").arg(bytes);
}

QString RunReport::ExtraText(qint64 surplus)
{
    return surplus == 1 ? QStringLiteral("the block came back with 1 byte too many")
                        : QStringLiteral("the block came back with %1 bytes too many").arg(surplus);
}

// The difference is printed unsigned, and "more" or "fewer" carries the sign. rx 40 and tx 32 give
// "8 bytes more … (rx 40, tx 32)".
QString RunReport::CountersText(qint64 rx, qint64 tx)
{
    const qint64 apart = qAbs(rx - tx);
    return QStringLiteral("the driver received %1 %2 %3 than it sent over the check (rx %4, tx %5)")
        .arg(apart)
        .arg(apart == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"))
        .arg(rx > tx ? QStringLiteral("more") : QStringLiteral("fewer"))
        .arg(rx)
        .arg(tx);
}

// Only the first fault is looked at. Its wording in cameBack chooses the hint, so a change to the
// phrasing in TimeOutText can change which hint prints here.
QString RunReport::FaultHint() const
{
    // No jumper, cable or plug takes part in the UART's own loop.
    if (hasFirst && loopback == Loopback::Internal)
        return QStringLiteral("hint: on the UART's internal loop no connector, cable or plug takes "
                              "part: the fault is the UART's or its driver's; comport-check(1), "
                              "TROUBLESHOOTING");
    // A bytesBack of -1 means the bytes were never counted, so there is nothing to base a hint on.
    if (!hasFirst || first.bytesBack < 0)
        return QString();
    const QString see = QStringLiteral("; comport-check(1), DIAGNOSTICS");
    if (first.kind == Kind::Extra)
        return QStringLiteral("hint: more came back than was sent: the far end echoes a byte "
                              "twice, or something else talks on the line") +
               see;
    if (first.kind != Kind::NoReply)
        return QString();
    if (first.bytesBack == 0)
        return QStringLiteral("hint: nothing came back: the jumper is missing or not on pins 3 "
                              "and 2, the wrong port was chosen, or TxD or RxD is dead") +
               see;
    // This matches the "was lost" and "were lost" phrasing that TimeOutText produces for a short
    // reply.
    if (first.cameBack.contains(QLatin1String("lost")))
        return QStringLiteral("hint: bytes are lost on the way back: a loose jumper or cable, "
                              "noise, or an overrun (the driver's counters show which)") +
               see;
    return QStringLiteral("hint: bytes came back, but not the block: the far end runs at other "
                          "line settings, or noise or another device is on the line") +
           see;
}

// Every fault is counted. Only the first is kept as the deciding fault, and only the first
// FaultListLimit go into the list, so the counts can exceed the list's size.
void RunReport::AddFault(const Fault &fault)
{
    ++faultCounts[static_cast<int>(fault.kind)];
    if (!hasFirst) {
        hasFirst = true;
        first = fault;
    }
    if (faults.size() < FaultListLimit)
        faults.append(fault);
}

// Each part is added only when it is set. The separator before the frames is ": " when no cameBack
// text precedes them and "; " when one does.
QString RunReport::FaultLine(const Fault &fault)
{
    QString line = QStringLiteral("fault %1 at block %2, %3")
                       .arg(KindName(fault.kind))
                       .arg(fault.block)
                       .arg(fault.time);
    if (!fault.cameBack.isEmpty())
        line += QStringLiteral(": ") + fault.cameBack;
    if (!fault.received.isEmpty())
        line += QStringLiteral("%1sent %2, received %3")
                    .arg(fault.cameBack.isEmpty() ? QStringLiteral(": ") : QStringLiteral("; "),
                         Hex(fault.sent), Hex(fault.received));
    if (!fault.counters.isEmpty())
        line += QStringLiteral("; ") + fault.counters;
    return line;
}

QString RunReport::Name() const
{
    // In a sweep the rate is added, so that each row of the same port stays apart, for example
    // "<port> at 115200".
    return inSweep ? QStringLiteral("%1 at %2").arg(port).arg(settings.baud) : port;
}

// Stream faults are 64-bit. They are clamped to 2^30 before they are added into the int total.
int RunReport::TotalFaults() const
{
    int total = 0;
    for (int count : faultCounts)
        total += count;
    return total + static_cast<int>(qMin<qint64>(stream.TotalFaults(), 1 << 30));
}

// The lines, when asked for, must have been checked and must have passed. Without a data check the
// lines alone decide, so a run with neither lines nor blocks never passes. With a data check there
// must be no fault, at least one judged block, and every judged block verified.
bool RunReport::Passed() const
{
    if (lines.asked && !(lines.checked && lines.passed))
        return false;
    if (!dataCheck)
        return lines.checked && lines.passed;
    return TotalFaults() == 0 && BlocksJudged() > 0 && blocksVerified == BlocksJudged();
}

// Priority runs from the lines to a stream fault to a block fault to a pass. A run that has not
// passed and has no fault gives None.
RunReport::Decision RunReport::Decided() const
{
    // The lines are checked first: their fault is the first one.
    if (lines.asked && lines.checked && !lines.passed)
        return Decision::Lines;
    if (stream.HasFault())
        return Decision::StreamFault;
    if (hasFirst)
        return Decision::BlockFault;
    return Passed() ? Decision::Pass : Decision::None;
}

QString RunReport::Verdict() const
{
    switch (Decided()) {
    case Decision::Lines:
        return QStringLiteral("lines");
    case Decision::StreamFault:
        return StreamTracker::KindName(static_cast<StreamTracker::Kind>(stream.FirstKind()));
    case Decision::BlockFault:
        return KindName(first.kind);
    case Decision::Pass:
        return QStringLiteral("pass");
    case Decision::None:
        break;
    }
    return QString();
}

// Passed comes first, then faults. With no fault, a run without judged blocks or with unchecked
// lines is Unusable. A fault-free run whose verified blocks fall short of those judged is a Fault.
RunReport::Outcome RunReport::Result() const
{
    if (Passed())
        return Outcome::Pass;
    if (Decided() == Decision::Lines)
        return Outcome::Fault;
    if (TotalFaults() > 0)
        return Outcome::Fault;
    // Lines asked for and not checked leave the run without a verdict, even
    // when every block passed; so does a run with no judged block (one left
    // unanswered by a stop is not judged).
    if (BlocksJudged() == 0 || LinesUnchecked())
        return Outcome::Unusable;
    return Outcome::Fault;
}

bool RunReport::LinesUnchecked() const
{
    return lines.asked && !lines.checked;
}

QStringList RunReport::Warnings() const
{
    QStringList list = warnings;
    // A reply cannot come back sooner than its bytes take on a line: where
    // it did, the line runs at no such rate (a pseudo-terminal, an emulated
    // UART that does not pace its bytes, or a driver that takes any rate and
    // keeps its own).
    LineSettings wire = heldRead ? held : settings;
    wire.baud = baudReadBack > 0 ? static_cast<qint32>(baudReadBack) : settings.baud;
    const qint64 wireNs = wire.WireNs(BlockBytes);
    // The warning is raised only when at least one round trip was timed.
    if (roundTrip.Count() > 0 && roundTrip.Min() < wireNs)
        list << QStringLiteral("the fastest round trip, %1 ms, is shorter than the %2 ms a block "
                               "takes on the line at %3 bit/s: the rate is not on the wire (a "
                               "pseudo-terminal, an emulated UART, or a driver that ignores the "
                               "rate), and the check says nothing of it")
                    .arg(MsText(roundTrip.Min()), MsText(wireNs))
                    .arg(wire.baud);
    return list;
}

// The Fault branch names its cause in the same order as Decided. When no fault was recorded but
// not every block verified, only the generic phrase remains.
QString RunReport::VerdictText() const
{
    switch (Result()) {
    case Outcome::Pass:
        return QStringLiteral("pass");
    case Outcome::Unusable:
        // "lines not checked" is used only when blocks were judged, so it is the lines alone that
        // left the run without a verdict.
        return dataCheck && LinesUnchecked() && BlocksJudged() > 0
                   ? QStringLiteral("lines not checked")
                   : QStringLiteral("not checked");
    case Outcome::Fault:
        break;
    }
    if (Decided() == Decision::Lines)
        return Verdict();
    if (stream.HasFault())
        return stream.VerdictText();
    if (hasFirst)
        return QStringLiteral("%1 at block %2").arg(KindName(first.kind)).arg(first.block);
    return QStringLiteral("not every block verified");
}

// A zero or negative duration gives 0, not a division by zero.
double RunReport::BlocksPerSecond() const
{
    return seconds > 0 ? blocksVerified / seconds : 0.0;
}
