#include "UartLoopback.h"

#include "PosixPort.h"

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
    return PosixPort::LoopbackSet(fd);
}

bool UartLoopback::ClearMode(int fd, QString *why)
{
    if (!PosixPort::SetLoopback(fd, false, why))
        return false;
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
    QString why;
    if (!PosixPort::SetLoopback(fd, true, &why)) {
        Done(false, QStringLiteral("the driver has no loopback mode (%1)").arg(why));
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
