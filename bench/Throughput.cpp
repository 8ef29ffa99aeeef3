// Blocks per second of a running check: the program's window, worker thread and
// machine against a pseudo-terminal far end, once without line delay and then
// with the time a 115200 8N1 line needs to carry each frame.
//
//   bench_throughput [SECONDS]     measured seconds per run (default 20)

#include "Harness.h"
#include "PtyLoopback.h"
#include "TestProbe.h"

#include <QApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

constexpr int WarmUpMs = 1000;
constexpr double BitsPerByte = 10.0; // start bit, 8 data bits, stop bit
constexpr double LineBitsPerSecond = 115200.0;

// Times of one kind of event in a run, written on any thread.
class Stamps
{
public:
    void Add(qint64 ns)
    {
        std::lock_guard<std::mutex> guard(lock);
        times.push_back(ns);
    }
    std::vector<qint64> Take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<qint64> out;
        out.swap(times);
        return out;
    }

private:
    std::mutex lock;
    std::vector<qint64> times;
};

// Where a block's time goes: the window hands the payload on, the far end reads
// the frame, writes the echo back, and the window has judged the reply.
struct Road
{
    Stamps sent;
    Stamps arrived;
    Stamps echoed;
    Stamps judged;

    void Clear()
    {
        sent.Take();
        arrived.Take();
        echoed.Take();
        judged.Take();
    }
};

struct Line
{
    const char *title;
    // Frame times from the moment the far end reads a frame until its echo is
    // written back: 0 plain pseudo-terminal, 1 the jumper (bytes come back as
    // they go out, so the echo is complete one frame time after the write), 2 a
    // far end that takes the whole frame in before it sends it back.
    int frameTimes;
    double goalRatio;    // of 200/s or 333.3/s, 0 for none
    double goalFloor;    // lowest one-second rate, 0 for none
    double referenceBps; // the rate the ratio is printed against
};

void SleepUntil(qint64 ns)
{
    timespec due{};
    due.tv_sec = static_cast<time_t>(ns / 1000000000);
    due.tv_nsec = static_cast<long>(ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
    }
}

// A block needs the tick that sends it, the tick that sees the reply's verdict
// and the tick that logs it; the verdict tick is the first one after the reply.
double TickBound(double replyMs)
{
    const double ticks = 2.0 + std::max(1.0, std::ceil(replyMs - 1e-9));
    return 1000.0 / ticks;
}

double Percentile(const std::vector<double> &sorted, double q)
{
    if (sorted.empty())
        return 0.0;
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size() - 1, rank > 0 ? rank - 1 : 0)];
}

// Median and 99th percentile of to[k] - from[k], in microseconds, over the
// blocks both lists hold.
void PrintLeg(const char *what, const std::vector<qint64> &from, const std::vector<qint64> &to)
{
    std::vector<double> legs;
    const size_t n = std::min(from.size(), to.size());
    for (size_t k = 0; k < n; ++k)
        legs.push_back(static_cast<double>(to[k] - from[k]) / 1e3);
    std::sort(legs.begin(), legs.end());
    std::printf("  %-22s median %6.0f us   99th percentile %6.0f us\n", what, Percentile(legs, 0.5),
                Percentile(legs, 0.99));
}

const char *Verdict(bool met)
{
    return met ? "met" : "MISSED";
}

