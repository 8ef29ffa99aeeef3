#ifndef CHARDEVSOCKET_H
#define CHARDEVSOCKET_H

#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QTimer>

// The host's end of a QEMU socket chardev (server=on,wait=off): connects as
// soon as QEMU listens, and again after QEMU restarts (a boot that fell back
// from KVM to emulation). What the guest's UART sends arrives by Received.
class ChardevSocket : public QObject
{
    Q_OBJECT
public:
    explicit ChardevSocket(const QString &path, QObject *parent = nullptr);

    QString Path() const { return path; }
    bool IsConnected() const { return socket.state() == QLocalSocket::ConnectedState; }
    void Write(const QByteArray &bytes);

signals:
    void Connected();
    void Received(const QByteArray &bytes);

private:
    void TryConnect();

    QString path;
    QLocalSocket socket;
    QTimer retry;
};

#endif // CHARDEVSOCKET_H
