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
    echoed += bytes.size();
    port.write(bytes);
}

void EchoPort::PortErrorOccurred(QSerialPort::SerialPortError code)
{
    // A vanished device keeps waking the notifier: stop echoing and say why.
    if (code == QSerialPort::ResourceError && port.isOpen()) {
        error = QStringLiteral("the port closed after %1 bytes: %2")
                    .arg(echoed)
                    .arg(port.errorString());
        port.close();
    }
}
