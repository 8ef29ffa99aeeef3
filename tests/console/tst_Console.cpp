// The check from a terminal, end to end: the real program runs as a child
// process with no display at all, against pseudo-terminals whose far end lives
// in this process and plays the loopback jumper or a faulty line.

#include "CheckProcedure.h"
#include "ConsoleRun.h"
#include "Frame.h"
#include "JUnitSchema.h"
#include "PtyCable.h"
#include "PtyLoopback.h"
#include "Spin.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>

namespace {

// Stand-ins in the option table, replaced when the case runs.
const QString LivePort = QStringLiteral("@PTY@");
const QString HeldPort = QStringLiteral("@HELD@");   // the same, held open by this process
const QString Nowhere = QStringLiteral("@NOWHERE@"); // a directory that does not exist
const QString LinkPort = QStringLiteral("@LINK@");   // a symbolic link to the live port

// A time of day as hours, minutes, seconds and milliseconds, e.g. 14:03:27:512, the form every
// fault_list entry's time must take.
const QRegularExpression TimeOfDay(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d$"));

// Ways the far end can spoil the reply to one block: KindOf gives the fault kind the program must
// report for each, and SpoiledReply builds the bytes sent back.
enum Spoil { BadCrc, ChangedData, ChangedCommand, Withheld, DamagedCopyAhead, ForeignFrameAhead };

// ChangedCommand and ForeignFrameAhead both count as command faults, and BadCrc and
// DamagedCopyAhead both as crc faults, because in the two "ahead" cases the spoiled frame comes
// back first. Withheld leaves the switch and yields no_reply.
QString KindOf(Spoil spoil)
{
    switch (spoil) {
    case BadCrc:
        return QStringLiteral("crc");
    case ChangedData:
        return QStringLiteral("data");
    case ChangedCommand:
    case ForeignFrameAhead:
        return QStringLiteral("command");
    case DamagedCopyAhead:
        return QStringLiteral("crc");
    case Withheld:
        break;
    }
    return QStringLiteral("no_reply");
}

// What a faulty line sends back for a frame; empty when it withholds the reply.
QByteArray SpoiledReply(Spoil spoil, const QByteArray &frame)
{
    // Drops the first three and last two bytes: for a 32-byte frame, bytes 3 to 29, 27 bytes.
    // payload[0] is then the byte CheckFrames finds at frame[3], the command.
    QByteArray payload = frame.mid(3, frame.size() - 5);
    switch (spoil) {
    case BadCrc: {
        QByteArray bad = frame;
        // Only the frame's last byte changes, so the payload matches the sent one and the program
        // must report crc.
        bad[bad.size() - 1] = static_cast<char>(bad.at(bad.size() - 1) ^ 0x5A);
        return bad;
    }
    case ChangedData:
        // Build frames the changed payload anew, so the framing is sound and only the comparison
        // with the sent block can find the change.
        payload[13] = static_cast<char>(payload.at(13) ^ 0x10);
        return Frame::Build(payload);
    case ChangedCommand:
        // Replaces the command byte with 'W' in a well-formed frame, so the fault is command and
        // not crc.
        payload[0] = 'W';
        return Frame::Build(payload);
    case DamagedCopyAhead:
        // Two frames back to back, 64 bytes that arrive together; the damaged copy comes first and
        // is the one judged.
        return SpoiledReply(BadCrc, frame) + frame;
    case ForeignFrameAhead:
        // The well-formed 'W' frame comes first, then the true echo.
        return SpoiledReply(ChangedCommand, frame) + frame;
    case Withheld:
        break;
    }
    // Only Withheld gets here and yields no bytes, which Misbehave takes as a reply not to send.
    return QByteArray();
}

// The frame a fault is about: the first one that came back.
QByteArray Offending(Spoil spoil, const QByteArray &frame)
{
    // Keeps frame.size() bytes: the bad copy for DamagedCopyAhead, the 'W' frame for
    // ForeignFrameAhead, the spoiled frame for the single cases, and nothing for Withheld.
    return SpoiledReply(spoil, frame).left(frame.size());
}

// The line printed for a fault: what came back, in words, where that names
// it, and the bytes of both ways where some came back.
QString FaultLine(const QString &kind, int block, const QString &time, const QByteArray &sent,
                  const QByteArray &received, const QString &cameBack = QString())
{
    // Example: crc at block 10, time T, both byte strings set and no words gives "fault crc at
    // block 10, T: sent .., received ..". no_reply with "nothing came back" and no bytes gives
    // "fault no_reply at block 10, T: nothing came back".
    QString line = QStringLiteral("fault %1 at block %2, %3").arg(kind).arg(block).arg(time);
    if (!cameBack.isEmpty())
        line += QStringLiteral(": ") + cameBack;
    // The separator depends on whether words came first: ": " straight after the time, "; " after
    // the words. Hex is spaced and upper case, as the program prints it.
    if (!received.isEmpty())
        line += QStringLiteral("%1sent %2, received %3")
                    .arg(cameBack.isEmpty() ? QStringLiteral(": ") : QStringLiteral("; "),
                         QString::fromLatin1(sent.toHex(' ').toUpper()),
                         QString::fromLatin1(received.toHex(' ').toUpper()));
    return line;
}

// What a time-out's fault line says when the reply was withheld.
QString CameBack(Spoil spoil)
{
    // Only a withheld reply has words here; replyBytes takes its words from its own table.
    return spoil == Withheld ? QStringLiteral("nothing came back") : QString();
}

using SpoilPlan = QMap<int, Spoil>; // frame index (block - 1) -> fault

// A far end that echoes every frame except those in the plan. withheldAt
// receives the far end's clock when a reply is withheld.
void Misbehave(PtyLoopback &far, const SpoilPlan &plan, const QElapsedTimer &clock,
               std::shared_ptr<std::atomic<qint64>> withheldAt = nullptr)
{
    // The plan and withheldAt are copied into the responder, but clock is captured by reference,
    // so it must outlive every reply the far end makes.
    far.setResponder([plan, &clock, withheldAt](int index, const QByteArray &frame) {
        // Blocks not in the plan are echoed unchanged.
        if (!plan.contains(index))
            return PtyLoopback::echo(frame);
        PtyLoopback::Reply reply;
        const QByteArray bytes = SpoiledReply(plan.value(index), frame);
        // An empty spoiled reply leaves chunks empty, so nothing goes back. The moment is stamped
        // on the same clock the test later hands to Collect, so the two times compare directly.
        if (!bytes.isEmpty())
            reply.chunks << bytes;
        else if (withheldAt)
            *withheldAt = clock.elapsed();
        return reply;
    });
}

// Three decimals, as the summary prints round trips: 0.4567 becomes 0.457.
QString Ms(const QJsonValue &value)
{
    return QString::number(value.toDouble(), 'f', 3);
}

// The report's shape and inner sums, and that the printed lines (fault lines,
// then the summary) say the same.
void CheckReport(const QJsonObject &report, const QStringList &lines, const QString &port,
                 qint64 sent, qint64 verified, const QString &verdict, qint64 firstFault,
                 const QMap<QString, int> &faults)
{
    // Sorted so the comparison does not hang on key order; any key missing or extra fails it.
    QStringList keys = report.keys();
    keys.sort();
    // The keys scripts have always read, the line the check ran on and what
    // the driver holds of it, the driver's counters, which a pseudo-terminal
    // does not keep, and what looped the line back.
    QCOMPARE(keys, (QStringList{"baud_read_back", "block_wire_ms", "blocks_per_second",
                                "blocks_sent", "blocks_verified", "counters", "fault_list",
                                "faults", "first_fault_block", "line", "line_read_back", "loopback",
                                "port", "reply_timeout_ms", "round_trip_ms", "seconds", "verdict",
                                "warnings", "wire_rate"}));
    // The only loopback these runs use is the plug at the far end, not --internal-loopback.
    QCOMPARE(report.value("loopback").toString(), QStringLiteral("plug"));
    // A pseudo-terminal has no UART whose divisor could be worked out.
    QCOMPARE(report.value("wire_rate").toObject().value("verified"), QJsonValue(false));
    // The check's defaults: 115200 bit/s, 8 data bits, no parity, 1 stop bit and no flow control,
    // read back from the pseudo-terminal.
    QCOMPARE(report.value("baud_read_back").toInt(), 115200);
    QCOMPARE(
        report.value("line_read_back").toObject(),
        (QJsonObject{{"data_bits", 8}, {"parity", "none"}, {"stop_bits", 1}, {"flow", "none"}}));
    // The 2000 ms reply time-out is also what faultEndsRun and stopSignal time the end of a run
    // against.
    QCOMPARE(report.value("reply_timeout_ms").toInt(), 2000);
    QCOMPARE(report.value("counters").toObject(), (QJsonObject{{"available", false}}));
    QCOMPARE(report.value("port").toString(), port);
    QCOMPARE(report.value("blocks_sent").toDouble(), double(sent));
    QCOMPARE(report.value("blocks_verified").toDouble(), double(verified));
    QCOMPARE(report.value("verdict").toString(), verdict);
    // A null first_fault_block marks a run without faults; otherwise it is the block number
    // counting from 1.
    if (firstFault < 0)
        QVERIFY(report.value("first_fault_block").isNull());
    else
        QCOMPARE(report.value("first_fault_block").toDouble(), double(firstFault));

    // All six kinds must be present, zero included; faults.value(kind, 0) supplies the ones the
    // caller left out.
    const QJsonObject byKind = report.value("faults").toObject();
    QStringList kinds = byKind.keys();
    kinds.sort();
    QCOMPARE(kinds, (QStringList{"command", "crc", "data", "extra", "no_reply", "out_of_step"}));
    for (const QString &kind : kinds)
        QCOMPARE(byKind.value(kind).toInt(-1), faults.value(kind, 0));

    const double seconds = report.value("seconds").toDouble();
    QVERIFY(seconds > 0);
    // The rate is verified blocks over seconds, e.g. 300 in 1.5 s is 200; the tolerance allows
    // only for rounding in the JSON.
    QVERIFY(qAbs(report.value("blocks_per_second").toDouble() - verified / seconds) < 1e-6);

    const QJsonObject trip = report.value("round_trip_ms").toObject();
    const double min = trip.value("min").toDouble(-1);
    const double median = trip.value("median").toDouble(-1);
    const double p99 = trip.value("p99").toDouble(-1);
    const double max = trip.value("max").toDouble(-1);
    QVERIFY2(0 < min && min <= median && median <= p99 && p99 <= max,
             qPrintable(QStringLiteral("%1 %2 %3 %4").arg(min).arg(median).arg(p99).arg(max)));
    // A verified reply came back within the reply time-out.
    QVERIFY(max < 2000);

    // The summary follows one line per fault.
    const int start = int(lines.indexOf(QStringLiteral("port: ") + port));
    // The summary starts at the "port: " line, and its index must equal the total fault count:
    // with one crc fault, exactly one fault line sits at index 0.
    QVERIFY2(start >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
    int faultCount = 0;
    for (int count : faults)
        faultCount += count;
    QCOMPARE(start, faultCount);
    // Everything ahead of the summary is a fault line.
    for (int k = 0; k < start; ++k)
        QVERIFY2(lines.at(k).startsWith(QLatin1String("fault ")), qPrintable(lines.at(k)));
    const QStringList summary = lines.mid(start);
    QVERIFY(
        summary.contains(QStringLiteral("blocks sent: %1, verified: %2").arg(sent).arg(verified)));
    // seconds is printed with three decimals, so the summary must show the value the report holds.
    QVERIFY(summary.contains(QStringLiteral("duration: %1 s").arg(seconds, 0, 'f', 3)));
    QVERIFY(summary.contains(QStringLiteral("round trip ms: min %1, median %2, p99 %3, max %4")
                                 .arg(Ms(trip.value("min")), Ms(trip.value("median")),
                                      Ms(trip.value("p99")), Ms(trip.value("max")))));
    // The summary lists kinds in a fixed order, unlike the report's sorted keys; a kind the caller
    // left out prints as 0.
    QVERIFY(summary.contains(
        QStringLiteral("faults: crc %1, data %2, command %3, no_reply %4, out_of_step %5, extra %6")
            .arg(faults.value("crc"))
            .arg(faults.value("data"))
            .arg(faults.value("command"))
            .arg(faults.value("no_reply"))
            .arg(faults.value("out_of_step"))
            .arg(faults.value("extra"))));
    // Example: verdict crc with the first fault at block 10 must end the output with "FAIL: crc at
    // block 10".
    QCOMPARE(summary.last(),
             verdict == QLatin1String("pass")
                 ? QStringLiteral("PASS")
                 : QStringLiteral("FAIL: %1 at block %2").arg(verdict).arg(firstFault));
}

// Every frame the far end saw is the check's block of that number: the same
// pattern, command and framing as the window's.
void CheckFrames(const QList<QByteArray> &frames)
{
    // The pattern is advanced before each frame is built, so frame k (from 0) is matched with the
    // pattern advanced k + 1 times, as BlockFrame(k + 1) builds it; position carries over from
    // frame to frame.
    QByteArray pattern = CheckProcedure::InitialPattern();
    quint8 position = 0;
    for (int k = 0; k < frames.size(); ++k) {
        CheckProcedure::AdvancePattern(pattern, position);
        const QByteArray &frame = frames.at(k);
        // Size and command are checked apart first so a failure names them; the full comparison
        // then covers pattern and framing.
        QCOMPARE(frame.size(), 32);
        QCOMPARE(static_cast<quint8>(frame.at(3)), CheckProcedure::CommandByte);
        QVERIFY2(frame == Frame::Build(CheckProcedure::Payload(pattern)),
                 qPrintable(QStringLiteral("block %1: %2")
                                .arg(k + 1)
                                .arg(QString::fromLatin1(frame.toHex(' ')))));
    }
}

// The frame of block n (from 1), as the check sends it.
QByteArray BlockFrame(int n)
{
    // Starts from the initial pattern on every call, so the work grows with n; BlockFrame(1)
    // equals the first frame CheckFrames expects.
    QByteArray pattern = CheckProcedure::InitialPattern();
    quint8 position = 0;
    for (int k = 0; k < n; ++k)
        CheckProcedure::AdvancePattern(pattern, position);
    return Frame::Build(CheckProcedure::Payload(pattern));
}

} // namespace

// QTest::addColumn and QFETCH need a custom column type registered this way; Front and Middle
// below are registered for the same reason.
Q_DECLARE_METATYPE(Spoil)

// What a command line starts: the window, the check from a terminal, or neither.
enum class Front { Window, Terminal, Error };
Q_DECLARE_METATYPE(Front)

// What befalls the middle one of several ports.
enum class Middle { Clean, Spoiled, Missing, Vanishes };
Q_DECLARE_METATYPE(Middle)

namespace {

// Per test case of a JUnit report: its name and the element that says why it
// did not pass ("failure type", "error"), empty when it passed.
QList<QPair<QString, QString>> JUnitCases(const QByteArray &xml, QString *error)
{
    // A failure or error element is credited to the last testcase opened before it, and one before
    // any testcase is ignored. A later one overwrites, so each case keeps only its last reason.
    QList<QPair<QString, QString>> cases;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("testcase"))
            cases << qMakePair(reader.attributes().value(QLatin1String("name")).toString(),
                               QString());
        else if (reader.name() == QLatin1String("failure") && !cases.isEmpty())
            cases.last().second = QStringLiteral("failure ") +
                                  reader.attributes().value(QLatin1String("type")).toString();
        else if (reader.name() == QLatin1String("error") && !cases.isEmpty())
            cases.last().second = QStringLiteral("error");
    }
    // On malformed XML the cases read so far are returned and error is set; callers check error
    // before trusting the list.
    if (reader.hasError())
        *error = reader.errorString();
    return cases;
}

} // namespace

