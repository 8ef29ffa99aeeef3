// PortDriver on pseudo-terminals: without the fakeserial library, as a pty
// really answers, and through it (the test runs itself again preloaded, as a
// probe) as a UART with counters, a driver that may round the rate, and a
// character format read back as the driver holds it.

#include "PortDriver.h"
#include "PreloadRun.h"
#include "PtyLoopback.h"

#include <QJsonDocument>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// QJsonObject keeps its keys sorted, so the expected JSON strings list keys alphabetically,
// whatever order they were set in.
QString Compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// "overrun+1,frame+2", or "-" for none.
QString Names(const QList<PortDriver::Change> &changes)
{
    QStringList names;
    for (const PortDriver::Change &change : changes)
        names << QStringLiteral("%1+%2").arg(change.name).arg(change.delta);
    // Changes keep the order PortDriver gives them, and the rows fix that order.
    return names.isEmpty() ? QStringLiteral("-") : names.join(',');
}

// Counters from "frame=1 rx=1600 ..."; "none" for a driver that keeps none.
PortDriver::Counters Parse(const QString &text)
{
    // For "none", the counters stay default-constructed; the rows expect them to read as not
    // available.
    PortDriver::Counters c;
    if (text == "none")
        return c;
    c.available = true;
    // Names map to fields through pointers to members. "break" maps to the field brk, and an
    // unknown name stops the test with qFatal.
    const QHash<QString, qint64 PortDriver::Counters::*> members = {
        {"frame", &PortDriver::Counters::frame},
        {"overrun", &PortDriver::Counters::overrun},
        {"parity", &PortDriver::Counters::parity},
        {"break", &PortDriver::Counters::brk},
        {"buffer_overrun", &PortDriver::Counters::bufferOverrun},
        {"rx", &PortDriver::Counters::rx},
        {"tx", &PortDriver::Counters::tx},
        {"cts", &PortDriver::Counters::cts},
        {"dsr", &PortDriver::Counters::dsr},
        {"dcd", &PortDriver::Counters::dcd},
        {"ri", &PortDriver::Counters::ri},
    };
    // Text that is empty but not "none" yields available counters with every field at its default.
    // The row with an empty "before" relies on this.
    for (const QString &item : text.split(' ', Qt::SkipEmptyParts)) {
        const auto member = members.value(item.section('=', 0, 0));
        if (!member)
            qFatal("unknown counter in %s", qPrintable(item));
        // Everything after the first '=' is the value; text that is not a number reads as 0.
        c.*member = item.section('=', 1).toLongLong();
    }
    return c;
}

