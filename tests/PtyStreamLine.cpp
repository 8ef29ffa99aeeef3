/*
 * Runs a far-end thread that moves bytes through one or two Way records each loop: Step reads what
 * the line could have carried since the last look, the first way's bytes go through Take, which
 * applies the configured damage once, and Pass queues each byte with its due time. Step then
 * writes out whatever is due at the line's pace. Only the worker touches the Ways and the damage
 * state; Hold and the counters cross threads through atomics.
 */
#include "PtyStreamLine.h"

#include "PtyLoopback.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr qint64 SliceNs = 200'000; // how often a paced line looks again

} // namespace

PtyStreamLine::PtyStreamLine(const Settings &settings) : settings(settings)
{
    // With cable a second pair is opened, and the thread starts only if every pair opened.
    master = PtyLoopback::OpenPair(keeper, path);
    if (settings.cable)
        peer = PtyLoopback::OpenPair(peerKeeper, peerSlave);
    if (isValid())
        worker = std::thread([this] { Run(); });
}

PtyStreamLine::~PtyStreamLine()
{
    stopping = true;
    if (worker.joinable())
        worker.join();
    if (master >= 0)
        ::close(master);
    if (keeper >= 0)
        ::close(keeper);
    if (peer >= 0)
        ::close(peer);
    if (peerKeeper >= 0)
        ::close(peerKeeper);
}

qint64 PtyStreamLine::Now() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PtyStreamLine::Hold(int ms)
{
    holdUntilNs = Now() + static_cast<qint64>(ms) * 1'000'000;
}

void PtyStreamLine::Pass(Way &way, const QByteArray &bytes, qint64 now)
{
    const qint64 due = now + static_cast<qint64>(settings.latencyUs) * 1000;
    for (char c : bytes)
        way.held.push_back(Held{due, c});
    passedCount += bytes.size();
}

void PtyStreamLine::Take(Way &way, const char *data, int size, qint64 now)
{
    const Settings &s = settings;
    QByteArray bytes(data, size);
    // An adapter that loses the first byte after a quiet spell.
    if (s.damage == Damage::LoseFirstAfterIdle && !damageDone && stagingBase >= s.at &&
        lastTakeNs > 0 && now - lastTakeNs >= static_cast<qint64>(s.ms) * 1'000'000) {
        bytes.remove(0, 1);
        damageDone = true;
        stagingBase += 1;
    }
    lastTakeNs = now;
    // Once the damage is done, or for kinds that need no staging, bytes pass straight on.
    if (s.damage == Damage::None || s.damage == Damage::LoseFirstAfterIdle || damageDone) {
        stagingBase += bytes.size();
        Pass(way, bytes, now);
        return;
    }
    staging += bytes;
    if (s.damage == Damage::SwallowXonXoff) {
        QByteArray out;
        for (int k = 0; k < staging.size(); ++k) {
            const char c = staging.at(k);
            // Offsets before at keep XON/XOFF; staging is emptied each call, so this kind never
            // holds bytes back.
            if (stagingBase + k < s.at || (c != 0x11 && c != 0x13))
                out.append(c);
        }
        stagingBase += staging.size();
        staging.clear();
        Pass(way, out, now);
        return;
    }
    // Everything before the damage goes on at once.
    const qint64 before = qMin<qint64>(staging.size(), s.at - stagingBase);
    if (before > 0) {
        Pass(way, staging.left(static_cast<int>(before)), now);
        staging.remove(0, static_cast<int>(before));
        stagingBase += before;
    }
    const int span = s.damage == Damage::Swap                                 ? 2 * s.bytes
                     : s.damage == Damage::Drop || s.damage == Damage::Double ? s.bytes
                     : s.damage == Damage::FlipBit                            ? 1
                                                                              : 0;
    // Waits until the offset is reached and enough bytes are staged: Swap with bytes 4 needs 8;
    // Insert and Stall need none.
    if (stagingBase != s.at || staging.size() < span)
        return;
    QByteArray out = staging;
    switch (s.damage) {
    case Damage::Drop:
        out.remove(0, s.bytes);
        break;
    case Damage::Double:
        out.prepend(staging.left(s.bytes));
        break;
    case Damage::Swap:
        // Example, bytes 2 on ABCDE: CD + AB + E gives CDABE.
        out = staging.mid(s.bytes, s.bytes) + staging.left(s.bytes) + staging.mid(span);
        break;
    case Damage::FlipBit:
        out[0] = static_cast<char>(out.at(0) ^ 0x08);
        break;
    case Damage::Insert:
        out.prepend(QByteArray(s.bytes, '\x5A'));
        break;
    case Damage::Stall:
        // What went before the damage still comes back first.
        stallUntilNs = now + static_cast<qint64>(s.ms) * 1'000'000;
        stallMark = passedCount;
        break;
    default:
        break;
    }
    damageDone = true;
    stagingBase += staging.size();
    staging.clear();
    Pass(way, out, now);
}

