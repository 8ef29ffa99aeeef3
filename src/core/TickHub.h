#ifndef TICKHUB_H
#define TICKHUB_H

#include <QObject>
#include <QVector>

class MillisecondClock;
class QTimer;
class StateMachine;

// One clock for many machines, on the thread of the hub and its machines: a
// tick is one more descriptor in the poll that reads the ports, so it costs
// no thread, no wake-up of another thread and no queued call, however many
// ports a run checks. Every machine ticks once a millisecond on a fixed grid.
//
// The millisecond may be split in parts, each machine ticking in one of them:
// machines that tick at one instant write their blocks at one instant, their
// replies come back in one burst, and the last of a burst are read too late
// for the tick that would judge them. Parts spread the bursts over the
// millisecond.
//
// The hub and its machines live on one thread; build, attach and detach there.
// The owner of a machine attaches it; a machine that is destroyed leaves the
// hub by itself.
class TickHub : public QObject
{
    Q_OBJECT

public:
    explicit TickHub(QObject *parent = nullptr);
    TickHub(int partCount, QObject *parent);
    ~TickHub() override;

    void Attach(StateMachine *machine);
    void Detach(StateMachine *machine);

    // The parts the millisecond is split in (1 where the clock cannot split it).
    int Parts() const { return static_cast<int>(parts.size()); }

private:
    void Tick();
    void TickMachines();
    void TickOnce();
    void RemoveGaps();

    MillisecondClock *clock;
    bool clockRunning = false;
    QVector<QVector<StateMachine *>> parts; // the machines of each part
    QTimer *deferred;
    int part = 0; // the part of the millisecond the next tick is for
    int owed = 0; // ticks that came and have not reached the machines yet
    bool ticking = false;
};

#endif // TICKHUB_H
