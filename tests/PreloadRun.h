#ifndef PRELOADRUN_H
#define PRELOADRUN_H

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs this test program again as a probe with a preload library (fakeserial)
// and returns what the probe printed, trimmed, or "probe failed: ..." with
// its output. The probe sees none of the test's own FAKESERIAL_ settings,
// only those of env ("NAME=value", an empty value included).
inline QString RunPreloaded(const QString &library, const QStringList &args, const QStringList &env,
                            int timeoutMs = 20000)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &key : environment.keys()) {
        if (key.startsWith("FAKESERIAL_"))
            environment.remove(key);
    }
    environment.insert("LD_PRELOAD", library);
    for (const QString &setting : env)
        environment.insert(setting.section('=', 0, 0), setting.section('=', 1));
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QCoreApplication::applicationFilePath(), args);
    if (!probe.waitForFinished(timeoutMs) || probe.exitCode() != 0)
        return "probe failed: " + QString::fromLocal8Bit(probe.readAll());
    const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
    if (!err.isEmpty())
        qInfo("probe said: %s", qPrintable(err));
    return QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
}

#endif // PRELOADRUN_H
