// The state machine's 1 ms clock, run as StateMachine runs it: created on one
// thread, moved to a QThread of its own, started and stopped there, its ticks
// taken by an object on another thread. What counts is that it keeps to the
// 1 ms grid: periods that pass while its thread is held up are made up for
// (a few at a time), and none are invented.

#include "MillisecondClock.h"
#include "ProgramStart.h"
#include "Spin.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

int OpenFds()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
        .size();
}

// A clock made while no file descriptor can be had, so it takes its fallback.
MillisecondClock *ClockWithoutTimerfd()
{
    // Descriptors are handed out lowest first; a limit at the lowest free one
    // leaves none.
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowest);
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit none = saved;
    none.rlim_cur = rlim_t(lowest);
    setrlimit(RLIMIT_NOFILE, &none);
    auto *clock = new MillisecondClock;
    setrlimit(RLIMIT_NOFILE, &saved);
    return clock;
}

// One clock on a thread of its own. Its ticks are counted twice: on its own
// thread, where the count is exact at any moment the thread is asked, and by
// a receiver on the test's thread through queued calls, as StateMachine takes them.
struct ClockRig
{
    QThread thread;
    MillisecondClock *clock;
    std::atomic<int> ticks{0};
    QObject receiver;
    int received = 0;
    QElapsedTimer wall;

    explicit ClockRig(MillisecondClock *made = new MillisecondClock) : clock(made)
    {
        clock->moveToThread(&thread);
        QObject::connect(
            clock, &MillisecondClock::timeout, clock, [this] { ++ticks; }, Qt::DirectConnection);
        QObject::connect(clock, &MillisecondClock::timeout, &receiver, [this] { ++received; });
        QObject::connect(&thread, &QThread::finished, clock, &QObject::deleteLater);
        thread.start(QThread::TimeCriticalPriority);
        wall.start();
    }

    ~ClockRig()
    {
        thread.quit();
        thread.wait();
    }

    // Runs work on the clock's thread and waits for it.
    void OnClockThread(const std::function<void()> &work)
    {
        QMetaObject::invokeMethod(clock, work, Qt::BlockingQueuedConnection);
    }

    // The tick count and the time, read together on the clock's thread.
    struct Reading
    {
        int ticks;
        qint64 ns;
    };
    Reading Read()
    {
        Reading r{};
        OnClockThread([this, &r] {
            r.ns = wall.nsecsElapsed();
            r.ticks = ticks;
        });
        return r;
    }
    Reading Start()
    {
        Reading r{};
        OnClockThread([this, &r] {
            clock->Start();
            r.ns = wall.nsecsElapsed();
            r.ticks = ticks;
        });
        return r;
    }
    void Stop()
    {
        OnClockThread([this] { clock->Stop(); });
    }
};

// Whole 1 ms periods from a to b.
qint64 Periods(const ClockRig::Reading &a, const ClockRig::Reading &b)
{
    return (b.ns - a.ns) / 1000000;
}

} // namespace

class tst_MillisecondClock : public QObject
{
    Q_OBJECT

public:
    // The program's own event loop, as its main() chooses it.
    static void initMain() { ProgramStart::ChooseEventLoop(); }

private slots:
    void initTestCase();
    void startStopRestart_data();
    void startStopRestart();
    void keepsTheGrid();
    void stallsAreMadeUpFor();
    void longStallDeliversAtMostEight();
    void destructionReleasesTheFd();
};

void tst_MillisecondClock::initTestCase()
{
    // Whatever the event dispatcher sets up once, it does now, before fds are counted.
    ClockRig warmUp;
    warmUp.Start();
    QVERIFY(SpinUntil([&] { return warmUp.received > 0; }, 5000));
}

void tst_MillisecondClock::startStopRestart_data()
{
    QTest::addColumn<bool>("timerfd");

    QTest::newRow("timerfd") << true;
    QTest::newRow("fallback timer") << false;
}

void tst_MillisecondClock::startStopRestart()
{
    QFETCH(bool, timerfd);

    ClockRig rig(timerfd ? new MillisecondClock : ClockWithoutTimerfd());
    QCOMPARE(rig.clock->findChild<QTimer *>() == nullptr, timerfd);

    // Idle until started.
    SpinFor(30);
    QCOMPARE(rig.ticks.load(), 0);
    QVERIFY(!rig.clock->IsActive());

    rig.Start();
    QVERIFY(rig.clock->IsActive());
    QVERIFY(SpinUntil([&] { return rig.received >= 20; }, 5000));

    rig.Stop();
    QVERIFY(!rig.clock->IsActive());
    const int ticksAtStop = rig.ticks;
    SpinFor(20); // ticks already queued for the receiver arrive
    const int receivedAfterStop = rig.received;
    SpinFor(50);
    QCOMPARE(rig.ticks.load(), ticksAtStop);
    QCOMPARE(rig.received, receivedAfterStop);

    // Started again it resumes, with nothing saved up from the pause.
    const ClockRig::Reading restarted = rig.Start();
    QVERIFY(SpinUntil([&] { return rig.received >= receivedAfterStop + 20; }, 5000));
    const ClockRig::Reading later = rig.Read();
    QVERIFY2(later.ticks - restarted.ticks <= Periods(restarted, later) + 1,
             qPrintable(QStringLiteral("%1 ticks in %2 periods")
                            .arg(later.ticks - restarted.ticks)
                            .arg(Periods(restarted, later))));
}

