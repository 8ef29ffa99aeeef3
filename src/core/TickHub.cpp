#include "TickHub.h"

#include "MillisecondClock.h"
#include "StateMachine.h"

#include <QThread>

TickHub::TickHub(QObject *parent) : QObject(parent)
{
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
    // A machine's work may attach or detach machines: tick the ones of now.
    const QVector<StateMachine *> now = machines;
    for (StateMachine *machine : now) {
        if (machines.contains(machine))
            machine->StateMachineWork();
    }
}
