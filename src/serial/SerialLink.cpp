#include "SerialLink.h"

#include "Frame.h"
#include "PortDriver.h"
#include "PosixPort.h"

SerialLink::SerialLink(QObject *parent) : QObject(parent)
{
    port = new QSerialPort();
    connect(port, &QIODevice::readyRead, this, &SerialLink::RecivePacket);
    connect(port, &QSerialPort::errorOccurred, this, &SerialLink::PortErrorOccurred);
}

SerialLink::~SerialLink()
{
    emit finishedPort();
    port->close();
    delete port;
}

void SerialLink::OpenNamedPort(const QString &name)
{
    port->setPortName(name);
    if (port->open(QIODevice::ReadWrite)) {
        settingsApplied = ApplyLineSettings(port, lineSettings);
        port->setReadBufferSize(ReadChunk);
        // A fresh connection starts its own count of read errors.
        readErrors = 0;
        // Bytes of an earlier exchange, or noise from before the opening, would
        // put the reader out of step with the first frame.
        DropInput();
        emit PortConnectStateSignal(true, port->portName());
        return;
    }
    const QString error = port->errorString();
    emit PortOpenFailedSignal(error, static_cast<int>(port->error()));
    ReportOpenFailure(error, port->portName());
}

bool SerialLink::ApplyLineSettings(QSerialPort *port, const LineSettings &settings)
{
    static const QSerialPort::Parity parities[] = {QSerialPort::NoParity, QSerialPort::EvenParity,
                                                   QSerialPort::OddParity, QSerialPort::MarkParity,
                                                   QSerialPort::SpaceParity};
    bool applied = port->setBaudRate(settings.baud, QSerialPort::AllDirections);
    applied = port->setDataBits(QSerialPort::Data8) && applied;
    applied = port->setParity(parities[static_cast<int>(settings.parity)]) && applied;
    // Qt sets CMSPAR for mark and space parity and leaves it for even and odd:
    // a port that ran mark or space before (a termios outlives its opening)
    // would run even as space and odd as mark.
    if (settings.parity == LineSettings::Parity::Even ||
        settings.parity == LineSettings::Parity::Odd)
        applied = PosixPort::ClearStickParity(static_cast<int>(port->handle())) && applied;
    applied = port->setFlowControl(settings.flow == LineSettings::Flow::RtsCts
                                       ? QSerialPort::HardwareControl
                                       : QSerialPort::NoFlowControl) &&
              applied;
    applied =
        port->setStopBits(settings.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
        applied;
    return applied;
}

SerialLink::ReadBack SerialLink::ReadBackSettings(QSerialPort *port, const QString &name,
                                                  const LineSettings &asked, bool applied)
{
    ReadBack back;
    const int fd = static_cast<int>(port->handle());
    back.held = asked;
    back.baud = PortDriver::ActualBaud(fd);
    back.read = PortDriver::ReadSettings(fd, &back.held);
    // An 8250's driver reports the rate asked for whatever divisor it took:
    // where the divisor is known, it decides.
    back.wire = PortDriver::WireRate(fd, asked.baud, back.baud);
    // Never a silent check at another speed, or in another format.
    if (!back.wire.Within(LineSettings::RateToleranceMille)) {
        back.refusal = QStringLiteral("the UART of %1 cannot run at %2 bit/s (%3)")
                           .arg(name)
                           .arg(asked.baud)
                           .arg(back.wire.Text());
        return back;
    }
    if (back.baud > 0 && !asked.RateTaken(back.baud)) {
        back.refusal = QStringLiteral("the driver of %1 set %2 bit/s when asked for %3")
                           .arg(name)
                           .arg(back.baud)
                           .arg(asked.baud);
        return back;
    }
    if (!back.read) {
        back.refusal =
            QStringLiteral("the driver of %1 does not report its line settings").arg(name);
        return back;
    }
    const QStringList missing = asked.FormatNotTaken(back.held);
    if (!missing.isEmpty())
        back.refusal = QStringLiteral("the driver of %1 did not take %2")
                           .arg(name, missing.join(QStringLiteral("; ")));
    else if (!applied)
        back.refusal = QStringLiteral("the driver of %1 refused the line settings %2: %3")
                           .arg(name, asked.Text(), port->errorString());
    return back;
}

void SerialLink::Reconfigure(const LineSettings &settings)
{
    lineSettings = settings;
    if (!port->isOpen())
        return;
    settingsApplied = ApplyLineSettings(port, lineSettings);
    DropInput();
}

void SerialLink::SetReading(bool read)
{
    reading = read;
}

void SerialLink::ReportOpenFailure(const QString &error, const QString &failedName)
{
    Q_UNUSED(error)
    emit PortConnectStateSignal(false, failedName);
}

void SerialLink::ClosePort()
{
    if (!port->isOpen())
        return;
    port->close();
    port->setPortName(QString());
    emit PortConnectStateSignal(false, port->portName());
}

void SerialLink::DropInput()
{
    receiveBuffer.clear();
    // An error left from the input just dropped says nothing of the next read.
    readErrors = 0;
    if (port->isOpen())
        port->clear(QSerialPort::Input);
}

bool SerialLink::Vanished(QSerialPort::SerialPortError error, int &readErrors)
{
    // A vanished device (a pulled adapter, a closed far end) reports a resource
    // or a read error and keeps waking the read notifier. A single read error is
    // not that: Qt 6 reports one when a flush of the input takes the bytes that
    // a notification had announced. So a read error counts only when a second
    // one follows before any byte was read.
    if (error == QSerialPort::ReadError && ++readErrors < 2)
        return false;
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError) {
        readErrors = 0;
        return true;
    }
    return false;
}

void SerialLink::PortErrorOccurred(QSerialPort::SerialPortError error)
{
    // Closed like the menu closes it, so the thread does not spin.
    if (Vanished(error, readErrors))
        ClosePort();
}

void SerialLink::WriteData(QByteArray data)
{
    if (!port->isOpen())
        return;
    const QByteArray frame = Frame::Build(data);
    port->write(frame);
    // Bounded, so a stuck line cannot hold this thread (and the program's exit).
    // Without the wait the bytes still go out now, not at the loop's next turn:
    // a block's reply is due a few ticks after it is written.
    if (waitForWrites)
        port->waitForBytesWritten(WriteWaitMs);
    else
        port->flush();
    emit SendDataToDecodeSignal(frame);
}

void SerialLink::RecivePacket()
{
    if (!port->isOpen() || !reading)
        return;
    const QByteArray bytes = port->read(ReadChunk);
    if (!bytes.isEmpty()) {
        readErrors = 0;
        emit BytesReadSignal(bytes);
    }
    receiveBuffer.append(bytes);
    QByteArray frame;
    if (Frame::Cut(receiveBuffer, frame))
        emit RecivePacketSignal(frame);
}

void SerialLink::ReadWaiting()
{
    for (int k = 0; k < ReadWaitingChunks && port->isOpen() && reading; ++k) {
        if (port->bytesAvailable() > 0)
            RecivePacket();
        // Takes what the driver holds and announces it: RecivePacket reads it.
        else if (!port->waitForReadyRead(0))
            return;
    }
}
