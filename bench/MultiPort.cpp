// How the check from a terminal scales with the number of ports: the
// program's binary in a child process checks N pseudo-terminals at once, and
// one other child plays the jumper on all of them from one poll loop, first as
// a plain echo, then with the timing of a 115200 8N1 line. Each port's pace is
// set against its solo pace (the single port on the same far end).
//
//   bench_multiport [SECONDS] [--ports N,N,...] [--timing echo|line] [--separate]
//   bench_multiport --memory [BLOCKS]
//
// SECONDS: length of each run (default 10); --ports: the port counts (default
// 1,4,16,64; 1 is added when missing). --timing: only the plain echo or only
// the line timing (default both). --separate: N single-port processes at
// once instead of one process with N ports, the only way a program that takes
// one --port can be driven; it is chosen by itself when the program refuses a
// second --port. --memory: 16 ports for BLOCKS blocks each (default 100000),
// resident memory every second.

#include "Harness.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Timing = bench::FarEndProcess::Timing;

// Measure takes its CPU and frame base at the first sample at least this long after the launch;
// the thread and memory maxima include earlier samples.
constexpr int WarmUpSeconds = 1; // the ports open and the first blocks settle
// Interval between samples of /proc figures and far-end frame counts, in Measure and Memory.
constexpr int SampleEveryMs = 1000;
// Sleep between checks that the children still run; it bounds how late a sample or the end is
// seen.
constexpr int PollMs = 20;
// Past this, separate processes (old mode) swamp a small machine.
constexpr int OldModeMostPorts = 16;
// The single-port run is measured this many times and the best clean pace kept.
constexpr int SoloRuns = 3;
// The ports of --memory mode; main also raises the file limit for this many.
constexpr int MemoryPorts = 16;
// Memory samples taken before this many seconds are left out of the growth figure.
constexpr double MemoryWarmUpSeconds = 10.0;
// Growth above the first settled sample must stay under this for the goal to be met.
constexpr double MemoryGrowthLimitMb = 4.0;
constexpr qint64 MemoryReportEvery = 10000; // blocks a port, between printed samples

const char *TimingName(Timing timing)
{
    return timing == Timing::Echo ? "plain echo" : "115200 8N1 line";
}

double Mb(qint64 kb)
{
    return static_cast<double>(kb) / 1024.0;
}

const char *Verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// Takes the values by copy, so sorting leaves the caller's order alone; empty gives 0, an even
// count the mean of the two middle values, e.g. {1, 3, 4, 8} gives 3.5.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Each pseudo-terminal takes two descriptors in the far end and one in the
// program; the soft limit is raised as far as the hard one allows.
bool RaiseFileLimit(int ports)
{
    // Four per port plus 64 to spare: 64 ports need 320.
    const rlim_t needed = static_cast<rlim_t>(4 * ports + 64);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // A soft limit already high enough is left as it is.
    if (limit.rlim_cur >= needed)
        return true;
    // An unlimited hard limit allows needed; otherwise the soft limit goes up to the hard one at
    // most, and the check after setrlimit fails when that is still below needed, e.g. a hard limit
    // of 256 against 320.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= needed;
}

// The per-port objects of a report: the one object of a single port, or the
// "ports" array of several.
QList<QJsonObject> PortReports(const QJsonObject &report)
{
    // A missing or non-JSON report arrives empty and yields no objects.
    QList<QJsonObject> out;
    if (report.contains(QStringLiteral("ports"))) {
        const QJsonArray ports = report.value(QStringLiteral("ports")).toArray();
        for (const QJsonValue &port : ports)
            out << port.toObject();
    } else if (!report.isEmpty()) {
        out << report;
    }
    return out;
}

