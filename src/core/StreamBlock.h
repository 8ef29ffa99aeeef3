#ifndef STREAMBLOCK_H
#define STREAMBLOCK_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// One block of a stream check on the wire: the check's frame (0xAA 0x55, a
// length byte that counts the whole frame, the payload, CRC-16/MODBUS high
// byte first) whose payload is a command byte of its own, a 32-bit sequence
// number (high byte first) and data that follow from the sequence alone, so
// that any block that comes back can be verified without the ones before it.
//
// The data walk through a fixed order of all 256 byte values, on from block
// to block: the sync bytes, XON/XOFF, NUL and 0xFF come first, and every
// value is on the wire within the first two blocks of the largest size.
// Pure arithmetic: no state, safe from any thread.
class StreamBlock
{
public:
    static constexpr quint8 CommandByte = 0x73; // 's'
    static constexpr int SequenceSize = 4;
    // Header, command byte, sequence and CRC.
    static constexpr int Overhead = 3 + 1 + SequenceSize + 2;
    static constexpr int MinSize = Overhead + 6;
    static constexpr int MaxSize = 255; // what the length byte can count
    // The largest block: the least work per byte. 255 is no multiple of a
    // 64-byte USB packet, so packet edges fall anywhere in a block.
    static constexpr int DefaultSize = MaxSize;

    enum class Check {
        NotFrame,   // no sync, length or CRC wrong, or another command
        BadPayload, // an intact frame whose data are not what its sequence gives
        Good,
    };

    // Appends the block of sequence seq, size bytes long (MinSize..MaxSize).
    static void Append(QByteArray &out, quint32 seq, int size);
    static QByteArray Build(quint32 seq, int size);
    // Judges the size bytes at data; seq receives the sequence field of any
    // frame whose CRC holds.
    static Check Verify(const char *data, int size, quint32 *seq);
    // The data byte at position k (from 0) of block seq's data part.
    static quint8 DataByte(quint32 seq, int size, int k);

    // What happened to a block that came back as received instead of
    // expected, in a few words: "bit 3 of byte 17 flipped", "its first byte
    // never came back", "bytes 0x11 0x13 never came back", "4 bytes more",...
    // Empty when the two cannot be compared.
    static QString Describe(const QByteArray &expected, const QByteArray &received);
    // The byte values that expected lost, all of their occurrences and nothing
    // else, to give received; empty when received is not expected filtered so.
    static QByteArray FilteredValues(const QByteArray &expected, const QByteArray &received);
};

#endif // STREAMBLOCK_H
