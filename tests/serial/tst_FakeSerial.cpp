// The fakeserial preload library, seen through a real QSerialPort: the test
// runs itself again with the library preloaded, as a probe that opens the
// slave of a pseudo-terminal and carries out a script of steps.

#include "FakeSerial.h"
#include "PreloadRun.h"
#include "PtyLoopback.h"

#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <memory>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Gives the names of the two errno values the expected strings spell out, so rows can read
// "ENOTTY" rather than a platform number; any other value is printed as its number.
QString ErrnoName(int error)
{
    switch (error) {
    case ENOTTY:
        return QStringLiteral("ENOTTY");
    case EINVAL:
        return QStringLiteral("EINVAL");
    default:
        return QString::number(error);
    }
}

// Lists the signals that are set, always in the order RTS, CTS, DTR, DSR, DCD, RI, or "-" when
// none is; with RTS and DTR high on the default wiring this gives "RTS,CTS,DTR,DSR,DCD".
QString PinNames(QSerialPort::PinoutSignals pins)
{
    static const QPair<QSerialPort::PinoutSignal, const char *> names[] = {
        {QSerialPort::RequestToSendSignal, "RTS"},     {QSerialPort::ClearToSendSignal, "CTS"},
        {QSerialPort::DataTerminalReadySignal, "DTR"}, {QSerialPort::DataSetReadySignal, "DSR"},
        {QSerialPort::DataCarrierDetectSignal, "DCD"}, {QSerialPort::RingIndicatorSignal, "RI"},
    };
    QStringList on;
    for (const auto &name : names) {
        if (pins & name.first)
            on << QString::fromLatin1(name.second);
    }
    return on.isEmpty() ? QStringLiteral("-") : on.join(',');
}

QString SerialInfo(int fd)
{
    serial_struct info{};
    // cust prints as 1 only when the speed bits of flags select ASYNC_SPD_CUST exactly; any other
    // ioctl failure becomes its errno name instead.
    if (ioctl(fd, TIOCGSERIAL, &info) != 0)
        return ErrnoName(errno);
    return QStringLiteral("type=%1,base=%2,cust=%3,div=%4")
        .arg(info.type)
        .arg(info.baud_base)
        .arg((info.flags & ASYNC_SPD_MASK) == ASYNC_SPD_CUST)
        .arg(info.custom_divisor);
}

QString TiocmGet(int fd)
{
    int bits = 0;
    // The whole TIOCMGET mask comes back in decimal, so a row can compare it with a bare pty's
    // answer.
    return ioctl(fd, TIOCMGET, &bits) == 0 ? QString::number(bits) : ErrnoName(errno);
}

// The counters that are not zero, in the kernel's order.
QString Counters(int fd)
{
    serial_icounter_struct c{};
    if (ioctl(fd, TIOCGICOUNT, &c) != 0)
        return ErrnoName(errno);
    // The order is that of serial_icounter_struct, so "control:frame 5" after two overruns reads
    // "frame=5,overrun=2", not the order the counters moved in.
    const QPair<const char *, int> fields[] = {
        {"cts", c.cts},
        {"dsr", c.dsr},
        {"rng", c.rng},
        {"dcd", c.dcd},
        {"rx", c.rx},
        {"tx", c.tx},
        {"frame", c.frame},
        {"overrun", c.overrun},
        {"parity", c.parity},
        {"brk", c.brk},
        {"buf_overrun", c.buf_overrun},
    };
    QStringList moved;
    for (const auto &field : fields) {
        if (field.second != 0)
            moved << QStringLiteral("%1=%2").arg(QLatin1String(field.first)).arg(field.second);
    }
    return moved.isEmpty() ? QStringLiteral("-") : moved.join(',');
}

