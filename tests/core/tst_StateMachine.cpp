#include "ProcessStats.h"
#include "ProgramStart.h"
#include "Spin.h"
#include "StateMachine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVector>
#include <QtTest>

#include <atomic>
#include <memory>

#include <unistd.h>

namespace {

// A table row as the cases write it: the work is a signal number, 0 for none.
struct Row
{
    quint16 state;
    int work;
    qint8 step;
};

const StateMachine::Work kWorks[16] = {
    nullptr,
    &StateMachine::StartWork1Signal,
    &StateMachine::StartWork2Signal,
    &StateMachine::StartWork3Signal,
    &StateMachine::StartWork4Signal,
    &StateMachine::StartWork5Signal,
    &StateMachine::StartWork6Signal,
    &StateMachine::StartWork7Signal,
    &StateMachine::StartWork8Signal,
    &StateMachine::StartWork9Signal,
    &StateMachine::StartWork10Signal,
    &StateMachine::StartWork11Signal,
    &StateMachine::StartWork12Signal,
    &StateMachine::StartWork13Signal,
    &StateMachine::StartWork14Signal,
    &StateMachine::StartWork15Signal,
};

QVector<StateMachine::transition> ToTransitions(const QVector<Row> &rows)
{
    QVector<StateMachine::transition> out;
    for (const Row &r : rows)
        out.append(StateMachine::transition{r.state, kWorks[r.work], r.step});
    return out;
}

bool SameRow(const StateMachine::transition &a, const StateMachine::transition &b)
{
    return a.state == b.state && a.work == b.work && a.step == b.step;
}

// n rows 0..n-1 with state 100 + i, no work, each stepping one row on.
QVector<Row> Chain(int n)
{
    QVector<Row> rows;
    for (int i = 0; i < n; ++i)
        rows.append(Row{quint16(100 + i), 0, 1});
    return rows;
}

// The OS thread id of a running QThread, asked on that thread itself.
pid_t ThreadId(QThread *thread)
{
    pid_t tid = 0;
    QThread *const home = QThread::currentThread();
    auto *probe = new QObject;
    probe->moveToThread(thread);
    QMetaObject::invokeMethod(
        probe,
        [&] {
            tid = gettid();
            probe->moveToThread(home);
        },
        Qt::BlockingQueuedConnection);
    delete probe;
    return tid;
}

// Connects every work signal of a machine. Works 1-3 and 7-15 only record
// themselves; 4 posts an event, 5 stops the machine, 6 resets the pointer.
class WorkRecorder
{
public:
    explicit WorkRecorder(StateMachine &machine) : sm(machine)
    {
        for (int n = 1; n <= 15; ++n)
            QObject::connect(&sm, kWorks[n], [this, n] { Run(n); });
    }

    QStringList calls;
    quint8 postedEvent = 0;

private:
    void Run(int n)
    {
        calls.append(QString::number(n));
        if (n == 4)
            sm.EventSet(postedEvent);
        else if (n == 5)
            sm.StateMachineStop();
        else if (n == 6)
            sm.TablePointerReset();
    }

    StateMachine &sm;
};

} // namespace

Q_DECLARE_METATYPE(Row)

class tst_StateMachine : public QObject
{
    Q_OBJECT

public:
    // The program's own event loop, as its main() chooses it.
    static void initMain() { ProgramStart::ChooseEventLoop(); }

private slots:
    void initTestCase();

    void ticks_data();
    void ticks();
    void loadCopiesRows_data();
    void loadCopiesRows();

    void ticksArriveOnOwnerThreadEveryMillisecond();
    void noTickBeforeEventLoopTurns();
    void stopAndRestartOnTheClock();
    void workWithNestedEventLoop();
    void destructionEndsThread_data();
    void destructionEndsThread();
};

void tst_StateMachine::initTestCase()
{
    // Let the event dispatcher create whatever helper threads it wants now, so
    // that the thread counts taken later see only the machines' threads.
    SpinFor(20);
}

