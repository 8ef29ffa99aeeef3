/*
 * Checks a looped-back stream of numbered blocks without doing any I/O itself. AppendBlock numbers
 * each block and sets when it is due back. Feed gathers the returning bytes, and Process passes
 * each intact frame to Accept; bytes that form no frame gather into a region that CloseRegion
 * judges as damaged blocks or stray bytes. Advance turns time-outs into lost blocks and stalls,
 * and Finish judges what is left and writes off every block not back. Each block's fate, due time,
 * idle mark and stream offset sit in rings indexed by sequence modulo Ring, with oldestPending,
 * highest and settled marking how far that ledger is resolved.
 */
#include "StreamTracker.h"

#include "StreamBlock.h"

#include <cstring>

namespace {

// A region of bytes that no block header interrupts is judged at this length
// at the latest, so that a line that brings only noise still gets a verdict
// and the receiver holds a bounded number of bytes.
constexpr int RegionBlocks = 8;
// Bytes already judged leave the buffer once this many have gathered.
constexpr int CompactBytes = 16384;
// Marks a kind with no first fault yet. It is -2 rather than NoBlock because a stray fault's first
// entry has block -1; HasFirst tests for -2.
constexpr qint64 NoFirst = -2;

// Reads a byte as unsigned, so comparisons with 0xAA and the sequence shifts never see
// sign-extended values where char is signed.
quint8 U8(const char *data, int k)
{
    return static_cast<quint8>(data[k]);
}

} // namespace

StreamTracker::StreamTracker(const Settings &settings)
    : settings(settings), fates(Ring, Pending), dues(Ring, 0), idle(Ring, false), where(Ring, 0)
{
    for (Fault &fault : first)
        fault.block = NoFirst;
    // Room for up to CompactBytes of judged bytes that Compact has not yet dropped, plus an open
    // region of RegionBlocks blocks of the largest size.
    buffer.reserve(CompactBytes + RegionBlocks * StreamBlock::MaxSize);
}

QString StreamTracker::KindName(Kind kind)
{
    switch (kind) {
    case Lost:
        return QStringLiteral("lost");
    case Doubled:
        return QStringLiteral("doubled");
    case OutOfOrder:
        return QStringLiteral("out_of_order");
    case Damaged:
        return QStringLiteral("damaged");
    case Stray:
        return QStringLiteral("stray");
    case Stall:
    case KindCount:
        break;
    }
    return QStringLiteral("stall");
}

qint64 StreamTracker::TotalFaults() const
{
    qint64 total = 0;
    for (qint64 count : counts)
        total += count;
    return total;
}

// Keeping the span from oldestPending to nextSeq below Ring stops a new block from taking a ring
// slot whose block still awaits its fate. With the defaults of 255-byte blocks and 4096 bytes, 16
// blocks fit (4080 bytes); a 17th would make 4335.
bool StreamTracker::CanSend() const
{
    // The ledger holds the fate of every block from the oldest not back on.
    return nextSeq - oldestPending < Ring - 1 &&
           InFlightBytes() + settings.blockSize <= settings.inFlightBytes;
}

qint64 StreamTracker::InFlightBytes() const
{
    // Example: nextSeq 10 and settled 5 leave blocks 6 to 9, which is 1020 bytes at 255 per block;
    // 300 unjudged bytes in the buffer bring that down to 720.
    const qint64 unsettled = (nextSeq - 1 - settled) * settings.blockSize;
    // Bytes received and not yet judged are back, whatever they turn out to be.
    const qint64 held = buffer.size() - (regionStart >= 0 ? regionStart : pos);
    // Extra or stray bytes can make held exceed unsettled, so the result is floored at zero.
    return qMax<qint64>(0, unsettled - held);
}