// The program in child processes: one with every port, or one per port.
class Children
{
public:
    // In separate mode one process per path with its own --port, otherwise one process with every
    // path. Each gets files named after dir, index and k: launch 3 with four separate ports writes
    // run3-0 to run3-3, each with .json, .err and .out. A failed start returns false at once;
    // processes already started stay in the list, so Stop and their destructors still reach them.
    bool Start(const QStringList &paths, bool separate, const QStringList &tail, const QString &dir,
               int index)
    {
        const int count = separate ? paths.size() : 1;
        for (int k = 0; k < count; ++k) {
            QStringList args;
            const QStringList mine = separate ? QStringList{paths[k]} : paths;
            for (const QString &path : mine)
                args << QStringLiteral("--port") << path;
            const QString stem = QStringLiteral("%1/run%2-%3").arg(dir).arg(index).arg(k);
            reports << stem + QStringLiteral(".json");
            errors << stem + QStringLiteral(".err");
            args << tail << QStringLiteral("--report") << reports.last();
            // Only the first process's command line is kept, for printing.
            if (k == 0)
                shown = args.join(QLatin1Char(' ')) +
                        (separate ? QStringLiteral(" (each port)") : QString());
            processes.push_back(std::make_unique<bench::ConsoleProcess>());
            if (!processes.back()->Start(args, stem + QStringLiteral(".out"), errors.last()))
                return false;
        }
        return true;
    }
    bool Running()
    {
        bool any = false;
        // Running() comes before ||, so every process is asked and each ended one is reaped, not
        // only those before the first that still runs.
        for (auto &p : processes)
            any = p->Running() || any;
        return any;
    }
    void Stop()
    {
        for (auto &p : processes)
            p->Stop();
    }
    // Summed over the processes; -1 once one of them has ended.
    qint64 Status(const char *field) const
    {
        qint64 sum = 0;
        for (const auto &p : processes) {
            const qint64 v = bench::StatusKb(p->Pid(), field);
            if (v < 0)
                return -1;
            sum += v;
        }
        return sum;
    }
    // -1 once one of them has ended: a sum without it would fall.
    double CpuNow() const
    {
        double sum = 0;
        for (const auto &p : processes) {
            const double cpu = bench::ProcessCpuSecondsOf(p->Pid());
            if (cpu < 0)
                return -1;
            sum += cpu;
        }
        return sum;
    }
    // The wait4 figures: a process not yet reaped adds 0.
    double CpuAtEnd() const
    {
        double sum = 0;
        for (const auto &p : processes)
            sum += p->CpuSeconds();
        return sum;
    }
    // Keeps the exit code of the last process, in order, that did not end with 0, not the largest;
    // 0 when all did.
    int WorstExit() const
    {
        int worst = 0;
        for (const auto &p : processes)
            worst = p->ExitCode() != 0 ? p->ExitCode() : worst;
        return worst;
    }
    QList<QJsonObject> Ports() const
    {
        // The port objects of every report in process order; Judge matches them to paths by their
        // "port" field.
        QList<QJsonObject> out;
        for (const QString &path : reports)
            out << PortReports(bench::ReadReport(path));
        return out;
    }
    // The verdict over every port, in a report of several: "pass" or not.
    bool RunsPass() const
    {
        // A report without "ports" (a single port, or none read) passes here; its port's own
        // verdict is checked in Judge.
        return std::all_of(reports.begin(), reports.end(), [](const QString &r) {
            const QJsonObject report = bench::ReadReport(r);
            return !report.contains(QStringLiteral("ports")) ||
                   report.value(QStringLiteral("verdict")).toString() == QLatin1String("pass");
        });
    }
    bool AnyReport() const
    {
        // Probe reads any report file at all as a sign that the program took both ports.
        return std::any_of(reports.begin(), reports.end(),
                           [](const QString &r) { return QFile::exists(r); });
    }
    QString FirstError() const
    {
        // The first line of the first process's standard error, trimmed; empty when it cannot be
        // read.
        QFile file(errors.value(0));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromLocal8Bit(file.readLine()).trimmed();
    }
    QString Shown() const { return shown; }

private:
    std::vector<std::unique_ptr<bench::ConsoleProcess>> processes;
    QStringList reports;
    QStringList errors;
    QString shown;
};