bool RunOne(bench::Session &session, PtyLoopback &far, Road &road, const Line &line, int seconds)
{
    MainWindow &w = session.Window();
    const double frameMs = 32 * BitsPerByte / LineBitsPerSecond * 1000.0;
    const double replyMs = line.frameTimes * frameMs;
    const double bound = TickBound(replyMs);

    const int frameTimes = line.frameTimes;
    far.setResponder([&road, frameTimes](int, const QByteArray &frame) {
        const qint64 now = bench::MonotonicNs();
        road.arrived.Add(now);
        if (frameTimes > 0) {
            const double frameNs = frame.size() * BitsPerByte / LineBitsPerSecond * 1e9;
            SleepUntil(now + static_cast<qint64>(frameTimes * frameNs));
        }
        // The far end writes the echo as soon as this returns.
        road.echoed.Add(bench::MonotonicNs());
        return PtyLoopback::echo(frame);
    });
    road.Clear();

    std::printf("\n%s\n", line.title);
    std::printf("  reply complete %.2f ms after the far end reads the frame; bound %.1f blocks/s\n",
                replyMs, bound);
    std::printf("  load average before: %s\n", qPrintable(bench::LoadAverage()));
    std::fflush(stdout);

    const int faultsBefore = session.Faults();
    const qint64 sentBefore = TestProbe::blocksSent(w);
    const quint64 receivedBefore = TestProbe::blocksReceived(w);
    if (!session.Start()) {
        std::printf("  the check did not start\n");
        return false;
    }
    bench::RunFor(WarmUpMs);
    const qint64 windowStart = bench::MonotonicNs();
    const double processCpu0 = bench::ProcessCpuSeconds();
    const double guiCpu0 = bench::ThreadCpuSeconds();
    const qint64 sent0 = TestProbe::blocksSent(w);
    bench::RunFor(seconds * 1000);
    const qint64 windowEnd = bench::MonotonicNs();
    const double processCpu = bench::ProcessCpuSeconds() - processCpu0;
    const double guiCpu = bench::ThreadCpuSeconds() - guiCpu0;
    const qint64 sentInWindow = TestProbe::blocksSent(w) - sent0;
    const bool stillRunning = TestProbe::stateMachine(w)->IsRunning();
    session.Stop();
    // Let the last reply land before the next run changes the far end.
    bench::RunFor(300);

    const std::vector<qint64> sent = road.sent.Take();
    const std::vector<qint64> all = road.arrived.Take();
    const std::vector<qint64> echoed = road.echoed.Take();
    const std::vector<qint64> judged = road.judged.Take();
    std::vector<qint64> times;
    for (qint64 t : all) {
        if (t >= windowStart && t <= windowEnd)
            times.push_back(t);
    }
    const double wallS = static_cast<double>(windowEnd - windowStart) / 1e9;
    if (times.size() < 2) {
        std::printf("  too few blocks in the window (%zu)\n", times.size());
        return false;
    }

    const double spanS = static_cast<double>(times.back() - times.front()) / 1e9;
    const double rate = static_cast<double>(times.size() - 1) / spanS;
    std::vector<double> periods;
    periods.reserve(times.size());
    for (size_t k = 1; k < times.size(); ++k)
        periods.push_back(static_cast<double>(times[k] - times[k - 1]) / 1e6);
    std::sort(periods.begin(), periods.end());

    // The slowest whole second of the window.
    int lowest = -1;
    for (int s = 0; s + 1 <= static_cast<int>(wallS); ++s) {
        const qint64 from = windowStart + static_cast<qint64>(s) * 1000000000;
        const qint64 to = from + 1000000000;
        const auto count = std::count_if(times.begin(), times.end(),
                                         [&](qint64 t) { return t >= from && t < to; });
        if (lowest < 0 || count < lowest)
            lowest = static_cast<int>(count);
    }

    std::printf("  measured %.1f s after %.1f s warm-up: %zu frames at the far end\n", wallS,
                WarmUpMs / 1000.0, times.size());
    std::printf("  blocks per second      %7.1f   ratio to %.1f/s: %.3f", rate, line.referenceBps,
                rate / line.referenceBps);
    if (line.referenceBps != bound)
        std::printf("   (to this line's bound %.1f/s: %.3f)", bound, rate / bound);
    std::printf("\n");
    std::printf("  block period (ms)      median %.2f   99th percentile %.2f   longest %.2f\n",
                Percentile(periods, 0.5), Percentile(periods, 0.99), periods.back());
    std::printf("  slowest whole second   %d blocks\n", lowest);

    // Periods by whole milliseconds (ticks), rounded to the nearest.
    std::printf("  periods by ticks      ");
    const int buckets = 12;
    std::vector<int> histogram(buckets + 1, 0);
    for (double p : periods)
        ++histogram[std::min(buckets, static_cast<int>(std::lround(p)))];
    for (int b = 0; b <= buckets; ++b) {
        if (histogram[b] == 0)
            continue;
        std::printf(" %s%d: %.1f%%", b == buckets ? ">=" : "", b,
                    100.0 * histogram[b] / static_cast<double>(periods.size()));
    }
    std::printf("\n");
    // The hand-overs between threads and the pseudo-terminal, both ways.
    PrintLeg("payload to far end", sent, all);
    PrintLeg("echo to verdict", echoed, judged);
    std::printf("  CPU of one core        process %.1f%%, GUI thread %.1f%% (%.0f us per block)\n",
                100.0 * processCpu / wallS, 100.0 * guiCpu / wallS,
                sentInWindow > 0 ? guiCpu / static_cast<double>(sentInWindow) * 1e6 : 0.0);

    const int faults = session.Faults() - faultsBefore;
    std::printf("  program                sent %lld, received %llu in this run%s\n",
                static_cast<long long>(TestProbe::blocksSent(w) - sentBefore),
                static_cast<unsigned long long>(TestProbe::blocksReceived(w) - receivedBefore),
                stillRunning ? "" : "; the check had stopped by itself");
    if (faults > 0)
        std::printf("  FAULT reported: %s\n", qPrintable(session.FirstFault()));

    if (line.goalRatio > 0) {
        const bool ratioMet = rate >= line.goalRatio * line.referenceBps;
        std::printf("  goal: at least %.2f of %.1f/s ............ %s", line.goalRatio,
                    line.referenceBps, Verdict(ratioMet));
        if (bound < line.goalRatio * line.referenceBps)
            std::printf(" (out of reach here: this line allows at most %.1f/s)", bound);
        std::printf("\n");
    }
    if (line.goalFloor > 0) {
        std::printf("  goal: never below %.0f/s (slowest second) .. %s\n", line.goalFloor,
                    Verdict(lowest >= line.goalFloor));
    }
    std::printf("  load average after:  %s\n", qPrintable(bench::LoadAverage()));
    std::fflush(stdout);
    return faults == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const int seconds = static_cast<int>(bench::ArgOr(argc, argv, 1, 20));
    bench::UseOffscreenUnlessSet();
    QApplication app(argc, argv);
    bench::SetProgramLook();

    PtyLoopback far;
    if (!far.isValid()) {
        std::fprintf(stderr, "bench_throughput: no pseudo-terminal\n");
        return 1;
    }
    Road road;
    bench::Session session;
    if (!session.Show() || !session.Open(far.slavePath())) {
        std::fprintf(stderr, "bench_throughput: the port did not open\n");
        return 1;
    }
    // Connected after the window's own connections, so each runs just after
    // the payload is posted to the worker and just after the reply is judged.
    MainWindow &w = session.Window();
    QObject::connect(&w, &MainWindow::SendDataToSerialPortSignal, &w,
                     [&road] { road.sent.Add(bench::MonotonicNs()); });
    QObject::connect(TestProbe::comPort(w), &ComPort::RecivePacketSignal, &w,
                     [&road] { road.judged.Add(bench::MonotonicNs()); });

    std::printf("Throughput of the check (%d s per run)\n", seconds);
    const Line lines[] = {
        {"Loopback without line delay", 0, 0.95, 0.0, 1000.0 / 3.0},
        {"115200 8N1 jumper: the echo is complete one frame time (2.78 ms) after the write", 1,
         0.95, 166.0, 200.0},
        {"115200 8N1 both ways: the far end takes the whole frame in (2.78 ms), then sends it "
         "back (2.78 ms)",
         2, 0.95, 166.0, 200.0},
    };
    bool clean = true;
    for (const Line &line : lines)
        clean = RunOne(session, far, road, line, seconds) && clean;
    far.setResponder([](int, const QByteArray &frame) { return PtyLoopback::echo(frame); });
    return clean ? 0 : 1;
}
