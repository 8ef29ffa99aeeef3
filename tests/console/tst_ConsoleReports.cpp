// The reports of a run from a terminal: where they may go, that they are
// written whole or the run says so, and the signals a run meets (a closed
// terminal, a reader gone). The program runs as a child process against a
// pseudo-terminal whose far end plays the jumper.

#include "ConsoleOptions.h"
#include "ConsoleRun.h"
#include "JUnitSchema.h"
#include "PtyLoopback.h"
#include "Spin.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// FifoRead and FifoUnread produce the same FIFO; they differ only in whether targets() opens a
// reader for it before the run.
enum Target { NewFile, NullNode, FullNode, FifoRead, FifoUnread, Directory };

// What a target is made of in dir; returns its path, or empty when it could
// not be made (with why in error).
QString MakeTarget(Target target, const QTemporaryDir &dir, QString *error)
{
    // The name is always "target", so each target needs its own directory. targets() gives each
    // row a new QTemporaryDir.
    const QString path = dir.filePath(QStringLiteral("target"));
    const QByteArray name = QFile::encodeName(path);
    // NewFile creates nothing and keeps 0, so its path names a file that does not exist yet.
    int made = 0;
    switch (target) {
    case NewFile:
        break;
    case NullNode: // the nodes of /dev/null and /dev/full, made here
        made = ::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3));
        break;
    case FullNode:
        made = ::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 7));
        break;
    case FifoRead:
    case FifoUnread:
        made = ::mkfifo(name.constData(), 0666);
        break;
    case Directory:
        made = ::mkdir(name.constData(), 0777);
        break;
    }
    // errno is read straight after the failing call, before anything else can change it.
    if (made != 0) {
        *error = qt_error_string(errno);
        return QString();
    }
    return path;
}

// Uses lstat, so a symbolic link reports itself and not what it points to. Returns 0 when the path
// is missing.
mode_t KindOf(const QString &path)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    // Keeps only the file-type bits, so permission changes do not affect comparisons between
    // before and after.
    return status.st_mode & S_IFMT;
}

// A far end that spoils the CRC of the third block's reply.
void SpoilThirdBlock(PtyLoopback &far)
{
    // The index counts frames from 0, so index 2 is the third frame. targets() then expects the
    // far end to have seen three frames, not five.
    far.setResponder([](int index, const QByteArray &frame) {
        PtyLoopback::Reply reply = PtyLoopback::echo(frame);
        if (index == 2) {
            // XORing the last byte of the first chunk of the echo with a nonzero mask always
            // changes that byte.
            QByteArray &bytes = reply.chunks.first();
            bytes[bytes.size() - 1] = static_cast<char>(bytes.at(bytes.size() - 1) ^ 0x5A);
        }
        return reply;
    });
}

// The report is a whole document of its kind.
bool WholeReport(const QString &option, const QByteArray &bytes, QString *error)
{
    if (option == QLatin1String("--report")) {
        const QJsonObject report = ParseReport(bytes, error);
        // A JSON report counts as whole only if it parses to a non-empty object that has a
        // "verdict" key.
        return !report.isEmpty() && report.contains(QStringLiteral("verdict"));
    }
    QXmlStreamReader xml(bytes);
    // Reading through every token is what exposes a truncated or malformed document through
    // hasError.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError()) {
        *error = xml.errorString() + QStringLiteral(" in: ") + QString::fromUtf8(bytes);
        return false;
    }
    // The schema check runs only when Xmllint() gives a non-empty result. Otherwise being
    // well-formed is enough.
    if (!Xmllint().isEmpty())
        return SchemaValid(bytes, error);
    return true;
}

// The program with standard output closed: through a shell that closes it.
QStringList WithoutStdout(const QStringList &args)
{
    // Inside the shell script, $0 is the program and "$@" its arguments. ">&-" closes descriptor
    // 1, and exec replaces the shell, so the process collected is the program itself.
    return QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" >&-"),
                       QStringLiteral(COMPORT_CHECK_BINARY)} +
           args;
}

