#ifndef PROCESSSTATS_H
#define PROCESSSTATS_H

#include <QDir>

#include <sys/resource.h>

// CPU time the whole process has used so far, user and system, in seconds.
inline double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Number of OS threads the process has right now.
inline int ThreadCount()
{
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

#endif // PROCESSSTATS_H
