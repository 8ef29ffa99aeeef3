// The stream check's figures against a far end that models a line: a
// pseudo-terminal whose far end takes and gives back bytes at the rate's pace
// (8N1), holds at most 4096 bytes as a UART driver's buffer does, and echoes
// each byte a fixed latency after it arrived (tests/PtyStreamLine). The
// program runs as a user starts it, in a child process; its CPU comes from
// wait4. In the same run, on the same line model: a plain byte pump (the
// ceiling: the same port layer, whatever is there read as the stream check
// reads it, the same bytes in flight, each byte compared with a counter, no
// frames) and today's block check (the floor).
//
//   bench_stream [SECONDS]            every line, SECONDS each (default 10)
//   bench_stream --memory [SECONDS]   one port at 921600 for SECONDS (600),
//                                     resident memory every 10 s
//   bench_stream --pump SECONDS IN_FLIGHT BAUD PORT...   the pump itself (a child),
//                                     every port on one thread

#include "Harness.h"
#include "PtyCable.h"
#include "PtyStreamLine.h"
#include "SerialLink.h"
#include "StreamPortCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Measures a serial stream check against pseudo-terminal line models and prints one summary line
// per case. Run builds the lines for a Case and then runs one of two things: the external console
// program (stream or block mode), or this same binary again with --pump. It reduces the JSON that
// comes back into a Result, which Print compares with a utilisation goal and with the pump's CPU
// per MB. Pump runs PumpPort objects on one event loop until the deadline passes and every port
// has drained, then prints JSON on stdout for Run to parse. Memory samples one stream child's
// resident memory each second, and main runs the two pump baselines before the cases that are
// compared with them.
enum class Mode { Stream, Pump, Block };

// One benchmark configuration: latencyUs and paced set up each line model, ports is how many lines
// are built, and extra is appended to the child's arguments after --report.
struct Case
{
    const char *name;
    Mode mode;
    qint32 baud;
    int latencyUs;
    int ports;
    bool paced;
    QStringList extra;
    bool cable = false; // --stream on one end, --echo on the other
};

// Takes a copy, so it wraps a Make result and overrides the false that Make always sets.
Case Cable(Case c)
{
    c.cable = true;
    return c;
}

Case Make(const char *name, Mode mode, qint32 baud, int latencyUs, int ports = 1, bool paced = true,
          const QStringList &extra = {})
{
    return Case{name, mode, baud, latencyUs, ports, paced, extra, false};
}

// Filled by Run; ok stays false on a timeout, an empty report or a missing pump port, while fields
// such as cpuSeconds may still hold partial values.
struct Result
{
    bool ok = false;
    double utilisationMin = 0;
    double utilisationMedian = 0;
    double verifiedMB = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    qint64 faults = 0;
    qint64 inFlight = 0;
    QString note;

    // Returns 0 when nothing was verified, and Print then shows no ratio against that pump; e.g. 2
    // s of CPU over 80 MB gives 0.025 s/MB.
    double CpuPerMB() const { return verifiedMB > 0 ? cpuSeconds / verifiedMB : 0; }
};

// 8N1 sends 10 bits per byte, so 921600 baud gives 92160 bytes/s, the same rate that Memory gives
// its line model.
double Capacity(qint32 baud)
{
    return baud / 10.0; // 8N1
}