// Each case drives one machine tick by tick with StateMachineWork() and never
// runs the event loop, so the real timer adds no ticks. Operations:
//   load [rows [extraBytes]]  load the case's rows (all of them by default)
//   start, stop, reset        StateMachineStart/Stop, TablePointerReset
//   ev N, state N             EventSet(N), CurrentStateSet(N)
//   tick                      one tick, then a snapshot
//   run N                     N ticks, then one snapshot of all of them
//   snap                      a snapshot without a tick
// A snapshot reads "w<works run> p<pointer> s<state> e<event> run|stop".
void tst_StateMachine::ticks_data()
{
    QTest::addColumn<QVector<Row>>("rows");
    QTest::addColumn<int>("postedEvent");
    QTest::addColumn<QStringList>("ops");
    QTest::addColumn<QStringList>("expected");

    const QVector<Row> five = {{10, 1, 1}, {11, 2, 1}, {12, 3, 1}, {13, 0, 1}, {14, 0, 0}};

    QTest::newRow("steps forward and back")
        << QVector<Row>{{10, 1, 2}, {11, 2, -1}, {12, 3, -1}} << 0
        << QStringList{"load", "snap", "start", "tick", "tick", "tick", "tick"}
        << QStringList{"w- p0 s0 e0 stop", "w1 p2 s12 e0 run", "w3 p1 s11 e0 run",
                       "w2 p0 s10 e0 run", "w1 p2 s12 e0 run"};
    QTest::newRow("step 0 holds the row")
        << QVector<Row>{{7, 1, 0}} << 0 << QStringList{"load", "start", "tick", "tick"}
        << QStringList{"w1 p0 s7 e0 run", "w1 p0 s7 e0 run"};
    QTest::newRow("event replaces the step for one tick")
        << QVector<Row>{{10, 1, 1}, {11, 0, 0}, {12, 0, 0}, {13, 2, -3}} << 0
        << QStringList{"load", "start", "ev 3", "tick", "tick"}
        << QStringList{"w1 p3 s13 e0 run", "w2 p0 s10 e0 run"};
    QTest::newRow("event wraps back in 8 bits")
        << five << 0 << QStringList{"load", "start", "run 3", "ev 254", "tick", "ev 255", "tick"}
        << QStringList{"w1,2,3 p3 s13 e0 run", "w- p1 s11 e0 run", "w2 p0 s10 e0 run"};
    QTest::newRow("event posted by the work counts in its tick")
        << QVector<Row>{{10, 4, 1}, {11, 1, 0}, {12, 2, 0}} << 2
        << QStringList{"load", "start", "tick"} << QStringList{"w4 p2 s12 e0 run"};
    QTest::newRow("event posted by the work overwrites a pending one")
        << QVector<Row>{{10, 4, 2}, {11, 1, 0}, {12, 2, 0}, {13, 3, 0}} << 1
        << QStringList{"load", "start", "ev 3", "tick"} << QStringList{"w4 p1 s11 e0 run"};
    QTest::newRow("work stops the machine: its tick still moves")
        << QVector<Row>{{1, 5, 1}, {2, 1, 1}, {3, 2, 0}} << 0
        << QStringList{"load", "start", "tick", "tick", "ev 1", "tick", "start", "tick"}
        << QStringList{"w5 p1 s2 e0 stop", "w- p1 s2 e0 stop", "w- p1 s2 e1 stop",
                       "w1 p2 s3 e0 run"};
    QTest::newRow("work moves the pointer: step of the new row")
        << QVector<Row>{{20, 0, 1}, {21, 6, 3}, {22, 0, 0}, {23, 0, 0}, {24, 0, 0}} << 0
        << QStringList{"load", "start", "tick", "tick"}
        << QStringList{"w- p1 s21 e0 run", "w6 p1 s21 e0 run"};
    QTest::newRow("event waits while stopped")
        << five << 0
        << QStringList{"load", "start", "ev 2", "stop", "tick", "tick", "start", "tick"}
        << QStringList{"w- p0 s0 e2 stop", "w- p0 s0 e2 stop", "w1 p2 s12 e0 run"};
    QTest::newRow("load clears a waiting event")
        << five << 0 << QStringList{"load", "ev 2", "load", "start", "tick"}
        << QStringList{"w1 p1 s11 e0 run"};
    QTest::newRow("load while running restarts at row 0")
        << five << 0
        << QStringList{"load", "start", "run 2", "ev 1", "state 9", "load", "snap", "tick"}
        << QStringList{"w1,2 p2 s12 e0 run", "w- p0 s0 e0 run", "w1 p1 s11 e0 run"};
    QTest::newRow("load while stopped stays stopped")
        << five << 0 << QStringList{"load", "start", "tick", "stop", "load", "snap", "tick"}
        << QStringList{"w1 p1 s11 e0 run", "w- p0 s0 e0 stop", "w- p0 s0 e0 stop"};
    QTest::newRow("zero rows hold a running machine")
        << QVector<Row>{{3, 1, 1}, {4, 2, 1}} << 0
        << QStringList{"load", "start", "tick", "tick", "tick", "tick", "ev 255", "tick", "tick"}
        << QStringList{"w1 p1 s4 e0 run", "w2 p2 s0 e0 run", "w- p2 s0 e0 run",
                       "w- p2 s0 e0 run", "w- p1 s4 e0 run", "w2 p2 s0 e0 run"};
    QTest::newRow("size 0 loads only zero rows")
        << QVector<Row>{{5, 1, 1}, {6, 2, 1}} << 0
        << QStringList{"load 0 0", "start", "tick", "tick"}
        << QStringList{"w- p0 s0 e0 run", "w- p0 s0 e0 run"};
    QTest::newRow("part of a row is ignored")
        << QVector<Row>{{5, 1, 1}, {6, 2, 1}, {7, 3, 1}} << 0
        << QStringList{"load 2 5", "start", "tick", "tick", "tick"}
        << QStringList{"w1 p1 s6 e0 run", "w2 p2 s0 e0 run", "w- p2 s0 e0 run"};
    QTest::newRow("state code above 255 gives its low byte")
        << QVector<Row>{{0x0105, 1, 1}, {0x01FF, 0, 1}, {0xFF00, 0, -2}} << 0
        << QStringList{"load", "start", "tick", "tick", "tick"}
        << QStringList{"w1 p1 s255 e0 run", "w- p2 s0 e0 run", "w- p0 s5 e0 run"};
    QTest::newRow("second event before a tick wins")
        << five << 0 << QStringList{"load", "start", "ev 3", "ev 2", "snap", "tick"}
        << QStringList{"w- p0 s0 e2 run", "w1 p2 s12 e0 run"};
    QTest::newRow("event 0 withdraws")
        << five << 0 << QStringList{"load", "start", "ev 3", "ev 0", "tick"}
        << QStringList{"w1 p1 s11 e0 run"};
    QTest::newRow("pointer reset and state set")
        << five << 0 << QStringList{"load", "start", "run 2", "reset",   "snap", "state 77",
                                    "snap", "tick",  "stop",  "state 9", "tick"}
        << QStringList{"w1,2 p2 s12 e0 run", "w- p0 s12 e0 run", "w- p0 s77 e0 run",
                       "w1 p1 s11 e0 run", "w- p1 s9 e0 stop"};

    // Jumps that would leave slots 0..49 stop the machine where it stands.
    QTest::newRow("step past the last slot")
        << QVector<Row>{{10, 0, 1}, {11, 1, 49}} << 0
        << QStringList{"load",  "start", "tick", "tick",  "tick",
                       "start", "tick",  "ev 2", "start", "tick"}
        << QStringList{"w- p1 s11 e0 run", "w1 p1 s11 e0 stop", "w- p1 s11 e0 stop",
                       "w1 p1 s11 e0 stop", "w1 p3 s0 e0 run"};
    QTest::newRow("step +127") << QVector<Row>{{10, 0, 1}, {11, 1, 127}} << 0
                               << QStringList{"load", "start", "tick", "tick"}
                               << QStringList{"w- p1 s11 e0 run", "w1 p1 s11 e0 stop"};
    QTest::newRow("negative step below row 0")
        << QVector<Row>{{10, 0, 1}, {11, 1, -2}} << 0
        << QStringList{"load", "start", "tick", "tick"}
        << QStringList{"w- p1 s11 e0 run", "w1 p1 s11 e0 stop"};
    QTest::newRow("step -128 from row 0")
        << QVector<Row>{{10, 1, -128}} << 0 << QStringList{"load", "state 6", "start", "tick"}
        << QStringList{"w1 p0 s6 e0 stop"};
    QTest::newRow("event past the last slot")
        << five << 0 << QStringList{"load", "start", "run 3", "ev 47", "tick", "tick"}
        << QStringList{"w1,2,3 p3 s13 e0 run", "w- p3 s13 e0 stop", "w- p3 s13 e0 stop"};
    QTest::newRow("event onto the last slot")
        << five << 0 << QStringList{"load", "start", "run 3", "ev 46", "tick"}
        << QStringList{"w1,2,3 p3 s13 e0 run", "w- p49 s0 e0 run"};
    QTest::newRow("event 255 at row 0")
        << QVector<Row>{{10, 1, 0}} << 0 << QStringList{"load", "start", "tick", "ev 255", "tick"}
        << QStringList{"w1 p0 s10 e0 run", "w1 p0 s10 e0 stop"};
    QTest::newRow("event posted by the work leaves the table")
        << QVector<Row>{{9, 0, 1}, {10, 4, 1}, {11, 0, 0}} << 60
        << QStringList{"load", "start", "tick", "tick", "tick"}
        << QStringList{"w- p1 s10 e0 run", "w4 p1 s10 e0 stop", "w- p1 s10 e0 stop"};

    // 60 rows given: the first 50 are kept, row 49 steps +1 off the end, and
    // the rows beyond (work 15) never run.
    QVector<Row> sixty = Chain(50);
    sixty[49].work = 1;
    for (int i = 50; i < 60; ++i)
        sixty.append(Row{quint16(0x200 + i), 15, -1});
    QTest::newRow("last slot steps +1 with rows beyond given")
        << sixty << 0 << QStringList{"load", "start", "run 49", "tick", "tick"}
        << QStringList{"w- p49 s149 e0 run", "w1 p49 s149 e0 stop", "w- p49 s149 e0 stop"};
}

