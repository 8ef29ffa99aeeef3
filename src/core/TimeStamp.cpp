/*
 * Turns milliseconds since the epoch into the local time of day as "HH:mm:ss:zzz". At adds the UTC
 * offset, folds the sum into one day and writes each field's digits over a string of colons.
 * OffsetMs caches that offset per thread for the current second.
 */
#include "TimeStamp.h"

#include <QDateTime>

#include <limits>

namespace {

constexpr qint64 MsPerSecond = 1000;
constexpr qint64 MsPerDay = 24 * 3600 * MsPerSecond;

// Offsets change (summer time) only on whole seconds, so one lookup per
// second is exact.
qint64 OffsetMs(qint64 msecsSinceEpoch)
{
    thread_local qint64 second = std::numeric_limits<qint64>::min();
    thread_local qint64 offset = 0;
    // Rounds toward minus infinity: -1 ms gives (-1 - 1000 + 1) / 1000 = -1, the second before the
    // epoch, where plain division would give second 0.
    const qint64 now = msecsSinceEpoch >= 0 ? msecsSinceEpoch / MsPerSecond
                                            : (msecsSinceEpoch - MsPerSecond + 1) / MsPerSecond;
    if (now != second) {
        second = now;
        offset = QDateTime::fromMSecsSinceEpoch(now * MsPerSecond).offsetFromUtc() * MsPerSecond;
    }
    return offset;
}

} // namespace

QString TimeStamp::Now()
{
    return At(QDateTime::currentMSecsSinceEpoch());
}

QString TimeStamp::At(qint64 msecsSinceEpoch)
{
    qint64 ms = (msecsSinceEpoch + OffsetMs(msecsSinceEpoch)) % MsPerDay;
    // % keeps the dividend's sign, so a local moment before the epoch leaves a negative remainder
    // here.
    if (ms < 0)
        ms += MsPerDay;
    const int fields[4] = {static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                           static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000)};
    QString text(12, QLatin1Char(':'));
    QChar *out = text.data();
    const auto put = [&out](int value, int digits) {
        for (int k = digits - 1; k >= 0; --k, value /= 10)
            out[k] = QLatin1Char(static_cast<char>('0' + value % 10));
        // Each field skips one colon after its digits: 2+1 + 2+1 + 2+1 + 3 = 12 characters, so the
        // final colon is never reached.
        out += digits + 1;
    };
    put(fields[0], 2);
    put(fields[1], 2);
    put(fields[2], 2);
    put(fields[3], 3);
    return text;
}
