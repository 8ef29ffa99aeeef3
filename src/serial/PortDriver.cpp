/*
 * Reads what a port's driver holds through PosixPort and turns two counter readings into reports.
 * One table, kFields, drives every report: ErrorChanges, Json and SummaryLine walk it in its
 * order, and Describe and Meaning look an entry up by its name. Counters are taken before and
 * after a run, and only their differences are reported. When either reading has no counters,
 * ErrorChanges gives nothing, Json gives only "available": false, and SummaryLine says they are
 * not available.
 */
#include "PortDriver.h"

#include "PosixPort.h"

#include <QStringList>

namespace {

// One counter: its name in reports, its words in a line, where it is kept.
struct Field
{
    // The key in Json and the name a Change carries; Describe and Meaning find the entry by it.
    const char *name;
    // The words SummaryLine and Describe print, e.g. "buffer overrun" for the key
    // "buffer_overrun".
    const char *label;
    qint64 PortDriver::Counters::*member;
    // Only entries with error set go into ErrorChanges; rx, tx and the line counters never do.
    bool error;
    const char *meaning;
    // Sends the entry to the "line changes" half of SummaryLine rather than the driver counters.
    bool line = false; // a modem input's changes
};
// The order here is the order of every report, and the four line entries come last.
const Field kFields[] = {
    {"frame", "frame", &PortDriver::Counters::frame, true,
     "a character arrived without its stop bit (wrong rate or line settings on one end, noise, "
     "a bad ground)"},
    {"overrun", "overrun", &PortDriver::Counters::overrun, true,
     "the UART's receive FIFO overran before the driver read it (interrupt latency, a slow "
     "machine, too high a rate)"},
    {"parity", "parity", &PortDriver::Counters::parity, true,
     "a character's parity bit was wrong (noise, mismatched parity settings)"},
    {"break", "break", &PortDriver::Counters::brk, true,
     "a break condition was received (a line held low: a disconnected or shorted TxD, or a "
     "break sent on purpose)"},
    {"buffer_overrun", "buffer overrun", &PortDriver::Counters::bufferOverrun, true,
     "the driver's tty buffer overflowed (the program did not read fast enough)"},
    {"rx", "rx", &PortDriver::Counters::rx, false, "characters the UART received"},
    {"tx", "tx", &PortDriver::Counters::tx, false, "characters the UART sent"},
    {"cts", "cts", &PortDriver::Counters::cts, false,
     "changes of CTS (pin 8): the RTS looped to it, or a loose wire or contact", true},
    {"dsr", "dsr", &PortDriver::Counters::dsr, false,
     "changes of DSR (pin 6): the DTR looped to it, or a loose wire or contact", true},
    {"dcd", "dcd", &PortDriver::Counters::dcd, false,
     "changes of DCD (pin 1): the DTR looped to it, or a loose wire or contact", true},
    {"ri", "ri", &PortDriver::Counters::ri, false,
     "trailing edges of RI (pin 9): the output looped to it, or a loose wire or contact", true},
};

// Linear search by name; nullptr for an unknown name, which Describe then prints as it stands.
const Field *FieldNamed(const QString &name)
{
    for (const Field &field : kFields) {
        if (name == QLatin1String(field.name))
            return &field;
    }
    return nullptr;
}

// The kernel's counters are 32-bit and wrap; the step between two readings
// is what counts.
qint64 Delta(const PortDriver::Counters &before, const PortDriver::Counters &after,
             const Field &field)
{
    // The 64-bit difference is cut to 32 bits, so a wrap still gives the step: from 4294967295 to
    // 2 the difference is -4294967293, which becomes 3.
    return static_cast<quint32>(after.*field.member - before.*field.member);
}

} // namespace

qint64 PortDriver::ActualBaud(int fd)
{
    return PosixPort::OutputRate(fd);
}

