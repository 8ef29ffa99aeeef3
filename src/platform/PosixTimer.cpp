/*
 * Wraps a monotonic, non-blocking, close-on-exec timerfd. Start arms it with equal first and
 * repeat intervals, Stop disarms it and drains what is pending, and TakeExpirations reads the
 * count.
 */
#include "PosixTimer.h"

#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

PosixTimer::PosixTimer() : fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}

PosixTimer::~PosixTimer()
{
    if (fd >= 0)
        ::close(fd);
}

void PosixTimer::Start(long periodNs)
{
    const itimerspec period{{0, periodNs}, {0, periodNs}};
    timerfd_settime(fd, 0, &period, nullptr);
}

void PosixTimer::Stop()
{
    const itimerspec off{};
    timerfd_settime(fd, 0, &off, nullptr);
    TakeExpirations();
}

quint64 PosixTimer::TakeExpirations()
{
    std::uint64_t expirations = 0;
    // With no expiration pending, a read on the non-blocking fd fails instead of waiting, giving
    // 0.
    if (::read(fd, &expirations, sizeof(expirations)) != sizeof(expirations))
        return 0;
    return expirations;
}
