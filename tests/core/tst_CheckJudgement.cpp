// The check's judgement on a bare machine, without a window or a port: the
// verdict on each kind of frame, the reply timer's verdicts, the first fault
// of a tick, and the report row each verdict leads to.

#include "CheckProcedure.h"
#include "Frame.h"
#include "StateMachine.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

using Event = CheckProcedure::Event;

// The frames a line can bring back for a block of pattern.
enum class Reply { Good, Crc, Data, Command, Short, LengthOff, Longer };

QByteArray FrameOf(Reply kind, const QByteArray &pattern)
{
    QByteArray data = pattern;
    if (kind == Reply::Data)
        data[5] = static_cast<char>(data.at(5) ^ 0x01);
    if (kind == Reply::Longer)
        data += "xy";
    const char command = kind == Reply::Command ? 'x' : char(CheckProcedure::CommandByte);
    QByteArray frame = Frame::Build(QByteArray(1, command) + data);
    switch (kind) {
    case Reply::Crc:
        frame[frame.size() - 2] = static_cast<char>(frame.at(frame.size() - 2) ^ 0x80);
        break;
    case Reply::Short:
        frame = Frame::Build(QByteArray()); // no room for a command byte
        break;
    case Reply::LengthOff:
        frame.chop(1); // the length byte counts one more than there is
        break;
    default:
        break;
    }
    return frame;
}

// A machine loaded with the check table, ticked by hand, standing on the
// row that waits for a verdict.
struct Rig
{
    Rig()
    {
        CheckProcedure::Load(&machine);
        machine.StateMachineStart();
        machine.StateMachineWork(); // row 0 to row 1
        machine.StateMachineWork(); // row 1 sends the block: row 2
        replyTimer.setSingleShot(true);
        CheckProcedure::ArmReplyTimer(&replyTimer, CheckProcedure::ReplyTimeoutMs);
    }

    Event Decode(Reply kind)
    {
        return CheckProcedure::Decode(&machine, &replyTimer, FrameOf(kind, pattern), pattern,
                                      &received);
    }

    StateMachine machine{StateMachine::Clock::Outside};
    QTimer replyTimer;
    const QByteArray pattern = CheckProcedure::InitialPattern();
    QByteArray received;
};

// A runner of the check whose works write their names, as the window's and
// the terminal's do their jobs.
class WorkLog : public QObject
{
public:
    void Send() { log << "send"; }
    void Good() { log << "good"; }
    void Reset() { log << "reset"; }
    void Crc() { log << "crc"; }
    void Data() { log << "data"; }
    void Command() { log << "command"; }
    void NoReply() { log << "no reply"; }
    void OutOfStep() { log << "out of step"; }

    QStringList log;
};

} // namespace

Q_DECLARE_METATYPE(Reply)

class tst_CheckJudgement : public QObject
{
    Q_OBJECT

private slots:
    void judge_data();
    void judge();
    void decodeActsOnTheVerdict_data();
    void decodeActsOnTheVerdict();
    void replyTimerRunsOut();
    void firstFaultOfATick_data();
    void firstFaultOfATick();
    void verdictLeadsToItsReport_data();
    void verdictLeadsToItsReport();
    void worksRunByName_data();
    void worksRunByName();
};

void tst_CheckJudgement::judge_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("waiting");
    QTest::addColumn<int>("event");

    // CRC and command code count in any state, the data only while waiting.
    QTest::newRow("good, waiting") << Reply::Good << true << int(CheckProcedure::EventGood);
    QTest::newRow("good, not waiting") << Reply::Good << false << int(CheckProcedure::EventNone);
    QTest::newRow("bad CRC, waiting") << Reply::Crc << true << int(CheckProcedure::EventCrc);
    QTest::newRow("bad CRC, not waiting") << Reply::Crc << false << int(CheckProcedure::EventCrc);
    QTest::newRow("data differ, waiting") << Reply::Data << true << int(CheckProcedure::EventData);
    QTest::newRow("data differ, not waiting")
        << Reply::Data << false << int(CheckProcedure::EventNone);
    QTest::newRow("foreign command, waiting")
        << Reply::Command << true << int(CheckProcedure::EventCommand);
    QTest::newRow("foreign command, not waiting")
        << Reply::Command << false << int(CheckProcedure::EventCommand);
    // A frame that cannot be verified counts as damaged.
    QTest::newRow("too short to hold a command")
        << Reply::Short << true << int(CheckProcedure::EventCrc);
    QTest::newRow("length byte off by one")
        << Reply::LengthOff << true << int(CheckProcedure::EventCrc);
    // Data beyond the pattern's length are not compared.
    QTest::newRow("longer than the pattern")
        << Reply::Longer << true << int(CheckProcedure::EventGood);
}

