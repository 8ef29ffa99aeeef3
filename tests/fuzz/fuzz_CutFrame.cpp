// Feeds arbitrary byte streams, in arbitrary reads, to the frame cutter.
// Input: a sequence of reads, each a length byte (taken modulo one read's size
// plus one, so 0 to 32 bytes) followed by that many bytes; the last read may be
// cut short by the end of the input.

#include "Frame.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

constexpr int MaxFrame = 255;
// What the serial link reads at a time.
constexpr int ReadChunk = 32;

void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

quint8 At(const QByteArray &bytes, int k)
{
    return static_cast<quint8>(bytes.at(k));
}

// The frame lies in the bytes held at an even offset: only pairs go ahead of it.
bool CutAtEvenOffset(const QByteArray &held, const QByteArray &frame)
{
    for (int k = 0; k + frame.size() <= held.size(); k += 2) {
        if (held.mid(k, frame.size()) == frame)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray buffer;
    size_t pos = 0;
    while (pos < size) {
        const size_t want = data[pos++] % (ReadChunk + 1);
        const size_t take = std::min(want, size - pos);
        const QByteArray held =
            buffer + QByteArray(reinterpret_cast<const char *>(data + pos), static_cast<int>(take));
        pos += take;
        buffer = held;

        QByteArray frame;
        if (Frame::Cut(buffer, frame)) {
            Require(frame.size() >= Frame::MinSize);
            Require(At(frame, 0) == 0xAA && At(frame, 1) == 0x55);
            Require(At(frame, 2) == frame.size());
            Require(CutAtEvenOffset(held, frame));
            // Whatever followed the frame went with it.
            Require(buffer.isEmpty());
        } else {
            Require(frame.isEmpty());
            // Bytes leave only from the front, two at a time.
            Require(held.endsWith(buffer));
            Require((held.size() - buffer.size()) % 2 == 0);
            // What stays is too short to judge, or a frame still being received.
            if (buffer.size() > 5) {
                Require(At(buffer, 0) == 0xAA && At(buffer, 1) == 0x55);
                Require(At(buffer, 2) >= Frame::MinSize);
                Require(At(buffer, 2) > buffer.size());
            }
        }
        Require(buffer.size() <= MaxFrame + ReadChunk);
    }
    return 0;
}