// Calls the library must leave alone: on a pipe and on a pty master. They give
// the same answers with and without it.
QString OtherDescriptors()
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return QStringLiteral("nopipe");
    QStringList answers;
    // Three bytes are queued so that FIONREAD on the read end has a count to report; the write's
    // result is not needed beyond that.
    [[maybe_unused]] const ssize_t written = write(pipeFds[1], "abc", 3);
    int queued = -1;
    // A failed FIONREAD shows as the negated errno, so success and failure stay apart in one
    // number.
    answers << QString::number(ioctl(pipeFds[0], FIONREAD, &queued) == 0 ? queued : -errno);
    answers << TiocmGet(pipeFds[0]) << Counters(pipeFds[0]);
    termios tio{};
    // A zeroed termios on a pipe: what tcsetattr answers here must not change under the library.
    answers << (tcsetattr(pipeFds[0], TCSANOW, &tio) == 0 ? QStringLiteral("0") : ErrnoName(errno));
    // The master is neither granted nor unlocked; only modem-line, counter and break calls are
    // made on it.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    answers << TiocmGet(master) << Counters(master);
    answers << (tcsendbreak(master, 0) == 0 ? QStringLiteral("0") : ErrnoName(errno));
    close(master);
    close(pipeFds[0]);
    close(pipeFds[1]);
    // initTestCase records this string without the library, and the "other descriptors untouched"
    // row compares the preloaded answer with it.
    return answers.join(',');
}

// Bytes that arrive within a short while, in hex.
QString Arrivals(QSerialPort &port)
{
    QByteArray bytes;
    // Reads until 200 ms pass with nothing new, so a burst is gathered whole and a quiet port
    // costs one 200 ms wait.
    while (port.waitForReadyRead(200))
        bytes += port.readAll();
    return bytes.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(bytes.toHex());
}

// One step of a probe's script; what it reads comes back as "name:value",
// a step that only acts answers nothing unless it fails.
QString Step(QSerialPort &port, const QString &path, const FakeSerial::LineWatch &watch,
             const QString &step)
{
    // For "control:FAKESERIAL_BROKEN=cts" the name is "control" and the value
    // "FAKESERIAL_BROKEN=cts"; for "baud=1200", "baud" and "1200"; for "pins" the value is empty.
    const QString name = step.section('=', 0, 0).section(':', 0, 0);
    const QString value = step.mid(name.size() + 1);
    const int fd = port.handle();
    // Cleared so that error() after pinoutSignals() reports only this step's failure.
    port.clearError();
    bool ok = true;
    if (name == "rts") {
        ok = port.setRequestToSend(value == "1");
    } else if (name == "dtr") {
        ok = port.setDataTerminalReady(value == "1");
    } else if (name == "pins") {
        const QSerialPort::PinoutSignals pins = port.pinoutSignals();
        return "pins:" + (port.error() == QSerialPort::NoError ? PinNames(pins) : "error");
    } else if (name == "tiocmget") {
        return "tiocmget:" + TiocmGet(fd);
    } else if (name == "icount") {
        return "icount:" + Counters(fd);
    } else if (name == "control") {
        ok = AppendControlLine(value, path);
    } else if (name == "break") {
        // Raising and then dropping the break is what the library turns into a zero byte and a brk
        // count.
        ok = port.setBreakEnabled(true) && port.setBreakEnabled(false);
    } else if (name == "sendbreak") {
        ok = tcsendbreak(fd, 0) == 0;
    } else if (name == "parmrk") {
        termios tio{};
        ok = tcgetattr(fd, &tio) == 0;
        // Under PARMRK a break arrives marked as 0xff 0x00 0x00, which the "marked" row expects to
        // read back.
        tio.c_iflag |= PARMRK;
        ok = ok && tcsetattr(fd, TCSANOW, &tio) == 0;
    } else if (name == "loop") {
        int bit = 0x8000; // TIOCM_LOOP
        // TIOCMBIS sets the bit and TIOCMBIC clears it; under FAKESERIAL_NOLINES this fails and
        // gives "loop:fail".
        ok = ioctl(fd, value == "1" ? TIOCMBIS : TIOCMBIC, &bit) == 0;
    } else if (name == "loopbit") {
        int bits = 0;
        ok = ioctl(fd, TIOCMGET, &bits) == 0;
        // A failed TIOCMGET falls through to "loopbit:fail".
        if (ok)
            return QStringLiteral("loopbit:%1").arg((bits & 0x8000) != 0);
    } else if (name == "send") {
        // "ff0102" becomes three bytes; the step succeeds only if the write is accepted and
        // flushed within a second.
        ok =
            port.write(QByteArray::fromHex(value.toLatin1())) > 0 && port.waitForBytesWritten(1000);
    } else if (name == "serial") {
        return "serial:" + SerialInfo(fd);
    } else if (name == "read") {
        return "read:" + Arrivals(port);
    } else if (name == "baud") {
        ok = port.setBaudRate(value.toInt());
    } else if (name == "rate") {
        // Read on the program's own descriptor, while "farrate" asks the separate descriptor the
        // watch opened, as a far end would.
        return "rate:" + QString::number(FakeSerial::FormatOf(fd).rate);
    } else if (name == "farrate") {
        return "farrate:" + QString::number(watch.format().rate);
    } else if (name == "other") {
        return "other:" + OtherDescriptors();
    } else if (name == "echo") {
        // One frame to the far end, timed until its echo is back whole.
        const QByteArray frame = QByteArray::fromHex("aa550c010203040506070809");
        QElapsedTimer clock;
        clock.start();
        port.write(frame);
        QByteArray back;
        // Stops once as many bytes as were sent are back, or after 2 s with nothing new.
        while (back.size() < frame.size() && port.waitForReadyRead(2000))
            back += port.readAll();
        // A short or altered echo counts as lost; otherwise the answer is the milliseconds from
        // write to full echo.
        return back == frame ? "echo:" + QString::number(clock.elapsed()) : "echo:lost";
    } else {
        return "unknown:" + step;
    }
    // Acting steps that succeed answer nothing, so only reads and failures appear in the joined
    // line.
    return ok ? QString() : name + ":fail";
}

