#include "TelnetEcho.h"

#include "PtyLoopback.h"

#include <QTimer>

namespace {

constexpr char Iac = '\xff';
constexpr char TelnetBreak = '\xf3';

} // namespace

TelnetEcho::TelnetEcho(const QString &socketPath, QObject *parent)
    : QObject(parent), socket(socketPath)
{
    connect(&socket, &ChardevSocket::Connected, this, [this] {
        negotiating = true;
        pending.clear();
    });
    connect(&socket, &ChardevSocket::Received, this, &TelnetEcho::Take);
}

void TelnetEcho::Arm(Fault kind, int block, int delay)
{
    // A reply still held back belongs to the case before and is not sent.
    ++armed;
    fault = kind;
    faultBlock = block;
    delayMs = delay;
    frames = 0;
    bytesIn = 0;
    bytesOut = 0;
    pending.clear();
}

void TelnetEcho::Take(const QByteArray &bytes)
{
    QByteArray data = bytes;
    // QEMU sends its options (IAC WILL/DO x, three bytes each) before
    // anything of the guest's; the guest's own bytes come unescaped.
    while (negotiating && !data.isEmpty()) {
        if (data[0] != Iac) {
            negotiating = false;
        } else if (data.size() >= 3) {
            data.remove(0, 3);
        } else {
            return;
        }
    }
    bytesIn += data.size();
    pending += data;
    QByteArray stray;
    const QList<QByteArray> whole = PtyLoopback::CutFrames(pending, stray);
    for (const QByteArray &frame : whole)
        Reply(frame);
}

void TelnetEcho::Reply(const QByteArray &frame)
{
    ++frames;
    if (frames != faultBlock || fault == Clean) {
        Send(frame);
        return;
    }
    switch (fault) {
    case Clean:
        break;
    case Damage: {
        QByteArray damaged = frame;
        damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x10);
        Send(damaged);
        break;
    }
    case Drop:
        break;
    case Double:
        Send(frame + frame);
        break;
    case Delay:
        Later(delayMs, [this, frame] { Send(frame); });
        break;
    case Break: {
        // QEMU acts on a BREAK as it reads it, ahead of the bytes read with
        // it: the halves go in writes of their own, with pauses between.
        const int half = frame.size() / 2;
        Send(frame.left(half));
        Later(30, [this] { SendBreak(); });
        Later(60, [this, frame, half] { Send(frame.mid(half)); });
        break;
    }
    }
}

void TelnetEcho::Later(int ms, const std::function<void()> &action)
{
    QTimer::singleShot(ms, this, [this, action, when = armed] {
        if (armed == when)
            action();
    });
}

void TelnetEcho::Send(const QByteArray &bytes)
{
    bytesOut += bytes.size();
    QByteArray escaped = bytes;
    escaped.replace(QByteArray(1, Iac), QByteArray(2, Iac));
    socket.Write(escaped);
}

void TelnetEcho::SendBreak()
{
    socket.Write(QByteArray(1, Iac) + TelnetBreak);
}
