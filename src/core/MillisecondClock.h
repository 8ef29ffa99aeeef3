#ifndef MILLISECONDCLOCK_H
#define MILLISECONDCLOCK_H

#include <QObject>

class QSocketNotifier;
class QTimer;

// A repeating 1 ms clock for the state machine's thread. A QTimer of 1 ms
// fires about every 1.1 ms here: each wait is rounded up to a whole
// millisecond and the next one starts from the late wake-up, so the machine
// ran some 10 % slower than its table allows. This clock keeps a kernel timer
// on a fixed 1 ms grid (timerfd) and emits one timeout per period that passed,
// as ticks that come late but are not lost. Where no timerfd can be had it
// falls back to a precise QTimer.
//
// Start and Stop belong on the thread the clock lives on.
class MillisecondClock : public QObject
{
    Q_OBJECT

public:
    explicit MillisecondClock(QObject *parent = nullptr);
    ~MillisecondClock() override;

    void Start();
    void Stop();
    bool IsActive() const { return active; }

signals:
    void timeout();

private:
    void Expired();

    int fd = -1;
    QSocketNotifier *notifier = nullptr;
    QTimer *fallback = nullptr;
    bool active = false;
};

#endif // MILLISECONDCLOCK_H
