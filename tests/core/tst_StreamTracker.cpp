// The stream check on bytes alone: blocks built and verified on their own,
// every kind of damage a line does found once, at its block and offset, and
// a long clean stream with no fault.

#include "Frame.h"
#include "StreamBlock.h"
#include "StreamTracker.h"

#include <QRandomGenerator>
#include <QtTest>

#include <set>

namespace {

constexpr qint64 Ms = 1'000'000;
constexpr qint64 TimeoutNs = 2000 * Ms;

using Kind = StreamTracker::Kind;

enum class Damage {
    None,
    Drop,         // block k never comes back
    Double,       // block k comes back twice
    Swap,         // blocks k and k+1 come back the other way round
    FlipBit,      // one bit of block k
    InsertInside, // bytes in the middle of block k
    InsertAfter,  // bytes between block k and the next
    Cut,          // bytes out of the middle of block k
    Stall,        // the line goes quiet before block k, then brings the rest
    SwallowXonXoff,
    LoseFirstAfterIdle, // the sender paused before block k, and its first byte is lost
};

struct Expected
{
    Kind kind;
    qint64 count;
    qint64 block;
    qint64 offset;
};

QByteArray Clean(int blocks, int size)
{
    QByteArray out;
    for (int k = 0; k < blocks; ++k)
        StreamBlock::Append(out, static_cast<quint32>(k), size);
    return out;
}

// The bytes a damaging line brings back for blocks 0..blocks-1.
QByteArray Damaged(Damage damage, int blocks, int size, int k, int bytes)
{
    QList<QByteArray> parts;
    for (int s = 0; s < blocks; ++s)
        parts << StreamBlock::Build(static_cast<quint32>(s), size);
    const QByteArray junk(bytes, '\x5A');
    switch (damage) {
    case Damage::None:
    case Damage::Stall:
        break;
    case Damage::Drop:
        parts[k].clear();
        break;
    case Damage::Double:
        parts[k] += parts[k];
        break;
    case Damage::Swap:
        parts.swapItemsAt(k, k + 1);
        break;
    case Damage::FlipBit:
        parts[k][size / 2] = static_cast<char>(parts[k].at(size / 2) ^ 0x08);
        break;
    case Damage::InsertInside:
        parts[k].insert(size / 2, junk);
        break;
    case Damage::InsertAfter:
        parts[k] += junk;
        break;
    case Damage::Cut:
        parts[k].remove(size / 3, bytes);
        break;
    case Damage::SwallowXonXoff:
        for (QByteArray &part : parts) {
            part.replace('\x11', QByteArray());
            part.replace('\x13', QByteArray());
        }
        break;
    case Damage::LoseFirstAfterIdle:
        parts[k].remove(0, 1);
        break;
    }
    QByteArray out;
    for (const QByteArray &part : qAsConst(parts))
        out += part;
    return out;
}

struct Line
{
    explicit Line(int size, qint64 inFlight = 1 << 30)
    {
        StreamTracker::Settings settings;
        settings.blockSize = size;
        settings.inFlightBytes = inFlight;
        settings.wireNsPerByte = 1000;
        settings.timeoutNs = TimeoutNs;
        tracker = std::make_unique<StreamTracker>(settings);
        tracker->onFault = [this](const StreamTracker::Fault &fault) { faults << fault; };
    }

    // Feeds bytes in reads of random size, a millisecond apart.
    void Bring(const QByteArray &bytes, quint32 seed)
    {
        QRandomGenerator random(seed);
        for (int at = 0; at < bytes.size();) {
            const int n = qMin(bytes.size() - at, 1 + random.bounded(700));
            now += Ms;
            tracker->Feed(bytes.constData() + at, n, now);
            tracker->Advance(now);
            at += n;
        }
    }

    void Wait(qint64 ns)
    {
        now += ns;
        tracker->Advance(now);
    }

    void End()
    {
        tracker->StopSending();
        Wait(TimeoutNs + 1000 * Ms);
        tracker->Finish(now);
    }

    std::unique_ptr<StreamTracker> tracker;
    QList<StreamTracker::Fault> faults;
    qint64 now = 0;
};

// The blocks whose frame holds a 0x11 or a 0x13 anywhere.
int BlocksWithFlowBytes(int blocks, int size)
{
    int n = 0;
    for (int s = 0; s < blocks; ++s) {
        const QByteArray frame = StreamBlock::Build(static_cast<quint32>(s), size);
        n += frame.contains('\x11') || frame.contains('\x13') ? 1 : 0;
    }
    return n;
}

} // namespace

Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(Expected)

