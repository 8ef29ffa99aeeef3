#include "TickHub.h"

#include "MillisecondClock.h"
#include "StateMachine.h"

#include <QThread>
#include <QTimer>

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
    // A machine's work may attach or detach machines: tick the ones of now.
    const QVector<StateMachine *> now = machines;
    for (StateMachine *machine : now) {
        if (machines.contains(machine))
            machine->StateMachineWork();
    }
}