void tst_StateMachine::ticks()
{
    QFETCH(QVector<Row>, rows);
    QFETCH(int, postedEvent);
    QFETCH(QStringList, ops);
    QFETCH(QStringList, expected);

    const QVector<StateMachine::transition> given = ToTransitions(rows);
    StateMachine sm;
    WorkRecorder works(sm);
    works.postedEvent = quint8(postedEvent);

    QStringList snapshots;
    QStringList since;
    int loadedRows = 0;
    auto snap = [&] {
        snapshots.append(QStringLiteral("w%1 p%2 s%3 e%4 %5")
                             .arg(since.isEmpty() ? QStringLiteral("-") : since.join(','))
                             .arg(sm.TablePointerGet())
                             .arg(sm.CurrentStateGet())
                             .arg(sm.EventGet())
                             .arg(sm.IsRunning() ? "run" : "stop"));
        since.clear();
    };
    auto tick = [&] {
        works.calls.clear();
        sm.StateMachineWork();
        since += works.calls;
    };

    for (const QString &op : ops) {
        const QStringList w = op.split(' ');
        const int arg = w.size() > 1 ? w[1].toInt() : 0;
        if (w[0] == "load") {
            loadedRows = w.size() > 1 ? arg : given.size();
            const quint64 extra = w.size() > 2 ? w[2].toULongLong() : 0;
            sm.LoadTableWork(given.constData(),
                             loadedRows * sizeof(StateMachine::transition) + extra);
        } else if (w[0] == "start") {
            sm.StateMachineStart();
        } else if (w[0] == "stop") {
            sm.StateMachineStop();
        } else if (w[0] == "reset") {
            sm.TablePointerReset();
        } else if (w[0] == "ev") {
            sm.EventSet(quint8(arg));
        } else if (w[0] == "state") {
            sm.CurrentStateSet(quint8(arg));
        } else if (w[0] == "tick") {
            tick();
            snap();
        } else if (w[0] == "run") {
            for (int k = 0; k < arg; ++k)
                tick();
            snap();
        } else if (w[0] == "snap") {
            snap();
        } else {
            QFAIL(qPrintable("unknown operation " + op));
        }
    }
    QCOMPARE(snapshots, expected);

    // Ticks never write the table: the slots hold what the last load gave.
    const int kept = qMin(loadedRows, int(StateMachine::TableSize));
    const StateMachine::transition zero{0, nullptr, 0};
    for (int i = 0; i < StateMachine::TableSize; ++i)
        QVERIFY2(SameRow(sm.RowGet(i), i < kept ? given[i] : zero), qPrintable(QString::number(i)));
}

