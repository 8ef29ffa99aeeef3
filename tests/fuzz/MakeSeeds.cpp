// Writes the seed corpora of the two fuzzers into <dir>/fuzz_CutFrame and
// <dir>/fuzz_DecodeReadData. The good frame is the first block a check sends.

#include "CheckProcedure.h"
#include "Frame.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cstdio>

namespace {

// Returns true only when the file opens and every byte goes out; a short write counts as a
// failure, and main folds each result into ok.
bool Write(const QString &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir + QLatin1Char('/') + name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Encodes bytes as reads of the given sizes, the cutter fuzzer's input format.
QByteArray Reads(const QByteArray &bytes, const QList<int> &sizes)
{
    // Each read becomes one size byte followed by that many bytes, so {5, 20, 7} on a 32-byte
    // frame gives 35 bytes; sizes stay at or below 32, which the cutter fuzzer's modulo 33 keeps
    // as written.
    QByteArray out;
    int pos = 0;
    for (int size : sizes) {
        out.append(static_cast<char>(size));
        out.append(bytes.mid(pos, size));
        pos += size;
    }
    return out;
}

QByteArray WithLength(QByteArray frame, int length)
{
    // Only the byte the cutter compares with the frame's size changes; the trailing CRC is left as
    // it was.
    frame[2] = static_cast<char>(length);
    return frame;
}

// Rebuilds the frame around an altered payload, so its CRC is right again.
QByteArray Reframed(const QByteArray &frame, int position, char value)
{
    // The payload is what lies between the 3 head bytes and the 2 trailing bytes, and position
    // counts within it.
    QByteArray payload = frame.mid(3, frame.size() - 5);
    payload[position] = value;
    return Frame::Build(payload);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString cutter = root + QStringLiteral("/fuzz_CutFrame");
    const QString judge = root + QStringLiteral("/fuzz_DecodeReadData");
    // mkpath also succeeds on existing directories, so a rerun overwrites the seeds in place.
    if (!QDir().mkpath(cutter) || !QDir().mkpath(judge))
        return 1;

    QByteArray pattern = CheckProcedure::InitialPattern();
    quint8 position = 0;
    // One advance from the initial pattern, the same step fuzz_DecodeReadData's initializer takes,
    // so the good frame can match the pattern that fuzzer judges against.
    CheckProcedure::AdvancePattern(pattern, position);
    const QByteArray good = Frame::Build(CheckProcedure::Payload(pattern));

    // A fixed seed gives the same noise, and so the same corpus, on every run.
    QRandomGenerator random(20240531);
    QByteArray noise;
    for (int k = 0; k < 32; ++k)
        noise.append(static_cast<char>(random.bounded(256)));

    bool ok = true;
    ok &= Write(cutter, QStringLiteral("good-frame"), Reads(good, {32}));
    ok &= Write(cutter, QStringLiteral("split-frame"), Reads(good, {5, 20, 7}));
    ok &= Write(cutter, QStringLiteral("two-frames"), Reads(good + good, {20, 32, 12}));
    ok &= Write(cutter, QStringLiteral("noise"), Reads(noise, {32}));
    ok &= Write(cutter, QStringLiteral("noise-then-frame"), Reads(noise.left(10) + good, {10, 32}));
    // The single stray byte puts the frame at an odd offset.
    ok &= Write(cutter, QStringLiteral("stray-byte"), Reads('\x00' + good, {1, 32}));
    ok &= Write(cutter, QStringLiteral("short-marker"), Reads(good.left(5), {5}));
    for (int length = 0; length < 6; ++length)
        ok &= Write(cutter, QStringLiteral("length-%1").arg(length),
                    Reads(WithLength(good, length), {32}));
    ok &=
        Write(cutter, QStringLiteral("length-ff"), Reads(WithLength(good, 0xFF) + noise, {32, 32}));

    // State bytes 2 and 3 are below 10, so the fuzzer's pending event is none for both and only
    // the state differs.
    const auto judged = [&](const QString &name, int state, const QByteArray &frame) {
        ok &= Write(judge, name, static_cast<char>(state) + frame);
    };
    QByteArray badCrc = good;
    // Flips the lowest bit of the frame's last byte without rebuilding it.
    badCrc[31] = static_cast<char>(badCrc.at(31) ^ 0x01);
    judged(QStringLiteral("good-waiting"), 2, good);
    judged(QStringLiteral("good-not-waiting"), 3, good);
    judged(QStringLiteral("bad-crc"), 2, badCrc);
    judged(QStringLiteral("other-command"), 2, Reframed(good, 0, 'W'));
    judged(QStringLiteral("changed-data"), 2, Reframed(good, 10, '\x00'));
    judged(QStringLiteral("long-data"), 2,
           Frame::Build(good.mid(3, good.size() - 5) + QByteArray("extra")));
    judged(QStringLiteral("short-data"), 2, Frame::Build(good.mid(3, 10)));
    judged(QStringLiteral("command-only"), 2, Frame::Build(QByteArray("w")));
    judged(QStringLiteral("truncated"), 2, good.left(5));
    judged(QStringLiteral("empty"), 2, QByteArray());
    for (int length = 0; length < 6; ++length)
        judged(QStringLiteral("length-%1").arg(length), 2, WithLength(good, length));
    judged(QStringLiteral("length-ff"), 2, WithLength(good, 0xFF));

    if (!ok)
        std::fprintf(stderr, "could not write every seed under %s\n", argv[1]);
    // Exits with 2 on wrong usage, 1 when a directory or any seed could not be written.
    return ok ? 0 : 1;
}