void tst_CheckJudgement::judge()
{
    QFETCH(Reply, reply);
    QFETCH(bool, waiting);
    QFETCH(int, event);

    const QByteArray pattern = CheckProcedure::InitialPattern();
    QByteArray data = "untouched";
    QCOMPARE(int(CheckProcedure::Judge(FrameOf(reply, pattern), pattern, waiting, &data)), event);
    // Only a good verdict hands out the data, and then exactly the pattern.
    QCOMPARE(data, event == CheckProcedure::EventGood ? pattern : QByteArray("untouched"));
}

void tst_CheckJudgement::decodeActsOnTheVerdict_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<int>("event");
    QTest::addColumn<bool>("timerRuns"); // only a verdict on the data stops it

    QTest::newRow("good") << Reply::Good << int(CheckProcedure::EventGood) << false;
    QTest::newRow("data differ") << Reply::Data << int(CheckProcedure::EventData) << false;
    QTest::newRow("bad CRC") << Reply::Crc << int(CheckProcedure::EventCrc) << true;
    QTest::newRow("foreign command") << Reply::Command << int(CheckProcedure::EventCommand) << true;
}

void tst_CheckJudgement::decodeActsOnTheVerdict()
{
    QFETCH(Reply, reply);
    QFETCH(int, event);
    QFETCH(bool, timerRuns);

    Rig r;
    QCOMPARE(int(r.machine.CurrentStateGet()), int(CheckProcedure::WaitingState));
    QCOMPARE(int(r.Decode(reply)), event);
    QCOMPARE(int(r.machine.EventGet()), event);
    QCOMPARE(r.replyTimer.isActive(), timerRuns);
    QCOMPARE(r.received, event == CheckProcedure::EventGood ? r.pattern : QByteArray());
}

void tst_CheckJudgement::replyTimerRunsOut()
{
    Rig r;
    // While waiting: no reply.
    QCOMPARE(int(CheckProcedure::PostTimeout(&r.machine)), int(CheckProcedure::EventNoReply));
    QCOMPARE(int(r.machine.EventGet()), int(CheckProcedure::EventNoReply));

    // In any other state: the check is out of step. The good reply's row
    // stands in for one.
    Rig late;
    late.Decode(Reply::Good);
    late.machine.StateMachineWork();
    QVERIFY(late.machine.CurrentStateGet() != CheckProcedure::WaitingState);
    QCOMPARE(int(CheckProcedure::PostTimeout(&late.machine)), int(CheckProcedure::EventOutOfStep));
    QCOMPARE(int(late.machine.EventGet()), int(CheckProcedure::EventOutOfStep));

    // An intact frame that nobody waits for changes nothing.
    Rig idle;
    idle.Decode(Reply::Good);
    idle.machine.StateMachineWork();
    QCOMPARE(int(idle.Decode(Reply::Good)), int(CheckProcedure::EventNone));
    QCOMPARE(int(idle.machine.EventGet()), int(CheckProcedure::EventNone));
}

void tst_CheckJudgement::firstFaultOfATick_data()
{
    QTest::addColumn<QList<int>>("replies"); // Reply values; -1: the reply timer runs out
    QTest::addColumn<int>("event");          // pending at the next tick

    const int timeout = -1;
    const auto r = [](Reply kind) { return int(kind); };
    QTest::newRow("bad CRC, then good")
        << QList<int>{r(Reply::Crc), r(Reply::Good)} << int(CheckProcedure::EventCrc);
    QTest::newRow("foreign command, then data differ")
        << QList<int>{r(Reply::Command), r(Reply::Data)} << int(CheckProcedure::EventCommand);
    QTest::newRow("data differ, then bad CRC")
        << QList<int>{r(Reply::Data), r(Reply::Crc)} << int(CheckProcedure::EventData);
    QTest::newRow("bad CRC, then time-out")
        << QList<int>{r(Reply::Crc), timeout} << int(CheckProcedure::EventCrc);
    QTest::newRow("time-out, then bad CRC")
        << QList<int>{timeout, r(Reply::Crc)} << int(CheckProcedure::EventNoReply);
    // A good verdict is no fault: the fault that follows it in the tick wins.
    QTest::newRow("good, then foreign command")
        << QList<int>{r(Reply::Good), r(Reply::Command)} << int(CheckProcedure::EventCommand);
    QTest::newRow("good, then bad CRC, then data differ")
        << QList<int>{r(Reply::Good), r(Reply::Crc), r(Reply::Data)}
        << int(CheckProcedure::EventCrc);
}

