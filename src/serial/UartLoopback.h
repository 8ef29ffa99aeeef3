#ifndef UARTLOOPBACK_H
#define UARTLOOPBACK_H

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QString>
#include <QTimer>

// The UART's internal loopback mode (TIOCM_LOOP): its output goes back to its
// input inside the chip, RTS to CTS and DTR to DSR, so a port is checked with
// no plug fitted. Setting the bit proves nothing by itself: USB bridges take
// it without an error and ignore it, so the mode counts only once TIOCMGET
// shows it and a test byte comes back.
//
// It works on an open port it does not own, on the port's thread, and never
// blocks. While it waits for the test byte it reads the port itself (the
// caller pauses its own reading). The mode stays set until Clear(), or until
// this object goes: an 8250 keeps it after its port is closed.
class UartLoopback : public QObject
{
    Q_OBJECT

public:
    // Alternate ones and zeros: a byte no idle line produces.
    static constexpr char TestByte = 0x55;

    // waitMs: how long the test byte may take to come back.
    UartLoopback(QSerialPort *port, int waitMs, QObject *parent = nullptr);
    ~UartLoopback() override;

    // Sets the mode and sends the test byte; Ready follows once, later, from
    // the event loop.
    void Start();
    // Clears the mode where this object set it; false with Error() when the
    // driver would not.
    bool Clear();
    QString Error() const { return error; }

    // Whether the UART of fd is in loopback mode now; false where the driver
    // has no modem lines.
    static bool IsSet(int fd);
    // Clears the mode of fd; false with the reason in why when it stays.
    static bool ClearMode(int fd, QString *why);

signals:
    // confirmed: the mode is set and loops; else reason says why not.
    void Ready(bool confirmed, const QString &reason);

private:
    void Begin();
    void ReadBytes();
    void Judge();
    void Done(bool confirmed, const QString &reason);

    QPointer<QSerialPort> port;
    int waitMs;
    QTimer timer;
    QMetaObject::Connection reading;
    QByteArray back;
    bool set = false; // this object set the mode and has not cleared it
    bool waiting = false;
    QString error;
};

#endif // UARTLOOPBACK_H
