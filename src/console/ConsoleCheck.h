#ifndef CONSOLECHECK_H
#define CONSOLECHECK_H

#include "ConsoleOptions.h"
#include "PortsReport.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdio>

class EchoPort;
class PortCheck;
class QTimer;
class TickHub;

// A run from a terminal: the check of every --port at once, each a PortCheck
// with its own machine, pattern and reply timer, ticked by one hub; the ports
// named with --echo play the jumper meanwhile. It prints a progress line, a
// summary per port and, with several ports, a table and the overall verdict,
// and writes the JSON and JUnit reports. Lives on the thread that runs the
// event loop; so do its ports.
class ConsoleCheck : public QObject
{
    Q_OBJECT

public:
    // The exit status is the run's outcome.
    enum ExitCode {
        ExitPass = static_cast<int>(RunReport::Outcome::Pass),
        ExitFault = static_cast<int>(RunReport::Outcome::Fault),
        ExitUnusable = static_cast<int>(RunReport::Outcome::Unusable)
    };

    // The whole console mode for a parsed command line; needs a
    // QCoreApplication for Mode::Run. Returns the exit status.
    static int Main(const ConsoleOptions &options);
    static void List(FILE *out);

    ConsoleCheck(const ConsoleOptions &options, FILE *out, FILE *err, QObject *parent = nullptr);
    ~ConsoleCheck() override;

    // Opens every port; each check starts once its port is open.
    void Start();
    // Ends every check after its block in flight has its verdict; asked
    // again, ends them at once.
    void RequestStop();

    int ExitStatus() const { return exitStatus; }
    bool IsFinished() const { return finished; }

signals:
    void Finished(int exitStatus);

private:
    void CheckEnded();
    void EchoLost(const EchoPort *echo);
    void ShowProgress();
    void ShowStopWait();
    QString ProgressLine() const;
    // Ends the run; the exit status follows from the reports.
    void Finish();
    // Whether every report can be written, said on err where not; opens
    // nothing, so it comes before the ports.
    bool CheckReportPaths();
    bool WriteReports(const PortsReport &reports);
    // A stream that fails a write ends there: a reader gone (EPIPE) ends it
    // quietly, any other failure of out is said on err once.
    void Print(FILE *stream, const QString &text);

    ConsoleOptions options;
    FILE *out;
    FILE *err;
    FILE *summaryStream; // out, or err when a report goes to out
    QList<FILE *> endedStreams;

    TickHub *hub = nullptr;
    QList<PortCheck *> checks;
    QList<EchoPort *> echoes;
    QTimer *progressTimer;
    QTimer *stopWaitTimer;
    QDateTime started;

    bool finished = false;
    bool stopAsked = false;
    bool progressShown = false;
    int progressTicks = 0;
    int exitStatus = ExitUnusable;
};

#endif // CONSOLECHECK_H
