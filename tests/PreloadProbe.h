#ifndef PRELOADPROBE_H
#define PRELOADPROBE_H

// A test that runs itself again as a probe with the fakeserial library
// preloaded: its main() answers "--probe <port> <steps...>" by opening the
// port, carrying out the steps, and printing the answers on one line.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs the probe on path with the library and the FAKESERIAL_x=value settings
// in env, and no others from the test's own environment. controlFile is the
// probe's FAKESERIAL_CONTROL. Returns what the probe printed, or why it failed.
inline QString RunPreloadedProbe(const QString &library, const QString &controlFile,
                                 const QString &path, const QStringList &env,
                                 const QStringList &steps)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &key : environment.keys()) {
        if (key.startsWith("FAKESERIAL_"))
            environment.remove(key);
    }
    environment.insert("LD_PRELOAD", library);
    environment.insert("FAKESERIAL_CONTROL", controlFile);
    for (const QString &setting : env)
        environment.insert(setting.section('=', 0, 0), setting.section('=', 1));
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QCoreApplication::applicationFilePath(), QStringList{"--probe", path} + steps);
    if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
        return "probe failed: " + QString::fromLocal8Bit(probe.readAll());
    const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
    if (!err.isEmpty())
        qInfo("probe said: %s", qPrintable(err));
    return QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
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
