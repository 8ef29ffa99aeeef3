// Feeds a stream check's receiver what a damaging line makes of a run of
// blocks: drops, copies, flips, insertions and cuts at any place, in reads of
// any size, with time passing between them. Input: a block size byte, a
// block count byte, then ops of three bytes each (what, where, how much);
// the first op byte's top bit ends a read there.

#include "StreamBlock.h"
#include "StreamTracker.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    StreamTracker::Settings settings;
    settings.blockSize =
        StreamBlock::MinSize + data[0] % (StreamBlock::MaxSize - StreamBlock::MinSize + 1);
    settings.inFlightBytes = 1 << 20;
    settings.wireNsPerByte = 1000;
    settings.timeoutNs = 50'000'000;
    StreamTracker tracker(settings);
    const int blocks = 1 + data[1] % 64;
    QByteArray sent;
    for (int k = 0; k < blocks; ++k)
        tracker.AppendBlock(sent, 0, k % 7 == 3);

    qint64 now = 0;
    qint64 fed = 0;
    bool damaged = false;
    int from = 0; // the next byte of sent to bring back
    QByteArray read;
    const auto feed = [&] {
        now += 1'000'000 + static_cast<qint64>(read.size()) * 997;
        tracker.Feed(read, now);
        tracker.Advance(now);
        fed += read.size();
        read.clear();
    };
    for (size_t k = 2; k + 3 <= size; k += 3) {
        const int what = data[k] & 0x07;
        const int where = data[k + 1];
        const int much = data[k + 2];
        const int upto = qMin(sent.size(), from + where * 4);
        QByteArray piece = sent.mid(from, upto - from);
        from = upto;
        if (!piece.isEmpty()) {
            const int at = much % piece.size();
            switch (what) {
            case 1: // drop
                piece.remove(at, much);
                damaged = true;
                break;
            case 2: // copy
                piece += piece.mid(at, much + 1);
                damaged = true;
                break;
            case 3: // flip
                piece[at] = static_cast<char>(piece.at(at) ^ (1 << (much % 8)));
                damaged = true;
                break;
            case 4: // insert the op's own bytes
                piece.insert(at, reinterpret_cast<const char *>(data + k), 3);
                damaged = true;
                break;
            case 5: // silence
                now += static_cast<qint64>(much) * 1'000'000;
                break;
            default:
                break;
            }
        }
        read += piece;
        if (data[k] & 0x80)
            feed();
    }
    read += sent.mid(from);
    feed();
    tracker.StopSending();
    now += 2 * settings.timeoutNs + static_cast<qint64>(sent.size()) * 1000;
    Require(tracker.Settled(now));
    tracker.Finish(now);

    // Every block sent has one fate, and nothing is in flight at the end.
    Require(tracker.BlocksVerified() + tracker.BlocksDamaged() +
                tracker.Count(StreamTracker::Lost) ==
            blocks);
    Require(tracker.InFlightBytes() == 0);
    Require(tracker.BytesReceived() == fed);
    Require(tracker.BlocksSent() == blocks);
    // A line that only paused, however the bytes came, brings no fault but
    // the stall its silence made.
    if (!damaged) {
        Require(tracker.BlocksVerified() == blocks);
        Require(tracker.TotalFaults() == tracker.Count(StreamTracker::Stall));
    }
    for (int kind = 0; kind < StreamTracker::KindCount; ++kind) {
        const auto k = static_cast<StreamTracker::Kind>(kind);
        Require(tracker.Count(k) >= 0);
        Require(tracker.HasFirst(k) == (tracker.Count(k) > 0));
        if (tracker.HasFirst(k))
            Require(tracker.First(k).offset >= 0 && tracker.First(k).offset <= fed);
    }
    return 0;
}