// One port of the plain byte pump: what the port layer can carry, with no
// frames.
class PumpPort
{
public:
    // If open fails, it returns before the timer and signals are wired, so the caller must check
    // IsOpen and drop the port.
    PumpPort(const QString &path, qint64 inFlight, qint32 baud, const QElapsedTimer &clock,
             const std::function<void()> &drained)
        : inFlight(inFlight), clock(clock), drained(drained)
    {
        port.setPortName(path);
        if (!port.open(QIODevice::ReadWrite))
            return;
        LineSettings line;
        line.baud = baud;
        SerialLink::ApplyLineSettings(&port, line);
        port.clear();
        // Read as the stream check reads: Qt's reader holds a byte, the rest
        // is read from the descriptor a gathering later (StreamPortCheck's
        // rule).
        port.setReadBufferSize(1);
        // wireNs is one byte's time on the wire; GatherMs turns it and the in-flight size into the
        // same wait before reading that the stream check uses.
        wireNs = LineSettings{baud}.WireNs(1);
        gatherMs = StreamPortCheck::GatherMs(inFlight, wireNs);
        gather.setSingleShot(true);
        gather.setTimerType(Qt::PreciseTimer);
        gather.setInterval(gatherMs);
        chunk.resize(65536);
        QObject::connect(&gather, &QTimer::timeout, [this] { Read(); });
        // readyRead only arms the single-shot timer when it is idle, so bytes that arrive during
        // the wait are collected together when Read fires.
        QObject::connect(&port, &QIODevice::readyRead, [this] {
            if (!gather.isActive())
                gather.start();
        });
        // Each finished write tops the window up again; Read does the same after it counts bytes
        // that came back.
        QObject::connect(&port, &QIODevice::bytesWritten, [this] { Fill(); });
    }

    bool IsOpen() const { return port.isOpen(); }
    // True only after Stop, once every byte sent has come back; received can pass sent only if the
    // far end sends extra bytes.
    bool Drained() const { return stopping && received >= sent; }
    void Stop() { stopping = true; }
    qint64 Verified() const { return received - errors; }
    qint64 Errors() const { return errors; }
    qint64 LastNs() const { return lastNs; }

    // Keeps sent minus received at inFlight, in pieces of at most 4096; e.g. with inFlight 10000
    // and 3000 outstanding it appends 4096 then 2904 counter bytes, which wrap at 256. It sends
    // nothing after Stop, so the outstanding bytes can drain.
    void Fill()
    {
        if (stopping)
            return;
        out.clear();
        while (sent - received < inFlight) {
            const qint64 n = qMin<qint64>(inFlight - (sent - received), 4096);
            for (qint64 k = 0; k < n; ++k)
                out.append(static_cast<char>(nextOut++));
            sent += n;
        }
        if (!out.isEmpty())
            port.write(out);
    }

private:
    // Takes the one byte held by Qt first, then reads the descriptor directly until read returns
    // zero or fails with anything other than EINTR, so order is kept.
    void Read()
    {
        QByteArray bytes = port.readAll();
        for (;;) {
            const ssize_t n = ::read(static_cast<int>(port.handle()), chunk.data(),
                                     static_cast<size_t>(chunk.size()));
            if (n > 0)
                bytes.append(chunk.constData(), static_cast<int>(n));
            else if (!(n < 0 && errno == EINTR))
                break;
        }
        // nextIn follows the byte received rather than the expected one, so one wrong byte counts
        // once and the check picks up again: expecting 5 and getting 7 gives one error and then
        // expects 8.
        for (char c : bytes) {
            if (static_cast<quint8>(c) != nextIn)
                ++errors;
            nextIn = static_cast<quint8>(c) + 1;
        }
        received += bytes.size();
        const qint64 now = clock.nsecsElapsed();
        // If the bytes just read span more line time than twice the gap since the last read, data
        // is backing up and the next read fires at once. E.g. with a wireNs of 10000, 2000 bytes
        // are 20 ms of line; read 5 ms after the previous read, that beats 10 ms and the interval
        // drops to 0.
        gather.setInterval(bytes.size() * wireNs > 2 * (now - lastReadNs) ? 0 : gatherMs);
        lastReadNs = now;
        // Pump reports this as the port's seconds, so utilisation is divided by the time of the
        // last byte read.
        lastNs = now;
        // Called before Fill; after Stop, Fill sends nothing, so a drained port stays drained.
        if (Drained())
            drained();
        Fill();
    }