void tst_MillisecondClock::keepsTheGrid()
{
    // Over half a second the count must match the periods the monotonic clock
    // saw pass, read on the clock's thread with the count. Never more: the
    // clock does not invent ticks. At least 97 %: a tick is lost only when the
    // thread is held off for over 8 ms, so losing 15 takes a stall of 23 ms
    // or several long ones, rare even on a loaded 2-core machine (under three
    // busy loops on two cores it still got 99 %); a 1 ms QTimer, which starts
    // each wait from its late wake-up, got 446 of 500 here.
    ClockRig rig;
    const ClockRig::Reading start = rig.Start();
    QThread::msleep(500);
    const ClockRig::Reading end = rig.Read();

    const qint64 periods = Periods(start, end);
    const int ticks = end.ticks - start.ticks;
    qInfo("%d ticks in %lld periods", ticks, periods);
    QVERIFY2(ticks <= periods + 1, qPrintable(QString::number(ticks)));
    QVERIFY2(ticks >= periods * 97 / 100, qPrintable(QString::number(ticks)));
}

void tst_MillisecondClock::stallsAreMadeUpFor()
{
    // The clock's thread is held for 6 ms, twenty times, with 4 ms between.
    // Each stall's 6 or 7 periods fit in one wake-up, so all are delivered: a
    // clock that gave one tick per wake-up would lose about half of them, one
    // that gave at most 4 about a fifth. The 15 % margin allows for long
    // preemptions of the clock's thread: under three busy loops on two cores
    // it still got 94 %.
    ClockRig rig;
    const ClockRig::Reading start = rig.Start();
    for (int k = 0; k < 20; ++k) {
        rig.OnClockThread([] { QThread::usleep(6000); });
        QThread::usleep(4000);
    }
    const ClockRig::Reading end = rig.Read();

    const qint64 periods = Periods(start, end);
    const int ticks = end.ticks - start.ticks;
    qInfo("%d ticks in %lld periods", ticks, periods);
    QVERIFY2(ticks <= periods + 1, qPrintable(QString::number(ticks)));
    QVERIFY2(ticks >= periods * 85 / 100, qPrintable(QString::number(ticks)));
}

void tst_MillisecondClock::longStallDeliversAtMostEight()
{
    // After 30 ms on hold the first wake-up brings 8 ticks, not 30; later
    // wake-ups bring only the periods that passed since. So when the first
    // 8 have come, the count since the stall is at most 8 plus the periods
    // after it, however late the clock's thread got going again.
    ClockRig rig;
    rig.Start();
    QThread::msleep(20);
    int beforeStall = 0;
    qint64 stallEnd = 0;
    rig.OnClockThread([&] {
        beforeStall = rig.ticks;
        QThread::msleep(30);
        stallEnd = rig.wall.nsecsElapsed();
    });
    QElapsedTimer patience;
    patience.start();
    while (rig.ticks < beforeStall + 8 && patience.elapsed() < 5000)
        QThread::usleep(100);
    QThread::usleep(2000); // a burst of more than 8 would be complete now
    const int delivered = rig.ticks - beforeStall;
    const qint64 periodsAfter = (rig.wall.nsecsElapsed() - stallEnd) / 1000000;

    qInfo("%d ticks, %lld periods after the stall", delivered, periodsAfter);
    QVERIFY2(delivered >= 8, qPrintable(QString::number(delivered)));
    QVERIFY2(delivered <= 8 + periodsAfter + 1,
             qPrintable(QStringLiteral("%1 ticks, %2 periods after the stall")
                            .arg(delivered)
                            .arg(periodsAfter)));
}

void tst_MillisecondClock::destructionReleasesTheFd()
{
    const int before = OpenFds();
    {
        ClockRig rig;
        rig.Start();
        QVERIFY(SpinUntil([&] { return rig.received > 0; }, 5000));
        QVERIFY(OpenFds() > before);
        // The rig ends the thread; the clock is deleted on it as it finishes.
    }
    QCOMPARE(OpenFds(), before);
}

QTEST_GUILESS_MAIN(tst_MillisecondClock)
#include "tst_MillisecondClock.moc"
