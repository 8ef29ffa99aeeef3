#ifndef POSIXTIMER_H
#define POSIXTIMER_H

#include <QtGlobal>

// A kernel timer fd on CLOCK_MONOTONIC, non-blocking: it expires on a fixed
// grid of its period, and one read tells how many periods passed since the
// last, so a late reader loses none.
class PosixTimer
{
public:
    PosixTimer();
    ~PosixTimer();
    PosixTimer(const PosixTimer &) = delete;
    PosixTimer &operator=(const PosixTimer &) = delete;

    // False where the kernel gives no timer fd.
    bool IsValid() const { return fd >= 0; }
    // Readable once the timer has expired.
    int Descriptor() const { return fd; }
    // Repeats every periodNs (under a second) from now on.
    void Start(long periodNs);
    // Stops and forgets the expirations not yet read.
    void Stop();
    // The expirations since the last read; 0 when there are none.
    quint64 TakeExpirations();

private:
    int fd = -1;
};

#endif // POSIXTIMER_H