// Each slot is a QtTest case; each _data slot fills the table that its namesake fetches row by
// row.
class tst_Console : public QObject
{
    Q_OBJECT

private slots:
    void options_data();
    void options();
    void entryPoint_data();
    void entryPoint();
    void listWithoutPorts();
    void loopbackRun_data();
    void loopbackRun();
    void faultEndsRun_data();
    void faultEndsRun();
    void keepGoing();
    void replyBytes_data();
    void replyBytes();
    void lateByteAtSlowRate();
    void randomBytesVerifyNothing();
    void openFailure_data();
    void openFailure();
    void stopSignal_data();
    void stopSignal();
    void secondsWithProgressOnTerminal();
    void severalPorts_data();
    void severalPorts();
    void noPortCheckable();
    void stopSeveralPorts();
    void echoThroughCable_data();
    void echoThroughCable();
};

void tst_Console::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("fragments"); // of stdout on exit 0, else of stderr's first line
    QTest::addColumn<bool>("usage");            // stderr goes on with the usage

    // Most bad rows expect the usage after the reason; false demands that stderr hold the one
    // reason line alone.
    const auto bad = [](const char *name, const QStringList &args, const QString &reason,
                        bool usage = true) {
        QTest::newRow(name) << args << 2 << QStringList{reason} << usage;
    };
    const QString P = LivePort;
    // Every reason that Parse gives is in tst_ConsoleOptions; these show it
    // reaching stderr, before the usage and with exit status 2.
    bad("unknown option", {"--port", P, "--fast"}, "unknown option: --fast");
    // The link resolves to the same pseudo-terminal, so the two ports are one device under two
    // names.
    bad("--port and a link to it", {"--port", P, "--port", LinkPort},
        "--port " + P + " and --port " + LinkPort + " name the same device");
    // Nowhere becomes a path under a directory that does not exist, so the report cannot be
    // created.
    bad("unwritable report", {"--port", P, "--blocks", "5", "--report", Nowhere + "/r.json"},
        "cannot write the report", false);
    // Known before the port is tried: not the busy port's complaint.
    bad("unwritable report, port busy",
        {"--port", HeldPort, "--blocks", "5", "--report", Nowhere + "/r.json"},
        "cannot write the report", false);

    // --help prints to stdout and exits 0; each fragment only has to appear somewhere in the
    // output.
    QTest::newRow("--help") << QStringList{"--help"} << 0
                            << QStringList{"usage: comport-check --list",
                                           "--port PORT",
                                           "--blocks N",
                                           "--seconds S",
                                           "--keep-going",
                                           "--report FILE",
                                           "--junit FILE",
                                           "--echo PORT",
                                           "--baud RATE",
                                           "--parity P",
                                           "--stop-bits N",
                                           "--flow F",
                                           "--lines",
                                           "--internal-loopback",
                                           "--data-bits 8",
                                           "the data bits are always 8",
                                           "--version",
                                           "Exit status"}
                            << false;
    QTest::newRow("-h") << QStringList{"-h"} << 0 << QStringList{"usage: comport-check"} << false;
    QTest::newRow("--help with a run's options")
        << QStringList{"--port", P, "--blocks", "5", "--help"} << 0
        << QStringList{"usage: comport-check"} << false;
    // The fragment ends in a newline, so nothing may follow the version on its line.
    QTest::newRow("--version")
        << QStringList{"--version"} << 0
        << QStringList{QStringLiteral("comport-check %1\n").arg(QStringLiteral(EXPECTED_VERSION))}
        << false;
}

