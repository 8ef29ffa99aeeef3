#ifndef PRELOADRUN_H
#define PRELOADRUN_H

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// base with the preload library (fakeserial) and its settings ("NAME=value",
// an empty value included) and none of the FAKESERIAL_ settings of base.
inline QProcessEnvironment
PreloadEnvironment(const QString &library, const QStringList &settings,
                   QProcessEnvironment base = QProcessEnvironment::systemEnvironment())
{
    for (const QString &key : base.keys()) {
        if (key.startsWith("FAKESERIAL_"))
            base.remove(key);
    }
    base.insert("LD_PRELOAD", library);
    // A sanitized build checks that its own runtime loads first; here it cannot.
    const QString asan = base.value("ASAN_OPTIONS");
    base.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    for (const QString &setting : settings)
        base.insert(setting.section('=', 0, 0), setting.section('=', 1));
    return base;
}

// Runs this test program again as a probe with a preload library and returns
// what the probe printed, trimmed, or "probe failed: ..." with its output.
inline QString RunPreloaded(const QString &library, const QStringList &args, const QStringList &env,
                            int timeoutMs = 20000)
{
    QProcess probe;
    probe.setProcessEnvironment(PreloadEnvironment(library, env));
    probe.start(QCoreApplication::applicationFilePath(), args);
    if (!probe.waitForFinished(timeoutMs) || probe.exitCode() != 0)
        return "probe failed: " + QString::fromLocal8Bit(probe.readAll());
    const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
    if (!err.isEmpty())
        qInfo("probe said: %s", qPrintable(err));
    return QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
}

// A test that runs itself again as a probe with the fakeserial library
// preloaded: its main() answers "--probe <port> <steps...>" by opening the
// port, carrying out the steps, and printing the answers on one line.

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

#endif // PRELOADRUN_H