    QSerialPort port;
    qint64 inFlight;
    // Owned by Pump, which starts it only after every port is built, so all times count from the
    // first Fill.
    const QElapsedTimer &clock;
    std::function<void()> drained;
    qint64 wireNs = 0;
    int gatherMs = 0;
    QTimer gather;
    QByteArray chunk;
    QByteArray out;
    quint8 nextOut = 0;
    quint8 nextIn = 0;
    qint64 sent = 0;
    qint64 received = 0;
    qint64 errors = 0;
    qint64 lastReadNs = 0;
    qint64 lastNs = 0;
    bool stopping = false;
};

// The pump on every port given, all on this thread, for seconds; prints each
// port's verified bytes and seconds, and the process's CPU.
int Pump(const QStringList &paths, int seconds, qint64 inFlight, qint32 baud)
{
    // The ports hold references to clock and capture drained, so both must outlive the event loop
    // below.
    QElapsedTimer clock;
    std::vector<std::unique_ptr<PumpPort>> ports;
    const auto allDrained = [&] {
        return std::all_of(ports.begin(), ports.end(),
                           [](const std::unique_ptr<PumpPort> &p) { return p->Drained(); });
    };
    const auto drained = [&] {
        if (allDrained())
            QCoreApplication::quit();
    };
    // A port that fails to open ends the pump with 2 and no JSON; Run then finds no ports and
    // leaves ok false.
    for (const QString &path : paths) {
        ports.push_back(std::make_unique<PumpPort>(path, inFlight, baud, clock, drained));
        if (!ports.back()->IsOpen())
            return 2;
    }
    // At the deadline, sending stops on every port; if all are already drained it quits here,
    // otherwise the last port's Read quits through drained.
    QTimer::singleShot(seconds * 1000, [&] {
        for (const std::unique_ptr<PumpPort> &p : ports)
            p->Stop();
        if (allDrained())
            QCoreApplication::quit();
    });
    // A backstop 3 s after the deadline ends the loop even if some bytes never come back.
    QTimer::singleShot(seconds * 1000 + 3000, [] { QCoreApplication::quit(); });
    clock.start();
    for (const std::unique_ptr<PumpPort> &p : ports)
        p->Fill();
    QCoreApplication::exec();
    // Its own CPU, as wait4 would give it for the program.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                       usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    QJsonArray list;
    qint64 errors = 0;
    for (const std::unique_ptr<PumpPort> &p : ports) {
        list.append(QJsonObject{
            {"verified", p->Verified()}, {"errors", p->Errors()}, {"seconds", p->LastNs() / 1e9}});
        errors += p->Errors();
    }
    printf("%s\n", QJsonDocument(QJsonObject{{"ports", list}, {"cpu", cpu}})
                       .toJson(QJsonDocument::Compact)
                       .constData());
    // Run ignores this exit code and reads the errors from the JSON instead.
    return errors == 0 ? 0 : 1;
}

