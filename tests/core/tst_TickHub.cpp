// One clock for many machines: every attached machine ticks on the hub's
// thread, and a machine that goes stops being ticked.

#include "ProgramStart.h"
#include "Spin.h"
#include "StateMachine.h"
#include "TickHub.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <algorithm>

#include <memory>
#include <new>
#include <vector>

namespace {

// One row that counts its ticks through work 1 and stays.
void LoadCounter(StateMachine &machine)
{
    const StateMachine::transition row{1, &StateMachine::StartWork1Signal, 0};
    machine.LoadTableWork(&row, sizeof(row));
}

// A machine without a clock of its own, attached as its owner does.
std::unique_ptr<StateMachine> Attached(TickHub &hub)
{
    auto machine = std::make_unique<StateMachine>(StateMachine::Clock::Outside);
    hub.Attach(machine.get());
    return machine;
}

} // namespace

class tst_TickHub : public QObject
{
    Q_OBJECT

public:
    static void initMain() { ProgramStart::ChooseEventLoop(); }

private slots:
    void ticksEveryMachine();
    void detachedMachineIsNotTicked();
    void destroyedMachineLeavesTheHub();
    void detachDuringAnotherMachinesWork_data();
    void detachDuringAnotherMachinesWork();
    void partsSplitTheMillisecond();
};

void tst_TickHub::ticksEveryMachine()
{
    TickHub hub;
    std::vector<std::unique_ptr<StateMachine>> machines;
    std::vector<int> ticks(8, 0);
    for (int k = 0; k < 8; ++k) {
        machines.push_back(Attached(hub));
        StateMachine *machine = machines.back().get();
        // No thread of its own: the hub's clock is the only one.
        QCOMPARE(machine->WorkThread(), nullptr);
        connect(machine, &StateMachine::StartWork1Signal, this, [&ticks, k] {
            QCOMPARE(QThread::currentThread(), qApp->thread());
            ++ticks[static_cast<size_t>(k)];
        });
        LoadCounter(*machine);
        // Every other machine runs; the stopped ones' ticks do nothing.
        if (k % 2 == 0)
            machine->StateMachineStart();
    }
    QElapsedTimer clock;
    clock.start();
    QVERIFY(SpinUntil([&] { return ticks[0] >= 200; }, 5000));
    const qint64 ms = clock.elapsed();
    for (int k = 0; k < 8; ++k) {
        if (k % 2 == 1) {
            QCOMPARE(ticks[static_cast<size_t>(k)], 0);
            continue;
        }
        // Ticked together: within a tick or two of each other.
        QVERIFY2(qAbs(ticks[static_cast<size_t>(k)] - ticks[0]) <= 2,
                 qPrintable(
                     QStringLiteral("%1 vs %2").arg(ticks[static_cast<size_t>(k)]).arg(ticks[0])));
    }
    // One tick a millisecond, made up when late, never more.
    QVERIFY2(ticks[0] <= ms + 2,
             qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks[0]).arg(ms)));
}

void tst_TickHub::detachedMachineIsNotTicked()
{
    TickHub hub;
    auto first = Attached(hub);
    auto second = Attached(hub);
    int firstTicks = 0;
    int secondTicks = 0;
    // The first machine's work ends the second one's life within a tick.
    connect(first.get(), &StateMachine::StartWork1Signal, this, [&] {
        ++firstTicks;
        if (firstTicks == 50)
            second.reset();
    });
    connect(second.get(), &StateMachine::StartWork1Signal, this, [&] { ++secondTicks; });
    for (StateMachine *machine : {first.get(), second.get()}) {
        LoadCounter(*machine);
        machine->StateMachineStart();
    }
    QVERIFY(SpinUntil([&] { return firstTicks >= 100; }, 5000));
    QVERIFY(!second);
    QVERIFY2(secondTicks <= 50, qPrintable(QString::number(secondTicks)));
    const int before = secondTicks;
    SpinFor(20);
    QCOMPARE(secondTicks, before);
}

