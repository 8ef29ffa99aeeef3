#ifndef FRAME_H
#define FRAME_H

#include <QByteArray>
#include <QtGlobal>

// The wire unit: 0xAA 0x55, a length byte that counts the whole frame, the
// payload, and a CRC-16/MODBUS over all of that, high byte first. Pure
// arithmetic: no state, safe from any thread.
class Frame
{
public:
    static constexpr int HeaderSize = 3;
    static constexpr int CrcSize = 2;
    // A frame holds at least its command byte.
    static constexpr int MinSize = HeaderSize + 1 + CrcSize;

    // CRC-16/MODBUS of data's bytes from start on; 0xFFFF when none are covered.
    static quint16 Crc16(const QByteArray &data, int start = 0);
    static QByteArray Build(const QByteArray &payload);
    // Cuts at most one frame off the front of buffer; true when frame was set.
    // Bytes that follow a cut frame are dropped with the buffer.
    static bool Cut(QByteArray &buffer, QByteArray &frame);
};

#endif // FRAME_H
