/*
 * Starts the program under test as a child process and gathers what it leaves behind. Launch
 * starts it, by default with no display in its environment. Collect waits up to Patience ms, kills
 * a child that has not ended, and packs status, output and elapsed time into an Outcome. RunToEnd
 * joins the two with a fresh clock; tests that must act on the child while it runs call Launch and
 * Collect themselves. ParseReport and ReadReport turn a JSON report into an object.
 */
#ifndef CONSOLERUN_H
#define CONSOLERUN_H

// The program run from a terminal as a user runs it, in a child process with
// no display, and what it leaves: exit status, output and its JSON report.

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// Generous: two cores, shared with other builds and tests.
inline constexpr int Patience = 20000;

// Removes the three variables that name a display or a Qt platform, so the child finds none.
inline QProcessEnvironment Headless()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

inline void Launch(QProcess &process, const QStringList &args,
                   const QProcessEnvironment &env = Headless())
{
    process.setProgram(QStringLiteral(COMPORT_CHECK_BINARY));
    process.setArguments(args);
    process.setProcessEnvironment(env);
    process.start();
}

struct Outcome
{
    bool ended = false; // by itself, with an exit status
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    qint64 ms = 0; // from the clock given to Collect

    QStringList OutLines() const
    {
        return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList ErrLines() const
    {
        return QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString Describe() const
    {
        return QStringLiteral("ended %1, exit %2 after %3 ms\nstdout:\n%4\nstderr:\n%5")
            .arg(ended)
            .arg(exitCode)
            .arg(ms)
            .arg(QString::fromUtf8(out), QString::fromUtf8(err));
    }
};

inline Outcome Collect(QProcess &process, const QElapsedTimer &since)
{
    Outcome outcome;
    const bool finished = process.waitForFinished(Patience);
    outcome.ms = since.elapsed();
    // ended is false after a time-out and after a crash; the time is taken before any kill.
    outcome.ended = finished && process.exitStatus() == QProcess::NormalExit;
    if (!finished) {
        // A child still running is killed and then reaped, so the exit code and output read below
        // are final.
        process.kill();
        process.waitForFinished();
    }
    outcome.exitCode = process.exitCode();
    outcome.out = process.readAllStandardOutput();
    outcome.err = process.readAllStandardError();
    return outcome;
}

inline Outcome RunToEnd(const QStringList &args, const QProcessEnvironment &env = Headless())
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    Launch(process, args, env);
    return Collect(process, clock);
}

inline QJsonObject ParseReport(const QByteArray &bytes, QString *error)
{
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    // A parse error and a top-level array both give an empty object, with the message and the
    // offending bytes put in error.
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = parse.errorString() + QStringLiteral(" in: ") + QString::fromUtf8(bytes);
        return QJsonObject();
    }
    return doc.object();
}

inline QJsonObject ReadReport(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return QJsonObject();
    }
    return ParseReport(file.readAll(), error);
}

#endif // CONSOLERUN_H
