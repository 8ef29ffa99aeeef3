// How runs from a terminal end: a stop that waits for a reply and a second
// signal that ends it at once, an echo whose device goes away, echoed ports
// that will not open, a port that is free again once its own check ended, and
// the echo end of a cable that follows a sweep.
// The program runs as a child process against pseudo-terminals whose far
// ends live in this process.

#include "ConsoleRun.h"
#include "FakeSerial.h"
#include "ProcessStats.h"
#include "PtyLoopback.h"
#include "Spin.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <mutex>

namespace {

// Bytes that start no frame: the far end collects them as they come back.
const QByteArray Probe("echo me, please", 15);

// Whether all came back to far in time. Its cutter holds the last byte back,
// in case it starts a frame.
bool CameBack(const PtyLoopback &far, const QByteArray &all)
{
    return SpinUntil([&] { return far.strayBytes() == all.chopped(1); }, Patience);
}

} // namespace

class tst_ConsoleStop : public QObject
{
    Q_OBJECT

private slots:
    void secondSignal_data();
    void secondSignal();
    void echoPorts_data();
    void echoPorts();
    void endedPortIsFreed();
    void echoFollowsSweep();
};

void tst_ConsoleStop::secondSignal_data()
{
    QTest::addColumn<int>("second");   // the signal that ends the wait
    QTest::addColumn<int>("withheld"); // the block whose reply never comes
    QTest::addColumn<int>("exitCode");

    QTest::newRow("Ctrl+C twice") << int(SIGINT) << 20 << 0;
    QTest::newRow("Ctrl+C, then SIGTERM") << int(SIGTERM) << 20 << 0;
    // Nothing came to a verdict: no block was checked.
    QTest::newRow("the first block unanswered") << int(SIGINT) << 1 << 2;
}

