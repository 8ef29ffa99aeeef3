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

QString RunReport::FaultHint() const
{
    // No jumper, cable or plug takes part in the UART's own loop.
    if (hasFirst && loopback == Loopback::Internal)
        return QStringLiteral("hint: on the UART's internal loop no connector, cable or plug takes "
                              "part: the fault is the UART's or its driver's; comport-check(1), "
                              "TROUBLESHOOTING");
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
    if (first.cameBack.contains(QLatin1String("lost")))
        return QStringLiteral("hint: bytes are lost on the way back: a loose jumper or cable, "
                              "noise, or an overrun (the driver's counters show which)") +
               see;
    return QStringLiteral("hint: bytes came back, but not the block: the far end runs at other "
                          "line settings, or noise or another device is on the line") +
           see;
}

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
    if (lines.asked && !(lines.checked && lines.passed))
        return false;
    if (!dataCheck)
        return lines.checked && lines.passed;
    return TotalFaults() == 0 && BlocksJudged() > 0 && blocksVerified == BlocksJudged();
}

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
    if (roundTrip.Count() > 0 && roundTrip.Min() < wireNs)
        list << QStringLiteral("the fastest round trip, %1 ms, is shorter than the %2 ms a block "
                               "takes on the line at %3 bit/s: the rate is not on the wire (a "
                               "pseudo-terminal, an emulated UART, or a driver that ignores the "
                               "rate), and the check says nothing of it")
                    .arg(Ms(roundTrip.Min()), Ms(wireNs))
                    .arg(wire.baud);
    return list;
}

QString RunReport::VerdictText() const
{
    switch (Result()) {
    case Outcome::Pass:
        return QStringLiteral("pass");
    case Outcome::Unusable:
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

double RunReport::BlocksPerSecond() const
{
    return seconds > 0 ? blocksVerified / seconds : 0.0;
}

QString RunReport::Summary() const
{
    QStringList lines;
    lines << QStringLiteral("port: %1").arg(port);
    lines << (loopback == Loopback::Internal
                  ? QStringLiteral("loopback: the UART's internal loop, no plug")
                  : QStringLiteral("loopback: through the connector"));
    // The format the driver holds, at the rate asked for: what it set of
    // that rate follows.
    LineSettings shown = heldRead ? held : settings;
    shown.baud = settings.baud;
    QString line = QStringLiteral("line: %1, ").arg(shown.Text());
    if (baudReadBack < 0)
        line += QStringLiteral("rate not read back");
    else
        line += QStringLiteral("read back %1 bit/s").arg(baudReadBack);
    lines << line + QStringLiteral(", reply time-out %1 ms").arg(replyTimeoutMs);
    if (wireRate.Asked() > 0)
        lines << QStringLiteral("rate on the wire: %1").arg(wireRate.Text());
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
        if (unansweredBlock > 0)
            lines << QStringLiteral("block %1: the check was ended before its reply came; "
                                    "neither verified nor a fault")
                         .arg(unansweredBlock);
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
        lines << QStringLiteral("hint: the median round trip is far above the %1 ms a block needs "
                                "on the line; a USB adapter's latency timer may be holding the "
                                "bytes back (%2, \"A USB adapter checks slowly\")")
                     .arg(QString::number(settings.WireNs(BlockBytes) / 1e6, 'f', 1),
                          SeeTroubleshooting());
    }
    for (const QString &warning : Warnings())
        lines << QStringLiteral("warning: ") + warning;
    const QString faultHint = FaultHint();
    if (!faultHint.isEmpty())
        lines << faultHint;
    if (Decided() == Decision::Lines)
        lines << QStringLiteral("FAIL: lines");
    else if (stream.HasFault())
        lines << QStringLiteral("FAIL: ") + stream.VerdictText();
    else if (hasFirst)
        lines << QStringLiteral("FAIL: %1 at block %2").arg(KindName(first.kind)).arg(first.block);
    else if (Passed())
        lines << QStringLiteral("PASS");
    else if (!dataCheck || (LinesUnchecked() && BlocksJudged() > 0))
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
        if (!fault.cameBack.isEmpty())
            item.insert(QStringLiteral("came_back"), fault.cameBack);
        if (fault.bytesBack >= 0)
            item.insert(QStringLiteral("bytes_back"), fault.bytesBack);
        list.append(item);
    }

    QJsonObject report;
    report.insert(QStringLiteral("port"), port);
    report.insert(QStringLiteral("blocks_sent"), blocksSent);
    report.insert(QStringLiteral("blocks_verified"), blocksVerified);
    if (unansweredBlock > 0)
        report.insert(QStringLiteral("unanswered_block"), unansweredBlock);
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

    const auto format = [](const LineSettings &s) {
        QJsonObject object;
        object.insert(QStringLiteral("data_bits"), s.dataBits);
        object.insert(QStringLiteral("parity"), LineSettings::ParityName(s.parity));
        object.insert(QStringLiteral("stop_bits"), s.stopBits);
        object.insert(QStringLiteral("flow"), LineSettings::FlowName(s.flow));
        return object;
    };
    QJsonObject line = format(settings);
    line.insert(QStringLiteral("baud"), settings.baud);
    report.insert(QStringLiteral("line"), line);
    if (heldRead)
        report.insert(QStringLiteral("line_read_back"), format(held));
    report.insert(QStringLiteral("baud_read_back"),
                  baudReadBack < 0 ? QJsonValue() : QJsonValue(baudReadBack));
    if (wireRate.Asked() > 0)
        report.insert(QStringLiteral("wire_rate"), wireRate.Json());
    report.insert(QStringLiteral("loopback"), loopback == Loopback::Internal
                                                  ? QStringLiteral("internal")
                                                  : QStringLiteral("plug"));
    report.insert(QStringLiteral("reply_timeout_ms"), replyTimeoutMs);
    report.insert(QStringLiteral("block_wire_ms"), settings.WireNs(BlockBytes) / 1e6);
    report.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(Warnings()));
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
