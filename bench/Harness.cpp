#include "Harness.h"

#include "ProgramStart.h"
#include "PtyLoopback.h"
#include "Spin.h"
#include "TestProbe.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <queue>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace bench {

namespace {

// The value of one line of /proc/<pid>/status (pid 0: this process), null
// when the process or the line is not there.
QByteArray StatusField(pid_t pid, const char *field)
{
    QFile status(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid)
                         : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray key(field);
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed();
    }
    return QByteArray();
}

double Seconds(const timeval &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

} // namespace

void BeforeApplication()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ProgramStart::ChooseEventLoop();
}

// ---- Far ends in a child process ----

FarEndProcess::~FarEndProcess()
{
    if (control >= 0)
        ::close(control); // the child ends when it sees end-of-file
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    if (frames != nullptr)
        ::munmap(frames, sizeof(std::atomic<quint64>) * static_cast<size_t>(framesCount));
}

// fork(), with a child that never outlives the benchmark, even when the
// benchmark is killed; a child whose parent is already gone exits with
// orphanStatus. Returns what fork() returns.
static pid_t ForkBoundChild(int orphanStatus)
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(orphanStatus);
    }
    return pid;
}

namespace {

struct FarPort
{
    int master = -1;
    int keeper = -1;
    QByteArray pending;                              // not yet a whole frame
    QByteArray out;                                  // echo the master has not taken yet
    std::deque<std::pair<qint64, QByteArray>> later; // line timing: echo due at
    bool waitsForRoom = false;                       // watched for room to write
};

// The child's whole life: opens the pseudo-terminals, tells their paths through
// pathPipe, and echoes until control reports end-of-file. One loop for every
// port: a thread per port would not be the jumper's cost but the benchmark's.
[[noreturn]] void ServeFarEnds(int count, FarEndProcess::Timing timing, int pathPipe, int control,
                               std::atomic<quint64> *frames)
{
    // The default 50 us timer slack would blur the line's 2.8 ms echo.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    std::vector<FarPort> ports(static_cast<size_t>(count));
    QByteArray names;
    for (FarPort &port : ports) {
        QString path;
        port.master = PtyLoopback::OpenPair(port.keeper, path);
        // Without the slave kept open the master reports hang-up in a loop.
        if (port.master < 0 || port.keeper < 0)
            ::_exit(1);
        names += path.toLocal8Bit() + '\n';
    }
    for (int done = 0; done < names.size();) {
        const ssize_t n = ::write(pathPipe, names.constData() + done, names.size() - done);
        if (n < 0 && errno != EINTR)
            ::_exit(1);
        done += n > 0 ? static_cast<int>(n) : 0;
    }
    ::close(pathPipe);

    // epoll and a timer descriptor: a poll over every port at each wake-up
    // would make the far end's cost, and so its delay, grow with the ports.
    const int events = ::epoll_create1(EPOLL_CLOEXEC);
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (events < 0 || timer < 0)
        ::_exit(1);
    const auto watch = [events](int op, int fd, quint32 mask, quint64 key) {
        epoll_event event{};
        event.events = mask;
        event.data.u64 = key;
        if (::epoll_ctl(events, op, fd, &event) != 0)
            ::_exit(1);
    };
    const quint64 controlKey = ports.size();
    const quint64 timerKey = ports.size() + 1;
    for (size_t k = 0; k < ports.size(); ++k)
        watch(EPOLL_CTL_ADD, ports[k].master, EPOLLIN, k);
    watch(EPOLL_CTL_ADD, control, EPOLLIN, controlKey);
    watch(EPOLL_CTL_ADD, timer, EPOLLIN, timerKey);

    // Line timing: the echoes still on the line, soonest first.
    using Due = std::pair<qint64, size_t>;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> dues;
    qint64 armedAt = -1;
    std::vector<size_t> touched;
    const auto send = [&](size_t k) {
        FarPort &port = ports[k];
        if (!port.out.isEmpty()) {
            const ssize_t n = ::write(port.master, port.out.constData(), port.out.size());
            if (n > 0)
                port.out.remove(0, static_cast<int>(n));
        }
        // Only a master that did not take everything is watched for room.
        const bool wait = !port.out.isEmpty();
        if (wait != port.waitsForRoom) {
            watch(EPOLL_CTL_MOD, port.master, EPOLLIN | (wait ? EPOLLOUT : 0u), k);
            port.waitsForRoom = wait;
        }
    };

    QByteArray stray; // bytes outside frames: the jumper would echo them, the check ignores them
    char chunk[4096];
    std::vector<epoll_event> ready(ports.size() + 2);
    for (;;) {
        const int got = ::epoll_wait(events, ready.data(), static_cast<int>(ready.size()), -1);
        if (got < 0 && errno != EINTR)
            ::_exit(1);
        touched.clear();
        for (int e = 0; e < got; ++e) {
            const quint64 key = ready[static_cast<size_t>(e)].data.u64;
            if (key == controlKey)
                ::_exit(0);
            if (key == timerKey) {
                quint64 expirations = 0;
                [[maybe_unused]] const ssize_t n = ::read(timer, &expirations, sizeof(expirations));
                armedAt = -1;
                continue;
            }
            const size_t k = static_cast<size_t>(key);
            FarPort &port = ports[k];
            if (ready[static_cast<size_t>(e)].events & EPOLLOUT)
                touched.push_back(k);
            if (!(ready[static_cast<size_t>(e)].events & EPOLLIN))
                continue;
            const ssize_t n = ::read(port.master, chunk, sizeof(chunk));
            if (n <= 0)
                continue;
            port.pending.append(chunk, static_cast<int>(n));
            const qint64 arrived = MonotonicNs();
            const QList<QByteArray> whole = PtyLoopback::CutFrames(port.pending, stray);
            stray.clear();
            for (const QByteArray &frame : whole) {
                frames[k].fetch_add(1, std::memory_order_relaxed);
                if (timing == FarEndProcess::Timing::Echo) {
                    port.out += frame;
                } else {
                    port.later.emplace_back(arrived + LineNs(frame.size()), frame);
                    dues.push({port.later.back().first, k});
                }
            }
            if (!port.out.isEmpty())
                touched.push_back(k);
        }
        const qint64 now = MonotonicNs();
        while (!dues.empty() && dues.top().first <= now) {
            // One echo of this port is due: its oldest, as a line keeps order.
            FarPort &port = ports[dues.top().second];
            port.out += port.later.front().second;
            port.later.pop_front();
            touched.push_back(dues.top().second);
            dues.pop();
        }
        for (const size_t k : touched)
            send(k);
        if (!dues.empty() && dues.top().first != armedAt) {
            armedAt = dues.top().first;
            itimerspec at{};
            at.it_value.tv_sec = static_cast<time_t>(armedAt / 1000000000);
            at.it_value.tv_nsec = static_cast<long>(armedAt % 1000000000);
            ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &at, nullptr);
        }
    }
}

} // namespace