void tst_Console::options()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, fragments);
    QFETCH(bool, usage);

    // A far end exists in every row, even where no port is named, so the end of the case can show
    // that nothing reached it.
    PtyLoopback far;
    QVERIFY(far.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QSerialPort holder;
    // Opening the port here makes it busy before the child runs.
    if (args.contains(HeldPort)) {
        holder.setPortName(far.slavePath());
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
    }
    // LivePort and HeldPort both become the same slave path; only HeldPort also had holder open
    // it.
    args.replaceInStrings(LivePort, far.slavePath());
    args.replaceInStrings(HeldPort, far.slavePath());
    args.replaceInStrings(Nowhere, dir.filePath(QStringLiteral("missing")));
    const QString link = dir.filePath(QStringLiteral("by-id-link"));
    // The link is made in every row, in a fresh directory so the name is free; only rows naming
    // LinkPort use it.
    QVERIFY(QFile::link(far.slavePath(), link));
    args.replaceInStrings(LinkPort, link);
    // Expected messages name the ports too, so they get the same replacements.
    for (QString &fragment : fragments) {
        fragment.replace(LivePort, far.slavePath());
        fragment.replace(LinkPort, link);
    }

    const Outcome run = RunToEnd(args);
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, exitCode);
    // Exit 0 must leave stderr empty with every fragment on stdout; any other exit must leave
    // stdout empty and start stderr with the program's prefix and the first fragment.
    if (exitCode == 0) {
        QVERIFY2(run.err.isEmpty(), qPrintable(run.Describe()));
        for (const QString &fragment : fragments)
            QVERIFY2(QString::fromUtf8(run.out).contains(fragment), qPrintable(fragment));
    } else {
        QVERIFY2(run.out.isEmpty(), qPrintable(run.Describe()));
        const QStringList lines = run.ErrLines();
        QVERIFY(!lines.isEmpty());
        QVERIFY2(lines.first().startsWith(QLatin1String("comport-check: ")) &&
                     lines.first().contains(fragments.first()),
                 qPrintable(run.Describe()));
        if (usage) {
            QVERIFY(lines.size() >= 2);
            QVERIFY2(lines.at(1).startsWith(QLatin1String("usage: comport-check")),
                     qPrintable(run.Describe()));
        } else {
            QCOMPARE(lines.size(), 1);
        }
    }
    // Nothing reached the line: the port was never opened for a check.
    SpinFor(100);
    // The 100 ms wait gives late bytes time to reach the far end before anything is counted.
    QCOMPARE(far.frameCount(), 0);
    QVERIFY(far.strayBytes().isEmpty());
}

void tst_Console::entryPoint_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("display"); // the offscreen platform, or none at all
    QTest::addColumn<Front>("front");
    QTest::addColumn<QString>("fragment"); // of stdout, or of stderr's first line

    // Window rows need no fragment, so it defaults to empty.
    const auto row = [](const char *name, const QStringList &args, bool display, Front front,
                        const QString &fragment = QString()) {
        QTest::newRow(name) << args << display << front << fragment;
    };
    // Qt's own options, as a session manager or a user gives them.
    row("-style", {"-style", "Fusion"}, true, Front::Window);
    row("-style=", {"-style=Fusion"}, true, Front::Window);
    row("--style", {"--style", "Fusion"}, true, Front::Window);
    row("-reverse", {"-reverse"}, true, Front::Window);
    row("-session", {"-session", "10d8c2a9e7000162345678900000012340000"}, true, Front::Window);
    // -platform offscreen gives Qt a platform without any display variable, so this row needs none
    // set.
    row("-platform", {"-platform", "offscreen"}, false, Front::Window);
    row("-qwindowtitle", {"-qwindowtitle", "bench 3"}, true, Front::Window);
    // The check's own options decide; the window's options have no place there.
    row("--version", {"--version"}, false, Front::Terminal, QStringLiteral("comport-check "));
    // Once a check option is present, the Qt option is judged by the check's parser and rejected,
    // display or not.
    row("-style with --version", {"-style", "Fusion", "--version"}, true, Front::Error,
        QStringLiteral("unknown option: -style"));
    row("-h", {"-h"}, false, Front::Terminal, QStringLiteral("usage: comport-check"));
    // Nobody's arguments: a reason, no window.
    row("unknown single-dash", {"-bogus"}, true, Front::Error,
        QStringLiteral("unknown option: -bogus"));
    row("unknown double-dash", {"--bogus"}, true, Front::Error,
        QStringLiteral("unknown option: --bogus"));
    row("stray word after -style", {"-style", "Fusion", "extra"}, true, Front::Error,
        QStringLiteral("unexpected argument: extra"));
    // Without a display an unknown option still gets the check's reason and exit status 2.
    row("unknown, no display", {"-reverse", "-bogus"}, false, Front::Error,
        QStringLiteral("unknown option: -bogus"));
    row("stray word, no display", {"ttyS0"}, false, Front::Error,
        QStringLiteral("unexpected argument: ttyS0"));
}

void tst_Console::entryPoint()
{
    QFETCH(QStringList, args);
    QFETCH(bool, display);
    QFETCH(Front, front);
    QFETCH(QString, fragment);

    QProcess process;
    QProcessEnvironment env = Headless();
    // A display row gets the offscreen platform; the others keep the environment without any.
    if (display)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    // The arguments reach the child as given, with no shell in between.
    process.start(QStringLiteral(COMPORT_CHECK_BINARY), args);
    QVERIFY(process.waitForStarted());

    if (front == Front::Window) {
        // The window's start waits at the reminder box: the program stays up
        // and says nothing of its own.
        const bool ended = process.waitForFinished(1500);
        const QByteArray err = process.readAllStandardError();
        process.kill();
        process.waitForFinished();
        QVERIFY2(!ended, err.constData());
        QVERIFY2(!err.contains("comport-check:"), err.constData());
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        return;
    }
    // Terminal and Error rows must end on their own within Patience.
    QVERIFY(process.waitForFinished(Patience));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    if (front == Front::Terminal) {
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(out.contains(fragment), qPrintable(out));
        return;
    }
    // Error rows exit with status 2 and print nothing on stdout.
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(out, QString());
    const QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Qt's own notes (a missing runtime directory) may come first.
    const QStringList ours = lines.filter(QStringLiteral("comport-check: "));
    // The first line with the program's prefix carries the reason; the usage may come anywhere in
    // stderr.
    QVERIFY2(!ours.isEmpty() && ours.first().contains(fragment), qPrintable(err));
    QVERIFY2(err.contains(QLatin1String("usage: comport-check")), qPrintable(err));
}