// Standard output into a pipe that nobody reads any more, as after | head -1.
void ReaderGone()
{
    // Runs in the child between fork and exec. Once the read end is closed, any write to stdout
    // finds no reader. If pipe() fails, stdout is left as it was.
    int ends[2];
    if (::pipe(ends) != 0)
        return;
    ::close(ends[0]);
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[1]);
}

// Installs ReaderGone in the child only when asked. Qt 6 uses a child-process modifier; Qt 5
// overrides setupChildProcess, which also runs in the child before exec.
class ReaderGoneProcess : public QProcess
{
public:
    explicit ReaderGoneProcess(bool readerGone)
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        if (readerGone)
            setChildProcessModifier(&ReaderGone);
#else
        gone = readerGone;
#endif
    }

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
protected:
    void setupChildProcess() override
    {
        if (gone)
            ReaderGone();
    }

private:
    bool gone = false;
#endif
};

// A small file system of its own (root only), unmounted when it goes.
class SmallFileSystem
{
public:
    // Mounts only when running as root and mount succeeds. Otherwise the directory stays as it
    // was, and IsMounted lets the caller skip.
    explicit SmallFileSystem(const QString &where)
        : path(where),
          mounted(::geteuid() == 0 && ::mount("tmpfs", QFile::encodeName(where).constData(),
                                              "tmpfs", 0, "size=64k") == 0)
    {
    }
    // Unmounts only what it mounted. fullFileSystem declares its QTemporaryDir first, so the
    // unmount happens before that directory is removed.
    ~SmallFileSystem()
    {
        if (mounted)
            ::umount(QFile::encodeName(path).constData());
    }
    bool IsMounted() const { return mounted; }

private:
    QString path;
    bool mounted;
};

} // namespace

class tst_ConsoleReports : public QObject
{
    Q_OBJECT

private slots:
    void targets_data();
    void targets();
    void stopWhileReportWaits();
    void standardOutput_data();
    void standardOutput();
    void openDescriptor();
    void summaryFails_data();
    void summaryFails();
    void informationLost_data();
    void informationLost();
    void fullFileSystem_data();
    void fullFileSystem();
    void sameFile_data();
    void sameFile();
    void hangUp_data();
    void hangUp();
};

void tst_ConsoleReports::targets_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("target");
    // A spoiled block makes the check fail with 1. A lost report still gives 2, as the "full
    // device, fault" rows show.
    QTest::addColumn<bool>("fault"); // the far end spoils a block: the check alone says 1
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason"); // of stderr's line; empty: stderr stays empty
    QTest::addColumn<bool>("checked");   // the port was checked before the run ended

    // Every row is made twice, once for each report option. The row name is prefixed with the
    // option so the names stay distinct.
    for (const QString &option : {QStringLiteral("--report"), QStringLiteral("--junit")}) {
        const QString what = option == QLatin1String("--report") ? QStringLiteral("report")
                                                                 : QStringLiteral("JUnit report");
        // Returns a pointer to the new row so that each line below can stream its columns into it
        // with *row(...).
        const auto row = [&option](const char *name) {
            return &QTest::newRow(qPrintable(option + QLatin1Char(' ') + QLatin1String(name)));
        };
        *row("new file") << option << int(NewFile) << false << 0 << QString() << true;
        // Written in place: the node stays the device it was.
        *row("device node") << option << int(NullNode) << false << 0 << QString() << true;
        *row("device node, fault") << option << int(NullNode) << true << 1 << QString() << true;
        *row("FIFO with a reader") << option << int(FifoRead) << false << 0 << QString() << true;
        // Known lost at the end, never waited for.
        *row("FIFO without a reader")
            << option << int(FifoUnread) << false << 2
            << QStringLiteral("cannot write the %1 @: no process has the FIFO open for reading")
                   .arg(what)
            << true;
        // Lost whatever the check found.
        *row("full device")
            << option << int(FullNode) << false << 2
            << QStringLiteral("cannot write the %1 @: No space left on device").arg(what) << true;
        *row("full device, fault") << option << int(FullNode) << true << 2
                                   << QStringLiteral("No space left on device") << true;
        // Refused before the port is touched.
        *row("directory") << option << int(Directory) << false << 2
                          << QStringLiteral("cannot write the %1 @: it is a directory").arg(what)
                          << false;
    }
}

