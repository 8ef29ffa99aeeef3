// Blocks per second of a running check: the program's window, worker thread and
// machine against a pseudo-terminal far end, once without line delay and then
// with the time a 115200 8N1 line needs to carry each frame. The check from a
// terminal runs on the same far ends as the real binary in a child process,
// and both figures are printed side by side at the end. Last, the plain
// loopback again with the whole benchmark (window, its threads, the far end and
// the console's child) on one CPU, the nearest this machine gets to a small PC.
//
//   bench_throughput [SECONDS] [--window-loopback]
//
// SECONDS: measured seconds per run (default 20). --window-loopback: only the
// window on the plain loopback, for a run under a real X server (bench/xvfb).

#include "Harness.h"
#include "ProgramStart.h"
#include "PtyLoopback.h"
#include "TestProbe.h"
#include "WindowLook.h"

#include <QApplication>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

constexpr int WarmUpMs = 1000;
constexpr double GuiUsPerBlockGoal = 250.0;
// With a real X server; offscreen draws into memory and costs less.
constexpr double ProcessUsPerBlockGoal = 400.0;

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
    // CPU time of the far end's thread as it takes each frame: it runs in this
    // process, but a jumper costs the program nothing.
    std::atomic<double> farCpuS{0};

    void Clear()
    {
        sent.Take();
        arrived.Take();
        echoed.Take();
        judged.Take();
    }
};

// Stamps each reply as it is handed to the window's judgement (the queued call
// to DecodeReadData is the only one the window takes while blocks flow). It
// watches the delivery instead of adding a queued call of its own: a second
// call would wake the GUI thread once more a block and charge the program.
class VerdictStamp : public QObject
{
public:
    explicit VerdictStamp(Road &road) : road(road) {}

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            road.judged.Add(bench::MonotonicNs());
        return false;
    }

private:
    Road &road;
};

struct Line
{
    const char *title;
    const char *shortName; // in the side-by-side table
    // Frame times from the moment the far end reads a frame until its echo is
    // written back: 0 plain pseudo-terminal, 1 the jumper (bytes come back as
    // they go out, so the echo is complete one frame time after the write), 2 a
    // far end that takes the whole frame in before it sends it back.
    int frameTimes;
    double goalRatio;    // of 200/s or 333.3/s, 0 for none
    double goalFloor;    // lowest one-second rate, 0 for none
    double referenceBps; // the rate the ratio is printed against
    // A second goal, 0 for none: on a 115200 line the echo of a frame lands
    // just after the third tick (write, 2.78 ms, hand-overs), so a block takes
    // six ticks, 166.7/s.
    double sixTickBps;
    bool console; // the check from a terminal runs on this line too
    bool oneCpu;  // every thread and child of the benchmark confined to one CPU
};

// What the side-by-side table needs of one run.
struct Outcome
{
    bool clean = false;
    bool measured = false;
    double rate = 0;
    int lowest = -1;
    double guiUs = -1; // GUI thread CPU per block, window runs only
};

// Far-end arrivals inside a measuring window.
struct Pace
{
    size_t frames = 0;
    double wallS = 0;
    double rate = 0;
    int lowest = -1;             // blocks in the slowest whole second
    std::vector<double> periods; // ms, sorted
};

void SleepUntil(qint64 ns)
{
    timespec due{};
    due.tv_sec = static_cast<time_t>(ns / 1000000000);
    due.tv_nsec = static_cast<long>(ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
    }
}

