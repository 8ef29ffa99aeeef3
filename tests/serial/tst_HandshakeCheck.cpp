// HandshakeCheck on a port with a loopback plug: the test runs itself again
// with the fakeserial library preloaded, as a probe that opens the slave of a
// pseudo-terminal, runs one check on it and prints what came of it.

#include "HandshakeCheck.h"
#include "PreloadRun.h"
#include "PtyLoopback.h"
#include "SerialLink.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSerialPort>
#include <QTimer>
#include <QtTest>

namespace {

// Opens the port, sets the outputs as steps say ("rts=0", "dtr=0"), runs one
// check and prints a JSON object: the result, the outputs afterwards, how
// many times Finished came, whether it came from inside Start, and whether
// the event loop kept running while the check waited.
int Probe(const QString &path, const QStringList &steps)
{
    // The probe runs in a child process started by the test: it opens the pseudo-terminal slave
    // named on its command line and writes its findings to stdout for the parent to parse.
    QSerialPort port(path);
    if (!port.open(QIODevice::ReadWrite)) {
        printf("open failed\n");
        return 1;
    }
    // The line settings are applied first, so the steps below change only the outputs named in
    // them.
    SerialLink::ApplyLineSettings(&port, LineSettings());
    // Only "rts=0" and "dtr=0" do anything; any other step is skipped without a message.
    for (const QString &step : steps) {
        if (step == "rts=0")
            port.setRequestToSend(false);
        else if (step == "dtr=0")
            port.setDataTerminalReady(false);
    }
    // Errors left by the setup steps are dropped here, so "clean" at the end reflects only what
    // happened after the check was built.
    port.clearError();

    // Every lambda below captures these locals by reference. The loop is their context object, so
    // all of them run while the loop, the counters and the check still exist.
    HandshakeCheck check(&port);
    QEventLoop loop;
    int finished = 0;
    QJsonObject result;
    QObject::connect(&check, &HandshakeCheck::Finished, &loop,
                     [&](const HandshakeCheck::Result &r) {
                         // The test expects a count of exactly 1. The quit timer set up below
                         // gives any second emission time to arrive and be counted.
                         ++finished;
                         // If Finished came twice, the last result wins; the count shows that it
                         // happened.
                         result = r.Json();
                         // A second Finished would come within this while.
                         QTimer::singleShot(3 * HandshakeCheck::SettleMs, &loop, &QEventLoop::quit);
                     });
    // The event loop ticks every 5 ms; a check that slept would leave long
    // gaps between ticks. Gaps of more than 20 ms are added up.
    QElapsedTimer clock;
    // lastTick starts at 0 on this clock, so a long delay before the first tick also counts as
    // time blocked.
    clock.start();
    qint64 lastTick = 0;
    qint64 blockedMs = 0;
    QTimer ticker;
    // A gap is added in full once it passes 20 ms. Ticks at 100 and 160 ms add 60; ticks at 100
    // and 115 ms add nothing.
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.elapsed();
        if (now - lastTick > 20)
            blockedMs += now - lastTick;
        lastTick = now;
    });
    // The ticker only fires while the event loop runs, so time the check spends inside Start
    // before exec is never measured.
    ticker.start(5);
    // This fallback ends a check that never finishes. The probe then prints finished 0 and an
    // empty result, and the parent's comparisons report the failure.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // Start is called before the loop runs. Any Finished emitted directly from inside Start has
    // already raised the counter by the next line.
    check.Start();
    const bool fromStart = finished != 0;
    // exec returns either three settle times after the first Finished or when the 10 s fallback
    // fires.
    loop.exec();

    // "clean" is taken before the pins are read, so an error from reading the pins does not count
    // against the check.
    const bool clean = port.isOpen() && port.error() == QSerialPort::NoError;
    const QSerialPort::PinoutSignals pins = port.pinoutSignals();
    QStringList outputs;
    // When the pins cannot be read, "unreadable" is listed, and any pin bits are still added after
    // it.
    if (port.error() != QSerialPort::NoError)
        outputs << "unreadable";
    if (pins & QSerialPort::RequestToSendSignal)
        outputs << "RTS";
    if (pins & QSerialPort::DataTerminalReadySignal)
        outputs << "DTR";
    // The parent parses exactly one compact JSON line, so nothing else may be printed on success.
    QJsonObject out{
        {"result", result},       {"outputs", outputs.join(',')}, {"finished", finished},
        {"fromStart", fromStart}, {"blockedMs", blockedMs},       {"clean", clean},
    };
    printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    // The probe returns 0 whatever the outcome. The parent judges everything from the printed
    // JSON.
    return 0;
}

// A missing or non-array value gives an empty list, and an item that is not a string gives an
// empty string.
QStringList Strings(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list << item.toString();
    return list;
}

} // namespace

class tst_HandshakeCheck : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
};