void tst_ConsoleReports::targets()
{
    QFETCH(QString, option);
    QFETCH(int, target);
    QFETCH(bool, fault);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    QFETCH(bool, checked);

    PtyLoopback far;
    QVERIFY(far.isValid());
    if (fault)
        SpoilThirdBlock(far);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString error;
    // The kind is taken before the run, so the test can confirm afterwards that a node or FIFO was
    // written in place and not replaced.
    const QString path = MakeTarget(Target(target), dir, &error);
    QVERIFY2(!path.isEmpty(), qPrintable(error));
    const mode_t kind = KindOf(path);
    int reader = -1;
    if (target == FifoRead) {
        // A read-only, non-blocking open of a FIFO returns at once without waiting for a writer.
        // This leaves a reader present when the program opens the FIFO for writing.
        reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
    }

    const Outcome run = RunToEnd({"--port", far.slavePath(), "--blocks", "5", option, path});
    QByteArray read;
    if (reader >= 0) {
        // The FIFO is read only after the run has ended, so the whole report must already fit in
        // the FIFO's buffer. The loop stops at end of file or when no more data is available.
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(reader, buffer, sizeof(buffer))) > 0)
            read.append(buffer, static_cast<int>(n));
        ::close(reader);
    }
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, exitCode);
    if (reason.isEmpty()) {
        QVERIFY2(run.err.isEmpty(), qPrintable(run.Describe()));
    } else {
        const QStringList lines = run.ErrLines();
        // A refused or lost report leaves exactly one stderr line, with the reason and the
        // target's path.
        QCOMPARE(int(lines.size()), 1);
        QVERIFY2(lines.first().startsWith(QLatin1String("comport-check: ")) &&
                     lines.first().contains(QString(reason).replace(QLatin1Char('@'), path)),
                 qPrintable(run.Describe()));
    }
    // Gives the far end a moment to count the last frames before they are compared.
    SpinFor(50);
    // No frames when the target was refused before the port was opened, three when the third reply
    // was spoiled, and otherwise the five of --blocks 5.
    QCOMPARE(far.frameCount(), !checked ? 0 : fault ? 3 : 5);
    // A new file must have become a regular file. Every other target must still be the kind it was
    // before the run.
    QCOMPARE(KindOf(path), target == NewFile ? mode_t(S_IFREG) : kind);
    if (target == NewFile) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        read = file.readAll();
    }
    // Only a new file and a FIFO with a reader have content to check. The null and full devices
    // keep nothing.
    if (target == NewFile || target == FifoRead)
        QVERIFY2(WholeReport(option, read, &error), qPrintable(error));
}

void tst_ConsoleReports::stopWhileReportWaits()
{
    // A FIFO whose reader reads nothing, already full: the report waits,
    // and a stop signal still ends the run, with the report lost.
    PtyLoopback far;
    QVERIFY(far.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The reader is opened first. A non-blocking write-open of a FIFO with no reader would fail.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const int filler = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    QVERIFY(filler >= 0);
    // Shrinking the pipe to one page means a few writes fill it.
    QVERIFY(::fcntl(filler, F_SETPIPE_SZ, 4096) > 0);
    const QByteArray page(4096, 'x');
    // Writes until the non-blocking write fails because the pipe is full, so the program's report
    // has no room.
    while (::write(filler, page.constData(), static_cast<size_t>(page.size())) > 0) {
    }

    QProcess process;
    QElapsedTimer clock;
    clock.start();
    Launch(process, {"--port", far.slavePath(), "--blocks", "5", "--report", fifo});
    // All five frames have arrived, so the check is over and the program is left waiting to write
    // its report.
    QVERIFY(far.waitForFrames(5, Patience));
    // Still running after 300 ms shows the program is blocked on the full FIFO rather than having
    // given up.
    SpinFor(300);
    QCOMPARE(process.state(), QProcess::Running);
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    const Outcome run = Collect(process, clock);
    ::close(filler);
    ::close(reader);
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.ErrLines(),
             QStringList{QStringLiteral("comport-check: cannot write the report %1: a stop signal "
                                        "came while it waited to be read")
                             .arg(fifo)});
    // Losing the report does not remove the summary: stdout still ends with PASS.
    QVERIFY2(run.OutLines().endsWith(QStringLiteral("PASS")), qPrintable(run.Describe()));
}

