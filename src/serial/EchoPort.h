#ifndef ECHOPORT_H
#define ECHOPORT_H

#include "LineSettings.h"

#include <QObject>
#include <QSerialPort>
#include <QString>

// Plays the jumper on a port: every byte that arrives goes straight back, as
// it is read, with no framing. With a null-modem cable between two ports, or
// two machines, the check on one end sees the other end as its jumper.
class EchoPort : public QObject
{
    Q_OBJECT

public:
    EchoPort(const QString &name, const LineSettings &settings, QObject *parent = nullptr);

    // Opens the port with the run's line settings; false and Error() when it
    // cannot, or when its driver does not take them (the port is closed).
    bool Open();
    void Close();
    // Takes other line settings at once: a sweep's next rate. A driver that
    // does not take them closes the port, with Error() saying why.
    void Reconfigure(const LineSettings &next);

    QString Name() const { return name; }
    qint64 BytesEchoed() const { return echoed; }
    // Why it could not open, or why it stopped echoing; empty while it echoes.
    QString Error() const { return error; }
    // It opened, and the device went away later.
    bool IsLost() const { return lost; }
    // The driver did not take a line setting: Error() names it.
    bool SettingsRefused() const { return settingsRefused; }

signals:
    // The device went away while echoing (unplugged, the far end closed); the
    // port is closed and Error() says why.
    void Lost();
    // Reconfigure's settings were not taken: the port is closed.
    void Refused(QString error);

private:
    // Applies the settings to the open port and reads them back.
    bool SetUp();
    void Echo();
    void PortErrorOccurred(QSerialPort::SerialPortError code);

    QString name;
    LineSettings settings;
    QSerialPort port;
    qint64 echoed = 0;
    QString error;
    int readErrors = 0; // in a row, since the last byte read
    bool lost = false;
    bool settingsRefused = false;
};

#endif // ECHOPORT_H