// From the far end reading a test block's frame (32 bytes) to its echo written whole.
double ReplyMs(const Line &line)
{
    return line.frameTimes * static_cast<double>(bench::LineNs(32)) / 1e6;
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

// The rate of the arrivals within [from, to], their periods and the slowest
// whole second; false when fewer than two arrived.
bool Measure(const std::vector<qint64> &all, qint64 from, qint64 to, Pace &pace)
{
    std::vector<qint64> times;
    for (qint64 t : all) {
        if (t >= from && t <= to)
            times.push_back(t);
    }
    pace.frames = times.size();
    pace.wallS = static_cast<double>(to - from) / 1e9;
    if (times.size() < 2)
        return false;

    const double spanS = static_cast<double>(times.back() - times.front()) / 1e9;
    pace.rate = static_cast<double>(times.size() - 1) / spanS;
    pace.periods.clear();
    pace.periods.reserve(times.size());
    for (size_t k = 1; k < times.size(); ++k)
        pace.periods.push_back(static_cast<double>(times[k] - times[k - 1]) / 1e6);
    std::sort(pace.periods.begin(), pace.periods.end());

    // The slowest whole second of the window.
    pace.lowest = -1;
    for (int s = 0; s + 1 <= static_cast<int>(pace.wallS); ++s) {
        const qint64 begin = from + static_cast<qint64>(s) * 1000000000;
        const qint64 end = begin + 1000000000;
        const auto count = std::count_if(times.begin(), times.end(),
                                         [&](qint64 t) { return t >= begin && t < end; });
        if (pace.lowest < 0 || count < pace.lowest)
            pace.lowest = static_cast<int>(count);
    }
    return true;
}

void PrintPace(const Pace &pace, const Line &line, double bound)
{
    const std::vector<double> &periods = pace.periods;
    std::printf("  blocks per second      %7.1f   ratio to %.1f/s: %.3f", pace.rate,
                line.referenceBps, pace.rate / line.referenceBps);
    if (line.referenceBps != bound)
        std::printf("   (to this line's bound %.1f/s: %.3f)", bound, pace.rate / bound);
    std::printf("\n");
    std::printf("  block period (ms)      median %.2f   99th percentile %.2f   longest %.2f\n",
                Percentile(periods, 0.5), Percentile(periods, 0.99), periods.back());
    std::printf("  slowest whole second   %d blocks\n", pace.lowest);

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
}

void PrintGoals(double rate, int lowest, const Line &line, double bound)
{
    if (line.goalRatio > 0) {
        const bool ratioMet = rate >= line.goalRatio * line.referenceBps;
        std::printf("  goal: at least %.2f of %.1f/s ............ %s", line.goalRatio,
                    line.referenceBps, Verdict(ratioMet));
        if (bound < line.goalRatio * line.referenceBps)
            std::printf(" (out of reach here: this line allows at most %.1f/s)", bound);
        std::printf("\n");
    }
    if (line.sixTickBps > 0) {
        std::printf("  goal: at least %.2f of %.1f/s (six ticks) %s\n", line.goalRatio,
                    line.sixTickBps, Verdict(rate >= line.goalRatio * line.sixTickBps));
    }
    if (line.goalFloor > 0) {
        std::printf("  goal: never below %.0f/s (slowest second) .. %s\n", line.goalFloor,
                    Verdict(lowest >= line.goalFloor));
    }
}

// The far end records when each frame arrives and when its echo goes back,
// after the delay of the line it plays.
void Listen(PtyLoopback &far, Road &road, int frameTimes)
{
    far.setResponder([&road, frameTimes](int, const QByteArray &frame) {
        const qint64 now = bench::MonotonicNs();
        road.arrived.Add(now);
        road.farCpuS.store(bench::ThreadCpuSeconds());
        if (frameTimes > 0) {
            SleepUntil(now + frameTimes * bench::LineNs(frame.size()));
        }
        // The far end writes the echo as soon as this returns.
        road.echoed.Add(bench::MonotonicNs());
        return PtyLoopback::echo(frame);
    });
    road.Clear();
}

// cpu: the one CPU the whole benchmark is confined to, or -1.
Outcome RunOne(bench::Session &session, PtyLoopback &far, Road &road, const Line &line, int seconds,
               int cpu)
{
    MainWindow &w = session.Window();
    const double replyMs = ReplyMs(line);
    const double bound = TickBound(replyMs);

    Outcome outcome;
    Listen(far, road, line.frameTimes);

    std::printf("\n%s\n", line.title);
    std::printf("  reply complete %.2f ms after the far end reads the frame; bound %.1f blocks/s\n",
                replyMs, bound);
    std::printf("  load average before: %s\n", qPrintable(bench::LoadAverage()));
    const double fixedWorkBefore = bench::FixedWorkMs();
    std::fflush(stdout);

    const int faultsBefore = session.Faults();
    const qint64 sentBefore = TestProbe::blocksSent(w);
    const quint64 receivedBefore = TestProbe::blocksReceived(w);
    if (!session.Start()) {
        std::printf("  the check did not start\n");
        return outcome;
    }
    bench::RunFor(WarmUpMs);
    const qint64 windowStart = bench::MonotonicNs();
    const double processCpu0 = bench::ProcessCpuSeconds();
    const double guiCpu0 = bench::ThreadCpuSeconds();
    const double farCpu0 = road.farCpuS.load();
    // The X server draws what the window asks for; it is not in this process.
    const pid_t xServer = bench::XServerPid();
    const double xCpu0 = bench::ProcessCpuSecondsOf(xServer);
    const qint64 sent0 = TestProbe::blocksSent(w);
    bench::RunFor(seconds * 1000);
    const qint64 windowEnd = bench::MonotonicNs();
    const double processCpu = bench::ProcessCpuSeconds() - processCpu0;
    const double guiCpu = bench::ThreadCpuSeconds() - guiCpu0;
    const double farCpu = road.farCpuS.load() - farCpu0;
    const double xCpu1 = bench::ProcessCpuSecondsOf(xServer);
    const qint64 sentInWindow = TestProbe::blocksSent(w) - sent0;
    const bool stillRunning = TestProbe::stateMachine(w)->IsRunning();
    session.Stop();
    // Let the last reply land before the next run changes the far end.
    bench::RunFor(300);

    const std::vector<qint64> sent = road.sent.Take();
    const std::vector<qint64> all = road.arrived.Take();
    const std::vector<qint64> echoed = road.echoed.Take();
    const std::vector<qint64> judged = road.judged.Take();
    Pace pace;
    if (!Measure(all, windowStart, windowEnd, pace)) {
        std::printf("  too few blocks in the window (%zu)\n", pace.frames);
        return outcome;
    }
    std::printf("  measured %.1f s after %.1f s warm-up: %zu frames at the far end\n", pace.wallS,
                WarmUpMs / 1000.0, pace.frames);
    PrintPace(pace, line, bound);
    // The hand-overs between threads and the pseudo-terminal, both ways.
    PrintLeg("payload to far end", sent, all);
    PrintLeg("echo to verdict", echoed, judged);
    const auto perBlockUs = [&](double cpuS) {
        return sentInWindow > 0 ? cpuS / static_cast<double>(sentInWindow) * 1e6 : 0.0;
    };
    const double processUs = perBlockUs(processCpu);
    const double guiUs = perBlockUs(guiCpu);
    std::printf(
        "  CPU of one core        process %.1f%% (%.0f us per block), GUI thread %.1f%% (%.0f "
        "us per block)\n",
        100.0 * processCpu / pace.wallS, processUs, 100.0 * guiCpu / pace.wallS, guiUs);
    const double programUs = perBlockUs(processCpu - farCpu);
    std::printf("  the program's share    %.0f us per block: the process less the far end's thread "
                "(%.0f us)\n",
                programUs, perBlockUs(farCpu));
    if (xCpu0 >= 0 && xCpu1 >= 0) {
        std::printf("  X server (pid %d)      %.1f%% of one core (%.0f us per block), not in the "
                    "process figure\n",
                    static_cast<int>(xServer), 100.0 * (xCpu1 - xCpu0) / pace.wallS,
                    perBlockUs(xCpu1 - xCpu0));
    }
    if (cpu >= 0) {
        std::printf("  threads of the benchmark not confined to CPU %d at the end: %d\n", cpu,
                    bench::ThreadsOffCpu(cpu));
    }

    const int faults = session.Faults() - faultsBefore;
    std::printf("  program                sent %lld, received %llu in this run%s\n",
                static_cast<long long>(TestProbe::blocksSent(w) - sentBefore),
                static_cast<unsigned long long>(TestProbe::blocksReceived(w) - receivedBefore),
                stillRunning ? "" : "; the check had stopped by itself");
    if (faults > 0)
        std::printf("  FAULT reported: %s\n", qPrintable(session.FirstFault()));

    PrintGoals(pace.rate, pace.lowest, line, bound);
    std::printf("  goal: GUI thread at most %.0f us per block . %s\n", GuiUsPerBlockGoal,
                Verdict(guiUs <= GuiUsPerBlockGoal));
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen")) {
        std::printf("  goal: the program's share at most %.0f us per block (%s) %s\n",
                    ProcessUsPerBlockGoal, qPrintable(platform),
                    Verdict(programUs <= ProcessUsPerBlockGoal));
    }
    std::printf("  load average after:  %s\n", qPrintable(bench::LoadAverage()));
    std::printf("  machine speed: fixed work over 16 MB took %.0f ms of CPU before the run, "
                "%.0f ms after\n",
                fixedWorkBefore, bench::FixedWorkMs());
    std::fflush(stdout);
    outcome.clean = faults == 0;
    outcome.measured = true;
    outcome.rate = pace.rate;
    outcome.lowest = pace.lowest;
    outcome.guiUs = guiUs;
    return outcome;
}

void PrintFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &text : lines) {
        if (!text.isEmpty())
            std::printf("    | %s\n", text.constData());
    }
}

// The check from a terminal on the same kind of line: the real binary, timed
// by itself (its JSON report) and by the far end's arrival times.
Outcome RunConsole(PtyLoopback &far, Road &road, const Line &line, int seconds, const QString &dir,
                   int index, int cpu)
{
    const double replyMs = ReplyMs(line);
    const double bound = TickBound(replyMs);
    Outcome outcome;
    Listen(far, road, line.frameTimes);

    // The warm-up is part of the run: the report covers all of it, the far
    // end's figures leave it out.
    const int runSeconds = seconds + (WarmUpMs + 999) / 1000;
    const QString reportPath = QStringLiteral("%1/console-%2.json").arg(dir).arg(index);
    const QString outPath = QStringLiteral("%1/console-%2.out").arg(dir).arg(index);
    const QString errPath = QStringLiteral("%1/console-%2.err").arg(dir).arg(index);
    const QStringList args{QStringLiteral("--port"),    far.slavePath(),
                           QStringLiteral("--seconds"), QString::number(runSeconds),
                           QStringLiteral("--report"),  reportPath};

    std::printf("\nConsole: %s\n", line.title);
    std::printf("  comport-check %s\n", qPrintable(args.join(QLatin1Char(' '))));
    std::printf("  reply complete %.2f ms after the far end reads the frame; bound %.1f blocks/s\n",
                replyMs, bound);
    std::printf("  load average before: %s\n", qPrintable(bench::LoadAverage()));
    std::fflush(stdout);

    bench::ConsoleProcess child;
    if (!child.Start(args, outPath, errPath)) {
        std::printf("  the program did not start\n");
        return outcome;
    }
    if (cpu >= 0)
        std::printf("  the child may run on CPU %s\n", qPrintable(bench::CpusAllowed(child.Pid())));
    const bool endedItself = child.Wait(runSeconds * 1000 + 30000);
    const std::vector<qint64> all = road.arrived.Take();
    road.Clear();

    const QJsonObject report = bench::ReadReport(reportPath);
    const QJsonObject trip = report.value(QStringLiteral("round_trip_ms")).toObject();
    const double reportRate = report.value(QStringLiteral("blocks_per_second")).toDouble();
    const qint64 sent = report.value(QStringLiteral("blocks_sent")).toVariant().toLongLong();
    const qint64 verified =
        report.value(QStringLiteral("blocks_verified")).toVariant().toLongLong();
    const QString verdict = report.value(QStringLiteral("verdict")).toString();
    const bool passed = endedItself && child.ExitCode() == 0 && verdict == QLatin1String("pass");
    if (report.isEmpty() || !passed) {
        std::printf("  the run %s, exit code %d, %s\n",
                    endedItself ? "ended by itself" : "had to be stopped", child.ExitCode(),
                    report.isEmpty() ? "no report" : qPrintable("verdict " + verdict));
        std::printf("  its output:\n");
        PrintFile(outPath);
        PrintFile(errPath);
        if (report.isEmpty())
            return outcome;
    }

    std::printf("  report                 %.1f blocks/s over %.1f s; sent %lld, verified %lld; "
                "verdict %s\n",
                reportRate, report.value(QStringLiteral("seconds")).toDouble(),
                static_cast<long long>(sent), static_cast<long long>(verified),
                qPrintable(verdict));
    std::printf("  round trip (ms)        min %.3f   median %.3f   99th percentile %.3f   max "
                "%.3f\n",
                trip.value(QStringLiteral("min")).toDouble(),
                trip.value(QStringLiteral("median")).toDouble(),
                trip.value(QStringLiteral("p99")).toDouble(),
                trip.value(QStringLiteral("max")).toDouble());

    // The far end's view from the end of the warm-up to the last frame.
    Pace pace;
    if (all.empty() || !Measure(all, all.front() + WarmUpMs * 1000000LL, all.back(), pace)) {
        std::printf("  too few blocks at the far end (%zu)\n", all.size());
    } else {
        std::printf("  far end, %.1f s after %.1f s warm-up: %zu frames\n", pace.wallS,
                    WarmUpMs / 1000.0, pace.frames);
        PrintPace(pace, line, bound);
    }
    const double life = child.WallSeconds();
    std::printf("  CPU of one core        child process %.1f%% over its %.1f s life (%.0f us per "
                "block, start-up included)\n",
                100.0 * child.CpuSeconds() / life, life,
                sent > 0 ? child.CpuSeconds() / static_cast<double>(sent) * 1e6 : 0.0);
    std::printf("  (goals on the report's blocks per second; slowest second from the far end)\n");
    PrintGoals(reportRate, pace.lowest, line, bound);
    std::printf("  load average after:  %s\n", qPrintable(bench::LoadAverage()));
    std::fflush(stdout);
    outcome.clean = passed;
    outcome.measured = true;
    outcome.rate = reportRate;
    outcome.lowest = pace.lowest;
    return outcome;
}

