#include "StateMachine.h"

#include "MillisecondClock.h"

#include <QThread>

StateMachine::StateMachine(QObject *parent) : StateMachine(Clock::Own, parent) {}

StateMachine::StateMachine(Clock clock, QObject *parent) : QObject(parent)
{
    ClearTable();
    if (clock == Clock::Outside)
        return;
    timerWork = new MillisecondClock();
    threadWork = new QThread();
    currentState = 0;
    // The clock is armed on threadWork as that thread starts: it belongs to
    // that thread from then on.
    timerWork->moveToThread(threadWork);
    connect(threadWork, &QThread::started, timerWork, &MillisecondClock::Start);
    connect(threadWork, &QThread::started, this, &StateMachine::ConnnectTimerWorkSlot);
    connect(threadWork, &QThread::finished, timerWork, &QObject::deleteLater);
    threadWork->start(QThread::TimeCriticalPriority);
}

StateMachine::~StateMachine()
{
    if (!threadWork)
        return;
    if (threadWork->isRunning()) {
        threadWork->quit();
        threadWork->wait();
    }
    // The timer went with the thread's end; the thread object itself is ours.
    delete threadWork;
}

void StateMachine::ConnnectTimerWorkSlot()
{
    // timerWork lives on threadWork and this object on its creator's thread, so
    // every tick arrives here as a queued call.
    connect(timerWork, &MillisecondClock::timeout, this, &StateMachine::StateMachineWork);
}

void StateMachine::ClearTable()
{
    for (transition &row : table)
        row = transition{0, nullptr, 0};
}

void StateMachine::LoadTableWork(const transition *rows, quint64 sizeBytes)
{
    ClearTable();
    quint64 count = sizeBytes / sizeof(transition);
    // Rows beyond the table's capacity are ignored, never written.
    if (count > TableSize)
        count = TableSize;
    for (quint64 k = 0; k < count; ++k)
        table[k] = rows[k];
    tablePointer = 0;
    event = 0;
    currentState = 0;
}

void StateMachine::StateMachineStart()
{
    running = true;
    if (clockParked && timerWork) {
        clockParked = false;
        QMetaObject::invokeMethod(timerWork, &MillisecondClock::Start);
    }
}

void StateMachine::StateMachineStop()
{
    running = false;
}

void StateMachine::TablePointerReset()
{
    tablePointer = 0;
}

void StateMachine::EventSet(quint8 value)
{
    event = value;
}

void StateMachine::CurrentStateSet(quint8 state)
{
    currentState = state;
}

quint8 StateMachine::CurrentStateGet() const
{
    return currentState;
}

void StateMachine::StateMachineWork()
{
    if (!running) {
        // A stopped machine's ticks change nothing: park the clock until the
        // next start instead of waking this thread a thousand times a second.
        if (!clockParked && timerWork) {
            clockParked = true;
            QMetaObject::invokeMethod(timerWork, &MillisecondClock::Stop);
        }
        return;
    }

    quint8 p = tablePointer;
    if (table[p].work)
        (this->*table[p].work)();

    // The work may have moved the pointer or posted an event: read both only now.
    p = tablePointer;
    if (event != 0) {
        p = static_cast<quint8>(p + event);
        event = 0;
    } else {
        p = static_cast<quint8>(p + static_cast<quint8>(table[tablePointer].step));
    }

    // A jump that leaves the table stops the machine where it stands.
    if (p >= TableSize) {
        running = false;
        return;
    }
    tablePointer = p;
    currentState = static_cast<quint8>(table[p].state & 0xFF);
}
