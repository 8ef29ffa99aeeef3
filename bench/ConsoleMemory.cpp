// Resident memory of the check from a terminal over a long run: the program's
// binary in a child process against an echoing pseudo-terminal.
//
//   bench_console_memory [BLOCKS]     blocks to run (default 100000)

#include "Harness.h"
#include "PtyLoopback.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// Marks are taken as the far end's frame count crosses each multiple of this, so 100000 blocks
// give marks near 10000, 20000 and so on up to 100000.
constexpr qint64 MarkEvery = 10000;    // blocks
// Samples taken before this many seconds are left out of the flatness figure.
constexpr double WarmUpSeconds = 10.0; // start-up allocations settle by then
// The flatness goal is met only when the largest settled resident size minus the smallest stays
// under this.
constexpr double FlatLimitMb = 1.0;
constexpr int PollMs = 20;
constexpr int SampleEveryMs = 1000;

struct Sample
{
    double seconds;
    qint64 blocks; // frames the far end has seen
    // VmRSS in kB from /proc; a reading of zero or less (StatusKb gives -1 when the process or the
    // line is gone) is never stored.
    qint64 residentKb;
};

double Mb(qint64 kb)
{
    return static_cast<double>(kb) / 1024.0;
}

} // namespace

int main(int argc, char *argv[])
{
    // ArgOr exits with status 2 on an argument that is not a positive whole number.
    const qint64 total = bench::ArgOr(argc, argv, 1, 100000);
    QCoreApplication app(argc, argv);

    // The far end lives here; only the child's memory is measured.
    PtyLoopback far;
    QTemporaryDir dir;
    if (!far.isValid() || !dir.isValid()) {
        std::fprintf(stderr, "bench_console_memory: no pseudo-terminal or no temporary folder\n");
        return 1;
    }
    // All three files live in the temporary folder, which is removed on exit unless the run fails.
    const QString reportPath = dir.filePath(QStringLiteral("report.json"));
    const QString outPath = dir.filePath(QStringLiteral("console.out"));
    const QString errPath = dir.filePath(QStringLiteral("console.err"));
    const QStringList args{QStringLiteral("--port"),   far.slavePath(),
                           QStringLiteral("--blocks"), QString::number(total),
                           QStringLiteral("--report"), reportPath};

    std::printf("Memory of the console check over %lld blocks (load average %s)\n",
                static_cast<long long>(total), qPrintable(bench::LoadAverage()));
    std::printf("  comport-check %s\n", qPrintable(args.join(QLatin1Char(' '))));
    std::fflush(stdout);

    bench::ConsoleProcess child;
    if (!child.Start(args, outPath, errPath)) {
        std::fprintf(stderr, "bench_console_memory: the program did not start\n");
        return 1;
    }
    // Generous: a loaded machine may be several times slower than 333 blocks/s.
    const qint64 timeoutNs = (total * 40 + 60000) * 1000000;
    const qint64 start = bench::MonotonicNs();
    std::vector<Sample> marks;   // at every MarkEvery blocks the far end has seen
    std::vector<Sample> samples; // about every second
    qint64 peakKb = 0;
    qint64 nextMark = MarkEvery;
    qint64 nextSampleNs = start;
    bool timedOut = false;
    // Running reaps the child without blocking; once it returns false, ExitCode and CpuSeconds
    // hold the child's final figures.
    while (child.Running()) {
        const qint64 now = bench::MonotonicNs();
        if (now - start > timeoutNs) {
            timedOut = true;
            // Stop sends SIGTERM so the check can still write its report, then SIGKILL after five
            // seconds.
            child.Stop();
            break;
        }
        const qint64 blocks = far.frameCount();
        const double seconds = static_cast<double>(now - start) / 1e9;
        // Blocks are polled every 20 ms, so a mark records the count actually seen, which may lie
        // past the multiple.
        if (blocks >= nextMark) {
            const qint64 kb = bench::StatusKb(child.Pid(), "VmRSS:");
            if (kb > 0)
                marks.push_back({seconds, blocks, kb});
            // Skips every multiple already passed: a jump from 9990 to 20500 gives one mark at
            // 20500, and nextMark becomes 30000.
            while (nextMark <= blocks)
                nextMark += MarkEvery;
        }
        if (now >= nextSampleNs) {
            const qint64 kb = bench::StatusKb(child.Pid(), "VmRSS:");
            if (kb > 0)
                samples.push_back({seconds, blocks, kb});
            // VmHWM is the kernel's own high-water mark, so peaks between samples still count; a
            // failed read (-1) leaves the previous peak.
            peakKb = std::max(peakKb, bench::StatusKb(child.Pid(), "VmHWM:"));
            // Steps from the scheduled time, not from now, so after a stall the loop catches up
            // one sample per poll.
            nextSampleNs += static_cast<qint64>(SampleEveryMs) * 1000000;
        }
        ::usleep(PollMs * 1000);
    }
    // The end time is taken when the child is reaped, so the printing below does not lengthen it.
    const double wall = child.WallSeconds();

    std::printf("  %9s  %12s  %8s\n", "blocks", "resident MB", "seconds");
    if (!samples.empty())
        std::printf("  %9lld  %12.2f  %8.1f   (first sample, start-up)\n",
                    static_cast<long long>(samples.front().blocks), Mb(samples.front().residentKb),
                    samples.front().seconds);
    for (const Sample &s : marks) {
        std::printf("  %9lld  %12.2f  %8.1f\n", static_cast<long long>(s.blocks), Mb(s.residentKb),
                    s.seconds);
    }
    if (!samples.empty())
        std::printf("  %9lld  %12.2f  %8.1f   (last sample)\n",
                    static_cast<long long>(samples.back().blocks), Mb(samples.back().residentKb),
                    samples.back().seconds);

    // A missing or unparsable report gives an empty object, so verified reads 0 and the verdict is
    // empty.
    const QJsonObject report = bench::ReadReport(reportPath);
    const qint64 verified =
        report.value(QStringLiteral("blocks_verified")).toVariant().toLongLong();
    const QString verdict = report.value(QStringLiteral("verdict")).toString();
    std::printf("  report: %lld blocks verified in %.1f s (%.1f blocks/s), verdict %s; exit code "
                "%d%s\n",
                static_cast<long long>(verified),
                report.value(QStringLiteral("seconds")).toDouble(),
                report.value(QStringLiteral("blocks_per_second")).toDouble(),
                report.isEmpty() ? "(no report)" : qPrintable(verdict), child.ExitCode(),
                timedOut ? "; stopped after the time-out" : "");
    // The per-block CPU figure is 0 when nothing was verified, which avoids dividing by zero.
    std::printf("  child CPU %.1f s over %.1f s (%.0f us per block); peak resident %.2f MB "
                "(VmHWM at the last sample)\n",
                child.CpuSeconds(), wall,
                verified > 0 ? child.CpuSeconds() / static_cast<double>(verified) * 1e6 : 0.0,
                Mb(peakKb));

    // Flat: the spread of the samples after the warm-up.
    std::vector<Sample> settled;
    // The samples are already in time order, so settled.front() and back() are the first and last
    // after the warm-up.
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(settled),
                 [](const Sample &s) { return s.seconds >= WarmUpSeconds; });
    // A spread needs two readings; a run shorter than the warm-up leaves fewer.
    if (settled.size() >= 2) {
        const auto [low, high] = std::minmax_element(
            settled.begin(), settled.end(),
            [](const Sample &a, const Sample &b) { return a.residentKb < b.residentKb; });
        // Kilobytes become megabytes only after subtracting: 51712 kB minus 51200 kB gives 0.50
        // MB, under the 1 MB limit.
        const double spreadMb = Mb(high->residentKb - low->residentKb);
        std::printf("  after %.0f s (%zu samples, %lld to %lld blocks): resident min %.2f MB, "
                    "max %.2f MB, first %.2f MB, last %.2f MB\n",
                    WarmUpSeconds, settled.size(), static_cast<long long>(settled.front().blocks),
                    static_cast<long long>(settled.back().blocks), Mb(low->residentKb),
                    Mb(high->residentKb), Mb(settled.front().residentKb),
                    Mb(settled.back().residentKb));
        std::printf("  goal: flat, growth under %.0f MB after warm-up (max - min %.2f MB) .... "
                    "%s\n",
                    FlatLimitMb, spreadMb, spreadMb < FlatLimitMb ? "met" : "MISSED");
    } else {
        std::printf("  the run was shorter than the %.0f s warm-up: no figure for flatness\n",
                    WarmUpSeconds);
    }
    std::printf("  load average at the end: %s\n", qPrintable(bench::LoadAverage()));

    // Flatness does not count toward passing; only the time-out, exit code, verdict and verified
    // count do.
    const bool passed =
        !timedOut && child.ExitCode() == 0 && verdict == QLatin1String("pass") && verified >= total;
    if (!passed) {
        // Keeps the folder with report.json, console.out and console.err for inspection.
        dir.setAutoRemove(false);
        std::printf("  the run did not pass: its report and output are kept in %s\n",
                    qPrintable(dir.path()));
    }
    return passed ? 0 : 1;
}
