#include "StreamPortCheck.h"

#include "SerialLink.h"
#include "StreamBlock.h"
#include "TickHub.h"

#include <QTimer>

#include <cerrno>
#include <unistd.h>

qint64 StreamPortCheck::DefaultInFlight(const LineSettings &line, int blockSize)
{
    const qint64 perSecond = line.baud / qMax(1, line.BitsPerCharacter());
    const qint64 covered = perSecond * LatencyCoveredMs / 1000;
    return qMin(InFlightCeiling, qMax<qint64>(covered, 4LL * blockSize));
}

int StreamPortCheck::GatherMs(qint64 inFlightBytes, qint64 wireNsPerByte)
{
    const qint64 coveredMs = inFlightBytes * wireNsPerByte / 1'000'000;
    return static_cast<int>(qBound<qint64>(0, coveredMs / 8, qint64(MostGatherMs)));
}

StreamPortCheck::StreamPortCheck(const QString &port, const Limits &limits,
                                 const Settings &settings, TickHub *hub, QObject *parent)
    : PortCheck(port, limits, hub, parent), settings(settings)
{
    // The check table's machine never runs here: off the hub's millisecond,
    // which then stops when no block check of the run needs it.
    hub->Detach(Machine());
    tickTimer = new QTimer(this);
    tickTimer->setInterval(TickMs);
    idleTimer = new QTimer(this);
    idleTimer->setSingleShot(true);
    connect(tickTimer, &QTimer::timeout, this, &StreamPortCheck::Tick);
    connect(idleTimer, &QTimer::timeout, this, &StreamPortCheck::EndIdleGap);
    gatherTimer = new QTimer(this);
    gatherTimer->setSingleShot(true);
    gatherTimer->setTimerType(Qt::PreciseTimer);
    connect(gatherTimer, &QTimer::timeout, this, &StreamPortCheck::ReadGathered);
    QSerialPort *serial = Link()->Port();
    connect(serial, &QIODevice::readyRead, this, &StreamPortCheck::Readable);
    connect(serial, &QIODevice::bytesWritten, this, &StreamPortCheck::Fill);
}

StreamPortCheck::~StreamPortCheck() = default;

qint64 StreamPortCheck::Now() const
{
    return Clock().nsecsElapsed();
}

void StreamPortCheck::StartDataCheck()
{
    RunReport *report = Stage();
    const LineSettings &line = report->settings;
    StreamTracker::Settings s;
    s.blockSize = settings.blockSize > 0 ? settings.blockSize : StreamBlock::DefaultSize;
    s.inFlightBytes =
        settings.inFlightBytes > 0 ? settings.inFlightBytes : DefaultInFlight(line, s.blockSize);
    s.wireNsPerByte = line.WireNs(1);
    report->replyTimeoutMs = line.ReplyTimeoutMs(s.blockSize);
    s.timeoutNs = static_cast<qint64>(report->replyTimeoutMs) * 1'000'000;
    tracker = std::make_unique<StreamTracker>(s);
    tracker->onFault = [this](const StreamTracker::Fault &fault) { OnFault(fault); };

    StreamReport &stream = report->stream;
    stream = StreamReport();
    stream.used = true;
    stream.blockSize = s.blockSize;
    stream.inFlightBytes = s.inFlightBytes;
    stream.idleGapsMs = settings.idleGapsMs;
    stream.baud = line.baud;
    stream.bitsPerCharacter = line.BitsPerCharacter();
    stream.rateToleranceMille = LineSettings::RateToleranceMille;

    // The stream reads whatever the driver has, not a frame's share of it,
    // straight from the port's descriptor a moment after it became readable.
    // Qt's own reader holds one byte meanwhile and then waits, so that the
    // bytes arriving in the meantime cost no wake-up each.
    Link()->SetReading(false);
    Link()->Port()->setReadBufferSize(1);
    gatherMs = GatherMs(s.inFlightBytes, s.wireNsPerByte);
    gatherTimer->setInterval(gatherMs);
    chunk.resize(65536);
    lastReadNs = Now();
    active = true;
    draining = false;
    endingNow = false;
    idle = false;
    afterIdle = false;
    heldBack = false;
    heldLastTick = false;
    fullNs = 0;
    fullBytes = 0;
    lastVerifiedAtNs = 0;
    olderCounters = ReadCounters();
    lastCounters = olderCounters;
    tickAtNs = Now();
    tickReceived = 0;
    sendingSinceNs = tickAtNs;
    tickTimer->start();
    Fill();
}

