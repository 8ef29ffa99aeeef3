// Resident memory and log length over a long check against an echoing far end.
//
//   bench_memory [BLOCKS]     blocks to run (default 100000), sampled every 10000

#include "Harness.h"
#include "ProgramStart.h"
#include "Spin.h"
#include "TestProbe.h"
#include "WindowLook.h"

#include <QApplication>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Samples are taken when the received blocks reach a multiple of this, and at total: 25000 blocks
// give samples at 0, 10000, 20000 and 25000.
constexpr quint64 SampleEvery = 10000;
// Flatness is judged from the first sample at or past this count on; earlier samples are left out
// of it.
constexpr quint64 FlatFrom = 20000;
// The most the resident size may rise above that base sample, at any later sample, for the goal to
// be met.
constexpr double FlatLimitMb = 2.0;
constexpr int LogLimit = 20000; // four lines for each of 5000 blocks between two clearings

// One row of the table: resident size and log figures at a given number of received blocks.
struct Sample
{
    quint64 blocks;
    qint64 residentKb;
    int paragraphs;    // at the sample
    int mostSinceLast; // the longest the log was since the previous sample
    double seconds;
};

} // namespace

int main(int argc, char *argv[])
{
    const quint64 total = static_cast<quint64>(bench::ArgOr(argc, argv, 1, 100000));
    // The far end keeps every frame it sees; in its own process that costs
    // this one nothing.
    bench::FarEndProcess far;
    if (!far.Start()) {
        std::fprintf(stderr, "bench_memory: no far end\n");
        return 1;
    }
    bench::BeforeApplication();
    QApplication app(argc, argv);
    WindowLook::Set();

    bench::Session session;
    if (!session.Show() || !session.Open(far.SlavePath())) {
        std::fprintf(stderr, "bench_memory: the port did not open\n");
        return 1;
    }
    MainWindow &w = session.Window();
    QTextDocument *log = TestProbe::logView(w)->document();
    StateMachine *machine = TestProbe::stateMachine(w);

    std::vector<Sample> samples;
    // most holds the longest log since the last sample: the blockCountChanged handler raises it,
    // and each take() stores it and resets it to the current count.
    int most = log->blockCount();
    QElapsedTimer clock;
    const auto take = [&](quint64 blocks) {
        samples.push_back(
            {blocks, bench::ResidentKb(), log->blockCount(), most, clock.elapsed() / 1000.0});
        most = log->blockCount();
    };
    QObject::connect(log, &QTextDocument::blockCountChanged, log,
                     [&most](int count) { most = std::max(most, count); });
    // Block counts are relative to this, so blocks received before the check started are not
    // counted.
    const quint64 receivedAtStart = TestProbe::blocksReceived(w);
    // Connected after the window's own work, so the block is counted and logged.
    QObject::connect(machine, &StateMachine::StartWork2Signal, log, [&] {
        const quint64 blocks = TestProbe::blocksReceived(w) - receivedAtStart;
        if (blocks % SampleEvery == 0 || blocks == total)
            take(blocks);
    });

    std::printf("Memory over %llu blocks (load average %s)\n",
                static_cast<unsigned long long>(total), qPrintable(bench::LoadAverage()));
    std::fflush(stdout);
    clock.start();
    // A baseline at 0 blocks, before the check runs.
    take(0);
    if (!session.Start()) {
        std::fprintf(stderr, "bench_memory: the check did not start\n");
        return 1;
    }
    // Ends the wait on enough blocks, a fault, or a machine that no longer runs; the wait allows
    // 40 ms a block plus a minute, capped at the largest int: 100000 blocks give 4060000 ms, about
    // 68 minutes.
    const auto done = [&] {
        return TestProbe::blocksReceived(w) - receivedAtStart >= total || session.Faults() > 0 ||
               !machine->IsRunning();
    };
    // Generous: a loaded machine may be several times slower than 333 blocks/s.
    SpinUntil(done, static_cast<int>(std::min<quint64>(total * 40 + 60000, 0x7fffffff)));
    session.Stop();
    const double seconds = clock.elapsed() / 1000.0;
    const quint64 ran = TestProbe::blocksReceived(w) - receivedAtStart;

    std::printf("  %9s  %12s  %16s  %22s  %8s\n", "blocks", "resident MB", "log paragraphs",
                "longest since previous", "seconds");
    for (const Sample &s : samples) {
        std::printf("  %9llu  %12.2f  %16d  %22d  %8.1f\n",
                    static_cast<unsigned long long>(s.blocks), s.residentKb / 1024.0, s.paragraphs,
                    s.mostSinceLast, s.seconds);
    }
    std::printf("  %llu blocks in %.1f s (%.1f blocks/s)\n", static_cast<unsigned long long>(ran),
                seconds, ran / seconds);
    if (session.Faults() > 0)
        std::printf("  FAULT reported: %s\n", qPrintable(session.FirstFault()));

    // The longest log over the whole run, from each sample's longest since the one before.
    int longest = 0;
    for (const Sample &s : samples)
        longest = std::max(longest, s.mostSinceLast);
    // Flat from the first sample at or after FlatFrom blocks on.
    const auto base = std::find_if(samples.begin(), samples.end(),
                                   [](const Sample &s) { return s.blocks >= FlatFrom; });
    if (base != samples.end()) {
        qint64 highest = base->residentKb;
        for (auto s = base; s != samples.end(); ++s)
            highest = std::max(highest, s->residentKb);
        // growth sets the end against the base, rise the highest sample; only the rise decides the
        // goal: base 50 MB, peak 51.5 MB and end 50.5 MB give 0.5 and 1.5 MB, met under 2 MB.
        const double growthMb = (samples.back().residentKb - base->residentKb) / 1024.0;
        const double riseMb = (highest - base->residentKb) / 1024.0;
        std::printf("  resident growth from %llu blocks: %.2f MB at the end, %.2f MB at most\n",
                    static_cast<unsigned long long>(base->blocks), growthMb, riseMb);
        std::printf("  goal: memory flat from %llu blocks on (under %.0f MB) .... %s\n",
                    static_cast<unsigned long long>(FlatFrom), FlatLimitMb,
                    riseMb < FlatLimitMb ? "met" : "MISSED");
    } else {
        std::printf("  fewer than %llu blocks: no figure for flatness\n",
                    static_cast<unsigned long long>(FlatFrom));
    }
    std::printf("  longest log: %d paragraphs\n", longest);
    std::printf("  goal: log never above %d paragraphs ................ %s\n", LogLimit,
                longest <= LogLimit ? "met" : "MISSED");
    std::printf("  load average at the end: %s\n", qPrintable(bench::LoadAverage()));
    // Exit 0 only without a fault and with at least total blocks received; missed goals alone do
    // not change it.
    return session.Faults() == 0 && ran >= total ? 0 : 1;
}