int Probe(const QString &path, const QStringList &steps)
{
    // Declared before the port, so its open comes before the port's own.
    const FakeSerial::LineWatch watch(path.toLocal8Bit().constData());
    QSerialPort port(path);
    if (!port.open(QIODevice::ReadWrite)) {
        // A probe that cannot open the port prints only "open:fail" and exits with 1.
        printf("open:fail\n");
        return 1;
    }
    QStringList answers;
    for (const QString &step : steps) {
        const QString answer = Step(port, path, watch, step);
        if (!answer.isEmpty())
            answers << answer;
    }
    // All answers go out as one space-separated line on stdout, the form the expected strings
    // take.
    printf("%s\n", qPrintable(answers.join(' ')));
    return 0;
}

} // namespace

class tst_FakeSerial : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void port_data();
    void port();
    void farEndDelaysEcho_data();
    void farEndDelaysEcho();
    void wireTime_data();
    void wireTime();

private:
    QString RunProbe(const QString &path, const QStringList &env, const QStringList &steps);

    // Holds the control files of every run.
    QTemporaryDir dir;
    // Numbers the control files so that each run gets its own.
    int runs = 0;
    // What a pty and other descriptors answer without the library.
    QHash<QString, QString> plain;
};

QString tst_FakeSerial::RunProbe(const QString &path, const QStringList &env,
                                 const QStringList &steps)
{
    // The nth run gets "controln" in the temporary directory, so lines appended by one row are not
    // in the next row's file.
    return RunPreloadedProbe(FAKESERIAL_LIBRARY, dir.filePath(QString("control%1").arg(++runs)),
                             path, env, steps);
}

void tst_FakeSerial::initTestCase()
{
    QVERIFY(dir.isValid());
    PtyLoopback pty;
    QVERIFY(pty.isValid());
    // Opened in this process, without the library, to learn what a plain pty answers.
    const int slave = open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    QVERIFY(slave >= 0);
    // A pty has neither modem lines nor counters: the library's modes for
    // "none" must fail in the same way.
    plain["{tiocmget}"] = "tiocmget:" + TiocmGet(slave);
    plain["{icount}"] = "icount:" + Counters(slave);
    close(slave);
    // The "none" rows depend on a bare pty failing both calls with ENOTTY.
    QCOMPARE(plain["{tiocmget}"], QString("tiocmget:ENOTTY"));
    QCOMPARE(plain["{icount}"], QString("icount:ENOTTY"));
    // Recorded without the library for the "other descriptors untouched" row.
    plain["{other}"] = "other:" + OtherDescriptors();
}