void StreamTracker::AppendBlock(QByteArray &out, qint64 now, bool afterIdle)
{
    // It leaves once the blocks before it have, at the line's rate; no more
    // than the bytes in flight can be ahead of it, whatever the line took
    // from them already.
    const qint64 ahead = now + InFlightBytes() * settings.wireNsPerByte;
    // The block starts at the later of now and the previous due time, but no later than now plus
    // the wire time of the bytes in flight, and then adds its own wire time. With the defaults,
    // 86806 ns × 255 = 22,135,530 ns, so on an idle line a block sent at 0 is due at about 22.1
    // ms.
    lastDueNs = qMin(qMax(now, lastDueNs), ahead) + settings.wireNsPerByte * settings.blockSize;
    const qint64 seq = nextSeq++;
    StreamBlock::Append(out, static_cast<quint32>(seq), settings.blockSize);
    // The ring slot may still hold the fate, idle mark and due time of block seq - Ring, so each
    // is overwritten.
    FateOf(seq) = Pending;
    idle[static_cast<size_t>(seq % Ring)] = afterIdle;
    DueOf(seq) = lastDueNs;
}

// Adds count to the kind's total (blocks, or bytes for stray), stamps the time of the latest Feed,
// Advance or Finish call, keeps the fault if it is the kind's first, and hands it to onFault.
void StreamTracker::Report(Kind kind, qint64 block, qint64 offset, qint64 count,
                           const QString &detail)
{
    Fault fault;
    fault.kind = kind;
    fault.block = block;
    fault.offset = offset;
    fault.atNs = nowNs;
    fault.count = count;
    fault.detail = detail;
    counts[kind] += count;
    if (first[kind].block == NoFirst)
        first[kind] = fault;
    if (onFault)
        onFault(fault);
}

qint64 StreamTracker::Unwrap(quint32 field) const
{
    // Takes the upper 32 bits from nextSeq; a result not yet sent must belong to the previous
    // wrap. Example: nextSeq 0x100000005 and field 0xFFFFFFF0 give 0xFFFFFFF0, which is 21 blocks
    // back and accepted. With nextSeq 100, a field of 150 goes negative and is rejected, as is
    // anything more than Ring blocks back.
    qint64 seq = (nextSeq & ~qint64(0xFFFFFFFF)) | field;
    if (seq >= nextSeq)
        seq -= qint64(1) << 32;
    if (seq < 0 || seq < nextSeq - Ring)
        return NoBlock;
    return seq;
}

bool StreamTracker::IsHeader(const char *data, qint64 *seq) const
{
    if (U8(data, 0) != 0xAA || U8(data, 1) != 0x55 || U8(data, 2) != settings.blockSize ||
        U8(data, 3) != StreamBlock::CommandByte)
        return false;
    // Bytes 4 to 7 carry the sequence, most significant byte first.
    const quint32 field = (static_cast<quint32>(U8(data, 4)) << 24) |
                          (static_cast<quint32>(U8(data, 5)) << 16) |
                          (static_cast<quint32>(U8(data, 6)) << 8) | U8(data, 7);
    *seq = Unwrap(field);
    return *seq != NoBlock;
}

void StreamTracker::Feed(const char *data, int size, qint64 now)
{
    // The time is taken even from an empty call. Only real bytes count as reception: they refresh
    // lastRxNs and end a stall, so a later silence reports a new one.
    nowNs = now;
    if (size <= 0)
        return;
    received += size;
    lastRxNs = now;
    stalled = false;
    buffer.append(data, size);
    Process();
    Compact();
}

