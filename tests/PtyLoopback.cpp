/*
 * Plays the far end of one pseudo-terminal on a worker thread: Run reads what the program writes,
 * CutFrames splits it into frames, each frame is logged in seen and handed to the current
 * responder, and the reply's chunks are written back with its delays and pacing. Tests on other
 * threads swap the responder, read the log and inject raw bytes or noise. The mutex guards the
 * log, the responder and every write to the master, while atomic flags plus an eventfd carry stop,
 * close and noise requests into the thread's ppoll.
 */
#include "PtyLoopback.h"

#include "Spin.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

PtyLoopback::PtyLoopback()
{
    responder = [](int, const QByteArray &frame) { return echo(frame); };
    master = OpenPair(slaveKeeper, path);
    // The thread sleeps until bytes come or it is told to stop or close: an
    // idle far end takes no CPU from what is measured beside it.
    wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    worker = std::thread([this] { Run(); });
}

PtyLoopback::~PtyLoopback()
{
    stopping = true;
    // The flag is set before the wake, so Run sees it as soon as ppoll returns; descriptors close
    // only after the join.
    Wake();
    if (worker.joinable())
        worker.join();
    if (master >= 0)
        ::close(master);
    if (slaveKeeper >= 0)
        ::close(slaveKeeper);
    if (wake >= 0)
        ::close(wake);
}

void PtyLoopback::Wake()
{
    // If the eventfd failed, Run falls back to a 5 ms ppoll timeout and notices the flags that
    // way.
    if (wake < 0)
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof(one));
}

int PtyLoopback::OpenPair(int &slaveKeeper, QString &path)
{
    slaveKeeper = -1;
    // Non-blocking, so Run's reads and writes never stall the thread; grantpt and unlockpt must
    // succeed before the slave can be opened.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0)
            ::close(master);
        return -1;
    }
    path = QString::fromLocal8Bit(ptsname(master));
    // If this open fails, path is still set and the master is still returned; only the raw setup
    // is skipped.
    slaveKeeper = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slaveKeeper >= 0) {
        termios tio{};
        tcgetattr(slaveKeeper, &tio);
        cfmakeraw(&tio);
        tcsetattr(slaveKeeper, TCSANOW, &tio);
    }
    return master;
}

QList<QByteArray> PtyLoopback::CutFrames(QByteArray &pending, QByteArray &stray)
{
    QList<QByteArray> frames;
    for (;;) {
        // Drops bytes until 0xAA 0x55 leads; one trailing byte stays in pending, as it may be half
        // a header completed by the next read.
        while (pending.size() >= 2 && !(static_cast<quint8>(pending[0]) == 0xAA &&
                                        static_cast<quint8>(pending[1]) == 0x55)) {
            stray.append(pending[0]);
            pending.remove(0, 1);
        }
        if (pending.size() < 3)
            return frames;
        const int length = static_cast<quint8>(pending[2]);
        // The length counts the whole frame, header included, so below 3 it cannot be valid: only
        // the header goes to stray and the scan resumes at the old length byte. Example: AA 55 02
        // 07 moves AA 55 and rescans 02 07.
        if (length < 3) {
            stray.append(pending.left(2));
            pending.remove(0, 2);
            continue;
        }
        // A partial frame waits: AA 55 05 01 needs one more byte before AA 55 05 01 02 is cut.
        if (pending.size() < length)
            return frames;
        frames.append(pending.left(length));
        pending.remove(0, length);
    }
}

PortList::Source PtyLoopback::portSourceFor(const QString &slave)
{
    return [slave] {
        PortList::Port port;
        port.portName = slave;
        port.systemLocation = slave;
        return QVector<PortList::Port>{port};
    };
}

PtyLoopback::Reply PtyLoopback::echo(const QByteArray &frame)
{
    Reply reply;
    reply.chunks << frame;
    return reply;
}

PtyLoopback::Responder PtyLoopback::editedAt(int index, int at, int remove,
                                             const QByteArray &insert, int byteUs, int splitAt)
{
    // byteUs applies to every reply, the edit only to frame number index. Example: at 3, remove 1,
    // empty insert turns AA 55 05 01 02 into AA 55 05 02.
    return [=](int k, const QByteArray &frame) {
        Reply reply = echo(frame);
        reply.byteUs = byteUs;
        if (k != index)
            return reply;
        const QByteArray edited = frame.left(at) + insert + frame.mid(at + remove);
        reply.chunks = {edited};
        if (splitAt > 0) {
            reply.chunks = {edited.left(splitAt), edited.mid(splitAt)};
            reply.gapMs = 1;
        }
        return reply;
    };
}

void PtyLoopback::setResponder(const Responder &r)
{
    std::lock_guard<std::mutex> guard(lock);
    responder = r;
}

QList<QByteArray> PtyLoopback::frames() const
{
    std::lock_guard<std::mutex> guard(lock);
    return seen;
}

int PtyLoopback::frameCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return seen.size();
}

