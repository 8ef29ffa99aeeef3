#include "ConsoleCheck.h"

#include "CheckProcedure.h"
#include "Frame.h"
#include "PortList.h"
#include "SerialLink.h"
#include "StateMachine.h"
#include "StopSignals.h"
#include "TimeStamp.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <unistd.h>

namespace {

constexpr int ProgressTickMs = 100;
constexpr int ProgressEveryTicks = 3; // a few refreshes a second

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

int ConsoleCheck::Main(const ConsoleOptions &options)
{
    switch (options.mode) {
    case ConsoleOptions::Mode::Window:
        break;
    case ConsoleOptions::Mode::Help:
        fputs(ConsoleOptions::Help().toUtf8().constData(), stdout);
        return ExitPass;
    case ConsoleOptions::Mode::Version:
        fprintf(stdout, "comport-check %s\n", COMPORT_CHECK_VERSION);
        return ExitPass;
    case ConsoleOptions::Mode::List:
        List(stdout);
        return ExitPass;
    case ConsoleOptions::Mode::Error:
        fprintf(stderr, "comport-check: %s\n%s", options.error.toUtf8().constData(),
                ConsoleOptions::Usage().toUtf8().constData());
        return ExitUnusable;
    case ConsoleOptions::Mode::Run: {
        ConsoleCheck check(options, stdout, stderr);
        StopSignals stopSignals;
        connect(&stopSignals, &StopSignals::Received, &check, &ConsoleCheck::RequestStop);
        connect(&check, &ConsoleCheck::Finished, QCoreApplication::instance(),
                &QCoreApplication::exit, Qt::QueuedConnection);
        check.Start();
        if (check.IsFinished())
            return check.ExitStatus();
        return QCoreApplication::exec();
    }
    }
    return ExitUnusable;
}

void ConsoleCheck::List(FILE *out)
{
    // The dialog's list and details, tab-separated.
    for (const PortList::Port &port : PortList::Available()) {
        const QStringList fields = PortList::ListFields(port);
        fputs((fields.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8().constData(), out);
    }
    fflush(out);
}

ConsoleCheck::ConsoleCheck(const ConsoleOptions &options, FILE *out, FILE *err, QObject *parent)
    : QObject(parent), options(options), out(out), err(err)
{
    summaryStream = options.reportPath == QLatin1String("-") ? err : out;
    report.port = options.port;
    testBlock = CheckProcedure::InitialPattern();

    stateMachine = new StateMachine();
    comPort = new SerialLink();
    portThread = new QThread();
    timerReadSerialPort = new QTimer();
    timerReadSerialPort->setTimerType(Qt::PreciseTimer);
    progressTimer = new QTimer();
    progressTimer->setInterval(ProgressTickMs);

    comPort->moveToThread(portThread);
    comPort->Port()->moveToThread(portThread);
    // The worker ends on its own thread, with the port closed.
    connect(portThread, &QThread::finished, comPort, &QObject::deleteLater);
    portThread->start(QThread::TimeCriticalPriority);

    connect(stateMachine, &StateMachine::StartWork1Signal, this, &ConsoleCheck::WriteBlock);
    connect(stateMachine, &StateMachine::StartWork2Signal, this, &ConsoleCheck::ReadBlockEnd);
    connect(stateMachine, &StateMachine::StartWork3Signal, this, &ConsoleCheck::WriteStop);
    connect(stateMachine, &StateMachine::StartWork4Signal, this, &ConsoleCheck::FaultCrc);
    connect(stateMachine, &StateMachine::StartWork5Signal, this, &ConsoleCheck::FaultData);
    connect(stateMachine, &StateMachine::StartWork6Signal, this, &ConsoleCheck::FaultCommand);
    connect(stateMachine, &StateMachine::StartWork7Signal, this, &ConsoleCheck::FaultNoReply);
    connect(stateMachine, &StateMachine::StartWork8Signal, this, &ConsoleCheck::FaultOutOfStep);

    connect(timerReadSerialPort, &QTimer::timeout, this,
            [this] { CheckProcedure::PostTimeout(stateMachine); });
    connect(progressTimer, &QTimer::timeout, this, &ConsoleCheck::ShowProgress);
    connect(this, &ConsoleCheck::SendDataToSerialPortSignal, comPort, &SerialLink::WriteData);
    connect(comPort, &SerialLink::RecivePacketSignal, this, &ConsoleCheck::DecodeReadData);
    connect(comPort, &SerialLink::PortConnectStateSignal, this, &ConsoleCheck::PortState);
    connect(comPort, &SerialLink::PortOpenFailedSignal, this, &ConsoleCheck::OpenFailed);
}

ConsoleCheck::~ConsoleCheck()
{
    stateMachine->StateMachineStop();
    delete progressTimer;
    delete timerReadSerialPort;
    portThread->quit();
    portThread->wait();
    delete portThread;
    delete stateMachine;
    delete reportFile;
}

void ConsoleCheck::Start()
{
    // A report that cannot be written is known before the port is touched.
    if (!options.reportPath.isEmpty() && options.reportPath != QLatin1String("-")) {
        reportFile = new QFile(options.reportPath);
        if (!reportFile->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            Print(err, QStringLiteral("comport-check: cannot write the report %1: %2\n")
                           .arg(options.reportPath, reportFile->errorString()));
            finished = true;
            exitStatus = ExitUnusable;
            return;
        }
    }
    const QString name = options.port;
    QMetaObject::invokeMethod(comPort, [worker = comPort, name] { worker->OpenNamedPort(name); });
}

void ConsoleCheck::RequestStop()
{
    if (finished)
        return;
    if (!running) {
        Finish();
        return;
    }
    // The block in flight is judged first: a run ends on a verdict, never on
    // a block that was sent and not yet answered.
    stopping = true;
}

void ConsoleCheck::PortState(bool open, const QString &name)
{
    if (finished)
        return;
    Q_UNUSED(name)
    if (open && !running) {
        running = true;
        CheckProcedure::Load(stateMachine);
        clock.start();
        progressTimer->start();
        stateMachine->StateMachineStart();
        return;
    }
    if (!open && running) {
        // The device went away under the check: the block in flight is lost.
        Print(err, QStringLiteral("comport-check: the port %1 closed during the check\n")
                       .arg(report.port));
        // Not to go on, even with --keep-going: the fault ends the run.
        stopping = true;
        Fault(RunReport::NoReply);
    }
}

void ConsoleCheck::OpenFailed(const QString &error, int serialPortError)
{
    if (finished)
        return;
    const QString reason = QStringLiteral("cannot open %1: %2").arg(options.port, error);
    Print(err, QStringLiteral("comport-check: %1\n%2\n")
                   .arg(reason, OpenHint(options.port, error, serialPortError)));
    // A script reading one report per port still finds one, with the reason.
    report.error = reason;
    Finish(false);
}

bool ConsoleCheck::TargetReached() const
{
    return options.blocks > 0 && report.blocksSent >= options.blocks;
}

void ConsoleCheck::WriteBlock()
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

void ConsoleCheck::DecodeReadData(const QByteArray &frame)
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

void ConsoleCheck::ReadBlockEnd()
{
    ++report.blocksVerified;
    report.roundTrip.Add(judgedAtNs - sentAtNs);
    if (stopping || TargetReached())
        Finish();
}

void ConsoleCheck::WriteStop()
{
    timerReadSerialPort->stop();
    // The first verdict decides, as in the window.
    stateMachine->EventSet(CheckProcedure::EventNone);
}

void ConsoleCheck::Fault(RunReport::Kind kind)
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
    Print(summaryStream, RunReport::FaultLine(fault) + QLatin1Char('\n'));

    if (options.keepGoing && running && !stopping && !TargetReached()) {
        // As a fresh start does: the reader drops what it holds, ahead of the
        // next block on the worker's queue.
        QMetaObject::invokeMethod(comPort, &SerialLink::DropInput);
        CheckProcedure::Load(stateMachine);
        stateMachine->StateMachineStart();
        return;
    }
    Finish();
}

void ConsoleCheck::ShowProgress()
{
    if (options.seconds > 0 && clock.elapsed() >= options.seconds * 1000)
        RequestStop();
    if (finished || ++progressTicks % ProgressEveryTicks != 0 || !isatty(fileno(err)))
        return;
    const double elapsed = clock.nsecsElapsed() / 1e9;
    const QString line = QStringLiteral("\r%1 blocks, %2 blocks/s, %3 s, %4 faults\x1b[K")
                             .arg(report.blocksSent)
                             .arg(elapsed > 0 ? report.blocksVerified / elapsed : 0.0, 0, 'f', 1)
                             .arg(elapsed, 0, 'f', 1)
                             .arg(report.TotalFaults());
    Print(err, line);
    progressShown = true;
}

void ConsoleCheck::Finish(bool summary)
{
    if (finished)
        return;
    finished = true;
    stateMachine->StateMachineStop();
    timerReadSerialPort->stop();
    progressTimer->stop();
    report.seconds = running ? clock.nsecsElapsed() / 1e9 : 0.0;
    if (progressShown)
        Print(err, QStringLiteral("\r\x1b[K"));

    // Nothing counts as a pass unless every block came back verified; no block
    // checked at all means the run could not be made.
    if (report.Passed())
        exitStatus = ExitPass;
    else if (report.blocksSent == 0 && report.TotalFaults() == 0)
        exitStatus = ExitUnusable;
    else
        exitStatus = ExitFault;

    if (summary)
        Print(summaryStream, report.Summary());
    const QByteArray json = QJsonDocument(report.Json()).toJson(QJsonDocument::Indented);
    if (options.reportPath == QLatin1String("-")) {
        fwrite(json.constData(), 1, static_cast<size_t>(json.size()), out);
        fflush(out);
    } else if (reportFile) {
        if (reportFile->write(json) != json.size() || !reportFile->flush()) {
            Print(err, QStringLiteral("comport-check: cannot write the report %1: %2\n")
                           .arg(options.reportPath, reportFile->errorString()));
            if (exitStatus == ExitPass)
                exitStatus = ExitUnusable;
        }
        reportFile->close();
    }
    emit Finished(exitStatus);
}

void ConsoleCheck::Print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    fflush(stream);
}
