/*
 * Keeps a local socket connected to the path: every failed attempt or disconnection restarts a
 * single-shot 20 ms timer that tries again, incoming bytes are passed on through Received, and
 * Write drops bytes while not connected.
 */
#include "ChardevSocket.h"

ChardevSocket::ChardevSocket(const QString &path, QObject *parent) : QObject(parent), path(path)
{
    retry.setInterval(20);
    retry.setSingleShot(true);
    connect(&retry, &QTimer::timeout, this, &ChardevSocket::TryConnect);
    connect(&socket, &QLocalSocket::connected, this, &ChardevSocket::Connected);
    connect(&socket, &QLocalSocket::readyRead, this, [this] { emit Received(socket.readAll()); });
    connect(&socket, &QLocalSocket::disconnected, &retry, qOverload<>(&QTimer::start));
    connect(&socket, &QLocalSocket::errorOccurred, this, [this] {
        if (socket.state() != QLocalSocket::ConnectedState)
            retry.start();
    });
    TryConnect();
}

void ChardevSocket::TryConnect()
{
    // A socket still connecting or closing is aborted first, so each attempt starts from the
    // unconnected state.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.abort();
    socket.connectToServer(path);
}

void ChardevSocket::Write(const QByteArray &bytes)
{
    if (IsConnected())
        socket.write(bytes);
}
