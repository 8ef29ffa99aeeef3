// The window's own work for the log and its painting, without port or clock:
// blocks are logged in groups as a running check logs them within one paint
// pause, and each group ends when the pause has ended and the log has been
// painted with its lines. Deterministic, so that instruction counts compare:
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

bool LogPauses(MainWindow &w, QTextBrowser *log, PaintCount &count, int pauses, int perPause)
{
    for (int p = 0; p < pauses; ++p) {
        const int paintsBefore = count.paints;
        for (int b = 0; b < perPause; ++b) {
            TestProbe::WriteBlock(w);
            TestProbe::receivedBlock(w) = TestProbe::testBlock(w);
            TestProbe::ReadBlockEnd(w);
        }
        if (!SpinUntil([&] { return log->updatesEnabled() && count.paints > paintsBefore; }, 5000))
            return false;
    }
    return true;
}

// The measured pauses only, kept out of line: callgrind collects from its
// entry to its return, and the warm-up does not pass through it.
Q_NEVER_INLINE bool RunPauses(MainWindow &w, QTextBrowser *log, PaintCount &count, int pauses,
                              int perPause)
{
    return LogPauses(w, log, count, pauses, perPause);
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
    if (!LogPauses(w, log, count, 5, perPause)) {
        std::fprintf(stderr, "bench_log_paint: a pause did not end\n");
        return 1;
    }
    TestProbe::timerReadSerialPort(w)->stop();

    std::printf("Log and paint cost (platform %s): %d pauses of %d blocks\n",
                qPrintable(QGuiApplication::platformName()), pauses, perPause);
    std::printf("  load average before: %s\n", qPrintable(bench::LoadAverage()));
    const double before = bench::ThreadCpuSeconds();
    const bool ok = RunPauses(w, log, count, pauses, perPause);
    const double cpu = bench::ThreadCpuSeconds() - before;
    TestProbe::timerReadSerialPort(w)->stop();
    const int blocks = pauses * perPause;
    std::printf("  blocks logged %d, log lines %d\n", blocks, log->document()->blockCount());
    std::printf("  GUI thread CPU %.0f us per block\n", 1e6 * cpu / blocks);
    std::printf("  load average after:  %s\n", qPrintable(bench::LoadAverage()));
    return ok ? 0 : 1;
}
