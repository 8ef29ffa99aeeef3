#ifndef TELNETECHO_H
#define TELNETECHO_H

#include "ChardevSocket.h"

#include <QByteArray>
#include <QObject>

#include <functional>

// The far end of the guest's echo UART: QEMU's socket chardev in telnet mode,
// whose BREAK command the UART receives as a break. It echoes every frame
// like the jumper, or plays one fault at one block.
class TelnetEcho : public QObject
{
    Q_OBJECT
public:
    enum Fault {
        Clean,
        Damage, // one payload byte flipped
        Drop,   // the reply never comes
        Double, // the reply comes twice
        Delay,  // the reply comes after delayMs
        Break,  // a break in the middle of the reply
    };
    Q_ENUM(Fault)

    explicit TelnetEcho(const QString &socketPath, QObject *parent = nullptr);

    bool IsConnected() const { return socket.IsConnected(); }
    // From the next frame on, block numbers count from 1 again.
    void Arm(Fault fault, int block, int delayMs = 0);

    // Since Arm: bytes of the UART's line each way (telnet escapes left out).
    qint64 BytesIn() const { return bytesIn; }
    qint64 BytesOut() const { return bytesOut; }
    int Frames() const { return frames; }

private:
    void Take(const QByteArray &bytes);
    void Reply(const QByteArray &frame);
    // Runs action after ms unless the far end was armed again meanwhile.
    void Later(int ms, const std::function<void()> &action);
    void Send(const QByteArray &bytes);
    void SendBreak();

    ChardevSocket socket;
    bool negotiating = true; // QEMU's telnet options open each connection
    QByteArray pending;
    Fault fault = Clean;
    int faultBlock = 0;
    int delayMs = 0;
    int frames = 0;
    int armed = 0;
    qint64 bytesIn = 0;
    qint64 bytesOut = 0;
};

#endif // TELNETECHO_H
