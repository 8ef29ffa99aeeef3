#ifndef BENCH_HARNESS_H
#define BENCH_HARNESS_H

// Shared by the benchmarks: the program's window driven as an operator would,
// a far end in a child process, and the few figures every benchmark reads.

#include "MainWindow.h"
#include "ModalCatcher.h"

#include <QString>

#include <memory>
#include <sys/types.h>

namespace bench {

// Headless unless the caller chose a platform; then the look of the program's
// own start-up (icon, font, style). Call the first before QApplication exists.
void UseOffscreenUnlessSet();
void SetProgramLook();

// An echoing far end (the jumper) in a child process, so that its thread and
// its record of every frame are not counted in this process's CPU time and
// resident memory. Start() forks: call it before any thread exists.
class FarEndProcess
{
public:
    FarEndProcess() = default;
    ~FarEndProcess();
    FarEndProcess(const FarEndProcess &) = delete;
    FarEndProcess &operator=(const FarEndProcess &) = delete;

    bool Start();
    QString SlavePath() const { return path; }

private:
    pid_t child = -1;
    int control = -1;
    QString path;
};

// The program's window, as main() builds it, with a catcher that answers the
// start-up warning and the port dialog. The catcher polls every few
// milliseconds, so an idle measurement drops it and a later step brings it back.
class Session
{
public:
    Session();
    ~Session();

    MainWindow &Window() { return *window; }
    bool Show();
    // Chooses path in the port dialog through the menu; true once the worker
    // runs on its thread with the port open.
    bool Open(const QString &path);
    // Presses the buttons; Start is true when the machine runs.
    bool Start();
    void Stop();

    void DropCatcher();
    void EnsureCatcher();
    // Fault boxes of the check seen so far, and the text of the first one.
    int Faults() const;
    QString FirstFault() const;

private:
    void Collect();

    std::unique_ptr<ModalCatcher> catcher;
    std::unique_ptr<MainWindow> window;
    QList<CaughtBox> earlier;
};

// Runs the event loop for ms milliseconds with nothing of its own on it: no
// polling timer competes with the program's ticks.
void RunFor(int ms);

qint64 ResidentKb();        // VmRSS of this process
QString LoadAverage();      // /proc/loadavg, first three fields
double ProcessCpuSeconds(); // user + system, every thread of the process
double ThreadCpuSeconds();  // the calling thread only
long ContextSwitches();     // of the process, all threads, both kinds
qint64 MonotonicNs();       // steady clock, comparable across processes

// Whole-number argument k of argv, or fallback when absent; exits on garbage.
long ArgOr(int argc, char **argv, int k, long fallback);

} // namespace bench

#endif // BENCH_HARNESS_H
