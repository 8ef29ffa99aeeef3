#include "TickHub.h"

#include "MillisecondClock.h"
#include "StateMachine.h"

#include <QTimer>

#include <algorithm>

TickHub::TickHub(QObject *parent) : TickHub(1, parent) {}

TickHub::TickHub(int partCount, QObject *parent) : QObject(parent)
{
    deferred = new QTimer(this);
    deferred->setSingleShot(true);
    deferred->setInterval(0);
    connect(deferred, &QTimer::timeout, this, &TickHub::TickMachines);
    clock = new MillisecondClock(this);
    clock->SetTicksPerMillisecond(partCount);
    parts.resize(clock->TicksPerMillisecond());
    connect(clock, &MillisecondClock::timeout, this, &TickHub::Tick);
    clock->Start();
    clockRunning = true;
}

TickHub::~TickHub() = default;

void TickHub::Attach(StateMachine *machine)
{
    for (const QVector<StateMachine *> &machines : qAsConst(parts)) {
        if (machines.contains(machine))
            return;
    }
    // The least loaded part of the millisecond.
    std::min_element(parts.begin(), parts.end(),
                     [](const QVector<StateMachine *> &a, const QVector<StateMachine *> &b) {
                         return a.size() < b.size();
                     })
        ->append(machine);
    // Direct: the machine must be gone from the parts before its memory is.
    connect(
        machine, &QObject::destroyed, this, [this, machine] { Detach(machine); },
        Qt::DirectConnection);
    if (!clockRunning) {
        clockRunning = true;
        clock->Start();
    }
}

void TickHub::Detach(StateMachine *machine)
{
    disconnect(machine, &QObject::destroyed, this, nullptr);
    // Within a tick a part is being walked: leave a gap, closed after it.
    for (QVector<StateMachine *> &machines : parts)
        std::replace(machines.begin(), machines.end(), machine,
                     static_cast<StateMachine *>(nullptr));
    if (!ticking)
        RemoveGaps();
    // A hub with no machine left (a run of stream checks) wakes nobody.
    bool any = false;
    for (const QVector<StateMachine *> &machines : qAsConst(parts))
        any = any || std::any_of(machines.begin(), machines.end(),
                                 [](const StateMachine *m) { return m != nullptr; });
    if (!any && clockRunning) {
        clockRunning = false;
        clock->Stop();
    }
}

void TickHub::Tick()
{
    // The clock and the ports wake the same poll, and the loop reads the ports
    // it reported in an order of its own; ticking at once could judge a reply
    // already in a tick late. The loop fires its timers after every
    // descriptor it reported, so the machines tick from a zero timer.
    ++owed;
    if (!deferred->isActive())
        deferred->start();
}

void TickHub::TickMachines()
{
    for (; owed > 0; --owed)
        TickOnce();
}

void TickHub::TickOnce()
{
    // A machine's work may detach machines (a gap) or attach them (ticked
    // from its part's next tick on).
    const QVector<StateMachine *> &machines = parts.at(part);
    part = (part + 1) % static_cast<int>(parts.size());
    ticking = true;
    for (int k = 0; k < machines.size(); ++k) {
        if (StateMachine *machine = machines.at(k))
            machine->StateMachineWork();
    }
    ticking = false;
    RemoveGaps();
}

void TickHub::RemoveGaps()
{
    for (QVector<StateMachine *> &machines : parts)
        machines.removeAll(nullptr);
}
