/*
 * Turns the check reports into JSON objects for scripts: one port's RunReport, the figures of a
 * StreamReport, and a PortsReport that holds many ports plus the echoed ones. The PortsReport form
 * calls the RunReport form once per port. The RunReport form calls the StreamReport form for its
 * "stream" key, but only when the stream was used. A measurement that is missing is written as
 * JSON null rather than zero, so a script can tell "none" from a real value. Optional parts such
 * as "error", "counters" and "wire_rate" are left out altogether when they are empty. Times held
 * in nanoseconds are divided by 1e6 to give milliseconds.
 */
#include "ReportJson.h"

#include "PortsReport.h"
#include "RunReport.h"
#include "StreamReport.h"

#include <QJsonArray>
#include <QJsonValue>

QJsonObject ReportJson::Of(const RunReport &r)
{
    // Round trips are held in nanoseconds and written in milliseconds, so 1,250,000 ns becomes
    // 1.25. With no sample, every figure is null, whatever Min or Quantile would return on an
    // empty set.
    QJsonObject trip;
    const bool any = r.roundTrip.Count() > 0;
    const auto ms = [any](qint64 ns) { return any ? QJsonValue(ns / 1e6) : QJsonValue(); };
    trip.insert(QStringLiteral("min"), ms(r.roundTrip.Min()));
    trip.insert(QStringLiteral("median"), ms(r.roundTrip.Quantile(0.5)));
    trip.insert(QStringLiteral("p99"), ms(r.roundTrip.Quantile(0.99)));
    trip.insert(QStringLiteral("max"), ms(r.roundTrip.Max()));

    // One entry for each fault kind, zero counts included, so a script always finds every kind's
    // key.
    QJsonObject counts;
    for (int kind = 0; kind < RunReport::KindCount; ++kind)
        counts.insert(RunReport::KindName(static_cast<RunReport::Kind>(kind)),
                      r.FaultCount(static_cast<RunReport::Kind>(kind)));

    // Each recorded fault, with the bytes sent and received as lower-case hex text: bytes 0x0A
    // 0xFF become "0aff". "counters" and "came_back" are written only when not empty, and
    // "bytes_back" only when it is zero or more.
    QJsonArray list;
    for (const RunReport::Fault &fault : r.Faults()) {
        QJsonObject item;
        item.insert(QStringLiteral("kind"), RunReport::KindName(fault.kind));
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
    report.insert(QStringLiteral("port"), r.port);
    report.insert(QStringLiteral("blocks_sent"), r.blocksSent);
    report.insert(QStringLiteral("blocks_verified"), r.blocksVerified);
    // Written only when a block number above zero was left unanswered; otherwise the key is
    // absent.
    if (r.unansweredBlock > 0)
        report.insert(QStringLiteral("unanswered_block"), r.unansweredBlock);
    report.insert(QStringLiteral("seconds"), r.seconds);
    report.insert(QStringLiteral("blocks_per_second"), r.BlocksPerSecond());
    report.insert(QStringLiteral("round_trip_ms"), trip);
    report.insert(QStringLiteral("faults"), counts);
    const QString verdict = r.Verdict();
    report.insert(QStringLiteral("verdict"),
                  verdict.isEmpty() ? QJsonValue() : QJsonValue(verdict));
    // The stream's first fault is preferred, when it has a kind and that kind's block is zero or
    // more. Otherwise the first fault in the block list is used. With neither, the value is null.
    const int streamKind = r.stream.FirstKind();
    report.insert(QStringLiteral("first_fault_block"),
                  streamKind >= 0 && r.stream.first[streamKind].block >= 0
                      ? QJsonValue(r.stream.first[streamKind].block)
                  : r.FirstFault() ? QJsonValue(r.FirstFault()->block)
                                   : QJsonValue());
    report.insert(QStringLiteral("fault_list"), list);
    if (!r.error.isEmpty())
        report.insert(QStringLiteral("error"), r.error);

    // One format is shared by the line asked for and the line read back from the driver. Only the
    // asked-for line gets "baud"; the rate read back goes in "baud_read_back" instead.
    const auto format = [](const LineSettings &s) {
        QJsonObject object;
        object.insert(QStringLiteral("data_bits"), s.dataBits);
        object.insert(QStringLiteral("parity"), LineSettings::ParityName(s.parity));
        object.insert(QStringLiteral("stop_bits"), s.stopBits);
        object.insert(QStringLiteral("flow"), LineSettings::FlowName(s.flow));
        return object;
    };
    QJsonObject line = format(r.settings);
    line.insert(QStringLiteral("baud"), r.settings.baud);
    report.insert(QStringLiteral("line"), line);
    // "line_read_back" is present only when the driver's settings were read.
    if (r.heldRead)
        report.insert(QStringLiteral("line_read_back"), format(r.held));
    report.insert(QStringLiteral("baud_read_back"),
                  r.baudReadBack < 0 ? QJsonValue() : QJsonValue(r.baudReadBack));
    if (r.wireRate.Asked() > 0)
        report.insert(QStringLiteral("wire_rate"), r.wireRate.Json());
    // Any loopback other than Internal is written as "plug".
    report.insert(QStringLiteral("loopback"), r.loopback == RunReport::Loopback::Internal
                                                  ? QStringLiteral("internal")
                                                  : QStringLiteral("plug"));
    report.insert(QStringLiteral("reply_timeout_ms"), r.replyTimeoutMs);
    // The time BlockBytes takes on the line at the asked settings, converted from nanoseconds to
    // milliseconds.
    report.insert(QStringLiteral("block_wire_ms"), r.settings.WireNs(RunReport::BlockBytes) / 1e6);
    report.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(r.Warnings()));
    if (!r.countersJson.isEmpty())
        report.insert(QStringLiteral("counters"), r.countersJson);
    if (r.stream.used)
        report.insert(QStringLiteral("stream"), Of(r.stream));
    // A copy of the lines' own JSON, with the "checked" flag and the summary text added. It is
    // written only when the lines were asked for.
    if (r.lines.asked) {
        QJsonObject json = r.lines.json;
        json.insert(QStringLiteral("checked"), r.lines.checked);
        json.insert(QStringLiteral("summary"), r.lines.text);
        report.insert(QStringLiteral("lines"), json);
    }
    return report;
}