Result Run(const Case &c, int seconds, const QString &dir)
{
    std::vector<std::unique_ptr<PtyStreamLine>> lines;
    QStringList args;
    for (int k = 0; k < c.ports; ++k) {
        PtyStreamLine::Settings s;
        // Unpaced cases pass 0 instead of the line's capacity.
        s.bytesPerSecond = c.paced ? static_cast<qint64>(Capacity(c.baud)) : 0;
        s.latencyUs = c.latencyUs;
        s.cable = c.cable;
        lines.push_back(std::make_unique<PtyStreamLine>(s));
        args << QStringLiteral("--port") << lines.back()->slavePath();
        if (c.cable)
            args << QStringLiteral("--echo") << lines.back()->peerPath();
    }
    const QString report = dir + QStringLiteral("/report.json");
    const QString outPath = dir + QStringLiteral("/out.txt");
    QFile::remove(report);
    bench::ConsoleProcess child;
    Result r;
    // The same default in-flight figure goes to the pump, so both carry the same bytes in flight;
    // stream mode overwrites it with the figure the child reports.
    const qint64 inFlight = StreamPortCheck::DefaultInFlight(LineSettings{c.baud}, 255);
    r.inFlight = inFlight;
    if (c.mode == Mode::Pump) {
        // The pump is this benchmark's own binary in a child process.
        QStringList pumpArgs{QStringLiteral("--pump"), QString::number(seconds),
                             QString::number(inFlight), QString::number(c.baud)};
        for (const std::unique_ptr<PtyStreamLine> &line : lines)
            pumpArgs << line->slavePath();
        QProcess pumpChild;
        pumpChild.start(QCoreApplication::applicationFilePath(), pumpArgs);
        // After seconds plus 30 s, it returns with ok false and no CPU figure.
        if (!pumpChild.waitForFinished((seconds + 30) * 1000))
            return r;
        const QJsonObject o = QJsonDocument::fromJson(pumpChild.readAllStandardOutput()).object();
        r.cpuSeconds = o.value("cpu").toDouble();
        std::vector<double> utilisation;
        for (const QJsonValue &v : o.value("ports").toArray()) {
            const QJsonObject p = v.toObject();
            const double s = p.value("seconds").toDouble();
            const double bytes = p.value("verified").toDouble();
            r.seconds = qMax(r.seconds, s);
            r.faults += p.value("errors").toVariant().toLongLong();
            r.verifiedMB += bytes / 1e6;
            // Verified bytes over that port's seconds over capacity; e.g. 90000 bytes/s at 921600
            // gives 90000 / 92160 ≈ 0.977.
            utilisation.push_back(s > 0 ? bytes / s / Capacity(c.baud) : 0);
        }
        // A missing port entry, as after an exit of 2 with no output, leaves ok false.
        if (utilisation.size() != lines.size())
            return r;
        std::sort(utilisation.begin(), utilisation.end());
        r.utilisationMin = utilisation.front();
        // Index size/2 takes the upper of the two middle values: the 9th lowest of 16 ports; with
        // one port, min and median are the same.
        r.utilisationMedian = utilisation[utilisation.size() / 2];
        r.ok = r.seconds > 0;
        return r;
    } else {
        // c.extra comes last, so arguments such as --in-flight 65536 reach the child.
        args << QStringLiteral("--baud") << QString::number(c.baud) << QStringLiteral("--seconds")
             << QString::number(seconds) << QStringLiteral("--report") << report << c.extra;
        if (c.mode == Mode::Stream)
            args << QStringLiteral("--stream");
        child.Start(args, outPath, dir + QStringLiteral("/err.txt"));
    }
    // The child's CPU is recorded even when it overran, but ok stays false.
    const bool ended = child.Wait((seconds + 30) * 1000);
    r.cpuSeconds = child.CpuSeconds();
    if (!ended)
        return r;
    const QJsonObject json = bench::ReadReport(report);
    QList<QJsonObject> ports;
    // A multi-port report holds a ports array, and a single-port report is the object itself; an
    // empty report gives no ports and ok stays false.
    if (json.contains(QStringLiteral("ports"))) {
        for (const QJsonValue &v : json.value(QStringLiteral("ports")).toArray())
            ports << v.toObject();
    } else if (!json.isEmpty()) {
        ports << json;
    }
    std::vector<double> utilisation;
    for (const QJsonObject &p : ports) {
        const QJsonObject stream = p.value(QStringLiteral("stream")).toObject();
        double bytes = 0;
        double u = 0;
        if (c.mode == Mode::Stream) {
            bytes = stream.value("bytes_verified").toDouble();
            u = stream.value("line_utilisation").toDouble();
            r.seconds = qMax(r.seconds, stream.value("seconds").toDouble());
            // With several ports, the last port's reported figure is kept.
            r.inFlight = stream.value("in_flight_bytes").toVariant().toLongLong();
            if (!c.paced)
                r.note = QStringLiteral("%1 MB/s").arg(
                    stream.value("verified_bytes_per_second").toDouble() / 1e6, 0, 'f', 2);
        } else {
            // Each verified block counts as 32 bytes of data.
            bytes = p.value("blocks_verified").toDouble() * 32;
            const double s = p.value("seconds").toDouble();
            r.seconds = qMax(r.seconds, s);
            u = s > 0 ? bytes / s / Capacity(c.baud) : 0;
        }
        // Any verdict other than "pass", including a missing one, counts as one fault for that
        // port.
        r.faults += p.value("verdict").toString() == QLatin1String("pass") ? 0 : 1;
        r.verifiedMB += bytes / 1e6;
        utilisation.push_back(u);
    }
    if (utilisation.empty())
        return r;
    std::sort(utilisation.begin(), utilisation.end());
    r.utilisationMin = utilisation.front();
    r.utilisationMedian = utilisation[utilisation.size() / 2];
    r.ok = true;
    return r;
}

