// The program itself, on the guest kernel's own 8250 driver: a QEMU guest
// with 16550 UARTs whose far ends the test plays through QEMU's chardevs.
//   ttyS0  the guest's console (the bench's turn-taking; never checked)
//   ttyS1  echo far end on the host (TelnetEcho): jumper or faulty line
//   ttyS2  nothing on its far end (a null chardev): for the UART's own loop
//   ttyS3  one end of a null-modem cable relayed on the host (SocketCable)
//   ttyS4  the cable's other end, on a PCI serial card
// One boot runs every row of every table, each when its test function asks
// for it. Adding a row is adding a line to a table.

#include "JUnitSchema.h"
#include "SocketCable.h"
#include "Spin.h"
#include "TelnetEcho.h"
#include "VmGuest.h"

#include <QCollator>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

namespace {

using Fault = TelnetEcho::Fault;

// A case's bound: every case ends within seconds even under emulation.
constexpr int CaseMs = 60000;

// The far end's part in a row: which fault, at which block.
struct FarEnd
{
    Fault fault = Fault::Clean;
    int block = 0;
    int delayMs = 0;
};

// A row on one port: the shell commands the guest runs in the case's folder
// (comport-check is on its PATH), and what must come of them.
struct CheckRow
{
    const char *name;
    QString commands;
    FarEnd farEnd;
    int status;
    QStringList lines; // each matches a whole line of the output (stdout, then stderr)
    QStringList stty;  // each matches somewhere in stty.txt, which the commands write
    int breaks;        // the break counter of ttyS1 over the case
    // Each among what QEMU's UARTs were set to during the case, "rate parity
    // data stop": the rate comes from the divisor the driver wrote.
    QStringList uart = {};
};

const QString Check = QStringLiteral("comport-check --port /dev/ttyS1 ");
// Reads the line's settings as the driver holds them while the check runs:
// once ttyS1's tx counter has moved (blocks flow, so the settings are made).
QString WithStty(const QString &options)
{
    return Check + QStringLiteral("--seconds 4 ") + options +
           QStringLiteral(" & sent() { sed -n 's/^1:.* tx:\\([0-9]*\\).*/\\1/p' "
                          "/proc/tty/driver/serial; }; t=$(sent); n=0; "
                          "while [ \"$(sent)\" = \"$t\" ] && [ $n -lt 300 ]; do "
                          "sleep 0.1; n=$((n + 1)); done; "
                          "stty -a -F /dev/ttyS1 > stty.txt; wait $!");
}

const QVector<CheckRow> &CheckRows()
{
    static const QVector<CheckRow> rows{
        {"plain check on the echo UART",
         Check + "--blocks 40",
         {},
         0,
         {"port: /dev/ttyS1", "line: 115200 8N1, read back 115200 bit/s, reply time-out 2000 ms",
          "blocks sent: 40, verified: 40",
          "driver counters: frame 0, overrun 0, parity 0, break 0, buffer overrun 0, rx \\d+, tx "
          "\\d+; line changes: cts 0, dsr 0, dcd 0, ri 0",
          "PASS"},
         {},
         0,
         {"115200 N 8 1"}},
        {"damaged reply",
         Check + "--blocks 40",
         {Fault::Damage, 7},
         1,
         {"fault crc at block 7, .*", "blocks sent: 7, verified: 6", "FAIL: crc at block 7"},
         {},
         0},
        {"dropped reply",
         Check + "--blocks 40",
         {Fault::Drop, 5},
         1,
         {"fault no_reply at block 5, .*", "FAIL: no_reply at block 5"},
         {},
         0},
        // How much of the copy is counted depends on how the driver's reads
        // fall: the whole 32 bytes or the part that came with the reply.
        {"doubled reply",
         Check + "--blocks 40",
         {Fault::Double, 4},
         1,
         {"fault extra at block 4, .*: the block came back with \\d+ bytes too many; sent .*",
          "FAIL: extra at block 4"},
         {},
         0},
        // The late reply (one frame of 32 bytes) is read after the check,
        // waiting up to 5 s for it.
        {"reply later than the time-out",
         Check + "--blocks 40; s=$?; stty -F /dev/ttyS1 raw -echo clocal min 0 time 50; "
                 "echo \"late reply: $(head -c 32 /dev/ttyS1 | wc -c) bytes\"; exit $s",
         {Fault::Delay, 3, 3500},
         1,
         {"fault no_reply at block 3, .*", "FAIL: no_reply at block 3", "late reply: 32 bytes"},
         {},
         0},
        {"damaged reply, --keep-going",
         Check + "--blocks 20 --keep-going",
         {Fault::Damage, 5},
         1,
         {"fault crc at block 5, .*", "blocks sent: 20, verified: 19",
          "faults: crc 1, data 0, command 0, no_reply 0, out_of_step 0, extra 0",
          "FAIL: crc at block 5"},
         {},
         0},
        {"break in a reply",
         Check + "--blocks 40",
         {Fault::Break, 6},
         1,
         {"fault \\w+ at block 6, .*break \\+1.*", "FAIL: \\w+ at block 6"},
         {},
         1},
        // The driver reports the rate asked for whatever divisor it took:
        // the divisor of the UART's base decides.
        {"57600 bit/s, a divisor of the UART's base",
         Check + "--blocks 20 --baud 57600",
         {},
         0,
         {"line: 57600 8N1, read back 57600 bit/s, .*",
          "rate on the wire: divisor 2 of base 115200: 57600 bit/s, as asked for", "PASS"},
         {},
         0,
         {"57600 N 8 1"}},
        // The UART runs at the rate its divisor gives, as QEMU shows it, while
        // the driver reads back the rate asked for.
        {"56000 bit/s, divisor 2 beyond the tolerance",
         Check + "--blocks 10 --baud 56000",
         {},
         2,
         {"comport-check: the UART of /dev/ttyS1 cannot run at 56000 bit/s \\(divisor 2 of base "
          "115200: 57600 bit/s, 2.9 % above the 56000 asked for\\)"},
         {},
         0,
         {"57600 N 8 1"}},
        {"80000 bit/s, read back as asked, runs at 115200",
         Check + "--blocks 10 --baud 80000",
         {},
         2,
         {"comport-check: the UART of /dev/ttyS1 cannot run at 80000 bit/s \\(divisor 1 of base "
          "115200: 115200 bit/s, 44 % above the 80000 asked for\\)"},
         {},
         0,
         {"115200 N 8 1"}},
        // Above the base the driver keeps the rate it had.
        {"921600 bit/s, above the UART's base",
         Check + "--blocks 10 --baud 921600",
         {},
         2,
         {"comport-check: the UART of /dev/ttyS1 cannot run at 921600 bit/s \\(divisor \\d+ of "
          "base "
          "115200: \\d+ bit/s, \\d+ % below the 921600 asked for\\)"},
         {},
         0},
        {"9600 bit/s",
         Check + "--blocks 10 --baud 9600",
         {},
         0,
         {"line: 9600 8N1, .*", "PASS"},
         {},
         0},
        // Divisor 13 of the 115200 base: 8862 bit/s, 1.5 % below, within the tolerance.
        {"9000 bit/s, rounded within the tolerance",
         Check + "--blocks 10 --baud 9000",
         {},
         0,
         {"line: 9000 8N1, .*",
          "rate on the wire: divisor 13 of base 115200: 8862 bit/s, 1.5 % below the 9000 asked for",
          "PASS"},
         {},
         0,
         {"8861 N 8 1"}},
        {"230400 bit/s, above the UART's base",
         Check + "--blocks 10 --baud 230400",
         {},
         2,
         {"comport-check: the UART of /dev/ttyS1 cannot run at 230400 bit/s \\(divisor \\d+ of "
          "base "
          "115200: \\d+ bit/s, \\d+ % below the 230400 asked for\\)"},
         {},
         0},
        {"even parity, two stop bits, RTS/CTS",
         WithStty("--parity even --stop-bits 2 --flow rts-cts"),
         {},
         0,
         {"line: 115200 8E2 rts-cts, .*", "PASS"},
         {" cs8 ", " parenb ", " -parodd ", " cstopb ", " crtscts ", " -cmspar "},
         0,
         {"115200 E 8 2"}},
        {"odd parity",
         WithStty("--parity odd"),
         {},
         0,
         {"line: 115200 8O1, .*", "PASS"},
         {" parenb ", " parodd ", " -cmspar ", " -cstopb ", " -crtscts "},
         0,
         {"115200 O 8 1"}},
        // QEMU's view of the line leaves out the stick bit: mark parity shows
        // as odd and space as even.
        {"mark parity",
         WithStty("--parity mark"),
         {},
         0,
         {"line: 115200 8M1, .*", "PASS"},
         {" parenb ", " parodd ", " cmspar "},
         0,
         {"115200 O 8 1"}},
        {"space parity",
         WithStty("--parity space"),
         {},
         0,
         {"line: 115200 8S1, .*", "PASS"},
         {" parenb ", " -parodd ", " cmspar "},
         0,
         {"115200 E 8 1"}},
        // QEMU's UART reads CTS, DSR and DCD high whatever the far end does,
        // and a break the guest sends reaches no chardev.
        {"--lines on a line without handshake wires",
         Check + "--lines",
         {},
         2,
         {"lines: no handshake loop found: no input follows RTS or DTR; .*; break does not come "
          "back",
          "FAIL: the lines could not be checked"},
         {},
         0},
        {"no plug on the UART",
         "comport-check --port /dev/ttyS2 --blocks 5",
         {},
         1,
         {"FAIL: no_reply at block 1"},
         {},
         0},
        // The same UART checked through its own loop.
        {"--internal-loopback",
         "comport-check --port /dev/ttyS2 --internal-loopback --blocks 40",
         {},
         0,
         {"loopback: the UART's internal loop, no plug",
          "rate on the wire: divisor 1 of base 115200: 115200 bit/s, as asked for",
          "blocks sent: 40, verified: 40", "PASS"},
         {},
         0},
        // DCD follows OUT2 in the loop, and QEMU's loop carries no break.
        {"--internal-loopback with --lines",
         "comport-check --port /dev/ttyS2 --internal-loopback --lines --blocks 20",
         {},
         0,
         {"lines: handshake lines pass on the UART's internal loop: CTS follows RTS, DSR follows "
          "DTR; DCD and RI not driven .*",
          "blocks sent: 20, verified: 20", "PASS"},
         {},
         0},
        // The stream on the kernel's driver: 300 blocks of 255 bytes back to
        // back, every byte the UART sent reached the far end and came back.
        // QEMU's UART towards a socket has no line timing: the rate the
        // stream measures follows the host's load (above 115200 on a quiet
        // host, below it on a busy one), so only its line is required.
        {"--stream on the echo UART",
         Check + "--stream --blocks 300",
         {},
         0,
         {"stream: blocks of 255 bytes, at most \\d+ bytes in flight",
          "verified: 300 blocks, 76500 bytes, \\d+ bytes/s",
          "stream faults: lost 0, doubled 0, out_of_order 0, damaged 0, stray 0, stall 0",
          "driver counters: frame 0, overrun 0, parity 0, break 0, buffer overrun 0, rx 76500, "
          "tx 76500; .*",
          "line rate measured: \\d+ bit/s while full, 115200 asked for", "PASS"},
         {},
         0,
         {"115200 N 8 1"}},
        // The far end counts frames from 1: its frame 101 is block 100, the
        // 25500th byte of the stream.
        {"--stream, a block dropped",
         Check + "--stream --blocks 300",
         {Fault::Drop, 101},
         1,
         {"fault lost at block 100, byte 25500, .*: 1 block.*",
          "stream faults: lost 1, doubled 0, out_of_order 0, damaged 0, stray 0, stall 0",
          "FAIL: lost at block 100"},
         {},
         0},
        {"--stream, a block doubled",
         Check + "--stream --blocks 300",
         {Fault::Double, 101},
         1,
         {"fault doubled at block 100, byte 25755, .*",
          "stream faults: lost 0, doubled 1, out_of_order 0, damaged 0, stray 0, stall 0",
          "FAIL: doubled at block 100"},
         {},
         0},
        {"--stream, a block damaged",
         Check + "--stream --blocks 300",
         {Fault::Damage, 101},
         1,
         {"fault damaged at block 100, byte 25500, .*; bit 4 of byte 127 flipped.*",
          "stream faults: lost 0, doubled 0, out_of_order 0, damaged 1, stray 0, stall 0",
          "FAIL: damaged at block 100"},
         {},
         0},
        // The cable's other end echoes in the same process; check() compares
        // the four counters of ttyS3 and ttyS4.
        {"--stream over the cable",
         "comport-check --port /dev/ttyS3 --echo /dev/ttyS4 --stream --blocks 200",
         {},
         0,
         {"port: /dev/ttyS3", "verified: 200 blocks, 51000 bytes, \\d+ bytes/s",
          "echo /dev/ttyS4: 51000 bytes echoed", "PASS"},
         {},
         0},
        {"--stream on the internal loop",
         "comport-check --port /dev/ttyS2 --internal-loopback --stream --blocks 300",
         {},
         0,
         {"loopback: the UART's internal loop, no plug",
          "verified: 300 blocks, 76500 bytes, \\d+ bytes/s",
          "driver counters: frame 0, overrun 0, parity 0, break 0, buffer overrun 0, rx 76500, "
          "tx 76500; .*",
          "line rate measured: \\d+ bit/s while full, 115200 asked for", "PASS"},
         {},
         0},
        // The 8250 keeps the mode after its port closes: the next plain check
        // must not pass through it.
        {"internal loop left set by a killed run",
         "comport-check --port /dev/ttyS2 --internal-loopback --seconds 60 & sleep 4; "
         "kill -9 $!; wait; comport-check --port /dev/ttyS2 --blocks 5",
         {},
         1,
         {"warning: /dev/ttyS2 was in the UART's internal loopback mode \\(left by "
          "a run that was killed\\?\\), which passes without a plug; it is cleared, and the check "
          "goes through the connector",
          "loopback: through the connector", "FAIL: no_reply at block 1"},
         {},
         0},
    };
    return rows;
}

// Several ports in one run: the echo UART, and the cable with the
// program's own echo at its other end; a JUnit report beside.
struct CableRow
{
    const char *name;
    FarEnd farEnd;
    int status;
    QString verdict;
    QString ttyS1Failure; // the JUnit failure type of ttyS1's case, empty for none
};

const QString CableCommands =
    QStringLiteral("comport-check --port /dev/ttyS1 --port /dev/ttyS3 --echo /dev/ttyS4 "
                   "--blocks 60 --junit junit.xml");

const QVector<CableRow> &CableRows()
{
    static const QVector<CableRow> rows{
        {"two ports and the cable's echo", {}, 0, "PASS: 2 of 2 ports passed", QString()},
        {"a fault on one of two ports",
         {Fault::Damage, 9},
         1,
         "FAIL: 1 of 2 ports passed, 1 faulty",
         "crc"},
    };
    return rows;
}

// Ctrl+C typed on the guest's terminal, whose foreground the program is.
struct InterruptRow
{
    const char *name;
    FarEnd farEnd;
    int typeAfterFrames; // Ctrl+C once the far end has seen that many frames
    int status;
    QStringList lines;
};

const QString InterruptCommands =
    QStringLiteral("setsid -c comport-check --port /dev/ttyS1 --report report.json < /dev/ttyS0");

const QVector<InterruptRow> &InterruptRows()
{
    static const QVector<InterruptRow> rows{
        {"Ctrl+C", {}, 30, 0, {"blocks sent: (\\d+), verified: \\1", "PASS"}},
        {"Ctrl+C while a reply is awaited",
         {Fault::Drop, 25},
         25,
         1,
         {"blocks sent: 25, verified: 24", "FAIL: no_reply at block 25"}},
    };
    return rows;
}

// The guest's case names: no spaces, unique.
QString CaseId(const char *table, int row)
{
    return QStringLiteral("%1-%2").arg(QLatin1String(table)).arg(row, 2, 10, QLatin1Char('0'));
}

// The highest kernel in /boot with its modules beside.
QString KernelVersion()
{
    QStringList versions;
    const QStringList images =
        QDir(QStringLiteral("/boot")).entryList({QStringLiteral("vmlinuz-*")}, QDir::Files);
    for (const QString &image : images) {
        const QString version = image.mid(int(qstrlen("vmlinuz-")));
        if (QFile::exists(QStringLiteral("/lib/modules/%1/modules.dep").arg(version)) &&
            QFileInfo(QStringLiteral("/boot/") + image).isReadable())
            versions << version;
    }
    QCollator numbers;
    numbers.setNumericMode(true);
    std::sort(versions.begin(), versions.end(), numbers);
    return versions.isEmpty() ? QString() : versions.last();
}

// One port's counters in /proc/tty/driver/serial: "1: uart:16550A ... tx:5 rx:5 brk:1".
qint64 Counter(const QString &serial, int port, const QString &name)
{
    const QRegularExpression line(QStringLiteral("^%1: .*$").arg(port),
                                  QRegularExpression::MultilineOption);
    const QString text = line.match(serial).captured(0);
    const QRegularExpression field(QStringLiteral(" %1:(\\d+)").arg(name));
    const QRegularExpressionMatch m = field.match(text);
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

qint64 CounterDelta(const VmGuest::Result &r, int port, const QString &name)
{
    return Counter(r.serialAfter, port, name) - Counter(r.serialBefore, port, name);
}

QStringList Lines(const VmGuest::Result &r)
{
    return r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts) +
           r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString Describe(const VmGuest::Result &r)
{
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3").arg(r.status).arg(r.out, r.err);
}

// Every pattern matches a whole line of the output; false names the first that does not.
bool MatchLines(const QStringList &lines, const QStringList &patterns, QString &missing)
{
    for (const QString &pattern : patterns) {
        const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
        if (std::none_of(lines.begin(), lines.end(),
                         [&](const QString &l) { return re.match(l).hasMatch(); })) {
            missing = pattern;
            return false;
        }
    }
    return true;
}

} // namespace

class tst_VirtualBench : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void check_data();
    void check();
    void cable_data();
    void cable();
    void interrupt_data();
    void interrupt();

private:
    // Lets the guest run the case, with the far end set first; false with
    // the bench's own failure in why. whileRunning is called every 50 ms meanwhile.
    bool Run(const QString &id, const FarEnd &farEnd, VmGuest::Result &result, QString &why,
             const std::function<void()> &whileRunning = {});
    // The UART's counters agree with what its far end saw.
    void CheckEchoCounters(const VmGuest::Result &r, int breaks);

