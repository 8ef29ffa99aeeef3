/*
 * Frames payloads for the wire and cuts them back out of a byte stream. Build puts the 0xAA 0x55
 * marker and a length byte before the payload, then appends Crc16 over everything before it, high
 * byte first. Cut scans a receive buffer for a marker with a plausible length and hands back
 * exactly that many bytes.
 */
#include "Frame.h"

#include <array>

quint16 Frame::Crc16(const QByteArray &data, int start)
{
    // The table is built once, at compile time. Each entry is its index shifted right eight times
    // through the reflected polynomial 0xA001, so the main loop needs one lookup per byte.
    static constexpr std::array<quint16, 256> Table = [] {
        std::array<quint16, 256> table{};
        for (int i = 0; i < 256; ++i) {
            quint16 value = static_cast<quint16>(i);
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 1) ? static_cast<quint16>((value >> 1) ^ 0xA001)
                                    : static_cast<quint16>(value >> 1);
            table[i] = value;
        }
        return table;
    }();

    quint16 crc = 0xFFFF;
    // A start at or past the end covers no byte.
    for (int k = qMax(start, 0); k < data.size(); ++k) {
        const quint8 b = static_cast<quint8>(data.at(k));
        crc = static_cast<quint16>((crc >> 8) ^ Table[(crc ^ b) & 0xFF]);
    }
    return crc;
}

QByteArray Frame::Build(const QByteArray &payload)
{
    QByteArray frame;
    frame.reserve(payload.size() + HeaderSize + CrcSize);
    frame.append(static_cast<char>(0xAA));
    frame.append(static_cast<char>(0x55));
    // The length counts the marker, the length byte, the payload and the CRC: a one-byte payload
    // gives 1 + 3 + 2 = 6.
    frame.append(static_cast<char>((payload.size() + HeaderSize + CrcSize) & 0xFF));
    frame.append(payload);
    // The CRC is taken before its own two bytes are appended, so it covers the marker, the length
    // and the payload.
    const quint16 crc = Crc16(frame);
    frame.append(static_cast<char>(crc >> 8));
    frame.append(static_cast<char>(crc & 0xFF));
    return frame;
}

bool Frame::Cut(QByteArray &buffer, QByteArray &frame)
{
    for (;;) {
        // MinSize is six bytes, so five or fewer cannot hold a frame; they stay in buffer for the
        // next call.
        if (buffer.size() <= 5)
            return false;
        const bool marker =
            static_cast<quint8>(buffer.at(0)) == 0xAA && static_cast<quint8>(buffer.at(1)) == 0x55;
        const int length = static_cast<quint8>(buffer.at(2));
        // Noise, or a marker whose length cannot be a frame: drop two bytes, search on.
        if (!marker || length < MinSize) {
            buffer.remove(0, 2);
            continue;
        }
        // Here a marker has been found but its whole frame has not arrived yet. The buffer is kept
        // as it is, so a later call with more bytes can cut it.
        if (length > buffer.size())
            return false;
        frame = buffer.left(length);
        buffer.clear();
        return true;
    }
}
