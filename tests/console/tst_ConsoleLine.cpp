// The line from a terminal: rates read back, parity and stop bits, the reply
// time-out of a slow line, a sweep of rates, the driver's counters and the
// handshake lines. The program runs with the fakeserial library preloaded,
// which gives its pseudo-terminals what a real port has.

#include "ConsoleRun.h"
#include "FakeSerial.h"
#include "Frame.h"
#include "PreloadRun.h"
#include "PtyCable.h"
#include "PtyLoopback.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// The child's environment: no display, the library, and its settings.
QProcessEnvironment Preloaded(const QStringList &settings)
{
    // Each setting is a NAME=value string such as FAKESERIAL_REFUSE_BAUD=3000000. An empty list
    // still preloads the library; settingsRefused uses Headless() alone when it wants no library
    // at all.
    return PreloadEnvironment(QStringLiteral(FAKESERIAL_LIBRARY), settings, Headless());
}

// A far end that echoes each frame once it would have come back through the
// jumper at the rate the program set.
void EchoAtLineRate(PtyLoopback &far, std::shared_ptr<FakeSerial::LineWatch> watch)
{
    // The lambda holds its own copy of the shared_ptr, so the watch lives as long as far keeps the
    // responder. The frame index in the first argument is not used here.
    far.setResponder([watch](int, const QByteArray &frame) {
        PtyLoopback::Reply reply = PtyLoopback::echo(frame);
        // The watch turns the frame's byte count into a delay. Without it the pseudo-terminal
        // echoes at once, and rateNotOnWire shows that the program then warns the rate is not on
        // the wire.
        reply.delayMs = watch->echoDelayMs(static_cast<int>(frame.size()));
        return reply;
    });
}

// Only the last byte changes, XORed with 0x5A, so the length stays the same: a final 0x00 comes
// back as 0x5A. The tests below expect the program to call such a block crc.
QByteArray BadCrc(QByteArray frame)
{
    frame[frame.size() - 1] = static_cast<char>(frame.at(frame.size() - 1) ^ 0x5A);
    return frame;
}

} // namespace

// QtTest runs each private slot as one test; a slot ending in _data fills the row table that the
// slot of the same name reads with QFETCH, so that slot runs once per row.
class tst_ConsoleLine : public QObject
{
    Q_OBJECT

private slots:
    void rate_data();
    void rate();
    void settingsRefused_data();
    void settingsRefused();
    void slowLine();
    void sweep();
    void sweepText_data();
    void sweepText();
    void echoRefusesLaterRate();
    void rateNotOnWire_data();
    void rateNotOnWire();
    void counters_data();
    void counters();
    void byteCounters_data();
    void byteCounters();
    void lines_data();
    void lines();
};