// Opens the port at path, carries out the steps, and gives the answers of
// those that read, joined by " | ". A step that only acts answers nothing
// unless it fails.
QString RunSteps(const QString &path, const QStringList &steps)
{
    QSerialPort port(path);
    if (!port.open(QIODevice::ReadWrite))
        return QStringLiteral("open:fail");
    const int fd = port.handle();
    PortDriver::Counters mark;
    QStringList answers;
    for (const QString &step : steps) {
        // The name ends at the first '=' or ':'. "baud=9600" gives baud and 9600;
        // "control:/dev/pts/999999 overrun +1" gives control and the rest; "mark" gives an empty
        // value.
        const QString name = step.section('=', 0, 0).section(':', 0, 0);
        const QString value = step.mid(name.size() + 1);
        // Counters are read before each step acts, so a report step sees them as they stood after
        // the previous step.
        const PortDriver::Counters now = PortDriver::ReadCounters(fd);
        if (name == "baud") {
            if (!port.setBaudRate(value.toInt()))
                answers << "baud:fail";
        } else if (name == "control") {
            if (!AppendControlLine(value, path))
                answers << "control:fail";
        } else if (name == "mark") {
            // Until a "mark" step runs, reports compare against default-constructed counters.
            mark = now;
        } else if (name == "data") {
            // A setter's own answer proves nothing: "held" says what stayed.
            port.setDataBits(static_cast<QSerialPort::DataBits>(value.toInt()));
        } else if (name == "parity") {
            const QHash<QString, QSerialPort::Parity> parities = {
                {"none", QSerialPort::NoParity},
                {"even", QSerialPort::EvenParity},
                {"odd", QSerialPort::OddParity},
                {"mark", QSerialPort::MarkParity},
                {"space", QSerialPort::SpaceParity}};
            // A parity name not in the table gives a default-constructed Parity, which is
            // NoParity.
            port.setParity(parities.value(value));
        } else if (name == "stop") {
            // Any value other than "2" sets one stop bit.
            port.setStopBits(value == "2" ? QSerialPort::TwoStop : QSerialPort::OneStop);
        } else if (name == "flow") {
            // Any value other than "rts-cts" turns flow control off.
            port.setFlowControl(value == "rts-cts" ? QSerialPort::HardwareControl
                                                   : QSerialPort::NoFlowControl);
        } else if (name == "held") {
            LineSettings held;
            // The format is read back from the descriptor rather than from QSerialPort, so a
            // setter the driver ignored shows up here.
            answers << (PortDriver::ReadSettings(fd, &held) ? "held:" + held.Text()
                                                            : QStringLiteral("held:fail"));
        } else if (name == "rate") {
            // ActualBaud gives -1 for a descriptor that is not a terminal, as notATerminal checks.
            answers << "rate:" + QString::number(PortDriver::ActualBaud(fd));
        } else if (name == "wire") {
            // The rate on the wire for the rate last asked for.
            const DivisorRate wire =
                PortDriver::WireRate(fd, port.baudRate(), PortDriver::ActualBaud(fd));
            answers << "wire:" + wire.Text();
        } else if (name == "available") {
            answers << QString("available:") + (now.available ? "yes" : "no");
        } else if (name == "changes") {
            answers << "changes:" + Names(PortDriver::ErrorChanges(mark, now));
        } else if (name == "summary") {
            answers << "summary:" + PortDriver::SummaryLine(mark, now);
        } else if (name == "json") {
            answers << "json:" + Compact(PortDriver::Json(mark, now));
        } else {
            // An unknown step is echoed back, so a misspelt step fails the comparison instead of
            // passing unnoticed.
            answers << "unknown:" + step;
        }
    }
    // Steps that only act add nothing, so the joined answers line up with the reading steps in
    // each expected string.
    return answers.join(" | ");
}

} // namespace

class tst_PortDriver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void port_data();
    void port();
    void format_data();
    void format();
    void notATerminal();
    void changes_data();
    void changes();
    void meaning_data();
    void meaning();

private:
    // The temporary directory holds the control files of the preloaded runs and is removed with
    // the test object.
    QTemporaryDir dir;
    // The counter gives every preloaded run its own control file: control1, control2, and so on.
    int runs = 0;
};

void tst_PortDriver::initTestCase()
{
    QVERIFY(dir.isValid());
}