bool PortDriver::ReadSettings(int fd, LineSettings *held)
{
    PosixPort::Format format;
    // Nothing in held is written when the format cannot be read.
    if (!PosixPort::ReadFormat(fd, &format))
        return false;
    held->dataBits = format.dataBits;
    using Parity = LineSettings::Parity;
    const bool odd = format.oddParity;
    // With stick parity the odd flag selects mark and its absence selects space; without it, the
    // flag selects odd or even.
    if (!format.parity)
        held->parity = Parity::None;
    else if (format.stickParity)
        held->parity = odd ? Parity::Mark : Parity::Space;
    else
        held->parity = odd ? Parity::Odd : Parity::Even;
    held->stopBits = format.stopBits;
    held->flow = format.rtsCts ? LineSettings::Flow::RtsCts : LineSettings::Flow::None;
    const qint64 rate = ActualBaud(fd);
    // An unknown rate (-1) leaves the caller's baud in held.
    if (rate > 0)
        held->baud = static_cast<qint32>(rate);
    return true;
}

PortDriver::Counters PortDriver::ReadCounters(int fd)
{
    Counters counters;
    PosixPort::InterruptCounts c;
    // A failed read gives a Counters with available false and every count zero.
    if (!PosixPort::ReadInterruptCounts(fd, &c))
        return counters;
    counters.available = true;
    counters.frame = c.frame;
    counters.overrun = c.overrun;
    counters.parity = c.parity;
    counters.brk = c.brk;
    counters.bufferOverrun = c.bufferOverrun;
    counters.rx = c.rx;
    counters.tx = c.tx;
    counters.cts = c.cts;
    counters.dsr = c.dsr;
    counters.dcd = c.dcd;
    counters.ri = c.ri;
    return counters;
}

DivisorRate PortDriver::WireRate(int fd, qint64 asked, qint64 readBack)
{
    PosixPort::DivisorInfo info;
    // Without the divisor information the rate cannot be worked out from the UART, so it is only
    // recorded as unverified.
    if (!PosixPort::ReadDivisorInfo(fd, &info))
        return DivisorRate::Unverified(asked, readBack);
    return DivisorRate::Verified(info.baseRate, asked, readBack, info.customDivisor);
}

QList<PortDriver::Change> PortDriver::ErrorChanges(const Counters &before, const Counters &after)
{
    QList<Change> changes;
    if (!before.available || !after.available)
        return changes;
    for (const Field &field : kFields) {
        const qint64 delta = Delta(before, after, field);
        // A counter that did not move is left out, so no changes gives an empty list.
        if (field.error && delta != 0)
            changes.append({QString::fromLatin1(field.name), delta});
    }
    return changes;
}

QString PortDriver::Describe(const QList<Change> &changes)
{
    QStringList parts;
    for (const Change &change : changes) {
        const Field *field = FieldNamed(change.name);
        const QString label = field ? QString::fromLatin1(field->label) : change.name;
        // E.g. a change of 1 in "overrun" gives "overrun +1", followed by its meaning.
        QString part =
            QStringLiteral("%1 %2%3").arg(label, change.delta >= 0 ? "+" : "").arg(change.delta);
        const QString meaning = Meaning(change.name);
        if (!meaning.isEmpty())
            part += QStringLiteral(": ") + meaning;
        parts << part;
    }
    return parts.join(QStringLiteral("; "));
}

QString PortDriver::Meaning(const QString &name)
{
    const Field *field = FieldNamed(name);
    return field ? QString::fromLatin1(field->meaning) : QString();
}

QJsonObject PortDriver::Json(const Counters &before, const Counters &after)
{
    QJsonObject object;
    const bool available = before.available && after.available;
    object.insert(QStringLiteral("available"), available);
    // With a missing reading no differences are written, so a reader cannot take zeros for real
    // counts.
    if (!available)
        return object;
    for (const Field &field : kFields)
        object.insert(QString::fromLatin1(field.name), Delta(before, after, field));
    return object;
}

QString PortDriver::SummaryLine(const Counters &before, const Counters &after)
{
    if (!before.available || !after.available)
        return QStringLiteral("driver counters: not available");
    // Indexed by the bool field.line: 0 collects the counters, 1 the modem-line changes, each in
    // table order.
    QStringList parts[2];
    for (const Field &field : kFields)
        parts[field.line] << QStringLiteral("%1 %2")
                                 .arg(QLatin1String(field.label))
                                 .arg(Delta(before, after, field));
    return QStringLiteral("driver counters: ") + parts[0].join(QStringLiteral(", ")) +
           QStringLiteral("; line changes: ") + parts[1].join(QStringLiteral(", "));
}