void tst_ConsoleLine::rate_data()
{
    // Each setting goes into the child's environment through Preloaded, and an empty list gives
    // the library with no settings.
    QTest::addColumn<QStringList>("settings"); // of the library
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("readBack");     // the report's baud_read_back; 0: no report
    QTest::addColumn<QString>("fragment"); // of stdout on a run, of stderr else

    // A rate the driver keeps exactly must show in three places: the stdout line, baud_read_back
    // and line.baud.
    QTest::newRow("standard rate") << QStringList() << QStringList{"--baud", "9600"} << 0 << 9600
                                   << "line: 9600 8N1, read back 9600 bit/s";
    QTest::newRow("custom rate") << QStringList() << QStringList{"--baud", "250000"} << 0 << 250000
                                 << "line: 250000 8N1, read back 250000 bit/s";
    // The library hands back 250312 for 250000. The line still names the 250000 asked for, while
    // the read-back shows what the driver set.
    QTest::newRow("rounded rate") << QStringList{"FAKESERIAL_ROUND_BAUD=250000:250312"}
                                  << QStringList{"--baud", "250000"} << 0 << 250312
                                  << "line: 250000 8N1, read back 250312 bit/s";
    // The fragment leaves out the rate the driver keeps, since this row does not fix it. Exit code
    // 2 with readBack 0 means rate() checks only stderr and the count of frames.
    QTest::newRow("refused rate") << QStringList{"FAKESERIAL_REFUSE_BAUD=3000000,4000000"}
                                  << QStringList{"--baud", "3000000"} << 2 << 0
                                  << "bit/s when asked for 3000000";
    // The driver's rate counts as the one asked for within 2 %, either way.
    QTest::newRow("rounded 2 % up")
        << QStringList{"FAKESERIAL_ROUND_BAUD=250000:255000"} << QStringList{"--baud", "250000"}
        << 0 << 255000 << "line: 250000 8N1, read back 255000 bit/s";
    // 250000 × 1.02 = 255000, so 255001 is one bit/s past the allowed rounding. The run exits 2
    // before any block, like a refused rate.
    QTest::newRow("rounded past 2 % up")
        << QStringList{"FAKESERIAL_ROUND_BAUD=250000:255001"} << QStringList{"--baud", "250000"}
        << 2 << 0 << "set 255001 bit/s when asked for 250000";
    QTest::newRow("rounded 2 % down")
        << QStringList{"FAKESERIAL_ROUND_BAUD=250000:245000"} << QStringList{"--baud", "250000"}
        << 0 << 245000 << "line: 250000 8N1, read back 245000 bit/s";
    // 250000 × 0.98 = 245000, so 244999 is one bit/s below the floor and fails the same way as the
    // row above.
    QTest::newRow("rounded past 2 % down")
        << QStringList{"FAKESERIAL_ROUND_BAUD=250000:244999"} << QStringList{"--baud", "250000"}
        << 2 << 0 << "set 244999 bit/s when asked for 250000";
    // With no --baud the run uses 115200. Even parity and 2 stop bits print as 8E2, and the flow
    // mode is added after it.
    QTest::newRow("parity, stop bits, flow")
        << QStringList() << QStringList{"--parity", "even", "--stop-bits", "2", "--flow", "rts-cts"}
        << 0 << 115200 << "line: 115200 8E2 rts-cts, read back 115200 bit/s";
}

// Each row runs the program to the end against one PtyLoopback. A run that fails must have sent
// nothing; a run that passes is checked against both its stdout line and its JSON report.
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
    // The report lives in the temporary directory, which is removed when dir goes out of scope at
    // the end of the row.
    const QString reportPath = dir.filePath(QStringLiteral("report.json"));
    const Outcome run = RunToEnd(
        QStringList{"--port", far.slavePath(), "--blocks", "20", "--report", reportPath} + args,
        Preloaded(settings));
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, exitCode);
    // A refusal must appear on stderr, and far must have received zero frames.
    if (exitCode != 0) {
        // Never a silent check at another rate: nothing went out.
        QVERIFY2(run.err.contains(fragment.toUtf8()), qPrintable(run.Describe()));
        QCOMPARE(far.frameCount(), 0);
        return;
    }
    // Every passing row ends its line with the same 2000 ms time-out; only slowLine's 110 bit/s
    // gets a longer one.
    QVERIFY2(run.OutLines().contains(fragment + ", reply time-out 2000 ms"),
             qPrintable(run.Describe()));
    QString error;
    const QJsonObject report = ReadReport(reportPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(report.value("baud_read_back").toInt(), readBack);
    QCOMPARE(report.value("blocks_verified").toInt(), 20);
    const QJsonObject line = report.value("line").toObject();
    // args.at(1) is the value of --baud only because every row with --baud puts it first. The
    // parity row has no --baud and expects the 115200 default.
    QCOMPARE(line.value("baud").toInt(), args.contains("--baud") ? args.at(1).toInt() : 115200);
}

