#ifndef PORTCHECK_H
#define PORTCHECK_H

#include "RunReport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QTimer;
class SerialLink;
class StateMachine;
class TickHub;

// The check of one port from a terminal: the window's check table, engine,
// frames and verdicts, with its own machine, pattern and reply timer, and a
// report instead of a log and boxes. Its machine is ticked by the run's hub
// and its port works on the run's thread, so a run of many ports needs no
// thread per port; nothing it does waits on its port.
class PortCheck : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        qint64 blocks = 0;  // 0: no limit
        qint64 seconds = 0; // 0: no limit
        bool keepGoing = false;
    };

    PortCheck(const QString &port, const Limits &limits, TickHub *hub, QObject *parent = nullptr);
    ~PortCheck() override;

    // Opens the port; the check starts once it is open.
    void Start();
    // Ends the check after the block in flight has its verdict (at most the
    // reply time-out), or at once when no block is in flight.
    void RequestStop();
    // Ends the check once its seconds are up; called a few times a second.
    void Poll();

    bool IsRunning() const { return running && !finished; }
    bool IsFinished() const { return finished; }
    const RunReport &Report() const { return report; }
    // Blocks sent so far, and a word for what the check is doing.
    QString Progress() const;
    // Seconds since the check started; 0 before.
    double Elapsed() const;

signals:
    // A fault line as it happens, for the summary's stream.
    void FaultLine(QString line);
    // A complaint about the port (it would not open, it went away).
    void Warning(QString text);
    void Finished();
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
    void Finish();
    bool TargetReached() const;

    Limits limits;
    StateMachine *stateMachine;
    SerialLink *link;
    QTimer *timerReadSerialPort;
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
};

#endif // PORTCHECK_H
