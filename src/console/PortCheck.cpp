#include "PortCheck.h"

#include "CheckProcedure.h"
#include "Frame.h"
#include "PortDriver.h"
#include "SerialLink.h"
#include "StateMachine.h"
#include "TimeStamp.h"

#include <QTimer>

namespace {

// What a technician can do about a port that would not open.
QString OpenHint(const QString &port, const QString &error, int serialPortError)
{
    const bool busy = error.contains(QLatin1String("lock"), Qt::CaseInsensitive) ||
                      error.contains(QLatin1String("busy"), Qt::CaseInsensitive) ||
                      serialPortError == QSerialPort::OpenError;
    if (busy)
        return QStringLiteral("hint: another program holds the port (minicom, screen, a modem "
                              "manager, another check); 'sudo fuser -v %1' shows which")
            .arg(port.startsWith(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port);
    if (serialPortError == QSerialPort::PermissionError)
        return QStringLiteral("hint: serial ports belong to the group dialout: sudo usermod -aG "
                              "dialout \"$USER\", then log in again");
    if (serialPortError == QSerialPort::DeviceNotFoundError)
        return QStringLiteral("hint: 'comport-check --list' shows the ports the system has");
    return QStringLiteral("hint: see Troubleshooting in the README or comport-check(1)");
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

    stateMachine = new StateMachine(hub, this);
    link = new SerialLink(this);
    link->SetWaitForWrites(false);
    timerReadSerialPort = new QTimer(this);
    timerReadSerialPort->setTimerType(Qt::PreciseTimer);

    connect(stateMachine, &StateMachine::StartWork1Signal, this, &PortCheck::WriteBlock);
    connect(stateMachine, &StateMachine::StartWork2Signal, this, &PortCheck::ReadBlockEnd);
    connect(stateMachine, &StateMachine::StartWork3Signal, this, &PortCheck::WriteStop);
    connect(stateMachine, &StateMachine::StartWork4Signal, this, &PortCheck::FaultCrc);
    connect(stateMachine, &StateMachine::StartWork5Signal, this, &PortCheck::FaultData);
    connect(stateMachine, &StateMachine::StartWork6Signal, this, &PortCheck::FaultCommand);
    connect(stateMachine, &StateMachine::StartWork7Signal, this, &PortCheck::FaultNoReply);
    connect(stateMachine, &StateMachine::StartWork8Signal, this, &PortCheck::FaultOutOfStep);

    connect(timerReadSerialPort, &QTimer::timeout, this,
            [this] { CheckProcedure::PostTimeout(stateMachine); });
    connect(this, &PortCheck::SendDataToSerialPortSignal, link, &SerialLink::WriteData);
    connect(link, &SerialLink::RecivePacketSignal, this, &PortCheck::DecodeReadData);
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
    qint32 highest = 0;
    QStringList failed;
    for (const std::unique_ptr<RunReport> &stage : stages) {
        const RunReport &r = *stage;
        if (r.Result() == RunReport::Outcome::Pass) {
            highest = qMax(highest, r.settings.baud);
            continue;
        }
        // A refused rate says why it was not checked.
        const QString why = r.error.isEmpty() ? r.VerdictText() : r.error;
        failed << QStringLiteral("at %1: %2").arg(r.settings.baud).arg(why);
    }
    const int unchecked = limits.bauds.size() - static_cast<int>(stages.size());
    if (unchecked > 0)
        failed << QStringLiteral("%1 rates not reached").arg(unchecked);
    QString line = QStringLiteral("sweep %1: ").arg(portName);
    line += highest > 0 ? QStringLiteral("passes up to %1").arg(highest)
                        : QStringLiteral("passes at no rate");
    if (!failed.isEmpty())
        line += QStringLiteral("; ") + failed.join(QStringLiteral("; "));
    return line;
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
    else if (report->Verdict().isEmpty() || report->Verdict() == QLatin1String("pass"))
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
    if (open && !running && !handshake) {
        if (report->lines.asked)
            CheckLines();
        else
            BeginStage();
        return;
    }
    if (!open && running) {
        // The device went away under the check: the block in flight is lost.
        emit Warning(
            QStringLiteral("comport-check: the port %1 closed during the check\n").arg(portName));
        stopRequested = true;
        // Not to go on, even with --keep-going: the fault ends the check.
        stopping = true;
        Fault(RunReport::NoReply);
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
    Finish();
}

void PortCheck::CheckLines()
{
    // The handshake reads the port itself meanwhile.
    link->SetReading(false);
    handshake = new HandshakeCheck(link->Port(), this);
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
    if (lines.checked && !lines.passed)
        emit FaultLine(
            QStringLiteral("fault lines, %1\n").arg(result.problems.join(QStringLiteral("; "))));
    if (!finished && link->Port()->isOpen() && !stopRequested)
        BeginStage();
    else
        Finish();
}

void PortCheck::BeginStage()
{
    const QSerialPort *port = link->Port();
    const int fd = static_cast<int>(port->handle());
    report->replyTimeoutMs = report->settings.ReplyTimeoutMs(RunReport::BlockBytes);
    report->baudReadBack = PortDriver::ActualBaud(fd);
    const qint64 asked = report->settings.baud;
    const qint64 set = report->baudReadBack;
    // Never a silent check at another speed.
    if (set > 0 && qAbs(set - asked) * 1000 > asked * RateToleranceMille) {
        report->error = QStringLiteral("the driver of %1 set %2 bit/s when asked for %3")
                            .arg(portName)
                            .arg(set)
                            .arg(asked);
        emit Warning(QStringLiteral("comport-check: %1\n").arg(report->error));
        EndStage();
        return;
    }
    if (!report->dataCheck) {
        EndStage();
        return;
    }
    stageCounters = ReadCounters();
    blockCounters = stageCounters;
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
    report->seconds = running ? clock.nsecsElapsed() / 1e9 : 0.0;
    if (running) {
        const PortDriver::Counters now = ReadCounters();
        report->countersLine = PortDriver::SummaryLine(stageCounters, now);
        report->countersJson = PortDriver::Json(stageCounters, now);
    }
    running = false;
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
    link->Reconfigure(report->settings);
    emit StageSettingsSignal(report->settings);
    BeginStage();
}

bool PortCheck::TargetReached() const
{
    return limits.blocks > 0 && report->blocksSent >= limits.blocks;
}

void PortCheck::WriteBlock()
{
    if (stopping || TargetReached()) {
        EndStage();
        return;
    }
    CheckProcedure::AdvancePattern(testBlock, patternPosition);
    ++report->blocksSent;
    if (stageCounters.available)
        blockCounters = ReadCounters();
    sentAtNs = clock.nsecsElapsed();
    emit SendDataToSerialPortSignal(CheckProcedure::Payload(testBlock));
    CheckProcedure::ArmReplyTimer(timerReadSerialPort, report->replyTimeoutMs);
}

void PortCheck::DecodeReadData(const QByteArray &frame)
{
    if (!running || finished)
        return;
    const qint64 now = clock.nsecsElapsed();
    const CheckProcedure::Event event =
        CheckProcedure::Decode(stateMachine, timerReadSerialPort, frame, testBlock, &receivedBlock);
    if (event == CheckProcedure::EventGood)
        judgedAtNs = now;
    // The frame a fault report shows is the one whose verdict was posted.
    else if (CheckProcedure::IsFault(event))
        lastFrame = frame;
}

void PortCheck::ReadBlockEnd()
{
    ++report->blocksVerified;
    report->roundTrip.Add(judgedAtNs - sentAtNs);
    if (stopping || TargetReached())
        EndStage();
}

void PortCheck::WriteStop()
{
    timerReadSerialPort->stop();
    // The first verdict decides, as in the window.
    stateMachine->EventSet(CheckProcedure::EventNone);
}

void PortCheck::Fault(RunReport::Kind kind)
{
    stateMachine->StateMachineStop();
    RunReport::Fault fault;
    fault.kind = kind;
    fault.block = report->blocksSent;
    fault.time = TimeStamp::Now();
    // The pattern moves on only with the next block: it is the one sent.
    fault.sent = Frame::Build(CheckProcedure::Payload(testBlock));
    // Only a frame that came back for this block belongs to the fault.
    if (kind == RunReport::Crc || kind == RunReport::Data || kind == RunReport::Command)
        fault.received = lastFrame;
    // What the driver saw while this block was on its way names the cause.
    const QString moved =
        PortDriver::Describe(PortDriver::ErrorChanges(blockCounters, ReadCounters()));
    if (!moved.isEmpty())
        fault.counters = moved + QStringLiteral(", see Troubleshooting");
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
    // The port is free for whatever comes next, while the other ports go on.
    link->ClosePort();
    emit Finished();
}
