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
    master = PtyLoopback::OpenPair(keeper, path);
    if (master >= 0)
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

void PtyStreamLine::Pass(const QByteArray &bytes, qint64 now)
{
    const qint64 due = now + static_cast<qint64>(settings.latencyUs) * 1000;
    for (char c : bytes)
        held.push_back(Held{due, c});
    passedCount += bytes.size();
}

void PtyStreamLine::Take(const char *data, int size, qint64 now)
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
    if (s.damage == Damage::None || s.damage == Damage::LoseFirstAfterIdle || damageDone) {
        stagingBase += bytes.size();
        Pass(bytes, now);
        return;
    }
    staging += bytes;
    if (s.damage == Damage::SwallowXonXoff) {
        QByteArray out;
        for (int k = 0; k < staging.size(); ++k) {
            const char c = staging.at(k);
            if (stagingBase + k < s.at || (c != 0x11 && c != 0x13))
                out.append(c);
        }
        stagingBase += staging.size();
        staging.clear();
        Pass(out, now);
        return;
    }
    // Everything before the damage goes on at once.
    const qint64 before = qMin<qint64>(staging.size(), s.at - stagingBase);
    if (before > 0) {
        Pass(staging.left(static_cast<int>(before)), now);
        staging.remove(0, static_cast<int>(before));
        stagingBase += before;
    }
    const int span = s.damage == Damage::Swap                                 ? 2 * s.bytes
                     : s.damage == Damage::Drop || s.damage == Damage::Double ? s.bytes
                     : s.damage == Damage::FlipBit                            ? 1
                                                                              : 0;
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
    Pass(out, now);
}

void PtyStreamLine::Run()
{
    const bool paced = settings.bytesPerSecond > 0;
    const double nsPerByte = paced ? 1e9 / static_cast<double>(settings.bytesPerSecond) : 0;
    char chunk[65536];
    // Slots on the line are counted from when bytes were there to take, not
    // from when this thread woke: a late wake-up costs no bytes.
    double inNext = 0;
    double outNext = 0;
    double waitingSince = -1; // bytes have waited for the line since then
    qint64 lastLookNs = Now();
    while (!stopping) {
        const qint64 now = Now();
        int waiting = 0;
        ::ioctl(master, FIONREAD, &waiting);
        // The way in: as many bytes as the line carried since, as the buffer holds.
        int room = settings.capacity - static_cast<int>(held.size() + staging.size());
        if (now < holdUntilNs)
            room = 0;
        if (waiting <= 0)
            waitingSince = -1;
        else if (waitingSince < 0)
            waitingSince = static_cast<double>(lastLookNs);
        if (paced && room > 0 && waiting > 0) {
            const double from = qMax(inNext, waitingSince);
            room = qMin<qint64>(room, static_cast<qint64>((now - from) / nsPerByte));
            if (room > 0)
                inNext = from;
        }
        room = qMin(room, static_cast<int>(sizeof(chunk)));
        if (room > 0 && waiting > 0) {
            const ssize_t n = ::read(master, chunk, static_cast<size_t>(room));
            if (n > 0) {
                bytesIn += n;
                if (paced) {
                    // Each byte arrives in its own slot; its echo is due a
                    // latency after that.
                    for (ssize_t k = 0; k < n; ++k) {
                        inNext += nsPerByte;
                        Take(chunk + k, 1, static_cast<qint64>(inNext));
                    }
                } else {
                    Take(chunk, static_cast<int>(n), now);
                }
            }
        }
        lastLookNs = now;
        // The way back: what is due, at the line's pace, after any stall.
        while (!held.empty() && (now >= stallUntilNs || outCount < stallMark) &&
               unwritten.size() < 65536) {
            const double at = paced ? qMax(outNext, static_cast<double>(held.front().dueNs))
                                    : static_cast<double>(held.front().dueNs);
            if (at > now)
                break;
            unwritten.append(held.front().byte);
            held.pop_front();
            ++outCount;
            outNext = at + nsPerByte;
        }
        if (!unwritten.isEmpty()) {
            const ssize_t n =
                ::write(master, unwritten.constData(), static_cast<size_t>(unwritten.size()));
            if (n > 0) {
                unwritten.remove(0, static_cast<int>(n));
                bytesOut += n;
            }
        }
        ::ioctl(master, FIONREAD, &waiting);
        const qint64 outstanding = bytesIn - bytesOut + waiting;
        if (outstanding > mostOutstanding)
            mostOutstanding = outstanding;

        // Sleep until there is something to do.
        const bool busy = !held.empty() || !unwritten.isEmpty() || now < holdUntilNs;
        if (paced || busy) {
            const timespec slice{0, paced ? SliceNs : 50'000};
            pollfd p{master, static_cast<short>(unwritten.isEmpty() ? 0 : POLLOUT), 0};
            ::ppoll(&p, 1, &slice, nullptr);
        } else {
            pollfd p{master, POLLIN, 0};
            ::poll(&p, 1, 20);
        }
    }
}