void tst_ConsoleReports::standardOutput_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("output"); // "closed", "broken" (reader gone) or a file
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("reason");

    // Writing to /dev/full fails with ENOSPC, so the report is lost after the check has run.
    QTest::newRow("--report -, stdout full")
        << "--report"
        << "/dev/full" << true
        << "cannot write the report to standard output: No space left on device";
    QTest::newRow("--junit -, stdout full")
        << "--junit"
        << "/dev/full" << true
        << "cannot write the JUnit report to standard output: No space left on device";
    // Known before the port is touched: nothing can be written there.
    QTest::newRow("--report -, stdout closed")
        << "--report"
        << "closed" << false
        << "cannot write the report to standard output: it is not open for writing";
    // Broken pipe means the program reports the failed write rather than being killed silently.
    QTest::newRow("--report -, reader gone")
        << "--report"
        << "broken" << true << "cannot write the report to standard output: Broken pipe";
}

void tst_ConsoleReports::standardOutput()
{
    QFETCH(QString, option);
    QFETCH(QString, output);
    QFETCH(bool, checked);
    QFETCH(QString, reason);

    PtyLoopback far;
    QVERIFY(far.isValid());
    const QStringList args{"--port", far.slavePath(), "--blocks", "5", option, "-"};
    // Only the "broken" row drops stdout's reader in the child.
    ReaderGoneProcess process(output == QLatin1String("broken"));
    process.setProcessEnvironment(Headless());
    if (output == QLatin1String("closed")) {
        // The shell closes descriptor 1 and then execs the program, since QProcess alone would
        // give it an open stdout.
        process.setProgram(QStringLiteral("/bin/sh"));
        process.setArguments(WithoutStdout(args));
    } else {
        process.setProgram(QStringLiteral(COMPORT_CHECK_BINARY));
        process.setArguments(args);
        // For /dev/full, stdout is opened onto that device. For "broken", stdout is left to
        // ReaderGone in the child.
        if (output != QLatin1String("broken"))
            process.setStandardOutputFile(output);
    }
    QElapsedTimer clock;
    clock.start();
    process.start();
    const Outcome run = Collect(process, clock);
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 2);
    SpinFor(50);
    // Five frames when the failure could only show at the end, and none when closed stdout was
    // refused up front.
    QCOMPARE(far.frameCount(), checked ? 5 : 0);
    // The summary, on stderr, still says what the check found.
    const QStringList lines = run.ErrLines();
    // The reason comes last, after any summary lines.
    QVERIFY2(!lines.isEmpty() && lines.last() == QLatin1String("comport-check: ") + reason,
             qPrintable(run.Describe()));
    QCOMPARE(lines.contains(QStringLiteral("PASS")), checked);
}

