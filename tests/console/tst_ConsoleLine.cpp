// The line from a terminal: rates read back, parity and stop bits, the reply
// time-out of a slow line, a sweep of rates, the driver's counters and the
// handshake lines. The program runs with the fakeserial library preloaded,
// which gives its pseudo-terminals what a real port has.

#include "ConsoleRun.h"
#include "FakeSerial.h"
#include "Frame.h"
#include "PreloadRun.h"
#include "PtyLoopback.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// The child's environment: no display, the library, and its settings.
QProcessEnvironment Preloaded(const QStringList &settings)
{
    return PreloadEnvironment(QStringLiteral(FAKESERIAL_LIBRARY), settings, Headless());
}

// A far end that echoes each frame once it would have come back through the
// jumper at the rate the program set.
void EchoAtLineRate(PtyLoopback &far, std::shared_ptr<FakeSerial::LineWatch> watch)
{
    far.setResponder([watch](int, const QByteArray &frame) {
        PtyLoopback::Reply reply = PtyLoopback::echo(frame);
        reply.delayMs = watch->echoDelayMs(static_cast<int>(frame.size()));
        return reply;
    });
}

QByteArray BadCrc(QByteArray frame)
{
    frame[frame.size() - 1] = static_cast<char>(frame.at(frame.size() - 1) ^ 0x5A);
    return frame;
}

} // namespace

class tst_ConsoleLine : public QObject
{
    Q_OBJECT

private slots:
    void rate_data();
    void rate();
    void slowLine();
    void sweep();
    void counters_data();
    void counters();
    void lines_data();
    void lines();
};

void tst_ConsoleLine::rate_data()
{
    QTest::addColumn<QStringList>("settings"); // of the library
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("readBack");     // the report's baud_read_back; 0: no report
    QTest::addColumn<QString>("fragment"); // of stdout on a run, of stderr else

    QTest::newRow("standard rate") << QStringList() << QStringList{"--baud", "9600"} << 0 << 9600
                                   << "line: 9600 8N1, read back 9600 bit/s";
    QTest::newRow("custom rate") << QStringList() << QStringList{"--baud", "250000"} << 0 << 250000
                                 << "line: 250000 8N1, read back 250000 bit/s";
    QTest::newRow("rounded rate") << QStringList{"FAKESERIAL_ROUND_BAUD=250000:250312"}
                                  << QStringList{"--baud", "250000"} << 0 << 250312
                                  << "line: 250000 8N1, read back 250312 bit/s";
    QTest::newRow("refused rate") << QStringList{"FAKESERIAL_REFUSE_BAUD=3000000,4000000"}
                                  << QStringList{"--baud", "3000000"} << 2 << 0
                                  << "bit/s when asked for 3000000";
    QTest::newRow("parity, stop bits, flow")
        << QStringList() << QStringList{"--parity", "even", "--stop-bits", "2", "--flow", "rts-cts"}
        << 0 << 115200 << "line: 115200 8E2 rts-cts, read back 115200 bit/s";
}