void StreamTracker::Process()
{
    const int block = settings.blockSize;
    for (;;) {
        const char *b = buffer.constData();
        const int size = buffer.size();
        if (regionStart < 0) {
            const int have = size - pos;
            if (have <= 0)
                return;
            // What has come of the header so far must be a header's.
            const int part = qMin(have, 8);
            // With fewer than 8 bytes, only the fixed first four can be checked; a partial header
            // that matches so far waits for more bytes instead of opening a region.
            bool fits = true;
            if (part == 8) {
                qint64 seq = NoBlock;
                fits = IsHeader(b + pos, &seq);
            } else {
                const quint8 head[4] = {0xAA, 0x55, static_cast<quint8>(block),
                                        StreamBlock::CommandByte};
                for (int k = 0; k < qMin(part, 4); ++k)
                    fits = fits && U8(b, pos + k) == head[k];
            }
            if (fits && have < block)
                return; // the rest of the block is on its way
            if (fits) {
                quint32 field = 0;
                const StreamBlock::Check check = StreamBlock::Verify(b + pos, block, &field);
                const qint64 seq = Unwrap(field);
                // A NotFrame result, or a sequence never sent or outside the ring, opens a region.
                // Any other result goes to Accept, intact only when the check is Good.
                if (check != StreamBlock::Check::NotFrame && seq != NoBlock) {
                    Accept(seq, check == StreamBlock::Check::Good, pos);
                    pos += block;
                    continue;
                }
            }
            regionStart = pos;
            // Scanning starts one byte on, so the rejected header at regionStart is not found
            // again.
            scan = pos + 1;
        }
        // Damage: the next block header ends the bytes that belong to none.
        bool waiting = true;
        while (scan < size) {
            const void *hit = std::memchr(b + scan, 0xAA, static_cast<size_t>(size - scan));
            if (!hit) {
                scan = size;
                break;
            }
            const int q = static_cast<int>(static_cast<const char *>(hit) - b);
            // A candidate too close to the end to hold a header is retried from here once more
            // bytes come.
            if (q + 8 > size) {
                scan = q;
                break;
            }
            qint64 seq = NoBlock;
            if (!IsHeader(b + q, &seq)) {
                scan = q + 1;
                continue;
            }
            // The header at q ends the region; pos moves there, and the next turn of the loop
            // judges that block.
            CloseRegion(q, seq);
            pos = q;
            waiting = false;
            break;
        }
        if (!waiting)
            continue;
        // Example: with blockSize 255, 2040 bytes without a header close the region against
        // nextSeq.
        if (scan - regionStart >= RegionBlocks * block) {
            CloseRegion(scan, nextSeq);
            pos = scan;
            continue;
        }
        return;
    }
}

void StreamTracker::PassOver(qint64 seq, qint64 offset)
{
    // Skipped blocks get the stream offset where they would have been, for their later lost fault.
    // Those at or below settled keep the offset that a stall already gave them.
    for (qint64 k = qMax(highest + 1, oldestPending); k < seq; ++k) {
        if (FateOf(k) == Pending && k > settled)
            WhereOf(k) = offset;
    }
}

void StreamTracker::Accept(qint64 seq, bool payloadGood, int at)
{
    const qint64 offset = bufferBase + at;
    Fate &fate = FateOf(seq);
    // A block whose fate is already set is a copy: doubled if intact, damaged otherwise, and in
    // neither case added to damagedBlocks. A block already counted lost only counts as late.
    switch (fate) {
    case Verified:
    case DamagedFate:
        if (payloadGood)
            Report(Doubled, seq, offset, 1);
        else
            Report(Damaged, seq, offset, 1,
                   QStringLiteral("a copy whose data are not what its sequence gives"));
        return;
    case LostFate:
        ++late;
        return;
    case Pending:
        break;
    }
    if (seq > highest)
        PassOver(seq, offset);
    if (payloadGood) {
        fate = Verified;
        ++verified;
        if (lastVerifiedNs >= 0)
            worstGapNs = qMax(worstGapNs, nowNs - lastVerifiedNs);
        lastVerifiedNs = nowNs;
        if (seq < highest)
            Report(OutOfOrder, seq, offset, 1);
    } else {
        fate = DamagedFate;
        ++damagedBlocks;
        Report(Damaged, seq, offset, 1, QStringLiteral("its data are not what its sequence gives"));
    }
    highest = qMax(highest, seq);
    // A block coming back means every block up to it is out of flight, which lowers InFlightBytes.
    settled = qMax(settled, seq);
    SkipResolved();
}

