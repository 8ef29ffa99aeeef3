#ifndef SOCKETCABLE_H
#define SOCKETCABLE_H

#include "ChardevSocket.h"

#include <QObject>

// A null-modem cable between two of the guest's UARTs: what one sends comes
// out of the other, both ways, relayed by the host between two plain socket
// chardevs. It carries data only: no handshake lines, no breaks.
class SocketCable : public QObject
{
    Q_OBJECT
public:
    SocketCable(const QString &pathA, const QString &pathB, QObject *parent = nullptr);

    bool IsConnected() const { return a.IsConnected() && b.IsConnected(); }
    qint64 BytesAtoB() const { return aToB; }
    qint64 BytesBtoA() const { return bToA; }

private:
    ChardevSocket a;
    ChardevSocket b;
    qint64 aToB = 0;
    qint64 bToA = 0;
};

#endif // SOCKETCABLE_H