// The settings column stays empty for the two pseudo-terminal rows, so those run without the
// library. The refusal text must then come from the pseudo-terminal itself.
void tst_ConsoleLine::settingsRefused_data()
{
    QTest::addColumn<QStringList>("settings"); // of the library; none: no library
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("echo"); // the port plays the jumper, or is checked
    QTest::addColumn<QString>("refusal");

    const QStringList refuse[] = {
        {"FAKESERIAL_REFUSE=parity"}, {"FAKESERIAL_REFUSE=stop-bits"}, {"FAKESERIAL_REFUSE=flow"}};
    const QStringList args[] = {{"--parity", "even"}, {"--stop-bits", "2"}, {"--flow", "rts-cts"}};
    const char *refusals[] = {"parity even: it stays none", "stop bits 2: it stays 1",
                              "flow rts-cts: it stays none"};
    // Three refusals times two modes give six rows, named for example "--parity refused, --echo".
    // Each row pairs the k-th library setting with the k-th argument and the k-th expected text.
    for (int k = 0; k < 3; ++k) {
        for (const bool echo : {false, true})
            QTest::newRow(qPrintable(
                QStringLiteral("%1 refused, %2").arg(args[k].first(), echo ? "--echo" : "--port")))
                << refuse[k] << args[k] << echo << refusals[k];
    }
    // A pseudo-terminal itself clears the parity it is given.
    QTest::newRow("pseudo-terminal, parity") << QStringList() << args[0] << false << refusals[0];
    // This is the same parity refusal, but for a run that would play the jumper instead of
    // checking the line.
    QTest::newRow("pseudo-terminal, parity, --echo")
        << QStringList() << args[0] << true << refusals[0];
}

