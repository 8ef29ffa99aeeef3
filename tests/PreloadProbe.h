#ifndef PRELOADPROBE_H
#define PRELOADPROBE_H

// A test that runs itself again as a probe with the fakeserial library
// preloaded: its main() answers "--probe <port> <steps...>" by opening the
// port, carrying out the steps, and printing the answers on one line.

#include "PreloadRun.h"

#include <QFile>
#include <QString>
#include <QStringList>

// Runs the probe on path with the library and the FAKESERIAL_x=value settings
// in env, and no others from the test's own environment. controlFile is the
// probe's FAKESERIAL_CONTROL. Returns what the probe printed, or why it failed.
inline QString RunPreloadedProbe(const QString &library, const QString &controlFile,
                                 const QString &path, const QStringList &env,
                                 const QStringList &steps)
{
    return RunPreloaded(library, QStringList{"--probe", path} + steps,
                        QStringList{"FAKESERIAL_CONTROL=" + controlFile} + env);
}

// In the probe: appends one line to the library's control file, with {port}
// replaced by path; the library applies it on its next call.
inline bool AppendControlLine(QString line, const QString &path)
{
    QFile control(QString::fromLocal8Bit(qgetenv("FAKESERIAL_CONTROL")));
    line.replace("{port}", path);
    return control.open(QIODevice::Append) && control.write(line.toLocal8Bit() + '\n') > 0;
}

#endif // PRELOADPROBE_H