void tst_Console::listWithoutPorts()
{
    // Listing asks the system for its serial ports, and Qt opens some UARTs to
    // probe them. A test never touches a real port, so the child runs in mount
    // and user namespaces of its own where the tty class is an empty directory.
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        QSKIP("unshare(1) is not installed");
    QProcess process;
    process.setProcessEnvironment(Headless());
    // With sh -c, the argument after the script becomes $0, so exec runs the program with --list;
    // if the mount fails the shell exits 97 before the program starts.
    process.start(unshare, {"--user", "--map-root-user", "--mount", "sh", "-c",
                            "mount -t tmpfs none /sys/class/tty || exit 97; exec \"$0\" --list",
                            QStringLiteral(COMPORT_CHECK_BINARY)});
    QVERIFY(process.waitForFinished(Patience));
    const QByteArray err = process.readAllStandardError();
    // 97 or a message from unshare means the namespaces could not be set up here, so the case is
    // skipped rather than failed.
    if (process.exitCode() == 97 || err.startsWith("unshare:"))
        QSKIP(qPrintable(QStringLiteral("no namespaces here: ") + QString::fromUtf8(err)));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // With no tty devices to list, the program prints nothing and still exits 0.
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QCOMPARE(err, QByteArray());
}

void tst_Console::loopbackRun_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("delayMs"); // of every reply
    QTest::addColumn<bool>("jsonOnStdout");
    QTest::addColumn<bool>("hint");

    // The two 300-block rows differ only in where the report goes.
    QTest::newRow("300 blocks, report in a file") << 300 << 0 << false << false;
    QTest::newRow("300 blocks, report on stdout") << 300 << 0 << true << false;
    // Replies held back 15 ms each must bring the slow-adapter hint; the fast rows must not.
    QTest::newRow("slow far end, 30 blocks") << 30 << 15 << false << true;
}

void tst_Console::loopbackRun()
{
    QFETCH(int, blocks);
    QFETCH(int, delayMs);
    QFETCH(bool, jsonOnStdout);
    QFETCH(bool, hint);

    PtyLoopback far;
    QVERIFY(far.isValid());
    // Every reply is the echo, sent after delayMs.
    far.setResponder([delayMs](int, const QByteArray &frame) {
        PtyLoopback::Reply reply = PtyLoopback::echo(frame);
        reply.delayMs = delayMs;
        return reply;
    });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // "-" sends the JSON report to stdout.
    const QString reportPath =
        jsonOnStdout ? QStringLiteral("-") : dir.filePath(QStringLiteral("report.json"));

    const Outcome run = RunToEnd(
        {"--port", far.slavePath(), "--blocks", QString::number(blocks), "--report", reportPath});
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 0);
    qInfo("%d blocks in %lld ms", blocks, run.ms);

    QString error;
    const QJsonObject report =
        jsonOnStdout ? ParseReport(run.out, &error) : ReadReport(reportPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // With the report on stdout the summary moves to stderr; otherwise stderr,
    // not a terminal here, gets no progress and stays empty.
    const QStringList summary = jsonOnStdout ? run.ErrLines() : run.OutLines();
    if (!jsonOnStdout)
        QVERIFY2(run.err.isEmpty(), qPrintable(run.Describe()));
    CheckReport(report, summary, far.slavePath(), blocks, blocks, QStringLiteral("pass"), -1, {});
    // A QCOMPARE inside CheckReport returns only from CheckReport, so this ends the case once it
    // has failed.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(report.value("fault_list").toArray().isEmpty());
    // The reported duration cannot exceed the child's whole life measured here.
    QVERIFY(report.value("seconds").toDouble() * 1000 <= run.ms);
    // Every round trip includes the far end's delay, so the minimum is at least delayMs.
    QVERIFY(report.value("round_trip_ms").toObject().value("min").toDouble() >= delayMs);

    // The hint counts only on a line starting "hint:" with that exact sentence.
    const bool hinted = std::any_of(summary.begin(), summary.end(), [](const QString &line) {
        return line.startsWith(QLatin1String("hint:")) &&
               line.contains(QLatin1String("A USB adapter checks slowly"));
    });
    QCOMPARE(hinted, hint);

    // The far end saw exactly one frame per block, each the right one, and nothing between them.
    QCOMPARE(far.frameCount(), blocks);
    CheckFrames(far.frames());
    QVERIFY(far.strayBytes().isEmpty());
}

void tst_Console::faultEndsRun_data()
{
    QTest::addColumn<Spoil>("spoil");
    QTest::addColumn<bool>("jsonOnStdout");

    QTest::newRow("CRC corrupted") << BadCrc << false;
    QTest::newRow("CRC corrupted, report on stdout") << BadCrc << true;
    QTest::newRow("data byte changed, CRC recomputed") << ChangedData << false;
    QTest::newRow("command byte changed, CRC recomputed") << ChangedCommand << false;
    QTest::newRow("reply withheld") << Withheld << false;
    // Both frames come back within one tick of the machine.
    QTest::newRow("damaged copy just ahead of the reply") << DamagedCopyAhead << false;
    QTest::newRow("foreign frame just ahead of the reply") << ForeignFrameAhead << false;
}

void tst_Console::faultEndsRun()
{
    QFETCH(Spoil, spoil);
    QFETCH(bool, jsonOnStdout);
    const int faulty = 10; // block number

    PtyLoopback far;
    QVERIFY(far.isValid());
    QElapsedTimer clock;
    clock.start();
    // Starts at -1; the responder sets it when block 10's reply is withheld, and only the Withheld
    // row reads it.
    auto withheldAt = std::make_shared<std::atomic<qint64>>(-1);
    // Plan index faulty - 1 = 9 is block 10, since the plan counts frames from 0.
    Misbehave(far, {{faulty - 1, spoil}}, clock, withheldAt);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString reportPath =
        jsonOnStdout ? QStringLiteral("-") : dir.filePath(QStringLiteral("report.json"));

    QProcess process;
    // 50 blocks are asked for, so a run that went on past the fault would show at the far end.
    Launch(process, {"--port", far.slavePath(), "--blocks", "50", "--report", reportPath});
    // Collect measures on the responder's clock, so run.ms and withheldAt compare directly.
    const Outcome run = Collect(process, clock);
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 1);

    // The fault ended the run: nothing went out after the faulty block.
    SpinFor(100);
    // Ten frames: blocks 1 to 10, none after the faulty one.
    QCOMPARE(far.frameCount(), faulty);
    CheckFrames(far.frames());

    const QString kind = KindOf(spoil);
    QString error;
    const QJsonObject report =
        jsonOnStdout ? ParseReport(run.out, &error) : ReadReport(reportPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // With the JSON on stdout, the fault line and the summary go to stderr.
    const QStringList lines = jsonOnStdout ? run.ErrLines() : run.OutLines();
    // Ten blocks sent, nine verified, and the verdict is the fault's kind at block 10 with one
    // fault of that kind.
    CheckReport(report, lines, far.slavePath(), faulty, faulty - 1, kind, faulty, {{kind, 1}});
    if (QTest::currentTestFailed())
        return;

    const QJsonArray list = report.value("fault_list").toArray();
    QCOMPARE(list.size(), 1);
    const QJsonObject item = list.first().toObject();
    // The frame the far end got for block 10, from which Offending derives the bytes the report
    // must quote.
    const QByteArray sent = far.frames().at(faulty - 1);
    const QByteArray back = Offending(spoil, sent);
    QCOMPARE(item.value("kind").toString(), kind);
    QCOMPARE(item.value("block").toInt(), faulty);
    QVERIFY(TimeOfDay.match(item.value("time").toString()).hasMatch());
    // The report gives bytes as lower-case hex without spaces, unlike the printed line.
    QCOMPARE(item.value("sent").toString(), QString::fromLatin1(sent.toHex()));
    QCOMPARE(item.value("received").toString(), QString::fromLatin1(back.toHex()));

    QCOMPARE(lines.first(),
             FaultLine(kind, faulty, item.value("time").toString(), sent, back, CameBack(spoil)));

    if (spoil == Withheld) {
        // The program must give up about one 2000 ms reply time-out after the withheld reply; 1900
        // to 4000 ms allows for the timing around it.
        const qint64 waited = run.ms - withheldAt->load();
        qInfo("ended %lld ms after the reply was withheld", waited);
        QVERIFY2(waited >= 1900 && waited < 4000, qPrintable(QString::number(waited)));
    }
}