class tst_StreamTracker : public QObject
{
    Q_OBJECT

private slots:
    void blockLayout();
    void dataRunThroughEveryValue();
    void describe_data();
    void describe();
    void damage_data();
    void damage();
    void longCleanStream();
    void inFlightBound();
    void stopDrainsOrCountsLost();
    void noiseOnly();
    void dueTimeWithinTheBytesInFlight();
};

void tst_StreamTracker::blockLayout()
{
    const QByteArray block = StreamBlock::Build(0x01020304, 40);
    QCOMPARE(block.size(), 40);
    QCOMPARE(static_cast<quint8>(block.at(0)), quint8(0xAA));
    QCOMPARE(static_cast<quint8>(block.at(1)), quint8(0x55));
    QCOMPARE(static_cast<quint8>(block.at(2)), quint8(40));
    QCOMPARE(static_cast<quint8>(block.at(3)), StreamBlock::CommandByte);
    QCOMPARE(block.mid(4, 4), QByteArray::fromHex("01020304"));
    // The check's own frame: CRC-16/MODBUS over everything before it.
    QCOMPARE(Frame::Build(block.mid(3, 40 - 5)), block);

    quint32 seq = 0;
    QCOMPARE(StreamBlock::Verify(block.constData(), 40, &seq), StreamBlock::Check::Good);
    QCOMPARE(seq, quint32(0x01020304));
    // Another block's data under this sequence, with a CRC that holds.
    const QByteArray other = StreamBlock::Build(7, 40);
    const QByteArray forged = Frame::Build(block.mid(3, 5) + other.mid(8, 40 - 10));
    QCOMPARE(StreamBlock::Verify(forged.constData(), 40, &seq), StreamBlock::Check::BadPayload);
    QByteArray bad = block;
    bad[20] = static_cast<char>(bad.at(20) ^ 1);
    QCOMPARE(StreamBlock::Verify(bad.constData(), 40, &seq), StreamBlock::Check::NotFrame);
}

void tst_StreamTracker::dataRunThroughEveryValue()
{
    // Every byte value within the first two blocks of the default size, and
    // what adapters filter within the first.
    std::set<quint8> seen;
    for (quint32 s = 0; s < 2; ++s) {
        const QByteArray block = StreamBlock::Build(s, StreamBlock::DefaultSize);
        for (int k = 8; k < block.size() - 2; ++k)
            seen.insert(static_cast<quint8>(block.at(k)));
    }
    QCOMPARE(seen.size(), size_t(256));
    const QByteArray firstData = StreamBlock::Build(0, StreamBlock::DefaultSize).mid(8, 245);
    for (char c : QByteArray::fromHex("aa551113 00ff"))
        QVERIFY2(firstData.contains(c), qPrintable(QString::number(quint8(c), 16)));
    // The smallest blocks too, within a few.
    seen.clear();
    for (quint32 s = 0; s < 43; ++s) {
        const QByteArray block = StreamBlock::Build(s, StreamBlock::MinSize);
        for (int k = 8; k < block.size() - 2; ++k)
            seen.insert(static_cast<quint8>(block.at(k)));
    }
    QCOMPARE(seen.size(), size_t(256));
}

void tst_StreamTracker::describe_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QString>("text");
    const QByteArray e = StreamBlock::Build(0, 64);
    QByteArray flipped = e;
    flipped[17] = static_cast<char>(flipped.at(17) ^ 0x08);
    QByteArray twoBytes = e;
    twoBytes[10] = 0;
    twoBytes[30] = 0;
    QByteArray noNul = e;
    noNul.replace('\0', QByteArray());
    QTest::newRow("bit") << flipped << "bit 3 of byte 17 flipped";
    QTest::newRow("bytes") << twoBytes << "2 bytes differ, the first at byte 10";
    QTest::newRow("first byte") << e.mid(1) << "its first byte never came back";
    QTest::newRow("first bytes") << e.mid(3) << "its first 3 bytes never came back";
    QTest::newRow("filter") << noNul << "every byte 0x00 of it never came back";
    QTest::newRow("cut") << e.left(20) + e.mid(25) << "5 bytes missing from byte 20";
    QTest::newRow("short") << e.left(20) << "44 bytes missing from byte 20";
    // A 0x00 of the sequence goes, others stay: no filter.
    QTest::newRow("scattered") << e.left(5) + e.mid(6, 24) + e.mid(31) << "2 bytes short";
    QTest::newRow("long") << e + "xyz"
                          << "3 bytes more";
    QTest::newRow("nothing") << QByteArray() << "nothing of it came back";
}