// Each row gives the environment for the preloaded library, the probe's steps, and the fields
// expected in the result. "text" only has to occur somewhere in the summary line.
void tst_HandshakeCheck::check_data()
{
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<QString>("ri");   // as JSON: "dtr", "rts", "none" or null
    QTest::addColumn<QString>("brk");  // as JSON: true, false or null
    QTest::addColumn<QString>("text"); // a part of the summary line
    QTest::addColumn<QString>("outputs");

    // The RI rows append their link to these three, so the RTS-CTS and DTR-DSR-DCD links are still
    // present when RI is added.
    const QString lines = "FAKESERIAL_LINES=rts-cts,dtr-dsr,dtr-dcd";
    // An empty list, used for no steps and for no problems.
    const QStringList none;
    // This text is shared by three rows, because problems are compared exactly.
    const QString breakLost = "a break on TxD (pin 3) does not come back on RxD (pin 2)";
    // The plug's wiring.
    QTest::newRow("full plug, RI absent")
        << QStringList{} << none << "pass" << none << "\"none\""
        << "true"
        << "handshake lines pass: CTS follows RTS, DSR and DCD follow DTR; RI not wired; "
           "break comes back"
        << "RTS,DTR";
    QTest::newRow("RI on DTR") << QStringList{lines + ",dtr-ri"} << none << "pass" << none
                               << "\"dtr\""
                               << "true"
                               << "RI on DTR (pins 4-9)"
                               << "RTS,DTR";
    QTest::newRow("RI on RTS") << QStringList{lines + ",rts-ri"} << none << "pass" << none
                               << "\"rts\""
                               << "true"
                               << "RI on RTS (pins 7-9)"
                               << "RTS,DTR";
    // With both outputs low beforehand, none is high afterwards, and an empty list joins to "".
    QTest::newRow("outputs found low are left low")
        << QStringList{} << QStringList{"rts=0", "dtr=0"} << "pass" << none << "\"none\""
        << "true"
        << "pass"
        << "";
    // Only DTR, which was not lowered, is still high afterwards.
    QTest::newRow("only RTS found low")
        << QStringList{} << QStringList{"rts=0"} << "pass" << none << "\"none\""
        << "true"
        << "pass"
        << "DTR";
    // Inputs that do not follow.
    QTest::newRow("CTS broken")
        << QStringList{"FAKESERIAL_BROKEN=cts"} << none << "fail"
        << QStringList{"CTS (pin 8) does not follow RTS (pin 7): stays low"} << "\"none\""
        << "true"
        << "handshake lines fail: CTS (pin 8) does not follow RTS (pin 7): stays low"
        << "RTS,DTR";
    QTest::newRow("DCD stuck high")
        << QStringList{"FAKESERIAL_BROKEN=dcd:high"} << none << "fail"
        << QStringList{"DCD (pin 1) does not follow DTR (pin 4): stays high"} << "\"none\""
        << "true"
        << "stays high"
        << "RTS,DTR";
    QTest::newRow("DSR broken") << QStringList{"FAKESERIAL_BROKEN=dsr"} << none << "fail"
                                << QStringList{"DSR (pin 6) does not follow DTR (pin 4): stays low"}
                                << "\"none\""
                                << "true"
                                << "DSR (pin 6)"
                                << "RTS,DTR";
    // Problems are compared as ordered lists, so this row also fixes CTS before DCD.
    QTest::newRow("CTS and DCD broken, RI on DTR")
        << QStringList{lines + ",dtr-ri", "FAKESERIAL_BROKEN=cts,dcd"} << none << "fail"
        << QStringList{"CTS (pin 8) does not follow RTS (pin 7): stays low",
                       "DCD (pin 1) does not follow DTR (pin 4): stays low"}
        << "\"dtr\""
        << "true"
        << "RI on DTR"
        << "RTS,DTR";
    QTest::newRow("CTS wired to DTR")
        << QStringList{"FAKESERIAL_LINES=dtr-cts,dtr-dsr,dtr-dcd"} << none << "fail"
        << QStringList{"CTS (pin 8) does not follow RTS (pin 7): follows DTR (pin 4) instead"}
        << "\"none\""
        << "true"
        << "instead"
        << "RTS,DTR";
    // With RI stuck high, ri is null rather than "none".
    QTest::newRow("RI stuck high") << QStringList{"FAKESERIAL_BROKEN=ri:high"} << none << "fail"
                                   << QStringList{"RI (pin 9) stays high"} << "null"
                                   << "true"
                                   << "RI (pin 9) stays high"
                                   << "RTS,DTR";
    // No loop, no lines.
    QTest::newRow("TxD-RxD only")
        << QStringList{"FAKESERIAL_LINES="} << none << "no_loop" << none << "\"none\""
        << "true"
        << "no handshake loop found: no input follows RTS or DTR; a plug that wires RTS-CTS "
           "(pins 7-8) and DTR-DSR-DCD (pins 4-6-1) checks them; break comes back"
        << "RTS,DTR";
    // The expected text stops at "(" so the driver's wording after it is not pinned down.
    QTest::newRow("no modem lines")
        << QStringList{"FAKESERIAL_NOLINES=1"} << none << "no_lines" << none << "null"
        << "true"
        << "handshake lines not checked: the driver has no modem lines ("
        << "unreadable";
    // The break.
    QTest::newRow("break back as a count only")
        << QStringList{"FAKESERIAL_BREAK_BYTE=0"} << none << "pass" << none << "\"none\""
        << "true"
        << "break comes back"
        << "RTS,DTR";
    QTest::newRow("break back as a byte only")
        << QStringList{"FAKESERIAL_NOCOUNTERS=1"} << none << "pass" << none << "\"none\""
        << "true"
        << "break comes back"
        << "RTS,DTR";
    // Neither sign of a break came back, yet the outcome stays pass and break is null, not false.
    QTest::newRow("break not seen either way")
        << QStringList{"FAKESERIAL_BREAK_BYTE=0", "FAKESERIAL_NOCOUNTERS=1"} << none << "pass"
        << none << "\"none\""
        << "null"
        << "break not seen either way (no NUL byte came back and the driver counts no breaks)"
        << "RTS,DTR";
    QTest::newRow("break lost") << QStringList{"FAKESERIAL_NOBREAK=1"} << none << "fail"
                                << QStringList{breakLost} << "\"none\""
                                << "false"
                                << "handshake lines pass: CTS follows RTS, DSR and DCD follow "
                                   "DTR; RI not wired; break does not come back"
                                << "RTS,DTR";
    QTest::newRow("break lost beside a broken input")
        << QStringList{"FAKESERIAL_NOBREAK=1", "FAKESERIAL_BROKEN=cts"} << none << "fail"
        << QStringList{"CTS (pin 8) does not follow RTS (pin 7): stays low", breakLost}
        << "\"none\""
        << "false"
        << "break does not come back"
        << "RTS,DTR";
    // The outcome is no_lines, yet the lost break is still listed as a problem.
    QTest::newRow("no lines, break lost")
        << QStringList{"FAKESERIAL_NOLINES=1", "FAKESERIAL_NOBREAK=1"} << none << "no_lines"
        << QStringList{breakLost} << "null"
        << "false"
        << "break does not come back"
        << "unreadable";
}

