// Frame layout, CRC-16/MODBUS and the cutting of frames out of the byte stream.

#include "Frame.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// What the serial link reads at a time.
constexpr int ReadChunk = 32;

// Bit-by-bit CRC-16/MODBUS (reflected 0x8005, init 0xFFFF, no final XOR),
// deliberately without a table so it shares nothing with the program's code.
quint16 BitwiseCrc(const QByteArray &data)
{
    quint16 crc = 0xFFFF;
    for (char c : data) {
        crc ^= static_cast<quint8>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001)
                            : static_cast<quint16>(crc >> 1);
    }
    return crc;
}

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// A frame of the given total length: marker, length byte, a body of
// recognisable bytes and a CRC (high byte first) from the bitwise reference.
QByteArray ReferenceFrame(int length, quint8 seed)
{
    QByteArray frame = Bytes({0xAA, 0x55, length});
    for (int k = 0; frame.size() < length - 2; ++k)
        frame.append(static_cast<char>(0x10 + ((seed + k) % 0x40)));
    const quint16 crc = BitwiseCrc(frame);
    frame.append(static_cast<char>(crc >> 8));
    frame.append(static_cast<char>(crc & 0xFF));
    return frame;
}

// Splits bytes into reads of at most `chunk` bytes, as the port delivers them.
QList<QByteArray> Reads(const QByteArray &bytes, int chunk)
{
    QList<QByteArray> reads;
    for (int k = 0; k < bytes.size(); k += chunk)
        reads << bytes.mid(k, chunk);
    return reads;
}

} // namespace

class tst_Frame : public QObject
{
    Q_OBJECT

private slots:
    void crcKnownValues_data();
    void crcKnownValues();
    void crcMatchesBitwiseReference_data();
    void crcMatchesBitwiseReference();
    void crcStartPosition_data();
    void crcStartPosition();
    void buildFrame_data();
    void buildFrame();
    void cutFrames_data();
    void cutFrames();
};

void tst_Frame::crcKnownValues_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint16>("expected");

    QTest::newRow("published check value") << QByteArray("123456789") << quint16(0x4B37);
    QTest::newRow("empty array") << QByteArray() << quint16(0xFFFF);

    // A one-byte array b gives (0xFFFF >> 8) ^ T[(0xFFFF ^ b) & 0xFF]; with
    // b = i ^ 0xFF that is 0x00FF ^ T[i], which exposes table entry i.
    const QList<QPair<int, quint16>> entries = {
        {0, 0x0000}, {1, 0xC0C1}, {2, 0xC181}, {3, 0x0140},   {4, 0xC301},
        {5, 0x03C0}, {6, 0x0280}, {7, 0xC241}, {255, 0x4040},
    };
    for (const auto &entry : entries) {
        QTest::addRow("table entry %d", entry.first)
            << QByteArray(1, static_cast<char>(entry.first ^ 0xFF))
            << quint16(entry.second ^ 0x00FF);
    }
}

void tst_Frame::crcKnownValues()
{
    QFETCH(QByteArray, data);
    QFETCH(quint16, expected);
    QCOMPARE(Frame::Crc16(data), expected);
}

void tst_Frame::crcMatchesBitwiseReference_data()
{
    QTest::addColumn<int>("length");
    for (int length : {1, 2, 3, 27, 30, 31, 32, 64, 128, 200, 254, 255})
        QTest::addRow("%d bytes", length) << length;
}

void tst_Frame::crcMatchesBitwiseReference()
{
    QFETCH(int, length);
    QRandomGenerator random(0xC0FFEEu + static_cast<quint32>(length));
    for (int round = 0; round < 50; ++round) {
        QByteArray data(length, Qt::Uninitialized);
        for (char &c : data)
            c = static_cast<char>(random.bounded(256));
        QCOMPARE(Frame::Crc16(data), BitwiseCrc(data));
    }
}