void tst_StreamTracker::describe()
{
    QFETCH(QByteArray, received);
    QFETCH(QString, text);
    const QByteArray e = StreamBlock::Build(0, 64);
    QCOMPARE(StreamBlock::Describe(e, received), text);
}

void tst_StreamTracker::damage_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QList<Expected>>("expected");
    QTest::addColumn<QString>("detail"); // part of the first fault's detail

    constexpr int B = 255;
    constexpr int S = StreamBlock::MinSize;
    QTest::newRow("clean") << Damage::None << B << 0 << 0 << QList<Expected>{} << QString();
    QTest::newRow("drop") << Damage::Drop << B << 11 << 0
                          << QList<Expected>{{Kind::Lost, 1, 11, 11 * B}} << QString();
    QTest::newRow("drop first") << Damage::Drop << B << 0 << 0
                                << QList<Expected>{{Kind::Lost, 1, 0, 0}} << QString();
    QTest::newRow("drop last") << Damage::Drop << B << 39 << 0
                               << QList<Expected>{{Kind::Lost, 1, 39, 39 * B}} << QString();
    QTest::newRow("drop small") << Damage::Drop << S << 20 << 0
                                << QList<Expected>{{Kind::Lost, 1, 20, 20 * S}} << QString();
    QTest::newRow("double") << Damage::Double << B << 5 << 0
                            << QList<Expected>{{Kind::Doubled, 1, 5, 6 * B}} << QString();
    QTest::newRow("double last") << Damage::Double << B << 39 << 0
                                 << QList<Expected>{{Kind::Doubled, 1, 39, 40 * B}} << QString();
    QTest::newRow("swap") << Damage::Swap << B << 7 << 0
                          << QList<Expected>{{Kind::OutOfOrder, 1, 7, 8 * B}} << QString();
    QTest::newRow("swap small") << Damage::Swap << S << 30 << 0
                                << QList<Expected>{{Kind::OutOfOrder, 1, 30, 31 * S}} << QString();
    QTest::newRow("flip bit") << Damage::FlipBit << B << 9 << 0
                              << QList<Expected>{{Kind::Damaged, 1, 9, 9 * B}}
                              << "bit 3 of byte 127 flipped";
    QTest::newRow("flip bit small")
        << Damage::FlipBit << S << 3 << 0 << QList<Expected>{{Kind::Damaged, 1, 3, 3 * S}}
        << "bit 3 of byte 8 flipped";
    QTest::newRow("insert inside")
        << Damage::InsertInside << B << 4 << 3 << QList<Expected>{{Kind::Damaged, 1, 4, 4 * B}}
        << "3 bytes more";
    QTest::newRow("insert a block's worth inside")
        << Damage::InsertInside << B << 4 << B << QList<Expected>{{Kind::Damaged, 1, 4, 4 * B}}
        << "255 bytes more";
    QTest::newRow("insert between") << Damage::InsertAfter << B << 12 << 5
                                    << QList<Expected>{{Kind::Stray, 5, -1, 13 * B}} << QString();
    QTest::newRow("insert after last")
        << Damage::InsertAfter << B << 39 << 7 << QList<Expected>{{Kind::Stray, 7, -1, 40 * B}}
        << QString();
    QTest::newRow("cut") << Damage::Cut << B << 15 << 9
                         << QList<Expected>{{Kind::Damaged, 1, 15, 15 * B}}
                         << "9 bytes missing from byte 85";
    QTest::newRow("cut most") << Damage::Cut << B << 15 << 120
                              << QList<Expected>{{Kind::Damaged, 1, 15, 15 * B}}
                              << "120 bytes missing from byte 85";
    QTest::newRow("cut small") << Damage::Cut << S << 15 << 2
                               << QList<Expected>{{Kind::Damaged, 1, 15, 15 * S}}
                               << "2 bytes missing from byte 5";
    QTest::newRow("stall") << Damage::Stall << B << 18 << 0
                           << QList<Expected>{{Kind::Stall, 1, 18, 18 * B}} << QString();
    QTest::newRow("swallow xon xoff")
        << Damage::SwallowXonXoff << B << 0 << 0
        << QList<Expected>{{Kind::Damaged, BlocksWithFlowBytes(40, B), 0, 0}}
        << "0x11 and 0x13 never came back: software flow control is on somewhere";
    QTest::newRow("lose first byte after idle")
        << Damage::LoseFirstAfterIdle << B << 21 << 0
        << QList<Expected>{{Kind::Damaged, 1, 21, 21 * B}}
        << "its first byte never came back, the first block after an idle spell";
}