void tst_ConsoleStop::secondSignal()
{
    QFETCH(int, second);
    QFETCH(int, withheld);
    QFETCH(int, exitCode);

    PtyLoopback far;
    QVERIFY(far.isValid());
    far.setResponder([withheld](int index, const QByteArray &frame) {
        return index + 1 < withheld ? PtyLoopback::echo(frame) : PtyLoopback::Reply();
    });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString reportPath = dir.filePath(QStringLiteral("report.json"));

    // At 50 bit/s a reply is due within 13.8 s; a pseudo-terminal does not
    // slow the blocks down meanwhile.
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    Launch(process, {"--port", far.slavePath(), "--baud", "50", "--report", reportPath});
    QVERIFY(far.waitForFrames(withheld, Patience));
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);

    // The stop says what it waits for.
    QByteArray err;
    QVERIFY2(SpinUntil(
                 [&] {
                     err += process.readAllStandardError();
                     return err.contains('\n');
                 },
                 Patience),
             err.constData());
    const QRegularExpression notice(
        QStringLiteral("^stopping: waiting up to (\\d+\\.\\d) s for the reply to block %1 on %2; "
                       "Ctrl\\+C again to end now\n$")
            .arg(withheld)
            .arg(QRegularExpression::escape(far.slavePath())));
    const QRegularExpressionMatch match = notice.match(QString::fromUtf8(err));
    QVERIFY2(match.hasMatch(), err.constData());
    const double due = match.captured(1).toDouble();
    QVERIFY2(due > 10 && due <= 13.8, qPrintable(match.captured(1)));

    const qint64 signalledAt = clock.elapsed();
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), second), 0);
    const Outcome run = Collect(process, clock);
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    // At once, not when the reply time-out strikes.
    QVERIFY2(run.ms - signalledAt < 5000, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(far.frameCount(), withheld);

    // The block left unanswered is sent, and neither verified nor a fault.
    QString error;
    const QJsonObject report = ReadReport(reportPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(report.value("blocks_sent").toInt(), withheld);
    QCOMPARE(report.value("blocks_verified").toInt(), withheld - 1);
    QCOMPARE(report.value("unanswered_block").toInt(), withheld);
    for (const QJsonValue count : report.value("faults").toObject())
        QCOMPARE(count.toInt(-1), 0);
    QCOMPARE(report.value("verdict"), withheld > 1 ? QJsonValue("pass") : QJsonValue());
    const QStringList lines = run.OutLines();
    const int sent = lines.indexOf(
        QStringLiteral("blocks sent: %1, verified: %2").arg(withheld).arg(withheld - 1));
    QVERIFY2(sent > 0, qPrintable(run.Describe()));
    QCOMPARE(lines.value(sent + 1),
             QStringLiteral("block %1: the check was ended before its reply came; neither "
                            "verified nor a fault")
                 .arg(withheld));
    QCOMPARE(lines.last(),
             withheld > 1 ? QStringLiteral("PASS") : QStringLiteral("FAIL: no block was checked"));
}

void tst_ConsoleStop::echoPorts_data()
{
    // What each --echo port is: "live" echoes to the end, "gone" loses its
    // device while it echoes, "missing" never opens.
    QTest::addColumn<QStringList>("echoes");
    QTest::addColumn<bool>("withCheck"); // a --port on a jumper beside them
    QTest::addColumn<bool>("endsItself");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("alone, its device goes") << QStringList{"gone"} << false << true << 1;
    QTest::newRow("one of two goes") << QStringList{"live", "gone"} << false << false << 1;
    QTest::newRow("one of two cannot open")
        << QStringList{"live", "missing"} << false << false << 1;
    QTest::newRow("none can open") << QStringList{"missing", "missing"} << false << true << 2;
    QTest::newRow("beside a passing check, goes") << QStringList{"gone"} << true << false << 1;
    QTest::newRow("beside a passing check, cannot open")
        << QStringList{"missing"} << true << false << 1;
}

void tst_ConsoleStop::echoPorts()
{
    QFETCH(QStringList, echoes);
    QFETCH(bool, withCheck);
    QFETCH(bool, endsItself);
    QFETCH(int, exitCode);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::vector<std::unique_ptr<PtyLoopback>> far;
    QStringList names;
    QStringList args;
    for (int k = 0; k < echoes.size(); ++k) {
        far.push_back(std::make_unique<PtyLoopback>());
        QVERIFY(far.back()->isValid());
        names << (echoes.at(k) == QLatin1String("missing")
                      ? dir.filePath(QStringLiteral("ttyGone%1").arg(k))
                      : far.back()->slavePath());
        args << QStringLiteral("--echo") << names.last();
    }
    PtyLoopback jumper;
    QVERIFY(jumper.isValid());
    if (withCheck)
        args << QStringLiteral("--port") << jumper.slavePath();

    QElapsedTimer clock;
    clock.start();
    QProcess process;
    Launch(process, args);
    QVERIFY(process.waitForStarted(Patience));
    if (withCheck)
        QVERIFY(jumper.waitForFrames(20, Patience));
    // Every port that opened echoes, until its device goes.
    for (int k = 0; k < echoes.size(); ++k) {
        if (echoes.at(k) == QLatin1String("missing"))
            continue;
        far.at(k)->writeRaw(Probe);
        QVERIFY(CameBack(*far.at(k), Probe));
    }
    for (int k = 0; k < echoes.size(); ++k) {
        if (echoes.at(k) == QLatin1String("gone"))
            far.at(k)->closeMaster();
    }
    if (!endsItself) {
        // Whatever went away is not polled in a loop meanwhile.
        SpinFor(200);
        const double before = CpuSecondsOf(process.processId());
        SpinFor(1000);
        const double used = CpuSecondsOf(process.processId()) - before;
        qInfo("CPU in the second after the loss: %.2f s", used);
        QVERIFY2(before >= 0 && used < 0.5, qPrintable(QString::number(used)));
        // The others go on echoing.
        for (int k = 0; k < echoes.size(); ++k) {
            if (echoes.at(k) != QLatin1String("live"))
                continue;
            far.at(k)->writeRaw(Probe);
            QVERIFY(CameBack(*far.at(k), Probe + Probe));
        }
        QCOMPARE(process.state(), QProcess::Running);
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    }
    const Outcome run = Collect(process, clock);
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, exitCode);

    // One line per echoed port, in the order given, saying what became of it.
    QStringList lines = run.OutLines().filter(QRegularExpression(QStringLiteral("^echo ")));
    QCOMPARE(lines.size(), echoes.size());
    for (int k = 0; k < echoes.size(); ++k) {
        const QString &kind = echoes.at(k);
        // A live one echoed the probe twice: before and after the other went.
        QString expected =
            QStringLiteral("echo %1: %2 bytes echoed\n").arg(names.at(k)).arg(2 * Probe.size());
        if (kind == QLatin1String("gone"))
            expected = QStringLiteral("echo %1: the port went away after %2 bytes echoed: ")
                           .arg(names.at(k))
                           .arg(Probe.size());
        else if (kind == QLatin1String("missing"))
            expected = QStringLiteral("echo %1: cannot open %1: ").arg(names.at(k));
        QVERIFY2((lines.at(k) + QLatin1Char('\n')).startsWith(expected),
                 qPrintable(run.Describe()));
        // While the run goes on, a port that goes is reported as it goes.
        if (kind == QLatin1String("gone"))
            QCOMPARE(run.err.contains(("comport-check: " + lines.at(k)).toUtf8()), !endsItself);
    }
    if (withCheck)
        QVERIFY2(run.OutLines().contains(QStringLiteral("PASS")), qPrintable(run.Describe()));
}