bool FarEndProcess::Start(int ports, Timing timing)
{
    if (child > 0 || ports < 1)
        return false;
    const size_t bytes = sizeof(std::atomic<quint64>) * static_cast<size_t>(ports);
    void *shared =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return false;
    frames = static_cast<std::atomic<quint64> *>(shared);
    framesCount = ports;
    for (int k = 0; k < ports; ++k)
        new (&frames[k]) std::atomic<quint64>(0);

    int pathPipe[2];
    int controlPipe[2];
    if (::pipe(pathPipe) != 0)
        return false;
    if (::pipe(controlPipe) != 0) {
        ::close(pathPipe[0]);
        ::close(pathPipe[1]);
        return false;
    }
    child = ForkBoundChild(0);
    if (child == 0) {
        ::close(pathPipe[0]);
        ::close(controlPipe[1]);
        ServeFarEnds(ports, timing, pathPipe[1], controlPipe[0], frames);
    }
    ::close(pathPipe[1]);
    ::close(controlPipe[0]);
    control = controlPipe[1];
    if (child < 0) {
        ::close(pathPipe[0]);
        return false;
    }
    QByteArray names;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pathPipe[0], buffer, sizeof(buffer));
        if (n > 0)
            names.append(buffer, static_cast<int>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    ::close(pathPipe[0]);
    for (const QByteArray &name : names.split('\n')) {
        if (!name.isEmpty())
            paths << QString::fromLocal8Bit(name);
    }
    return paths.size() == ports;
}

quint64 FarEndProcess::Frames(int k) const
{
    return k >= 0 && k < framesCount ? frames[k].load(std::memory_order_relaxed) : 0;
}

// ---- The program in a child process ----

QString ConsoleProcess::ProgramPath()
{
    return QStringLiteral(COMPORT_CHECK_BIN);
}

ConsoleProcess::~ConsoleProcess()
{
    if (child > 0 && !ended)
        Stop();
}