// LoadTableWork copies whole rows, at most 50, clears the rest and resets the
// position, whatever the machine held before.
void tst_StateMachine::loadCopiesRows_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<int>("kept");
    QTest::addColumn<bool>("running");

    const quint64 row = sizeof(StateMachine::transition);
    QTest::newRow("size 0") << quint64(0) << 0 << false;
    QTest::newRow("less than one row") << row - 1 << 0 << true;
    QTest::newRow("one row") << row << 1 << false;
    QTest::newRow("three rows and a part") << 3 * row + 5 << 3 << true;
    QTest::newRow("49 rows") << 49 * row << 49 << false;
    QTest::newRow("50 rows") << 50 * row << 50 << true;
    QTest::newRow("50 rows and a part") << 50 * row + row - 1 << 50 << false;
    QTest::newRow("51 rows") << 51 * row << 50 << true;
    QTest::newRow("60 rows") << 60 * row << 50 << false;
}

void tst_StateMachine::loadCopiesRows()
{
    QFETCH(quint64, size);
    QFETCH(int, kept);
    QFETCH(bool, running);

    StateMachine sm;
    WorkRecorder works(sm);

    // Leave the machine somewhere else first: a full table, pointer, event
    // and state all non-zero.
    QVector<StateMachine::transition> old(StateMachine::TableSize,
                                          StateMachine::transition{0xBEEF, kWorks[14], 5});
    sm.LoadTableWork(old.constData(), old.size() * sizeof(StateMachine::transition));
    sm.StateMachineStart();
    sm.StateMachineWork();
    QCOMPARE(sm.TablePointerGet(), quint8(5));
    sm.EventSet(3);
    sm.CurrentStateSet(8);
    if (!running)
        sm.StateMachineStop();

    // A chain through all rows; the rows past 50 carry work 15, which must
    // never run. Works 4, 5 and 6 act on the machine and are left out.
    const int recording[] = {1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14};
    auto caller = std::make_unique<StateMachine::transition[]>(60);
    for (int i = 0; i < 60; ++i) {
        caller[i] = i < 50 ? StateMachine::transition{quint16(0x100 + i), kWorks[recording[i % 11]],
                                                      qint8(1)}
                           : StateMachine::transition{0xDEAD, kWorks[15], -1};
    }
    const QVector<StateMachine::transition> copy(caller.get(), caller.get() + 60);
    sm.LoadTableWork(caller.get(), size);
    // The machine keeps its own copy: the caller's rows may change or go away.
    for (int i = 0; i < 60; ++i)
        caller[i] = StateMachine::transition{0x7777, kWorks[13], 9};
    caller.reset();
    works.calls.clear();

    const StateMachine::transition zero{0, nullptr, 0};
    for (int i = 0; i < StateMachine::TableSize; ++i)
        QVERIFY2(SameRow(sm.RowGet(i), i < kept ? copy[i] : zero), qPrintable(QString::number(i)));
    QCOMPARE(sm.TablePointerGet(), quint8(0));
    QCOMPARE(sm.EventGet(), quint8(0));
    QCOMPARE(sm.CurrentStateGet(), quint8(0));
    QCOMPARE(sm.IsRunning(), running);

    // Tick through the table: each kept row's work runs once, nothing else.
    sm.StateMachineStart();
    for (int k = 0; k < 200 && sm.IsRunning(); ++k)
        sm.StateMachineWork();
    QStringList expectedCalls;
    for (int i = 0; i < kept; ++i)
        expectedCalls.append(QString::number(recording[i % 11]));
    QCOMPARE(works.calls, expectedCalls);
}

