/*
 * Relays each chunk one socket receives to the other and counts its bytes per direction; bytes
 * arriving while the other side is unconnected are still counted, though Write drops them.
 */
#include "SocketCable.h"

SocketCable::SocketCable(const QString &pathA, const QString &pathB, QObject *parent)
    : QObject(parent), a(pathA), b(pathB)
{
    connect(&a, &ChardevSocket::Received, this, [this](const QByteArray &bytes) {
        aToB += bytes.size();
        b.Write(bytes);
    });
    connect(&b, &ChardevSocket::Received, this, [this](const QByteArray &bytes) {
        bToA += bytes.size();
        a.Write(bytes);
    });
}