// Both modes must exit 2 with the same stderr line. Only a check run also writes a report, so only
// it is checked further.
void tst_ConsoleLine::settingsRefused()
{
    QFETCH(QStringList, settings);
    QFETCH(QStringList, args);
    QFETCH(bool, echo);
    QFETCH(QString, refusal);

    PtyLoopback far;
    QVERIFY(far.isValid());
    const QString port = far.slavePath();
    // Only a far end that plays the jumper would have bytes to send back;
    // alone, an echo runs until stopped.
    const QStringList run = echo ? QStringList{"--echo", port}
                                 : QStringList{"--port", port, "--blocks", "20", "--report", "-"};
    const Outcome outcome =
        RunToEnd(run + args, settings.isEmpty() ? Headless() : Preloaded(settings));
    QVERIFY2(outcome.ended, qPrintable(outcome.Describe()));
    QCOMPARE(outcome.exitCode, 2);
    // The expected stderr line is built from the port path and the refusal text, for example
    // "...the driver of /dev/pts/N did not take stop bits 2: it stays 1".
    const QString line =
        QStringLiteral("comport-check: the driver of %1 did not take %2").arg(port, refusal);
    QVERIFY2(outcome.ErrLines().contains(line), qPrintable(outcome.Describe()));
    // An --echo run writes no report, so there is no frame count or JSON to check.
    if (echo)
        return;
    // No block goes out on settings the port does not run.
    QCOMPARE(far.frameCount(), 0);
    QString error;
    const QJsonObject report = ParseReport(outcome.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The report's error is the stderr line without its "comport-check: " prefix. Its verdict must
    // be null, not a fail.
    QCOMPARE(report.value("error").toString(), line.mid(QStringLiteral("comport-check: ").size()));
    QVERIFY(report.value("verdict").isNull());
}

void tst_ConsoleLine::slowLine()
{
    // At 110 bit/s a block alone takes 2.9 s on the line: past the 2000 ms
    // a fast line allows, within what the slow line's rule allows.
    PtyLoopback far;
    QVERIFY(far.isValid());
    // The watch is built on the same slave path the program opens. Its rate and echo delay
    // therefore follow whatever the program set on that terminal.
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
    // The time-out is computed as 2 * 32 * 10 * 1000 / 110 + 1000. In integer arithmetic 640000 /
    // 110 is 5818, and adding 1000 gives the 6818 ms that stderr must also name.
    QCOMPARE(timeout, 2 * 32 * 10 * 1000 / 110 + 1000);
    const double median = report.value("round_trip_ms").toObject().value("median").toDouble();
    // The median round trip must be above the fast line's 2000 ms limit, which proves the echo
    // delay took effect, and below the time-out, or the blocks would have failed.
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
    // Both counters live in shared_ptrs, so every copy of the lambda shares one count and one last
    // rate.
    auto atRate = std::make_shared<std::atomic<int>>(0);
    auto lastRate = std::make_shared<std::atomic<int>>(0);
    far.setResponder([watch, atRate, lastRate](int, const QByteArray &frame) {
        const int rate = watch->format().rate;
        // exchange stores the current rate and returns the one before it. When the two differ, a
        // new stage has begun, so the count starts again and "fifth" means the fifth frame at each
        // rate.
        if (rate != lastRate->exchange(rate))
            *atRate = 0;
        PtyLoopback::Reply reply = PtyLoopback::echo(frame);
        reply.delayMs = watch->echoDelayMs(static_cast<int>(frame.size()));
        // Only stages above 9600 get the damaged fifth block. So 1200 and 9600 pass, while 115200
        // and 460800 fail, matching verdicts[] below.
        if (++*atRate == 5 && rate > 9600)
            reply.chunks = {BadCrc(frame)};
        return reply;
    });
    const Outcome run = RunToEnd({"--port", far.slavePath(), "--baud", "1200,9600,115200,460800",
                                  "--blocks", "8", "--report", "-"},
                                 Preloaded({}));
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    // Any failed stage makes the whole sweep exit 1. The later stages still run, because all four
    // appear in the report.
    QCOMPARE(run.exitCode, 1);

    QString error;
    const QJsonObject report = ParseReport(run.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonArray stages = report.value("ports").toArray();
    // A sweep reports one object per rate under "ports", in the order the rates were given.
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
    // The summary lists the passing rates first, then each failing rate with its fault and block
    // number, joined by "; at".
    QVERIFY2(lines.contains(QStringLiteral("sweep %1: passes at 1200, 9600; fails at 115200: crc "
                                           "at block 5; at 460800: crc at block 5")
                                .arg(far.slavePath())),
             qPrintable(run.Describe()));
    // Replies at the line's pace: no rate is taken for one the line cannot run.
    QCOMPARE(lines.filter(QStringLiteral("the rate is not on the wire")).size(), 0);
    // The table names each stage by its port and rate.
    QVERIFY(
        lines
            .filter(QRegularExpression(
                QStringLiteral("^%1 at 9600 +8 ").arg(QRegularExpression::escape(far.slavePath()))))
            .size() == 1);
}

void tst_ConsoleLine::sweepText_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("bauds");
    // Here the far end does not delay its echo, so the rate test in sweep plays no part in these
    // rows.
    QTest::addColumn<int>("badRate"); // the far end damages the third block at it; -1: at all
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text"); // after "sweep PORT: "

    // A badRate of 0 matches no rate, so no block is damaged.
    QTest::newRow("every rate passes")
        << QStringList() << "9600,115200" << 0 << 0 << "passes at 9600, 115200";
    // The lowest rate failing: nothing below it passed.
    QTest::newRow("the lowest rate fails")
        << QStringList() << "9600,115200,460800" << 9600 << 1
        << "passes at 115200, 460800; fails at 9600: crc at block 3";
    QTest::newRow("every rate fails")
        << QStringList() << "9600,19200" << -1 << 1
        << "passes at no rate; fails at 9600: crc at block 3; at 19200: crc at block 3";
    // A later stage's rate refused: the run has no verdict for it.
    QTest::newRow("a later rate refused")
        << QStringList{"FAKESERIAL_REFUSE_BAUD=3000000"} << "115200,3000000" << 0 << 2
        << "passes at 115200; fails at 3000000: the driver of {port} set {rate} bit/s when "
           "asked for 3000000";
}

void tst_ConsoleLine::sweepText()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, bauds);
    QFETCH(int, badRate);
    QFETCH(int, exitCode);
    QFETCH(QString, text);

    PtyLoopback far;
    QVERIFY(far.isValid());
    auto watch = std::make_shared<FakeSerial::LineWatch>(qPrintable(far.slavePath()));
    QVERIFY(watch->isValid());
    auto atRate = std::make_shared<std::atomic<int>>(0);
    auto lastRate = std::make_shared<std::atomic<int>>(0);
    far.setResponder([watch, atRate, lastRate, badRate](int, const QByteArray &frame) {
        const int rate = watch->format().rate;
        if (rate != lastRate->exchange(rate))
            *atRate = 0;
        PtyLoopback::Reply reply = PtyLoopback::echo(frame);
        // The third frame at badRate gets damaged, or the third frame of every stage when badRate
        // is negative.
        if (++*atRate == 3 && (rate == badRate || badRate < 0))
            reply.chunks = {BadCrc(frame)};
        return reply;
    });
    const Outcome run = RunToEnd({"--port", far.slavePath(), "--baud", bauds, "--blocks", "4"},
                                 Preloaded(settings));
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, exitCode);
    // The rate a driver keeps when it refuses one is its own: {rate}.
    text.replace(QStringLiteral("{port}"), far.slavePath());
    // {port} is replaced before escaping, because it is plain text. {rate} is replaced after
    // escaping, once the braces have become \{ and \}, and turns into [0-9]+.
    const QRegularExpression line(
        QStringLiteral("^sweep %1: %2$")
            .arg(QRegularExpression::escape(far.slavePath()),
                 QRegularExpression::escape(text).replace(QStringLiteral("\\{rate\\}"),
                                                          QStringLiteral("[0-9]+"))));
    // Without --report the sweep line goes to stdout. In sweep, where the report takes stdout, the
    // same line is found on stderr.
    QVERIFY2(run.OutLines().filter(line).size() == 1, qPrintable(run.Describe()));
}

