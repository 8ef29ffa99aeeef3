// Where a block's time goes in the check from a terminal: the console's own
// check object run in this process against an echoing pseudo-terminal, with
// every hand-over stamped as Qt delivers it (the clock firing on its thread,
// the tick reaching the machines, the payload handed to the port, the port
// taking the bytes, the far end, the port becoming readable, the frame
// reaching the check). Blocks per second are split into ticks per block and
// milliseconds per tick.
//
//   bench_console_road [SECONDS]     measured seconds (default 20)

#include "ConsoleCheck.h"
#include "Harness.h"
#include "PortCheck.h"
#include "PtyLoopback.h"
#include "SerialLink.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

constexpr int WarmUpMs = 1000;

enum Kind {
    Fire,     // the 1 ms clock fires on its thread
    Tick,     // the tick reaches the machines on the main thread
    Send,     // the check hands the payload on (inside a tick)
    Write,    // the port is writable and Qt writes the frame
    Arrive,   // the far end has read the frame
    Echo,     // the far end writes the echo
    Readable, // the main thread is woken for the echo
    Reply,    // the cut frame reaches the check
    KindCount
};

class Stamps
{
public:
    void Add(Kind kind, qint64 ns)
    {
        std::lock_guard<std::mutex> guard(lock);
        times[kind].push_back(ns);
    }
    std::vector<qint64> Take(Kind kind)
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<qint64> out;
        out.swap(times[kind]);
        return out;
    }

private:
    std::mutex lock;
    std::array<std::vector<qint64>, KindCount> times;
};

Stamps stamps;

// Stamps events as Qt hands them to their receivers, on every thread (Qt 5
// calls notify for all of them), by the receiver's class.
class StampingApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const qint64 now = bench::MonotonicNs();
        switch (event->type()) {
        case QEvent::MetaCall:
            if (qstrcmp(receiver->metaObject()->className(), "TickHub") == 0)
                stamps.Add(Tick, now);
            break;
        case QEvent::SockAct: {
            const auto *notifier = static_cast<QSocketNotifier *>(receiver);
            const QObject *owner = notifier->parent();
            if (owner && qstrcmp(owner->metaObject()->className(), "MillisecondClock") == 0)
                stamps.Add(Fire, now);
            else if (notifier->type() == QSocketNotifier::Write)
                stamps.Add(Write, now);
            else if (notifier->type() == QSocketNotifier::Read)
                stamps.Add(Readable, now);
            break;
        }
        default:
            break;
        }
        return QCoreApplication::notify(receiver, event);
    }
};

double Percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank > 0 ? rank - 1 : 0)];
}

double Mean(const std::vector<double> &values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

// The first stamp at or after t, or -1.
qint64 FirstFrom(const std::vector<qint64> &times, qint64 t)
{
    const auto it = std::lower_bound(times.begin(), times.end(), t);
    return it == times.end() ? -1 : *it;
}

struct Leg
{
    const char *name;
    std::vector<double> all;  // us
    std::vector<double> late; // us, blocks whose reply missed the next tick
};

void PrintLeg(const Leg &leg)
{
    std::printf("  %-30s %7.0f %7.0f %7.0f   %7.0f %7.0f\n", leg.name, Percentile(leg.all, 0.5),
                Percentile(leg.all, 0.9), Percentile(leg.all, 0.99), Percentile(leg.late, 0.5),
                Percentile(leg.late, 0.9));
}

} // namespace