void tst_StateMachine::ticksArriveOnOwnerThreadEveryMillisecond()
{
    StateMachine sm;
    QVERIFY(sm.WorkThread() != nullptr);
    QVERIFY(sm.WorkThread() != QThread::currentThread());

    int ticks = 0;
    int foreignTicks = 0;
    QThread *const self = QThread::currentThread();
    connect(&sm, &StateMachine::StartWork1Signal, [&] {
        ++ticks;
        if (QThread::currentThread() != self)
            ++foreignTicks;
    });
    const StateMachine::transition one[] = {{1, &StateMachine::StartWork1Signal, 0}};
    sm.LoadTableWork(one, sizeof(one));
    sm.StateMachineStart();

    QVERIFY(SpinUntil([&] { return ticks > 0; }, 5000));
    QVERIFY(sm.WorkThread()->isRunning());
    QCOMPARE(sm.WorkThread()->priority(), QThread::TimeCriticalPriority);

    // The window is measured by a 1 ms reference clock on a thread of its own:
    // when the machine is busy with other work, both clocks fall behind alike,
    // and the count still tells a 1 ms tick from a slower one.
    QThread refThread;
    auto *refTimer = new QTimer;
    refTimer->setInterval(1);
    refTimer->moveToThread(&refThread);
    std::atomic_int refTicks{0};
    connect(refTimer, &QTimer::timeout, refTimer, [&refTicks] { ++refTicks; });
    connect(&refThread, &QThread::started, refTimer, qOverload<>(&QTimer::start));
    connect(&refThread, &QThread::finished, refTimer, &QObject::deleteLater);
    refThread.start(QThread::TimeCriticalPriority);
    QVERIFY(SpinUntil([&] { return refTicks > 0; }, 5000));

    ticks = 0;
    refTicks = 0;
    QElapsedTimer clock;
    clock.start();
    const bool windowDone = SpinUntil([&] { return refTicks >= 500; }, 30000);
    const qint64 elapsed = clock.elapsed();
    const int ref = refTicks;
    refThread.quit();
    refThread.wait();
    qInfo("%d ticks, %d reference ticks, %lld ms", ticks, ref, elapsed);
    QVERIFY(windowDone);
    QVERIFY2(ticks >= 150, qPrintable(QString::number(ticks)));
    QVERIFY2(ticks <= elapsed * 3 / 2, qPrintable(QString::number(ticks)));
    QCOMPARE(foreignTicks, 0);
}

