#ifndef PORTCHECK_H
#define PORTCHECK_H

#include "HandshakeCheck.h"
#include "LineSettings.h"
#include "PortDriver.h"
#include "RunReport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QTimer;
class SerialLink;
class StateMachine;
class TickHub;
class UartLoopback;

// The check of one port from a terminal: the window's check table, engine,
// frames and verdicts, with its own machine, pattern and reply timer, and a
// report instead of a log and boxes. Its machine is ticked by the run's hub
// and its port works on the run's thread, so a run of many ports needs no
// thread per port; nothing it does waits on its port.
//
// A check has one stage per rate: a sweep runs the whole check at each rate
// in turn on the port it keeps open, with a report of its own for each.
class PortCheck : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        qint64 blocks = 0;  // 0: no limit, each stage
        qint64 seconds = 0; // 0: no limit, each stage
        bool keepGoing = false;
        LineSettings line;
        QList<qint32> bauds{115200}; // one stage a rate
        bool lines = false;          // the handshake lines first
        bool dataCheck = true;       // false: the lines alone
        // The UART's own loop instead of a plug.
        bool internalLoopback = false;
    };

    PortCheck(const QString &port, const Limits &limits, TickHub *hub, QObject *parent = nullptr);
    ~PortCheck() override;

    // Opens the port; the check starts once it is open.
    void Start();
    // Ends the check after the block in flight has its verdict (at most the
    // reply time-out), or at once when no block is in flight.
    virtual void RequestStop();
    // Ends the check now, without the verdict of the block in flight: that
    // block is left unanswered, neither verified nor a fault.
    virtual void EndNow();
    // Ends the check once its seconds are up; called a few times a second.
    virtual void Poll();

    // The block whose reply the check waits for, 0 for none, and the
    // milliseconds left until its reply is due.
    qint64 AwaitedBlock() const;
    int ReplyDueInMs() const;
    // What a stop waits for, as a line for the terminal; empty for nothing.
    virtual QString StopNotice() const;

    bool IsRunning() const { return running && !finished; }
    bool IsFinished() const { return finished; }
    // The stage under way, or the last one.
    const RunReport &Report() const { return *stages.back(); }
    // Every stage's report, in the order of the rates.
    QList<const RunReport *> Reports() const;
    // A sweep's conclusion: "sweep /dev/ttyS0: passes at 115200, 921600;
    // fails at 9600: crc at block 3; not reached: 1500000"; empty for one
    // rate.
    QString SweepLine() const;
    // Blocks sent so far, and a word for what the check is doing.
    virtual QString Progress() const;
    // Seconds since the check started; 0 before.
    double Elapsed() const;

signals:
    // A fault line as it happens, for the summary's stream.
    void FaultLine(QString line);
    // A complaint about the port (it would not open, it went away).
    void Warning(QString text);
    void Finished();
    void SendDataToSerialPortSignal(QByteArray data);
    // A stage after the first begins on these line settings.
    void StageSettingsSignal(LineSettings settings);

protected:
    // The data check of a stage, once the port is open at the stage's rate:
    // the check table's blocks here; a check that sends its own way starts
    // and stops its own, and ends the stage with EndStage().
    virtual void StartDataCheck();
    virtual void StopDataCheck();
    void EndStage();
    PortDriver::Counters ReadCounters() const;
    const Limits &CheckLimits() const { return limits; }
    SerialLink *Link() const { return link; }
    RunReport *Stage() const { return report; }
    bool Stopping() const { return stopping; }
    const QElapsedTimer &Clock() const { return clock; }
    StateMachine *Machine() const { return stateMachine; }

private:
    // The works of the check table.
    void WriteBlock();
    void ReadBlockEnd();
    void WriteStop();
    void FaultCrc() { Fault(RunReport::Crc); }
    void FaultData() { Fault(RunReport::Data); }
    void FaultCommand() { Fault(RunReport::Command); }
    void FaultNoReply();
    void FaultOutOfStep() { Fault(RunReport::OutOfStep); }

    void Fault(RunReport::Kind kind) { Fault(FaultOf(kind)); }
    // A fault of the block in flight, with what was sent and the driver's
    // error counters that moved meanwhile.
    RunReport::Fault FaultOf(RunReport::Kind kind) const;
    void Fault(const RunReport::Fault &fault);
    void DecodeReadData(const QByteArray &frame);
    void BytesRead(const QByteArray &bytes);
    // The block judged good is verified once nothing more came back for it
    // before the next block goes out; false when it came back with more.
    bool SettleBlock();
    // The driver's byte counters over the stage, where every block was verified.
    void CheckByteCounters(const PortDriver::Counters &now);
    void PortState(bool open, const QString &name);
    void OpenFailed(const QString &error, int serialPortError);
    void SetLoopback();
    void LoopbackReady(bool confirmed, const QString &reason);
    bool ClearLeftLoopback();
    void CheckPort();
    void CheckLines();
    void LinesChecked(const HandshakeCheck::Result &result);
    // Reads back what the driver holds; false, with the stage's error and a
    // warning, when it did not take a setting.
    bool SettingsTaken();
    void BeginStage();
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
    // What came back for the block in flight, from its writing on: every
    // byte counted, the first KeptBytes of them kept for the report.
    static constexpr int KeptBytes = 2 * RunReport::BlockBytes;
    // Characters' time after a good reply in which more may still come for
    // its block; the next block goes out only then.
    static constexpr int SettleBytes = 2;
    QByteArray blockBytes;
    qint64 blockByteCount = 0;
    bool replyGood = false; // the block's reply was judged good
    bool settling = false;  // judged good, not yet counted verified

    QString portName;
    std::vector<std::unique_ptr<RunReport>> stages;
    RunReport *report = nullptr; // the stage under way
    PortDriver::Counters stageCounters;
    PortDriver::Counters blockCounters;
    HandshakeCheck *handshake = nullptr;
    UartLoopback *loopback = nullptr;
    bool running = false;
    bool awaitingReply = false; // a block went out and has no verdict yet
    bool stopping = false;
    bool stopRequested = false; // no further stage
    bool finished = false;
};

#endif // PORTCHECK_H