void StreamPortCheck::StopDataCheck()
{
    PortCheck::StopDataCheck();
    if (!active)
        return;
    active = false;
    tickTimer->stop();
    idleTimer->stop();
    gatherTimer->stop();
    tracker->StopSending();
    if (endingNow) {
        // What came back so far is judged; what is still out is nobody's fault.
        Publish();
        Stage()->stream.blocksUnanswered = tracker->BlocksInDoubt();
    } else {
        tracker->Finish(Now());
        Publish();
    }
    StreamReport &stream = Stage()->stream;
    if (fullNs >= 2LL * TickMs * 1'000'000)
        stream.measuredBaud =
            static_cast<qint64>(static_cast<double>(fullBytes) * stream.bitsPerCharacter * 1e9 /
                                static_cast<double>(fullNs));
    // The report's warnings print before its verdict, and go in its JSON.
    const QString warning = stream.RateWarning();
    if (!warning.isEmpty())
        Stage()->warnings << warning;
    Link()->Port()->setReadBufferSize(SerialLink::ReadChunk);
    Link()->SetReading(true);
}

void StreamPortCheck::Fill()
{
    if (!active || draining || idle)
        return;
    QSerialPort *serial = Link()->Port();
    if (!serial->isOpen())
        return;
    const qint64 now = Now();
    if (settings.idleGapsMs > 0 && now - sendingSinceNs >= IdleEveryMs * 1'000'000LL) {
        // The line empties first, then stays quiet for the gap.
        idle = true;
        if (tracker->InFlightBytes() == 0)
            idleTimer->start(settings.idleGapsMs);
        return;
    }
    const qint64 blocks = CheckLimits().blocks;
    QByteArray out;
    while (tracker->CanSend() && (blocks == 0 || tracker->BlocksSent() < blocks)) {
        tracker->AppendBlock(out, now, afterIdle);
        afterIdle = false;
    }
    if (!tracker->CanSend())
        heldBack = true;
    if (!out.isEmpty()) {
        Stage()->blocksSent = tracker->BlocksSent();
        serial->write(out);
    }
    if (blocks > 0 && tracker->BlocksSent() >= blocks)
        Drain();
}

void StreamPortCheck::EndIdleGap()
{
    if (!active || !idle)
        return;
    idle = false;
    afterIdle = true;
    sendingSinceNs = Now();
    Fill();
}

void StreamPortCheck::Readable()
{
    if (active && !gatherTimer->isActive())
        gatherTimer->start();
}

void StreamPortCheck::ReadGathered()
{
    if (!active)
        return;
    QSerialPort *serial = Link()->Port();
    if (!serial->isOpen())
        return;
    // The byte Qt's reader holds came first; the rest waits in the driver.
    QByteArray bytes = serial->readAll();
    const int fd = static_cast<int>(serial->handle());
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), static_cast<size_t>(chunk.size()));
        if (n > 0) {
            bytes.append(chunk.constData(), static_cast<int>(n));
            continue;
        }
        // EAGAIN: all read. An error is the port's: Qt's reader sees it too.
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    // A line faster than its rate (a pseudo-terminal) brings more than twice
    // what the rate carries meanwhile: no gathering then, or it would hold
    // the stream back.
    const qint64 now = Now();
    const bool fast = bytes.size() * tracker->Config().wireNsPerByte > 2 * (now - lastReadNs);
    gatherTimer->setInterval(fast ? 0 : gatherMs);
    lastReadNs = now;
    tracker->Feed(bytes, now);
    Publish();
    if (draining) {
        if (tracker->Settled(now))
            EndStage();
        return;
    }
    if (idle && tracker->InFlightBytes() == 0 && !idleTimer->isActive())
        idleTimer->start(settings.idleGapsMs);
    Fill();
}