void tst_ConsoleLine::rate()
{
    QFETCH(QStringList, settings);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(int, readBack);
    QFETCH(QString, fragment);

    PtyLoopback far;
    QVERIFY(far.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString reportPath = dir.filePath(QStringLiteral("report.json"));
    const Outcome run = RunToEnd(
        QStringList{"--port", far.slavePath(), "--blocks", "20", "--report", reportPath} + args,
        Preloaded(settings));
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode != 0) {
        // Never a silent check at another rate: nothing went out.
        QVERIFY2(run.err.contains(fragment.toUtf8()), qPrintable(run.Describe()));
        QCOMPARE(far.frameCount(), 0);
        return;
    }
    QVERIFY2(run.OutLines().contains(fragment + ", reply time-out 2000 ms"),
             qPrintable(run.Describe()));
    QString error;
    const QJsonObject report = ReadReport(reportPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(report.value("baud_read_back").toInt(), readBack);
    QCOMPARE(report.value("blocks_verified").toInt(), 20);
    const QJsonObject line = report.value("line").toObject();
    QCOMPARE(line.value("baud").toInt(), args.contains("--baud") ? args.at(1).toInt() : 115200);
}

void tst_ConsoleLine::slowLine()
{
    // At 110 bit/s a block alone takes 2.9 s on the line: past the 2000 ms
    // a fast line allows, within what the slow line's rule allows.
    PtyLoopback far;
    QVERIFY(far.isValid());
    auto watch = std::make_shared<FakeSerial::LineWatch>(qPrintable(far.slavePath()));
    QVERIFY(watch->isValid());
    EchoAtLineRate(far, watch);
    const Outcome run =
        RunToEnd({"--port", far.slavePath(), "--baud", "110", "--blocks", "2", "--report", "-"},
                 Preloaded({}));
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 0);
    QString error;
    const QJsonObject report = ParseReport(run.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const int timeout = report.value("reply_timeout_ms").toInt();
    QCOMPARE(timeout, 2 * 32 * 10 * 1000 / 110 + 1000);
    const double median = report.value("round_trip_ms").toObject().value("median").toDouble();
    QVERIFY2(median > 2000 && median < timeout, qPrintable(QString::number(median)));
    QVERIFY2(run.err.contains("reply time-out 6818 ms"), qPrintable(run.Describe()));
}

void tst_ConsoleLine::sweep()
{
    // The far end damages the fifth block at every rate above 9600.
    PtyLoopback far;
    QVERIFY(far.isValid());
    auto watch = std::make_shared<FakeSerial::LineWatch>(qPrintable(far.slavePath()));
    QVERIFY(watch->isValid());
    auto atRate = std::make_shared<std::atomic<int>>(0);
    auto lastRate = std::make_shared<std::atomic<int>>(0);
    far.setResponder([watch, atRate, lastRate](int, const QByteArray &frame) {
        const int rate = watch->format().rate;
        if (rate != lastRate->exchange(rate))
            *atRate = 0;
        PtyLoopback::Reply reply = PtyLoopback::echo(frame);
        reply.delayMs = watch->echoDelayMs(static_cast<int>(frame.size()));
        if (++*atRate == 5 && rate > 9600)
            reply.chunks = {BadCrc(frame)};
        return reply;
    });
    const Outcome run = RunToEnd({"--port", far.slavePath(), "--baud", "1200,9600,115200,460800",
                                  "--blocks", "8", "--report", "-"},
                                 Preloaded({}));
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 1);

    QString error;
    const QJsonObject report = ParseReport(run.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonArray stages = report.value("ports").toArray();
    QCOMPARE(stages.size(), 4);
    const int rates[] = {1200, 9600, 115200, 460800};
    const char *verdicts[] = {"pass", "pass", "crc", "crc"};
    for (int k = 0; k < 4; ++k) {
        const QJsonObject stage = stages.at(k).toObject();
        QCOMPARE(stage.value("line").toObject().value("baud").toInt(), rates[k]);
        QCOMPARE(stage.value("baud_read_back").toInt(), rates[k]);
        QCOMPARE(stage.value("verdict").toString(), QString::fromLatin1(verdicts[k]));
    }
    const QStringList lines = run.ErrLines();
    QVERIFY2(lines.contains(QStringLiteral("sweep %1: passes up to 9600; at 115200: crc at block "
                                           "5; at 460800: crc at block 5")
                                .arg(far.slavePath())),
             qPrintable(run.Describe()));
    // The table names each stage by its port and rate.
    QVERIFY(
        lines
            .filter(QRegularExpression(
                QStringLiteral("^%1 at 9600 +8 ").arg(QRegularExpression::escape(far.slavePath()))))
            .size() == 1);
}

void tst_ConsoleLine::counters_data()
{
    QTest::addColumn<bool>("kept"); // the driver keeps counters
    QTest::newRow("counters kept") << true;
    QTest::newRow("no counters") << false;
}

void tst_ConsoleLine::counters()
{
    QFETCH(bool, kept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString control = dir.filePath(QStringLiteral("control"));
    QFile(control).open(QIODevice::WriteOnly);

    // The UART overruns while the tenth block is on its way, which comes
    // back damaged.
    PtyLoopback far;
    QVERIFY(far.isValid());
    far.setResponder([control](int index, const QByteArray &frame) {
        PtyLoopback::Reply reply = PtyLoopback::echo(frame);
        if (index == 9) {
            QFile file(control);
            file.open(QIODevice::Append);
            file.write("overrun +1\n");
            file.close();
            reply.chunks = {BadCrc(frame)};
        }
        return reply;
    });
    QStringList settings{"FAKESERIAL_CONTROL=" + control};
    if (!kept)
        settings << QStringLiteral("FAKESERIAL_NOCOUNTERS=1");
    const Outcome run = RunToEnd({"--port", far.slavePath(), "--blocks", "20", "--report", "-"},
                                 Preloaded(settings));
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 1);
    QString error;
    const QJsonObject report = ParseReport(run.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonObject counters = report.value("counters").toObject();
    const QString faultLine = run.ErrLines().first();
    QVERIFY2(faultLine.startsWith(QLatin1String("fault crc at block 10")), qPrintable(faultLine));
    if (!kept) {
        // Never zeros where the driver keeps nothing.
        QCOMPARE(counters, (QJsonObject{{"available", false}}));
        QVERIFY(run.ErrLines().contains(QStringLiteral("driver counters: not available")));
        QVERIFY2(!faultLine.contains(QLatin1String("overrun")), qPrintable(faultLine));
        return;
    }
    QCOMPARE(counters.value("available").toBool(), true);
    QCOMPARE(counters.value("overrun").toInt(), 1);
    QCOMPARE(counters.value("frame").toInt(), 0);
    QVERIFY2(faultLine.contains(QLatin1String("; overrun +1: ")) &&
                 faultLine.endsWith(QLatin1String(", see comport-check(1), TROUBLESHOOTING")),
             qPrintable(faultLine));
    QCOMPARE(report.value("fault_list").toArray().first().toObject().value("counters").toString(),
             faultLine.section(QStringLiteral("; "), 1));
}

void tst_ConsoleLine::lines_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<bool>("blocks"); // a data check after the lines
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("fragment"); // of the summary's lines: line

    QTest::newRow("full plug") << QStringList() << false << 0 << "pass"
                               << "lines: ";
    QTest::newRow("full plug, then blocks") << QStringList() << true << 0 << "pass"
                                            << "lines: ";
    QTest::newRow("CTS broken") << QStringList{"FAKESERIAL_BROKEN=cts"} << false << 1 << "lines"
                                << "CTS (pin 8) does not follow RTS (pin 7)";
    QTest::newRow("CTS broken, then blocks")
        << QStringList{"FAKESERIAL_BROKEN=cts"} << true << 1 << "lines"
        << "CTS (pin 8) does not follow RTS (pin 7)";
    QTest::newRow("DCD stuck high")
        << QStringList{"FAKESERIAL_BROKEN=dcd:high"} << false << 1 << "lines"
        << "DCD (pin 1)";
    QTest::newRow("TxD-RxD plug only") << QStringList{"FAKESERIAL_LINES="} << false << 2 << ""
                                       << "no handshake loop found";
    QTest::newRow("no modem lines") << QStringList{"FAKESERIAL_NOLINES=1"} << false << 2 << ""
                                    << "lines: handshake lines not checked";
    QTest::newRow("no modem lines, then blocks")
        << QStringList{"FAKESERIAL_NOLINES=1"} << true << 0 << "pass"
        << "lines: handshake lines not checked";
}

void tst_ConsoleLine::lines()
{
    QFETCH(QStringList, settings);
    QFETCH(bool, blocks);
    QFETCH(int, exitCode);
    QFETCH(QString, verdict);
    QFETCH(QString, fragment);

    PtyLoopback far;
    QVERIFY(far.isValid());
    QStringList args{"--port", far.slavePath(), "--lines", "--report", "-"};
    if (blocks)
        args << QStringLiteral("--blocks") << QStringLiteral("10");
    const Outcome run = RunToEnd(args, Preloaded(settings));
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, exitCode);
    QString error;
    const QJsonObject report = ParseReport(run.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(report.value("verdict").toString(), verdict);
    QVERIFY(report.value("lines").isObject());
    const QStringList summary =
        run.ErrLines().filter(QRegularExpression(QStringLiteral("^lines: ")));
    QCOMPARE(summary.size(), 1);
    QVERIFY2(summary.first().contains(fragment), qPrintable(run.Describe()));
    // The data check follows the lines whatever they showed; alone, no block goes out.
    QCOMPARE(report.value("blocks_verified").toInt(), blocks ? 10 : 0);
    if (!blocks)
        QCOMPARE(far.frameCount(), 0);
}

QTEST_GUILESS_MAIN(tst_ConsoleLine)
#include "tst_ConsoleLine.moc"
