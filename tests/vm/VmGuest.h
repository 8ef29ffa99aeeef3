#ifndef VMGUEST_H
#define VMGUEST_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

// A QEMU guest that runs the program on the guest kernel's own 8250 driver.
// The guest's console is its ttyS0, kept off the tested ports; the host and
// the guest take turns over it, one case at a time in the order the host
// asks for (see guest-init.sh), and each case leaves its output in the shared
// folder.
class VmGuest
{
public:
    struct Result
    {
        int status = -1; // the case's shell, as it exited
        QString out;
        QString err;
        QString dir; // the case's folder on the host
        QString serialBefore;
        QString serialAfter;
        // What QEMU's UARTs were set to meanwhile, any port, as "rate parity
        // data stop" ("57600 N 8 1"): the rate from the divisor the driver
        // wrote, not from termios.
        QStringList uart;
    };

    // kernel and initramfs as QEMU boots them; share is emptied and
    // handed to the guest as its /share.
    VmGuest(const QString &kernel, const QString &initramfs, const QString &share);
    ~VmGuest();

    // A case's shell commands, for the guest to run when asked.
    void AddCase(const QString &name, const QString &commands);
    // QEMU's options for the ports after the console (ttyS1 on).
    void SetPorts(const QStringList &qemuOptions) { ports = qemuOptions; }

    // Boots with KVM where /dev/kvm can be opened, and under emulation when
    // that fails or the guest does not come up in time. False with the
    // reason in why.
    bool Boot(QString &why);
    QString Accelerator() const { return accelerator; }
    qint64 BootMs() const { return bootMs; }

    // Waits until the guest is ready and has it run the case; false if the
    // guest says nothing within timeoutMs.
    bool RunCase(const QString &name, int timeoutMs);
    // Keys typed on the guest's console while a case runs.
    void Type(const QByteArray &keys) { qemu.write(keys); }
    // The case's end, and what it left.
    bool WaitDone(const QString &name, int timeoutMs);
    Result Collect(const QString &name) const;
    // Tells the guest to power off, and waits for it.
    bool Finish(int timeoutMs);

    QString ConsoleTail() const;

private:
    qint64 TraceSize() const;
    bool Start(const QString &accel, int bootTimeoutMs, QString &why);
    void Stop();
    bool WaitForLine(const QString &prefix, int timeoutMs, QString &rest);

    QString kernel;
    QString initramfs;
    QString share;
    QStringList ports;
    QProcess qemu;
    QTimer lifetime;
    QByteArray console; // everything the guest said
    int consumed = 0;   // up to where it has been read
    QString trace;      // QEMU's log of the UARTs' settings
    qint64 caseTraceFrom = 0;
    qint64 caseTraceTo = 0;
    QString accelerator;
    qint64 bootMs = 0;
};

#endif // VMGUEST_H