// One line of the side-by-side table and every goal of that line, met or not.
void PrintSideBySide(const Line &line, const Outcome &window, const Outcome &console)
{
    const auto rate = [](const Outcome &o) {
        return o.measured ? QString::number(o.rate, 'f', 1) : QStringLiteral("-");
    };
    const auto met = [](const Outcome &o, bool ok) {
        return o.measured ? Verdict(ok) : "not measured";
    };
    const auto least = [&](double bps) {
        const double floor = line.goalRatio * bps;
        std::printf("      at least %.0f/s (%.2f of %.1f/s): window %s, console %s\n", floor,
                    line.goalRatio, bps, met(window, window.rate >= floor),
                    met(console, console.rate >= floor));
    };
    std::printf("  %-22s %8s %8s\n", line.shortName, qPrintable(rate(window)),
                qPrintable(rate(console)));
    least(line.referenceBps);
    if (line.sixTickBps > 0)
        least(line.sixTickBps);
    if (line.goalFloor > 0) {
        std::printf("      slowest second not below %.0f/s: window %s (%d), console %s (%d)\n",
                    line.goalFloor, met(window, window.lowest >= line.goalFloor), window.lowest,
                    met(console, console.lowest >= line.goalFloor), console.lowest);
    }
    if (window.measured) {
        std::printf("      GUI thread at most %.0f us per block: window %s (%.0f us)\n",
                    GuiUsPerBlockGoal, Verdict(window.guiUs <= GuiUsPerBlockGoal), window.guiUs);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Options first, so that the seconds keep their place for bench/run.
    bool windowLoopback = false;
    std::vector<char *> rest{argv[0]};
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--window-loopback") == 0)
            windowLoopback = true;
        else
            rest.push_back(argv[k]);
    }
    if (rest.size() > 2) {
        std::fprintf(stderr, "usage: bench_throughput [SECONDS] [--window-loopback]\n");
        return 2;
    }
    const int seconds =
        static_cast<int>(bench::ArgOr(static_cast<int>(rest.size()), rest.data(), 1, 20));
    bench::BeforeApplication();
    QApplication app(argc, argv);
    WindowLook::Set();

    PtyLoopback far;
    // A far end of its own for the console runs, while the window keeps its port.
    PtyLoopback consoleFar;
    QTemporaryDir dir;
    if (!far.isValid() || !consoleFar.isValid() || !dir.isValid()) {
        std::fprintf(stderr, "bench_throughput: no pseudo-terminal\n");
        return 1;
    }
    Road road;
    bench::Session session;
    if (!session.Show() || !session.Open(far.slavePath())) {
        std::fprintf(stderr, "bench_throughput: the port did not open\n");
        return 1;
    }
    // Connected after the window's own connection, so it runs just after the
    // payload is posted to the worker.
    MainWindow &w = session.Window();
    QObject::connect(&w, &MainWindow::SendDataToSerialPortSignal, &w,
                     [&road] { road.sent.Add(bench::MonotonicNs()); });
    VerdictStamp verdicts(road);
    w.installEventFilter(&verdicts);

    std::printf("Throughput of the check (%d s per run, platform %s, CPUs %s)\n", seconds,
                qPrintable(QGuiApplication::platformName()), qPrintable(bench::CpusAllowed(0)));
    const Line lines[] = {
        {"Loopback without line delay", "plain loopback", 0, 0.95, 0.0, 1000.0 / 3.0, 0.0, true,
         false},
        {"115200 8N1 jumper: the echo is complete one frame time (2.78 ms) after the write",
         "115200 8N1 jumper", 1, 0.95, 166.0, 200.0, 1000.0 / 6.0, true, false},
        {"115200 8N1 both ways: the far end takes the whole frame in (2.78 ms), then sends it "
         "back (2.78 ms)",
         "115200 8N1 both ways", 2, 0.95, 166.0, 200.0, 0.0, false, false},
        {"Loopback without line delay, on one CPU: window, its threads, far end and console "
         "child",
         "plain, one CPU", 0, 0.85, 0.0, 1000.0 / 3.0, 0.0, true, true},
    };
    const size_t lineCount = windowLoopback ? 1 : std::size(lines);
    // Window and console take turns line by line, so both see much the same load.
    bool clean = true;
    std::vector<std::pair<Outcome, Outcome>> outcomes;
    int index = 0;
    int cpu = -1;
    for (size_t k = 0; k < lineCount; ++k) {
        const Line &line = lines[k];
        if (line.oneCpu) {
            // Pinned last, so the lines before keep every CPU.
            cpu = bench::PinToOneCpu();
            if (cpu < 0) {
                std::printf("\n%s\n  could not confine the benchmark to one CPU\n", line.title);
                clean = false;
                outcomes.emplace_back();
                continue;
            }
        }
        const Outcome window = RunOne(session, far, road, line, seconds, cpu);
        Outcome console;
        if (line.console && !windowLoopback)
            console = RunConsole(consoleFar, road, line, seconds, dir.path(), ++index, cpu);
        clean = window.clean && (!line.console || windowLoopback || console.clean) && clean;
        outcomes.emplace_back(window, console);
    }
    far.setResponder([](int, const QByteArray &frame) { return PtyLoopback::echo(frame); });
    consoleFar.setResponder([](int, const QByteArray &frame) { return PtyLoopback::echo(frame); });

    std::printf("\nSide by side: blocks per second (window: far end after warm-up; console: its "
                "report)\n");
    std::printf("  %-22s %8s %8s\n", "line", "window", "console");
    for (size_t k = 0; k < outcomes.size(); ++k) {
        if (lines[k].console)
            PrintSideBySide(lines[k], outcomes[k].first, outcomes[k].second);
    }
    std::printf("  load average: %s\n", qPrintable(bench::LoadAverage()));
    if (!clean)
        dir.setAutoRemove(false);
    if (!clean)
        std::printf("  a run failed: its files are kept in %s\n", qPrintable(dir.path()));
    return clean ? 0 : 1;
}
