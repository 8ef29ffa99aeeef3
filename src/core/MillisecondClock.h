#ifndef MILLISECONDCLOCK_H
#define MILLISECONDCLOCK_H

#include <QObject>

#include <memory>

class PosixTimer;
class QSocketNotifier;
class QTimer;

// A repeating 1 ms clock for the state machine's thread. Its ticks stay on a
// fixed 1 ms grid (a kernel timerfd): a repeating 1 ms QTimer drifts late,
// since each wait is rounded up and the next one starts from the late
// wake-up, and the machine would run slower than its table allows. The clock
// emits one timeout per period that passed, so ticks may come late but are
// not lost. Where no timerfd can be had it falls back to a precise QTimer.
//
// Start and Stop belong on the thread the clock lives on.
class MillisecondClock : public QObject
{
    Q_OBJECT

public:
    explicit MillisecondClock(QObject *parent = nullptr);
    ~MillisecondClock() override;

    // The clock ticks this many times a millisecond, on a grid as fine; set
    // before Start.
    void SetTicksPerMillisecond(int ticks);
    // What the clock gives: 1 where it cannot split the millisecond.
    int TicksPerMillisecond() const { return perMillisecond; }
    void Start();
    void Stop();
    bool IsActive() const { return active; }

signals:
    void timeout();

private:
    void Expired();

    std::unique_ptr<PosixTimer> grid; // null where the fallback runs
    int perMillisecond = 1;
    QSocketNotifier *notifier = nullptr;
    QTimer *fallback = nullptr;
    bool active = false;
};

#endif // MILLISECONDCLOCK_H