void tst_CheckJudgement::firstFaultOfATick()
{
    QFETCH(QList<int>, replies);
    QFETCH(int, event);

    Rig r;
    for (const int reply : qAsConst(replies)) {
        if (reply < 0)
            CheckProcedure::PostTimeout(&r.machine);
        else
            r.Decode(static_cast<Reply>(reply));
    }
    QCOMPARE(int(r.machine.EventGet()), event);
}

void tst_CheckJudgement::verdictLeadsToItsReport_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<int>("work"); // the report's work, StartWorkNSignal

    QTest::newRow("bad CRC") << int(CheckProcedure::EventCrc) << 4;
    QTest::newRow("data differ") << int(CheckProcedure::EventData) << 5;
    QTest::newRow("foreign command") << int(CheckProcedure::EventCommand) << 6;
    QTest::newRow("no reply") << int(CheckProcedure::EventNoReply) << 7;
    QTest::newRow("out of step") << int(CheckProcedure::EventOutOfStep) << 8;
}

// Each fault resets the controls (work 3) and then runs its own report.
void tst_CheckJudgement::verdictLeadsToItsReport()
{
    QFETCH(int, event);
    QFETCH(int, work);

    Rig r;
    using Signal = void (StateMachine::*)();
    const Signal works[] = {
        &StateMachine::StartWork1Signal, &StateMachine::StartWork2Signal,
        &StateMachine::StartWork3Signal, &StateMachine::StartWork4Signal,
        &StateMachine::StartWork5Signal, &StateMachine::StartWork6Signal,
        &StateMachine::StartWork7Signal, &StateMachine::StartWork8Signal,
    };
    QString order;
    for (int k = 0; k < 8; ++k)
        connect(&r.machine, works[k], this, [&order, k] { order += QString::number(k + 1); });

    r.machine.EventSet(static_cast<quint8>(event));
    r.machine.StateMachineWork(); // the jump from the waiting row
    r.machine.StateMachineWork(); // the control reset
    r.machine.StateMachineWork(); // the report
    QCOMPARE(order, QStringLiteral("3") + QString::number(work));
    QCOMPARE(int(CheckProcedure::VerdictDue(&r.machine)), event);
}

void tst_CheckJudgement::worksRunByName_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<QStringList>("works");

    // A good reply is logged and the next block goes out; a fault resets the
    // controls, then reports.
    QTest::newRow("good") << int(CheckProcedure::EventGood) << QStringList{"good", "send"};
    QTest::newRow("bad CRC") << int(CheckProcedure::EventCrc) << QStringList{"reset", "crc"};
    QTest::newRow("data differ") << int(CheckProcedure::EventData) << QStringList{"reset", "data"};
    QTest::newRow("foreign command")
        << int(CheckProcedure::EventCommand) << QStringList{"reset", "command"};
    QTest::newRow("no reply") << int(CheckProcedure::EventNoReply)
                              << QStringList{"reset", "no reply"};
    QTest::newRow("out of step") << int(CheckProcedure::EventOutOfStep)
                                 << QStringList{"reset", "out of step"};
}

// ConnectWorks puts each of the runner's works on the row that needs it.
void tst_CheckJudgement::worksRunByName()
{
    QFETCH(int, event);
    QFETCH(QStringList, works);

    Rig r;
    WorkLog runner;
    CheckProcedure::ConnectWorks<WorkLog>(&r.machine, &runner,
                                          {&WorkLog::Send, &WorkLog::Good, &WorkLog::Reset,
                                           &WorkLog::Crc, &WorkLog::Data, &WorkLog::Command,
                                           &WorkLog::NoReply, &WorkLog::OutOfStep});

    r.machine.EventSet(static_cast<quint8>(event));
    r.machine.StateMachineWork();
    r.machine.StateMachineWork();
    r.machine.StateMachineWork(); // a fault's report; a good reply waits again
    QCOMPARE(runner.log, works);  // each work once: one connection per signal
}

QTEST_GUILESS_MAIN(tst_CheckJudgement)
#include "tst_CheckJudgement.moc"