// The ratio needs a pump with CPU per MB above zero, and the verdict needs a goal above zero.
// "met" requires ok, no faults and the lowest port's utilisation at or above the goal, so a
// minimum of 0.975 against 0.98 prints MISSED.
void Print(const Case &c, const Result &r, double goal, const Result *pump)
{
    const QString ratio =
        pump && pump->CpuPerMB() > 0
            ? QStringLiteral("%1x pump").arg(r.CpuPerMB() / pump->CpuPerMB(), 0, 'f', 2)
            : QStringLiteral("-");
    QString verdict = QStringLiteral("-");
    if (goal > 0)
        verdict = r.ok && r.utilisationMin >= goal && r.faults == 0 ? QStringLiteral("met")
                                                                    : QStringLiteral("MISSED");
    printf("%-34s util min %.3f med %.3f  %7.2f MB  cpu %6.3f s/MB (%s)  in flight %lld  faults "
           "%lld  goal %s %s %s\n",
           c.name, r.utilisationMin, r.utilisationMedian, r.verifiedMB, r.CpuPerMB(),
           qPrintable(ratio), static_cast<long long>(r.inFlight), static_cast<long long>(r.faults),
           goal > 0 ? qPrintable(QString::number(goal)) : "-", qPrintable(verdict),
           qPrintable(r.note));
    fflush(stdout);
}

