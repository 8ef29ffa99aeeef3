#ifndef CONSOLECHECK_H
#define CONSOLECHECK_H

#include "ConsoleOptions.h"
#include "RunReport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdio>

class SerialLink;
class QFile;
class QThread;
class QTimer;
class StateMachine;

// The check from a terminal: the window's check table, engine, frames and
// verdicts with the same worker on its own thread, reported as text and JSON
// instead of a log and boxes. Lives on the thread that runs the event loop.
class ConsoleCheck : public QObject
{
    Q_OBJECT

public:
    enum ExitCode { ExitPass = 0, ExitFault = 1, ExitUnusable = 2 };

    // The whole console mode for a parsed command line; needs a
    // QCoreApplication for Mode::Run. Returns the exit status.
    static int Main(const ConsoleOptions &options);
    static void List(FILE *out);

    ConsoleCheck(const ConsoleOptions &options, FILE *out, FILE *err, QObject *parent = nullptr);
    ~ConsoleCheck() override;

    // Opens the port on the worker's thread; the check starts once it is open.
    void Start();
    // Ends the run after the block in flight has its verdict (at most the
    // reply time-out), or at once when no block is in flight.
    void RequestStop();

    int ExitStatus() const { return exitStatus; }
    const RunReport &Report() const { return report; }
    bool IsFinished() const { return finished; }

signals:
    void Finished(int exitStatus);
    void SendDataToSerialPortSignal(QByteArray data);

private:
    // The works of the check table.
    void WriteBlock();
    void ReadBlockEnd();
    void WriteStop();
    void FaultCrc() { Fault(RunReport::Crc); }
    void FaultData() { Fault(RunReport::Data); }
    void FaultCommand() { Fault(RunReport::Command); }
    void FaultNoReply() { Fault(RunReport::NoReply); }
    void FaultOutOfStep() { Fault(RunReport::OutOfStep); }

    void Fault(RunReport::Kind kind);
    void DecodeReadData(const QByteArray &frame);
    void PortState(bool open, const QString &name);
    void OpenFailed(const QString &error, int serialPortError);
    void ShowProgress();
    // Ends the run; the exit status follows from the report.
    void Finish(bool summary = true);
    void Print(FILE *stream, const QString &text);
    bool TargetReached() const;

    ConsoleOptions options;
    FILE *out;
    FILE *err;
    FILE *summaryStream; // out, or err when the JSON report goes to out
    QFile *reportFile = nullptr;

    StateMachine *stateMachine;
    SerialLink *comPort;
    QThread *portThread;
    QTimer *timerReadSerialPort;
    QTimer *progressTimer;
    QElapsedTimer clock;

    QByteArray testBlock;
    quint8 patternPosition = 0;
    QByteArray receivedBlock;
    QByteArray lastFrame;
    qint64 sentAtNs = 0;
    qint64 judgedAtNs = 0;

    RunReport report;
    bool running = false;
    bool stopping = false;
    bool finished = false;
    bool progressShown = false;
    int progressTicks = 0;
    int exitStatus = ExitUnusable;
};

#endif // CONSOLECHECK_H
