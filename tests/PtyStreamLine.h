#ifndef PTYSTREAMLINE_H
#define PTYSTREAMLINE_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

// The far end of a pseudo-terminal that gives back a byte stream, on a thread
// of its own: unpaced, as fast as the pseudo-terminal goes, or as a line that
// takes and gives back bytes at a rate's pace (8N1 or whatever bits a
// character are given), holds at most a UART driver's buffer of them, and
// echoes each after a fixed latency. It can damage the stream once at a given
// offset of the bytes it took (drop, double, swap, flip a bit, insert or cut
// bytes, stall), swallow XON/XOFF from there on, or lose the first byte after
// an idle spell, as faulty adapters do. It can also stop taking bytes for a
// while, as a far end whose buffer is full. As a cable it joins two
// pseudo-terminals instead, each way paced alike: what one end sends comes
// out of the other.
class PtyStreamLine
{
public:
    enum class Damage {
        None,
        Drop,               // bytes at `at` never come back (a whole block: its size)
        Double,             // bytes at `at` come back twice
        Swap,               // the bytes at `at` and as many after them change places
        FlipBit,            // bit 3 of the byte at `at`
        Insert,             // bytes of junk before the byte at `at`
        Stall,              // from `at` on nothing comes back for ms
        SwallowXonXoff,     // every 0x11 and 0x13 from `at` on
        LoseFirstAfterIdle, // the first byte after ms of quiet, from `at` on, once
    };

    struct Settings
    {
        qint64 bytesPerSecond = 0; // 0: unpaced
        int capacity = 4096;       // bytes held at most
        int latencyUs = 0;         // from a byte's arrival to its echo
        Damage damage = Damage::None;
        qint64 at = 0;
        int bytes = 0;
        int ms = 0;
        bool cable = false; // two ends, each way a line; no damage
    };

    explicit PtyStreamLine(const Settings &settings);
    ~PtyStreamLine();

    bool isValid() const { return master >= 0 && (!settings.cable || peer >= 0); }
    QString slavePath() const { return path; }
    // The other end of a cable.
    QString peerPath() const { return peerSlave; }

    // Stops taking bytes for ms, from now: its buffer is full.
    void Hold(int ms);

    qint64 BytesIn() const { return bytesIn; }
    qint64 BytesOut() const { return bytesOut; }
    // The most bytes the program had sent and not got back at any moment.
    qint64 MostOutstanding() const { return mostOutstanding; }

private:
    struct Held
    {
        qint64 dueNs;
        char byte;
    };

    // One direction: bytes read from `from`, held, written to `to`.
    struct Way
    {
        int from = -1;
        int to = -1;
        std::deque<Held> held;
        QByteArray unwritten; // echoed bytes the pseudo-terminal did not take yet
        double inNext = 0;    // when the next byte slot of the way in ends
        double outNext = 0;   // and of the way out
        double waitingSince = -1;
        qint64 lastLookNs = 0;
        qint64 in = 0;
        qint64 out = 0;
    };

    void Run();
    // Moves what the line carried since the last look; true while busy.
    bool Step(Way &way, bool first, qint64 now, char *chunk, int chunkSize);
    void Take(Way &way, const char *data, int size, qint64 now);
    void Pass(Way &way, const QByteArray &bytes, qint64 now);
    qint64 Now() const;

    Settings settings;
    int master = -1;
    int keeper = -1;
    QString path;
    int peer = -1;
    int peerKeeper = -1;
    QString peerSlave;
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<qint64> holdUntilNs{0};
    std::atomic<qint64> bytesIn{0};
    std::atomic<qint64> bytesOut{0};
    std::atomic<qint64> mostOutstanding{0};

    // The far end's thread only.
    Way ways[2];
    QByteArray staging; // bytes taken, not yet past the damage
    qint64 stagingBase = 0;
    bool damageDone = false;
    qint64 stallUntilNs = 0;
    qint64 stallMark = 0;   // the bytes passed on before the stall began
    qint64 passedCount = 0; // bytes passed on to go back
    qint64 lastTakeNs = 0;
};

#endif // PTYSTREAMLINE_H
