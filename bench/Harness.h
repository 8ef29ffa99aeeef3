#ifndef BENCH_HARNESS_H
#define BENCH_HARNESS_H

// Shared by the benchmarks: the program's window driven as an operator would,
// a far end in a child process, and the few figures every benchmark reads.

#include "MainWindow.h"
#include "ModalCatcher.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <sys/types.h>

namespace bench {

// Before QApplication exists: headless unless the caller chose a platform, and
// the program's own event loop. After it, WindowLook::Set().
void BeforeApplication();

// Echoing far ends (the jumper) for one or more pseudo-terminals, all served
// by one poll loop in a child process, so that their work and their record of
// frames are not counted in this process's CPU time and resident memory. Each
// complete frame goes back whole: at once, or as a 115200 8N1 line returns it
// (LineNs after its last byte arrived). Start() forks: call it before any
// thread exists.
class FarEndProcess
{
public:
    enum class Timing { Echo, Line };

    FarEndProcess() = default;
    ~FarEndProcess(); // the child ends with it
    FarEndProcess(const FarEndProcess &) = delete;
    FarEndProcess &operator=(const FarEndProcess &) = delete;

    bool Start(int ports = 1, Timing timing = Timing::Echo);
    QString SlavePath() const { return paths.value(0); }
    QStringList SlavePaths() const { return paths; }
    pid_t Pid() const { return child; }
    // Frames the far end has taken from port k so far.
    quint64 Frames(int k) const;

private:
    pid_t child = -1;
    int control = -1;
    QStringList paths;
    std::atomic<quint64> *frames = nullptr; // shared with the child
    int framesCount = 0;
};

// The program itself as a user starts it from a terminal: the comport-check
// binary in a child process, its standard output and error in files. The
// child gets SIGTERM (a clean stop with its report) if this process dies.
class ConsoleProcess
{
public:
    ConsoleProcess() = default;
    ~ConsoleProcess(); // stops a child that still runs
    ConsoleProcess(const ConsoleProcess &) = delete;
    ConsoleProcess &operator=(const ConsoleProcess &) = delete;

    // The binary this benchmark was built with.
    static QString ProgramPath();

    // args: after the program's name.
    bool Start(const QStringList &args, const QString &outPath, const QString &errPath);
    pid_t Pid() const { return child; }
    // Reaps the child if it has ended; true while it runs.
    bool Running();
    // Waits for the end; past timeoutMs it is stopped (SIGTERM, then SIGKILL).
    // True when it ended by itself.
    bool Wait(int timeoutMs);
    void Stop();

    // Once ended: the exit code (-1 after a signal) and its CPU (user +
    // system), from wait4. (wait4's peak memory is not the program's: it counts
    // the pages the child shared with this process before exec.)
    int ExitCode() const { return exitCode; }
    double CpuSeconds() const { return cpuSeconds; }
    // Wall time from the start to the reaped end (or until now).
    double WallSeconds() const;

private:
    bool Reap(int options);

    pid_t child = -1;
    bool ended = false;
    int exitCode = -1;
    double cpuSeconds = 0;
    qint64 startNs = 0;
    qint64 endNs = 0;
};

// The JSON report a console run wrote; empty when missing or not JSON.
QJsonObject ReadReport(const QString &path);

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
// The CPU time, in ms, that one fixed piece of work (random reads over 16 MB)
// takes on the calling thread: how fast the machine runs at the moment. A
// virtual machine slows down for minutes when its host is busy, with no load
// of its own to show for it; the CPU figures measured meanwhile grow with it.
double FixedWorkMs();
// The number of a line of /proc/<pid>/status ("VmRSS:", "VmHWM:" in kB,
// "Threads:") of a process (0: this one); -1 when it is gone.
qint64 StatusKb(pid_t pid, const char *field);
// The time a 115200 8N1 line (10 bits a byte) takes to carry bytes: through
// the jumper, the echo of a frame is complete that long after its last byte.
qint64 LineNs(int bytes);

// Confines every thread of this process to one CPU, the lowest it may use;
// threads and children started later inherit it. Returns the CPU, or -1.
int PinToOneCpu();
// Threads of this process that may still run on a CPU other than cpu.
int ThreadsOffCpu(int cpu);
// "Cpus_allowed_list:" of a process (0 for this one), e.g. "0" or "0-1".
QString CpusAllowed(pid_t pid);
// User + system CPU of another process from /proc; -1 when it cannot be read.
double ProcessCpuSecondsOf(pid_t pid);
// The X server the program draws on: BENCH_X_SERVER_PID (set by bench/xvfb),
// else the lock file of a local DISPLAY (":N"); -1 when unknown.
pid_t XServerPid();

// Whole-number argument k of argv, or fallback when absent; exits on garbage.
long ArgOr(int argc, char **argv, int k, long fallback);

} // namespace bench

#endif // BENCH_HARNESS_H