QByteArray PtyLoopback::strayBytes() const
{
    std::lock_guard<std::mutex> guard(lock);
    return stray;
}

bool PtyLoopback::waitForFrames(int n, int timeoutMs)
{
    // Spins the event loop, so the program under test keeps running while frames are collected.
    return SpinUntil([this, n] { return frameCount() >= n; }, timeoutMs);
}

void PtyLoopback::writeRaw(const QByteArray &bytes)
{
    std::lock_guard<std::mutex> guard(lock);
    // Under the lock, so these bytes never interleave with a reply or noise written by the worker.
    WriteAll(bytes);
}

void PtyLoopback::sendNoise(bool on)
{
    noise = on;
    Wake();
}

void PtyLoopback::closeMaster()
{
    closeRequested = true;
    Wake();
    // Blocks until Run has closed the master and cleared the flag; Run then returns, so nothing
    // more is answered.
    while (closeRequested && worker.joinable())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PtyLoopback::WriteAll(const QByteArray &bytes)
{
    int done = 0;
    // Stops once master is -1 after closeMaster; a full buffer waits up to 10 ms per try.
    while (master >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(master, bytes.constData() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<int>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pollfd p{master, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
}

void PtyLoopback::WritePaced(const QByteArray &bytes, int byteUs)
{
    // Against a deadline per byte, so the sleeps' overshoot does not add up.
    auto due = std::chrono::steady_clock::now();
    // The lock is taken per byte, so writeRaw or noise can slip in between paced bytes. Example:
    // byteUs 87 makes byte k due 87·(k+1) us after the start.
    for (int k = 0; k < bytes.size(); ++k) {
        due += std::chrono::microseconds(byteUs);
        std::this_thread::sleep_until(due);
        std::lock_guard<std::mutex> guard(lock);
        WriteAll(bytes.mid(k, 1));
    }
}

void PtyLoopback::Run()
{
    char chunk[256];
    while (!stopping) {
        // The close happens on the thread that polls master, under the lock so no writer uses the
        // descriptor meanwhile.
        if (closeRequested) {
            std::lock_guard<std::mutex> guard(lock);
            ::close(master);
            master = -1;
            closeRequested = false;
            return;
        }
        // Without the wake-up descriptor, look at the flags every 5 ms.
        const bool noisy = noise;
        // Noise also asks for POLLOUT, so ppoll returns as soon as the pty has room for more.
        pollfd p[2] = {{master, static_cast<short>(noisy ? POLLIN | POLLOUT : POLLIN), 0},
                       {wake, POLLIN, 0}};
        // A flush of the program's input frees room without a wake-up:
        // noise looks again every 200 us.
        const timespec noiseWait{0, 200'000};
        const timespec idleWait{0, 5'000'000};
        // Timeout: 200 us while noisy, none when the eventfd can wake it, otherwise 5 ms.
        const int ready = ::ppoll(p, wake >= 0 ? 2 : 1,
                                  noisy       ? &noiseWait
                                  : wake >= 0 ? nullptr
                                              : &idleWait,
                                  nullptr);
        if (wake >= 0 && (p[1].revents & POLLIN)) {
            quint64 count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake, &count, sizeof(count));
        }
        if (noisy) {
            // One write of what fits (none while the buffer is full): the
            // pty's buffer sets the pace.
            QByteArray bytes(1024, '\0');
            for (char &c : bytes)
                c = static_cast<char>(random());
            std::lock_guard<std::mutex> guard(lock);
            [[maybe_unused]] const ssize_t n = ::write(master, bytes.constData(), bytes.size());
        }
        // On hangup or error POLLIN may never come; the 2 ms sleep keeps the loop from spinning.
        if (ready <= 0 || !(p[0].revents & POLLIN)) {
            if (p[0].revents & (POLLHUP | POLLERR))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const ssize_t n = ::read(master, chunk, sizeof(chunk));
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        pending.append(chunk, static_cast<int>(n));

        QByteArray cutAway;
        const QList<QByteArray> whole = CutFrames(pending, cutAway);
        if (!cutAway.isEmpty()) {
            std::lock_guard<std::mutex> guard(lock);
            stray.append(cutAway);
        }
        for (const QByteArray &frame : whole) {
            Responder respond;
            int index = 0;
            {
                std::lock_guard<std::mutex> guard(lock);
                // The index and the log entry are taken together, and the responder is copied so
                // it runs unlocked while setResponder may change the original.
                index = seen.size();
                seen.append(frame);
                respond = responder;
            }
            // The reply is sent on this thread, so no input is read while it sleeps or paces.
            const Reply reply = respond(index, frame);
            if (reply.delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
            for (int k = 0; k < reply.chunks.size(); ++k) {
                if (k > 0 && reply.gapMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(reply.gapMs));
                if (reply.byteUs > 0) {
                    WritePaced(reply.chunks[k], reply.byteUs);
                    continue;
                }
                std::lock_guard<std::mutex> guard(lock);
                WriteAll(reply.chunks[k]);
            }
        }
    }
}
