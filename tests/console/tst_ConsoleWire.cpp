// The check through the UART's own loop (--internal-loopback), the rate an
// 8250's divisor really gives, and the modem-line counters, from a terminal.
// The program runs with the fakeserial library preloaded, which gives its
// pseudo-terminals a 16550's serial info and loopback mode.

#include "ConsoleRun.h"
#include "FakeSerial.h"
#include "PreloadRun.h"
#include "PtyLoopback.h"
#include "Spin.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// What the library prints when a port is closed with the mode still set, as
// a real 8250 would keep it.
const QByteArray LeftInLoop = "closed in loopback mode";

QProcessEnvironment Preloaded(const QStringList &settings)
{
    return PreloadEnvironment(QStringLiteral(FAKESERIAL_LIBRARY), settings, Headless());
}

// A far end that never answers: whatever comes back came through the UART.
void Silent(PtyLoopback &far)
{
    far.setResponder([](int, const QByteArray &) { return PtyLoopback::Reply(); });
}

QStringList SummaryLines(const Outcome &run, const QString &start)
{
    return run.OutLines().filter(QRegularExpression(QStringLiteral("^") + start));
}

} // namespace

class tst_ConsoleWire : public QObject
{
    Q_OBJECT

private slots:
    void internalLoopback_data();
    void internalLoopback();
    void internalLoopbackSweep();
    void internalLoopbackEnds_data();
    void internalLoopbackEnds();
    void loopbackLeftSet();
    void wireRate_data();
    void wireRate();
    void lineChanges();
};

void tst_ConsoleWire::internalLoopback_data()
{
    QTest::addColumn<QStringList>("settings"); // of the library
    QTest::addColumn<bool>("lines");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("fragment"); // of the lines line, or of stderr on exit 2

    QTest::newRow("data through the UART") << QStringList() << false << 0 << "";
    // DCD follows OUT2 inside the UART and stays high: no fault of it.
    QTest::newRow("lines on the UART's wiring")
        << QStringList() << true << 0
        << "lines: handshake lines pass on the UART's internal loop: CTS follows RTS, DSR "
           "follows DTR; DCD and RI not driven";
    // A UART need not loop a break inside itself.
    QTest::newRow("no break through the UART's loop")
        << QStringList{"FAKESERIAL_NOBREAK=1"} << true << 0
        << "; break not seen either way (the UART's internal loop need not carry a break)";
    QTest::newRow("the UART's CTS stuck low")
        << QStringList{"FAKESERIAL_BROKEN=cts"} << true << 1
        << "lines: handshake lines fail on the UART's internal loop: CTS (pin 8) does not follow "
           "RTS (pin 7): stays low";
    QTest::newRow("pseudo-terminal: no modem lines")
        << QStringList{"FAKESERIAL_NOLINES=1"} << false << 2
        << "no internal loopback on {port}: the driver has no loopback mode";
    QTest::newRow("USB bridge: the bit ignored")
        << QStringList{"FAKESERIAL_LOOP=ignored"} << false << 2
        << "the driver has no loopback mode: it takes the loopback bit without an error but does "
           "not set it";
    QTest::newRow("the bit shown, no byte back")
        << QStringList{"FAKESERIAL_LOOP=no-data"} << false << 2
        << "the driver shows the loopback mode set, but a test byte sent did not come back within "
           "2000 ms";
}