void tst_FakeSerial::port_data()
{
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("expected");

    // The default wires plus dtr-ri, so RI follows DTR as well.
    const QString allWires = "FAKESERIAL_LINES=rts-cts,dtr-dsr,dtr-dcd,dtr-ri";
    // Modem lines.
    QTest::newRow("plug follows RTS and DTR")
        << QStringList{} << QStringList{"rts=1", "dtr=1", "pins", "rts=0", "pins", "dtr=0", "pins"}
        << "pins:RTS,CTS,DTR,DSR,DCD pins:DTR,DSR,DCD pins:-";
    // RI rises and falls once but ends as rng=1: only its trailing edge is counted.
    QTest::newRow("RI wired to DTR, its trailing edge counted")
        << QStringList{allWires} << QStringList{"rts=0", "dtr=1", "pins", "dtr=0", "pins", "icount"}
        << "pins:DTR,DSR,DCD,RI pins:- icount:cts=1,dsr=1,rng=1,dcd=1";
    // RTS is high, yet CTS is missing from the pins.
    QTest::newRow("broken CTS stuck low")
        << QStringList{"FAKESERIAL_BROKEN=cts"} << QStringList{"rts=1", "dtr=1", "pins"}
        << "pins:RTS,DTR,DSR,DCD";
    // Both outputs are low, yet DCD reads high.
    QTest::newRow("broken DCD stuck high") << QStringList{"FAKESERIAL_BROKEN=dcd:high"}
                                           << QStringList{"rts=0", "dtr=0", "pins"} << "pins:DCD";
    // Only RTS-CTS is wired: DTR is high but DSR and DCD stay low.
    QTest::newRow("DTR wires absent")
        << QStringList{"FAKESERIAL_LINES=rts-cts"} << QStringList{"rts=1", "dtr=1", "pins"}
        << "pins:RTS,CTS,DTR";
    // The control line breaks CTS while RTS is high; its fall is counted as cts=1.
    QTest::newRow("wire breaks under way")
        << QStringList{}
        << QStringList{"rts=1", "pins", "control:FAKESERIAL_BROKEN=cts", "pins", "icount"}
        << "pins:RTS,CTS,DTR,DSR,DCD pins:RTS,DTR,DSR,DCD icount:cts=1";
    // setRequestToSend and pinoutSignals fail, and the raw TIOCMGET must match the plain pty's
    // answer.
    QTest::newRow("no lines fails as a pty does")
        << QStringList{"FAKESERIAL_NOLINES=1"} << QStringList{"rts=1", "pins", "tiocmget"}
        << "rts:fail pins:error {tiocmget}";
    // Counters.
    QTest::newRow("counters move on request")
        << QStringList{}
        << QStringList{"icount",
                       "control:overrun +1",
                       "icount",
                       "control:overrun +1",
                       "control:frame 5",
                       "control:{port} parity +2",
                       "control:/dev/pts/999999 brk +1",
                       "icount"}
        << "icount:- icount:overrun=1 icount:frame=5,overrun=2,parity=2";
    // "{icount}" becomes the plain pty's "icount:ENOTTY" before the comparison.
    QTest::newRow("no counters fails as a pty does")
        << QStringList{"FAKESERIAL_NOCOUNTERS=1"} << QStringList{"icount"} << "{icount}";
    // Break.
    QTest::newRow("break comes back as a zero byte")
        << QStringList{} << QStringList{"break", "read", "icount"} << "read:00 icount:brk=1";
    // The break bytes arrive marked, and brk still counts one.
    QTest::newRow("tcsendbreak under PARMRK comes back marked")
        << QStringList{} << QStringList{"parmrk", "sendbreak", "read", "icount"}
        << "read:ff0000 icount:brk=1";
    // Nothing is read, but brk still counts one.
    QTest::newRow("break byte off")
        << QStringList{"FAKESERIAL_BREAK_BYTE=0"} << QStringList{"break", "read", "icount"}
        << "read:- icount:brk=1";
    // Neither a byte nor a count: the break never comes back.
    QTest::newRow("break lost") << QStringList{"FAKESERIAL_NOBREAK=1"}
                                << QStringList{"break", "read", "icount"} << "read:- icount:-";
    // Line speed, as the port and as the far end read it.
    QTest::newRow("standard rate")
        << QStringList{} << QStringList{"baud=1200", "rate", "farrate"} << "rate:1200 farrate:1200";
    // 250000 has no B constant, so it travels as a BOTHER rate and both descriptors still read
    // 250000.
    QTest::newRow("custom rate") << QStringList{} << QStringList{"baud=250000", "rate", "farrate"}
                                 << "rate:250000 farrate:250000";
    // 1200 is rounded as well, though it is a standard rate.
    QTest::newRow("rate rounded") << QStringList{"FAKESERIAL_ROUND_BAUD=250000:250312,1200:1190"}
                                  << QStringList{"baud=250000", "rate", "farrate", "baud=1200",
                                                 "rate"}
                                  << "rate:250312 farrate:250312 rate:1190";
    // From a rate of 57600 or more, Qt passes through B4000000 on its way to a
    // standard rate: a port that refuses 3000000 refuses that one too.
    QTest::newRow("rate refused keeps the old one")
        << QStringList{"FAKESERIAL_REFUSE_BAUD=3000000,4000000,250000"}
        << QStringList{"baud=115200", "baud=3000000", "rate", "baud=250000", "farrate"}
        << "rate:115200 farrate:115200";
    // The rule arrives through the control file before baud=9600, so it applies to that change.
    QTest::newRow("rate rule set under way")
        << QStringList{}
        << QStringList{"control:FAKESERIAL_ROUND_BAUD=9600:9615", "baud=9600", "rate"}
        << "rate:9615";
    // The UART's internal loopback.
    QTest::newRow("loopback mode: the UART's wiring, the data back")
        << QStringList{"FAKESERIAL_LINES="}
        << QStringList{"loopbit",     "loop=1", "loopbit", "rts=1", "dtr=0", "pins",
                       "send=ff0102", "read",   "rts=0",   "dtr=1", "pins",  "loop=0",
                       "loopbit",     "pins",   "send=03", "read"}
        << "loopbit:0 loopbit:1 pins:RTS,CTS,DCD read:ff0102 pins:DTR,DSR,DCD loopbit:0 pins:DTR "
           "read:-";
    // The bit reads back clear and the byte sent does not return.
    QTest::newRow("loopback bit ignored")
        << QStringList{"FAKESERIAL_LOOP=ignored"}
        << QStringList{"loop=1", "loopbit", "send=01", "read"} << "loopbit:0 read:-";
    // The bit reads back set, but the byte goes out instead of returning.
    QTest::newRow("loopback bit kept, data not looped")
        << QStringList{"FAKESERIAL_LOOP=no-data"}
        << QStringList{"loop=1", "loopbit", "send=01", "read"} << "loopbit:1 read:-";
    // The port starts with the bit set and clears it like any other.
    QTest::newRow("loopback mode left set")
        << QStringList{"FAKESERIAL_LOOP_SET=1"} << QStringList{"loopbit", "loop=0", "loopbit"}
        << "loopbit:1 loopbit:0";
    // Without modem lines, setting the loopback bit fails as well.
    QTest::newRow("no lines, no loopback")
        << QStringList{"FAKESERIAL_NOLINES=1"} << QStringList{"loop=1"} << "loop:fail";
    // Serial info.
    QTest::newRow("no serial info, as a pty")
        << QStringList{} << QStringList{"serial"} << "serial:ENOTTY";
    // 921600 is above baud_base 115200, so no divisor of 1 or more reaches it and the port stays
    // at 57600; type 4 is the kernel's number for a 16550A.
    QTest::newRow("16550A, base 115200, keeps its rates")
        << QStringList{"FAKESERIAL_SERIAL=16550a:115200"}
        << QStringList{"serial", "baud=57600", "rate", "baud=921600", "rate", "baud=80000", "rate"}
        << "serial:type=4,base=115200,cust=0,div=0 rate:57600 rate:57600 rate:80000";
    // Qt clears spd_cust before it sets a standard rate, as on opening.
    QTest::newRow("spd_cust cleared by Qt")
        << QStringList{"FAKESERIAL_SERIAL=16550a:115200:cust=12"}
        << QStringList{"serial", "control:FAKESERIAL_SERIAL=16550a:115200:cust=12", "serial"}
        << "serial:type=4,base=115200,cust=0,div=0 serial:type=4,base=115200,cust=1,div=12";
    // Everything else.
    QTest::newRow("other descriptors untouched")
        << QStringList{allWires, "FAKESERIAL_REFUSE_BAUD=0", "FAKESERIAL_ROUND_BAUD=38400:1"}
        << QStringList{"other"} << "{other}";
}