void tst_StateMachine::noTickBeforeEventLoopTurns()
{
    StateMachine sm;
    int ticks = 0;
    connect(&sm, &StateMachine::StartWork1Signal, [&] { ++ticks; });
    const StateMachine::transition one[] = {{1, &StateMachine::StartWork1Signal, 0}};
    sm.LoadTableWork(one, sizeof(one));
    sm.StateMachineStart();

    // The machine's thread starts and its timer fires meanwhile, but the tick
    // is connected only when this thread handles the thread's start: no
    // backlog of ticks may have been queued before then.
    QThread::msleep(300);
    QCOMPARE(ticks, 0);
    QCoreApplication::sendPostedEvents();
    QVERIFY2(ticks < 20, qPrintable(QString::number(ticks)));

    QVERIFY(SpinUntil([&] { return ticks > 0; }, 5000));
}

// With the real clock: a stopped machine keeps its place and its pending
// event, and a new start brings the ticks back.
void tst_StateMachine::stopAndRestartOnTheClock()
{
    StateMachine sm;
    int holds = 0;
    int after = 0;
    connect(&sm, &StateMachine::StartWork1Signal, [&] { ++holds; });
    connect(&sm, &StateMachine::StartWork2Signal, [&] { ++after; });
    const StateMachine::transition table[] = {{10, &StateMachine::StartWork1Signal, 0},
                                              {11, nullptr, 0},
                                              {12, &StateMachine::StartWork2Signal, 0}};
    sm.LoadTableWork(table, sizeof(table));
    sm.StateMachineStart();
    QVERIFY(SpinUntil([&] { return holds >= 5; }, 5000));

    sm.StateMachineStop();
    sm.EventSet(2);
    const int holdsAtStop = holds;
    SpinFor(100);
    QCOMPARE(holds, holdsAtStop);
    QCOMPARE(after, 0);
    QCOMPARE(sm.TablePointerGet(), quint8(0));
    QCOMPARE(sm.CurrentStateGet(), quint8(10));
    QCOMPARE(sm.EventGet(), quint8(2));

    // The first tick after the start runs row 0 once more and takes the event.
    sm.StateMachineStart();
    QVERIFY(SpinUntil([&] { return after >= 5; }, 5000));
    QCOMPARE(holds, holdsAtStop + 1);
    QCOMPARE(sm.TablePointerGet(), quint8(2));
    QCOMPARE(sm.CurrentStateGet(), quint8(12));
}

