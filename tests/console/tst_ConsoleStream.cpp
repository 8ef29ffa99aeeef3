// The stream check from a terminal, end to end: the real program with
// --stream in a child process against pseudo-terminals whose far end, in this
// process, gives the stream back as a line would, damaged on request.

#include "ConsoleRun.h"
#include "JUnitSchema.h"
#include "PreloadRun.h"
#include "PtyCable.h"
#include "PtyLoopback.h"
#include "PtyStreamLine.h"
#include "Spin.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

using Damage = PtyStreamLine::Damage;
constexpr int Block = 255; // the default block size

struct Fault
{
    QString kind;
    qint64 count;
    qint64 block; // -1: none named
    qint64 offset;
};

QJsonObject StreamOf(const QJsonObject &report)
{
    return report.value(QStringLiteral("stream")).toObject();
}

} // namespace

Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(Fault)

class tst_ConsoleStream : public QObject
{
    Q_OBJECT

private slots:
    void damage_data();
    void damage();
    void loseFirstByteAfterIdle();
    void cleanMegabytes();
    void farEndSlowerOrFull_data();
    void farEndSlowerOrFull();
    void badOptions_data();
    void badOptions();
    void stopDrains();
    void secondStopEndsAtOnce();
    void countersBeforeTheFault();
    void besideLineOptions_data();
    void besideLineOptions();
    void portVanishes();
    void portsCableAndSweep();
    void junitFailure();

private:
    QTemporaryDir dir;
};

void tst_ConsoleStream::damage_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("ms");
    QTest::addColumn<QList<Fault>>("faults");
    QTest::addColumn<QString>("said"); // in the summary

    const qint64 k = 37;
    QTest::newRow("clean") << Damage::None << qint64(0) << 0 << 0 << QList<Fault>{} << "PASS";
    QTest::newRow("drop") << Damage::Drop << k * Block << Block << 0
                          << QList<Fault>{{"lost", 1, k, k * Block}} << "FAIL: lost at block 37";
    QTest::newRow("double") << Damage::Double << k * Block << Block << 0
                            << QList<Fault>{{"doubled", 1, k, (k + 1) * Block}}
                            << "FAIL: doubled at block 37";
    QTest::newRow("swap") << Damage::Swap << k * Block << Block << 0
                          << QList<Fault>{{"out_of_order", 1, k, (k + 1) * Block}}
                          << "FAIL: out_of_order at block 37";
    QTest::newRow("flip a bit") << Damage::FlipBit << k * Block + 100 << 0 << 0
                                << QList<Fault>{{"damaged", 1, k, k * Block}}
                                << "bit 3 of byte 100 flipped";
    QTest::newRow("insert inside") << Damage::Insert << k * Block + 100 << 4 << 0
                                   << QList<Fault>{{"damaged", 1, k, k * Block}} << "4 bytes more";
    QTest::newRow("insert between")
        << Damage::Insert << (k + 1) * Block << 5 << 0
        << QList<Fault>{{"stray", 5, -1, (k + 1) * Block}} << "FAIL: stray at byte 9690";
    QTest::newRow("cut") << Damage::Drop << k * Block + 50 << 7 << 0
                         << QList<Fault>{{"damaged", 1, k, k * Block}}
                         << "7 bytes missing from byte 50";
    // Longer than the 2000 ms time-out from the block's due time (0.8 s in at
    // 115200); then all comes back: a stall, nothing lost.
    QTest::newRow("stall") << Damage::Stall << k * Block << 0 << 3500
                           << QList<Fault>{{"stall", 1, k, k * Block}} << "FAIL: stall at block 37";
    QTest::newRow("swallow xon xoff")
        << Damage::SwallowXonXoff << qint64(0) << 0 << 0 << QList<Fault>{{"damaged", -1, 0, 0}}
        << "0x11 and 0x13 never came back: software flow control is on somewhere";
}