void tst_HandshakeCheck::check()
{
    QFETCH(QStringList, env);
    QFETCH(QStringList, steps);
    QFETCH(QString, outcome);
    QFETCH(QStringList, problems);
    QFETCH(QString, ri);
    QFETCH(QString, brk);
    QFETCH(QString, text);
    QFETCH(QString, outputs);

    PtyLoopback pty;
    QVERIFY(pty.isValid());
    // The arguments match main's probe branch: "--probe", then the slave path, then the steps.
    const QString answer =
        RunPreloaded(FAKESERIAL_LIBRARY, QStringList{"--probe", pty.slavePath()} + steps, env);
    QJsonParseError error{};
    const QJsonObject out = QJsonDocument::fromJson(answer.toUtf8(), &error).object();
    // When the probe printed something other than JSON, such as "open failed", that raw output is
    // shown.
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(answer));
    const QJsonObject result = out["result"].toObject();

    QCOMPARE(result["outcome"].toString(), outcome);
    QCOMPARE(Strings(result["problems"]), problems);
    // Wrapping the value in an array lets a string, a bool or null be serialised; the outer
    // brackets are then cut off. "dtr" gives "\"dtr\"", and null gives "null".
    const auto json = [](const QJsonValue &v) {
        return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact))
            .mid(1)
            .chopped(1);
    };
    QCOMPARE(json(result["ri"]), ri);
    QCOMPARE(json(result["break"]), brk);
    // The full summary line is printed when the expected part is not found in it.
    QVERIFY2(result["text"].toString().contains(text), qPrintable(result["text"].toString()));
    // The outputs as they were found, whatever the check drove them to.
    QCOMPARE(out["outputs"].toString(), outputs);
    // Finished must come exactly once, and only after Start has returned.
    QCOMPARE(out["finished"].toInt(), 1);
    QCOMPARE(out["fromStart"].toBool(), false);
    // Four settle times slept would hold it back for 200 ms; a loaded machine
    // alone stays far below 100 ms.
    QVERIFY2(out["blockedMs"].toInt() < 2 * HandshakeCheck::SettleMs, qPrintable(answer));
    // The port stays open, and keeps no error from the check's failed calls.
    QVERIFY(out["clean"].toBool());
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // In probe mode, argv[2] is the slave path and the remaining arguments are the steps.
    // Otherwise the process is the test runner.
    if (argc >= 3 && qstrcmp(argv[1], "--probe") == 0)
        return Probe(QString::fromLocal8Bit(argv[2]), app.arguments().mid(3));
    tst_HandshakeCheck test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_HandshakeCheck.moc"
