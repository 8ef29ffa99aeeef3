#ifndef PRELOADRUN_H
#define PRELOADRUN_H

#include <QCoreApplication>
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

#endif // PRELOADRUN_H