void tst_PortDriver::port_data()
{
    // "preload" picks between running the steps in a preloaded child process and running them here
    // on the bare pseudo-terminal.
    QTest::addColumn<bool>("preload");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("expected");

    // The three report steps always compare the last mark with the counters read just before each
    // of them.
    const QStringList report{"changes", "summary", "json"};
    // Counters.
    QTest::newRow("counters move on request")
        << true << QStringList{}
        << QStringList{"control:overrun 5", "control:rx 70",      "mark",
                       "available",         "control:overrun +1", "control:{port} frame +2",
                       "control:rx +1600",  "control:tx +1600"} +
               report
        << "available:yes | changes:frame+2,overrun+1 | summary:driver counters: frame 2, "
           "overrun 1, parity 0, break 0, buffer overrun 0, rx 1600, tx 1600; line changes: cts 0, "
           "dsr 0, dcd 0, ri 0 | "
           "json:{\"available\":true,\"break\":0,\"buffer_overrun\":0,\"cts\":0,\"dcd\":0,\"dsr\":"
           "0,"
           "\"frame\":2,\"overrun\":1,"
           "\"parity\":0,\"ri\":0,\"rx\":1600,\"tx\":1600}";
    // Each counter moves by a different amount, so a value read from the wrong field would show
    // the wrong delta. The control name brk is reported as "break".
    QTest::newRow("every error counter, each from its own field")
        << true << QStringList{}
        << QStringList{"mark",
                       "control:frame +1",
                       "control:overrun +2",
                       "control:parity +3",
                       "control:brk +4",
                       "control:buf_overrun +5",
                       "changes"}
        << "changes:frame+1,overrun+2,parity+3,break+4,buffer_overrun+5";
    // A control line for another path must leave this port's counters unchanged.
    QTest::newRow("another port's counters stay out")
        << true << QStringList{}
        << QStringList{"mark", "control:/dev/pts/999999 overrun +1", "changes"} << "changes:-";
    // Without counters, the control step leaves no visible change and every report falls back to
    // "not available".
    QTest::newRow("no counters")
        << true << QStringList{"FAKESERIAL_NOCOUNTERS=1"}
        << QStringList{"mark", "available", "control:overrun +1"} + report
        << "available:no | changes:- | summary:driver counters: not available | "
           "json:{\"available\":false}";
    QTest::newRow("pty without the library")
        << false << QStringList{} << QStringList{"mark", "available"} + report
        << "available:no | changes:- | summary:driver counters: not available | "
           "json:{\"available\":false}";
    // Rate.
    QTest::newRow("pty without the library, standard rate")
        << false << QStringList{} << QStringList{"baud=9600", "rate"} << "rate:9600";
    QTest::newRow("pty without the library, custom rate")
        << false << QStringList{} << QStringList{"baud=250000", "rate"} << "rate:250000";
    QTest::newRow("standard rate")
        << true << QStringList{} << QStringList{"baud=1200", "rate", "baud=115200", "rate"}
        << "rate:1200 | rate:115200";
    QTest::newRow("custom rate") << true << QStringList{} << QStringList{"baud=250000", "rate"}
                                 << "rate:250000";
    // The driver rounds each requested rate through this map, and "rate" reports the rounded
    // value, not the one asked for.
    QTest::newRow("rounded rate") << true
                                  << QStringList{"FAKESERIAL_ROUND_BAUD=250000:250312,1200:1190"}
                                  << QStringList{"baud=250000", "rate", "baud=1200", "rate"}
                                  << "rate:250312 | rate:1190";
    // The rate on the wire, from the divisor of a 16550's base.
    QTest::newRow("pty: the rate is not verified")
        << false << QStringList{} << QStringList{"baud=80000", "wire"}
        << "wire:the driver reports the rate asked for; not verified";
    // 115200 / 9000 = 12.8 gives divisor 13, and 115200 / 13 ≈ 8862, which is 1.5 % below 9000.
    // 115200 / 80000 = 1.44 gives divisor 1, so the wire runs at the full 115200, 44 % above.
    QTest::newRow("16550A: 80000 runs at 115200")
        << true << QStringList{"FAKESERIAL_SERIAL=16550a:115200"}
        << QStringList{"baud=9000", "wire", "baud=80000", "wire"}
        << "wire:divisor 13 of base 115200: 8862 bit/s, 1.5 % below the 9000 asked for | "
           "wire:divisor 1 of base 115200: 115200 bit/s, 44 % above the 80000 asked for";
    // 921600 is above the base. The driver keeps divisor 2, or 57600, which is (921600 - 57600) /
    // 921600 ≈ 94 % below.
    QTest::newRow("16550A: 921600 keeps the rate it had")
        << true << QStringList{"FAKESERIAL_SERIAL=16550a:115200"}
        << QStringList{"baud=57600", "baud=921600", "wire"}
        << "wire:divisor 2 of base 115200: 57600 bit/s, 94 % below the 921600 asked for";
    // The custom divisor set by the control line wins: 115200 / 12 = 9600, which is 75 % below the
    // 38400 asked for.
    QTest::newRow("16550A: spd_cust at 38400")
        << true << QStringList{"FAKESERIAL_SERIAL=16550a:115200"}
        << QStringList{"baud=38400", "control:FAKESERIAL_SERIAL=16550a:115200:cust=12", "wire"}
        << "wire:custom divisor 12 of base 115200: 9600 bit/s, 75 % below the 38400 asked for";
    // A USB bridge's base and fractional divider are no 8250's.
    QTest::newRow("unknown UART type: not verified")
        << true << QStringList{"FAKESERIAL_SERIAL=unknown:24000000"}
        << QStringList{"baud=80000", "wire"}
        << "wire:the driver reports the rate asked for; not verified";
    QTest::newRow("16C950: not verified")
        << true << QStringList{"FAKESERIAL_SERIAL=16c950:115200"}
        << QStringList{"baud=80000", "wire"}
        << "wire:the driver reports the rate asked for; not verified";
    // After the refused 250000, the rate read back is still the 115200 set before it.
    QTest::newRow("refused rate keeps the old one")
        << true << QStringList{"FAKESERIAL_REFUSE_BAUD=250000"}
        << QStringList{"baud=115200", "baud=250000", "rate"} << "rate:115200";
}

