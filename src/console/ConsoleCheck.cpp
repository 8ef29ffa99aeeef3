#include "ConsoleCheck.h"

#include "EchoPort.h"
#include "JUnitReport.h"
#include "PortCheck.h"
#include "PortList.h"
#include "PosixTerminal.h"
#include "ReportFile.h"
#include "StopSignals.h"
#include "StreamPortCheck.h"
#include "TickHub.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTimer>

#include <cerrno>
#include <stdio_ext.h>

namespace {

constexpr int ProgressTickMs = 100;
constexpr int ProgressEveryTicks = 3; // a few refreshes a second
constexpr int DefaultColumns = 80;
// A stop that has not ended the run by then says what it waits for.
constexpr int StopWaitNoticeMs = 500;
// Ports whose checks start in one tick stay in step block for block: each of
// their ticks writes, and each of their replies lands, for all at once, and
// the last replies of such a burst miss their tick. Starting them up to a
// few ticks apart spreads the bursts over a block's ticks.
constexpr int StartSpreadMs = 6;
// And the hub spreads the machines of one tick over the millisecond, in a
// part for every few ports. Each part costs a wake-up a millisecond, and a
// few ports make no burst worth it.
constexpr int PortsPerTickPart = 8;
constexpr int MostTickParts = 4;

const QString StandardOutput = QStringLiteral("-");

// The start of the line that says a report cannot be written.
QString CannotWrite(const QString &what, const QString &path)
{
    return path == StandardOutput
               ? QStringLiteral("cannot write the %1 to standard output").arg(what)
               : QStringLiteral("cannot write the %1 %2").arg(what, path);
}

// What the program printed for --help, --version or --list, once it is out:
// an output that took none of it is no success.
int Flushed(FILE *stream)
{
    if (fflush(stream) == 0 && !ferror(stream))
        return ConsoleCheck::ExitPass;
    fprintf(stderr, "comport-check: cannot write to standard output: %s\n",
            qt_error_string(errno).toLocal8Bit().constData());
    return ConsoleCheck::ExitUnusable;
}

int TerminalColumns(FILE *stream)
{
    const int columns = PosixTerminal::Columns(fileno(stream));
    return columns > 0 ? columns : DefaultColumns;
}

} // namespace