void tst_ConsoleReports::openDescriptor()
{
    // /dev/stdout onto a file: the report follows the summary in that very
    // file, which is neither replaced nor written over from its start.
    PtyLoopback far;
    QVERIFY(far.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString outPath = dir.filePath(QStringLiteral("out.txt"));
    {
        // Created empty first so that its inode can be recorded before the run.
        QFile file(outPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    struct stat before = {};
    QCOMPARE(::stat(QFile::encodeName(outPath).constData(), &before), 0);

    QProcess process;
    // Stdout goes to the file, and --junit /dev/stdout reaches the same open description through
    // the descriptor.
    process.setStandardOutputFile(outPath);
    QElapsedTimer clock;
    clock.start();
    Launch(process, {"--port", far.slavePath(), "--blocks", "5", "--junit", "/dev/stdout"});
    const Outcome run = Collect(process, clock);
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), qPrintable(run.Describe()));

    struct stat after = {};
    QCOMPARE(::stat(QFile::encodeName(outPath).constData(), &after), 0);
    // The same inode shows the file was written through, not replaced by a new file under the same
    // name.
    QCOMPARE(after.st_ino, before.st_ino);
    QFile file(outPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The XML must start after something, namely the summary, not at offset 0.
    const int xmlAt = text.indexOf("<?xml");
    QVERIFY2(xmlAt > 0, text.constData());
    // The summary's PASS line sits right before the XML, so the report was appended and did not
    // overwrite the start of the file.
    QVERIFY2(text.left(xmlAt).endsWith("PASS\n"), text.constData());
    QString error;
    QVERIFY2(WholeReport(QStringLiteral("--junit"), text.mid(xmlAt), &error), qPrintable(error));
}

void tst_ConsoleReports::summaryFails_data()
{
    QTest::addColumn<QString>("output");  // "broken" (reader gone), "closed" or a file
    QTest::addColumn<QString>("message"); // on stderr; empty: none

    // The reader that has read enough (| head -1) kills nothing.
    QTest::newRow("reader gone") << "broken" << QString();
    QTest::newRow("full") << "/dev/full"
                          << "comport-check: cannot write to standard output: No space left "
                             "on device";
    // Closed, it is held by a read-only /dev/null: the summary goes nowhere
    // else (into the port, the report).
    QTest::newRow("closed") << "closed"
                            << "comport-check: cannot write to standard output: Bad file "
                               "descriptor";
}

void tst_ConsoleReports::summaryFails()
{
    QFETCH(QString, output);
    QFETCH(QString, message);

    PtyLoopback far;
    QVERIFY(far.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString reportPath = dir.filePath(QStringLiteral("report.json"));
    // Twenty blocks with a report file, so the verdict can be checked apart from stdout.
    const QStringList args{"--port", far.slavePath(), "--blocks", "20", "--report", reportPath};
    ReaderGoneProcess process(output == QLatin1String("broken"));
    process.setProcessEnvironment(Headless());
    if (output == QLatin1String("closed")) {
        process.setProgram(QStringLiteral("/bin/sh"));
        process.setArguments(WithoutStdout(args));
    } else {
        process.setProgram(QStringLiteral(COMPORT_CHECK_BINARY));
        process.setArguments(args);
        if (output != QLatin1String("broken"))
            process.setStandardOutputFile(output);
    }
    QElapsedTimer clock;
    clock.start();
    process.start();
    const Outcome run = Collect(process, clock);
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    // The check's verdict stands, and its report is written.
    QCOMPARE(run.exitCode, 0);
    // A vanished reader gives no message at all; the other rows give exactly one line.
    QCOMPARE(run.ErrLines(), message.isEmpty() ? QStringList() : QStringList{message});
    QString error;
    const QJsonObject report = ReadReport(reportPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(report.value("verdict").toString(), QStringLiteral("pass"));
    QCOMPARE(report.value("blocks_verified").toInt(), 20);
    SpinFor(50);
    // The far end received no bytes outside whole frames, so no summary text ended up on the port.
    QCOMPARE(far.strayBytes(), QByteArray());
}

void tst_ConsoleReports::informationLost_data()
{
    QTest::addColumn<QString>("option");

    QTest::newRow("--help") << "--help";
    QTest::newRow("--version") << "--version";
}

void tst_ConsoleReports::informationLost()
{
    QFETCH(QString, option);

    QProcess process;
    // Help and version have nothing to offer but stdout, so a write failure there is the whole
    // outcome, with exit status 2.
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    QElapsedTimer clock;
    clock.start();
    Launch(process, {option});
    const Outcome run = Collect(process, clock);
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.ErrLines(), QStringList{"comport-check: cannot write to standard output: No space "
                                         "left on device"});
}

void tst_ConsoleReports::fullFileSystem_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("what");

    QTest::newRow("--report") << "--report"
                              << "report";
    QTest::newRow("--junit") << "--junit"
                             << "JUnit report";
}

void tst_ConsoleReports::fullFileSystem()
{
    QFETCH(QString, option);
    QFETCH(QString, what);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Mounted over the temporary directory itself, so both files below live in the 64 KiB file
    // system.
    SmallFileSystem small(dir.path());
    if (!small.IsMounted())
        QSKIP("a tmpfs of its own needs root");
    PtyLoopback far;
    QVERIFY(far.isValid());

    // An earlier report, and the rest of the space taken.
    const QString path = dir.filePath(QStringLiteral("report"));
    const QByteArray earlier("earlier report\n");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(earlier), qint64(earlier.size()));
    }
    {
        QFile filler(dir.filePath(QStringLiteral("filler")));
        // Unbuffered, so every write reaches the file system at once. The loop stops at the first
        // write that is short or fails, which leaves the space used up.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(1024, 'x');
        while (filler.write(block) == block.size()) {
        }
    }

    const Outcome run = RunToEnd({"--port", far.slavePath(), "--blocks", "5", option, path});
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.ErrLines(),
             QStringList{QStringLiteral("comport-check: cannot write the %1 %2: No space left on "
                                        "device")
                             .arg(what, path)});
    // Whole or not at all: the earlier one stays, and nothing half-written
    // lies beside it.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), earlier);
    // Hidden entries are listed too, so a leftover temporary file with a dot name would show up.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"filler", "report"}));
}