    QTemporaryDir sockets;
    std::unique_ptr<VmGuest> guest;
    std::unique_ptr<TelnetEcho> echo;
    std::unique_ptr<SocketCable> nullModem;
    QElapsedTimer wall;
};

void tst_VirtualBench::initTestCase()
{
    wall.start();
    QVERIFY(sockets.isValid());
    const QString version = KernelVersion();
    if (version.isEmpty())
        QFAIL("the virtual bench did not boot: no kernel in /boot with its modules in "
              "/lib/modules (package linux-image-amd64)");

    // The guest's root, rebuilt only when the program or a part changed.
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start(QStringLiteral("sh"),
               {QStringLiteral(VM_MAKE_INITRAMFS), QStringLiteral(COMPORT_CHECK_BINARY), version,
                QStringLiteral(VM_INITRAMFS)});
    const bool made = make.waitForFinished(180000) && make.exitStatus() == QProcess::NormalExit &&
                      make.exitCode() == 0;
    if (!made)
        QFAIL(qPrintable(QStringLiteral("the virtual bench did not boot: its initramfs could not "
                                        "be made: %1")
                             .arg(QString::fromLocal8Bit(make.readAll()))));
    qInfo("initramfs ready after %lld ms", wall.elapsed());

    const QString echoPath = sockets.filePath(QStringLiteral("echo"));
    const QString cableA = sockets.filePath(QStringLiteral("cable-a"));
    const QString cableB = sockets.filePath(QStringLiteral("cable-b"));
    guest = std::make_unique<VmGuest>(QStringLiteral("/boot/vmlinuz-") + version,
                                      QStringLiteral(VM_INITRAMFS), QStringLiteral(VM_SHARE));
    guest->SetPorts({
        "-chardev",
        QStringLiteral("socket,id=echo,path=%1,server=on,wait=off,telnet=on").arg(echoPath),
        "-serial",
        "chardev:echo",
        "-chardev",
        "null,id=loop",
        "-serial",
        "chardev:loop",
        "-chardev",
        QStringLiteral("socket,id=cablea,path=%1,server=on,wait=off").arg(cableA),
        "-serial",
        "chardev:cablea",
        "-chardev",
        QStringLiteral("socket,id=cableb,path=%1,server=on,wait=off").arg(cableB),
        "-device",
        "pci-serial,chardev=cableb",
    });
    for (int k = 0; k < CheckRows().size(); ++k)
        guest->AddCase(CaseId("check", k), CheckRows()[k].commands);
    for (int k = 0; k < CableRows().size(); ++k)
        guest->AddCase(CaseId("cable", k), CableCommands);
    for (int k = 0; k < InterruptRows().size(); ++k)
        guest->AddCase(CaseId("interrupt", k), InterruptCommands);
    echo = std::make_unique<TelnetEcho>(echoPath);
    nullModem = std::make_unique<SocketCable>(cableA, cableB);

    QString why;
    if (!guest->Boot(why))
        QFAIL(qPrintable(QStringLiteral("the virtual bench did not boot: ") + why));
    qInfo("guest up with -accel %s in %lld ms", qPrintable(guest->Accelerator()), guest->BootMs());
    QFile boot(QStringLiteral(VM_SHARE "/serial.boot"));
    QVERIFY(boot.open(QIODevice::ReadOnly));
    const QString serial = QString::fromUtf8(boot.readAll());
    for (int port = 1; port <= 4; ++port) {
        if (!serial.contains(QRegularExpression(QStringLiteral("^%1: uart:16550A ").arg(port),
                                                QRegularExpression::MultilineOption)))
            QFAIL(qPrintable(QStringLiteral("the virtual bench did not boot: the guest has no "
                                            "16550A at ttyS%1:\n%2")
                                 .arg(port)
                                 .arg(serial)));
    }
    if (!SpinUntil([this] { return echo->IsConnected() && nullModem->IsConnected(); }, 10000))
        QFAIL("the virtual bench did not boot: the far ends could not reach QEMU's chardevs");
}