// What the run of N ports at once tells.
struct Run
{
    int ports = 0;
    Timing timing = Timing::Echo;
    // Set when at least one per-port report was read; Find skips runs without it.
    bool made = false;
    bool clean = false;           // every port verified every block
    std::vector<double> rates;    // blocks/s of each port, from the reports; 0 when missing
    qint64 verified = 0;          // summed over the ports
    double cpuUsPerBlock = -1;    // wait4: the whole run over the blocks verified
    double steadyUsPerBlock = -1; // /proc: after the warm-up, over the frames the far end took
    double farUsPerFrame = -1;    // the far end's own CPU after the warm-up
    qint64 threads = -1;          // most seen
    qint64 residentKb = -1;       // most seen
    // Text printed after the verdict: the first problem seen, from the run itself or from the
    // reports.
    QString problem;
};

// Launches far ends and programs for each run; index numbers the launches so that the files of one
// run never overwrite another's, and Probe may switch separate to true.
class Bench
{
public:
    Bench(bool separate, QTemporaryDir &dir) : separate(separate), dir(dir) {}

    bool Separate() const { return separate; }

    // Whether the program takes several ports: one that takes one --port ends
    // at once without a report. If not, says so, and the old mode goes on.
    void Probe()
    {
        // Separate mode chosen on the command line needs no probe.
        if (separate)
            return;
        bench::FarEndProcess far;
        Children children;
        // Two ports and one block, so that a program that takes both can end with a report; if the
        // launch fails, the mode stays as it was.
        if (!Launch(far, children, 2, Timing::Echo,
                    {QStringLiteral("--blocks"), QStringLiteral("1")}))
            return;
        // Waits up to 10 s, polling every PollMs, then stops whatever still runs.
        const qint64 due = bench::MonotonicNs() + 10000000000LL;
        while (children.Running() && bench::MonotonicNs() < due)
            ::usleep(PollMs * 1000);
        children.Stop();
        if (children.AnyReport())
            return;
        separate = true;
        std::printf("  the program takes one --port (\"%s\"): old mode, N single-port processes "
                    "at once; their CPU, threads and memory are summed\n",
                    qPrintable(children.FirstError()));
    }

    bool Launch(bench::FarEndProcess &far, Children &children, int ports, Timing timing,
                const QStringList &tail)
    {
        // The far end comes first: its slave paths are the program's --port arguments.
        if (!far.Start(ports, timing)) {
            std::printf("  the far end could not open %d pseudo-terminals\n", ports);
            return false;
        }
        // Counts from 1 on the first launch, the probe's included.
        ++index;
        return children.Start(far.SlavePaths(), separate, tail, dir.path(), index);
    }