// The columns must match port_data's, because format() runs port() on these rows.
void tst_PortDriver::format_data()
{
    QTest::addColumn<bool>("preload");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("expected");

    // Each part of the character format from its own bits.
    QTest::newRow("every format read back")
        << true << QStringList{}
        << QStringList{"baud=1200", "data=7", "parity=odd",   "stop=2", "flow=rts-cts",
                       "held",      "data=5", "parity=even",  "stop=1", "flow=none",
                       "held",      "data=6", "parity=none",  "held",   "parity=mark",
                       "held",      "data=8", "parity=space", "held"}
        << "held:1200 7O2 rts-cts | held:1200 5E1 | held:1200 6N1 | held:1200 6M1 | "
           "held:1200 8S1";
    // Every refused setter leaves the format as it stood, and the result shows that to be 8N1.
    QTest::newRow("refused, every part kept")
        << true << QStringList{"FAKESERIAL_REFUSE=data-bits,parity,stop-bits,flow"}
        << QStringList{"baud=1200", "data=7", "parity=even", "stop=2", "flow=rts-cts", "held"}
        << "held:1200 8N1";
    // A pty forces 8 data bits and no parity; stop bits and flow it keeps.
    QTest::newRow("pty without the library")
        << false << QStringList{}
        << QStringList{"baud=1200", "data=7", "parity=even", "stop=2", "flow=rts-cts", "held"}
        << "held:1200 8N2 rts-cts";
}

// QFETCH inside port() reads the current row of format_data, since the column names are the same.
void tst_PortDriver::format()
{
    port();
}

void tst_PortDriver::port()
{
    QFETCH(bool, preload);
    QFETCH(QStringList, env);
    QFETCH(QStringList, steps);
    QFETCH(QString, expected);

    PtyLoopback pty;
    QVERIFY(pty.isValid());
    // Each preloaded run gets a new control file path, so control lines left by one run cannot
    // reach the next.
    const QString answer =
        preload
            ? RunPreloadedProbe(FAKESERIAL_LIBRARY, dir.filePath(QString("control%1").arg(++runs)),
                                pty.slavePath(), env, steps)
            : RunSteps(pty.slavePath(), steps);
    QCOMPARE(answer, expected);
}

