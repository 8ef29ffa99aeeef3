#ifndef TIMESTAMP_H
#define TIMESTAMP_H

#include <QString>

// The wall-clock time of day as the operator reads it, "HH:mm:ss:zzz". The
// local time's offset from UTC is looked up once a second rather than at
// every call: the lookup reads the time zone (a file system call each time),
// and a check takes several stamps a millisecond.
class TimeStamp
{
public:
    static QString Now();
    // The stamp of a moment given in milliseconds since the epoch (UTC).
    static QString At(qint64 msecsSinceEpoch);
};

#endif // TIMESTAMP_H