    Run Measure(int ports, Timing timing, int seconds)
    {
        Run run;
        run.ports = ports;
        run.timing = timing;
        bench::FarEndProcess far;
        Children children;
        const QStringList tail{QStringLiteral("--seconds"), QString::number(seconds)};
        if (!Launch(far, children, ports, timing, tail)) {
            run.problem = QStringLiteral("not started");
            return run;
        }
        const qint64 start = bench::MonotonicNs();
        // The run's own seconds plus a minute before the children are stopped.
        const qint64 timeoutNs = (static_cast<qint64>(seconds) + 60) * 1000000000;
        qint64 nextSample = start + static_cast<qint64>(SampleEveryMs) * 1000000;
        // Negative until the warm-up sample is taken: the branches below tell "no base yet" by it.
        double warmCpu = -1;
        double warmFar = 0;
        quint64 warmFrames = 0;
        double lastCpu = -1;
        double lastFar = 0;
        quint64 lastFrames = 0;
        while (children.Running()) {
            const qint64 now = bench::MonotonicNs();
            if (now - start > timeoutNs) {
                children.Stop();
                run.problem = QStringLiteral("stopped after the time-out");
                break;
            }
            if (now >= nextSample) {
                // Status gives -1 once a process has ended, so max keeps the figure seen before.
                run.threads = std::max(run.threads, children.Status("Threads:"));
                run.residentKb = std::max(run.residentKb, children.Status("VmRSS:"));
                quint64 frames = 0;
                for (int k = 0; k < ports; ++k)
                    frames += far.Frames(k);
                const double cpu = children.CpuNow();
                const double farCpu = bench::ProcessCpuSecondsOf(far.Pid());
                if (cpu < 0 || farCpu < 0) {
                    // past the end of a process: the last sample stands
                } else if (warmCpu < 0 && now - start >= WarmUpSeconds * 1000000000LL) {
                    // The first good sample at or after the warm-up becomes the base, and every
                    // later one overwrites the last; with a one-second interval and warm-up, the
                    // very first sample is the base.
                    warmCpu = cpu;
                    warmFar = farCpu;
                    warmFrames = frames;
                } else if (warmCpu >= 0) {
                    lastCpu = cpu;
                    lastFar = farCpu;
                    lastFrames = frames;
                }
                nextSample += static_cast<qint64>(SampleEveryMs) * 1000000;
            }
            ::usleep(PollMs * 1000);
        }
        // Runs once no child runs any more; Judge reads whatever reports were written.
        Judge(children, far.SlavePaths(), run);
        if (run.verified > 0)
            run.cpuUsPerBlock = children.CpuAtEnd() / static_cast<double>(run.verified) * 1e6;
        // The steady figure needs a base and a later sample with more frames; the program's and
        // the far end's CPU are both set against the frames the far end took: 2.0 s over 20000
        // frames gives 100 us.
        if (lastCpu >= 0 && lastFrames > warmFrames) {
            const double frames = static_cast<double>(lastFrames - warmFrames);
            run.steadyUsPerBlock = (lastCpu - warmCpu) / frames * 1e6;
            run.farUsPerFrame = (lastFar - warmFar) / frames * 1e6;
        }
        return run;
    }

    // Rates and verdicts of each port from the reports, in the order of paths.
    static void Judge(const Children &children, const QStringList &paths, Run &run)
    {
        // One rate per path, 0 until a report for it is found.
        run.rates.assign(static_cast<size_t>(paths.size()), 0.0);
        const QList<QJsonObject> reports = children.Ports();
        int passed = 0;
        for (const QJsonObject &port : reports) {
            // Reports are matched to paths by their "port" value; one naming no known path is
            // skipped.
            const int k = paths.indexOf(port.value(QStringLiteral("port")).toString());
            if (k < 0)
                continue;
            run.rates[static_cast<size_t>(k)] =
                port.value(QStringLiteral("blocks_per_second")).toDouble();
            // Summed over the ports, read through QVariant as a 64-bit integer.
            run.verified += port.value(QStringLiteral("blocks_verified")).toVariant().toLongLong();
            const QString verdict = port.value(QStringLiteral("verdict")).toString();
            if (verdict == QLatin1String("pass")) {
                ++passed;
            } else if (run.problem.isEmpty()) {
                // Only the first failing port's verdict and error are kept; a missing verdict
                // shows as "none".
                run.problem =
                    QStringLiteral("%1: verdict %2 %3")
                        .arg(paths[k], verdict.isEmpty() ? QStringLiteral("none") : verdict,
                             port.value(QStringLiteral("error")).toString());
            }
        }
        run.made = !reports.isEmpty();
        // Clean needs a pass from every path, a 0 exit from every process and RunsPass(); a port
        // with no report leaves passed short.
        run.clean = passed == paths.size() && children.WorstExit() == 0 && children.RunsPass();
        // A fall-back text, e.g. "3 of 4 ports in the reports, exit code 0".
        if (!run.clean && run.problem.isEmpty())
            run.problem = QStringLiteral("%1 of %2 ports in the reports, exit code %3")
                              .arg(reports.size())
                              .arg(paths.size())
                              .arg(children.WorstExit());
    }

    int Memory(qint64 blocks);

private:
    bool separate;
    QTemporaryDir &dir;
    int index = 0;
};