// A work that stops the machine and then runs a nested event loop (as an
// error box does): the ticks arriving meanwhile change nothing, and an event
// posted meanwhile is applied when the work returns.
void tst_StateMachine::workWithNestedEventLoop()
{
    StateMachine sm;
    int entered = 0;
    int returned = 0;
    int nestedWorks = 0;
    int nestedLoopTurns = 0;
    quint8 pointerAfterNested = 0xFF;
    connect(&sm, &StateMachine::StartWork1Signal, [&] {
        ++entered;
        sm.StateMachineStop();
        QTimer::singleShot(20, &sm, [&] { sm.EventSet(3); });
        int probes = 0;
        QTimer probe;
        connect(&probe, &QTimer::timeout, [&] { ++probes; });
        probe.start(1);
        SpinFor(150);
        nestedLoopTurns = probes;
        pointerAfterNested = sm.TablePointerGet();
        ++returned;
    });
    connect(&sm, &StateMachine::StartWork2Signal, [&] { ++nestedWorks; });
    const StateMachine::transition table[] = {{10, &StateMachine::StartWork1Signal, 1},
                                              {11, &StateMachine::StartWork2Signal, 0},
                                              {12, nullptr, 0},
                                              {13, &StateMachine::StartWork2Signal, 0}};
    sm.LoadTableWork(table, sizeof(table));
    sm.StateMachineStart();

    QVERIFY(SpinUntil([&] { return returned > 0; }, 10000));
    QVERIFY(nestedLoopTurns > 0);
    QCOMPARE(entered, 1);
    QCOMPARE(nestedWorks, 0);
    QCOMPARE(pointerAfterNested, quint8(0));
    QCOMPARE(sm.TablePointerGet(), quint8(3));
    QCOMPARE(sm.CurrentStateGet(), quint8(13));
    QCOMPARE(sm.EventGet(), quint8(0));
    QVERIFY(!sm.IsRunning());

    SpinFor(30);
    QCOMPARE(entered, 1);
    QCOMPARE(nestedWorks, 0);
    QCOMPARE(sm.TablePointerGet(), quint8(3));
}

void tst_StateMachine::destructionEndsThread_data()
{
    QTest::addColumn<bool>("ticking");
    QTest::newRow("while ticks arrive") << true;
    QTest::newRow("before the event loop turned") << false;
}

void tst_StateMachine::destructionEndsThread()
{
    QFETCH(bool, ticking);

    // Declared before the machine: its lambdas must not outlive them.
    std::atomic_bool finished{false};
    int ticks = 0;
    const int tasksBefore = ThreadCount();
    std::unique_ptr<StateMachine> sm(new StateMachine);
    QPointer<QThread> thread = sm->WorkThread();
    QVERIFY(!thread.isNull());
    connect(thread.data(), &QThread::finished, [&finished] { finished = true; });
    const QString task = QStringLiteral("/proc/self/task/%1").arg(ThreadId(thread));
    QVERIFY(QFileInfo::exists(task));

    connect(sm.get(), &StateMachine::StartWork1Signal, [&] { ++ticks; });
    const StateMachine::transition one[] = {{1, &StateMachine::StartWork1Signal, 0}};
    sm->LoadTableWork(one, sizeof(one));
    sm->StateMachineStart();
    if (ticking)
        QVERIFY(SpinUntil([&] { return ticks > 20; }, 5000));

    sm.reset();
    QVERIFY(finished);
    QVERIFY(thread.isNull());

    // Ticks still queued for the machine are gone with it.
    const int ticksAtDelete = ticks;
    SpinFor(50);
    QCOMPARE(ticks, ticksAtDelete);

    // The OS thread may linger a moment after the join; give it time. A thread
    // of an earlier test may leave meanwhile, hence "at most".
    QVERIFY2(
        SpinUntil([&] { return !QFileInfo::exists(task) && ThreadCount() <= tasksBefore; }, 5000),
        qPrintable(QString("%1 tasks, %2 before").arg(ThreadCount()).arg(tasksBefore)));
}

QTEST_GUILESS_MAIN(tst_StateMachine)

#include "tst_StateMachine.moc"