void StreamTracker::CloseRegion(int end, qint64 next)
{
    const int start = regionStart;
    regionStart = -1;
    const int length = end - start;
    if (length <= 0)
        return;
    const qint64 offset = bufferBase + start;
    const int block = settings.blockSize;
    // The blocks still missing before the one that follows.
    const qint64 low = qMax(highest + 1, oldestPending);
    qint64 missing = 0;
    for (qint64 k = low; k < next; ++k)
        missing += FateOf(k) == Pending ? 1 : 0;
    // At least half a block's bytes stand for one block at least, and a
    // block's length for each further one, as many as are missing.
    const qint64 blocks =
        length * 2 < block ? 0 : qMin<qint64>(missing, qMax(1, (length + block / 2) / block));
    if (blocks == 0) {
        Report(Stray, NoBlock, offset, length);
        return;
    }
    // A header that survived names the block; else the first one missing.
    const char *b = buffer.constData() + start;
    qint64 firstSeq = NoBlock;
    qint64 named = NoBlock;
    if (length >= 8 && IsHeader(b, &named) && named >= low && named < next &&
        FateOf(named) == Pending)
        firstSeq = named;
    // blocks > 0 requires a missing block, so this loop always finds one.
    for (qint64 k = low; firstSeq == NoBlock && k < next; ++k) {
        if (FateOf(k) == Pending)
            firstSeq = k;
    }
    PassOver(firstSeq, offset);
    qint64 last = firstSeq;
    qint64 marked = 0;
    // Marking starts at firstSeq, so a block named late in the range can leave fewer marked than
    // blocks.
    for (qint64 k = firstSeq; k < next && marked < blocks; ++k) {
        if (FateOf(k) != Pending)
            continue;
        FateOf(k) = DamagedFate;
        ++damagedBlocks;
        last = k;
        ++marked;
    }
    QString detail;
    // One block's bytes are compared with the frame it should have been. When every value
    // FilteredValues yields is 0x11 or 0x13, the difference is put down to flow control.
    if (marked == 1) {
        const QByteArray expected = StreamBlock::Build(static_cast<quint32>(firstSeq), block);
        const QByteArray got(b, length);
        const QByteArray values = StreamBlock::FilteredValues(expected, got);
        bool flowBytes = !values.isEmpty();
        for (char v : values)
            flowBytes = flowBytes && (v == 0x11 || v == 0x13);
        if (flowBytes) {
            xonXoff = true;
            detail = QStringLiteral("0x11 and 0x13 never came back: software flow control is on "
                                    "somewhere");
        } else {
            detail = StreamBlock::Describe(expected, got);
            // Received bytes that form the tail of the expected frame mean its start went missing.
            if (AfterIdle(firstSeq) && expected.endsWith(got))
                detail += QStringLiteral(", the first block after an idle spell");
        }
    } else {
        detail = QStringLiteral("%1 bytes at the place of %2 blocks").arg(length).arg(marked);
    }
    highest = qMax(highest, last);
    settled = qMax(settled, last);
    Report(Damaged, firstSeq, offset, marked, detail);
    SkipResolved();
}

void StreamTracker::SkipResolved()
{
    // Moving oldestPending on frees ring slots for CanSend and shortens the walks in Advance and
    // Finish.
    while (oldestPending < nextSeq && FateOf(oldestPending) != Pending)
        ++oldestPending;
}

void StreamTracker::MarkLost(qint64 seq)
{
    FateOf(seq) = LostFate;
}