void tst_ConsoleStop::endedPortIsFreed()
{
    // The second port's check ends at a fault in its block 10; the first one
    // runs on until stopped.
    PtyLoopback far[2];
    for (const PtyLoopback &end : far)
        QVERIFY(end.isValid());
    far[1].setResponder([](int index, const QByteArray &frame) {
        PtyLoopback::Reply reply = PtyLoopback::echo(frame);
        if (index == 9)
            reply.chunks.first()[5] = static_cast<char>(frame.at(5) ^ 0x01);
        return reply;
    });
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    Launch(process, {"--port", far[0].slavePath(), "--port", far[1].slavePath()});
    QVERIFY(far[1].waitForFrames(10, Patience));

    // Another program can have the port as soon as its check has ended.
    QSerialPort other;
    other.setPortName(far[1].slavePath());
    QVERIFY2(SpinUntil([&] { return other.isOpen() || other.open(QIODevice::ReadWrite); }, 2000),
             qPrintable(other.errorString()));
    const int before = far[0].frameCount();
    QVERIFY(far[0].waitForFrames(before + 100, Patience));
    QCOMPARE(process.state(), QProcess::Running);
    other.close();

    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    const Outcome run = Collect(process, clock);
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(far[1].frameCount(), 10);
    QVERIFY2(run.OutLines().contains(QStringLiteral("FAIL: 1 of 2 ports passed, 1 faulty")),
             qPrintable(run.Describe()));
}

void tst_ConsoleStop::echoFollowsSweep()
{
    // The cable joins the check's port and the echo's through this process,
    // which sees each frame go into the echo's port: it must be on the
    // check's line then, the first frame of each rate included.
    PtyLoopback near;
    PtyLoopback echoEnd;
    QVERIFY(near.isValid() && echoEnd.isValid());
    auto nearLine = std::make_shared<FakeSerial::LineWatch>(qPrintable(near.slavePath()));
    auto echoLine = std::make_shared<FakeSerial::LineWatch>(qPrintable(echoEnd.slavePath()));
    QVERIFY(nearLine->isValid() && echoLine->isValid());
    struct Seen
    {
        std::mutex lock;
        QStringList formats; // per frame: "check's rate/bits, echo's rate/bits"
    };
    auto seen = std::make_shared<Seen>();
    const auto text = [](const FakeSerial::LineFormat &f) {
        return QStringLiteral("%1/%2").arg(f.rate).arg(f.bitsPerChar);
    };
    near.setResponder([&echoEnd, nearLine, echoLine, seen, text](int, const QByteArray &frame) {
        {
            std::lock_guard<std::mutex> guard(seen->lock);
            seen->formats << text(nearLine->format()) + QLatin1Char(' ') + text(echoLine->format());
        }
        echoEnd.writeRaw(frame);
        return PtyLoopback::Reply();
    });
    echoEnd.setResponder([&near](int, const QByteArray &frame) {
        near.writeRaw(frame);
        return PtyLoopback::Reply();
    });

    const QList<int> rates{1200, 9600, 115200};
    const int blocks = 5;
    const Outcome run = RunToEnd({"--port", near.slavePath(), "--echo", echoEnd.slavePath(),
                                  "--baud", "1200,9600,115200", "--stop-bits", "2", "--blocks",
                                  QString::number(blocks), "--report", "-"});
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 0);

    // Start, 8 data bits and 2 stop bits, at each rate in turn, on both ends.
    QStringList expected;
    for (int rate : rates) {
        for (int k = 0; k < blocks; ++k)
            expected << QStringLiteral("%1/11 %1/11").arg(rate);
    }
    std::lock_guard<std::mutex> guard(seen->lock);
    QCOMPARE(seen->formats, expected);
}

QTEST_GUILESS_MAIN(tst_ConsoleStop)
#include "tst_ConsoleStop.moc"
