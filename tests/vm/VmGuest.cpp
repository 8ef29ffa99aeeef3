#include "VmGuest.h"

#include "Spin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A working KVM brings the guest up in about a second; a /dev/kvm that
// opens but cannot run a guest hangs it instead. A slow KVM boot that runs
// out of this only costs the emulated boot after it.
constexpr int KvmBootMs = 5000;
// Under emulation a boot takes about 5 s on an idle machine.
constexpr int TcgBootMs = 90000;
// Whatever happens in the guest, QEMU ends within the test's own ctest bound.
constexpr int LifetimeMs = 280000;

QString ReadAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool KvmOpens()
{
    const int fd = ::open("/dev/kvm", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

VmGuest::VmGuest(const QString &kernel, const QString &initramfs, const QString &share)
    : kernel(kernel), initramfs(initramfs), share(share),
      trace(QFileInfo(share).absolutePath() + QStringLiteral("/uart-trace.log"))
{
    QDir(share).removeRecursively();
    QDir().mkpath(share);
    qemu.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&qemu, &QProcess::readyRead, [this] { console += qemu.readAll(); });
    lifetime.setSingleShot(true);
    QObject::connect(&lifetime, &QTimer::timeout, [this] { qemu.kill(); });
}

VmGuest::~VmGuest()
{
    Stop();
}

void VmGuest::AddCase(const QString &name, const QString &commands)
{
    QFile script(share + QLatin1Char('/') + name + QStringLiteral(".sh"));
    if (script.open(QIODevice::WriteOnly))
        script.write(commands.toUtf8() + '\n');
}

bool VmGuest::Boot(QString &why)
{
    // VM_BENCH_ACCEL=tcg or kvm takes one of them only, to measure each.
    const QByteArray forced = qgetenv("VM_BENCH_ACCEL");
    if (!forced.isEmpty())
        return Start(QString::fromLatin1(forced), forced == "kvm" ? KvmBootMs : TcgBootMs, why);
    if (KvmOpens()) {
        QString kvmWhy;
        if (Start(QStringLiteral("kvm"), KvmBootMs, kvmWhy))
            return true;
        // Told on the run's output: the fall-back costs the time above.
        qInfo("KVM did not bring the guest up (%s); booting under emulation", qPrintable(kvmWhy));
    }
    return Start(QStringLiteral("tcg"), TcgBootMs, why);
}

bool VmGuest::Start(const QString &accel, int bootTimeoutMs, QString &why)
{
    Stop();
    console.clear();
    consumed = 0;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("qemu-system-x86_64"));
    if (program.isEmpty()) {
        why = QStringLiteral("qemu-system-x86_64 is not installed (package qemu-system-x86)");
        return false;
    }
    QStringList args{
        QStringLiteral("-accel"), accel, QStringLiteral("-m"), QStringLiteral("512"),
        QStringLiteral("-nodefaults"), QStringLiteral("-no-user-config"),
        QStringLiteral("-nographic"), QStringLiteral("-no-reboot"), QStringLiteral("-kernel"),
        kernel, QStringLiteral("-initrd"), initramfs,
        // quiet: the console carries the bench's lines and little else;
        // panic=-1 powers a guest that panics off at once.
        QStringLiteral("-append"), QStringLiteral("console=ttyS0 quiet panic=-1 8250.nr_uarts=8"),
        QStringLiteral("-chardev"), QStringLiteral("stdio,id=console,signal=off"),
        QStringLiteral("-serial"), QStringLiteral("chardev:console"), QStringLiteral("-fsdev"),
        QStringLiteral("local,id=share,path=%1,security_model=none").arg(share),
        QStringLiteral("-device"), QStringLiteral("virtio-9p-pci,fsdev=share,mount_tag=bench")};
    // Each time a UART's rate or framing is set, QEMU logs what it took
    // from the divisor and the line control register.
    QFile::remove(trace);
    args << QStringLiteral("-trace") << QStringLiteral("serial_update_parameters")
         << QStringLiteral("-D") << trace;
    args << ports;
    // The guest dies with the test, also when the test is killed (a ctest
    // time-out): setpriv execs QEMU with a signal for its parent's death.
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    QString command = program;
    if (!setpriv.isEmpty()) {
        args = QStringList{QStringLiteral("--pdeathsig"), QStringLiteral("KILL"),
                           QStringLiteral("--"), program} +
               args;
        command = setpriv;
    }
    QElapsedTimer clock;
    clock.start();
    qemu.start(command, args);
    lifetime.start(LifetimeMs);
    if (!qemu.waitForStarted(10000)) {
        why = QStringLiteral("qemu-system-x86_64 did not start: %1").arg(qemu.errorString());
        return false;
    }
    accelerator = accel;
    QString rest;
    if (!WaitForLine(QStringLiteral("vmbench booted"), bootTimeoutMs, rest)) {
        why = qemu.state() == QProcess::Running
                  ? QStringLiteral("no sign of life within %1 s with -accel %2")
                        .arg(bootTimeoutMs / 1000)
                        .arg(accel)
                  : QStringLiteral("QEMU ended (exit %1) with -accel %2")
                        .arg(qemu.exitCode())
                        .arg(accel);
        why += QStringLiteral("; the console said:\n") + ConsoleTail();
        Stop();
        return false;
    }
    bootMs = clock.elapsed();
    return true;
}

