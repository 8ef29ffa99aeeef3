#ifndef PTYLOOPBACK_H
#define PTYLOOPBACK_H

#include "PortList.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// The far end of a pseudo-terminal, run on a thread of its own: it plays the
// loopback jumper, or a faulty line. The program opens slavePath() as its port.
// Bytes from the program are cut into frames (0xAA 0x55 length ...); each
// frame goes to the responder, which says what to send back and when.
class PtyLoopback
{
public:
    struct Reply
    {
        QList<QByteArray> chunks; // written in order
        int delayMs = 0;          // before the first chunk
        int gapMs = 0;            // between chunks
        // When above 0, each byte goes out alone this long after the one
        // before, as a line at a given rate delivers them (87 at 115200 8N1).
        int byteUs = 0;
    };
    // index counts frames from 0; runs on the far end's thread.
    using Responder = std::function<Reply(int index, const QByteArray &frame)>;

    PtyLoopback();
    ~PtyLoopback();

    bool isValid() const { return master >= 0; }
    QString slavePath() const { return path; }
    // A port list for the port dialog that names only this pseudo-terminal
    // (or the one at path, for a far end that lives in another process).
    PortList::Source portSource() const { return portSourceFor(path); }
    static PortList::Source portSourceFor(const QString &path);

    // A pseudo-terminal whose slave, at path, the program opens; returns the
    // master, non-blocking, or -1. slaveKeeper holds the slave open and raw, so
    // that the master stays readable while the program has the port closed
    // and nothing is echoed or translated meanwhile (-1 if it failed).
    static int OpenPair(int &slaveKeeper, QString &path);
    // Cuts the whole frames (0xAA 0x55 length ...) off the front of pending;
    // bytes that cannot start one move to stray.
    static QList<QByteArray> CutFrames(QByteArray &pending, QByteArray &stray);

    // Echo unchanged, like the jumper (the default).
    static Reply echo(const QByteArray &frame);
    // Echo, except the frame of index, which comes back edited: remove bytes
    // from position at on are dropped and insert takes their place (a byte
    // doubled, lost or stray). Every reply is paced at byteUs. With splitAt,
    // the edited reply goes out in two writes 1 ms apart, split there, so
    // that the program reads its end in one piece.
    static Responder editedAt(int index, int at, int remove, const QByteArray &insert,
                              int byteUs = 0, int splitAt = 0);
    void setResponder(const Responder &r);

    QList<QByteArray> frames() const; // every frame the program sent, in order
    int frameCount() const;
    QByteArray strayBytes() const;            // bytes that were not part of a frame
    bool waitForFrames(int n, int timeoutMs); // spins the Qt event loop

    void writeRaw(const QByteArray &bytes); // unsolicited bytes to the program
    // Random bytes to the program, as fast as it takes them, until told off.
    void sendNoise(bool on);
    void closeMaster(); // the device vanishes

private:
    void Run();
    void WriteAll(const QByteArray &bytes);
    void WritePaced(const QByteArray &bytes, int byteUs);
    void Wake();

    int master = -1;
    int slaveKeeper = -1;
    int wake = -1; // eventfd: stop or close now
    QString path;
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<bool> closeRequested{false};
    std::atomic<bool> noise{false};
    mutable std::mutex lock;
    Responder responder;
    QList<QByteArray> seen;
    QByteArray stray;
    QByteArray pending;
};

#endif // PTYLOOPBACK_H
