#ifndef SPIN_H
#define SPIN_H

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

// Runs the event loop until done() holds or the time is up. Unlike QTest::qWait
// it never sleeps between iterations, so the program runs at its own pace.
inline bool SpinUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() >= timeoutMs)
            loop.quit();
    });
    check.start(1);
    loop.exec();
    return done();
}

// Runs the event loop for ms milliseconds.
inline void SpinFor(int ms)
{
    SpinUntil([] { return false; }, ms);
}

#endif // SPIN_H