void tst_Console::keepGoing()
{
    const int blocks = 60;
    // Four kinds, one every ten blocks: plan indexes 9, 19, 29 and 39 are blocks 10, 20, 30 and
    // 40.
    const SpoilPlan plan{{9, BadCrc}, {19, ChangedData}, {29, Withheld}, {39, ChangedCommand}};

    PtyLoopback far;
    QVERIFY(far.isValid());
    QElapsedTimer clock;
    clock.start();
    Misbehave(far, plan, clock);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString reportPath = dir.filePath(QStringLiteral("report.json"));

    const Outcome run = RunToEnd({"--port", far.slavePath(), "--blocks", QString::number(blocks),
                                  "--keep-going", "--report", reportPath});
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 1);
    qInfo("%d blocks with %d faults in %lld ms", blocks, int(plan.size()), run.ms);

    QCOMPARE(far.frameCount(), blocks);
    CheckFrames(far.frames());

    QString error;
    const QJsonObject report = ReadReport(reportPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QStringList lines = run.OutLines();
    // 56 of 60 verified; the verdict is the first fault's kind, crc at block 10.
    CheckReport(report, lines, far.slavePath(), blocks, blocks - plan.size(), "crc", 10,
                {{"crc", 1}, {"data", 1}, {"no_reply", 1}, {"command", 1}});
    if (QTest::currentTestFailed())
        return;

    // One line and one list entry per fault, in order, with the bytes of both ways.
    const QJsonArray list = report.value("fault_list").toArray();
    QStringList faultLines;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("fault ")))
            faultLines << line;
    }
    QCOMPARE(int(list.size()), int(plan.size()));
    QCOMPARE(int(faultLines.size()), int(plan.size()));
    int k = 0;
    // QMap iterates in ascending key order, so plan entries line up with the report's list and the
    // printed lines in block order.
    for (auto it = plan.cbegin(); it != plan.cend(); ++it, ++k) {
        const int block = it.key() + 1;
        const QByteArray sent = far.frames().at(it.key());
        const QByteArray back = Offending(it.value(), sent);
        const QJsonObject item = list.at(k).toObject();
        QCOMPARE(item.value("kind").toString(), KindOf(it.value()));
        QCOMPARE(item.value("block").toInt(), block);
        QCOMPARE(item.value("sent").toString(), QString::fromLatin1(sent.toHex()));
        QCOMPARE(item.value("received").toString(), QString::fromLatin1(back.toHex()));
        QCOMPARE(faultLines.at(k),
                 FaultLine(KindOf(it.value()), block, item.value("time").toString(), sent, back,
                           CameBack(it.value())));
    }
}

void tst_Console::replyBytes_data()
{
    // The reply to block 30 comes back edited: the bytes from position at on
    // that remove counts give way to insert.
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("remove");
    QTest::addColumn<QByteArray>("insert");
    QTest::addColumn<int>("byteUs");  // the far end's pace; 0: at once
    QTest::addColumn<int>("splitAt"); // the edited reply in two writes; 0: one
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cameBack");
    QTest::addColumn<QString>("hint"); // a fragment of the summary's hint

    const int faulty = 30;
    // The frame's last byte inserted at position 32, behind the frame, doubles it.
    const QByteArray last = BlockFrame(faulty).right(1);
    const QString twice = QStringLiteral("echoes a byte twice");
    // 87 us a byte: a 115200 line brings the doubled byte after the frame.
    QTest::newRow("last byte doubled") << 32 << 0 << last << 0 << 0 << "extra"
                                       << "the block came back with 1 byte too many" << twice;
    // The doubled byte comes in the read that completes the frame.
    QTest::newRow("last byte doubled, in the frame's last read")
        << 32 << 0 << last << 0 << 20 << "extra"
        << "the block came back with 1 byte too many" << twice;
    // 87 us is one byte at 115200 bit/s with 10 bits a byte (start, 8 data, stop): 11520 bytes/s,
    // about 86.8 us each.
    QTest::newRow("last byte doubled, at the pace of 115200")
        << 32 << 0 << last << 87 << 0 << "extra"
        << "the block came back with 1 byte too many" << twice;
    // Two zero bytes behind the frame count as two too many.
    QTest::newRow("two stray bytes behind the reply, at the pace of 115200")
        << 32 << 0 << QByteArray(2, '\x00') << 87 << 0 << "extra"
        << "the block came back with 2 bytes too many" << twice;
    // The cutter drops them in pairs and still finds the frame.
    QTest::newRow("two stray bytes ahead of the reply")
        << 0 << 0 << QByteArray(2, '\x11') << 0 << 0 << "extra"
        << "the block came back with 2 bytes too many" << twice;

    // Position 17, one removed: bytes 0 to 16 and 18 to 31 come back, 31 in all, and no whole
    // frame, so the fault is no_reply.
    QTest::newRow("a byte lost") << 17 << 1 << QByteArray() << 0 << 0 << "no_reply"
                                 << "31 of 32 bytes came back: a byte was lost"
                                 << "lost on the way back";
    // Three removed from position 5 leave 29 bytes.
    QTest::newRow("three bytes lost, at the pace of 115200")
        << 5 << 3 << QByteArray() << 87 << 0 << "no_reply"
        << "29 of 32 bytes came back: 3 bytes were lost"
        << "lost on the way back";
    // All 32 removed from position 0: nothing comes back, the only row whose hint must name the
    // missing jumper.
    QTest::newRow("nothing comes back") << 0 << 32 << QByteArray() << 0 << 0 << "no_reply"
                                        << "nothing came back"
                                        << "the jumper is missing";
    // The frame is replaced by as many filler bytes, so the count is right but no frame is there.
    QTest::newRow("32 bytes without a frame")
        << 0 << 32 << QByteArray(32, '\x11') << 0 << 0 << "no_reply"
        << "32 bytes came back, but no frame starts in them"
        << "but not the block";
    // An odd number ahead puts the marker where the cutter does not look.
    QTest::newRow("one stray byte ahead of the reply")
        << 0 << 0 << QByteArray(1, '\x11') << 0 << 0 << "no_reply"
        << "33 bytes came back, 1 of them ahead of the frame's start"
        << "but not the block";
}

void tst_Console::replyBytes()
{
    QFETCH(int, at);
    QFETCH(int, remove);
    QFETCH(QByteArray, insert);
    QFETCH(int, byteUs);
    QFETCH(int, splitAt);
    QFETCH(QString, kind);
    QFETCH(QString, cameBack);
    QFETCH(QString, hint);
    const int faulty = 30;

    PtyLoopback far;
    QVERIFY(far.isValid());
    // The edit applies to frame index faulty - 1, block 30; every other block is echoed.
    far.setResponder(PtyLoopback::editedAt(faulty - 1, at, remove, insert, byteUs, splitAt));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString junitPath = dir.filePath(QStringLiteral("junit.xml"));
    const Outcome run = RunToEnd(
        {"--port", far.slavePath(), "--blocks", "40", "--report", "-", "--junit", junitPath});
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 1);

    QString error;
    const QJsonObject report = ParseReport(run.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QStringList lines = run.ErrLines();
    CheckReport(report, lines, far.slavePath(), faulty, faulty - 1, kind, faulty, {{kind, 1}});
    if (QTest::currentTestFailed())
        return;

    const QByteArray sent = BlockFrame(faulty);
    // Rebuilds what came back as the far end edited it: at 17, remove 1 gives sent[0..16] followed
    // by sent[18..31].
    const QByteArray back = sent.left(at) + insert + sent.mid(at + remove);
    const QJsonObject item = report.value("fault_list").toArray().first().toObject();
    QCOMPARE(item.value("came_back").toString(), cameBack);
    QCOMPARE(item.value("bytes_back").toInt(-1), int(back.size()));
    QCOMPARE(item.value("received").toString(), QString::fromLatin1(back.toHex()));
    QCOMPARE(lines.first(),
             FaultLine(kind, faulty, item.value("time").toString(), sent, back, cameBack));

    // One hint, fitting what came back: a missing jumper only when nothing did.
    QStringList hints;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("hint: ")))
            hints << line;
    }
    QCOMPARE(hints.size(), 1);
    QVERIFY2(hints.first().contains(hint), qPrintable(hints.first()));
    // The hint names the missing jumper exactly when nothing came back.
    QCOMPARE(hints.first().contains(QLatin1String("jumper is missing")), back.isEmpty());

    QFile junit(junitPath);
    QVERIFY(junit.open(QIODevice::ReadOnly));
    const QList<QPair<QString, QString>> cases = JUnitCases(junit.readAll(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // One port makes one test case, failed with the fault's kind as its type.
    QCOMPARE(cases.size(), 1);
    QCOMPARE(cases.first().second, QStringLiteral("failure ") + kind);
}

void tst_Console::lateByteAtSlowRate()
{
    // At 2400 bit/s the doubled byte comes 4.2 ms behind the frame: more
    // than the ticks between a verdict and the next block.
    const int faulty = 5;
    PtyLoopback far;
    QVERIFY(far.isValid());
    // 4167 us a byte is 2400 bit/s at 10 bits a byte, 240 bytes/s; block 5's doubled last byte
    // arrives that long after the frame.
    far.setResponder(PtyLoopback::editedAt(faulty - 1, 32, 0, BlockFrame(faulty).right(1), 4167));
    const Outcome run =
        RunToEnd({"--port", far.slavePath(), "--baud", "2400", "--blocks", "8", "--report", "-"});
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 1);
    QString error;
    const QJsonObject report = ParseReport(run.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The late byte must still be charged to block 5, as 33 bytes back, not to block 6.
    QCOMPARE(report.value("verdict").toString(), QStringLiteral("extra"));
    QCOMPARE(report.value("first_fault_block").toInt(), faulty);
    QCOMPARE(report.value("blocks_verified").toInt(), faulty - 1);
    QCOMPARE(report.value("fault_list").toArray().first().toObject().value("bytes_back").toInt(),
             33);
}

void tst_Console::randomBytesVerifyNothing()
{
    // A far end that never echoes and keeps sending random bytes: now and
    // then they hold a frame marker, judged as a bad CRC whenever it comes.
    PtyLoopback far;
    QVERIFY(far.isValid());
    // A reply without chunks sends nothing, so no block is ever echoed.
    far.setResponder([](int, const QByteArray &) { return PtyLoopback::Reply(); });
    far.sendNoise(true);
    const Outcome run =
        RunToEnd({"--port", far.slavePath(), "--keep-going", "--seconds", "3", "--report", "-"});
    // Noise stops only after the run, so it covers the whole run.
    far.sendNoise(false);
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 1);

    QString error;
    const QJsonObject report = ParseReport(run.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const qint64 sent = static_cast<qint64>(report.value("blocks_sent").toDouble());
    qInfo("%lld blocks sent", sent);
    // Enough blocks that a frame arriving between two of them is all but sure.
    QVERIFY2(sent >= 20, qPrintable(run.Describe().left(2000)));
    QCOMPARE(report.value("blocks_verified").toDouble(), 0.0);
    // No block verified, so there is no round-trip sample and the median is null.
    QVERIFY(report.value("round_trip_ms").toObject().value("median").isNull());
    // Each block ends on one verdict, a fault, and only on what the noise
    // can be: a frame judged while its block waits, or none. A frame judged
    // between blocks, or a block counted without a reply, would show as
    // another kind.
    qint64 faults = 0;
    const QJsonObject byKind = report.value("faults").toObject();
    for (const QString &kind : byKind.keys()) {
        const int count = byKind.value(kind).toInt();
        faults += count;
        if (count > 0)
            QVERIFY2(kind == "crc" || kind == "command" || kind == "no_reply", qPrintable(kind));
    }
    // Faults equal blocks sent: each block got exactly one verdict.
    QCOMPARE(faults, sent);
}

void tst_Console::openFailure_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("hint");

    // Each hint fragment is the command the hint must suggest for that cause.
    QTest::newRow("missing device") << "missing"
                                    << "comport-check --list";
    QTest::newRow("held by this process") << "held here"
                                          << "sudo fuser -v";
    QTest::newRow("held by another check") << "held by a check"
                                           << "sudo fuser -v";
}