void tst_StreamTracker::damage()
{
    QFETCH(Damage, damage);
    QFETCH(int, size);
    QFETCH(int, k);
    QFETCH(int, bytes);
    QFETCH(QList<Expected>, expected);
    QFETCH(QString, detail);
    constexpr int Blocks = 40;

    // Every read size: the verdicts cannot depend on how the bytes arrive.
    for (quint32 seed = 1; seed <= 12; ++seed) {
        Line line(size);
        QByteArray sent;
        for (int s = 0; s < Blocks; ++s)
            line.tracker->AppendBlock(sent, 0, damage == Damage::LoseFirstAfterIdle && s == k);
        QCOMPARE(sent, Clean(Blocks, size));
        const QByteArray back = Damaged(damage, Blocks, size, k, bytes);
        if (damage == Damage::Stall) {
            line.Bring(back.left(k * size), seed);
            line.Wait(TimeoutNs + 500 * Ms);
            line.Bring(back.mid(k * size), seed);
        } else {
            line.Bring(back, seed);
        }
        line.End();
        const StreamTracker &t = *line.tracker;

        qint64 counted[StreamTracker::KindCount] = {};
        for (const Expected &e : expected)
            counted[e.kind] = e.count;
        for (int kind = 0; kind < StreamTracker::KindCount; ++kind)
            QVERIFY2(t.Count(static_cast<Kind>(kind)) == counted[kind],
                     qPrintable(QStringLiteral("seed %1: %2 counted %3, not %4")
                                    .arg(seed)
                                    .arg(StreamTracker::KindName(static_cast<Kind>(kind)))
                                    .arg(t.Count(static_cast<Kind>(kind)))
                                    .arg(counted[kind])));
        for (const Expected &e : expected) {
            QVERIFY(t.HasFirst(e.kind));
            QCOMPARE(t.First(e.kind).block, e.block);
            QCOMPARE(t.First(e.kind).offset, e.offset);
        }
        if (!detail.isEmpty())
            QCOMPARE(line.faults.first().detail, detail);
        // Every block sent has one fate.
        QCOMPARE(t.BlocksVerified() + t.BlocksDamaged() + t.Count(Kind::Lost), qint64(Blocks));
        QCOMPARE(t.InFlightBytes(), 0);
        QCOMPARE(t.XonXoffSwallowed(), damage == Damage::SwallowXonXoff);
    }
}

void tst_StreamTracker::longCleanStream()
{
    // 16 MB through a bound of 8 KB in flight, in reads of any size: the
    // ledger and the buffer wrap many times over without a false fault.
    constexpr qint64 Bytes = 16LL << 20;
    Line line(StreamBlock::DefaultSize, 8192);
    QRandomGenerator random(7);
    QByteArray wire;
    qint64 peak = 0;
    while (line.tracker->BytesVerified() < Bytes) {
        while (line.tracker->CanSend())
            line.tracker->AppendBlock(wire, line.now);
        peak = qMax(peak, line.tracker->InFlightBytes());
        const int n = qMin(wire.size(), 1 + random.bounded(3000));
        line.now += Ms / 4;
        line.tracker->Feed(wire.constData(), n, line.now);
        line.tracker->Advance(line.now);
        wire.remove(0, n);
    }
    line.tracker->Feed(wire, line.now);
    line.End();
    QCOMPARE(line.tracker->TotalFaults(), 0);
    QCOMPARE(line.tracker->BlocksVerified(), line.tracker->BlocksSent());
    QVERIFY(peak <= 8192);
    QVERIFY(peak > 8192 - 2 * StreamBlock::DefaultSize);
}

void tst_StreamTracker::inFlightBound()
{
    // A far end that holds everything back: the sender stops at the bound,
    // and a partial block back counts as back.
    Line line(100, 1000);
    QByteArray wire;
    while (line.tracker->CanSend())
        line.tracker->AppendBlock(wire, 0);
    QCOMPARE(line.tracker->BlocksSent(), 10);
    QCOMPARE(line.tracker->InFlightBytes(), 1000);
    line.tracker->Feed(wire.left(150), Ms);
    QCOMPARE(line.tracker->InFlightBytes(), 850);
    QVERIFY(line.tracker->CanSend());
    line.tracker->AppendBlock(wire, Ms);
    QVERIFY(!line.tracker->CanSend());
    line.tracker->Feed(wire.mid(150), 2 * Ms);
    line.End();
    QCOMPARE(line.tracker->TotalFaults(), 0);
    QCOMPARE(line.tracker->BlocksVerified(), 11);
}

