#include "UartLoopback.h"

#include <cerrno>
#include <cstring>

#include <sys/ioctl.h>

// The kernel's generic value, which glibc's headers leave out.
#ifndef TIOCM_LOOP
#define TIOCM_LOOP 0x8000
#endif

namespace {

QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// TIOCMBIS and TIOCMBIC touch the loop bit alone: TIOCMSET would also set
// RTS, DTR, OUT1 and OUT2, and OUT2 gates a PC UART's interrupt.
bool ChangeLoopBit(int fd, bool on)
{
    int bit = TIOCM_LOOP;
    return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

} // namespace

UartLoopback::UartLoopback(QSerialPort *port, int waitMs, QObject *parent)
    : QObject(parent), port(port), waitMs(waitMs)
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &UartLoopback::Judge);
}

UartLoopback::~UartLoopback()
{
    Clear();
}

bool UartLoopback::IsSet(int fd)
{
    int bits = 0;
    return ::ioctl(fd, TIOCMGET, &bits) == 0 && (bits & TIOCM_LOOP) != 0;
}

bool UartLoopback::ClearMode(int fd, QString *why)
{
    if (!ChangeLoopBit(fd, false)) {
        *why = SystemError();
        return false;
    }
    if (IsSet(fd)) {
        *why = QStringLiteral("the driver still shows the mode set");
        return false;
    }
    return true;
}

void UartLoopback::Start()
{
    // Even a refusal answers from the event loop, never from here.
    QTimer::singleShot(0, this, &UartLoopback::Begin);
}

void UartLoopback::Begin()
{
    if (!port || !port->isOpen()) {
        Done(false, QStringLiteral("the port closed"));
        return;
    }
    const int fd = static_cast<int>(port->handle());
    if (!ChangeLoopBit(fd, true)) {
        Done(false, QStringLiteral("the driver has no loopback mode (%1)").arg(SystemError()));
        return;
    }
    set = true;
    if (!IsSet(fd)) {
        Done(false, QStringLiteral("the driver has no loopback mode: it takes the loopback bit "
                                   "without an error but does not set it, as USB bridges do"));
        return;
    }
    reading = connect(port.data(), &QIODevice::readyRead, this, &UartLoopback::ReadBytes);
    port->readAll();
    back.clear();
    waiting = true;
    port->write(QByteArray(1, TestByte));
    timer.start(waitMs);
}

void UartLoopback::ReadBytes()
{
    if (!port || !waiting)
        return;
    back += port->readAll();
    // Any byte back shows the loop; whether it carries data whole is the
    // data check's to judge.
    if (!back.isEmpty()) {
        timer.stop();
        Judge();
    }
}

void UartLoopback::Judge()
{
    if (!waiting)
        return;
    waiting = false;
    disconnect(reading);
    if (port && port->isOpen())
        back += port->readAll();
    if (back.isEmpty()) {
        Done(false, QStringLiteral("the driver shows the loopback mode set, but a test byte sent "
                                   "did not come back within %1 ms")
                        .arg(waitMs));
        return;
    }
    Done(true, QString());
}

void UartLoopback::Done(bool confirmed, const QString &reason)
{
    // A mode that does not loop is no mode to leave behind.
    if (!confirmed)
        Clear();
    emit Ready(confirmed, reason);
}

bool UartLoopback::Clear()
{
    if (!set)
        return true;
    if (!port || !port->isOpen())
        return false; // the port went away; there is nothing left to clear it on
    QString why;
    if (!ClearMode(static_cast<int>(port->handle()), &why)) {
        error = why;
        return false;
    }
    set = false;
    return true;
}
