// CPU cost of the program while it waits, with a running check for comparison.
//
//   bench_idle [SECONDS]     seconds per measurement (default 30)

#include "Harness.h"
#include "ProgramStart.h"
#include "Spin.h"
#include "TestProbe.h"
#include "WindowLook.h"

#include <QApplication>

#include <cstdio>

namespace {

// The share of one core that each idle measurement must stay under to be reported as met; the
// running check is printed without a goal.
constexpr double IdleGoalPercent = 2.0;

struct Cost
{
    double percent;
    double switchesPerSecond;
};

// Reads wall clock, process CPU and context switches, runs the event loop for the given seconds,
// and sets the differences against the wall time: 0.3 s of CPU over 30 s gives 1.0%, and 45000
// switches over 30 s give 1500 a second.
Cost Measure(int seconds)
{
    const qint64 wall0 = bench::MonotonicNs();
    const double cpu0 = bench::ProcessCpuSeconds();
    const long switches0 = bench::ContextSwitches();
    bench::RunFor(seconds * 1000);
    const double wall = static_cast<double>(bench::MonotonicNs() - wall0) / 1e9;
    const double cpu = bench::ProcessCpuSeconds() - cpu0;
    return {100.0 * cpu / wall, static_cast<double>(bench::ContextSwitches() - switches0) / wall};
}

// Flushed so that each line shows while the next measurement still runs, even when the output goes
// to a pipe.
void Print(const char *what, const Cost &cost, bool withGoal)
{
    std::printf("  %-46s %6.2f%% of one core  %8.0f context switches/s", what, cost.percent,
                cost.switchesPerSecond);
    if (withGoal)
        std::printf("   goal under %.0f%%: %s", IdleGoalPercent,
                    cost.percent < IdleGoalPercent ? "met" : "MISSED");
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    const int seconds = static_cast<int>(bench::ArgOr(argc, argv, 1, 30));
    // In its own process the far end's polling thread is not counted here.
    bench::FarEndProcess far;
    // The far end forks, so it is started before QApplication and its threads exist.
    if (!far.Start()) {
        std::fprintf(stderr, "bench_idle: no far end\n");
        return 1;
    }
    bench::BeforeApplication();
    QApplication app(argc, argv);
    WindowLook::Set();

    bench::Session session;
    if (!session.Show()) {
        std::fprintf(stderr, "bench_idle: the window was not shown\n");
        return 1;
    }
    std::printf("CPU cost, process user + system time over %d s each (load average %s)\n", seconds,
                qPrintable(bench::LoadAverage()));
    std::fflush(stdout);

    // The catcher's polling is the benchmark's, not the program's: drop it
    // while nothing can open a box.
    SpinFor(500);
    session.DropCatcher();
    Print("idle after start-up, no port", Measure(seconds), true);

    if (!session.Open(far.SlavePath())) {
        std::fprintf(stderr, "bench_idle: the port did not open\n");
        return 1;
    }
    MainWindow &w = session.Window();
    if (!session.Start()) {
        std::fprintf(stderr, "bench_idle: the check did not start\n");
        return 1;
    }
    // At most 30 s for 300 blocks or a fault; the result is not checked, so the idle measurement
    // follows either way.
    SpinUntil([&] { return TestProbe::blocksReceived(w) >= 300 || session.Faults() > 0; }, 30000);
    session.Stop();
    SpinFor(500);
    session.DropCatcher();
    Print("idle with the port open, after a check", Measure(seconds), true);

    // The catcher is back before the check runs, so that boxes the check raises are caught and
    // Faults() can count them.
    session.EnsureCatcher();
    const qint64 sent0 = TestProbe::blocksSent(w);
    session.Start();
    // Measured with the catcher polling, unlike the two idle figures.
    const Cost running = Measure(seconds);
    const qint64 sent = TestProbe::blocksSent(w) - sent0;
    session.Stop();
    Print("check running (for comparison)", running, false);
    std::printf("  %-46s %lld blocks sent\n", "", static_cast<long long>(sent));
    if (session.Faults() > 0)
        std::printf("  FAULT reported: %s\n", qPrintable(session.FirstFault()));
    std::printf("  load average at the end: %s\n", qPrintable(bench::LoadAverage()));
    // Only a fault sets the exit code; a missed idle goal is printed but still ends with 0.
    return session.Faults() == 0 ? 0 : 1;
}