int ConsoleCheck::Main(const ConsoleOptions &options)
{
    switch (options.mode) {
    case ConsoleOptions::Mode::Window:
        break;
    case ConsoleOptions::Mode::Help:
        fputs(ConsoleOptions::Help().toUtf8().constData(), stdout);
        return Flushed(stdout);
    case ConsoleOptions::Mode::Version:
        fprintf(stdout, "comport-check %s\n", COMPORT_CHECK_VERSION);
        return Flushed(stdout);
    case ConsoleOptions::Mode::List:
        List(stdout);
        return Flushed(stdout);
    case ConsoleOptions::Mode::Error:
        fprintf(stderr, "comport-check: %s\n%s", options.error.toUtf8().constData(),
                ConsoleOptions::Usage().toUtf8().constData());
        return ExitUnusable;
    case ConsoleOptions::Mode::Run: {
        ConsoleCheck check(options, stdout, stderr);
        StopSignals stopSignals;
        // Without it a stop would kill the run and lose its reports.
        if (!stopSignals.IsValid()) {
            fprintf(stderr, "comport-check: cannot take the stop signals: %s\n",
                    stopSignals.Error().toLocal8Bit().constData());
            return ExitUnusable;
        }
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
    summaryStream =
        options.reportPath == StandardOutput || options.junitPath == StandardOutput ? err : out;
    progressTimer = new QTimer(this);
    progressTimer->setInterval(ProgressTickMs);
    connect(progressTimer, &QTimer::timeout, this, &ConsoleCheck::ShowProgress);
    stopWaitTimer = new QTimer(this);
    stopWaitTimer->setSingleShot(true);
    stopWaitTimer->setInterval(StopWaitNoticeMs);
    connect(stopWaitTimer, &QTimer::timeout, this, &ConsoleCheck::ShowStopWait);

    if (!options.ports.isEmpty())
        hub = new TickHub(qBound(1, options.ports.size() / PortsPerTickPart, MostTickParts), this);
    PortCheck::Limits limits;
    limits.blocks = options.blocks;
    limits.seconds = options.seconds;
    limits.keepGoing = options.keepGoing;
    limits.line = options.line;
    limits.bauds = options.bauds;
    limits.lines = options.lines;
    limits.internalLoopback = options.internalLoopback;
    // --lines alone is a quick plug test; with a count, the lines come first.
    limits.dataCheck =
        !options.lines || options.blocks > 0 || options.seconds > 0 || options.stream;
    StreamPortCheck::Settings stream;
    stream.blockSize = options.blockSize;
    stream.inFlightBytes = options.inFlight;
    stream.idleGapsMs = options.idleGapsMs;
    for (const QString &port : options.ports) {
        PortCheck *check = options.stream ? new StreamPortCheck(port, limits, stream, hub, this)
                                          : new PortCheck(port, limits, hub, this);
        connect(check, &PortCheck::FaultLine, this,
                [this](const QString &line) { Print(summaryStream, line); });
        connect(check, &PortCheck::Warning, this,
                [this](const QString &text) { Print(this->err, text); });
        connect(check, &PortCheck::Finished, this, &ConsoleCheck::CheckEnded);
        checks << check;
    }
    for (const QString &port : options.echoPorts) {
        auto *echo = new EchoPort(port, options.line, this);
        // The far end of a cable follows the sweep of the first port checked.
        if (!checks.isEmpty())
            connect(checks.first(), &PortCheck::StageSettingsSignal, echo, &EchoPort::Reconfigure);
        connect(echo, &EchoPort::Lost, this, [this, echo] { EchoLost(echo); });
        // Without its far end no check says anything more. The checks stop
        // as at a first signal; the user's own signals still count as theirs.
        connect(echo, &EchoPort::Refused, this, [this](const QString &error) {
            Print(this->err, QStringLiteral("comport-check: %1\n").arg(error));
            for (PortCheck *check : qAsConst(checks))
                check->RequestStop();
        });
        echoes << echo;
    }
}

ConsoleCheck::~ConsoleCheck()
{
    // The checks and their machines go before the hub that ticks them.
    qDeleteAll(checks);
    checks.clear();
}

void ConsoleCheck::Start()
{
    // A report that cannot be written is known before a port is touched.
    if (!CheckReportPaths()) {
        finished = true;
        exitStatus = ExitUnusable;
        return;
    }
    started = QDateTime::currentDateTime();

    for (EchoPort *echo : qAsConst(echoes)) {
        if (!echo->Open())
            Print(err, QStringLiteral("comport-check: %1\n").arg(echo->Error()));
    }
    // Ports that will not open end their checks at once; the run ends only
    // when every check has ended.
    for (int k = 0; k < checks.size(); ++k) {
        if (k % StartSpreadMs == 0)
            checks.at(k)->Start();
        else
            QTimer::singleShot(k % StartSpreadMs, checks.at(k), &PortCheck::Start);
    }
    if (finished)
        return;
    progressTimer->start();
    bool anyEchoing = false;
    for (EchoPort *echo : qAsConst(echoes))
        anyEchoing = anyEchoing || echo->Error().isEmpty();
    if (checks.isEmpty() && !anyEchoing)
        Finish();
}

void ConsoleCheck::RequestStop()
{
    if (finished)
        return;
    if (checks.isEmpty()) {
        Finish();
        return;
    }
    if (stopAsked) {
        // Asked twice: the summary so far, without the replies still due.
        for (PortCheck *check : qAsConst(checks))
            check->EndNow();
        return;
    }
    stopAsked = true;
    for (PortCheck *check : qAsConst(checks))
        check->RequestStop();
    if (!finished)
        stopWaitTimer->start();
}

void ConsoleCheck::ShowStopWait()
{
    if (finished)
        return;
    QString text;
    for (const PortCheck *check : qAsConst(checks)) {
        const QString notice = check->StopNotice();
        if (!notice.isEmpty())
            text += notice + QLatin1Char('\n');
    }
    if (text.isEmpty())
        return;
    // On a line of its own, not in the progress line's place.
    if (progressShown)
        text.prepend(QStringLiteral("\r\x1b[K"));
    Print(err, text);
}

void ConsoleCheck::EchoLost(const EchoPort *echo)
{
    // Alone, the echoes are the run: it ends with the last of them, and its
    // summary says why.
    bool anyEchoing = false;
    for (const EchoPort *other : qAsConst(echoes))
        anyEchoing = anyEchoing || other->Error().isEmpty();
    if (checks.isEmpty() && !anyEchoing) {
        Finish();
        return;
    }
    Print(err, QStringLiteral("comport-check: echo %1: %2\n").arg(echo->Name(), echo->Error()));
}

void ConsoleCheck::CheckEnded()
{
    for (PortCheck *check : qAsConst(checks)) {
        if (!check->IsFinished())
            return;
    }
    Finish();
}

QString ConsoleCheck::ProgressLine() const
{
    if (checks.size() == 1 && options.stream)
        return static_cast<const StreamPortCheck *>(checks.first())->ProgressLine();
    if (checks.size() == 1) {
        const PortCheck *check = checks.first();
        const RunReport &report = check->Report();
        const double elapsed = check->Elapsed();
        return QStringLiteral("%1 blocks, %2 blocks/s, %3 s, %4 faults")
            .arg(report.blocksSent)
            .arg(elapsed > 0 ? report.blocksVerified / elapsed : 0.0, 0, 'f', 1)
            .arg(elapsed, 0, 'f', 1)
            .arg(report.TotalFaults());
    }
    QStringList parts;
    for (const PortCheck *check : checks)
        parts << check->Report().port + QLatin1Char(' ') + check->Progress();
    for (const EchoPort *echo : echoes)
        parts << QStringLiteral("echo %1 %2").arg(echo->Name()).arg(echo->BytesEchoed());
    return parts.join(QStringLiteral(" | "));
}

void ConsoleCheck::ShowProgress()
{
    for (PortCheck *check : qAsConst(checks))
        check->Poll();
    if (finished || ++progressTicks % ProgressEveryTicks != 0 ||
        !PosixTerminal::IsTerminal(fileno(err)))
        return;
    // Never wider than the terminal: a wrapped line cannot be redrawn in place.
    const int columns = TerminalColumns(err) - 1;
    QString line = ProgressLine();
    if (line.size() > columns)
        line = line.left(qMax(columns - 3, 0)) + QStringLiteral("...");
    Print(err, QStringLiteral("\r") + line + QStringLiteral("\x1b[K"));
    progressShown = true;
}

void ConsoleCheck::Finish()
{
    if (finished)
        return;
    finished = true;
    progressTimer->stop();
    stopWaitTimer->stop();
    if (progressShown)
        Print(err, QStringLiteral("\r\x1b[K"));

    PortsReport reports;
    QStringList sweeps;
    for (PortCheck *check : qAsConst(checks)) {
        reports.ports << check->Reports();
        if (!check->SweepLine().isEmpty())
            sweeps << check->SweepLine();
    }
    for (EchoPort *echo : qAsConst(echoes)) {
        echo->Close();
        reports.echoes << PortsReport::Echo{echo->Name(), echo->BytesEchoed(), echo->Error(),
                                            echo->SettingsRefused()};
    }

    // An echo that could not open, or went away, leaves the run short of the
    // set-up it was asked for: never a pass.
    int notOpened = 0;
    int lost = 0;
    for (const EchoPort *echo : qAsConst(echoes)) {
        lost += echo->IsLost() ? 1 : 0;
        notOpened += !echo->IsLost() && !echo->Error().isEmpty() ? 1 : 0;
    }
    if (!checks.isEmpty()) {
        exitStatus = static_cast<int>(reports.Result());
        if (exitStatus == ExitPass && notOpened + lost > 0)
            exitStatus = ExitFault;
    } else {
        // Playing the jumper passes when every echoed port opened and stayed.
        exitStatus = notOpened == echoes.size() ? ExitUnusable
                     : notOpened + lost > 0     ? ExitFault
                                                : ExitPass;
    }
    // A far end on settings other than the run's makes every verdict moot.
    for (const PortsReport::Echo &echo : qAsConst(reports.echoes)) {
        if (echo.settingsRefused)
            exitStatus = ExitUnusable;
    }

    // One summary per port that was checked, as a single port's run prints it.
    QStringList summaries;
    for (const RunReport *report : qAsConst(reports.ports)) {
        if (report->error.isEmpty())
            summaries << report->Summary();
    }
    QString text = summaries.join(QLatin1Char('\n'));
    text += reports.EchoLines();
    for (const QString &sweep : qAsConst(sweeps))
        text += sweep + QLatin1Char('\n');
    if (reports.ports.size() > 1)
        text += QLatin1Char('\n') + reports.Table() + reports.VerdictLine();
    Print(summaryStream, text);

    // A lost report is a run that could not be made, whatever the check found.
    if (!WriteReports(reports))
        exitStatus = ExitUnusable;
    emit Finished(exitStatus);
}

bool ConsoleCheck::CheckReportPaths()
{
    const QList<QPair<QString, QString>> reports{
        {QStringLiteral("report"), options.reportPath},
        {QStringLiteral("JUnit report"), options.junitPath}};
    for (const auto &report : reports) {
        QString error;
        if (!report.second.isEmpty() && !ReportFile(report.second, fileno(out)).Check(&error)) {
            Print(err, QStringLiteral("comport-check: %1: %2\n")
                           .arg(CannotWrite(report.first, report.second), error));
            return false;
        }
    }
    return true;
}

bool ConsoleCheck::WriteReports(const PortsReport &reports)
{
    bool written = true;
    const auto write = [this, &written](const QString &what, const QString &path,
                                        const QByteArray &bytes) {
        QString error;
        if (!ReportFile(path, fileno(out)).Write(bytes, &error)) {
            Print(err,
                  QStringLiteral("comport-check: %1: %2\n").arg(CannotWrite(what, path), error));
            written = false;
        }
    };
    if (!options.reportPath.isEmpty()) {
        // One port keeps the object a single check has always written.
        QJsonObject object;
        if (reports.ports.size() > 1) {
            object = reports.Json();
        } else if (reports.ports.size() == 1) {
            object = reports.ports.first()->Json();
            if (!reports.echoes.isEmpty())
                object.insert(QStringLiteral("echo"), PortsReport::EchoJson(reports.echoes));
        } else {
            object.insert(QStringLiteral("echo"), PortsReport::EchoJson(reports.echoes));
        }
        write(QStringLiteral("report"), options.reportPath,
              QJsonDocument(object).toJson(QJsonDocument::Indented));
    }
    if (!options.junitPath.isEmpty()) {
        write(QStringLiteral("JUnit report"), options.junitPath,
              JUnitReport::Xml(QStringLiteral("comport-check"), reports.ports, started));
    }
    return written;
}

void ConsoleCheck::Print(FILE *stream, const QString &text)
{
    if (endedStreams.contains(stream))
        return;
    const QByteArray bytes = text.toUtf8();
    if (fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream) ==
            static_cast<size_t>(bytes.size()) &&
        fflush(stream) == 0)
        return;
    const int cause = errno;
    // What is left in the buffer would only fail again at exit.
    __fpurge(stream);
    clearerr(stream);
    endedStreams << stream;
    if (stream != err && cause != EPIPE)
        Print(err, QStringLiteral("comport-check: cannot write to standard output: %1\n")
                       .arg(qt_error_string(cause)));
}