// The first port's rate; for the single-port run that is its only port, the solo pace.
double Pace(const Run &run)
{
    return run.rates.empty() ? 0 : run.rates.front();
}

// Each port's rate over the solo run's first rate, all 0 without a solo pace: 320 b/s against 333
// gives 0.961.
std::vector<double> Ratios(const Run &run, const Run *solo)
{
    std::vector<double> out;
    const double pace = solo != nullptr && !solo->rates.empty() ? solo->rates.front() : 0;
    for (double rate : run.rates)
        out.push_back(pace > 0 ? rate / pace : 0);
    return out;
}

// One row: lowest and median ratio and rate, both CPU figures, threads, memory, far-end CPU and
// verdict; figures never measured print as negative numbers.
void PrintRun(const Run &run, const Run *solo)
{
    const std::vector<double> ratios = Ratios(run, solo);
    const double low = ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
    const double lowRate =
        run.rates.empty() ? 0 : *std::min_element(run.rates.begin(), run.rates.end());
    const QString verdict = (run.clean ? QStringLiteral("pass") : QStringLiteral("FAULT")) +
                            (run.problem.isEmpty() ? QString() : QStringLiteral(" ") + run.problem);
    std::printf("  %5d  %8.3f  %8.3f  %7.1f  %7.1f  %8.1f  %8.1f  %7lld  %7.1f  %7.1f  %s\n",
                run.ports, low, Median(ratios), lowRate, Median(run.rates), run.cpuUsPerBlock,
                run.steadyUsPerBlock, static_cast<long long>(run.threads), Mb(run.residentKb),
                run.farUsPerFrame, qPrintable(verdict));
    std::fflush(stdout);
}

// The first made run for these ports and timing; the pointer points into runs, so it is used
// before runs grows again.
const Run *Find(const std::vector<Run> &runs, int ports, Timing timing)
{
    for (const Run &run : runs) {
        if (run.ports == ports && run.timing == timing && run.made)
            return &run;
    }
    return nullptr;
}

void GoalPace(const std::vector<Run> &runs, int ports, Timing timing, double least)
{
    const Run *run = Find(runs, ports, timing);
    const Run *solo = Find(runs, 1, timing);
    std::printf("  %d ports, %s: every port at least %.2f of its solo pace", ports,
                TimingName(timing), least);
    if (run == nullptr || solo == nullptr) {
        std::printf(" ... not measured\n");
        return;
    }
    const std::vector<double> ratios = Ratios(*run, solo);
    // Not empty: a made run has one rate per path.
    const double low = *std::min_element(ratios.begin(), ratios.end());
    std::printf(" (min %.3f) ... %s\n", low, Verdict(low >= least));
}

void GoalCpu(const std::vector<Run> &runs, Timing timing, double most)
{
    const Run *run = Find(runs, 16, timing);
    const Run *solo = Find(runs, 1, timing);
    std::printf("  16 ports, %s: CPU per block at most %.1fx the single port's", TimingName(timing),
                most);
    if (run == nullptr || solo == nullptr || run->cpuUsPerBlock <= 0 || solo->cpuUsPerBlock <= 0) {
        std::printf(" ... not measured\n");
        return;
    }
    // Both ways: the whole run carries the start-up, which more blocks dilute.
    const double whole = run->cpuUsPerBlock / solo->cpuUsPerBlock;
    // Without a steady figure on either side, the whole-run ratio decides alone; otherwise both
    // must be within most.
    if (run->steadyUsPerBlock <= 0 || solo->steadyUsPerBlock <= 0) {
        std::printf(" (whole run %.2fx, after warm-up not sampled) ... %s\n", whole,
                    Verdict(whole <= most));
        return;
    }
    const double steady = run->steadyUsPerBlock / solo->steadyUsPerBlock;
    std::printf(" (whole run %.2fx, after warm-up %.2fx) ... %s\n", whole, steady,
                Verdict(whole <= most && steady <= most));
}