void tst_Frame::crcStartPosition_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("start");

    QTest::newRow("from the second byte") << 32 << 1;
    QTest::newRow("from the middle") << 32 << 17;
    QTest::newRow("last byte only") << 32 << 31;
    QTest::newRow("start at the end") << 32 << 32;
    QTest::newRow("start past the end") << 32 << 40;
    QTest::newRow("largest start") << 32 << 65535;
    QTest::newRow("empty array, start 1") << 0 << 1;
}

void tst_Frame::crcStartPosition()
{
    QFETCH(int, size);
    QFETCH(int, start);

    // The array views the front of a larger buffer: any byte read beyond its
    // end would change the result.
    QByteArray storage(size + 16, Qt::Uninitialized);
    for (int k = 0; k < storage.size(); ++k)
        storage[k] = static_cast<char>(0x31 + 7 * k);
    const QByteArray data = QByteArray::fromRawData(storage.constData(), size);

    const quint16 expected = start >= size ? quint16(0xFFFF) : BitwiseCrc(data.mid(start));
    QCOMPARE(Frame::Crc16(data, start), expected);
}

void tst_Frame::buildFrame_data()
{
    QTest::addColumn<int>("payloadSize");
    QTest::newRow("test block payload") << 27;
    QTest::newRow("command byte only") << 1;
    QTest::newRow("largest payload") << 250;
}

void tst_Frame::buildFrame()
{
    QFETCH(int, payloadSize);

    QByteArray payload(payloadSize, Qt::Uninitialized);
    payload[0] = 'w';
    for (int k = 1; k < payloadSize; ++k)
        payload[k] = static_cast<char>(0x55 + 13 * k);

    const QByteArray frame = Frame::Build(payload);

    QCOMPARE(frame.size(), payloadSize + 5);
    QCOMPARE(static_cast<quint8>(frame.at(0)), quint8(0xAA));
    QCOMPARE(static_cast<quint8>(frame.at(1)), quint8(0x55));
    QCOMPARE(static_cast<quint8>(frame.at(2)), static_cast<quint8>(payloadSize + 5));
    QCOMPARE(frame.mid(3, payloadSize), payload);

    // The CRC covers marker, length and payload, and travels high byte first.
    const quint16 crc = BitwiseCrc(frame.left(payloadSize + 3));
    QCOMPARE(static_cast<quint8>(frame.at(payloadSize + 3)), static_cast<quint8>(crc >> 8));
    QCOMPARE(static_cast<quint8>(frame.at(payloadSize + 4)), static_cast<quint8>(crc & 0xFF));
}