int main(int argc, char *argv[])
{
    const int seconds = static_cast<int>(bench::ArgOr(argc, argv, 1, 20));
    StampingApplication app(argc, argv);

    PtyLoopback far;
    if (!far.isValid()) {
        std::fprintf(stderr, "bench_console_road: no pseudo-terminal\n");
        return 1;
    }
    far.setResponder([](int, const QByteArray &frame) {
        stamps.Add(Arrive, bench::MonotonicNs());
        stamps.Add(Echo, bench::MonotonicNs());
        return PtyLoopback::echo(frame);
    });

    ConsoleOptions options;
    options.mode = ConsoleOptions::Mode::Run;
    options.ports = QStringList{far.slavePath()};
    options.seconds = seconds + (WarmUpMs + 999) / 1000;
    FILE *summary = std::fopen("/dev/null", "w");
    if (!summary)
        return 1;
    ConsoleCheck check(options, summary, stderr);
    auto *portCheck = check.findChild<PortCheck *>();
    auto *link = check.findChild<SerialLink *>();
    if (!portCheck || !link)
        return 1;
    QObject::connect(portCheck, &PortCheck::SendDataToSerialPortSignal, &check,
                     [] { stamps.Add(Send, bench::MonotonicNs()); });
    QObject::connect(link, &SerialLink::RecivePacketSignal, &check,
                     [] { stamps.Add(Reply, bench::MonotonicNs()); });
    QObject::connect(&check, &ConsoleCheck::Finished, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);

    std::printf("Where a console block's time goes (%d s after %.1f s warm-up, in this process)\n",
                seconds, WarmUpMs / 1000.0);
    std::printf("  load average before: %s\n", qPrintable(bench::LoadAverage()));
    std::fflush(stdout);
    check.Start();
    const int status = check.IsFinished() ? check.ExitStatus() : app.exec();
    std::fclose(summary);

    std::array<std::vector<qint64>, KindCount> t;
    for (int k = 0; k < KindCount; ++k)
        t[k] = stamps.Take(static_cast<Kind>(k));
    const std::vector<qint64> &sends = t[Send];
    const std::vector<qint64> &ticks = t[Tick];
    if (status != ConsoleCheck::ExitPass || sends.size() < 10 || ticks.size() < 10) {
        std::printf("  the run did not pass (exit %d, %zu blocks)\n", status, sends.size());
        return 1;
    }
    const qint64 from = sends.front() + WarmUpMs * 1000000LL;

    // Ticks per block, time per tick, and what held up the blocks over three.
    std::vector<int> ticksPerBlock;
    Leg legs[] = {
        {"tick -> payload handed on", {}, {}},  {"tick -> port written", {}, {}},
        {"written -> far end read", {}, {}},    {"echo -> port readable", {}, {}},
        {"readable -> check", {}, {}},          {"tick -> next tick", {}, {}},
        {"tick -> reply at the check", {}, {}},
    };
    int overThree = 0;
    int overThreeLate = 0;
    qint64 firstSend = -1;
    qint64 lastSend = -1;
    for (size_t k = 0; k + 1 < sends.size(); ++k) {
        const qint64 s = sends[k];
        if (s < from)
            continue;
        // The tick that sent this block and the one that sent the next.
        const auto t0 = std::upper_bound(ticks.begin(), ticks.end(), s) - ticks.begin() - 1;
        const auto t1 =
            std::upper_bound(ticks.begin(), ticks.end(), sends[k + 1]) - ticks.begin() - 1;
        if (t0 < 0 || static_cast<size_t>(t0 + 1) >= ticks.size())
            continue;
        if (firstSend < 0)
            firstSend = s;
        lastSend = sends[k + 1];
        const int n = static_cast<int>(t1 - t0);
        ticksPerBlock.push_back(n);
        // Legs are timed from the sending tick.
        const qint64 tick = ticks[static_cast<size_t>(t0)];
        const qint64 nextTick = ticks[static_cast<size_t>(t0 + 1)];
        const qint64 write = FirstFrom(t[Write], tick);
        const qint64 arrive = FirstFrom(t[Arrive], write);
        const qint64 echo = FirstFrom(t[Echo], arrive);
        const qint64 readable = FirstFrom(t[Readable], echo);
        const qint64 reply = FirstFrom(t[Reply], readable);
        if (write < 0 || arrive < 0 || echo < 0 || readable < 0 || reply < 0)
            continue;
        const bool late = reply > nextTick;
        if (n > 3) {
            ++overThree;
            overThreeLate += late ? 1 : 0;
        }
        const double values[] = {
            (s - tick) / 1e3,        (write - tick) / 1e3,     (arrive - write) / 1e3,
            (readable - echo) / 1e3, (reply - readable) / 1e3, (nextTick - tick) / 1e3,
            (reply - tick) / 1e3,
        };
        for (size_t l = 0; l < std::size(legs); ++l) {
            legs[l].all.push_back(values[l]);
            if (n > 3 && late)
                legs[l].late.push_back(values[l]);
        }
    }
    if (ticksPerBlock.empty() || lastSend <= firstSend) {
        std::printf("  too few blocks after the warm-up\n");
        return 1;
    }

    const double spanMs = (lastSend - firstSend) / 1e6;
    const double blocks = static_cast<double>(ticksPerBlock.size());
    double tickCount = 0;
    for (int n : ticksPerBlock)
        tickCount += n;
    const double msPerTick = spanMs / tickCount;
    std::printf("  blocks per second      %.1f = 1000 / (%.3f ticks a block x %.4f ms a tick)\n",
                blocks / spanMs * 1000.0, tickCount / blocks, msPerTick);
    std::printf("  ideal                  333.3 = 1000 / (3 ticks a block x 1 ms a tick)\n");
    std::printf("  lost to extra ticks    %.1f%%   lost to slow ticks %.1f%%\n",
                100.0 * (1.0 - 3.0 * blocks / tickCount), 100.0 * (1.0 - 1.0 / msPerTick));

    std::printf("  ticks a block         ");
    for (int n = 1; n <= 8; ++n) {
        const auto count = std::count(ticksPerBlock.begin(), ticksPerBlock.end(), n);
        if (count > 0)
            std::printf(" %d: %.1f%%", n, 100.0 * static_cast<double>(count) / blocks);
    }
    const auto more =
        std::count_if(ticksPerBlock.begin(), ticksPerBlock.end(), [](int n) { return n > 8; });
    if (more > 0)
        std::printf(" >8: %.1f%%", 100.0 * static_cast<double>(more) / blocks);
    std::printf("\n");
    std::printf("  blocks over 3 ticks    %d, of which the reply reached the check after the "
                "tick that follows the sending one: %d\n",
                overThree, overThreeLate);

    // The clock: how regularly it fires and how soon its ticks reach the machine.
    std::vector<double> firePeriods;
    std::vector<double> fireToTick;
    const std::vector<qint64> &fires = t[Fire];
    for (size_t k = 1; k < fires.size(); ++k) {
        if (fires[k] >= from && fires[k] <= lastSend)
            firePeriods.push_back((fires[k] - fires[k - 1]) / 1e3);
    }
    for (qint64 tick : ticks) {
        if (tick < from || tick > lastSend)
            continue;
        const auto it = std::upper_bound(fires.begin(), fires.end(), tick);
        if (it != fires.begin())
            fireToTick.push_back((tick - *(it - 1)) / 1e3);
    }
    std::vector<double> tickPeriods;
    for (size_t k = 1; k < ticks.size(); ++k) {
        if (ticks[k] >= from && ticks[k] <= lastSend)
            tickPeriods.push_back((ticks[k] - ticks[k - 1]) / 1e3);
    }
    std::printf("  clock fires (us apart) mean %.1f   median %.0f   99th percentile %.0f   "
                "longest %.0f\n",
                Mean(firePeriods), Percentile(firePeriods, 0.5), Percentile(firePeriods, 0.99),
                Percentile(firePeriods, 1.0));
    std::printf("  fire -> tick (us)      median %.0f   90th percentile %.0f   99th percentile "
                "%.0f\n",
                Percentile(fireToTick, 0.5), Percentile(fireToTick, 0.9),
                Percentile(fireToTick, 0.99));
    std::printf("  ticks (us apart)       mean %.1f   median %.0f   99th percentile %.0f\n",
                Mean(tickPeriods), Percentile(tickPeriods, 0.5), Percentile(tickPeriods, 0.99));

    std::printf("  %-30s %7s %7s %7s   %7s %7s\n", "leg (us)", "median", "90th", "99th", "late:50",
                "late:90");
    for (const Leg &leg : legs)
        PrintLeg(leg);
    std::printf("  (late: the blocks over 3 ticks whose reply came after the tick that follows "
                "the sending one)\n");
    std::printf("  load average after:  %s\n", qPrintable(bench::LoadAverage()));
    return 0;
}
