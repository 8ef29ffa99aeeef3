#include "MillisecondClock.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

constexpr long PeriodNs = 1000000;
// After a long stall (a suspended machine) the periods that passed are not
// all made up for: this many milliseconds of ticks is the most a late
// clock delivers at once.
constexpr std::uint64_t MostTicksPerWake = 8;

} // namespace

MillisecondClock::MillisecondClock(QObject *parent) : QObject(parent)
{
    fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd >= 0) {
        notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        notifier->setEnabled(false);
        connect(notifier, &QSocketNotifier::activated, this, &MillisecondClock::Expired);
    } else {
        fallback = new QTimer(this);
        fallback->setTimerType(Qt::PreciseTimer);
        fallback->setInterval(1);
        connect(fallback, &QTimer::timeout, this, &MillisecondClock::timeout);
    }
}

MillisecondClock::~MillisecondClock()
{
    delete notifier;
    if (fd >= 0)
        ::close(fd);
}

void MillisecondClock::SetTicksPerMillisecond(int ticks)
{
    // The fallback timer has no finer grid than a millisecond.
    perMillisecond = fallback ? 1 : qBound(1, ticks, 1000);
}

void MillisecondClock::Start()
{
    active = true;
    if (fallback) {
        fallback->start();
        return;
    }
    const long ns = PeriodNs / perMillisecond;
    const itimerspec period{{0, ns}, {0, ns}};
    timerfd_settime(fd, 0, &period, nullptr);
    notifier->setEnabled(true);
}

void MillisecondClock::Stop()
{
    active = false;
    if (fallback) {
        fallback->stop();
        return;
    }
    notifier->setEnabled(false);
    const itimerspec off{};
    timerfd_settime(fd, 0, &off, nullptr);
    std::uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &expirations, sizeof(expirations));
}

void MillisecondClock::Expired()
{
    std::uint64_t expirations = 0;
    if (::read(fd, &expirations, sizeof(expirations)) != sizeof(expirations))
        return;
    const std::uint64_t most = MostTicksPerWake * static_cast<std::uint64_t>(perMillisecond);
    for (std::uint64_t k = 0; k < expirations && k < most && active; ++k)
        emit timeout();
}