void tst_ConsoleWire::internalLoopback()
{
    QFETCH(QStringList, settings);
    QFETCH(bool, lines);
    QFETCH(int, exitCode);
    QFETCH(QString, fragment);

    PtyLoopback far;
    QVERIFY(far.isValid());
    Silent(far);
    fragment.replace("{port}", far.slavePath());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString reportPath = dir.filePath(QStringLiteral("report.json"));
    QStringList args{"--port",   far.slavePath(), "--internal-loopback", "--blocks", "20",
                     "--report", reportPath};
    if (lines)
        args << QStringLiteral("--lines");
    const Outcome run = RunToEnd(args, Preloaded(settings));
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, exitCode);
    // Nothing reaches the connector, and the mode is gone at the end.
    SpinFor(100);
    QCOMPARE(far.frameCount(), 0);
    QVERIFY2(!run.err.contains(LeftInLoop), qPrintable(run.Describe()));

    QString error;
    const QJsonObject report = ReadReport(reportPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(report.value("loopback").toString(), QStringLiteral("internal"));
    if (exitCode == 2) {
        QVERIFY2(run.err.contains(fragment.toUtf8()), qPrintable(run.Describe()));
        QVERIFY2(report.value("error").toString().contains(fragment), qPrintable(run.Describe()));
        QCOMPARE(report.value("blocks_sent").toInt(), 0);
        return;
    }
    QCOMPARE(report.value("blocks_verified").toInt(), 20);
    QCOMPARE(SummaryLines(run, "loopback: "),
             QStringList{"loopback: the UART's internal loop, no plug"});
    if (!lines)
        return;
    QCOMPARE(report.value("verdict").toString(),
             exitCode == 0 ? QStringLiteral("pass") : QStringLiteral("lines"));
    const QJsonObject json = report.value("lines").toObject();
    QCOMPARE(json.value("not_driven").toArray(), (QJsonArray{"dcd", "ri"}));
    const QStringList summary = SummaryLines(run, "lines: ");
    QCOMPARE(summary.size(), 1);
    QVERIFY2(summary.first().contains(fragment), qPrintable(run.Describe()));
}