// A machine destroyed without a Detach leaves the hub: a machine built later
// at its address, never attached, is not ticked.
void tst_TickHub::destroyedMachineLeavesTheHub()
{
    TickHub hub;
    auto keeper = Attached(hub); // keeps the hub's clock running
    int keeperTicks = 0;
    connect(keeper.get(), &StateMachine::StartWork1Signal, this, [&] { ++keeperTicks; });
    LoadCounter(*keeper);
    keeper->StateMachineStart();

    alignas(StateMachine) unsigned char storage[sizeof(StateMachine)];
    auto *gone = new (storage) StateMachine(StateMachine::Clock::Outside);
    hub.Attach(gone);
    gone->~StateMachine();
    auto *stranger = new (storage) StateMachine(StateMachine::Clock::Outside);
    int strangerTicks = 0;
    connect(stranger, &StateMachine::StartWork1Signal, this, [&] { ++strangerTicks; });
    LoadCounter(*stranger);
    stranger->StateMachineStart();
    QVERIFY(SpinUntil([&] { return keeperTicks >= 50; }, 5000));
    QCOMPARE(strangerTicks, 0);
    stranger->~StateMachine();
}

void tst_TickHub::detachDuringAnotherMachinesWork_data()
{
    // Four machines in one part; the second one's work detaches the victim.
    QTest::addColumn<int>("victim");
    QTest::addColumn<int>("victimTicks"); // it still had, in that tick or before

    QTest::newRow("one ticked before it") << 0 << 50;
    QTest::newRow("itself") << 1 << 50;
    QTest::newRow("one not yet ticked") << 2 << 49;
}

void tst_TickHub::detachDuringAnotherMachinesWork()
{
    QFETCH(int, victim);
    QFETCH(int, victimTicks);
    constexpr int Machines = 4;
    constexpr int Worker = 1;

    TickHub hub;
    std::vector<std::unique_ptr<StateMachine>> machines;
    std::vector<int> ticks(Machines, 0);
    for (int k = 0; k < Machines; ++k) {
        machines.push_back(Attached(hub));
        connect(machines.back().get(), &StateMachine::StartWork1Signal, this, [&, k] {
            if (++ticks[static_cast<size_t>(k)] == 50 && k == Worker)
                hub.Detach(machines.at(static_cast<size_t>(victim)).get());
        });
        LoadCounter(*machines.back());
    }
    // Started together: every tick ticks all of them.
    for (const std::unique_ptr<StateMachine> &machine : machines)
        machine->StateMachineStart();
    QVERIFY(SpinUntil([&] { return ticks[Machines - 1] >= 100; }, 5000));
    SpinFor(5);

    // The victim ticks no more; every other machine ticked in every tick,
    // the one after the gap included.
    const int last = ticks[Machines - 1];
    for (int k = 0; k < Machines; ++k) {
        const int count = ticks[static_cast<size_t>(k)];
        QVERIFY2(count == (k == victim ? victimTicks : last),
                 qPrintable(QStringLiteral("machine %1: %2 ticks, the last one %3")
                                .arg(k)
                                .arg(count)
                                .arg(last)));
    }
}

void tst_TickHub::partsSplitTheMillisecond()
{
    constexpr int Parts = 4;
    constexpr int Machines = 8;
    TickHub hub(Parts, nullptr);
    QCOMPARE(hub.Parts(), Parts);
    std::vector<std::unique_ptr<StateMachine>> machines;
    std::vector<int> order; // the machines in the order they were ticked
    for (int k = 0; k < Machines; ++k) {
        machines.push_back(Attached(hub));
        connect(machines.back().get(), &StateMachine::StartWork1Signal, this,
                [&order, k] { order.push_back(k); });
        LoadCounter(*machines.back());
        machines.back()->StateMachineStart();
    }
    QElapsedTimer clock;
    clock.start();
    QVERIFY(SpinUntil([&] { return order.size() >= 200 * Machines; }, 5000));
    const qint64 ms = clock.elapsed();

    // Attached in turn, the machines share the parts evenly (k and k + 4 in
    // one part) and each part's tick ticks its machines alone, the parts in
    // turn: 0 4 | 1 5 | 2 6 | 3 7 | 0 4 ...
    const auto first = std::find(order.begin(), order.end(), 0);
    QVERIFY(first != order.end());
    const std::vector<int> cycle{0, 4, 1, 5, 2, 6, 3, 7};
    for (auto it = first; it != order.end(); ++it) {
        const size_t at = static_cast<size_t>(it - first);
        QVERIFY2(*it == cycle[at % cycle.size()],
                 qPrintable(QStringLiteral("tick %1 went to machine %2").arg(at).arg(*it)));
    }
    // Still once a millisecond each, however the millisecond is split.
    std::vector<int> ticks(Machines, 0);
    for (const int k : order)
        ++ticks[static_cast<size_t>(k)];
    for (const int count : ticks)
        QVERIFY2(count <= ms + 2,
                 qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(count).arg(ms)));
}

QTEST_GUILESS_MAIN(tst_TickHub)
#include "tst_TickHub.moc"
