#include "PortCheck.h"

#include "CheckProcedure.h"
#include "Frame.h"
#include "PortDriver.h"
#include "SerialLink.h"
#include "StateMachine.h"
#include "TickHub.h"
#include "TimeStamp.h"
#include "UartLoopback.h"

#include <QJsonObject>
#include <QTimer>

namespace {

// What a technician can do about a port that would not open.
QString OpenHint(const QString &port, const QString &error, int serialPortError)
{
    const bool busy = error.contains(QLatin1String("lock"), Qt::CaseInsensitive) ||
                      error.contains(QLatin1String("busy"), Qt::CaseInsensitive) ||
                      serialPortError == QSerialPort::OpenError;
    QString hint = QStringLiteral("hint: ");
    if (busy)
        hint += QStringLiteral("another program holds the port (minicom, screen, a modem "
                               "manager, another check); 'sudo fuser -v %1' shows which; ")
                    .arg(port.startsWith(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port);
    else if (serialPortError == QSerialPort::PermissionError)
        hint += QStringLiteral("serial ports belong to the group dialout: sudo usermod -aG "
                               "dialout \"$USER\", then log in again; ");
    else if (serialPortError == QSerialPort::DeviceNotFoundError)
        hint += QStringLiteral("'comport-check --list' shows the ports the system has; ");
    return hint + RunReport::SeeTroubleshooting();
}

} // namespace

PortCheck::PortCheck(const QString &port, const Limits &limits, TickHub *hub, QObject *parent)
    : QObject(parent), limits(limits), portName(port)
{
    testBlock = CheckProcedure::InitialPattern();
    stages.push_back(std::make_unique<RunReport>());
    report = stages.back().get();
    report->port = port;
    report->settings = limits.line;
    report->settings.baud = limits.bauds.first();
    report->dataCheck = limits.dataCheck;
    report->lines.asked = limits.lines;
    report->inSweep = limits.bauds.size() > 1;
    report->loopback =
        limits.internalLoopback ? RunReport::Loopback::Internal : RunReport::Loopback::Plug;

    stateMachine = new StateMachine(StateMachine::Clock::Outside, this);
    hub->Attach(stateMachine);
    link = new SerialLink(this);
    link->SetWaitForWrites(false);
    timerReadSerialPort = new QTimer(this);
    timerReadSerialPort->setTimerType(Qt::PreciseTimer);

    CheckProcedure::ConnectWorks<PortCheck>(stateMachine, this,
                                            {&PortCheck::WriteBlock, &PortCheck::ReadBlockEnd,
                                             &PortCheck::WriteStop, &PortCheck::FaultCrc,
                                             &PortCheck::FaultData, &PortCheck::FaultCommand,
                                             &PortCheck::FaultNoReply, &PortCheck::FaultOutOfStep});

    connect(timerReadSerialPort, &QTimer::timeout, this,
            [this] { CheckProcedure::PostTimeout(stateMachine); });
    connect(this, &PortCheck::SendDataToSerialPortSignal, link, &SerialLink::WriteData);
    connect(link, &SerialLink::RecivePacketSignal, this, &PortCheck::DecodeReadData);
    connect(link, &SerialLink::BytesReadSignal, this, &PortCheck::BytesRead);
    connect(link, &SerialLink::PortConnectStateSignal, this, &PortCheck::PortState);
    connect(link, &SerialLink::PortOpenFailedSignal, this, &PortCheck::OpenFailed);
}

PortCheck::~PortCheck()
{
    stateMachine->StateMachineStop();
}

void PortCheck::Start()
{
    if (finished)
        return;
    link->SetLineSettings(report->settings);
    link->OpenNamedPort(portName);
}

QList<const RunReport *> PortCheck::Reports() const
{
    QList<const RunReport *> list;
    for (const std::unique_ptr<RunReport> &stage : stages)
        list << stage.get();
    return list;
}

QString PortCheck::SweepLine() const
{
    if (limits.bauds.size() < 2)
        return QString();
    // Each rate by what it came to: one that passed says nothing of the
    // others, above it or below.
    QStringList passed;
    QStringList failed;
    for (const std::unique_ptr<RunReport> &stage : stages) {
        const RunReport &r = *stage;
        if (r.Result() == RunReport::Outcome::Pass) {
            passed << QString::number(r.settings.baud);
            continue;
        }
        // A refused rate says why it was not checked.
        const QString why = r.error.isEmpty() ? r.VerdictText() : r.error;
        failed << QStringLiteral("%1: %2").arg(r.settings.baud).arg(why);
    }
    QStringList parts;
    parts << (passed.isEmpty() ? QStringLiteral("passes at no rate")
                               : QStringLiteral("passes at ") + passed.join(QStringLiteral(", ")));
    if (!failed.isEmpty())
        parts << QStringLiteral("fails at ") + failed.join(QStringLiteral("; at "));
    QStringList unreached;
    for (int k = static_cast<int>(stages.size()); k < limits.bauds.size(); ++k)
        unreached << QString::number(limits.bauds.at(k));
    if (!unreached.isEmpty())
        parts << QStringLiteral("not reached: ") + unreached.join(QStringLiteral(", "));
    return QStringLiteral("sweep %1: ").arg(portName) + parts.join(QStringLiteral("; "));
}

PortDriver::Counters PortCheck::ReadCounters() const
{
    if (!link->Port()->isOpen())
        return PortDriver::Counters();
    return PortDriver::ReadCounters(static_cast<int>(link->Port()->handle()));
}

void PortCheck::RequestStop()
{
    if (finished)
        return;
    stopRequested = true;
    if (!running) {
        Finish();
        return;
    }
    // The block in flight is judged first: a check ends on a verdict, never
    // on a block that was sent and not yet answered.
    stopping = true;
}

void PortCheck::EndNow()
{
    if (finished)
        return;
    stopRequested = true;
    // A verdict given here ends the check, even with --keep-going.
    stopping = true;
    if (running && awaitingReply) {
        // A reply already judged has its verdict, though the machine has not
        // acted on it yet: only a block still waiting is left unanswered.
        switch (CheckProcedure::VerdictDue(stateMachine)) {
        case CheckProcedure::EventNone:
            report->unansweredBlock = report->blocksSent;
            break;
        case CheckProcedure::EventGood:
            ReadBlockEnd();
            break;
        case CheckProcedure::EventCrc:
            FaultCrc();
            break;
        case CheckProcedure::EventData:
            FaultData();
            break;
        case CheckProcedure::EventCommand:
            FaultCommand();
            break;
        case CheckProcedure::EventNoReply:
            FaultNoReply();
            break;
        case CheckProcedure::EventOutOfStep:
            FaultOutOfStep();
            break;
        }
    }
    // Judged good: what came back behind it so far decides, as before the
    // next block.
    if (running && settling)
        SettleBlock();
    Finish();
}

qint64 PortCheck::AwaitedBlock() const
{
    return running && awaitingReply ? report->blocksSent : 0;
}

int PortCheck::ReplyDueInMs() const
{
    return timerReadSerialPort->isActive() ? timerReadSerialPort->remainingTime()
                                           : report->replyTimeoutMs;
}

QString PortCheck::StopNotice() const
{
    const qint64 block = AwaitedBlock();
    if (block == 0)
        return {};
    return QStringLiteral("stopping: waiting up to %1 s for the reply to block %2 on %3; "
                          "Ctrl+C again to end now")
        .arg(ReplyDueInMs() / 1000.0, 0, 'f', 1)
        .arg(block)
        .arg(Report().port);
}

void PortCheck::Poll()
{
    // The stage ends after its block in flight; a sweep goes on with the next.
    if (running && limits.seconds > 0 && clock.elapsed() >= limits.seconds * 1000)
        stopping = true;
}

double PortCheck::Elapsed() const
{
    return running ? clock.nsecsElapsed() / 1e9 : report->seconds;
}

QString PortCheck::Progress() const
{
    QString state;
    if (!finished)
        state = running ? QStringLiteral("run") : QStringLiteral("open");
    else if (report->Result() == RunReport::Outcome::Pass)
        state = QStringLiteral("pass");
    else if (report->Decided() == RunReport::Decision::None ||
             report->Decided() == RunReport::Decision::Pass)
        state = QStringLiteral("FAIL");
    else
        state = QStringLiteral("FAIL ") + report->Verdict();
    if (report->TotalFaults() > 0 && !finished)
        state += QStringLiteral(" %1f").arg(report->TotalFaults());
    if (limits.bauds.size() > 1)
        state = QStringLiteral("@%1 ").arg(report->settings.baud) + state;
    return QStringLiteral("%1 %2").arg(report->blocksSent).arg(state);
}

void PortCheck::PortState(bool open, const QString &name)
{
    Q_UNUSED(name)
    if (finished)
        return;
    if (open && !running && !handshake && !loopback) {
        // Neither the lines nor the blocks on settings the driver did not take.
        if (!SettingsTaken())
            EndStage();
        else if (limits.internalLoopback)
            SetLoopback();
        else if (ClearLeftLoopback())
            CheckPort();
        return;
    }
    if (!open && running) {
        // The device went away under the check: the block in flight is lost.
        emit Warning(
            QStringLiteral("comport-check: the port %1 closed during the check\n").arg(portName));
        stopRequested = true;
        // Not to go on, even with --keep-going: the fault ends the check.
        stopping = true;
        Fault(RunReport::Kind::NoReply);
    }
}

void PortCheck::OpenFailed(const QString &error, int serialPortError)
{
    if (finished)
        return;
    const QString reason = QStringLiteral("cannot open %1: %2").arg(portName, error);
    emit Warning(QStringLiteral("comport-check: %1\n%2\n")
                     .arg(reason, OpenHint(portName, error, serialPortError)));
    // A script reading one report per port still finds one, with the reason.
    report->error = reason;
    report->notOpened = true;
    Finish();
}

void PortCheck::SetLoopback()
{
    // The test byte is read by the loopback meanwhile.
    link->SetReading(false);
    loopback = new UartLoopback(link->Port(), report->settings.ReplyTimeoutMs(1), this);
    connect(loopback, &UartLoopback::Ready, this, &PortCheck::LoopbackReady);
    loopback->Start();
}

void PortCheck::LoopbackReady(bool confirmed, const QString &reason)
{
    link->SetReading(true);
    link->DropInput();
    if (finished)
        return;
    if (!confirmed) {
        report->error = QStringLiteral("no internal loopback on %1: %2").arg(portName, reason);
        emit Warning(QStringLiteral("comport-check: %1\nhint: USB adapters and pseudo-terminals "
                                    "have no internal loopback; check them through a plug\n")
                         .arg(report->error));
        Finish();
        return;
    }
    if (stopRequested)
        Finish();
    else
        CheckPort();
}

bool PortCheck::ClearLeftLoopback()
{
    const int fd = static_cast<int>(link->Port()->handle());
    if (!UartLoopback::IsSet(fd))
        return true;
    // A UART that loops inside itself passes without any plug: the line
    // itself is what this check is about.
    QString why;
    if (UartLoopback::ClearMode(fd, &why)) {
        report->warnings << QStringLiteral("%1 was in the UART's internal loopback mode (left by "
                                           "a run that was killed?), which passes without a "
                                           "plug; it is cleared, and the check goes through the "
                                           "connector")
                                .arg(portName);
        link->DropInput();
        return true;
    }
    report->error =
        QStringLiteral("%1 is in the UART's internal loopback mode, which passes without a "
                       "plug, and it cannot be cleared: %2")
            .arg(portName, why);
    emit Warning(QStringLiteral("comport-check: %1\n").arg(report->error));
    Finish();
    return false;
}

void PortCheck::CheckPort()
{
    if (report->lines.asked)
        CheckLines();
    else
        BeginStage();
}

void PortCheck::CheckLines()
{
    // The handshake reads the port itself meanwhile.
    link->SetReading(false);
    handshake = new HandshakeCheck(link->Port(), this);
    if (limits.internalLoopback)
        handshake->SetWiring(HandshakeCheck::Wiring::Uart);
    connect(handshake, &HandshakeCheck::Finished, this, &PortCheck::LinesChecked);
    handshake->Start();
}

void PortCheck::LinesChecked(const HandshakeCheck::Result &result)
{
    link->SetReading(true);
    link->DropInput();
    RunReport::Lines &lines = report->lines;
    lines.checked = result.outcome == HandshakeCheck::Outcome::Pass ||
                    result.outcome == HandshakeCheck::Outcome::Fail;
    lines.passed = result.outcome == HandshakeCheck::Outcome::Pass;
    lines.json = result.Json();
    lines.text = result.text;
    // Blocks that come back prove TxD and RxD joined: a break that does not
    // is then the adapter's, not the plug's. Alone, the break is the only
    // sign of them, and its loss stays a fault.
    lines.breakLost = report->dataCheck && result.outcome == HandshakeCheck::Outcome::Fail &&
                      result.breakBack == HandshakeCheck::Break::Lost &&
                      result.problems.size() == 1;
    if (lines.breakLost)
        lines.passed = true;
    if (lines.checked && !lines.passed)
        emit FaultLine(
            QStringLiteral("fault lines, %1\n").arg(result.problems.join(QStringLiteral("; "))));
    if (!finished && link->Port()->isOpen() && !stopRequested)
        BeginStage();
    else
        Finish();
}

bool PortCheck::SettingsTaken()
{
    const SerialLink::ReadBack back = SerialLink::ReadBackSettings(
        link->Port(), portName, report->settings, link->LineSettingsApplied());
    report->baudReadBack = back.baud;
    report->wireRate = back.wire;
    report->heldRead = back.read;
    report->held = back.held;
    if (back.refusal.isEmpty())
        return true;
    report->error = back.refusal;
    emit Warning(QStringLiteral("comport-check: %1\n").arg(report->error));
    return false;
}

void PortCheck::BeginStage()
{
    report->replyTimeoutMs = report->settings.ReplyTimeoutMs(RunReport::BlockBytes);
    if (!SettingsTaken()) {
        EndStage();
        return;
    }
    if (!report->dataCheck) {
        EndStage();
        return;
    }
    stageCounters = ReadCounters();
    blockCounters = stageCounters;
    blockBytes.clear();
    blockByteCount = 0;
    replyGood = false;
    settling = false;
    running = true;
    clock.start();
    StartDataCheck();
}

void PortCheck::StartDataCheck()
{
    CheckProcedure::Load(stateMachine);
    stateMachine->StateMachineStart();
}

void PortCheck::StopDataCheck()
{
    stateMachine->StateMachineStop();
    timerReadSerialPort->stop();
}

void PortCheck::EndStage()
{
    StopDataCheck();
    if (settling) {
        // Judged good, and the end came before the next block was due.
        settling = false;
        ++report->blocksVerified;
        report->roundTrip.Add(judgedAtNs - sentAtNs);
    }
    report->seconds = running ? clock.nsecsElapsed() / 1e9 : 0.0;
    // The counters may still find a fault: before anything asks whether the stage passed.
    if (running) {
        const PortDriver::Counters now = ReadCounters();
        report->countersLine = PortDriver::SummaryLine(stageCounters, now);
        report->countersJson = PortDriver::Json(stageCounters, now);
        CheckByteCounters(now);
    }
    if (report->lines.breakLost && report->Passed())
        report->warnings << QStringLiteral(
            "a break sent on TxD (pin 3) did not come back on RxD (pin 2) while the blocks did: "
            "the adapter does not send or does not report a break; the plug's wiring is not at "
            "fault");
    running = false;
    awaitingReply = false;
    stopping = false;
    const int next = static_cast<int>(stages.size());
    if (stopRequested || next >= limits.bauds.size() || !link->Port()->isOpen()) {
        Finish();
        return;
    }
    stages.push_back(std::make_unique<RunReport>());
    RunReport *previous = report;
    report = stages.back().get();
    report->port = portName;
    report->settings = previous->settings;
    report->settings.baud = limits.bauds.at(next);
    report->dataCheck = limits.dataCheck;
    report->lines.asked = false; // checked once, before the first stage
    report->inSweep = true;
    report->loopback = previous->loopback;
    link->Reconfigure(report->settings);
    emit StageSettingsSignal(report->settings);
    // A far end that could not follow ends the run meanwhile.
    if (finished)
        return;
    BeginStage();
}

bool PortCheck::TargetReached() const
{
    return limits.blocks > 0 && report->blocksSent >= limits.blocks;
}

void PortCheck::WriteBlock()
{
    if (settling) {
        // A byte doubled behind the frame comes a character's time after it:
        // at slow rates the next block waits for that (on row 1, a tick at
        // a time), so the byte is counted for the block it belongs to.
        if (clock.nsecsElapsed() - judgedAtNs < report->settings.WireNs(SettleBytes)) {
            stateMachine->TablePointerReset();
            return;
        }
        if (!SettleBlock())
            return;
    } else {
        // What came after a fault belongs to the faulty block, not to the next.
        link->ReadWaiting();
        if (blockByteCount > 0)
            link->DropInput();
    }
    if (!running)
        return; // the port went away while the last bytes were read
    if (stopping || TargetReached()) {
        EndStage();
        return;
    }
    blockBytes.clear();
    blockByteCount = 0;
    replyGood = false;
    CheckProcedure::AdvancePattern(testBlock, patternPosition);
    ++report->blocksSent;
    if (stageCounters.available)
        blockCounters = ReadCounters();
    sentAtNs = clock.nsecsElapsed();
    awaitingReply = true;
    emit SendDataToSerialPortSignal(CheckProcedure::Payload(testBlock));
    CheckProcedure::ArmReplyTimer(timerReadSerialPort, report->replyTimeoutMs);
}

void PortCheck::BytesRead(const QByteArray &bytes)
{
    if (!running || finished)
        return;
    blockByteCount += bytes.size();
    if (blockBytes.size() < KeptBytes)
        blockBytes.append(bytes.left(KeptBytes - blockBytes.size()));
}

void PortCheck::DecodeReadData(const QByteArray &frame)
{
    if (!running || finished)
        return;
    // Only a block that waits for its reply takes a verdict. The table's
    // events are jumps from the row the machine stands on: a frame judged on
    // row 1 (the next block about to go out) as a bad CRC jumps to row 3 and
    // counts a block verified that never came back. A frame outside the
    // wait follows a block already judged: its bytes are counted for that
    // block, and SettleBlock finds them.
    if (stateMachine->CurrentStateGet() != CheckProcedure::WaitingState)
        return;
    const qint64 now = clock.nsecsElapsed();
    const CheckProcedure::Event event =
        CheckProcedure::Decode(stateMachine, timerReadSerialPort, frame, testBlock, &receivedBlock);
    if (event == CheckProcedure::EventGood) {
        judgedAtNs = now;
        replyGood = true;
    }
    // The frame a fault report shows is the one whose verdict was posted.
    else if (CheckProcedure::IsFault(event))
        lastFrame = frame;
}

void PortCheck::ReadBlockEnd()
{
    awaitingReply = false;
    // Verified means a good reply to this block came back, whatever moved
    // the machine here.
    if (!replyGood) {
        Fault(RunReport::Kind::OutOfStep);
        return;
    }
    // Counted when the next block is due: a byte doubled behind the frame
    // comes a character's time later (87 us at 115200), on a pseudo-terminal
    // at once.
    settling = true;
}

bool PortCheck::SettleBlock()
{
    settling = false;
    link->ReadWaiting();
    if (!running)
        return false;
    const qint64 surplus = blockByteCount - RunReport::BlockBytes;
    if (surplus > 0) {
        RunReport::Fault fault = FaultOf(RunReport::Kind::Extra);
        fault.received = blockBytes;
        fault.bytesBack = blockByteCount;
        fault.cameBack = RunReport::ExtraText(surplus);
        Fault(fault);
        return false;
    }
    ++report->blocksVerified;
    report->roundTrip.Add(judgedAtNs - sentAtNs);
    return true;
}

void PortCheck::FaultNoReply()
{
    RunReport::Fault fault = FaultOf(RunReport::Kind::NoReply);
    fault.received = blockBytes;
    fault.bytesBack = blockByteCount;
    fault.cameBack = RunReport::TimeOutText(
        blockByteCount, static_cast<int>(blockBytes.indexOf(QByteArray("\xAA\x55", 2))));
    Fault(fault);
}

void PortCheck::CheckByteCounters(const PortDriver::Counters &now)
{
    // A stream ended at once leaves its blocks in flight on the way.
    if (!stageCounters.available || !now.available || report->blocksSent == 0 ||
        report->TotalFaults() > 0 || report->stream.blocksUnanswered > 0)
        return;
    const QJsonObject moved = PortDriver::Json(stageCounters, now);
    const qint64 rx = static_cast<qint64>(moved.value(QStringLiteral("rx")).toDouble());
    const qint64 tx = static_cast<qint64>(moved.value(QStringLiteral("tx")).toDouble());
    // A break sent by the lines check comes back as a NUL the driver may
    // count late; a block cut short by a stop has its reply still on the way.
    const qint64 ahead = report->lines.asked ? 1 : 0;
    const bool inFlight =
        stateMachine->CurrentStateGet() == CheckProcedure::WaitingState && !replyGood && !settling;
    const qint64 behind = inFlight ? RunReport::BlockBytes : 0;
    if (rx - tx <= ahead && tx - rx <= behind)
        return;
    RunReport::Fault fault = FaultOf(rx > tx ? RunReport::Kind::Extra : RunReport::Kind::NoReply);
    fault.cameBack = RunReport::CountersText(rx, tx);
    report->AddFault(fault);
    emit FaultLine(RunReport::FaultLine(fault) + QLatin1Char('\n'));
}

void PortCheck::WriteStop()
{
    timerReadSerialPort->stop();
    // The first verdict decides, as in the window.
    stateMachine->EventSet(CheckProcedure::EventNone);
}

RunReport::Fault PortCheck::FaultOf(RunReport::Kind kind) const
{
    RunReport::Fault fault;
    fault.kind = kind;
    fault.block = report->blocksSent;
    fault.time = TimeStamp::Now();
    // The pattern moves on only with the next block: it is the one sent.
    fault.sent = Frame::Build(CheckProcedure::Payload(testBlock));
    // Only a frame that came back for this block belongs to the fault.
    if (kind == RunReport::Kind::Crc || kind == RunReport::Kind::Data ||
        kind == RunReport::Kind::Command)
        fault.received = lastFrame;
    // What the driver saw while this block was on its way names the cause.
    const QString moved =
        PortDriver::Describe(PortDriver::ErrorChanges(blockCounters, ReadCounters()));
    if (!moved.isEmpty())
        fault.counters = moved + QStringLiteral(", ") + RunReport::SeeTroubleshooting();
    return fault;
}

void PortCheck::Fault(const RunReport::Fault &fault)
{
    stateMachine->StateMachineStop();
    awaitingReply = false;
    report->AddFault(fault);
    emit FaultLine(RunReport::FaultLine(fault) + QLatin1Char('\n'));

    if (limits.keepGoing && running && !stopping && !TargetReached()) {
        // As a fresh start does: the reader drops what it holds before the
        // next block goes out.
        link->DropInput();
        CheckProcedure::Load(stateMachine);
        stateMachine->StateMachineStart();
        return;
    }
    EndStage();
}

void PortCheck::Finish()
{
    if (finished)
        return;
    if (running) {
        stopRequested = true; // no further stage
        EndStage();           // comes back here, with the stage's figures
        return;
    }
    finished = true;
    stateMachine->StateMachineStop();
    timerReadSerialPort->stop();
    // An 8250 keeps the mode after the port closes: it goes first, after a
    // fault, a stop or Ctrl+C as well.
    if (loopback && !loopback->Clear())
        emit Warning(QStringLiteral("comport-check: the internal loopback mode of %1 could not be "
                                    "cleared: %2; it stays until the machine restarts or a plain "
                                    "check of the port clears it\n")
                         .arg(portName, loopback->Error()));
    // The port is free for whatever comes next, while the other ports go on.
    link->ClosePort();
    emit Finished();
}