void VmGuest::Stop()
{
    if (qemu.state() == QProcess::NotRunning)
        return;
    qemu.kill();
    qemu.waitForFinished(5000);
}

bool VmGuest::WaitForLine(const QString &prefix, int timeoutMs, QString &rest)
{
    const QByteArray wanted = prefix.toUtf8();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Whole lines only; anything else the guest says is passed over.
        int end;
        while ((end = console.indexOf('\n', consumed)) >= 0) {
            const QByteArray line = console.mid(consumed, end - consumed).trimmed();
            consumed = end + 1;
            // The firmware's screen codes can stand before the guest's first line.
            const int at = line.indexOf(wanted);
            if (at >= 0) {
                rest = QString::fromUtf8(line.mid(at + wanted.size())).trimmed();
                return true;
            }
            if (line.contains("vmbench failed")) {
                rest = QString::fromUtf8(line);
                return false;
            }
        }
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || qemu.state() != QProcess::Running)
            return false;
        const int before = console.size();
        SpinUntil([&] { return console.size() != before || qemu.state() != QProcess::Running; },
                  static_cast<int>(left));
    }
}

bool VmGuest::RunCase(const QString &name, int timeoutMs)
{
    QString rest;
    if (!WaitForLine(QStringLiteral("vmbench ready"), timeoutMs, rest))
        return false;
    // The guest waits for the answer: no UART is being set now.
    caseTraceFrom = TraceSize();
    qemu.write("run " + name.toUtf8() + '\n');
    return true;
}

bool VmGuest::WaitDone(const QString &name, int timeoutMs)
{
    QString done;
    if (!WaitForLine(QStringLiteral("vmbench done"), timeoutMs, done) || done != name)
        return false;
    caseTraceTo = TraceSize();
    return true;
}

VmGuest::Result VmGuest::Collect(const QString &name) const
{
    Result result;
    result.dir = share + QLatin1Char('/') + name;
    bool ok = false;
    result.status = ReadAll(result.dir + QStringLiteral("/status")).trimmed().toInt(&ok);
    if (!ok)
        result.status = -1;
    result.out = ReadAll(result.dir + QStringLiteral("/stdout"));
    result.err = ReadAll(result.dir + QStringLiteral("/stderr"));
    result.serialBefore = ReadAll(result.dir + QStringLiteral("/serial.before"));
    result.serialAfter = ReadAll(result.dir + QStringLiteral("/serial.after"));
    QFile log(trace);
    if (log.open(QIODevice::ReadOnly) && log.seek(caseTraceFrom)) {
        const QString lines = QString::fromUtf8(log.read(caseTraceTo - caseTraceFrom));
        static const QRegularExpression set(
            QStringLiteral("serial_update_parameters baudrate=(\\d+) parity='(.)' data=(\\d) "
                           "stop=(\\d)"));
        QRegularExpressionMatchIterator it = set.globalMatch(lines);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            result.uart << QStringList{m.captured(1), m.captured(2), m.captured(3), m.captured(4)}
                               .join(QLatin1Char(' '));
        }
    }
    return result;
}

bool VmGuest::Finish(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QString rest;
    if (WaitForLine(QStringLiteral("vmbench ready"), timeoutMs, rest))
        qemu.write("end\n");
    const int left = static_cast<int>(qMax<qint64>(0, timeoutMs - clock.elapsed()));
    const bool ended = qemu.state() == QProcess::NotRunning || qemu.waitForFinished(left);
    Stop();
    return ended;
}

qint64 VmGuest::TraceSize() const
{
    return QFileInfo(trace).size();
}

QString VmGuest::ConsoleTail() const
{
    const QList<QByteArray> lines = console.split('\n');
    return QString::fromUtf8(lines.mid(qMax(0, lines.size() - 15)).join('\n'));
}