// A descriptor that is no terminal has neither a rate nor counters.
void tst_PortDriver::notATerminal()
{
    int fds[2];
    QCOMPARE(pipe(fds), 0);
    const qint64 rate = PortDriver::ActualBaud(fds[0]);
    const bool counters = PortDriver::ReadCounters(fds[0]).available;
    LineSettings held;
    const bool format = PortDriver::ReadSettings(fds[0], &held);
    // The descriptors are closed before any comparison, because a failing QCOMPARE returns at once
    // and would leave them open.
    close(fds[0]);
    close(fds[1]);
    QCOMPARE(rate, qint64(-1));
    QCOMPARE(counters, false);
    QCOMPARE(format, false);
    // An invalid descriptor also gives -1.
    QCOMPARE(PortDriver::ActualBaud(-1), qint64(-1));
}

void tst_PortDriver::changes_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("description"); // {name} stands for that counter's meaning
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("json");

    // When nothing moved, the description is empty, yet the summary and the JSON still list every
    // counter at 0.
    QTest::newRow("nothing moved")
        << "frame=3 overrun=1 rx=10 tx=10"
        << "frame=3 overrun=1 rx=10 tx=10"
        << "-"
        << ""
        << "frame 0, overrun 0, parity 0, break 0, buffer overrun 0, rx 0, tx 0; line changes: cts "
           "0, dsr 0, dcd 0, ri 0"
        << R"({"available":true,"break":0,"buffer_overrun":0,"cts":0,"dcd":0,"dsr":0,"frame":0,"overrun":0,"parity":0,"ri":0,"rx":0,"tx":0})";
    QTest::newRow("overrun and frame")
        << "frame=3 overrun=1 rx=10 tx=10"
        << "frame=5 overrun=2 rx=1610 tx=1610"
        << "frame+2,overrun+1"
        << "frame +2: {frame}; overrun +1: {overrun}"
        << "frame 2, overrun 1, parity 0, break 0, buffer overrun 0, rx 1600, tx 1600; line "
           "changes: cts 0, dsr 0, dcd 0, ri 0"
        << R"({"available":true,"break":0,"buffer_overrun":0,"cts":0,"dcd":0,"dsr":0,"frame":2,"overrun":1,"parity":0,"ri":0,"rx":1600,"tx":1600})";
    QTest::newRow("parity, break, buffer overrun")
        << ""
        << "parity=1 break=2 buffer_overrun=3"
        << "parity+1,break+2,buffer_overrun+3"
        << "parity +1: {parity}; break +2: {break}; buffer overrun +3: {buffer_overrun}"
        << "frame 0, overrun 0, parity 1, break 2, buffer overrun 3, rx 0, tx 0; line changes: cts "
           "0, dsr 0, dcd 0, ri 0"
        << R"({"available":true,"break":2,"buffer_overrun":3,"cts":0,"dcd":0,"dsr":0,"frame":0,"overrun":0,"parity":1,"ri":0,"rx":0,"tx":0})";
    // rx and tx appear in the summary and the JSON but never among the error changes.
    QTest::newRow("rx and tx are no errors")
        << "rx=1 tx=2"
        << "rx=5 tx=9"
        << "-"
        << ""
        << "frame 0, overrun 0, parity 0, break 0, buffer overrun 0, rx 4, tx 7; line changes: cts "
           "0, dsr 0, dcd 0, ri 0"
        << R"({"available":true,"break":0,"buffer_overrun":0,"cts":0,"dcd":0,"dsr":0,"frame":0,"overrun":0,"parity":0,"ri":0,"rx":4,"tx":7})";
    // The deltas are taken modulo 2^32: overrun goes from 4294967295 to 1, which is +2, and rx
    // goes from 4294967000 to 100, which is 296 + 100 = 396.
    QTest::newRow("counters wrap at 32 bits")
        << "overrun=4294967295 rx=4294967000"
        << "overrun=1 rx=100"
        << "overrun+2"
        << "overrun +2: {overrun}"
        << "frame 0, overrun 2, parity 0, break 0, buffer overrun 0, rx 396, tx 0; line changes: "
           "cts 0, dsr 0, dcd 0, ri 0"
        << R"({"available":true,"break":0,"buffer_overrun":0,"cts":0,"dcd":0,"dsr":0,"frame":0,"overrun":2,"parity":0,"ri":0,"rx":396,"tx":0})";
    // A handshake line that flaps shows, and is no error by itself.
    QTest::newRow("modem lines change")
        << "cts=1 dsr=7 ri=4294967295"
        << "cts=4 dsr=7 dcd=2 ri=1"
        << "-"
        << ""
        << "frame 0, overrun 0, parity 0, break 0, buffer overrun 0, rx 0, tx 0; line changes: cts "
           "3, dsr 0, dcd 2, ri 2"
        << R"({"available":true,"break":0,"buffer_overrun":0,"cts":3,"dcd":2,"dsr":0,"frame":0,"overrun":0,"parity":0,"ri":2,"rx":0,"tx":0})";
    // If either side has no counters, the summary and the JSON report only that counters are not
    // available.
    QTest::newRow("no counters before") << "none"
                                        << "overrun=1"
                                        << "-"
                                        << ""
                                        << "not available"
                                        << R"({"available":false})";
    QTest::newRow("no counters after") << "overrun=1"
                                       << "none"
                                       << "-"
                                       << ""
                                       << "not available"
                                       << R"({"available":false})";
}