void tst_FakeSerial::port()
{
    QFETCH(QStringList, env);
    QFETCH(QStringList, steps);
    QFETCH(QString, expected);
    // Placeholders such as "{tiocmget}", "{icount}" and "{other}" are replaced by what
    // initTestCase recorded without the library.
    for (auto it = plain.constBegin(); it != plain.constEnd(); ++it)
        expected.replace(it.key(), it.value());

    // A fresh pty for each row, so no row sees another row's termios or counters.
    PtyLoopback pty;
    QVERIFY(pty.isValid());
    QCOMPARE(RunProbe(pty.slavePath(), env, steps), expected);
}

void tst_FakeSerial::farEndDelaysEcho_data()
{
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<int>("minMs");

    // 12 bytes of 10 bits each at 1200 and 600 bits/s.
    QTest::newRow("1200") << QStringList{} << 100;
    // 12 bytes × 10 bits = 120 bits, which take 120/600 s = 200 ms.
    QTest::newRow("1200 rounded to 600") << QStringList{"FAKESERIAL_ROUND_BAUD=1200:600"} << 200;
}

void tst_FakeSerial::farEndDelaysEcho()
{
    QFETCH(QStringList, env);
    QFETCH(int, minMs);

    PtyLoopback pty;
    QVERIFY(pty.isValid());
    // LineWatch cannot be copied, so a shared_ptr lets the responder keep it alive for as long as
    // the pty holds the lambda.
    auto watch = std::make_shared<FakeSerial::LineWatch>(pty.slavePath().toLocal8Bit().constData());
    QVERIFY(watch->isValid());
    pty.setResponder([watch](int, const QByteArray &frame) {
        PtyLoopback::Reply reply = PtyLoopback::echo(frame);
        // At 1200 8N1, 12 × 10 × 1,000,000 / 1200 = 100,000 µs, so the echo waits 100 ms.
        reply.delayMs = watch->echoDelayMs(frame.size());
        return reply;
    });
    const QString answer = RunProbe(pty.slavePath(), env, {"baud=1200", "echo"});
    // Only a lower bound is checked: the echo may be slower, never faster.
    QVERIFY2(answer.startsWith("echo:") && answer.mid(5).toInt() >= minMs, qPrintable(answer));
}