void tst_ConsoleLine::echoRefusesLaterRate()
{
    // Through a cable, the far end (--echo) follows the sweep; at the second
    // rate its driver keeps another: the run ends there, naming it.
    PtyCable cable;
    QVERIFY(cable.isValid());
    // The program checks through end 0, and the --echo side sits on end 1 of the same cable. Both
    // pass through the one preloaded library, which refuses 3000000.
    const QString farEnd = cable.endPath(1);
    const Outcome run = RunToEnd({"--port", cable.endPath(0), "--echo", farEnd, "--baud",
                                  "115200,3000000", "--blocks", "5", "--report", "-"},
                                 Preloaded({"FAKESERIAL_REFUSE_BAUD=3000000"}));
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 2);
    const QStringList lines = run.ErrLines();
    // The error must name the far end's path, so a refusal on the echo side is told apart from one
    // on the checked port.
    QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^comport-check: the driver of %1 set "
                                                            "[0-9]+ bit/s when asked for 3000000$")
                                                 .arg(QRegularExpression::escape(farEnd))))
                     .size() == 1,
             qPrintable(run.Describe()));
    // The check stops with it, on no made-up reason of its own.
    QCOMPARE(lines.filter(QStringLiteral("comport-check: ")).size(), 1);
    QString error;
    const QJsonObject report = ParseReport(run.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonArray stages = report.value("ports").toArray();
    // The second stage appears with a null verdict, no error key and zero blocks sent. The stop is
    // reported once on stderr, not as a stage failure.
    QCOMPARE(stages.size(), 2);
    QCOMPARE(stages.at(0).toObject().value("verdict").toString(), QStringLiteral("pass"));
    QVERIFY(stages.at(1).toObject().value("verdict").isNull());
    QVERIFY(!stages.at(1).toObject().contains("error"));
    QCOMPARE(stages.at(1).toObject().value("blocks_sent").toInt(), 0);
}

void tst_ConsoleLine::rateNotOnWire_data()
{
    QTest::addColumn<QString>("bauds");
    // The program must give one warning per stage, in the order of the rates.
    QTest::addColumn<QList<int>>("rates"); // one warning for each, in order
    QTest::newRow("one rate") << "9600" << QList<int>{9600};
    QTest::newRow("sweep") << "9600,115200" << QList<int>{9600, 115200};
}