void tst_ConsoleReports::sameFile_data()
{
    QTest::addColumn<QStringList>("args"); // @PTY@, @LINK@ (to the port), @DIR@ replaced
    QTest::addColumn<QString>("error");    // empty: a run

    // @PTY@ is replaced by the pseudo-terminal's name as PortList::DevicePath gives it, which the
    // expected messages quote.
    const QStringList port{"--port", "@PTY@"};
    QTest::newRow("one path twice")
        << port + QStringList{"--report", "@DIR@/r", "--junit", "@DIR@/r"}
        << "--report @DIR@/r and --junit @DIR@/r name the same file";
    QTest::newRow("a symbolic link")
        << port + QStringList{"--report", "@DIR@/r", "--junit", "@DIR@/symlink"}
        << "--report @DIR@/r and --junit @DIR@/symlink name the same file";
    // A hard link has its own name, so only comparing the file itself, not its path, finds the
    // match.
    QTest::newRow("a hard link")
        << port + QStringList{"--report", "@DIR@/hardlink", "--junit", "@DIR@/r"}
        << "--report @DIR@/hardlink and --junit @DIR@/r name the same file";
    // Neither spelling of "new" exists yet, so the match has to go through the linked directory
    // "sub".
    QTest::newRow("a new file through a linked directory")
        << port + QStringList{"--report", "@DIR@/sub/new", "--junit", "@DIR@/sublink/new"}
        << "--report @DIR@/sub/new and --junit @DIR@/sublink/new name the same file";
    QTest::newRow("standard output twice")
        << port + QStringList{"--report", "-", "--junit", "/dev/stdout"}
        << "--report - and --junit /dev/stdout name the same file";
    // The report would be written through a link into the port being checked. The message ends
    // with the device both paths reach.
    QTest::newRow("report onto the port")
        << port + QStringList{"--report", "@LINK@"}
        << "--port @PTY@ and --report @LINK@ name the same device @PTY@";
    // The checked port is just a path in the directory. The clash is between the echo port reached
    // through a link and the JUnit path.
    QTest::newRow("JUnit onto the echo port")
        << QStringList{"--port", "@DIR@/other", "--echo", "@LINK@", "--junit", "@PTY@"}
        << "--echo @LINK@ and --junit @PTY@ name the same device @PTY@";
    // A report path under "sub" that does not exist yet and differs from r is accepted.
    QTest::newRow("two files") << port +
                                      QStringList{"--report", "@DIR@/r", "--junit", "@DIR@/sub/new"}
                               << QString();
}

