#include "MillisecondClock.h"

#include "PosixTimer.h"

#include <QSocketNotifier>
#include <QTimer>

namespace {

constexpr long PeriodNs = 1000000;
// After a long stall (a suspended machine) the periods that passed are not
// all made up for: this many milliseconds of ticks is the most a late
// clock delivers at once.
constexpr quint64 MostTicksPerWake = 8;

} // namespace

MillisecondClock::MillisecondClock(QObject *parent) : QObject(parent)
{
    auto timer = std::make_unique<PosixTimer>();
    if (timer->IsValid()) {
        grid = std::move(timer);
        notifier = new QSocketNotifier(grid->Descriptor(), QSocketNotifier::Read, this);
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
    grid.reset();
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
    grid->Start(PeriodNs / perMillisecond);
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
    grid->Stop();
}

void MillisecondClock::Expired()
{
    const quint64 expirations = grid->TakeExpirations();
    const quint64 most = MostTicksPerWake * static_cast<quint64>(perMillisecond);
    for (quint64 k = 0; k < expirations && k < most && active; ++k)
        emit timeout();
}