bool PtyStreamLine::Step(Way &way, bool first, qint64 now, char *chunk, int chunkSize)
{
    const bool paced = settings.bytesPerSecond > 0;
    const double nsPerByte = paced ? 1e9 / static_cast<double>(settings.bytesPerSecond) : 0;
    int waiting = 0;
    ::ioctl(way.from, FIONREAD, &waiting);
    // The way in: as many bytes as the line carried since, as the buffer
    // holds. Slots count from when bytes were there to take, not from when
    // this thread woke: a late wake-up costs no bytes.
    int room = settings.capacity - static_cast<int>(way.held.size() + staging.size());
    // Holding leaves no room, so nothing is read and the program's writes back up in the pty.
    if (now < holdUntilNs)
        room = 0;
    if (waiting <= 0)
        way.waitingSince = -1;
    else if (way.waitingSince < 0)
        way.waitingSince = static_cast<double>(way.lastLookNs);
    if (paced && room > 0 && waiting > 0) {
        const double from = qMax(way.inNext, way.waitingSince);
        // Example: 11520 bytes/s is about 86806 ns a byte; 1 ms after from, at most 11 bytes are
        // read.
        room = qMin<qint64>(room, static_cast<qint64>((now - from) / nsPerByte));
        if (room > 0)
            way.inNext = from;
    }
    room = qMin(room, chunkSize);
    if (room > 0 && waiting > 0) {
        const ssize_t n = ::read(way.from, chunk, static_cast<size_t>(room));
        if (n > 0) {
            way.in += n;
            if (paced) {
                // Each byte arrives in its own slot; its echo is due a
                // latency after that.
                for (ssize_t k = 0; k < n; ++k) {
                    way.inNext += nsPerByte;
                    if (first)
                        Take(way, chunk + k, 1, static_cast<qint64>(way.inNext));
                    else
                        Pass(way, QByteArray(chunk + k, 1), static_cast<qint64>(way.inNext));
                }
            } else if (first) {
                Take(way, chunk, static_cast<int>(n), now);
            } else {
                Pass(way, QByteArray(chunk, static_cast<int>(n)), now);
            }
        }
    }
    way.lastLookNs = now;
    // The way out: what is due, at the line's pace, after any stall.
    while (!way.held.empty() &&
           (now >= stallUntilNs || way.out + way.unwritten.size() < stallMark) &&
           way.unwritten.size() < 65536) {
        // Paced, a byte leaves one slot after the one before at the earliest, and never before it
        // is due.
        const double at = paced ? qMax(way.outNext, static_cast<double>(way.held.front().dueNs))
                                : static_cast<double>(way.held.front().dueNs);
        if (at > now)
            break;
        way.unwritten.append(way.held.front().byte);
        way.held.pop_front();
        way.outNext = at + nsPerByte;
    }
    if (!way.unwritten.isEmpty()) {
        const ssize_t n =
            ::write(way.to, way.unwritten.constData(), static_cast<size_t>(way.unwritten.size()));
        if (n > 0) {
            way.unwritten.remove(0, static_cast<int>(n));
            way.out += n;
        }
    }
    return !way.held.empty() || !way.unwritten.isEmpty();
}

void PtyStreamLine::Run()
{
    const bool paced = settings.bytesPerSecond > 0;
    char chunk[65536];
    const int count = settings.cable ? 2 : 1;
    ways[0].from = master;
    // Without cable, way 0 echoes into its own master; only way 0 goes through Take, so damage
    // hits one direction.
    ways[0].to = settings.cable ? peer : master;
    ways[1].from = peer;
    ways[1].to = master;
    for (Way &way : ways)
        way.lastLookNs = Now();
    while (!stopping) {
        const qint64 now = Now();
        bool busy = now < holdUntilNs;
        for (int k = 0; k < count; ++k)
            busy = Step(ways[k], k == 0, now, chunk, sizeof(chunk)) || busy;
        bytesIn = ways[0].in;
        bytesOut = ways[0].out;
        int waiting = 0;
        ::ioctl(master, FIONREAD, &waiting);
        // Bytes not yet echoed plus those still waiting in the pty.
        const qint64 outstanding = ways[0].in - ways[0].out + waiting;
        if (outstanding > mostOutstanding)
            mostOutstanding = outstanding;

        // Sleep until there is something to do.
        if (paced || busy) {
            const timespec slice{0, paced ? SliceNs : 50'000};
            ::ppoll(nullptr, 0, &slice, nullptr);
        } else {
            pollfd p[2] = {{master, POLLIN, 0}, {peer, POLLIN, 0}};
            ::poll(p, static_cast<nfds_t>(count), 20);
        }
    }
}