void tst_ConsoleLine::rateNotOnWire()
{
    QFETCH(QString, bauds);
    QFETCH(QList<int>, rates);

    // The far end echoes at once: a pseudo-terminal carries the bytes at no
    // rate at all.
    PtyLoopback far;
    QVERIFY(far.isValid());
    const Outcome run =
        RunToEnd({"--port", far.slavePath(), "--baud", bauds, "--blocks", "5", "--report", "-"},
                 Preloaded({}));
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 0);
    const QStringList warnings = run.ErrLines().filter(
        QRegularExpression(QStringLiteral("^warning: the fastest round trip")));
    QCOMPARE(warnings.size(), rates.size());
    QString error;
    const QJsonObject report = ParseReport(run.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // A single rate makes the report itself the stage, while a sweep puts its stages under
    // "ports". Wrapping the single report in an array lets one loop check both.
    const QJsonArray stages =
        rates.size() > 1 ? report.value("ports").toArray() : QJsonArray{report};
    QCOMPARE(stages.size(), rates.size());
    for (int k = 0; k < rates.size(); ++k) {
        const double wire = stages.at(k).toObject().value("block_wire_ms").toDouble();
        // The wire time is printed with three decimals, the same way arg(wire, 0, 'f', 3) formats
        // the report's block_wire_ms.
        QVERIFY2(warnings.at(k).contains(QStringLiteral(" is shorter than the %1 ms a block takes "
                                                        "on the line at %2 bit/s: the rate is not "
                                                        "on the wire")
                                             .arg(wire, 0, 'f', 3)
                                             .arg(rates.at(k))),
                 qPrintable(warnings.at(k)));
        QCOMPARE(stages.at(k).toObject().value("warnings").toArray().size(), 1);
        // Each stage's one report warning must match its stderr line once the "warning: " prefix
        // is removed.
        QCOMPARE("warning: " +
                     stages.at(k).toObject().value("warnings").toArray().first().toString(),
                 warnings.at(k));
    }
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
    // This creates the control file empty before the run, so the only line in it is the one the
    // responder appends.
    QFile(control).open(QIODevice::WriteOnly);

    // The UART overruns while the tenth block is on its way, which comes
    // back damaged.
    PtyLoopback far;
    QVERIFY(far.isValid());
    far.setResponder([control](int index, const QByteArray &frame) {
        PtyLoopback::Reply reply = PtyLoopback::echo(frame);
        // Indices count from 0, so index 9 is the tenth block, which the fault line names "block
        // 10". The overrun is written to the control file before the damaged echo goes back.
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
    // Without counters the run must still fail on the crc, but it may report no overrun.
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
    // The fault line must come first on stderr.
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
    // With counters kept, the fault line gets the overrun after a "; " and ends with a pointer to
    // the manual's TROUBLESHOOTING section.
    QVERIFY2(faultLine.contains(QLatin1String("; overrun +1: ")) &&
                 faultLine.endsWith(QLatin1String(", see comport-check(1), TROUBLESHOOTING")),
             qPrintable(faultLine));
    // section(..., 1) takes everything after the first "; ", which must equal the counters text of
    // the first fault_list entry.
    QCOMPARE(report.value("fault_list").toArray().first().toObject().value("counters").toString(),
             faultLine.section(QStringLiteral("; "), 1));
}

void tst_ConsoleLine::byteCounters_data()
{
    // Moved while block 10 of 20 is on its way, on top of what the blocks
    // themselves count (the library counts no byte by itself).
    QTest::addColumn<QStringList>("moves");
    QTest::addColumn<bool>("lines"); // a break of --lines goes ahead of the blocks
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("faultLine"); // its end; empty: no fault

    // Each move is one control line, added on top of what the blocks count. Equal rx and tx moves
    // leave the check balanced, and it passes.
    QTest::newRow("rx and tx agree")
        << QStringList{"rx +640", "tx +640"} << false << 0 << QString();
    // rx 6402 against tx 6400 is 2 bytes extra, so the verdict is "extra". The ", :" marks where
    // the fault's time goes.
    QTest::newRow("two bytes more received")
        << QStringList{"rx +6402", "tx +6400"} << false << 1
        << "extra at block 20, : the driver received 2 bytes more than it sent over the check "
           "(rx 6402, tx 6400)";
    // Only tx moves, so rx 0 against tx 1 is one byte short, reported as no_reply at the last
    // block.
    QTest::newRow("a byte fewer received")
        << QStringList{"tx +1"} << false << 1
        << "no_reply at block 20, : the driver received 1 byte fewer than it sent over the "
           "check (rx 0, tx 1)";
    // With --lines a single extra received byte is accepted and the run passes.
    QTest::newRow("the break's NUL counted late") << QStringList{"rx +1"} << true << 0 << QString();
    // rx +2 is more than that one byte, so the run fails and reports the whole rx 2 against tx 0.
    QTest::newRow("more than the break's NUL")
        << QStringList{"rx +2"} << true << 1
        << "extra at block 20, : the driver received 2 bytes more than it sent over the check "
           "(rx 2, tx 0)";
}

// Every block echoes intact, so only the control-file moves at block 10 can make a fault.
void tst_ConsoleLine::byteCounters()
{
    QFETCH(QStringList, moves);
    QFETCH(bool, lines);
    QFETCH(int, exitCode);
    QFETCH(QString, faultLine);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString control = dir.filePath(QStringLiteral("control"));
    QFile(control).open(QIODevice::WriteOnly);

    PtyLoopback far;
    QVERIFY(far.isValid());
    // The moves go to the control file one per line, all at once, while the tenth block is
    // handled.
    far.setResponder([control, moves](int index, const QByteArray &frame) {
        if (index == 9) {
            QFile file(control);
            file.open(QIODevice::Append);
            file.write(moves.join(QLatin1Char('\n')).toLatin1() + '\n');
        }
        return PtyLoopback::echo(frame);
    });
    QStringList args{"--port", far.slavePath(), "--blocks", "20", "--report", "-"};
    if (lines)
        args << QStringLiteral("--lines");
    const Outcome run = RunToEnd(args, Preloaded({"FAKESERIAL_CONTROL=" + control}));
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, exitCode);
    QString error;
    const QJsonObject report = ParseReport(run.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Every block came back: only the counters tell.
    QCOMPARE(report.value("blocks_verified").toInt(), 20);
    const QJsonArray list = report.value("fault_list").toArray();
    QStringList faultLines = run.ErrLines().filter(QRegularExpression(QStringLiteral("^fault ")));
    // An empty faultLine means neither the report nor stderr may hold any fault, and the verdict
    // must be pass.
    if (faultLine.isEmpty()) {
        QVERIFY2(list.isEmpty() && faultLines.isEmpty(), qPrintable(run.Describe()));
        QCOMPARE(report.value("verdict").toString(), QStringLiteral("pass"));
        return;
    }
    QCOMPARE(list.size(), 1);
    QCOMPARE(faultLines.size(), 1);
    const QJsonObject item = list.first().toObject();
    // The time of day goes where the row has none.
    QCOMPARE(
        faultLines.first(),
        QStringLiteral("fault ") +
            QString(faultLine).replace(QStringLiteral(", :"),
                                       QStringLiteral(", %1:").arg(item.value("time").toString())));
    // section(": ", 1) keeps everything after the first ": ". For the extra row that is "the
    // driver received 2 bytes more ... (rx 6402, tx 6400)", which must match came_back.
    QCOMPARE(item.value("came_back").toString(), faultLine.section(QStringLiteral(": "), 1));
    QVERIFY(!item.contains("bytes_back"));
    // The verdict is the fault line's first word, either extra or no_reply.
    QCOMPARE(report.value("verdict").toString(), faultLine.section(QLatin1Char(' '), 0, 0));
}

void tst_ConsoleLine::lines_data()
{
    QTest::addColumn<QStringList>("settings");
    // When blocks is 0 the row passes no --blocks, so only the lines are checked.
    QTest::addColumn<int>("blocks");   // of a data check after the lines; 0: none
    QTest::addColumn<int>("badBlock"); // the far end damages this block; 0: none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("fragment"); // of the summary's lines: line
    QTest::addColumn<bool>("breakWarning");

    const QStringList noBreak{"FAKESERIAL_NOBREAK=1"};
    const QString linesPass = "handshake lines pass";
    // The fragment "lines: " only asks that a summary exists. The report verdict and the absence
    // of a break warning carry the rest.
    QTest::newRow("full plug") << QStringList() << 0 << 0 << 0 << "pass"
                               << "lines: " << false;
    QTest::newRow("full plug, then blocks") << QStringList() << 10 << 0 << 0 << "pass"
                                            << "lines: " << false;
    QTest::newRow("CTS broken") << QStringList{"FAKESERIAL_BROKEN=cts"} << 0 << 0 << 1 << "lines"
                                << "CTS (pin 8) does not follow RTS (pin 7)" << false;
    QTest::newRow("CTS broken, then blocks")
        << QStringList{"FAKESERIAL_BROKEN=cts"} << 10 << 0 << 1 << "lines"
        << "CTS (pin 8) does not follow RTS (pin 7)" << false;
    QTest::newRow("DCD stuck high")
        << QStringList{"FAKESERIAL_BROKEN=dcd:high"} << 0 << 0 << 1 << "lines"
        << "DCD (pin 1)" << false;
    // An empty FAKESERIAL_LINES value leaves no handshake loop, so the lines cannot be checked.
    // The run exits 2 with no verdict, which reads back as an empty string.
    QTest::newRow("TxD-RxD plug only") << QStringList{"FAKESERIAL_LINES="} << 0 << 0 << 2 << ""
                                       << "no handshake loop found" << false;
    // Lines asked for and not checked: never PASS, whatever the blocks did.
    QTest::newRow("TxD-RxD plug only, then blocks")
        << QStringList{"FAKESERIAL_LINES="} << 10 << 0 << 2 << ""
        << "no handshake loop found" << false;
    QTest::newRow("no modem lines") << QStringList{"FAKESERIAL_NOLINES=1"} << 0 << 0 << 2 << ""
                                    << "lines: handshake lines not checked" << false;
    QTest::newRow("no modem lines, then blocks")
        << QStringList{"FAKESERIAL_NOLINES=1"} << 10 << 0 << 2 << ""
        << "lines: handshake lines not checked" << false;
    // A damaged block outranks the unchecked lines: exit 1 with crc, not exit 2.
    QTest::newRow("no modem lines, then a damaged block")
        << QStringList{"FAKESERIAL_NOLINES=1"} << 10 << 4 << 1 << "crc"
        << "lines: handshake lines not checked" << false;
    // Alone, the break is the only sign of TxD-RxD; after it, the blocks are.
    QTest::newRow("break lost") << noBreak << 0 << 0 << 1 << "lines"
                                << "break does not come back" << false;
    // The lost break only draws a warning here, because the blocks showed that TxD-RxD works.
    QTest::newRow("break lost, then blocks")
        << noBreak << 10 << 0 << 0 << "pass" << linesPass << true;
    // With a damaged block the verdict is crc, and this row expects no break warning.
    QTest::newRow("break lost, then a damaged block")
        << noBreak << 10 << 4 << 1 << "crc" << linesPass << false;
}

void tst_ConsoleLine::lines()
{
    QFETCH(QStringList, settings);
    QFETCH(int, blocks);
    QFETCH(int, badBlock);
    QFETCH(int, exitCode);
    QFETCH(QString, verdict);
    QFETCH(QString, fragment);
    QFETCH(bool, breakWarning);

    PtyLoopback far;
    QVERIFY(far.isValid());
    // badBlock counts from 1, while the responder's index counts from 0.
    far.setResponder([badBlock](int index, const QByteArray &frame) {
        PtyLoopback::Reply reply = PtyLoopback::echo(frame);
        if (index + 1 == badBlock)
            reply.chunks = {BadCrc(frame)};
        return reply;
    });
    // --lines is always given, and a data check is added only when the row asks for blocks.
    QStringList args{"--port", far.slavePath(), "--lines", "--report", "-"};
    if (blocks > 0)
        args << QStringLiteral("--blocks") << QString::number(blocks);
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
    const QStringList lastLines = run.ErrLines().mid(run.ErrLines().size() - 1);
    // A run that could not check the lines must end stderr with this FAIL line.
    if (exitCode == 2)
        QCOMPARE(lastLines, QStringList{"FAIL: the lines could not be checked"});
    // The break's own warning, in the summary and the report, never a fault.
    const QRegularExpression breakLine(QStringLiteral("^warning: a break sent on TxD"));
    QCOMPARE(run.ErrLines().filter(breakLine).size(), breakWarning ? 1 : 0);
    const QStringList warnings =
        report.value("warnings").toVariant().toStringList().filter(QStringLiteral("a break"));
    QCOMPARE(warnings.size(), breakWarning ? 1 : 0);
    // Exactly one "fault lines" line appears, and only when the verdict is lines.
    QCOMPARE(run.ErrLines().filter(QStringLiteral("fault lines")).size(),
             verdict == QLatin1String("lines") ? 1 : 0);
    // The data check follows the lines whatever they showed; alone, no block goes out.
    QCOMPARE(report.value("blocks_verified").toInt(), badBlock > 0 ? badBlock - 1 : blocks);
    if (blocks == 0)
        QCOMPARE(far.frameCount(), 0);
}

// This supplies main() without a GUI application, since each test only starts child processes and
// reads their output.
QTEST_GUILESS_MAIN(tst_ConsoleLine)
#include "tst_ConsoleLine.moc"