void tst_PortDriver::changes()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, names);
    QFETCH(QString, description);
    QFETCH(QString, summary);
    QFETCH(QString, json);
    // Each {name} placeholder is replaced with PortDriver's own meaning text, so the rows pin down
    // the layout of the description and not its wording.
    for (const char *name : {"frame", "overrun", "parity", "break", "buffer_overrun"})
        description.replace(QString("{%1}").arg(name), PortDriver::Meaning(name));

    const PortDriver::Counters first = Parse(before);
    const PortDriver::Counters second = Parse(after);
    const QList<PortDriver::Change> moved = PortDriver::ErrorChanges(first, second);
    QCOMPARE(Names(moved), names);
    QCOMPARE(PortDriver::Describe(moved), description);
    // The summary always starts with "driver counters: ", which the rows leave out.
    QCOMPARE(PortDriver::SummaryLine(first, second), "driver counters: " + summary);
    QCOMPARE(Compact(PortDriver::Json(first, second)), json);
}

void tst_PortDriver::meaning_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("meaning");

    QTest::newRow("frame") << "frame"
                           << "a character arrived without its stop bit (wrong rate or line "
                              "settings on one end, noise, a bad ground)";
    QTest::newRow("overrun") << "overrun"
                             << "the UART's receive FIFO overran before the driver read it "
                                "(interrupt latency, a slow machine, too high a rate)";
    QTest::newRow("parity") << "parity"
                            << "a character's parity bit was wrong (noise, mismatched parity "
                               "settings)";
    QTest::newRow("break") << "break"
                           << "a break condition was received (a line held low: a disconnected "
                              "or shorted TxD, or a break sent on purpose)";
    QTest::newRow("buffer overrun")
        << "buffer_overrun"
        << "the driver's tty buffer overflowed (the program did not read fast enough)";
    // A name that is not an error counter, such as "dtr", has no meaning and gives an empty
    // string.
    QTest::newRow("unknown") << "dtr"
                             << "";
}

void tst_PortDriver::meaning()
{
    QFETCH(QString, name);
    QFETCH(QString, meaning);
    QCOMPARE(PortDriver::Meaning(name), meaning);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // In probe mode, the answers from RunSteps are printed as one line and the process returns 0.
    // The parent compares that line with the expected string.
    if (argc >= 3 && qstrcmp(argv[1], "--probe") == 0) {
        printf("%s\n",
               qPrintable(RunSteps(QString::fromLocal8Bit(argv[2]), app.arguments().mid(3))));
        return 0;
    }
    tst_PortDriver test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_PortDriver.moc"