int Bench::Memory(qint64 blocks)
{
    std::printf("Memory of %d ports at once, %lld blocks each, plain echo (load average %s)\n",
                MemoryPorts, static_cast<long long>(blocks), qPrintable(bench::LoadAverage()));
    // Probe first, so that the mode of the memory run is known and printed.
    Probe();
    bench::FarEndProcess far;
    Children children;
    const QStringList tail{QStringLiteral("--blocks"), QString::number(blocks)};
    if (!Launch(far, children, MemoryPorts, Timing::Echo, tail))
        return 1;
    std::printf("  comport-check %s\n", qPrintable(children.Shown()));
    std::printf("  %8s  %12s  %12s\n", "seconds", "least blocks", "resident MB");
    std::fflush(stdout);
    struct Sample
    {
        double seconds;
        quint64 least; // blocks of the slowest port, from the far end
        qint64 kb;
    };
    std::vector<Sample> samples;
    const qint64 start = bench::MonotonicNs();
    // Generous: a loaded machine may be several times slower than 333 blocks/s.
    const qint64 timeoutNs = (blocks * 40 + 60000) * 1000000;
    qint64 nextSample = start + static_cast<qint64>(SampleEveryMs) * 1000000;
    quint64 nextShown = 0;
    bool timedOut = false;
    while (children.Running()) {
        const qint64 now = bench::MonotonicNs();
        if (now - start > timeoutNs) {
            timedOut = true;
            children.Stop();
            break;
        }
        if (now >= nextSample) {
            // The slowest port's frames as the far end counts them.
            quint64 least = far.Frames(0);
            for (int k = 1; k < MemoryPorts; ++k)
                least = std::min(least, far.Frames(k));
            const qint64 kb = children.Status("VmRSS:");
            // Status is -1 once a process has ended; such samples are dropped.
            if (kb > 0) {
                samples.push_back({static_cast<double>(now - start) / 1e9, least, kb});
                if (least >= nextShown) {
                    std::printf("  %8.1f  %12llu  %12.2f\n", samples.back().seconds,
                                static_cast<unsigned long long>(least), Mb(kb));
                    std::fflush(stdout);
                    // The next multiple of MemoryReportEvery above least, so that a line prints at
                    // most once per 10000 blocks of the slowest port: 23456 gives 30000.
                    nextShown = (least / MemoryReportEvery + 1) * MemoryReportEvery;
                }
            }
            nextSample += static_cast<qint64>(SampleEveryMs) * 1000000;
        }
        ::usleep(PollMs * 1000);
    }
    Run run;
    run.ports = MemoryPorts;
    // Only the verdicts and the verified count are used; the CPU figures come straight from the
    // children.
    Judge(children, far.SlavePaths(), run);
    std::printf("  reports: %lld blocks verified over %d ports, %s%s; CPU %.1f s (%.0f us per "
                "block)\n",
                static_cast<long long>(run.verified), MemoryPorts,
                run.clean ? "all pass" : "FAULT ", qPrintable(run.problem), children.CpuAtEnd(),
                run.verified > 0 ? children.CpuAtEnd() / static_cast<double>(run.verified) * 1e6
                                 : 0.0);

    const auto settled = std::find_if(samples.begin(), samples.end(), [](const Sample &s) {
        return s.seconds >= MemoryWarmUpSeconds;
    });
    // Growth needs at least two samples from the first settled one on.
    if (settled == samples.end() || settled + 1 == samples.end()) {
        std::printf("  the run was shorter than the %.0f s warm-up: no figure for growth\n",
                    MemoryWarmUpSeconds);
    } else {
        const auto cmp = [](const Sample &a, const Sample &b) { return a.kb < b.kb; };
        const auto high = std::max_element(settled, samples.end(), cmp);
        const auto low = std::min_element(settled, samples.end(), cmp);
        // The highest sample against the first settled one, not the last against it: 60 MB
        // settled, a 62.5 MB peak and 61 MB last give 2.50 MB.
        const double growth = Mb(high->kb - settled->kb);
        std::printf("  after warm-up (%.1f s, %llu blocks a port): %.2f MB; max %.2f MB at %.1f s, "
                    "min %.2f MB, last %.2f MB (%zu samples)\n",
                    settled->seconds, static_cast<unsigned long long>(settled->least),
                    Mb(settled->kb), Mb(high->kb), high->seconds, Mb(low->kb),
                    Mb(samples.back().kb), static_cast<size_t>(samples.end() - settled));
        std::printf("  goal: growth (max - value after warm-up) under %.0f MB: %.2f MB ... %s\n",
                    MemoryGrowthLimitMb, growth, Verdict(growth < MemoryGrowthLimitMb));
    }
    std::printf("  load average at the end: %s\n", qPrintable(bench::LoadAverage()));
    // Passes with no time-out, a clean run and every port's full count verified: 16 × 100000 =
    // 1600000 by default.
    const bool passed = !timedOut && run.clean && run.verified >= blocks * MemoryPorts;
    if (!passed) {
        // Kept on failure so that the reports and output can be read afterwards.
        dir.setAutoRemove(false);
        std::printf("  the run did not pass%s: its reports and output are kept in %s\n",
                    timedOut ? " (stopped after the time-out)" : "", qPrintable(dir.path()));
    }
    return passed ? 0 : 1;
}

