/*
 * Builds and checks stream-check blocks whose data follow from the sequence number alone, and
 * describes in words how a block that came back differs from the one sent. A single lazily built
 * table, DataOrder, holds the byte order. DataStart places each block's data in that order, so
 * that the next block continues where the last one ended. Append, Verify and DataByte all read the
 * same table through the same offset. Describe compares two byte strings and uses FilteredValues
 * to spot values that a driver drops.
 */
#include "StreamBlock.h"

#include "Frame.h"

#include <QStringList>

#include <array>
#include <cstring>

namespace {

// The order the data walk through: the bytes that adapters and drivers most
// often filter, flip or take for control first, then every other value.
struct DataOrder
{
    // Twice round, so that any block's data part is one run of it.
    std::array<quint8, 256 + StreamBlock::MaxSize> bytes{};

    // The listed values come first, then the other 244 in ascending order. The first MaxSize
    // entries are then copied again after the 256. A block's data, at most 245 bytes, starting at
    // any offset up to 255, ends by 500, which is inside the 511 entries, so a single memcpy never
    // wraps.
    DataOrder()
    {
        static constexpr quint8 First[] = {0xAA, 0x55, 0x11, 0x13, 0x00, 0xFF,
                                           0x7F, 0x80, 0x0D, 0x0A, 0x1B, 0x03};
        std::array<bool, 256> used{};
        int n = 0;
        for (quint8 b : First) {
            bytes[n++] = b;
            used[b] = true;
        }
        for (int v = 0; v < 256; ++v) {
            if (!used[v])
                bytes[n++] = static_cast<quint8>(v);
        }
        for (int k = 256; k < static_cast<int>(bytes.size()); ++k)
            bytes[k] = bytes[k - 256];
    }
};

// A function-local static, so the table is built once, on first use.
const DataOrder &Order()
{
    static const DataOrder order;
    return order;
}

int DataSize(int size)
{
    return size - StreamBlock::Overhead;
}

// Where block seq's data start in the order.
int DataStart(quint32 seq, int size)
{
    // The product is 64-bit so that large sequence numbers do not overflow. With size 255 (245
    // data bytes), block 1 starts at 245 and block 2 at 490 % 256 = 234. Each block goes on where
    // the one before it ended.
    return static_cast<int>((static_cast<quint64>(seq) * static_cast<quint64>(DataSize(size))) %
                            256);
}

QString HexList(const QByteArray &values)
{
    QStringList list;
    for (char c : values)
        list << QStringLiteral("0x%1").arg(static_cast<quint8>(c), 2, 16, QLatin1Char('0'));
    return list.join(QLatin1Char(' '));
}

} // namespace

// Writes in place after the existing bytes. The size byte counts the whole frame, and it fits one
// byte only because size is at most 255.
void StreamBlock::Append(QByteArray &out, quint32 seq, int size)
{
    const int at = out.size();
    out.resize(at + size);
    char *p = out.data() + at;
    p[0] = static_cast<char>(0xAA);
    p[1] = static_cast<char>(0x55);
    p[2] = static_cast<char>(size);
    p[3] = static_cast<char>(CommandByte);
    p[4] = static_cast<char>(seq >> 24);
    p[5] = static_cast<char>(seq >> 16);
    p[6] = static_cast<char>(seq >> 8);
    p[7] = static_cast<char>(seq);
    std::memcpy(p + 8, Order().bytes.data() + DataStart(seq, size),
                static_cast<size_t>(DataSize(size)));
    // The CRC covers everything before its own two bytes, header included.
    const quint16 crc = Frame::Crc16(QByteArray::fromRawData(p, size - 2));
    p[size - 2] = static_cast<char>(crc >> 8);
    p[size - 1] = static_cast<char>(crc & 0xFF);
}

QByteArray StreamBlock::Build(quint32 seq, int size)
{
    QByteArray out;
    Append(out, seq, size);
    return out;
}