void tst_StreamTracker::stopDrainsOrCountsLost()
{
    // A stop waits for what is in flight; what never comes is lost after the
    // time-out from its due time, not from its write.
    Line line(100);
    QByteArray wire;
    for (int s = 0; s < 5; ++s)
        line.tracker->AppendBlock(wire, 0);
    line.tracker->Feed(wire.left(300), Ms);
    QVERIFY(!line.tracker->Settled(Ms));
    // The last block is due at 500 us on this line.
    QVERIFY(!line.tracker->Settled(TimeoutNs));
    QVERIFY(line.tracker->Settled(TimeoutNs + 2 * Ms));
    line.tracker->Finish(TimeoutNs + 2 * Ms);
    QCOMPARE(line.tracker->Count(Kind::Lost), 2);
    QCOMPARE(line.tracker->First(Kind::Lost).block, 3);
    QCOMPARE(line.tracker->First(Kind::Lost).offset, 300);
    // And a stall was seen before the stop.
    Line quiet(100);
    for (int s = 0; s < 5; ++s)
        quiet.tracker->AppendBlock(wire, 0);
    quiet.Wait(TimeoutNs + 100 * Ms);
    QCOMPARE(quiet.tracker->Count(Kind::Stall), 1);
    QCOMPARE(quiet.tracker->First(Kind::Stall).block, 0);
    // Written off: the sender may go on, and one stall counts once.
    QVERIFY(quiet.tracker->CanSend());
    quiet.Wait(TimeoutNs);
    QCOMPARE(quiet.tracker->Count(Kind::Stall), 1);
    QCOMPARE(quiet.tracker->Count(Kind::Lost), 0);
    quiet.tracker->Finish(quiet.now);
    QCOMPARE(quiet.tracker->Count(Kind::Lost), 5);
}

void tst_StreamTracker::noiseOnly()
{
    // A line that brings back only noise (a wrong rate at the far end): the
    // blocks in flight are damaged, the buffer stays bounded.
    Line line(64);
    QByteArray wire;
    for (int s = 0; s < 100; ++s)
        line.tracker->AppendBlock(wire, 0);
    QRandomGenerator random(3);
    QByteArray noise(100 * 64, '\0');
    for (char &c : noise)
        c = static_cast<char>(random.bounded(256));
    line.Bring(noise, 5);
    line.End();
    QCOMPARE(line.tracker->BlocksVerified(), 0);
    QCOMPARE(line.tracker->BlocksDamaged() + line.tracker->Count(Kind::Lost), 100);
    QVERIFY(line.tracker->BlocksDamaged() >= 95);
}

void tst_StreamTracker::dueTimeWithinTheBytesInFlight()
{
    // A line far faster than its rate (a pseudo-terminal at 115200): 2000
    // blocks back within 2 ms would be due 44 s in at the rate, but no block
    // waits behind more than the bytes in flight, so the one missing at the
    // end is lost a time-out after 2 ms and 4 blocks, not after 44 s.
    StreamTracker::Settings settings;
    settings.blockSize = 255;
    settings.inFlightBytes = 1020;
    settings.wireNsPerByte = 86806;
    settings.timeoutNs = TimeoutNs;
    StreamTracker tracker(settings);
    qint64 now = 0;
    QByteArray wire;
    while (tracker.BlocksSent() < 2000) {
        while (tracker.CanSend() && tracker.BlocksSent() < 2000)
            tracker.AppendBlock(wire, now);
        now += 1000;
        // The last block never comes back.
        const int n = tracker.BlocksSent() == 2000 ? wire.size() - 255 : wire.size();
        tracker.Feed(wire.left(n), now);
        wire.remove(0, n);
    }
    tracker.StopSending();
    const qint64 bound = now + 4 * 255 * settings.wireNsPerByte + TimeoutNs;
    QVERIFY(!tracker.Settled(now + TimeoutNs / 2));
    QVERIFY(tracker.Settled(bound + Ms));
    tracker.Finish(bound + Ms);
    QCOMPARE(tracker.Count(Kind::Lost), 1);
    QCOMPARE(tracker.First(Kind::Lost).block, 1999);
    QCOMPARE(tracker.BlocksVerified(), 1999);
}

QTEST_APPLESS_MAIN(tst_StreamTracker)
#include "tst_StreamTracker.moc"