void StreamPortCheck::Tick()
{
    if (!active)
        return;
    const qint64 now = Now();
    tracker->Advance(now);
    olderCounters = lastCounters;
    lastCounters = ReadCounters();
    // The line's rate counts only while the bound held the sender back for
    // a whole interval: the wire was full then. An interval with nothing
    // back is a stall, not the line's rate.
    if (heldBack && heldLastTick && !idle && !draining && tracker->BytesReceived() > tickReceived) {
        fullNs += now - tickAtNs;
        fullBytes += tracker->BytesReceived() - tickReceived;
    }
    heldLastTick = heldBack;
    heldBack = !tracker->CanSend();
    tickAtNs = now;
    tickReceived = tracker->BytesReceived();
    if (Stopping())
        Drain();
    if (idle && tracker->InFlightBytes() == 0 && !idleTimer->isActive())
        idleTimer->start(settings.idleGapsMs);
    Publish();
    if (draining && tracker->Settled(now)) {
        EndStage();
        return;
    }
    Fill();
}

void StreamPortCheck::Drain()
{
    if (draining)
        return;
    draining = true;
    idle = false;
    idleTimer->stop();
    tracker->StopSending();
}

void StreamPortCheck::OnFault(const StreamTracker::Fault &fault)
{
    StreamReport &stream = Stage()->stream;
    StreamReport::First &first = stream.first[fault.kind];
    if (!first.set) {
        first.set = true;
        first.block = fault.block;
        first.offset = fault.offset;
        first.seconds = fault.atNs / 1e9;
        first.count = fault.count;
        first.detail = fault.detail;
        // What the driver saw in the interval before names the cause.
        const QString moved =
            PortDriver::Describe(PortDriver::ErrorChanges(olderCounters, ReadCounters()));
        if (!moved.isEmpty())
            first.counters = moved + QStringLiteral(", see Troubleshooting");
        emit FaultLine(stream.FaultLine(fault.kind) + QLatin1Char('\n'));
    }
    // Without --keep-going the stream ends at its first fault, once what is
    // in flight is back or lost.
    if (!CheckLimits().keepGoing)
        Drain();
}

void StreamPortCheck::Publish()
{
    RunReport *report = Stage();
    StreamReport &stream = report->stream;
    if (tracker->BlocksVerified() != report->blocksVerified)
        lastVerifiedAtNs = Now();
    report->blocksSent = tracker->BlocksSent();
    report->blocksVerified = tracker->BlocksVerified();
    stream.blocksVerified = tracker->BlocksVerified();
    stream.bytesVerified = tracker->BytesVerified();
    stream.bytesReceived = tracker->BytesReceived();
    stream.blocksLate = tracker->BlocksLate();
    stream.worstGapMs = tracker->WorstGapNs() / 1e6;
    stream.xonXoff = tracker->XonXoffSwallowed();
    stream.seconds = lastVerifiedAtNs / 1e9;
    for (int kind = 0; kind < StreamTracker::KindCount; ++kind)
        stream.counts[kind] = tracker->Count(static_cast<StreamTracker::Kind>(kind));
}

void StreamPortCheck::RequestStop()
{
    PortCheck::RequestStop();
    if (active)
        Drain();
}

void StreamPortCheck::EndNow()
{
    endingNow = active;
    PortCheck::EndNow();
}

QString StreamPortCheck::StopNotice() const
{
    if (!active || !draining)
        return PortCheck::StopNotice();
    const qint64 blocks = tracker->BlocksInDoubt();
    if (blocks <= 0)
        return {};
    return QStringLiteral("stopping: draining %1 blocks in flight on %2, up to %3 s; "
                          "Ctrl+C again to end now")
        .arg(blocks)
        .arg(Report().port)
        .arg(tracker->SettledInNs(Now()) / 1e9, 0, 'f', 1);
}

void StreamPortCheck::Poll()
{
    PortCheck::Poll();
    if (active && Stopping())
        Drain();
}

QString StreamPortCheck::Progress() const
{
    const StreamReport &stream = Report().stream;
    if (!stream.used)
        return PortCheck::Progress();
    return PortCheck::Progress() + QStringLiteral(" %1B/s u%2")
                                       .arg(stream.VerifiedBytesPerSecond(), 0, 'f', 0)
                                       .arg(stream.Utilisation(), 0, 'f', 2);
}

QString StreamPortCheck::ProgressLine() const
{
    const RunReport &report = Report();
    const StreamReport &stream = report.stream;
    return QStringLiteral("%1 blocks, %2 bytes/s, utilisation %3, %4 s, %5 faults")
        .arg(report.blocksVerified)
        .arg(stream.VerifiedBytesPerSecond(), 0, 'f', 0)
        .arg(stream.Utilisation(), 0, 'f', 3)
        .arg(Elapsed(), 0, 'f', 1)
        .arg(report.TotalFaults());
}
