#ifndef STREAMTRACKER_H
#define STREAMTRACKER_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <vector>

// The bookkeeping of a stream check, without any I/O: the sender's side
// (the next blocks, the bytes in flight kept within a bound, when each block
// is due back at the line's rate) and the receiver's side (whatever bytes
// arrive, frames found in them, every block's fate). Time comes in as
// nanoseconds from the caller's clock, so that it runs on bytes alone.
//
// Every block sent ends with one fate: verified, damaged or lost. Faults:
// - lost: a block that has not come back within the time-out of its due
//   time, once a later one was verified (or at the end);
// - doubled: a block that comes back intact once more;
// - out of order: a block verified after a later one was;
// - damaged: bytes at a block's place that are no intact block (CRC, length
//   or sync wrong, bytes missing or extra), or an intact frame whose data
//   are not what its sequence gives; one damaged block at its place, with
//   the bytes around it, never a loss plus stray bytes;
// - stray: bytes between two blocks that belong to no block (fewer than
//   half a block's length where a block is missing, or any where none is);
// - stall: nothing came back for the time-out, counted from when the oldest
//   block in flight is due back, while blocks were in flight.
class StreamTracker
{
public:
    enum Kind { Lost, Doubled, OutOfOrder, Damaged, Stray, Stall, KindCount };

    struct Settings
    {
        int blockSize = 255;
        qint64 inFlightBytes = 4096;  // the most bytes sent and not yet back
        qint64 wireNsPerByte = 86806; // a byte's time on the line (115200 8N1)
        qint64 timeoutNs = 2'000'000'000;
    };

    struct Fault
    {
        Kind kind = Lost;
        qint64 block = -1; // the sequence of the block, -1 for none
        qint64 offset = 0; // in the bytes received, from 0
        qint64 atNs = 0;   // on the caller's clock
        qint64 count = 1;  // blocks (lost, damaged, ...) or bytes (stray)
        QString detail;    // what happened to a damaged block, if known
    };

    explicit StreamTracker(const Settings &settings);

    static QString KindName(Kind kind);

    // The sender's side. Whether one more block fits within the bound.
    bool CanSend() const;
    // Appends the next block to out; afterIdle marks the first after a pause.
    void AppendBlock(QByteArray &out, qint64 nowNs, bool afterIdle = false);
    qint64 InFlightBytes() const;
    // No more blocks go out: a silence from now on is the end of the
    // stream, not a stall, and what does not come back is lost.
    void StopSending() { draining = true; }
    qint64 BlocksSent() const { return nextSeq; }

    // The receiver's side: the bytes as they come, in any pieces.
    void Feed(const char *data, int size, qint64 nowNs);
    void Feed(const QByteArray &bytes, qint64 nowNs)
    {
        Feed(bytes.constData(), bytes.size(), nowNs);
    }
    // Time-outs: blocks lost behind a verified one, a stall.
    void Advance(qint64 nowNs);
    // True when no block is in doubt any more: each has come back, or every
    // one that has not is past its time-out.
    bool Settled(qint64 nowNs) const;
    // Blocks sent that have no fate yet, and how long until Settled() holds
    // if nothing more comes back.
    qint64 BlocksInDoubt() const;
    qint64 SettledInNs(qint64 nowNs) const;
    // The end: what is left in the receiver is judged, and every block not
    // back is lost.
    void Finish(qint64 nowNs);

    // Called with every fault as it is found.
    std::function<void(const Fault &)> onFault;

    qint64 Count(Kind kind) const { return counts[kind]; }
    qint64 TotalFaults() const;
    bool HasFirst(Kind kind) const { return first[kind].block != -2; }
    const Fault &First(Kind kind) const { return first[kind]; }
    qint64 BlocksVerified() const { return verified; }
    // Blocks whose fate is damaged (copies of blocks already back not counted).
    qint64 BlocksDamaged() const { return damagedBlocks; }
    qint64 BytesVerified() const { return verified * settings.blockSize; }
    qint64 BytesReceived() const { return received; }
    // Blocks that came back after they were counted lost: no new fault.
    qint64 BlocksLate() const { return late; }
    qint64 WorstGapNs() const { return worstGapNs; }
    // A damaged block lost exactly its 0x11 and 0x13 bytes on the way.
    bool XonXoffSwallowed() const { return xonXoff; }
    const Settings &Config() const { return settings; }

private:
    enum Fate : quint8 { Pending, Verified, DamagedFate, LostFate };
    static constexpr qint64 Ring = 65536;
    static constexpr qint64 NoBlock = -1;

    Fate &FateOf(qint64 seq) { return fates[static_cast<size_t>(seq % Ring)]; }
    qint64 &DueOf(qint64 seq) { return dues[static_cast<size_t>(seq % Ring)]; }
    qint64 DueOf(qint64 seq) const { return dues[static_cast<size_t>(seq % Ring)]; }
    bool AfterIdle(qint64 seq) const { return idle[static_cast<size_t>(seq % Ring)]; }
    qint64 &WhereOf(qint64 seq) { return where[static_cast<size_t>(seq % Ring)]; }
    // Blocks before seq that are still missing were due at offset.
    void PassOver(qint64 seq, qint64 offset);
    // Whether the 8 bytes at data start a block of this run: sync, length,
    // command and a sequence that was sent; seq receives it.
    bool IsHeader(const char *data, qint64 *seq) const;

    void Report(Kind kind, qint64 block, qint64 offset, qint64 count, const QString &detail = {});
    void Process();
    // The sequence the 32-bit field names, near the blocks sent; -1 if none
    // such was sent.
    qint64 Unwrap(quint32 field) const;
    void Accept(qint64 seq, bool payloadGood, int at);
    // Judges the bytes from regionStart to end, before the intact block
    // next (nextSeq where none follows).
    void CloseRegion(int end, qint64 next);
    void Compact();
    void MarkLost(qint64 seq);
    void SkipResolved();

    Settings settings;
    std::vector<Fate> fates;
    std::vector<qint64> dues;
    std::vector<bool> idle;
    std::vector<qint64> where; // the stream offset where a missing block was due
    qint64 nextSeq = 0;
    qint64 oldestPending = 0; // every block before it has its fate
    qint64 highest = NoBlock; // the highest block verified or damaged
    qint64 settled = NoBlock; // blocks up to here are no longer in flight
    qint64 lastDueNs = 0;

    QByteArray buffer;
    int pos = 0;           // the next byte to judge
    qint64 bufferBase = 0; // the stream offset of buffer[0]
    int regionStart = -1;  // bytes from here on belong to no intact block yet
    int scan = 0;          // where the search for the next block goes on
    qint64 nowNs = 0;
    qint64 lastRxNs = 0;
    qint64 lastVerifiedNs = -1;
    bool stalled = false;
    bool draining = false;

    qint64 counts[KindCount] = {};
    Fault first[KindCount];
    qint64 verified = 0;
    qint64 damagedBlocks = 0;
    qint64 received = 0;
    qint64 late = 0;
    qint64 worstGapNs = 0;
    bool xonXoff = false;
};

#endif // STREAMTRACKER_H