void StreamTracker::Advance(qint64 now)
{
    nowNs = now;
    // Missing blocks behind a verified one are lost once past their time-out;
    // their due times rise with their sequence.
    qint64 runStart = NoBlock;
    qint64 runCount = 0;
    const auto flush = [&] {
        if (runCount > 0)
            Report(Lost, runStart, WhereOf(runStart), runCount);
        runStart = NoBlock;
        runCount = 0;
    };
    // Example: blocks 3 to 5 pending past their time-out, with 6 back, give one lost fault at
    // block 3 with count 3, placed where block 3 was due.
    for (qint64 k = oldestPending; k < highest; ++k) {
        if (FateOf(k) != Pending) {
            flush();
            continue;
        }
        // Due times rise with sequence, so the first block still within its time-out ends the
        // walk.
        if (now - DueOf(k) <= settings.timeoutNs)
            break;
        MarkLost(k);
        if (runCount == 0)
            runStart = k;
        ++runCount;
    }
    flush();
    SkipResolved();

    // Nothing back for the time-out while blocks are in flight.
    if (!draining && nextSeq - 1 > settled) {
        const qint64 oldest = settled + 1;
        // The stalled flag limits this to one fault per silence.
        if (now - qMax(lastRxNs, DueOf(oldest)) > settings.timeoutNs) {
            if (!stalled)
                Report(Stall, oldest, received, 1);
            stalled = true;
            // The bytes an open region awaited are not coming, so it is judged now.
            if (regionStart >= 0) {
                CloseRegion(buffer.size(), nextSeq);
                pos = buffer.size();
            }
            // Blocks in flight are written off: lost unless they come yet.
            for (qint64 k = oldest; k < nextSeq; ++k) {
                if (FateOf(k) == Pending)
                    WhereOf(k) = received;
            }
            // This zeroes the bytes in flight, so CanSend's byte bound passes again and no new
            // stall is raised until more blocks go out. Written-off blocks stay Pending: they can
            // still be verified, or become lost behind a later block that comes back, or at
            // Finish.
            settled = nextSeq - 1;
        }
    }
}

bool StreamTracker::Settled(qint64 now) const
{
    if (oldestPending >= nextSeq)
        return true;
    // The last block sent has the latest due time, so once it is past its time-out, every pending
    // block is.
    return now - qMax(lastRxNs, DueOf(nextSeq - 1)) > settings.timeoutNs;
}

qint64 StreamTracker::BlocksInDoubt() const
{
    // Each lost block adds one to counts[Lost], so the difference is the blocks sent that have no
    // fate yet.
    return nextSeq - verified - damagedBlocks - counts[Lost];
}

qint64 StreamTracker::SettledInNs(qint64 now) const
{
    if (oldestPending >= nextSeq)
        return 0;
    return qMax<qint64>(0, qMax(lastRxNs, DueOf(nextSeq - 1)) + settings.timeoutNs - now);
}

void StreamTracker::Finish(qint64 now)
{
    nowNs = now;
    // Bytes waiting for the rest of a frame will get no more, so they join the region judged now.
    if (regionStart < 0 && pos < buffer.size())
        regionStart = pos;
    if (regionStart >= 0) {
        CloseRegion(buffer.size(), nextSeq);
        pos = buffer.size();
    }
    qint64 runStart = NoBlock;
    qint64 runCount = 0;
    // The walk runs one past the last block sent, so a run of lost blocks at the very end is
    // reported too.
    for (qint64 k = oldestPending; k <= nextSeq; ++k) {
        const bool lost = k < nextSeq && FateOf(k) == Pending;
        if (lost) {
            // Blocks that no bytes ever passed over are placed at the end of the stream.
            if (k > highest && k > settled)
                WhereOf(k) = received;
            MarkLost(k);
            if (runCount++ == 0)
                runStart = k;
        } else if (runCount > 0) {
            Report(Lost, runStart, WhereOf(runStart), runCount);
            runCount = 0;
        }
    }
    SkipResolved();
    settled = nextSeq - 1;
    Compact();
}

void StreamTracker::Compact()
{
    const int keep = regionStart >= 0 ? regionStart : pos;
    // Judged bytes leave when every byte is judged, or once at least CompactBytes have gathered,
    // which spares most feeds a copy.
    if (keep == 0 || (keep < CompactBytes && keep < buffer.size()))
        return;
    buffer.remove(0, keep);
    // bufferBase keeps offsets in stream terms, while pos, scan and regionStart shift down with
    // the bytes.
    bufferBase += keep;
    pos -= keep;
    scan = qMax(0, scan - keep);
    if (regionStart >= 0)
        regionStart -= keep;
}