QJsonValue ReportJson::Echoes(const QList<PortsReport::Echo> &echoes)
{
    QJsonArray list;
    for (const PortsReport::Echo &echo : echoes) {
        QJsonObject item;
        item.insert(QStringLiteral("port"), echo.port);
        item.insert(QStringLiteral("bytes"), echo.bytes);
        if (!echo.error.isEmpty())
            item.insert(QStringLiteral("error"), echo.error);
        list.append(item);
    }
    return list;
}

QJsonObject ReportJson::Of(const PortsReport &run)
{
    QJsonArray list;
    for (const RunReport *report : run.ports)
        list.append(Of(*report));
    QJsonObject object;
    object.insert(QStringLiteral("ports"), list);
    // The array is indexed by the outcome's integer value, so its order has to follow the order of
    // the Outcome enum.
    static const char *const verdicts[] = {"pass", "fail", "unusable"};
    object.insert(QStringLiteral("verdict"),
                  QLatin1String(verdicts[static_cast<int>(run.Result())]));
    // The "echo" key appears only when some port was echoed.
    if (!run.echoes.isEmpty())
        object.insert(QStringLiteral("echo"), Echoes(run.echoes));
    return object;
}

QJsonObject ReportJson::Of(const StreamReport &stream)
{
    QJsonObject faults;
    QJsonObject firsts;
    // Every kind gets a count. Only kinds whose first fault is set get an entry in "first_faults",
    // and that entry's block is null when it is negative.
    for (int kind = 0; kind < StreamTracker::KindCount; ++kind) {
        faults.insert(StreamTracker::KindName(static_cast<StreamTracker::Kind>(kind)),
                      stream.counts[kind]);
        const StreamReport::First &f = stream.first[kind];
        if (!f.set)
            continue;
        QJsonObject item;
        item.insert(QStringLiteral("block"), f.block >= 0 ? QJsonValue(f.block) : QJsonValue());
        item.insert(QStringLiteral("offset"), f.offset);
        item.insert(QStringLiteral("seconds"), f.seconds);
        item.insert(QStringLiteral("count"), f.count);
        item.insert(QStringLiteral("detail"), f.detail);
        item.insert(QStringLiteral("counters"), f.counters);
        firsts.insert(StreamTracker::KindName(static_cast<StreamTracker::Kind>(kind)), item);
    }
    QJsonObject o;
    o.insert(QStringLiteral("block_size"), stream.blockSize);
    o.insert(QStringLiteral("in_flight_bytes"), stream.inFlightBytes);
    o.insert(QStringLiteral("idle_gaps_ms"), stream.idleGapsMs);
    o.insert(QStringLiteral("blocks_verified"), stream.blocksVerified);
    o.insert(QStringLiteral("bytes_verified"), stream.bytesVerified);
    o.insert(QStringLiteral("bytes_received"), stream.bytesReceived);
    o.insert(QStringLiteral("blocks_late"), stream.blocksLate);
    o.insert(QStringLiteral("blocks_unanswered"), stream.blocksUnanswered);
    o.insert(QStringLiteral("seconds"), stream.seconds);
    o.insert(QStringLiteral("verified_bytes_per_second"), stream.VerifiedBytesPerSecond());
    o.insert(QStringLiteral("line_capacity_bytes_per_second"), stream.CapacityBytesPerSecond());
    o.insert(QStringLiteral("line_utilisation"), stream.Utilisation());
    // A negative measured rate means the rate was not measured, and it is written as null; an
    // empty rate warning is written as null too.
    o.insert(QStringLiteral("measured_baud"),
             stream.measuredBaud < 0 ? QJsonValue() : QJsonValue(stream.measuredBaud));
    const QString warning = stream.RateWarning();
    o.insert(QStringLiteral("rate_warning"),
             warning.isEmpty() ? QJsonValue() : QJsonValue(warning));
    o.insert(QStringLiteral("worst_gap_ms"), stream.worstGapMs);
    o.insert(QStringLiteral("xon_xoff_swallowed"), stream.xonXoff);
    o.insert(QStringLiteral("faults"), faults);
    o.insert(QStringLiteral("first_faults"), firsts);
    return o;
}