bool ConsoleProcess::Start(const QStringList &args, const QString &outPath, const QString &errPath)
{
    // Everything the child needs is made before the fork: between fork and
    // exec a threaded process may only make async-signal-safe calls.
    std::vector<QByteArray> words;
    words.push_back(ProgramPath().toLocal8Bit());
    for (const QString &arg : args)
        words.push_back(arg.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const QByteArray out = outPath.toLocal8Bit();
    const QByteArray err = errPath.toLocal8Bit();
    startNs = MonotonicNs();
    child = ForkBoundChild(127);
    if (child < 0)
        return false;
    if (child == 0) {
        const int outFd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = ::open(err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int nullFd = ::open("/dev/null", O_RDONLY);
        if (outFd < 0 || errFd < 0 || nullFd < 0)
            ::_exit(127);
        ::dup2(nullFd, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        // The benchmark's own pseudo-terminals and pipes stay out of the child.
        if (::close_range(3, ~0U, 0) != 0) {
            for (int fd = 3; fd < 1024; ++fd)
                ::close(fd);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ended = false;
    return true;
}

bool ConsoleProcess::Reap(int options)
{
    if (child <= 0 || ended)
        return true;
    int status = 0;
    rusage usage{};
    pid_t done;
    do {
        done = ::wait4(child, &status, options, &usage);
    } while (done < 0 && errno == EINTR);
    if (done == 0)
        return false;
    ended = true;
    endNs = MonotonicNs();
    if (done == child) {
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    }
    return true;
}

bool ConsoleProcess::Running()
{
    return !Reap(WNOHANG);
}

bool ConsoleProcess::Wait(int timeoutMs)
{
    const qint64 due = MonotonicNs() + static_cast<qint64>(timeoutMs) * 1000000;
    while (Running()) {
        if (MonotonicNs() >= due) {
            Stop();
            return false;
        }
        ::usleep(20000);
    }
    return true;
}

void ConsoleProcess::Stop()
{
    if (child <= 0 || ended)
        return;
    // SIGTERM lets the check finish its block and write its report.
    ::kill(child, SIGTERM);
    const qint64 due = MonotonicNs() + 5000000000LL;
    while (Running() && MonotonicNs() < due)
        ::usleep(20000);
    if (!ended) {
        ::kill(child, SIGKILL);
        Reap(0);
    }
}

double ConsoleProcess::WallSeconds() const
{
    return static_cast<double>((ended ? endNs : MonotonicNs()) - startNs) / 1e9;
}

QJsonObject ReadReport(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// ---- The program's window ----

Session::Session()
{
    // Before the window: its constructor shows the modal start-up warning.
    catcher = std::make_unique<ModalCatcher>();
    window = std::make_unique<MainWindow>();
}

Session::~Session()
{
    window.reset();
    catcher.reset();
}

bool Session::Show()
{
    window->show();
    return QTest::qWaitForWindowExposed(window.get(), 10000);
}

bool Session::Open(const QString &path)
{
    EnsureCatcher();
    MainWindow &w = *window;
    ComPort *worker = TestProbe::comPort(w);
    worker->SettingsDialog()->SetPortSource(PtyLoopback::portSourceFor(path));
    catcher->enqueue(ModalCatcher::clickButton(QStringLiteral("Выбрать")));
    TestProbe::actionConnect(w)->trigger();
    const bool open = SpinUntil(
        [&] {
            return TestProbe::portConnected(w) && worker->thread() == TestProbe::portThread(w) &&
                   TestProbe::portThread(w)->isRunning();
        },
        10000);
    // The data path is connected by a queued call once the port thread runs.
    SpinFor(200);
    return open;
}

bool Session::Start()
{
    QTest::mousePress(TestProbe::buttonStart(*window), Qt::LeftButton);
    return TestProbe::stateMachine(*window)->IsRunning();
}

void Session::Stop()
{
    QTest::mousePress(TestProbe::buttonStop(*window), Qt::LeftButton);
}

void Session::Collect()
{
    if (catcher)
        earlier += catcher->boxes();
}

void Session::DropCatcher()
{
    Collect();
    catcher.reset();
}

void Session::EnsureCatcher()
{
    if (!catcher)
        catcher = std::make_unique<ModalCatcher>();
}

namespace {

bool IsFault(const CaughtBox &box)
{
    // The start-up warning and the port dialog are expected; every other box
    // is a report of the check (or of a failed opening).
    return box.className == QLatin1String("QMessageBox") &&
           box.title != QStringLiteral("Внимание!");
}

} // namespace

int Session::Faults() const
{
    QList<CaughtBox> all = earlier;
    if (catcher)
        all += catcher->boxes();
    int faults = 0;
    for (const CaughtBox &box : all)
        faults += IsFault(box) ? 1 : 0;
    return faults;
}

QString Session::FirstFault() const
{
    QList<CaughtBox> all = earlier;
    if (catcher)
        all += catcher->boxes();
    for (const CaughtBox &box : all) {
        if (IsFault(box))
            return box.title + QStringLiteral(" ") + box.text;
    }
    return QString();
}

// ---- Figures ----

void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

qint64 ResidentKb()
{
    return StatusKb(0, "VmRSS:");
}

qint64 LineNs(int bytes)
{
    constexpr double BitsPerByte = 10.0; // start bit, 8 data bits, stop bit
    constexpr double LineBitsPerSecond = 115200.0;
    return static_cast<qint64>(bytes * BitsPerByte / LineBitsPerSecond * 1e9);
}

qint64 StatusKb(pid_t pid, const char *field)
{
    const QByteArray value = StatusField(pid, field);
    return value.isNull() ? -1 : value.split(' ').value(0).toLongLong();
}

QString LoadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    const QList<QByteArray> fields = file.readAll().split(' ');
    return QString::fromLatin1(fields.mid(0, 3).join(' '));
}

double ProcessCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

namespace {
volatile quint32 fixedWorkSink;
} // namespace

double FixedWorkMs()
{
    // Random reads over more memory than the caches hold, with a branch and
    // some arithmetic each: a host that is busy elsewhere slows this (and a
    // window's text layout) far more than it slows a loop within the caches.
    constexpr quint32 Entries = 4u << 20; // 16 MB
    std::vector<quint32> table(Entries);
    quint32 x = 12345;
    for (quint32 &entry : table) {
        x = x * 1103515245u + 12345u;
        entry = x;
    }
    const double start = ThreadCpuSeconds();
    quint32 sum = 0;
    for (int i = 0; i < 5'000'000; ++i) {
        x = x * 1103515245u + 12345u;
        const quint32 entry = table[(x >> 8) % Entries];
        sum += (entry & 1u) ? entry >> 3 : entry ^ x;
    }
    const double ms = 1e3 * (ThreadCpuSeconds() - start);
    fixedWorkSink = sum;
    return ms;
}

double ThreadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long ContextSwitches()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

qint64 MonotonicNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int PinToOneCpu()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return -1;
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed))
        ++cpu;
    if (cpu == CPU_SETSIZE)
        return -1;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // A thread may start another while the list is walked: walk again until a
    // pass finds every thread already on the one CPU.
    for (int pass = 0; pass < 10; ++pass) {
        const QStringList tasks =
            QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        int moved = 0;
        for (const QString &task : tasks) {
            const pid_t tid = static_cast<pid_t>(task.toInt());
            cpu_set_t now;
            CPU_ZERO(&now);
            if (::sched_getaffinity(tid, sizeof(now), &now) == 0 && CPU_EQUAL(&now, &one))
                continue;
            if (::sched_setaffinity(tid, sizeof(one), &one) == 0)
                ++moved;
        }
        if (moved == 0)
            return ThreadsOffCpu(cpu) == 0 ? cpu : -1;
    }
    return -1;
}

int ThreadsOffCpu(int cpu)
{
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    int off = 0;
    for (const QString &task : tasks) {
        cpu_set_t now;
        CPU_ZERO(&now);
        if (::sched_getaffinity(static_cast<pid_t>(task.toInt()), sizeof(now), &now) != 0)
            continue; // ended meanwhile
        off += (CPU_COUNT(&now) == 1 && CPU_ISSET(cpu, &now)) ? 0 : 1;
    }
    return off;
}

QString CpusAllowed(pid_t pid)
{
    const QByteArray cpus = StatusField(pid, "Cpus_allowed_list:");
    return cpus.isNull() ? QStringLiteral("?") : QString::fromLatin1(cpus);
}

double ProcessCpuSecondsOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return -1;
    // The name in parentheses may hold spaces: fields count from its end.
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // utime and stime: fields 14 and 15 of the line, 12 and 13 after the name.
    if (fields.size() < 13)
        return -1;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
}

pid_t XServerPid()
{
    bool given = false;
    const int named = qEnvironmentVariableIntValue("BENCH_X_SERVER_PID", &given);
    if (given)
        return static_cast<pid_t>(named);
    const QString display = qEnvironmentVariable("DISPLAY");
    if (!display.startsWith(QLatin1Char(':')))
        return -1;
    bool number = false;
    const int n = display.mid(1).section(QLatin1Char('.'), 0, 0).toInt(&number);
    QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(n));
    if (!number || !lock.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const int pid = lock.readAll().trimmed().toInt(&ok);
    return ok ? static_cast<pid_t>(pid) : -1;
}

long ArgOr(int argc, char **argv, int k, long fallback)
{
    if (k >= argc)
        return fallback;
    char *end = nullptr;
    const long value = std::strtol(argv[k], &end, 10);
    if (end == argv[k] || *end != '\0' || value <= 0) {
        std::fprintf(stderr, "%s: not a positive whole number: %s\n", argv[0], argv[k]);
        std::exit(2);
    }
    return value;
}

} // namespace bench
