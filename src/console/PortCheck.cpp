#include "PortCheck.h"

#include "CheckProcedure.h"
#include "Frame.h"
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
    : QObject(parent), limits(limits)
{
    report.port = port;
    testBlock = CheckProcedure::InitialPattern();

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
    link->OpenNamedPort(report.port);
}

void PortCheck::RequestStop()
{
    if (finished)
        return;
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
    if (running && limits.seconds > 0 && clock.elapsed() >= limits.seconds * 1000)
        RequestStop();
}

double PortCheck::Elapsed() const
{
    return running ? clock.nsecsElapsed() / 1e9 : 0.0;
}

QString PortCheck::Progress() const
{
    QString state;
    if (!finished)
        state = running ? QStringLiteral("run") : QStringLiteral("open");
    else if (report.Result() == RunReport::Outcome::Pass)
        state = QStringLiteral("pass");
    else if (report.Verdict().isEmpty() || report.Verdict() == QLatin1String("pass"))
        state = QStringLiteral("FAIL");
    else
        state = QStringLiteral("FAIL ") + report.Verdict();
    if (report.TotalFaults() > 0 && !finished)
        state += QStringLiteral(" %1f").arg(report.TotalFaults());
    return QStringLiteral("%1 %2").arg(report.blocksSent).arg(state);
}

void PortCheck::PortState(bool open, const QString &name)
{
    Q_UNUSED(name)
    if (finished)
        return;
    if (open && !running) {
        running = true;
        CheckProcedure::Load(stateMachine);
        clock.start();
        stateMachine->StateMachineStart();
        return;
    }
    if (!open && running) {
        // The device went away under the check: the block in flight is lost.
        emit Warning(QStringLiteral("comport-check: the port %1 closed during the check\n")
                         .arg(report.port));
        // Not to go on, even with --keep-going: the fault ends the check.
        stopping = true;
        Fault(RunReport::NoReply);
    }
}

void PortCheck::OpenFailed(const QString &error, int serialPortError)
{
    if (finished)
        return;
    const QString reason = QStringLiteral("cannot open %1: %2").arg(report.port, error);
    emit Warning(QStringLiteral("comport-check: %1\n%2\n")
                     .arg(reason, OpenHint(report.port, error, serialPortError)));
    // A script reading one report per port still finds one, with the reason.
    report.error = reason;
    Finish();
}

bool PortCheck::TargetReached() const
{
    return limits.blocks > 0 && report.blocksSent >= limits.blocks;
}

void PortCheck::WriteBlock()
{
    if (stopping || TargetReached()) {
        Finish();
        return;
    }
    CheckProcedure::AdvancePattern(testBlock, patternPosition);
    ++report.blocksSent;
    sentAtNs = clock.nsecsElapsed();
    emit SendDataToSerialPortSignal(CheckProcedure::Payload(testBlock));
    CheckProcedure::ArmReplyTimer(timerReadSerialPort, CheckProcedure::ReplyTimeoutMs);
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
    ++report.blocksVerified;
    report.roundTrip.Add(judgedAtNs - sentAtNs);
    if (stopping || TargetReached())
        Finish();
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
    fault.block = report.blocksSent;
    fault.time = TimeStamp::Now();
    // The pattern moves on only with the next block: it is the one sent.
    fault.sent = Frame::Build(CheckProcedure::Payload(testBlock));
    // Only a frame that came back for this block belongs to the fault.
    if (kind == RunReport::Crc || kind == RunReport::Data || kind == RunReport::Command)
        fault.received = lastFrame;
    report.AddFault(fault);
    emit FaultLine(RunReport::FaultLine(fault) + QLatin1Char('\n'));

    if (limits.keepGoing && running && !stopping && !TargetReached()) {
        // As a fresh start does: the reader drops what it holds before the
        // next block goes out.
        link->DropInput();
        CheckProcedure::Load(stateMachine);
        stateMachine->StateMachineStart();
        return;
    }
    Finish();
}

void PortCheck::Finish()
{
    if (finished)
        return;
    finished = true;
    stateMachine->StateMachineStop();
    timerReadSerialPort->stop();
    report.seconds = running ? clock.nsecsElapsed() / 1e9 : 0.0;
    // The port is free for whatever comes next, while the other ports go on.
    link->ClosePort();
    emit Finished();
}
