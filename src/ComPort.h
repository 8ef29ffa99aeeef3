#ifndef COMPORT_H
#define COMPORT_H

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

class SettingsDialogComPort;

// Serial port worker: opens and closes the port, frames outgoing payloads and
// cuts incoming frames out of the byte stream.
//
// Threads: the worker and its port start on the GUI thread and move to the
// port thread at the first opening. Widgets never follow them. The dialog, its
// buttons and the message boxes always run on the dialog's (GUI) thread, and
// only the port work runs on the worker's thread:
//   OpenSettingsDialogComPort  -> hops to the dialog's thread, refreshes, exec()
//   "Выбрать" -> OpenPort      -> runs on the dialog's thread, reads the name,
//                                 warns on a null name, else hands the name by
//                                 value to OpenNamedPort on the worker's thread
//   OpenNamedPort (worker)     -> names, opens and sets up the port; on failure
//                                 hands the error text by value back to the
//                                 dialog's thread, which shows the box and then
//                                 reports false
// Before the move both threads are the same one and every hop is a direct call.
// State reports carry the port's name, so the window never reads the port.
//
// A worker made without a dialog (for a check from a terminal, where no widget
// may exist) is opened by name with OpenNamedPort and reports a failed opening
// through PortOpenFailedSignal instead of a box.
class ComPort : public QObject
{
    Q_OBJECT

public:
    static constexpr int ReadChunk = 32;
    static constexpr int MinFrameSize = 6;
    static constexpr int WriteWaitMs = 1000;

    enum class Ui { Dialog, None };

    explicit ComPort(QObject *parent = nullptr, Ui ui = Ui::Dialog);
    ~ComPort() override;

    void OpenSettingsDialogComPort();
    void OpenPort();
    void ClosePort();
    void RecivePacket();
    // Names, opens and sets up the port; runs on the worker's thread.
    void OpenNamedPort(const QString &name);
    // Drops every byte received and not yet cut into a frame, the port's
    // input queue included, so a new check starts in step with the line.
    void DropInput();

    // Pure frame arithmetic: no object state, safe from any thread.
    static quint16 CalcCRC16(const QByteArray *data, quint16 start);
    static QByteArray BuildFrame(const QByteArray &payload);
    // Cuts at most one frame off the front of buffer; true when frame was set.
    static bool CutFrame(QByteArray &buffer, QByteArray &frame);

    QSerialPort *Port() const { return port; }
    SettingsDialogComPort *SettingsDialog() const { return settingsDialog; }

signals:
    void RecivePacketSignal(QByteArray data);
    void PortConnectStateSignal(bool state, QString portName);
    void SendDataToDecodeSignal(QByteArray data);
    void finishedPort();
    // A worker without a dialog could not open the port: the system's reason.
    void PortOpenFailedSignal(QString error, int serialPortError);

public slots:
    void WriteData(QByteArray data);

private:
    friend class TestProbe;

    void PortErrorOccurred(QSerialPort::SerialPortError error);

    QByteArray receiveBuffer;
    QSerialPort *port;
    int readErrors = 0; // read errors since the last byte read
    SettingsDialogComPort *settingsDialog;
};

#endif // COMPORT_H
