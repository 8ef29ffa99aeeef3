#ifndef TICKHUB_H
#define TICKHUB_H

#include <QObject>
#include <QVector>

class MillisecondClock;
class QThread;
class QTimer;
class StateMachine;

// One 1 ms clock for many machines: the clock runs on a thread of its own and
// every tick reaches the hub's thread as one queued call, which ticks each
// attached machine in turn. However many ports a run checks, it wakes one
// clock thread and one queue a millisecond, not one of each per port.
//
// The hub and its machines live on one thread; attach and detach there.
class TickHub : public QObject
{
    Q_OBJECT

public:
    explicit TickHub(QObject *parent = nullptr);
    ~TickHub() override;

    void Attach(StateMachine *machine);
    void Detach(StateMachine *machine);

private:
    void Tick();
    void TickMachines();
    void TickOnce();

    MillisecondClock *clock;
    QThread *thread;
    QVector<StateMachine *> machines;
    QTimer *deferred;
    int owed = 0; // ticks that came and have not reached the machines yet
    bool ticking = false;
};

#endif // TICKHUB_H