int Memory(int seconds, const QString &dir)
{
    PtyStreamLine::Settings s;
    // 92160 bytes/s is Capacity(921600), pacing the line at the baud the child is given.
    s.bytesPerSecond = 92160;
    s.latencyUs = 1000;
    PtyStreamLine line(s);
    bench::ConsoleProcess child;
    child.Start({QStringLiteral("--port"), line.slavePath(), QStringLiteral("--stream"),
                 QStringLiteral("--baud"), QStringLiteral("921600"), QStringLiteral("--seconds"),
                 QString::number(seconds), QStringLiteral("--report"),
                 dir + QStringLiteral("/memory.json")},
                dir + QStringLiteral("/memory.out"), dir + QStringLiteral("/memory.err"));
    qint64 least = -1;
    qint64 most = -1;
    // Samples once a second while the child runs; a negative reading ends the sampling.
    for (int t = 1; child.Running(); ++t) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const qint64 kb = bench::StatusKb(child.Pid(), "VmRSS:");
        if (kb < 0)
            break;
        // The first 10 samples are left out of the range so start-up growth isn't counted; if the
        // child ends before then, least and most stay -1.
        if (t > 10) {
            least = least < 0 ? kb : qMin(least, kb);
            most = qMax(most, kb);
        }
        if (t % 10 == 0)
            printf("  %4d s: VmRSS %lld kB\n", t, static_cast<long long>(kb));
        fflush(stdout);
    }
    child.Wait(30000);
    const QJsonObject json = bench::ReadReport(dir + QStringLiteral("/memory.json"));
    printf("memory over %d s at 921600: %lld kB to %lld kB after the first 10 s, growth %lld kB "
           "(goal under 1024: %s); verdict %s, %.1f MB verified\n",
           seconds, static_cast<long long>(least), static_cast<long long>(most),
           static_cast<long long>(most - least), most - least < 1024 ? "met" : "MISSED",
           qPrintable(json.value("verdict").toString()),
           json.value("stream").toObject().value("bytes_verified").toDouble() / 1e6);
    // Returns 0 whether the memory goal was met or missed.
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The child form started by Run needs the flag, seconds, in flight, baud and at least one
    // port, hence argc of at least 6.
    if (argc >= 6 && QLatin1String(argv[1]) == QLatin1String("--pump")) {
        QCoreApplication app(argc, argv);
        QStringList paths;
        for (int k = 5; k < argc; ++k)
            paths << QString::fromLocal8Bit(argv[k]);
        return Pump(paths, atoi(argv[2]), atoll(argv[3]), atoi(argv[4]));
    }
    QCoreApplication app(argc, argv);
    // The reports and output files of every case go under this directory, which is removed when it
    // is destroyed.
    QTemporaryDir dir;
    if (argc >= 2 && QLatin1String(argv[1]) == QLatin1String("--memory"))
        return Memory(static_cast<int>(bench::ArgOr(argc, argv, 2, 600)), dir.path());
    const int seconds = static_cast<int>(bench::ArgOr(argc, argv, 1, 10));
    printf("bench_stream: %d s a line, load average %s\n", seconds,
           qPrintable(bench::LoadAverage()));

    // The pump baselines run first because later cases at 921600 baud and 1 ms compare their CPU
    // per MB with them.
    const Case pump921 = Make("pump 921600 1 ms", Mode::Pump, 921600, 1000);
    const Result pump = Run(pump921, seconds, dir.path());
    Print(pump921, pump, 0, nullptr);
    const Case pump16 = Make("pump 16 ports 921600 1 ms", Mode::Pump, 921600, 1000, 16);
    const Result pumps = Run(pump16, seconds, dir.path());
    Print(pump16, pumps, 0, nullptr);
    const Case cases[] = {
        Make("stream 115200 1 ms", Mode::Stream, 115200, 1000),
        Make("stream 115200 16 ms", Mode::Stream, 115200, 16000),
        Make("stream 921600 1 ms", Mode::Stream, 921600, 1000),
        Make("stream 921600 16 ms", Mode::Stream, 921600, 16000),
        Make("stream 3000000 1 ms", Mode::Stream, 3000000, 1000),
        Make("stream 16 ports 921600 1 ms", Mode::Stream, 921600, 1000, 16),
        Cable(Make("cable 921600 1 ms, --echo on the far end", Mode::Stream, 921600, 1000)),
        Make("block check 115200 0 ms", Mode::Block, 115200, 0),
        Make("block check 115200 16 ms", Mode::Block, 115200, 16000),
        Make("block check 921600 1 ms", Mode::Block, 921600, 1000),
        Make("pump 115200 1 ms", Mode::Pump, 115200, 1000),
        Make("pump 3000000 1 ms", Mode::Pump, 3000000, 1000),
        Make("unpaced, in flight default", Mode::Stream, 115200, 0, 1, false),
        Make("unpaced, in flight 65536", Mode::Stream, 115200, 0, 1, false,
             {QStringLiteral("--in-flight"), QStringLiteral("65536")}),
    };
    for (const Case &c : cases) {
        const Result r = Run(c, seconds, dir.path());
        // Block, pump and unpaced cases have no goal; multi-port and cable cases need 0.97 and the
        // other stream cases 0.98.
        const double goal = c.mode != Mode::Stream || !c.paced ? 0
                            : c.ports > 1 || c.cable           ? 0.97
                                                               : 0.98;
        // Only cases at 921600 and 1 ms are set beside a pump: the 16-port stream uses the 16-port
        // pump and the rest use the single one.
        const bool beside = c.baud == 921600 && c.latencyUs == 1000;
        Print(c, r, goal, !beside ? nullptr : c.ports > 1 ? &pumps : &pump);
    }
    return 0;
}
