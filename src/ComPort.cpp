#include "ComPort.h"

#include "SettingsDialogComPort.h"

#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <array>

ComPort::ComPort(QObject *parent, Ui ui) : QObject(parent)
{
    settingsDialog = ui == Ui::Dialog ? new SettingsDialogComPort() : nullptr;
    port = new QSerialPort();
    connect(port, &QIODevice::readyRead, this, &ComPort::RecivePacket);
    // OpenPort must run where the dialog lives, so the dialog is its context.
    if (settingsDialog)
        connect(settingsDialog->buttonSelect, &QPushButton::clicked, settingsDialog,
                [this] { OpenPort(); });
    connect(port, &QSerialPort::errorOccurred, this, &ComPort::PortErrorOccurred);
}

ComPort::~ComPort()
{
    emit finishedPort();
    port->close();
    // The dialog is a widget of the GUI thread. When the worker ends on its own
    // thread, the dialog is handed back to be released there.
    if (!settingsDialog || settingsDialog->thread() == QThread::currentThread())
        delete settingsDialog;
    else
        settingsDialog->deleteLater();
    delete port;
}

void ComPort::OpenSettingsDialogComPort()
{
    if (!settingsDialog)
        return;
    QMetaObject::invokeMethod(settingsDialog, [dialog = settingsDialog] {
        dialog->FillPortsInfo();
        dialog->exec();
    });
}

void ComPort::OpenPort()
{
    const QString name = settingsDialog->GetPortName();
    if (name.isNull()) {
        QMessageBox::warning(nullptr, QStringLiteral("Предупреждение"),
                             QStringLiteral("COM-порт не подключен"), QMessageBox::Ok);
        return;
    }
    QMetaObject::invokeMethod(this, [this, name] { OpenNamedPort(name); });
}

void ComPort::OpenNamedPort(const QString &name)
{
    port->setPortName(name);
    if (port->open(QIODevice::ReadWrite)) {
        port->setBaudRate(115200, QSerialPort::AllDirections);
        port->setDataBits(QSerialPort::Data8);
        port->setParity(QSerialPort::NoParity);
        port->setFlowControl(QSerialPort::NoFlowControl);
        port->setStopBits(QSerialPort::OneStop);
        port->setReadBufferSize(ReadChunk);
        // Bytes of an earlier exchange, or noise from before the opening, would
        // put the reader out of step with the first frame.
        DropInput();
        emit PortConnectStateSignal(true, port->portName());
        return;
    }
    const QString error = port->errorString();
    const QString failedName = port->portName();
    if (!settingsDialog) {
        emit PortOpenFailedSignal(error, static_cast<int>(port->error()));
        emit PortConnectStateSignal(false, failedName);
        return;
    }
    QMetaObject::invokeMethod(settingsDialog, [this, error, failedName] {
        QMessageBox::critical(nullptr, QStringLiteral("Ошибка!"), error, QMessageBox::Ok);
        emit PortConnectStateSignal(false, failedName);
    });
}

void ComPort::ClosePort()
{
    if (!port->isOpen())
        return;
    port->close();
    port->setPortName(QString());
    emit PortConnectStateSignal(false, port->portName());
}

void ComPort::DropInput()
{
    receiveBuffer.clear();
    if (port->isOpen())
        port->clear(QSerialPort::Input);
}

void ComPort::PortErrorOccurred(QSerialPort::SerialPortError error)
{
    // A vanished device (Qt reports a pulled adapter or a closed far end as a
    // resource or a read error) keeps waking the read notifier; close it like
    // the menu does, so the thread does not spin. A single read error is not
    // that: Qt 6 reports one when a flush of the input takes the bytes that a
    // notification had announced. So a read error closes the port only when a
    // second one follows before any byte was read.
    if (error == QSerialPort::ReadError && ++readErrors < 2)
        return;
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError) {
        readErrors = 0;
        ClosePort();
    }
}

void ComPort::WriteData(QByteArray data)
{
    if (!port->isOpen())
        return;
    const QByteArray frame = BuildFrame(data);
    port->write(frame);
    // Bounded, so a stuck line cannot hold this thread (and the program's exit).
    port->waitForBytesWritten(WriteWaitMs);
    emit SendDataToDecodeSignal(frame);
}

void ComPort::RecivePacket()
{
    if (!port->isOpen())
        return;
    const QByteArray bytes = port->read(ReadChunk);
    if (!bytes.isEmpty())
        readErrors = 0;
    receiveBuffer.append(bytes);
    QByteArray frame;
    if (CutFrame(receiveBuffer, frame))
        emit RecivePacketSignal(frame);
}

quint16 ComPort::CalcCRC16(const QByteArray *data, quint16 start)
{
    static constexpr std::array<quint16, 256> CRC16Table = [] {
        std::array<quint16, 256> table{};
        for (int i = 0; i < 256; ++i) {
            quint16 value = static_cast<quint16>(i);
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 1) ? static_cast<quint16>((value >> 1) ^ 0xA001)
                                    : static_cast<quint16>(value >> 1);
            table[i] = value;
        }
        return table;
    }();

    quint16 crc = 0xFFFF;
    // A start at or past the end covers no byte.
    for (int k = start; k < data->size(); ++k) {
        const quint8 b = static_cast<quint8>(data->at(k));
        crc = static_cast<quint16>((crc >> 8) ^ CRC16Table[(crc ^ b) & 0xFF]);
    }
    return crc;
}

QByteArray ComPort::BuildFrame(const QByteArray &payload)
{
    QByteArray frame;
    frame.reserve(payload.size() + 5);
    frame.append(static_cast<char>(0xAA));
    frame.append(static_cast<char>(0x55));
    frame.append(static_cast<char>((payload.size() + 5) & 0xFF));
    frame.append(payload);
    const quint16 crc = CalcCRC16(&frame, 0);
    frame.append(static_cast<char>(crc >> 8));
    frame.append(static_cast<char>(crc & 0xFF));
    return frame;
}

bool ComPort::CutFrame(QByteArray &buffer, QByteArray &frame)
{
    for (;;) {
        if (buffer.size() <= 5)
            return false;
        const bool marker =
            static_cast<quint8>(buffer.at(0)) == 0xAA && static_cast<quint8>(buffer.at(1)) == 0x55;
        const int length = static_cast<quint8>(buffer.at(2));
        // Noise, or a marker whose length cannot be a frame: drop two bytes, search on.
        if (!marker || length < MinFrameSize) {
            buffer.remove(0, 2);
            continue;
        }
        if (length > buffer.size())
            return false;
        frame = buffer.left(length);
        buffer.clear();
        return true;
    }
}
