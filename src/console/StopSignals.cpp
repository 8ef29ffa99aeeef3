/*
 * Catches POSIX signals through PosixSignals, watches its readable descriptor with a notifier, and
 * emits Received for each number taken.
 */
#include "StopSignals.h"

#include "PosixSignals.h"

#include <QSocketNotifier>

StopSignals::StopSignals(QObject *parent)
    : QObject(parent), caught(std::make_unique<PosixSignals>())
{
    // On failure, error says why and no notifier exists, so IsValid() is false.
    if (!caught->Catch(&error))
        return;
    notifier = new QSocketNotifier(caught->Descriptor(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StopSignals::Drain);
}

StopSignals::~StopSignals()
{
    // The notifier goes before its pipe closes.
    delete notifier;
}

void StopSignals::Drain()
{
    for (int number : caught->Take())
        emit Received(number);
}