void tst_ConsoleReports::sameFile()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);

    PtyLoopback far;
    QVERIFY(far.isValid());
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    // The canonical name: the same file is found under any of them.
    const QString dir = QFileInfo(temporary.path()).canonicalFilePath();
    const QString port = PortList::DevicePath(far.slavePath());
    {
        QFile file(dir + QStringLiteral("/r"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(dir + QStringLiteral("/r"), dir + QStringLiteral("/symlink")));
    QCOMPARE(::link(QFile::encodeName(dir + "/r").constData(),
                    QFile::encodeName(dir + "/hardlink").constData()),
             0);
    QVERIFY(QDir(dir).mkdir(QStringLiteral("sub")));
    QVERIFY(QFile::link(dir + QStringLiteral("/sub"), dir + QStringLiteral("/sublink")));
    QVERIFY(QFile::link(port, dir + QStringLiteral("/portlink")));
    // Takes its text by value and changes the copy, so the same lambda can fill each argument and
    // also the expected message.
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("@PTY@"), port)
            .replace(QStringLiteral("@LINK@"), dir + QStringLiteral("/portlink"))
            .replace(QStringLiteral("@DIR@"), dir);
    };
    for (QString &arg : args)
        arg = fill(arg);

    // Only the parser runs here. The far end exists just to supply a real device path.
    const ConsoleOptions options = ConsoleOptions::Parse(args);
    if (error.isEmpty()) {
        QCOMPARE(options.error, QString());
        QCOMPARE(options.mode, ConsoleOptions::Mode::Run);
    } else {
        QCOMPARE(options.mode, ConsoleOptions::Mode::Error);
        // The whole message must match exactly, not just a fragment, since it quotes both paths
        // and the device.
        QCOMPARE(options.error, fill(error));
    }
}

void tst_ConsoleReports::hangUp_data()
{
    QTest::addColumn<bool>("ignored"); // started to ignore SIGHUP, as nohup does

    QTest::newRow("SIGHUP ends the run as SIGTERM does") << false;
    QTest::newRow("SIGHUP ignored from the start") << true;
}

void tst_ConsoleReports::hangUp()
{
    QFETCH(bool, ignored);

    PtyLoopback far;
    QVERIFY(far.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString reportPath = dir.filePath(QStringLiteral("report.json"));
    // No --blocks or --seconds is given, so the run goes on until a signal stops it.
    const QStringList args{"--port", far.slavePath(), "--report", reportPath};
    // An earlier report stays whole until the new one replaces it.
    const QByteArray earlier("{\"verdict\": \"earlier\"}\n");
    // Gives an empty result when the report cannot be opened.
    const auto content = [&reportPath]() {
        QFile file(reportPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    {
        QFile file(reportPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(earlier), qint64(earlier.size()));
    }

    QProcess process;
    process.setProcessEnvironment(Headless());
    if (ignored) {
        process.setProgram(QStringLiteral("/bin/sh"));
        // trap '' HUP sets SIGHUP to be ignored, and that setting survives exec, as under nohup.
        process.setArguments(QStringList{"-c", "trap '' HUP; exec \"$0\" \"$@\"",
                                         QStringLiteral(COMPORT_CHECK_BINARY)} +
                             args);
    } else {
        process.setProgram(QStringLiteral(COMPORT_CHECK_BINARY));
        process.setArguments(args);
    }
    QElapsedTimer clock;
    clock.start();
    process.start();
    QVERIFY(far.waitForFrames(50, Patience));
    // While the run is still going, the earlier report is unchanged: nothing has been written over
    // it yet.
    QCOMPARE(content(), earlier);
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGHUP), 0);
    if (ignored) {
        // Still checking, until told to stop otherwise.
        const int frames = far.frameCount();
        QVERIFY(far.waitForFrames(frames + 50, Patience));
        QCOMPARE(process.state(), QProcess::Running);
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    }
    const Outcome run = Collect(process, clock);
    QVERIFY2(run.ended, qPrintable(run.Describe()));
    // A stop signal ends the run normally: exit status 0, with PASS at the end of stdout.
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.OutLines().endsWith(QStringLiteral("PASS")), qPrintable(run.Describe()));
    // Lets the far end count any frames that were still arriving before the count is compared.
    SpinFor(100);
    QString error;
    const QJsonObject report = ReadReport(reportPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(report.value("verdict").toString(), QStringLiteral("pass"));
    // Every frame the far end saw was verified, so the report's count equals the far end's count.
    QCOMPARE(report.value("blocks_verified").toInt(), far.frameCount());
}

QTEST_GUILESS_MAIN(tst_ConsoleReports)
#include "tst_ConsoleReports.moc"