void tst_VirtualBench::cleanupTestCase()
{
    if (guest && !guest->Finish(60000))
        qWarning("the guest did not power off by itself; killed");
    qInfo("virtual bench: %lld ms in all", wall.elapsed());
}

bool tst_VirtualBench::Run(const QString &id, const FarEnd &farEnd, VmGuest::Result &result,
                           QString &why, const std::function<void()> &whileRunning)
{
    if (!guest) {
        why = QStringLiteral("the virtual bench did not boot");
        return false;
    }
    echo->Arm(farEnd.fault, farEnd.block, farEnd.delayMs);
    if (!guest->RunCase(id, CaseMs)) {
        why = QStringLiteral("the virtual bench stopped before case %1; the console said:\n")
                  .arg(id) +
              guest->ConsoleTail();
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    bool done = false;
    while (!done && clock.elapsed() < CaseMs) {
        done = guest->WaitDone(id, 50);
        if (!done && whileRunning)
            whileRunning();
    }
    if (!done) {
        why = QStringLiteral("the virtual bench's case %1 did not end in %2 s; the console said:\n")
                  .arg(id)
                  .arg(CaseMs / 1000) +
              guest->ConsoleTail();
        return false;
    }
    result = guest->Collect(id);
    if (result.status < 0) {
        why = QStringLiteral("the virtual bench's case %1 left no exit status").arg(id);
        return false;
    }
    return true;
}

void tst_VirtualBench::CheckEchoCounters(const VmGuest::Result &r, int breaks)
{
    // The program's own figures (TIOCGICOUNT over its check) are the driver's.
    const QRegularExpression summary(
        QStringLiteral("^driver counters: frame 0, overrun 0, parity 0, break (\\d+), buffer "
                       "overrun 0, rx (\\d+), tx (\\d+)$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch own = summary.match(r.out);
    if (own.hasMatch() && !r.out.contains(QLatin1String("late reply"))) {
        QCOMPARE(own.captured(1).toLongLong(), CounterDelta(r, 1, QStringLiteral("brk")));
        QCOMPARE(own.captured(2).toLongLong(), CounterDelta(r, 1, QStringLiteral("rx")));
        QCOMPARE(own.captured(3).toLongLong(), CounterDelta(r, 1, QStringLiteral("tx")));
    }
    // Every byte the UART sent reached the far end, and every byte the far
    // end sent (a break is read as a byte too) reached the driver.
    const qint64 tx = CounterDelta(r, 1, QStringLiteral("tx"));
    SpinUntil([&] { return echo->BytesIn() >= tx; }, 3000);
    QCOMPARE(tx, echo->BytesIn());
    QCOMPARE(CounterDelta(r, 1, QStringLiteral("rx")), echo->BytesOut() + breaks);
    QCOMPARE(CounterDelta(r, 1, QStringLiteral("brk")), qint64(breaks));
}

void tst_VirtualBench::check_data()
{
    QTest::addColumn<int>("row");
    for (int k = 0; k < CheckRows().size(); ++k)
        QTest::newRow(CheckRows()[k].name) << k;
}

void tst_VirtualBench::check()
{
    QFETCH(int, row);
    const CheckRow &c = CheckRows()[row];
    VmGuest::Result r;
    QString why;
    if (!Run(CaseId("check", row), c.farEnd, r, why))
        QFAIL(qPrintable(why));

    // The verdict: the exit status and the lines.
    QString missing;
    const bool lines = MatchLines(Lines(r), c.lines, missing);
    const QString verdict =
        QStringLiteral("exit %1 for %2%3; %4")
            .arg(r.status)
            .arg(c.status)
            .arg(lines ? QString() : QStringLiteral(", no line matches \"%1\"").arg(missing),
                 Describe(r));
    QVERIFY2(r.status == c.status && lines, qPrintable(verdict));
    QStringList settings = r.uart;
    settings.removeDuplicates();
    for (const QString &setting : c.uart)
        QVERIFY2(settings.contains(setting),
                 qPrintable(QStringLiteral("the UART was never set to %1, only to: %2")
                                .arg(setting, settings.join(QStringLiteral(", ")))));
    if (!c.stty.isEmpty()) {
        QFile file(r.dir + QStringLiteral("/stty.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString stty =
            QLatin1Char(' ') + QString::fromUtf8(file.readAll()).simplified() + QLatin1Char(' ');
        for (const QString &flag : c.stty)
            QVERIFY2(stty.contains(flag),
                     qPrintable(QStringLiteral("\"%1\" not in: %2").arg(flag, stty)));
    }
    if (c.commands.contains(QLatin1String("/dev/ttyS1")))
        CheckEchoCounters(r, c.breaks);
    // The cable: what one UART sent the other took, and all came back.
    if (c.commands.contains(QLatin1String("--echo /dev/ttyS4"))) {
        const qint64 sent = CounterDelta(r, 3, QStringLiteral("tx"));
        QVERIFY(sent > 0);
        QCOMPARE(CounterDelta(r, 4, QStringLiteral("rx")), sent);
        QCOMPARE(CounterDelta(r, 4, QStringLiteral("tx")), sent);
        QCOMPARE(CounterDelta(r, 3, QStringLiteral("rx")), sent);
    }
}

void tst_VirtualBench::cable_data()
{
    QTest::addColumn<int>("row");
    for (int k = 0; k < CableRows().size(); ++k)
        QTest::newRow(CableRows()[k].name) << k;
}

void tst_VirtualBench::cable()
{
    QFETCH(int, row);
    const CableRow &c = CableRows()[row];
    const qint64 relayedBefore = nullModem->BytesAtoB() + nullModem->BytesBtoA();
    VmGuest::Result r;
    QString why;
    if (!Run(CaseId("cable", row), c.farEnd, r, why))
        QFAIL(qPrintable(why));

    QVERIFY2(r.status == c.status, qPrintable(Describe(r)));
    const QStringList lines = Lines(r);
    QString missing;
    // The echo counts what its UART sent back.
    const QString echoed = QStringLiteral("echo /dev/ttyS4: %1 bytes echoed")
                               .arg(CounterDelta(r, 4, QStringLiteral("tx")));
    QVERIFY2(MatchLines(lines,
                        {QRegularExpression::escape(c.verdict), QRegularExpression::escape(echoed),
                         "port: /dev/ttyS3"},
                        missing),
             qPrintable(QStringLiteral("no line matches \"%1\"; %2").arg(missing, Describe(r))));
    // The cable carried the check of ttyS3 both ways, and only through ttyS3 and ttyS4.
    const qint64 relayed = nullModem->BytesAtoB() + nullModem->BytesBtoA() - relayedBefore;
    QCOMPARE(relayed,
             CounterDelta(r, 3, QStringLiteral("tx")) + CounterDelta(r, 4, QStringLiteral("tx")));
    QVERIFY(CounterDelta(r, 3, QStringLiteral("rx")) > 0);
    QCOMPARE(CounterDelta(r, 3, QStringLiteral("rx")), CounterDelta(r, 4, QStringLiteral("tx")));

    QFile file(r.dir + QStringLiteral("/junit.xml"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(Describe(r)));
    const QByteArray xml = file.readAll();
    if (!Xmllint().isEmpty()) {
        QString messages;
        QVERIFY2(SchemaValid(xml, &messages), qPrintable(messages));
    }
    // Each testcase by its name, with the type of its failure or error.
    QMap<QString, QString> outcome;
    QXmlStreamReader reader(xml);
    QString current;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("testcase")) {
            current = reader.attributes().value(QLatin1String("name")).toString();
            outcome[current];
        } else if (reader.name() == QLatin1String("failure") ||
                   reader.name() == QLatin1String("error")) {
            outcome[current] = reader.name().toString() + QLatin1Char(' ') +
                               reader.attributes().value(QLatin1String("type")).toString();
        }
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(outcome.size(), 2);
    for (auto it = outcome.cbegin(); it != outcome.cend(); ++it) {
        const bool echoUart = it.key().contains(QLatin1String("ttyS1"));
        QVERIFY2(echoUart || it.key().contains(QLatin1String("ttyS3")), qPrintable(it.key()));
        const QString expected = echoUart && !c.ttyS1Failure.isEmpty()
                                     ? QStringLiteral("failure ") + c.ttyS1Failure
                                     : QString();
        QCOMPARE(it.value(), expected);
    }
}

void tst_VirtualBench::interrupt_data()
{
    QTest::addColumn<int>("row");
    for (int k = 0; k < InterruptRows().size(); ++k)
        QTest::newRow(InterruptRows()[k].name) << k;
}

void tst_VirtualBench::interrupt()
{
    QFETCH(int, row);
    const InterruptRow &c = InterruptRows()[row];
    bool typed = false;
    VmGuest::Result r;
    QString why;
    const bool ran = Run(CaseId("interrupt", row), c.farEnd, r, why, [&] {
        if (!typed && echo->Frames() >= c.typeAfterFrames) {
            guest->Type("\x03");
            typed = true;
        }
    });
    if (!ran)
        QFAIL(qPrintable(why));
    QVERIFY2(typed, qPrintable(Describe(r)));
    QVERIFY2(r.status == c.status, qPrintable(Describe(r)));
    QString missing;
    QVERIFY2(MatchLines(Lines(r), c.lines, missing),
             qPrintable(QStringLiteral("no line matches \"%1\"; %2").arg(missing, Describe(r))));
    // The report is written on the way out too.
    QFile report(r.dir + QStringLiteral("/report.json"));
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(report.readAll()).object();
    QCOMPARE(json.value(QStringLiteral("verdict")).toString(),
             c.status == 0 ? QStringLiteral("pass") : QStringLiteral("no_reply"));
    CheckEchoCounters(r, 0);
}

QTEST_GUILESS_MAIN(tst_VirtualBench)
#include "tst_VirtualBench.moc"