void tst_FakeSerial::wireTime_data()
{
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<long long>("expectedUs");

    // One byte at 8N1 is 10 bits: 10,000,000 / 9600 = 1041.67 µs, rounded up to 1042.
    QTest::newRow("9600 8N1, one byte") << int(B9600) << int(CS8) << 1 << 1042LL;
    // 12 × 10 × 1,000,000 / 115200 = 1041.67, rounded up to 1042.
    QTest::newRow("115200 8N1, 12 bytes") << int(B115200) << int(CS8) << 12 << 1042LL;
    // 8N2 is 1 + 8 + 2 = 11 bits: 11,000,000 / 300 = 36666.67, rounded up to 36667.
    QTest::newRow("300 8N2, one byte") << int(B300) << int(CS8 | CSTOPB) << 1 << 36667LL;
    // 3 × 11 × 1,000,000 / 1200 = 27500 exactly, with nothing to round.
    QTest::newRow("1200 8N2, 3 bytes") << int(B1200) << int(CS8 | CSTOPB) << 3 << 27500LL;
}

// The far end's helper reads the slave's termios through the master.
void tst_FakeSerial::wireTime()
{
    QFETCH(int, speed);
    QFETCH(int, frame);
    QFETCH(int, bytes);
    QFETCH(long long, expectedUs);

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave cannot be opened until the master has been granted and unlocked.
    QVERIFY(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    QVERIFY(slave >= 0);
    termios tio{};
    QCOMPARE(tcgetattr(slave, &tio), 0);
    // cfmakeraw sets CS8 and clears PARENB; clearing CSTOPB next leaves the row's frame alone to
    // decide the stop bits.
    cfmakeraw(&tio);
    tio.c_cflag &= ~CSTOPB; // a pty keeps CS8 without parity whatever it is told
    tio.c_cflag |= static_cast<tcflag_t>(frame);
    // cfsetspeed sets both directions, so the output rate FormatOf reads is the row's speed.
    cfsetspeed(&tio, static_cast<speed_t>(speed));
    QCOMPARE(tcsetattr(slave, TCSANOW, &tio), 0);
    // Read while the slave is still open, so its termios is still there to be asked.
    const FakeSerial::LineFormat format = FakeSerial::FormatOf(master);
    close(slave);
    close(master);
    QCOMPARE(FakeSerial::WireTimeUs(bytes, format), expectedUs);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Run as "--probe PATH STEP..." it becomes the preloaded child; mid(3) drops the program, the
    // flag and the path.
    if (argc >= 3 && qstrcmp(argv[1], "--probe") == 0)
        return Probe(QString::fromLocal8Bit(argv[2]), app.arguments().mid(3));
    // Without the probe flag, the run is an ordinary test run.
    tst_FakeSerial test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_FakeSerial.moc"
