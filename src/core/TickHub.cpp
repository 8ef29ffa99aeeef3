#include "TickHub.h"

#include "MillisecondClock.h"
#include "StateMachine.h"

#include <QThread>
#include <QTimer>

#include <algorithm>

TickHub::TickHub(QObject *parent) : QObject(parent)
{
    deferred = new QTimer(this);
    deferred->setSingleShot(true);
    deferred->setInterval(0);
    connect(deferred, &QTimer::timeout, this, &TickHub::TickMachines);
    clock = new MillisecondClock();
    thread = new QThread();
    clock->moveToThread(thread);
    connect(thread, &QThread::started, clock, &MillisecondClock::Start);
    connect(thread, &QThread::finished, clock, &QObject::deleteLater);
    // The clock lives on its thread and the hub here: every tick is queued.
    connect(clock, &MillisecondClock::timeout, this, &TickHub::Tick);
    thread->start(QThread::TimeCriticalPriority);
}

TickHub::~TickHub()
{
    thread->quit();
    thread->wait();
    delete thread;
}

void TickHub::Attach(StateMachine *machine)
{
    if (!machines.contains(machine))
        machines.append(machine);
}

void TickHub::Detach(StateMachine *machine)
{
    // Within a tick the list is being walked: leave a gap, closed after it.
    if (ticking)
        std::replace(machines.begin(), machines.end(), machine,
                     static_cast<StateMachine *>(nullptr));
    else
        machines.removeAll(machine);
}

void TickHub::Tick()
{
    // A tick arrives as a posted call, which the event loop delivers before it
    // looks at the ports; a reply already in would then wait a whole tick
    // more. The loop fires its timers after it has read the ports, so the
    // machines tick from a zero timer, on every reply that is in.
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
    // from this tick on).
    ticking = true;
    for (int k = 0; k < machines.size(); ++k) {
        if (machines.at(k))
            machines.at(k)->StateMachineWork();
    }
    ticking = false;
    machines.removeAll(nullptr);
}