void tst_Console::openFailure()
{
    QFETCH(QString, cause);
    QFETCH(QString, hint);

    PtyLoopback far;
    QVERIFY(far.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString location = far.slavePath();
    QSerialPort holder;
    QProcess first;
    QElapsedTimer firstClock;
    if (cause == QLatin1String("missing")) {
        // A path in the temporary directory that was never created.
        location = dir.filePath(QStringLiteral("ttyGone"));
    } else if (cause == QLatin1String("held here")) {
        holder.setPortName(location);
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
    } else {
        firstClock.start();
        // Without --blocks the first check runs until signalled; 20 frames at the far end show it
        // holds the port.
        Launch(first, {"--port", location, "--report", dir.filePath(QStringLiteral("first.json"))});
        QVERIFY(far.waitForFrames(20, Patience));
    }
    // What the system says about opening this port now.
    QSerialPort probe;
    probe.setPortName(location);
    // The same open the program makes must fail now, and its errorString is the reason the program
    // must quote word for word.
    QVERIFY(!probe.open(QIODevice::ReadWrite));
    const QString reason = probe.errorString();
    // Frames so far, so the held-by-a-check row can show the first check keeps going after the
    // failed open.
    const int framesBefore = far.frameCount();

    // A report from an earlier run is in the way.
    const QString reportPath = dir.filePath(QStringLiteral("second.json"));
    // A valid report already in place, which the failed run must not break.
    const QByteArray earlier("{\"verdict\": \"pass\"}\n");
    {
        QFile file(reportPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(earlier), qint64(earlier.size()));
    }

    const Outcome run = RunToEnd({"--port", location, "--blocks", "5", "--report", reportPath});
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.out.isEmpty(), qPrintable(run.Describe()));
    const QStringList lines = run.ErrLines();
    // Exactly two stderr lines: the reason, then one hint.
    QCOMPARE(int(lines.size()), 2);
    QCOMPARE(lines.at(0),
             QStringLiteral("comport-check: cannot open %1: %2").arg(location, reason));
    QVERIFY2(lines.at(1).startsWith(QLatin1String("hint: ")) && lines.at(1).contains(hint),
             qPrintable(lines.at(1)));
    // And sends the user to the manual page the package installs.
    QVERIFY2(lines.at(1).endsWith(QLatin1String("; see comport-check(1), TROUBLESHOOTING")),
             qPrintable(lines.at(1)));

    // The first check must send 20 more frames after the failed open, then stop on SIGTERM with
    // exit 0 and PASS.
    if (cause == QLatin1String("held by a check")) {
        // The failed opening left the running check alone.
        QVERIFY(far.waitForFrames(framesBefore + 20, Patience));
        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        // firstClock was started when the first check was launched, so its Outcome times the whole
        // first run.
        const Outcome firstRun = Collect(first, firstClock);
        QVERIFY2(firstRun.ended, qPrintable(firstRun.Describe()));
        QCOMPARE(firstRun.exitCode, 0);
        QVERIFY(firstRun.OutLines().endsWith(QStringLiteral("PASS")));
        QString error;
        const QJsonObject report = ReadReport(dir.filePath(QStringLiteral("first.json")), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Every frame the far end saw was both sent and verified by the first check.
        QCOMPARE(report.value("blocks_verified").toInt(), far.frameCount());
        QCOMPARE(report.value("blocks_sent").toInt(), far.frameCount());
    } else {
        // When the open fails, nothing may reach the port.
        SpinFor(100);
        QCOMPARE(far.frameCount(), 0);
    }

    // The report file is left as it was, or holds a report: never a broken one.
    QFile file(reportPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray left = file.readAll();
    QString error;
    // Only a changed file is parsed; an untouched one is the earlier report as written.
    if (left != earlier)
        ParseReport(left, &error);
    QVERIFY2(error.isEmpty(),
             qPrintable(QStringLiteral("report file after the failed run: ") + error));
}

void tst_Console::stopSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("withheld"); // block whose reply never comes; 0: none

    QTest::newRow("SIGINT") << int(SIGINT) << 0;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 0;
    // Block 80's reply never comes, so the signal arrives while the program waits for it.
    QTest::newRow("SIGINT while a reply is awaited") << int(SIGINT) << 80;
}

void tst_Console::stopSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(int, withheld);

    PtyLoopback far;
    QVERIFY(far.isValid());
    QElapsedTimer clock;
    clock.start();
    auto withheldAt = std::make_shared<std::atomic<qint64>>(-1);
    // Plan index withheld - 1 is block 80.
    if (withheld)
        Misbehave(far, {{withheld - 1, Withheld}}, clock, withheldAt);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString reportPath = dir.filePath(QStringLiteral("report.json"));

    QProcess process;
    Launch(process, {"--port", far.slavePath(), "--report", reportPath});
    // Signals once 100 blocks are through, or once block 80 has gone out and its reply is being
    // withheld.
    QVERIFY(far.waitForFrames(withheld ? withheld : 100, Patience));
    // Taken on the clock Collect measures with, so after is the time from the signal to the exit.
    const qint64 signalledAt = clock.elapsed();
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), signalNumber), 0);
    const Outcome run = Collect(process, clock);
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    const qint64 after = run.ms - signalledAt;
    qInfo("ended %lld ms after the signal, %d blocks", after, far.frameCount());

    SpinFor(100);
    const int frames = far.frameCount();
    CheckFrames(far.frames());
    QString error;
    const QJsonObject report = ReadReport(reportPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    if (!withheld) {
        QCOMPARE(run.exitCode, 0);
        // A stop between blocks must end the run within 1500 ms, with every block sent also
        // verified.
        QVERIFY2(after < 1500, qPrintable(QString::number(after)));
        CheckReport(report, run.OutLines(), far.slavePath(), frames, frames, QStringLiteral("pass"),
                    -1, {});
    } else {
        // The block in flight gets its verdict first: no reply within the time-out.
        QCOMPARE(run.exitCode, 1);
        // No block goes out after the withheld one: the waiting block gets its verdict and nothing
        // more is sent.
        QCOMPARE(frames, withheld);
        const qint64 waited = run.ms - withheldAt->load();
        QVERIFY2(waited >= 1900 && waited < 4000, qPrintable(QString::number(waited)));
        // 80 sent, 79 verified, and the verdict no_reply at block 80.
        CheckReport(report, run.OutLines(), far.slavePath(), withheld, withheld - 1,
                    QStringLiteral("no_reply"), withheld, {{"no_reply", 1}});
    }
}