void tst_Frame::cutFrames_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    // One entry per read: the frame it must hand on, or empty for none.
    QTest::addColumn<QList<QByteArray>>("yields");
    QTest::addColumn<QByteArray>("leftover");

    const QByteArray block = ReferenceFrame(32, 1);
    const QByteArray other = ReferenceFrame(32, 2);
    const QByteArray none;

    QTest::newRow("whole frame in one read")
        << QList<QByteArray>{block} << QList<QByteArray>{block} << QByteArray();

    QTest::newRow("frame split over three reads")
        << QList<QByteArray>{block.left(3), block.mid(3, 10), block.mid(13)}
        << QList<QByteArray>{none, none, block} << QByteArray();

    QTest::newRow("all but the last byte, then the last byte")
        << QList<QByteArray>{block.left(31), block.mid(31)} << QList<QByteArray>{none, block}
        << QByteArray();

    QTest::newRow("frame followed by the start of the next")
        << QList<QByteArray>{block.left(20), block.mid(20) + other.left(20)}
        << QList<QByteArray>{none, block} << QByteArray();

    QTest::newRow("two whole frames: the second goes with the buffer")
        << QList<QByteArray>{ReferenceFrame(8, 3) + ReferenceFrame(8, 4)}
        << QList<QByteArray>{ReferenceFrame(8, 3)} << QByteArray();

    QTest::newRow("five bytes starting with the marker")
        << QList<QByteArray>{Bytes({0xAA, 0x55, 0x06, 0x77, 0x01})} << QList<QByteArray>{none}
        << Bytes({0xAA, 0x55, 0x06, 0x77, 0x01});

    QTest::newRow("five bytes, then the sixth completes a six-byte frame")
        << QList<QByteArray>{ReferenceFrame(6, 5).left(5), ReferenceFrame(6, 5).mid(5)}
        << QList<QByteArray>{none, ReferenceFrame(6, 5)} << QByteArray();

    QTest::newRow("three then two bytes are still too few")
        << QList<QByteArray>{Bytes({0xAA, 0x55, 0x06}), Bytes({0x77, 0x01})}
        << QList<QByteArray>{none, none} << Bytes({0xAA, 0x55, 0x06, 0x77, 0x01});

    // One stray byte puts the marker at an odd position: it is dropped in pairs
    // and missed, and the odd alignment carries over to the next read.
    {
        const QByteArray a = ReferenceFrame(8, 6);
        const QByteArray b = ReferenceFrame(8, 7);
        const QByteArray c = ReferenceFrame(8, 8);
        QTest::newRow("marker at an odd position")
            << QList<QByteArray>{Bytes({0x00}) + a, b, Bytes({0x00}) + c}
            << QList<QByteArray>{none, none, c} << QByteArray();
        QTest::newRow("odd marker leaves the last five bytes")
            << QList<QByteArray>{Bytes({0x00}) + a} << QList<QByteArray>{none} << a.right(5);
    }

    QTest::newRow("even noise ahead of the marker is dropped")
        << QList<QByteArray>{Bytes({0x01, 0x02, 0x03, 0x04}) + ReferenceFrame(20, 12)}
        << QList<QByteArray>{ReferenceFrame(20, 12)} << QByteArray();

    for (int length : {0x80, 0xC7, 0xFF}) {
        const QByteArray big = ReferenceFrame(length, 9);
        const QList<QByteArray> reads = Reads(big, ReadChunk);
        QList<QByteArray> yields;
        for (int k = 0; k + 1 < reads.size(); ++k)
            yields << none;
        yields << big;
        QTest::addRow("length byte 0x%X waits for %d bytes", length, length)
            << reads << yields << QByteArray();
    }

    QTest::newRow("length equal to the bytes held: minimum frame")
        << QList<QByteArray>{ReferenceFrame(6, 10)} << QList<QByteArray>{ReferenceFrame(6, 10)}
        << QByteArray();

    // A check stopped mid-frame leaves its bytes in front of the next exchange:
    // the next frame is cut from both, and what follows it is thrown away.
    QTest::newRow("leftover of an interrupted exchange")
        << QList<QByteArray>{block.left(20), other}
        << QList<QByteArray>{none, (block.left(20) + other).left(32)} << QByteArray();

    // A length below 6 describes no frame: the marker pair is dropped and the
    // search goes on behind it.
    for (int length : {0, 1, 2, 5}) {
        const QByteArray next = ReferenceFrame(9, 11);
        QTest::addRow("length %d skipped, next frame found", length)
            << QList<QByteArray>{Bytes({0xAA, 0x55, length, 0x77}) + next}
            << QList<QByteArray>{next} << QByteArray();
        QTest::addRow("length %d alone yields nothing", length)
            << QList<QByteArray>{Bytes({0xAA, 0x55, length, 0x77, 0x01, 0x02})}
            << QList<QByteArray>{none} << Bytes({length, 0x77, 0x01, 0x02});
    }
}

void tst_Frame::cutFrames()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, yields);
    QFETCH(QByteArray, leftover);
    QCOMPARE(yields.size(), reads.size());

    QByteArray buffer;
    for (int k = 0; k < reads.size(); ++k) {
        QVERIFY2(reads.at(k).size() <= ReadChunk, "a read is at most 32 bytes");
        buffer.append(reads.at(k));
        QByteArray frame;
        const bool cut = Frame::Cut(buffer, frame);
        QCOMPARE(cut, !yields.at(k).isEmpty());
        if (cut) {
            QCOMPARE(frame, yields.at(k));
            QVERIFY(frame.size() >= 6);
            QCOMPARE(static_cast<quint8>(frame.at(2)), static_cast<quint8>(frame.size()));
        }
    }
    QCOMPARE(buffer, leftover);
}

QTEST_APPLESS_MAIN(tst_Frame)
#include "tst_Frame.moc"