// Every rate of a sweep goes through the same loop, and says so.
void tst_ConsoleWire::internalLoopbackSweep()
{
    PtyLoopback far;
    QVERIFY(far.isValid());
    Silent(far);
    const Outcome run = RunToEnd({"--port", far.slavePath(), "--internal-loopback", "--baud",
                                  "9600,115200", "--blocks", "5", "--report", "-"},
                                 Preloaded({}));
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(!run.err.contains(LeftInLoop), qPrintable(run.Describe()));
    QString error;
    const QJsonObject report = ParseReport(run.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonArray stages = report.value("ports").toArray();
    QCOMPARE(stages.size(), 2);
    for (const QJsonValue &stage : stages) {
        QCOMPARE(stage.toObject().value("loopback").toString(), QStringLiteral("internal"));
        QCOMPARE(stage.toObject().value("blocks_verified").toInt(), 5);
    }
    QCOMPARE(run.ErrLines().filter(QRegularExpression("^loopback: ")),
             QStringList({"loopback: the UART's internal loop, no plug",
                          "loopback: the UART's internal loop, no plug"}));
}

void tst_ConsoleWire::internalLoopbackEnds_data()
{
    QTest::addColumn<int>("signalNumber"); // 0: a fault ends the check
    QTest::addColumn<int>("times");        // of the signal; the second ends at once
    QTest::newRow("Ctrl+C") << int(SIGINT) << 1;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 1;
    QTest::newRow("Ctrl+C twice") << int(SIGINT) << 2;
    QTest::newRow("a fault") << 0 << 0;
}

// However the check ends, the mode is cleared before the port closes.
void tst_ConsoleWire::internalLoopbackEnds()
{
    QFETCH(int, signalNumber);
    QFETCH(int, times);

    PtyLoopback far;
    QVERIFY(far.isValid());
    Silent(far);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString control = dir.filePath(QStringLiteral("control"));
    QVERIFY(QFile(control).open(QIODevice::WriteOnly));
    const FakeSerial::LineWatch watch(qPrintable(far.slavePath()));
    QVERIFY(watch.isValid());
    const int idleRate = watch.format().rate;
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    Launch(process,
           {"--port", far.slavePath(), "--internal-loopback", "--baud", "57600", "--report", "-"},
           Preloaded({"FAKESERIAL_CONTROL=" + control}));
    // The port takes the check's rate once it is open, with the stop signals
    // already caught; nothing reaches the far end to show more.
    QVERIFY(idleRate != 57600);
    QTRY_VERIFY_WITH_TIMEOUT(watch.format().rate == 57600, Patience);
    SpinFor(500);
    if (signalNumber) {
        for (int k = 0; k < times; ++k)
            QCOMPARE(::kill(static_cast<pid_t>(process.processId()), signalNumber), 0);
    } else {
        // The UART stops looping its data: the block in flight goes unanswered.
        QFile file(control);
        QVERIFY(file.open(QIODevice::Append));
        file.write("FAKESERIAL_LOOP=no-data\n");
    }
    const Outcome run = Collect(process, clock);
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, signalNumber ? 0 : 1);
    QVERIFY2(!run.err.contains(LeftInLoop), qPrintable(run.Describe()));
    QString error;
    const QJsonObject report = ParseReport(run.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The mode was set and looped before the end came.
    QVERIFY(report.value("blocks_verified").toInt() > 0);
    QCOMPARE(report.value("verdict").toString(),
             signalNumber ? QStringLiteral("pass") : QStringLiteral("no_reply"));
    // A fault on the UART's own loop is the UART's, not a plug's.
    const QStringList hints = run.ErrLines().filter(QRegularExpression("^hint: "));
    QCOMPARE(hints, signalNumber ? QStringList()
                                 : QStringList{"hint: on the UART's internal loop no connector, "
                                               "cable or plug takes part: the fault is the UART's "
                                               "or its driver's; comport-check(1), "
                                               "TROUBLESHOOTING"});
}

// A UART left looping by a killed run would pass with no plug: a plain check
// clears the mode and goes through the connector.
void tst_ConsoleWire::loopbackLeftSet()
{
    PtyLoopback far;
    QVERIFY(far.isValid());
    const Outcome run = RunToEnd({"--port", far.slavePath(), "--blocks", "20", "--report", "-"},
                                 Preloaded({"FAKESERIAL_LOOP_SET=1"}));
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(far.frameCount(), 20);
    QVERIFY2(!run.err.contains(LeftInLoop), qPrintable(run.Describe()));
    const QString warning =
        QStringLiteral("%1 was in the UART's internal loopback mode (left by a run that was "
                       "killed?), which passes without a plug; it is cleared, and the check goes "
                       "through the connector")
            .arg(far.slavePath());
    // In the summary before its verdict, and in the report.
    QVERIFY2(run.ErrLines().contains("warning: " + warning), qPrintable(run.Describe()));
    QCOMPARE(run.ErrLines().filter(QRegularExpression("^loopback: ")),
             QStringList{"loopback: through the connector"});
    QString error;
    const QJsonObject report = ParseReport(run.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(report.value("warnings").toArray().contains(warning));
    QCOMPARE(report.value("loopback").toString(), QStringLiteral("plug"));
}

void tst_ConsoleWire::wireRate_data()
{
    QTest::addColumn<QString>("serial"); // FAKESERIAL_SERIAL; empty: a plain pty
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("verified");
    QTest::addColumn<QString>("text");

    const QString uart = QStringLiteral("16550a:115200");
    QTest::newRow("57600 exact") << uart << 57600 << 0 << true
                                 << "divisor 2 of base 115200: 57600 bit/s, as asked for";
    QTest::newRow("9000 passes at 8862")
        << uart << 9000 << 0 << true
        << "divisor 13 of base 115200: 8862 bit/s, 1.5 % below the 9000 asked for";
    QTest::newRow("56000 refused at 57600")
        << uart << 56000 << 2 << true
        << "divisor 2 of base 115200: 57600 bit/s, 2.9 % above the 56000 asked for";
    QTest::newRow("80000 refused at 115200")
        << uart << 80000 << 2 << true
        << "divisor 1 of base 115200: 115200 bit/s, 44 % above the 80000 asked for";
    // The driver keeps the rate the pty had (9600), and reports that one.
    QTest::newRow("921600 refused") << uart << 921600 << 2 << true
                                    << "divisor 12 of base 115200: 9600 bit/s, 99 % below the "
                                       "921600 asked for";
    // A USB bridge's fractional divider is not this arithmetic: as before.
    QTest::newRow("USB bridge, 80000") << "unknown:24000000" << 80000 << 0 << false
                                       << "the driver reports the rate asked for; not verified";
    QTest::newRow("pty, 80000") << "" << 80000 << 0 << false
                                << "the driver reports the rate asked for; not verified";
}

void tst_ConsoleWire::wireRate()
{
    QFETCH(QString, serial);
    QFETCH(int, baud);
    QFETCH(int, exitCode);
    QFETCH(bool, verified);
    QFETCH(QString, text);

    PtyLoopback far;
    QVERIFY(far.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString reportPath = dir.filePath(QStringLiteral("report.json"));
    QStringList settings;
    if (!serial.isEmpty())
        settings << "FAKESERIAL_SERIAL=" + serial;
    const Outcome run = RunToEnd({"--port", far.slavePath(), "--baud", QString::number(baud),
                                  "--blocks", "10", "--report", reportPath},
                                 Preloaded(settings));
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, exitCode);
    QString error;
    const QJsonObject report = ReadReport(reportPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonObject wire = report.value("wire_rate").toObject();
    QCOMPARE(wire.value("verified").toBool(), verified);
    QCOMPARE(wire.value("text").toString(), text);
    if (exitCode != 0) {
        // Never a silent check at another rate: nothing went out.
        const QString refusal = QStringLiteral("comport-check: the UART of %1 cannot run at %2 "
                                               "bit/s (%3)")
                                    .arg(far.slavePath())
                                    .arg(baud)
                                    .arg(text);
        QVERIFY2(run.ErrLines().contains(refusal), qPrintable(run.Describe()));
        QCOMPARE(report.value("error").toString(), refusal.mid(15));
        QCOMPARE(far.frameCount(), 0);
        return;
    }
    QCOMPARE(report.value("blocks_verified").toInt(), 10);
    QCOMPARE(SummaryLines(run, "rate on the wire: "),
             QStringList{QStringLiteral("rate on the wire: ") + text});
}

// A handshake input that flaps during the check shows in the driver's counters.
void tst_ConsoleWire::lineChanges()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString control = dir.filePath(QStringLiteral("control"));
    QVERIFY(QFile(control).open(QIODevice::WriteOnly));
    PtyLoopback far;
    QVERIFY(far.isValid());
    // CTS (on RTS, which is up) drops at the fifth block and comes back at the tenth.
    far.setResponder([control](int index, const QByteArray &frame) {
        if (index == 4 || index == 9) {
            QFile file(control);
            file.open(QIODevice::Append);
            file.write(index == 4 ? "FAKESERIAL_BROKEN=cts\n" : "FAKESERIAL_BROKEN=\n");
        }
        return PtyLoopback::echo(frame);
    });
    const Outcome run = RunToEnd({"--port", far.slavePath(), "--blocks", "20", "--report", "-"},
                                 Preloaded({"FAKESERIAL_CONTROL=" + control}));
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 0);
    QString error;
    const QJsonObject report = ParseReport(run.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonObject counters = report.value("counters").toObject();
    QCOMPARE(counters.value("cts").toInt(), 2);
    QCOMPARE(counters.value("dsr").toInt(), 0);
    QCOMPARE(counters.value("dcd").toInt(), 0);
    QCOMPARE(counters.value("ri").toInt(), 0);
    QVERIFY2(run.ErrLines()
                 .filter("driver counters: ")
                 .first()
                 .endsWith("; line changes: cts 2, dsr 0, dcd 0, ri 0"),
             qPrintable(run.Describe()));
}

QTEST_GUILESS_MAIN(tst_ConsoleWire)
#include "tst_ConsoleWire.moc"
