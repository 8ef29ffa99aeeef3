// The window's own work for the log and its painting, without port or clock:
// blocks are logged in groups as a running check logs them within one paint
// pause, and once the pause's time is over, blocks go on, one at a time, until
// the log has been brought in and painted, as the writes of a running check
// end it. Deterministic, so that instruction counts compare:
//
//   valgrind --tool=callgrind --toggle-collect='*RunPauses*'
//            build/bench/bench_log_paint [PAUSES] [BLOCKS_PER_PAUSE]
//
// then the total Ir divided by the blocks it prints. Run plainly, it prints
// the GUI thread's CPU per block (wall-clock figures: mind the load average).
// Under bench/xvfb it paints through a real X server.

#include "Harness.h"
#include "PaintCount.h"
#include "ProgramStart.h"
#include "Spin.h"
#include "TestProbe.h"
#include "WindowLook.h"

#include <QApplication>
#include <QTextBrowser>

#include <cstdio>

namespace {

// Logs the given pauses; each ends as in a running check: once its time is
// over, blocks go on until one of them ends it. Returns the blocks logged, or
// -1 if a pause did not end.
int LogPauses(MainWindow &w, PaintCount &count, int pauses, int perPause)
{
    int blocks = 0;
    const auto block = [&w, &blocks] {
        TestProbe::WriteBlock(w);
        TestProbe::receivedBlock(w) = TestProbe::testBlock(w);
        TestProbe::ReadBlockEnd(w);
        ++blocks;
    };
    for (int p = 0; p < pauses; ++p) {
        const int paintsBefore = count.paints;
        for (int b = 0; b < perPause; ++b)
            block();
        if (!SpinUntil([&w] { return TestProbe::paintPauseOver(w); }, 5000))
            return -1;
        // No events in between: the pause ends through the writes, not its timer.
        for (int extra = 0; count.paints == paintsBefore; ++extra) {
            if (extra == 1000)
                return -1;
            block();
        }
    }
    return blocks;
}

// The measured pauses only, kept out of line: callgrind collects from its
// entry to its return, and the warm-up does not pass through it.
Q_NEVER_INLINE int RunPauses(MainWindow &w, PaintCount &count, int pauses, int perPause)
{
    return LogPauses(w, count, pauses, perPause);
}

} // namespace

int main(int argc, char **argv)
{
    bench::BeforeApplication();
    QApplication app(argc, argv);
    WindowLook::Set();
    const int pauses = static_cast<int>(bench::ArgOr(argc, argv, 1, 200));
    // 333 blocks a second over a 250 ms pause.
    const int perPause = static_cast<int>(bench::ArgOr(argc, argv, 2, 83));

    bench::Session session;
    if (!session.Show()) {
        std::fprintf(stderr, "bench_log_paint: the window was not shown\n");
        return 1;
    }
    session.DropCatcher();
    MainWindow &w = session.Window();
    QTextBrowser *log = TestProbe::logView(w);
    PaintCount count;
    log->viewport()->installEventFilter(&count);
    // Warm-up: the status text, the scroll bar and the first blur of each shadow.
    if (LogPauses(w, count, 5, perPause) < 0) {
        std::fprintf(stderr, "bench_log_paint: a pause did not end\n");
        return 1;
    }
    TestProbe::timerReadSerialPort(w)->stop();

    std::printf("Log and paint cost (platform %s): %d pauses of %d blocks\n",
                qPrintable(QGuiApplication::platformName()), pauses, perPause);
    std::printf("  load average before: %s\n", qPrintable(bench::LoadAverage()));
    const double before = bench::ThreadCpuSeconds();
    const int blocks = RunPauses(w, count, pauses, perPause);
    const double cpu = bench::ThreadCpuSeconds() - before;
    TestProbe::timerReadSerialPort(w)->stop();
    if (blocks < 0) {
        std::fprintf(stderr, "bench_log_paint: a pause did not end\n");
        return 1;
    }
    std::printf("  blocks logged %d, log lines %d\n", blocks, log->document()->blockCount());
    std::printf("  GUI thread CPU %.0f us per block\n", 1e6 * cpu / blocks);
    std::printf("  load average after:  %s\n", qPrintable(bench::LoadAverage()));
    return 0;
}