void tst_ConsoleStream::damage()
{
    QFETCH(Damage, damage);
    QFETCH(qint64, at);
    QFETCH(int, bytes);
    QFETCH(int, ms);
    QFETCH(QList<Fault>, faults);
    QFETCH(QString, said);

    PtyStreamLine::Settings settings;
    settings.damage = damage;
    settings.at = at;
    settings.bytes = bytes;
    settings.ms = ms;
    PtyStreamLine line(settings);
    QVERIFY(line.isValid());
    const QString report = dir.filePath(QStringLiteral("damage.json"));
    const Outcome outcome = RunToEnd({"--port", line.slavePath(), "--stream", "--blocks", "400",
                                      "--keep-going", "--report", report});
    QVERIFY2(outcome.ended, qPrintable(outcome.Describe()));
    QCOMPARE(outcome.exitCode, faults.isEmpty() ? 0 : 1);
    QVERIFY2(QString::fromUtf8(outcome.out).contains(said), qPrintable(outcome.Describe()));

    QString error;
    const QJsonObject json = ReadReport(report, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonObject stream = StreamOf(json);
    const QJsonObject counts = stream.value("faults").toObject();
    const QJsonObject firsts = stream.value("first_faults").toObject();
    QCOMPARE(json.value("blocks_sent").toInt(), 400);
    // Only the kinds the damage makes, each counted once.
    for (const QString &kind : counts.keys()) {
        const auto expected = std::find_if(faults.begin(), faults.end(),
                                           [&](const Fault &f) { return f.kind == kind; });
        if (expected == faults.end()) {
            QVERIFY2(counts.value(kind).toInt() == 0,
                     qPrintable(kind + QString::fromUtf8(outcome.out)));
            continue;
        }
        if (expected->count >= 0)
            QCOMPARE(counts.value(kind).toInt(), expected->count);
        else
            QVERIFY(counts.value(kind).toInt() > 100);
        const QJsonObject first = firsts.value(kind).toObject();
        if (expected->block >= 0)
            QCOMPARE(first.value("block").toInt(), expected->block);
        else
            QVERIFY(first.value("block").isNull());
        QCOMPARE(first.value("offset").toInt(), expected->offset);
        QVERIFY(first.value("seconds").toDouble() >= 0);
    }
    // Every block has its fate: verified, damaged or lost.
    const qint64 verified = stream.value("blocks_verified").toInt();
    if (faults.isEmpty() || damage == Damage::Stall ||
        (damage == Damage::Insert && at % Block == 0))
        QCOMPARE(verified, 400);
    QCOMPARE(stream.value("xon_xoff_swallowed").toBool(), damage == Damage::SwallowXonXoff);
}

void tst_ConsoleStream::loseFirstByteAfterIdle()
{
    // A bridge that loses the first byte after 150 ms of quiet; the sender
    // pauses 300 ms after each second of sending.
    PtyStreamLine::Settings settings;
    settings.damage = Damage::LoseFirstAfterIdle;
    settings.ms = 150;
    PtyStreamLine line(settings);
    const QString report = dir.filePath(QStringLiteral("idle.json"));
    const Outcome outcome =
        RunToEnd({"--port", line.slavePath(), "--stream", "--idle-gaps", "300", "--seconds", "2",
                  "--keep-going", "--in-flight", "2000", "--report", report});
    QVERIFY2(outcome.ended && outcome.exitCode == 1, qPrintable(outcome.Describe()));
    QString error;
    const QJsonObject stream = StreamOf(ReadReport(report, &error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(stream.value("faults").toObject().value("damaged").toInt(), 1);
    QCOMPARE(stream.value("faults").toObject().value("lost").toInt(), 0);
    QCOMPARE(stream.value("faults").toObject().value("stray").toInt(), 0);
    const QJsonObject first = stream.value("first_faults").toObject().value("damaged").toObject();
    QCOMPARE(first.value("detail").toString(),
             QStringLiteral("its first byte never came back, the first block after an idle spell"));
    // The block lost its first byte, so its place is its whole-block offset.
    QCOMPARE(first.value("offset").toInt(), first.value("block").toInt() * Block);
    QVERIFY(first.value("seconds").toDouble() >= 1.0);
}

void tst_ConsoleStream::cleanMegabytes()
{
    // 12 MB through an unpaced echo, with the smallest blocks too: no false fault.
    for (const QString &size : {QStringLiteral("255"), QStringLiteral("16")}) {
        PtyStreamLine line(PtyStreamLine::Settings{});
        const QString report = dir.filePath(QStringLiteral("clean.json"));
        const QString blocks = size == QLatin1String("255") ? "50000" : "200000";
        const Outcome outcome = RunToEnd({"--port", line.slavePath(), "--stream", "--block-size",
                                          size, "--blocks", blocks, "--report", report});
        QVERIFY2(outcome.ended && outcome.exitCode == 0, qPrintable(outcome.Describe()));
        QString error;
        const QJsonObject json = ReadReport(report, &error);
        const QJsonObject stream = StreamOf(json);
        QCOMPARE(json.value("verdict").toString(), QStringLiteral("pass"));
        QCOMPARE(stream.value("blocks_verified").toVariant().toLongLong(), blocks.toLongLong());
        QCOMPARE(stream.value("bytes_received").toVariant().toLongLong(),
                 blocks.toLongLong() * size.toInt());
        QCOMPARE(line.BytesIn(), blocks.toLongLong() * size.toInt());
        // A pseudo-terminal has no line timing, and the report says so.
        QVERIFY(stream.value("rate_warning").toString().contains("no line timing"));
    }
}

void tst_ConsoleStream::farEndSlowerOrFull_data()
{
    QTest::addColumn<qint64>("bytesPerSecond");
    QTest::addColumn<int>("holdMs");
    // 2000 bytes/s is a tenth of what 230400 asks: the bound holds the
    // sender back, as it does behind a slow far end.
    QTest::newRow("slower") << qint64(2000) << 0;
    // A far end that takes nothing for 1.5 s: its buffer is full.
    QTest::newRow("full") << qint64(0) << 1500;
}

void tst_ConsoleStream::farEndSlowerOrFull()
{
    QFETCH(qint64, bytesPerSecond);
    QFETCH(int, holdMs);
    PtyStreamLine::Settings settings;
    settings.bytesPerSecond = bytesPerSecond;
    PtyStreamLine line(settings);
    const QString report = dir.filePath(QStringLiteral("slow.json"));
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    Launch(process, {"--port", line.slavePath(), "--stream", "--baud", "230400", "--seconds", "3",
                     "--report", report});
    if (holdMs > 0) {
        QTest::qWait(500);
        line.Hold(holdMs);
    }
    const Outcome outcome = Collect(process, clock);
    QVERIFY2(outcome.ended && outcome.exitCode == 0, qPrintable(outcome.Describe()));
    QString error;
    const QJsonObject stream = StreamOf(ReadReport(report, &error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const qint64 bound = stream.value("in_flight_bytes").toVariant().toLongLong();
    // 230400 8N1 for 32 ms is 737 bytes: four blocks instead.
    QCOMPARE(bound, 4 * Block);
    QVERIFY2(line.MostOutstanding() <= bound,
             qPrintable(QStringLiteral("%1 outstanding").arg(line.MostOutstanding())));
    QVERIFY(line.MostOutstanding() > bound - 2 * Block);
    QCOMPARE(stream.value("faults").toObject().value("lost").toInt(), 0);
    QCOMPARE(stream.value("blocks_verified").toVariant().toLongLong(), line.BytesOut() / Block);
    if (bytesPerSecond > 0) {
        // The line ran at the far end's pace, and the report says so.
        const qint64 measured = stream.value("measured_baud").toVariant().toLongLong();
        QVERIFY2(qAbs(measured - 20000) < 2000, qPrintable(QString::number(measured)));
        QVERIFY(stream.value("rate_warning").toString().contains("slower than the rate"));
        QVERIFY(stream.value("line_utilisation").toDouble() < 0.12);
    }
}

void tst_ConsoleStream::badOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    QTest::newRow("block too small")
        << QStringList{"--block-size", "15"}
        << "--block-size takes a whole frame's length from 16 to 255 bytes, not '15'";
    QTest::newRow("block too large")
        << QStringList{"--block-size", "256"}
        << "--block-size takes a whole frame's length from 16 to 255 bytes, not '256'";
    QTest::newRow("in flight under a block")
        << QStringList{"--block-size", "100", "--in-flight", "99"}
        << "--in-flight takes bytes from one block (100) to 1048576, not '99'";
    QTest::newRow("in flight not a number")
        << QStringList{"--in-flight", "4k"}
        << "--in-flight takes bytes from one block (255) to 1048576, not '4k'";
    QTest::newRow("idle gaps zero") << QStringList{"--idle-gaps", "0"}
                                    << "--idle-gaps takes milliseconds from 1 to 60000, not '0'";
}

void tst_ConsoleStream::badOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    const Outcome outcome = RunToEnd(QStringList{"--port", "/nonexistent/tty", "--stream"} + args);
    QCOMPARE(outcome.exitCode, 2);
    QCOMPARE(outcome.ErrLines().value(0), QStringLiteral("comport-check: ") + reason);
    // Without --stream the same options are a mistake of their own.
    const Outcome without = RunToEnd(QStringList{"--port", "/nonexistent/tty"} + args);
    QCOMPARE(without.exitCode, 2);
    QVERIFY2(without.ErrLines().value(0).endsWith("needs --stream"),
             qPrintable(without.Describe()));
}

void tst_ConsoleStream::stopDrains()
{
    // SIGTERM in the middle of a stream behind a 20 ms echo: what is in
    // flight comes back first, and nothing is forgotten or counted lost.
    PtyStreamLine::Settings settings;
    settings.bytesPerSecond = 11520;
    settings.latencyUs = 20000;
    PtyStreamLine line(settings);
    const QString report = dir.filePath(QStringLiteral("stop.json"));
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    Launch(process, {"--port", line.slavePath(), "--stream", "--report", report});
    QTest::qWait(1500);
    QVERIFY(line.BytesIn() > 0);
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    const Outcome outcome = Collect(process, clock);
    QVERIFY2(outcome.ended && outcome.exitCode == 0, qPrintable(outcome.Describe()));
    QString error;
    const QJsonObject json = ReadReport(report, &error);
    const QJsonObject stream = StreamOf(json);
    QVERIFY(json.value("blocks_sent").toInt() > 20);
    QCOMPARE(json.value("blocks_verified").toInt(), json.value("blocks_sent").toInt());
    QCOMPARE(line.BytesOut(), json.value("blocks_sent").toInt() * Block);
    // The paced line ran at its rate; utilisation near the whole wire.
    QVERIFY2(stream.value("line_utilisation").toDouble() > 0.9, qPrintable(outcome.Describe()));
}

void tst_ConsoleStream::secondStopEndsAtOnce()
{
    // The far end takes nothing more: the first SIGTERM waits for what is in
    // flight, the second ends the check at once, and those blocks are
    // neither verified nor lost.
    PtyStreamLine::Settings settings;
    settings.bytesPerSecond = 11520;
    PtyStreamLine line(settings);
    const QString report = dir.filePath(QStringLiteral("now.json"));
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    Launch(process, {"--port", line.slavePath(), "--stream", "--report", report});
    QTest::qWait(800);
    line.Hold(10000);
    QTest::qWait(300);
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    // The stop says what it waits for: the blocks still out, and how long
    // at most (the reply time-out of 255 bytes at 115200).
    QByteArray err;
    QVERIFY2(SpinUntil(
                 [&] {
                     err += process.readAllStandardError();
                     return err.contains('\n');
                 },
                 Patience),
             err.constData());
    QVERIFY(process.state() == QProcess::Running);
    const QRegularExpression notice(
        QStringLiteral("^stopping: draining (\\d+) blocks in flight on %1, up to (\\d+\\.\\d) s; "
                       "Ctrl\\+C again to end now\n$")
            .arg(QRegularExpression::escape(line.slavePath())));
    const QRegularExpressionMatch match = notice.match(QString::fromUtf8(err));
    QVERIFY2(match.hasMatch(), err.constData());
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    const Outcome outcome = Collect(process, clock);
    QVERIFY2(outcome.ended && outcome.exitCode == 0, qPrintable(outcome.Describe()));
    QVERIFY2(outcome.ms < 3000, qPrintable(outcome.Describe()));
    QString error;
    const QJsonObject json = ReadReport(report, &error);
    const QJsonObject stream = StreamOf(json);
    const int unanswered = stream.value("blocks_unanswered").toInt();
    QVERIFY2(unanswered >= 1 && unanswered <= 4, qPrintable(outcome.Describe()));
    QCOMPARE(match.captured(1).toInt(), unanswered);
    const double upTo = match.captured(2).toDouble();
    QVERIFY2(upTo > 0 && upTo <= json.value("reply_timeout_ms").toInt() / 1000.0,
             qPrintable(match.captured(2)));
    QCOMPARE(json.value("blocks_verified").toInt() + unanswered, json.value("blocks_sent").toInt());
    QCOMPARE(stream.value("faults").toObject().value("lost").toInt(), 0);
    QVERIFY(QString::fromUtf8(outcome.out).contains("neither verified nor a fault"));
}

void tst_ConsoleStream::countersBeforeTheFault()
{
    // The driver counts an overrun while block 40 is on its way, and the
    // block comes back with a bit flipped: the fault names the overrun. The
    // handshake lines come first (the library gives the pseudo-terminal none).
    PtyStreamLine::Settings settings;
    settings.bytesPerSecond = 11520;
    settings.damage = Damage::FlipBit;
    settings.at = 40LL * Block + 100;
    PtyStreamLine line(settings);
    const QString control = dir.filePath(QStringLiteral("control"));
    QFile::remove(control);
    QFile(control).open(QIODevice::WriteOnly);
    const QString report = dir.filePath(QStringLiteral("counters.json"));
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    Launch(
        process,
        {"--port", line.slavePath(), "--stream", "--lines", "--blocks", "100", "--report", report},
        PreloadEnvironment(QStringLiteral(FAKESERIAL_LIBRARY),
                           {QStringLiteral("FAKESERIAL_CONTROL=") + control}, Headless()));
    QVERIFY(SpinUntil([&] { return line.BytesIn() >= 38LL * Block; }, Patience));
    QFile file(control);
    QVERIFY(file.open(QIODevice::Append) && file.write("overrun +1\n") > 0);
    file.close();
    const Outcome outcome = Collect(process, clock);
    QVERIFY2(outcome.ended && outcome.exitCode == 1, qPrintable(outcome.Describe()));
    QString error;
    const QJsonObject json = ReadReport(report, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(json.contains(QStringLiteral("lines")));
    const QJsonObject first =
        StreamOf(json).value("first_faults").toObject().value("damaged").toObject();
    QCOMPARE(first.value("block").toInt(), 40);
    QVERIFY2(first.value("counters").toString().startsWith(QLatin1String("overrun +1")),
             qPrintable(outcome.Describe()));
    QVERIFY(QString::fromUtf8(outcome.out).contains("fault damaged at block 40, byte 10200"));
    QCOMPARE(json.value("counters").toObject().value("overrun").toInt(), 1);
}

void tst_ConsoleStream::besideLineOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<qint64>("bytesPerSecond"); // of the far end's line; 0: it keeps silent
    QTest::addColumn<QString>("said");          // a whole line of the summary

    // The UART's own loop (the library's): nothing reaches the far end.
    QTest::newRow("--internal-loopback") << QStringList{"--internal-loopback"} << qint64(0)
                                         << "loopback: the UART's internal loop, no plug";
    // 12 bits a character: 9600 bytes/s fill the wire at 115200. A stream
    // that counted 10 would see 0.83 of it and a line at 96000 bit/s.
    QTest::newRow("--parity even --stop-bits 2")
        << QStringList{"--parity", "even", "--stop-bits", "2"} << qint64(9600)
        << "line: 115200 8E2, read back 115200 bit/s, reply time-out 2000 ms";
}

void tst_ConsoleStream::besideLineOptions()
{
    QFETCH(QStringList, args);
    QFETCH(qint64, bytesPerSecond);
    QFETCH(QString, said);

    PtyLoopback silent;
    silent.setResponder([](int, const QByteArray &) { return PtyLoopback::Reply(); });
    std::unique_ptr<PtyStreamLine> line;
    if (bytesPerSecond > 0) {
        PtyStreamLine::Settings settings;
        settings.bytesPerSecond = bytesPerSecond;
        line = std::make_unique<PtyStreamLine>(settings);
        QVERIFY(line->isValid());
    }
    const QString port = line ? line->slavePath() : silent.slavePath();
    const QString report = dir.filePath(QStringLiteral("beside.json"));
    const Outcome outcome = RunToEnd(
        QStringList{"--port", port, "--stream", "--blocks", "120", "--report", report} + args,
        PreloadEnvironment(QStringLiteral(FAKESERIAL_LIBRARY), {}, Headless()));
    QVERIFY2(outcome.ended && outcome.exitCode == 0, qPrintable(outcome.Describe()));
    QVERIFY2(outcome.OutLines().contains(said), qPrintable(outcome.Describe()));
    QString error;
    const QJsonObject json = ReadReport(report, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonObject stream = StreamOf(json);
    QCOMPARE(json.value("blocks_verified").toInt(), 120);
    for (const QJsonValue count : stream.value("faults").toObject())
        QCOMPARE(count.toInt(-1), 0);
    if (!line) {
        QCOMPARE(json.value("loopback").toString(), QStringLiteral("internal"));
        SpinFor(100);
        QCOMPARE(silent.frameCount(), 0);
        return;
    }
    // Every block went over the far end's line, which the stream filled.
    QCOMPARE(line->BytesIn(), 120LL * Block);
    QCOMPARE(stream.value("line_capacity_bytes_per_second").toDouble(), 9600.0);
    QVERIFY2(stream.value("line_utilisation").toDouble() > 0.9, qPrintable(outcome.Describe()));
    const int measured = stream.value("measured_baud").toInt();
    QVERIFY2(qAbs(measured - 115200) < 115200 / 20, qPrintable(outcome.Describe()));
    QVERIFY2(stream.value("rate_warning").isNull(), qPrintable(outcome.Describe()));
}

void tst_ConsoleStream::portVanishes()
{
    // The device goes away in the middle of a stream beside another port:
    // that port's check ends with a fault and a warning, the other goes on.
    PtyLoopback far; // echoes each frame: a stream block is one
    PtyStreamLine other(PtyStreamLine::Settings{});
    const QString report = dir.filePath(QStringLiteral("vanish.json"));
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    Launch(process, {"--port", far.slavePath(), "--port", other.slavePath(), "--stream",
                     "--seconds", "3", "--report", report});
    QVERIFY(far.waitForFrames(200, Patience));
    far.closeMaster();
    const Outcome outcome = Collect(process, clock);
    QVERIFY2(outcome.ended && outcome.exitCode == 1, qPrintable(outcome.Describe()));
    QVERIFY2(QString::fromUtf8(outcome.err).contains("closed during the check"),
             qPrintable(outcome.Describe()));
    QString error;
    const QJsonArray ports = ReadReport(report, &error).value("ports").toArray();
    QCOMPARE(ports.size(), 2);
    QVERIFY(ports.at(0).toObject().value("verdict").toString() != QLatin1String("pass"));
    QCOMPARE(ports.at(1).toObject().value("verdict").toString(), QStringLiteral("pass"));
    QVERIFY(outcome.ms >= 2900);
}

void tst_ConsoleStream::portsCableAndSweep()
{
    // Two ports on their own lines, a cable with the far end on --echo, and
    // a sweep of two rates, in one run. The echo follows the sweep of the
    // first port: the cable's.
    PtyStreamLine a(PtyStreamLine::Settings{});
    PtyStreamLine b(PtyStreamLine::Settings{});
    PtyCable cable;
    QVERIFY(cable.isValid());
    const QString report = dir.filePath(QStringLiteral("ports.json"));
    const Outcome outcome =
        RunToEnd({"--port", cable.endPath(0), "--port", a.slavePath(), "--port", b.slavePath(),
                  "--echo", cable.endPath(1), "--stream", "--baud", "115200,921600", "--blocks",
                  "2000", "--report", report});
    QVERIFY2(outcome.ended && outcome.exitCode == 0, qPrintable(outcome.Describe()));
    QString error;
    const QJsonObject json = ReadReport(report, &error);
    const QJsonArray ports = json.value("ports").toArray();
    QCOMPARE(ports.size(), 6); // three ports at two rates
    QSet<qint64> bounds;
    for (const QJsonValue &value : ports) {
        const QJsonObject stream = StreamOf(value.toObject());
        QCOMPARE(stream.value("blocks_verified").toInt(), 2000);
        bounds << stream.value("in_flight_bytes").toVariant().toLongLong();
    }
    // 921600 8N1 for 32 ms: 2949 bytes.
    QCOMPARE(bounds, (QSet<qint64>{4 * Block, 2949}));
    QCOMPARE(
        json.value("echo").toArray().first().toObject().value("bytes").toVariant().toLongLong(),
        2LL * 2000 * Block);
}

void tst_ConsoleStream::junitFailure()
{
    PtyStreamLine::Settings settings;
    settings.damage = Damage::Drop;
    settings.at = 10LL * Block;
    settings.bytes = Block;
    PtyStreamLine line(settings);
    const QString junit = dir.filePath(QStringLiteral("stream.xml"));
    const Outcome outcome =
        RunToEnd({"--port", line.slavePath(), "--stream", "--blocks", "100", "--junit", junit});
    QCOMPARE(outcome.exitCode, 1);
    QFile file(junit);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray xml = file.readAll();
    QString invalid;
    QVERIFY2(SchemaValid(xml, &invalid), qPrintable(invalid));
    QXmlStreamReader reader(xml);
    bool found = false;
    while (reader.readNextStartElement() || !reader.atEnd()) {
        if (reader.isStartElement() && reader.name() == QLatin1String("failure")) {
            QCOMPARE(reader.attributes().value("type").toString(), QStringLiteral("lost"));
            QCOMPARE(reader.attributes().value("message").toString(),
                     QStringLiteral("lost at block 10"));
            QVERIFY(reader.readElementText().contains("fault lost at block 10, byte 2550"));
            found = true;
        }
        if (reader.atEnd())
            break;
        if (!reader.isStartElement())
            reader.readNext();
    }
    QVERIFY(found);
}

QTEST_GUILESS_MAIN(tst_ConsoleStream)
#include "tst_ConsoleStream.moc"
