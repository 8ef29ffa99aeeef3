#include "TickHub.h"

#include "MillisecondClock.h"
#include "StateMachine.h"

#include <QTimer>

#include <algorithm>

TickHub::TickHub(QObject *parent) : TickHub(1, parent) {}

TickHub::TickHub(int parts, QObject *parent) : QObject(parent)
{
    deferred = new QTimer(this);
    deferred->setSingleShot(true);
    deferred->setInterval(0);
    connect(deferred, &QTimer::timeout, this, &TickHub::TickMachines);
    clock = new MillisecondClock(this);
    clock->SetTicksPerMillisecond(parts);
    partCount = clock->TicksPerMillisecond();
    connect(clock, &MillisecondClock::timeout, this, &TickHub::Tick);
    clock->Start();
}

TickHub::~TickHub() = default;

void TickHub::Attach(StateMachine *machine)
{
    QVector<int> load(partCount, 0);
    for (const Entry &entry : qAsConst(machines)) {
        if (entry.machine == machine)
            return;
        if (entry.machine)
            ++load[entry.part];
    }
    const auto least = std::min_element(load.begin(), load.end());
    machines.append({machine, static_cast<int>(least - load.begin())});
}

void TickHub::Detach(StateMachine *machine)
{
    // Within a tick the list is being walked: leave a gap, closed after it.
    for (Entry &entry : machines) {
        if (entry.machine == machine)
            entry.machine = nullptr;
    }
    if (!ticking)
        RemoveGaps();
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
    const int now = part;
    part = (part + 1) % partCount;
    ticking = true;
    for (int k = 0; k < machines.size(); ++k) {
        const Entry entry = machines.at(k);
        if (entry.machine && entry.part == now)
            entry.machine->StateMachineWork();
    }
    ticking = false;
    RemoveGaps();
}

void TickHub::RemoveGaps()
{
    machines.erase(std::remove_if(machines.begin(), machines.end(),
                                  [](const Entry &entry) { return entry.machine == nullptr; }),
                   machines.end());
}