// Exits with 2 on any argument it cannot use.
[[noreturn]] void Usage(const char *name)
{
    std::fprintf(stderr,
                 "usage: %s [SECONDS] [--ports N,N,...] [--timing echo|line] [--separate]\n"
                 "       %s --memory [BLOCKS]\n",
                 name, name);
    std::exit(2);
}

} // namespace

int main(int argc, char *argv[])
{
    long seconds = 10;
    std::vector<int> counts{1, 4, 16, 64};
    std::vector<Timing> timings{Timing::Echo, Timing::Line};
    bool separate = false;
    bool memory = false;
    qint64 blocks = 100000;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--separate") == 0) {
            separate = true;
        } else if (std::strcmp(argv[k], "--memory") == 0) {
            memory = true;
            // --memory takes the next argument as BLOCKS unless it starts with '-'; ArgOr exits on
            // one that is not a whole number.
            if (k + 1 < argc && argv[k + 1][0] != '-')
                blocks = bench::ArgOr(argc, argv, ++k, blocks);
        } else if (std::strcmp(argv[k], "--ports") == 0 && k + 1 < argc) {
            counts.clear();
            // The list replaces the defaults; each count must be 1 to 1000, else usage.
            for (const QByteArray &n : QByteArray(argv[++k]).split(',')) {
                bool ok = false;
                const int value = n.toInt(&ok);
                if (!ok || value < 1 || value > 1000)
                    Usage(argv[0]);
                counts.push_back(value);
            }
        } else if (std::strcmp(argv[k], "--timing") == 0 && k + 1 < argc) {
            const QByteArray name(argv[++k]);
            if (name == "echo")
                timings = {Timing::Echo};
            else if (name == "line")
                timings = {Timing::Line};
            else
                Usage(argv[0]);
        } else if (argv[k][0] != '-') {
            // Any other argument not starting with '-' is taken as SECONDS; a later one overrides
            // an earlier one.
            seconds = bench::ArgOr(argc, argv, k, seconds);
        } else {
            // An unknown option, or --ports or --timing as the last argument, ends in usage.
            Usage(argv[0]);
        }
    }
    // The solo pace every ratio is set against.
    if (std::find(counts.begin(), counts.end(), 1) == counts.end())
        counts.insert(counts.begin(), 1);
    // The file limit is raised for the largest count measured, or for the memory ports.
    const int most = memory ? MemoryPorts : *std::max_element(counts.begin(), counts.end());

    QCoreApplication app(argc, argv);
    // Holds each run's reports and output; removed at exit unless a failure turned auto-removal
    // off.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_multiport: no temporary folder\n");
        return 1;
    }
    if (!RaiseFileLimit(most)) {
        std::fprintf(stderr, "bench_multiport: too few file descriptors for %d ports\n", most);
        return 1;
    }
    Bench bench(separate, dir);
    if (memory)
        return bench.Memory(blocks);

    std::printf("Ports at once, %ld s each: the check from a terminal in a child process, one far "
                "end process for all ports (load average %s)\n",
                seconds, qPrintable(bench::LoadAverage()));
    std::printf(
        "  ratio: each port's blocks/s (its report) to the single port's on the same far "
        "end; CPU: user + system per block, the whole run (wait4) and after %d s (/proc); "
        "threads and resident memory: most seen; far us: the far end's CPU per frame after %d s\n",
        WarmUpSeconds, WarmUpSeconds);
    // Only needed when some count has several ports.
    if (*std::max_element(counts.begin(), counts.end()) > 1)
        bench.Probe();
    std::vector<Run> runs;
    bool clean = true;
    for (const Timing timing : timings) {
        std::printf("\n%s%s\n", TimingName(timing),
                    timing == Timing::Echo ? ": each frame echoed at once"
                                           : ": each echo complete 10 bits a byte after the "
                                             "frame's last byte");
        std::printf("  %5s  %8s  %8s  %7s  %7s  %8s  %8s  %7s  %7s  %7s  %s\n", "ports", "min/solo",
                    "med/solo", "min b/s", "med b/s", "us/block", "steady", "threads", "RSS MB",
                    "far us", "verdict");
        for (const int ports : counts) {
            // In separate mode, runs over 16 ports are not made and leave clean alone.
            if (bench.Separate() && ports > OldModeMostPorts) {
                std::printf("  %5d  skipped in old mode: %d processes measure the machine's "
                            "scheduler, not the check\n",
                            ports, ports);
                continue;
            }
            Run run = bench.Measure(ports, timing, static_cast<int>(seconds));
            // The solo pace swings from run to run on a shared machine; the
            // best of a few is the pace every ratio is set against.
            QStringList soloPaces;
            // Only for one port: two more runs, each taking the first's place when it is clean and
            // either faster or the kept run was not clean; every run's pace is listed.
            for (int again = 1; ports == 1 && again < SoloRuns; ++again) {
                if (soloPaces.isEmpty())
                    soloPaces << QString::number(Pace(run), 'f', 1);
                Run other = bench.Measure(ports, timing, static_cast<int>(seconds));
                soloPaces << QString::number(Pace(other), 'f', 1);
                if (other.clean && (!run.clean || Pace(other) > Pace(run)))
                    std::swap(run, other);
            }
            runs.push_back(run);
            // Found after push_back, so the solo run is set against itself; a count listed before
            // 1 on the command line finds no solo run yet and prints ratios of 0.
            PrintRun(runs.back(), Find(runs, 1, timing));
            if (!soloPaces.isEmpty())
                std::printf("         solo: the best of %d runs (b/s: %s)\n", SoloRuns,
                            qPrintable(soloPaces.join(QStringLiteral(", "))));
            std::printf("         load average %s%s\n", qPrintable(bench::LoadAverage()),
                        bench.Separate() && ports > 1 ? "; old mode, one process per port" : "");
            // A fault in any run makes the exit code 1.
            clean = clean && run.clean;
        }
    }
    std::printf("\nGoals%s\n", bench.Separate() ? " (old mode: one process per port)" : "");
    // The goals use fixed counts; one not in the list prints as not measured.
    GoalPace(runs, 16, Timing::Echo, 0.95);
    GoalPace(runs, 16, Timing::Line, 0.95);
    GoalPace(runs, 64, Timing::Line, 0.90);
    GoalCpu(runs, Timing::Echo, 1.2);
    GoalCpu(runs, Timing::Line, 1.2);
    std::printf("  load average at the end: %s\n", qPrintable(bench::LoadAverage()));
    if (!clean) {
        dir.setAutoRemove(false);
        std::printf("  a run did not pass: its reports and output are kept in %s\n",
                    qPrintable(dir.path()));
    }
    // Only the runs' verdicts set the exit code; a missed goal is printed but leaves it at 0.
    return clean ? 0 : 1;
}
