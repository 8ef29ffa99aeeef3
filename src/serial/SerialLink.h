#ifndef SERIALLINK_H
#define SERIALLINK_H

#include "CheckProcedure.h"
#include "DivisorRate.h"
#include "LineSettings.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

// The port work of a check, without any widget: opens a port by name with the
// check's line settings, writes payloads as frames and cuts the frames that
// come back out of the byte stream. It lives on the thread that does the port
// work; every operation runs there.
class SerialLink : public QObject
{
    Q_OBJECT

public:
    // A block's frame at a time.
    static constexpr int ReadChunk = CheckProcedure::BlockBytes;
    static constexpr int WriteWaitMs = 1000;
    static constexpr int ReadWaitingChunks = 8;

    explicit SerialLink(QObject *parent = nullptr);
    ~SerialLink() override;

    // Names, opens and sets up the port.
    void OpenNamedPort(const QString &name);
    void ClosePort();
    void RecivePacket();
    // Reads at once what the port holds by now, without waiting for the
    // event loop (bounded, so a line that never falls silent cannot hold
    // the thread).
    void ReadWaiting();
    // Drops every byte received and not yet cut into a frame, the port's
    // input queue included, so a new check starts in step with the line.
    void DropInput();

    QSerialPort *Port() const { return port; }

    // The window's worker waits until each frame is on its way (bounded); a
    // link that shares its thread with other ports must not, so that a slow
    // or stuck port holds back none of them: Qt then writes as the port
    // takes the bytes.
    void SetWaitForWrites(bool wait) { waitForWrites = wait; }

    // The line settings the next opening applies; 115200 8N1 unless told.
    void SetLineSettings(const LineSettings &settings) { lineSettings = settings; }
    // Applies settings to the open port at once, dropping what came before.
    void Reconfigure(const LineSettings &settings);
    // While paused, incoming bytes stay in the port for another reader.
    void SetReading(bool read);

    // Line settings on an open port; false when the port refused one.
    static bool ApplyLineSettings(QSerialPort *port, const LineSettings &settings);
    // Whether an error of an open port means the device went away; counts
    // the read errors in a row in readErrors, which a byte read resets.
    static bool Vanished(QSerialPort::SerialPortError error, int &readErrors);
    // Whether the last opening or reconfiguring applied every setting
    // without a refusal from the port.
    bool LineSettingsApplied() const { return settingsApplied; }

    // What the driver of an open port holds after ApplyLineSettings.
    struct ReadBack
    {
        bool read = false; // false: the driver's settings could not be read
        LineSettings held;
        qint64 baud = -1; // the rate read back; -1: unknown
        DivisorRate wire; // how the rate on the wire was verified
        // Why the port does not run what was asked for, naming the setting:
        // "the driver of /dev/ttyUSB0 did not take parity even: it stays
        // none"; empty when it runs every setting (the rate within
        // tolerance).
        QString refusal;
    };
    // Reads back from the driver of port, named name, what it holds of
    // asked; applied is what ApplyLineSettings returned.
    static ReadBack ReadBackSettings(QSerialPort *port, const QString &name,
                                     const LineSettings &asked, bool applied);

signals:
    void RecivePacketSignal(QByteArray data);
    // Every read's bytes, before any frame is cut from them.
    void BytesReadSignal(QByteArray bytes);
    void PortConnectStateSignal(bool state, QString portName);
    void SendDataToDecodeSignal(QByteArray data);
    void finishedPort();
    // The port could not be opened: the system's reason.
    void PortOpenFailedSignal(QString error, int serialPortError);

public slots:
    void WriteData(QByteArray data);

protected:
    // Called when an opening failed, after PortOpenFailedSignal: a link with
    // an operator to tell does so here before it reports the port closed.
    virtual void ReportOpenFailure(const QString &error, const QString &failedName);

private:
    friend class TestProbe;

    void PortErrorOccurred(QSerialPort::SerialPortError error);

    QByteArray receiveBuffer;
    QSerialPort *port;
    int readErrors = 0; // read errors since the last byte read
    bool waitForWrites = true;
    bool reading = true;
    bool settingsApplied = true;
    LineSettings lineSettings;
};

#endif // SERIALLINK_H
