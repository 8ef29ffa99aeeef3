#include "EchoPort.h"

#include "SerialLink.h"

EchoPort::EchoPort(const QString &name, const LineSettings &settings, QObject *parent)
    : QObject(parent), name(name), settings(settings), port(this)
{
    connect(&port, &QIODevice::readyRead, this, &EchoPort::Echo);
    connect(&port, &QSerialPort::errorOccurred, this, &EchoPort::PortErrorOccurred);
}

bool EchoPort::Open()
{
    port.setPortName(name);
    if (!port.open(QIODevice::ReadWrite)) {
        error = QStringLiteral("cannot open %1: %2").arg(name, port.errorString());
        return false;
    }
    return SetUp();
}

bool EchoPort::SetUp()
{
    const bool applied = SerialLink::ApplyLineSettings(&port, settings);
    // An echo in another format than the check's sends back garbage: better
    // none, and the reason.
    const QString refusal = SerialLink::ReadBackSettings(&port, name, settings, applied).refusal;
    if (refusal.isEmpty())
        return true;
    error = refusal;
    settingsRefused = true;
    port.close();
    return false;
}

void EchoPort::Reconfigure(const LineSettings &next)
{
    settings = next;
    if (!port.isOpen())
        return;
    if (!SetUp()) {
        emit Refused(error);
        return;
    }
    // Bytes of the rate before mean nothing at this one.
    port.clear(QSerialPort::Input);
}

void EchoPort::Close()
{
    port.close();
}

void EchoPort::Echo()
{
    const QByteArray bytes = port.readAll();
    if (bytes.isEmpty())
        return;
    readErrors = 0;
    // Counted as handed to the port: a port that refuses them echoed nothing.
    const qint64 written = port.write(bytes);
    if (written > 0)
        echoed += written;
}

void EchoPort::PortErrorOccurred(QSerialPort::SerialPortError code)
{
    // A vanished device keeps waking the notifier: stop echoing and say why.
    if (!port.isOpen() || !SerialLink::Vanished(code, readErrors))
        return;
    // After a closed far end reads fail with no error of their own: the
    // system's text would be a stale one.
    const QString why = code == QSerialPort::ResourceError
                            ? port.errorString()
                            : QStringLiteral("reads fail (unplugged, or its far end closed)");
    error = QStringLiteral("the port went away after %1 bytes echoed: %2").arg(echoed).arg(why);
    lost = true;
    port.close();
    emit Lost();
}