void tst_Console::secondsWithProgressOnTerminal()
{
    PtyLoopback far;
    PtyLoopback terminal; // stands for the technician's terminal: its far end collects the text
    QVERIFY(far.isValid());
    QVERIFY(terminal.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString reportPath = dir.filePath(QStringLiteral("report.json"));

    QProcess process;
    // stderr goes to the slave side of a pseudo-terminal, so the child sees a terminal there; the
    // text arrives at the master side, which gathers it as stray bytes.
    process.setStandardErrorFile(terminal.slavePath());
    QElapsedTimer clock;
    clock.start();
    Launch(process, {"--port", far.slavePath(), "--seconds", "2", "--report", reportPath});
    const Outcome run = Collect(process, clock);
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 0);
    qInfo("--seconds 2 ended after %lld ms", run.ms);
    // --seconds 2 must last at least 2000 ms and end within 5000 ms.
    QVERIFY2(run.ms >= 2000 && run.ms < 5000, qPrintable(QString::number(run.ms)));

    SpinFor(100);
    const int frames = far.frameCount();
    QString error;
    const QJsonObject report = ReadReport(reportPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    CheckReport(report, run.OutLines(), far.slavePath(), frames, frames, QStringLiteral("pass"), -1,
                {});
    const double seconds = report.value("seconds").toDouble();
    // The reported duration must cover the two seconds asked for and stay under three.
    QVERIFY2(seconds >= 2.0 && seconds < 3.0, qPrintable(QString::number(seconds)));

    // Progress went to the terminal, a few times a second, and was wiped at the
    // end; the summary did not.
    QVERIFY(SpinUntil([&] { return terminal.strayBytes().contains("\r\x1b["); }, Patience));
    // Read only after the wiping sequence has arrived, so the text is complete.
    const QString text = QString::fromUtf8(terminal.strayBytes());
    // Each update starts with a carriage return and so overwrites the last in place; the capture
    // is the block count.
    static const QRegularExpression progress(
        QStringLiteral("\r(\\d+) blocks, [0-9.]+ blocks/s, [0-9.]+ s, 0 faults"));
    int updates = 0;
    qint64 lastCount = 0;
    // updates counts every match; lastCount keeps the latest update's count.
    for (auto it = progress.globalMatch(text); it.hasNext(); ++updates)
        lastCount = it.next().captured(1).toLongLong();
    QVERIFY2(updates >= 3, qPrintable(text));
    // The last count shown is positive and no more than the frames the far end received.
    QVERIFY(lastCount > 0 && lastCount <= frames);
    // The last carriage return with an escape comes after the last progress text: the line was
    // wiped at the end.
    QVERIFY(text.lastIndexOf(QLatin1String("\r\x1b[")) > text.lastIndexOf(QLatin1String("faults")));
    // The verdict line went to stdout, not to the terminal.
    QVERIFY(!text.contains(QLatin1String("PASS")));
}

void tst_Console::severalPorts_data()
{
    QTest::addColumn<Middle>("middle");
    QTest::addColumn<Spoil>("spoil");
    QTest::addColumn<QString>("verdict"); // the middle port's, null: none

    // Spoil matters only in Spoiled rows; the others carry BadCrc and ignore it.
    QTest::newRow("all clean") << Middle::Clean << BadCrc << QStringLiteral("pass");
    QTest::newRow("crc") << Middle::Spoiled << BadCrc << QStringLiteral("crc");
    QTest::newRow("data") << Middle::Spoiled << ChangedData << QStringLiteral("data");
    QTest::newRow("command") << Middle::Spoiled << ChangedCommand << QStringLiteral("command");
    QTest::newRow("no reply") << Middle::Spoiled << Withheld << QStringLiteral("no_reply");
    // A port that cannot be opened has no verdict, written as a null QString.
    QTest::newRow("missing among good ones") << Middle::Missing << BadCrc << QString();
    QTest::newRow("vanishes mid-run") << Middle::Vanishes << BadCrc << QStringLiteral("no_reply");
}

void tst_Console::severalPorts()
{
    QFETCH(Middle, middle);
    QFETCH(Spoil, spoil);
    QFETCH(QString, verdict);
    // 600 blocks keep the run going long enough for the middle far end to close after 20 frames.
    const int blocks = middle == Middle::Vanishes ? 600 : 60;
    const int faulty = 10;

    PtyLoopback far[3];
    for (const PtyLoopback &end : far)
        QVERIFY(end.isValid());
    QElapsedTimer clock;
    clock.start();
    if (middle == Middle::Spoiled)
        Misbehave(far[1], {{faulty - 1, spoil}}, clock);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The middle port is a live pseudo-terminal or, for Missing, a path in the temporary directory
    // that does not exist.
    const QString ports[3] = {far[0].slavePath(),
                              middle == Middle::Missing ? dir.filePath(QStringLiteral("ttyGone"))
                                                        : far[1].slavePath(),
                              far[2].slavePath()};
    const QString reportPath = dir.filePath(QStringLiteral("report.json"));
    const QString junitPath = dir.filePath(QStringLiteral("junit.xml"));

    QProcess process;
    Launch(process, {"--port", ports[0], "--port", ports[1], "--port", ports[2], "--blocks",
                     QString::number(blocks), "--report", reportPath, "--junit", junitPath});
    if (middle == Middle::Vanishes) {
        QVERIFY(far[1].waitForFrames(20, Patience));
        // Closing the master side makes the middle port vanish under the program mid-run.
        far[1].closeMaster();
    }
    const Outcome run = Collect(process, clock);
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    // Every row but Clean ends with status 1; a missing port among checkable ones gives 1, not the
    // 2 that noPortCheckable gets.
    QCOMPARE(run.exitCode, middle == Middle::Clean ? 0 : 1);

    // The other ports ran their whole check, in step, untouched by the middle one.
    SpinFor(100);
    // Ports 0 and 2 ran every block, whatever befell the middle one.
    for (int k : {0, 2}) {
        QCOMPARE(far[k].frameCount(), blocks);
        CheckFrames(far[k].frames());
    }
    if (middle == Middle::Spoiled)
        QCOMPARE(far[1].frameCount(), faulty);

    QString error;
    const QJsonObject report = ReadReport(reportPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(report.value("verdict").toString(),
             middle == Middle::Clean ? QStringLiteral("pass") : QStringLiteral("fail"));
    const QJsonArray list = report.value("ports").toArray();
    QCOMPARE(list.size(), 3);
    for (int k = 0; k < 3; ++k) {
        const QJsonObject port = list.at(k).toObject();
        QCOMPARE(port.value("port").toString(), ports[k]);
        // The outer ports always pass; the middle one too only in the Clean row.
        if (k != 1 || middle == Middle::Clean) {
            QCOMPARE(port.value("verdict").toString(), QStringLiteral("pass"));
            QCOMPARE(port.value("blocks_verified").toInt(), blocks);
        }
    }
    const QJsonObject second = list.at(1).toObject();
    QCOMPARE(second.value("verdict").toString(), verdict);
    if (middle == Middle::Spoiled)
        QCOMPARE(second.value("first_fault_block").toInt(), faulty);
    if (middle == Middle::Missing) {
        // A missing port has a null verdict and an error, and stderr has its reason and a hint.
        QVERIFY(second.value("verdict").isNull());
        QVERIFY(second.value("error").toString().startsWith(QLatin1String("cannot open")));
        QVERIFY2(run.err.contains("cannot open") && run.err.contains("hint: "),
                 run.err.constData());
    }
    if (middle == Middle::Vanishes) {
        // A vanished port ends early, with fewer blocks verified than asked for.
        QVERIFY2(run.err.contains("closed during the check"), run.err.constData());
        QVERIFY(second.value("blocks_verified").toInt() < blocks);
    }

    // A summary per checked port, the table, and the overall verdict last.
    const QStringList lines = run.OutLines();
    // A port that was not checked gets no summary of its own, so only two "port: " lines.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^port: "))).size(),
             middle == Middle::Missing ? 2 : 3);
    const int header = lines.indexOf(QRegularExpression(
        QStringLiteral("^port +verified +blocks/s +median ms +p99 ms +faults +verdict$")));
    // The header must be followed by three rows and at least one more line.
    QVERIFY2(header >= 0 && header + 4 < lines.size(), qPrintable(run.Describe()));
    for (int k = 0; k < 3; ++k) {
        // Each row says what the port's report says, a faulty port's too.
        const QString &row = lines.at(header + 1 + k);
        // Cells split on runs of spaces; the verdict text may itself hold spaces, so it is
        // rejoined from cell 6 on.
        const QStringList cells = row.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QVERIFY2(cells.size() >= 7 && cells.at(0) == ports[k], qPrintable(row));
        const QJsonObject port = list.at(k).toObject();
        const QJsonObject trip = port.value("round_trip_ms").toObject();
        // A null round trip shows as "-", as for a port never checked.
        const auto ms = [](const QJsonValue &value) {
            return value.isNull() ? QStringLiteral("-") : QString::number(value.toDouble(), 'f', 3);
        };
        int faults = 0;
        for (const QJsonValue count : port.value("faults").toObject())
            faults += count.toInt();
        // Example: a crc fault at block 10 gives "crc at block 10"; no verdict at all gives "not
        // checked".
        QString verdictText = QStringLiteral("not checked");
        if (port.value("verdict").toString() == QLatin1String("pass"))
            verdictText = QStringLiteral("pass");
        else if (!port.value("verdict").isNull())
            verdictText = QStringLiteral("%1 at block %2")
                              .arg(port.value("verdict").toString())
                              .arg(port.value("first_fault_block").toInt());
        // Cells 1 to 5: verified count, rate to one decimal, median and p99 to three, and the
        // total of all fault kinds.
        QCOMPARE(cells.mid(1, 5),
                 (QStringList{QString::number(port.value("blocks_verified").toInt()),
                              QString::number(port.value("blocks_per_second").toDouble(), 'f', 1),
                              ms(trip.value("median")), ms(trip.value("p99")),
                              QString::number(faults)}));
        QCOMPARE(cells.mid(6).join(QLatin1Char(' ')), verdictText);
    }
    // A faulty or vanished middle port gives the "1 faulty" line, a missing one "1 not checked".
    QString overall = QStringLiteral("FAIL: 2 of 3 ports passed, 1 faulty");
    if (middle == Middle::Clean)
        overall = QStringLiteral("PASS: 3 of 3 ports passed");
    else if (middle == Middle::Missing)
        overall = QStringLiteral("FAIL: 2 of 3 ports passed, 1 not checked");
    QCOMPARE(lines.last(), overall);

    // The JUnit report says the same, and CI servers can read it.
    QFile junit(junitPath);
    QVERIFY(junit.open(QIODevice::ReadOnly));
    const QByteArray xml = junit.readAll();
    const QList<QPair<QString, QString>> cases = JUnitCases(xml, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(cases.size(), 3);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(cases.at(k).first, ports[k]);
    QCOMPARE(cases.at(0).second, QString());
    QCOMPARE(cases.at(2).second, QString());
    QString why;
    // A port never opened is an error case, a faulty one a failure typed with its verdict, a clean
    // one neither.
    if (middle == Middle::Missing)
        why = QStringLiteral("error");
    else if (middle != Middle::Clean)
        why = QStringLiteral("failure ") + verdict;
    QCOMPARE(cases.at(1).second, why);
    // Schema validation runs only where xmllint is found; elsewhere the case passes without it.
    if (!Xmllint().isEmpty()) {
        QString messages;
        QVERIFY2(SchemaValid(xml, &messages), qPrintable(messages));
    }
}

void tst_Console::noPortCheckable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString junitPath = dir.filePath(QStringLiteral("junit.xml"));
    // Neither path exists, so no port can be opened.
    const Outcome run = RunToEnd({"--port", dir.filePath(QStringLiteral("ttyA")), "--port",
                                  dir.filePath(QStringLiteral("ttyB")), "--blocks", "5", "--junit",
                                  junitPath, "--report", "-"});
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    // With no port checkable the exit is 2 and the report's verdict is unusable.
    QCOMPARE(run.exitCode, 2);
    QString error;
    const QJsonObject report = ParseReport(run.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(report.value("verdict").toString(), QStringLiteral("unusable"));
    // One "cannot open" line per port on stderr.
    QCOMPARE(run.ErrLines().filter(QStringLiteral("cannot open")).size(), 2);
    QFile junit(junitPath);
    QVERIFY(junit.open(QIODevice::ReadOnly));
    const QList<QPair<QString, QString>> cases = JUnitCases(junit.readAll(), &error);
    QCOMPARE(cases.size(), 2);
    QCOMPARE(cases.at(0).second, QStringLiteral("error"));
    QCOMPARE(cases.at(1).second, QStringLiteral("error"));
}

void tst_Console::stopSeveralPorts()
{
    PtyLoopback far[3];
    QStringList args;
    for (const PtyLoopback &end : far) {
        QVERIFY(end.isValid());
        args << QStringLiteral("--port") << end.slavePath();
    }
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    // The JSON goes to stdout, so the summaries go to stderr.
    Launch(process, args + QStringList{"--report", "-"});
    // Signals only once every port has seen 50 blocks.
    for (PtyLoopback &end : far)
        QVERIFY(end.waitForFrames(50, Patience));
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    const Outcome run = Collect(process, clock);
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    // An interrupted clean run still exits 0.
    QCOMPARE(run.exitCode, 0);

    // Every port ends on a verdict, with its summary; none left a block unanswered.
    SpinFor(100);
    QString error;
    const QJsonObject report = ParseReport(run.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonArray list = report.value("ports").toArray();
    QCOMPARE(list.size(), 3);
    for (int k = 0; k < 3; ++k) {
        const QJsonObject port = list.at(k).toObject();
        QCOMPARE(port.value("verdict").toString(), QStringLiteral("pass"));
        // Each port's verified count equals what its far end saw: the stop left no block sent
        // without its answer.
        QCOMPARE(port.value("blocks_verified").toInt(), far[k].frameCount());
    }
    const QStringList lines = run.ErrLines();
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^port: "))).size(), 3);
    QCOMPARE(lines.last(), QStringLiteral("PASS: 3 of 3 ports passed"));
}

void tst_Console::echoThroughCable_data()
{
    QTest::addColumn<bool>("withCheck"); // --port on one end, or --echo alone
    QTest::newRow("check and echo in one run") << true;
    QTest::newRow("echo alone until stopped") << false;
}

void tst_Console::echoThroughCable()
{
    QFETCH(bool, withCheck);

    // Two pseudo-terminal ends joined together, so bytes written on one arrive at the other.
    PtyCable cable;
    QVERIFY(cable.isValid());
    const QString near = cable.endPath(0);
    const QString farEnd = cable.endPath(1);
    QElapsedTimer clock;
    clock.start();
    const int blocks = 50;

    if (withCheck) {
        // The program checks through the near end while itself echoing on the far end.
        const Outcome run = RunToEnd({"--port", near, "--echo", farEnd, "--blocks",
                                      QString::number(blocks), "--report", "-"});
        QVERIFY2(run.ended, qPrintable(run.Describe()));
        QCOMPARE(run.exitCode, 0);
        QString error;
        // One port: the report a single check has always written, with the echo beside it.
        const QJsonObject report = ParseReport(run.out, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(report.value("port").toString(), near);
        QCOMPARE(report.value("verdict").toString(), QStringLiteral("pass"));
        QCOMPARE(report.value("blocks_verified").toInt(), blocks);
        // The echo port is listed in an "echo" array, with 50 × 32 = 1600 bytes echoed.
        const QJsonObject echo = report.value("echo").toArray().first().toObject();
        QCOMPARE(echo.value("port").toString(), farEnd);
        QCOMPARE(echo.value("bytes").toInt(), blocks * 32);
        QVERIFY2(run.ErrLines().contains(
                     QStringLiteral("echo %1: %2 bytes echoed").arg(farEnd).arg(blocks * 32)),
                 qPrintable(run.Describe()));
        return;
    }

    QProcess process;
    // Without --port the echo runs until it is stopped.
    Launch(process, {"--echo", farEnd});
    // The near end is another program's port: what it writes comes back.
    QSerialPort port;
    port.setPortName(near);
    QVERIFY(port.open(QIODevice::ReadWrite));
    // Fourteen bytes given by length, because the first is zero and would otherwise end the string
    // at once; repeated 20 times, 280 bytes.
    const QByteArray sent = QByteArray("\x00\xAA\x55 loop back\xFF", 14).repeated(20);
    // Bytes that come before the echo listens wait in the far end's input.
    port.write(sent);
    QByteArray back;
    // Reads until as many bytes as were sent have come back, or until Patience runs out.
    QVERIFY(SpinUntil(
        [&] {
            back += port.readAll();
            return back.size() >= sent.size();
        },
        Patience));
    QCOMPARE(back, sent);
    // SIGTERM ends the echo, which must still exit 0.
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    const Outcome run = Collect(process, clock);
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 0);
    // stdout holds exactly the one echo line, naming 280 bytes.
    QCOMPARE(run.OutLines(),
             QStringList{QStringLiteral("echo %1: %2 bytes echoed").arg(farEnd).arg(sent.size())});
}

// QTEST_GUILESS_MAIN runs the tests without a GUI application; any window opens only in a child.
QTEST_GUILESS_MAIN(tst_Console)
#include "tst_Console.moc"