// data must hold size bytes. The size bounds are tested first, so the later reads stay within
// them. seq is written as soon as the CRC and command hold, so a BadPayload result still reports
// which block it claims to be.
StreamBlock::Check StreamBlock::Verify(const char *data, int size, quint32 *seq)
{
    const auto at = [data](int k) { return static_cast<quint8>(data[k]); };
    if (size < MinSize || size > MaxSize || at(0) != 0xAA || at(1) != 0x55 || at(2) != size)
        return Check::NotFrame;
    const quint16 crc = static_cast<quint16>((at(size - 2) << 8) | at(size - 1));
    if (Frame::Crc16(QByteArray::fromRawData(data, size - 2)) != crc || at(3) != CommandByte)
        return Check::NotFrame;
    const quint32 s = (static_cast<quint32>(at(4)) << 24) | (static_cast<quint32>(at(5)) << 16) |
                      (static_cast<quint32>(at(6)) << 8) | at(7);
    if (seq)
        *seq = s;
    if (std::memcmp(data + 8, Order().bytes.data() + DataStart(s, size),
                    static_cast<size_t>(DataSize(size))) != 0)
        return Check::BadPayload;
    return Check::Good;
}

quint8 StreamBlock::DataByte(quint32 seq, int size, int k)
{
    // The modulo reads the table's first round. Running past 255 within a block is the same as
    // reading the repeated copy.
    return Order().bytes[(DataStart(seq, size) + k) % 256];
}

// Greedily matches received as a subsequence of expected and marks each value where they part as
// gone. The result is accepted only if dropping every occurrence of those values gives received
// exactly. Expected AA 11 BB 11 against received AA BB gives 11. If a 11 had survived, the
// filtered bytes would differ and the result would be empty. Values come back in ascending order.
QByteArray StreamBlock::FilteredValues(const QByteArray &expected, const QByteArray &received)
{
    if (received.size() >= expected.size())
        return QByteArray();
    // The values where the two part; every occurrence of them must be gone.
    std::array<bool, 256> gone{};
    int j = 0;
    for (char c : expected) {
        if (j < received.size() && received.at(j) == c)
            ++j;
        else
            gone[static_cast<quint8>(c)] = true;
    }
    QByteArray filtered;
    filtered.reserve(expected.size());
    QByteArray values;
    for (char c : expected) {
        if (!gone[static_cast<quint8>(c)])
            filtered.append(c);
    }
    if (filtered != received)
        return QByteArray();
    for (int v = 0; v < 256; ++v) {
        if (gone[v])
            values.append(static_cast<char>(v));
    }
    return values;
}

QString StreamBlock::Describe(const QByteArray &expected, const QByteArray &received)
{
    if (expected.isEmpty())
        return QString();
    if (received.isEmpty())
        return QStringLiteral("nothing of it came back");
    const int diff = received.size() - expected.size();
    if (diff == 0) {
        int bytes = 0;
        int firstByte = -1;
        int bit = -1;
        for (int k = 0; k < expected.size(); ++k) {
            const quint8 x = static_cast<quint8>(expected.at(k) ^ received.at(k));
            if (x == 0)
                continue;
            ++bytes;
            if (firstByte < 0) {
                firstByte = k;
                // A power of two has a single bit set. For a XOR of 0x08 the bit count gives bit
                // 3, with bit 0 as the lowest. Only the first differing byte's bit is kept.
                bit = (x & (x - 1)) == 0 ? __builtin_ctz(x) : -1;
            }
        }
        // The bit is named only when a single byte differs. Otherwise the count and the first
        // position are given.
        if (bytes == 1 && bit >= 0)
            return QStringLiteral("bit %1 of byte %2 flipped").arg(bit).arg(firstByte);
        return QStringLiteral("%1 bytes differ, the first at byte %2").arg(bytes).arg(firstByte);
    }
    if (diff < 0) {
        if (expected.endsWith(received))
            return -diff == 1 ? QStringLiteral("its first byte never came back")
                              : QStringLiteral("its first %1 bytes never came back").arg(-diff);
        // A run of bytes cut out, or a few values filtered wherever they were.
        int head = 0;
        // head is the common prefix. If the tail of expected, starting -diff bytes further on,
        // equals the tail of received, one contiguous run was cut out. With 10 bytes sent, 7
        // received and head 3, expected.mid(6) is compared with received.mid(3).
        while (head < received.size() && received.at(head) == expected.at(head))
            ++head;
        if (expected.mid(head - diff) == received.mid(head))
            return QStringLiteral("%1 bytes missing from byte %2").arg(-diff).arg(head);
        const QByteArray values = FilteredValues(expected, received);
        // More than four filtered values reads as noise rather than a filter, so the plain
        // shortfall is given instead.
        if (!values.isEmpty() && values.size() <= 4)
            return QStringLiteral("every byte %1 of it never came back").arg(HexList(values));
        return QStringLiteral("%1 bytes short").arg(-diff);
    }
    return QStringLiteral("%1 bytes more").arg(diff);
}
