// The serial link through the real window: choosing a port in the dialog,
// opening, closing and reopening it, the worker's move onto its own thread,
// the data path in both directions, failing openings, a port that vanishes
// during a check, and ending the program while the line is stuck.
//
// Pseudo-terminals made here stand in for the serial ports.

#include "ModalCatcher.h"
#include "ProcessStats.h"
#include "ProgramStart.h"
#include "PtyLoopback.h"
#include "Spin.h"
#include "TestProbe.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSerialPort>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTime>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using PortDetails = PortList::Port;

namespace {

// Two cores, shared with other builds and tests: waits are generous.
constexpr int Patience = 10000;

const QString ConnectedTail = QStringLiteral(" подключен.Скорость обмена данными 115200 бит/сек.");

// The list entry the system would show for a device node.
PortDetails Entry(const QString &location)
{
    PortDetails port;
    port.portName = location.startsWith(QLatin1String("/dev/")) ? location.mid(5) : location;
    port.systemLocation = location;
    return port;
}

// Empty when text is a time stamp taken between from and to, followed by tail.
QString StampProblem(const QString &text, const QString &tail, const QTime &from, const QTime &to)
{
    if (text.mid(12) != tail)
        return QStringLiteral("text \"%1\", expected a stamp and \"%2\"").arg(text, tail);
    const QString stamp = text.left(12);
    const QTime time = QTime::fromString(stamp, QStringLiteral("HH:mm:ss:zzz"));
    if (!time.isValid() || time.toString(QStringLiteral("HH:mm:ss:zzz")) != stamp)
        return QStringLiteral("malformed stamp \"%1\"").arg(stamp);
    // The stamp is cut to milliseconds; midnight in between disables the range test.
    if (from <= to && (time < from.addMSecs(-1) || time > to))
        return QStringLiteral("stamp %1 outside %2..%3")
            .arg(stamp, from.toString(Qt::ISODateWithMs), to.toString(Qt::ISODateWithMs));
    return QString();
}

// What the worker did and on which thread.
struct Step
{
    QString what; // refresh, opened, reported-false, write, read, error
    QThread *thread = nullptr;
    QByteArray data;
    bool afterFirstOpening = false;
    int boxesSeen = 0; // boxes caught before this step; -1 off the GUI thread
};

// Ends the process if a blocking call does not return in time, so a hang
// shows up as a failure instead of a stuck test run.
class Watchdog
{
public:
    Watchdog(int seconds, const char *what)
        : worker([this, seconds, what] {
              std::unique_lock<std::mutex> guard(lock);
              if (!done.wait_for(guard, std::chrono::seconds(seconds), [this] { return over; }))
                  qFatal("Hung for %d s: %s", seconds, what);
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            over = true;
        }
        done.notify_all();
        worker.join();
    }

private:
    std::mutex lock;
    std::condition_variable done;
    bool over = false;
    std::thread worker;
};

} // namespace

class tst_ComPort : public QObject
{
    Q_OBJECT

public:
    // The program's own event loop, as its main() chooses it.
    static void initMain() { ProgramStart::ChooseEventLoop(); }

private slots:
    void init();
    void cleanup();

    void firstOpening();
    void payloadFraming_data();
    void payloadFraming();
    void closeAndReopen();
    void failingOpening_data();
    void failingOpening();
    void nothingOpened_data();
    void nothingOpened();
    void disconnectWhileClosed_data();
    void disconnectWhileClosed();
    void vanishingPort();
    void exitWithStuckLine();

private:
    PtyLoopback *NewPty();
    void Offer(const QVector<PortDetails> &ports);
    bool Choose(const ModalCatcher::Answer &answer);
    void ConnectTo(PtyLoopback *far);
    void Disconnect();
    bool WaitForDataPath()
    {
        return SpinUntil([this] { return dataPathReady.load(); }, Patience);
    }
    void StartCheck() { QTest::mouseClick(TestProbe::buttonStart(*window), Qt::LeftButton); }
    void StopCheck() { QTest::mouseClick(TestProbe::buttonStop(*window), Qt::LeftButton); }

    void Record(const QString &what, const QByteArray &data = QByteArray());
    QList<Step> Steps(const QString &what = QString()) const;
    int CountSteps(const QString &what) const { return Steps(what).size(); }
    void ForgetSteps();
    QStringList PlacementProblems() const;

    ComPort *Worker() const { return TestProbe::comPort(*window); }
    QThread *PortThread() const { return TestProbe::portThread(*window); }
    QString Status() const { return window->statusBar()->currentMessage(); }
    bool Connected() const { return TestProbe::portConnected(*window); }
    // Runs f where the worker's port lives and waits for it.
    template <typename F> void OnPortThread(F f)
    {
        QSerialPort *port = Worker()->Port();
        if (port->thread() == QThread::currentThread())
            f(port);
        else
            QMetaObject::invokeMethod(
                port, [port, &f] { f(port); }, Qt::BlockingQueuedConnection);
    }

    std::unique_ptr<ModalCatcher> catcher;
    MainWindow *window = nullptr;
    std::vector<std::unique_ptr<PtyLoopback>> ptys;
    QList<QMetaObject::Connection> recorders;
    QThread *gui = nullptr;

    mutable std::mutex stepLock;
    QList<Step> steps;
    bool opened = false;
    std::atomic<int> threadStarts{0};
    std::atomic<bool> dataPathReady{false};
};

PtyLoopback *tst_ComPort::NewPty()
{
    ptys.push_back(std::make_unique<PtyLoopback>());
    return ptys.back().get();
}

void tst_ComPort::Record(const QString &what, const QByteArray &data)
{
    std::lock_guard<std::mutex> guard(stepLock);
    // A run of one error counts once: a dead device can repeat it endlessly.
    if (what == QLatin1String("error") && !steps.isEmpty() && steps.last().what == what &&
        steps.last().data == data)
        return;
    Step step;
    step.what = what;
    step.thread = QThread::currentThread();
    step.data = data;
    step.afterFirstOpening = opened;
    // The catcher belongs to the GUI thread; only reports made there count boxes.
    step.boxesSeen = QThread::currentThread() == gui ? catcher->count() : -1;
    steps.append(step);
}

QList<Step> tst_ComPort::Steps(const QString &what) const
{
    std::lock_guard<std::mutex> guard(stepLock);
    QList<Step> found;
    for (const Step &step : steps) {
        if (what.isNull() || step.what == what)
            found.append(step);
    }
    return found;
}

void tst_ComPort::ForgetSteps()
{
    std::lock_guard<std::mutex> guard(stepLock);
    steps.clear();
}

void tst_ComPort::init()
{
    gui = QThread::currentThread();
    catcher = std::make_unique<ModalCatcher>();
    window = new MainWindow();
    QCOMPARE(catcher->count(), 1); // the start-up warning
    catcher->clear();
    window->show();

    ComPort *worker = Worker();
    // Direct connections: each records the thread that does the work.
    recorders << connect(
        worker, &ComPort::PortConnectStateSignal, worker,
        [this](bool state, const QString &name) {
            if (state) {
                Record(QStringLiteral("opened"), name.toUtf8());
                std::lock_guard<std::mutex> guard(stepLock);
                opened = true;
            } else {
                Record(QStringLiteral("reported-false"), name.toUtf8());
            }
        },
        Qt::DirectConnection);
    recorders << connect(
        worker, &ComPort::SendDataToDecodeSignal, worker,
        [this](const QByteArray &frame) { Record(QStringLiteral("write"), frame); },
        Qt::DirectConnection);
    recorders << connect(
        worker, &ComPort::RecivePacketSignal, worker,
        [this](const QByteArray &frame) { Record(QStringLiteral("read"), frame); },
        Qt::DirectConnection);
    recorders << connect(
        worker->Port(), &QSerialPort::errorOccurred, worker,
        [this](QSerialPort::SerialPortError error) {
            if (error != QSerialPort::NoError)
                Record(QStringLiteral("error"), QByteArray::number(error));
        },
        Qt::DirectConnection);
    recorders << connect(
        PortThread(), &QThread::started, PortThread(), [this] { ++threadStarts; },
        Qt::DirectConnection);
    // Made before the window's own link, so the call posted from here runs
    // after the window's ConnnectProcessPortSlot.
    recorders << connect(PortThread(), &QThread::started, window, [this] {
        QMetaObject::invokeMethod(
            window, [this] { dataPathReady = true; }, Qt::QueuedConnection);
    });
}

// Every box on the GUI thread; the first opening on the GUI thread too, and
// after it every piece of port work on the worker's thread.
QStringList tst_ComPort::PlacementProblems() const
{
    QStringList problems;
    for (const CaughtBox &box : catcher->boxes()) {
        if (box.widgetThread != gui || box.seenOnThread != gui)
            problems << QStringLiteral("box \"%1\" off the GUI thread").arg(box.title);
    }
    bool first = true;
    for (const Step &step : Steps()) {
        QThread *expected = gui;
        if (step.what == QLatin1String("reported-false"))
            continue; // a close reports from the worker, a failure after its box
        if (step.what == QLatin1String("opened") && first)
            first = false;
        else if (step.afterFirstOpening || step.what == QLatin1String("write") ||
                 step.what == QLatin1String("read") || step.what == QLatin1String("opened"))
            expected = PortThread();
        if (step.thread != expected)
            problems << QStringLiteral("%1 on the wrong thread").arg(step.what);
    }
    return problems;
}

void tst_ComPort::cleanup()
{
    QStringList problems;
    if (window) {
        problems = PlacementProblems();
        for (const QMetaObject::Connection &c : recorders)
            disconnect(c);
        delete window;
    }
    recorders.clear();
    window = nullptr;
    ptys.clear();
    catcher.reset();
    ForgetSteps();
    opened = false;
    threadStarts = 0;
    dataPathReady = false;
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

void tst_ComPort::Offer(const QVector<PortDetails> &ports)
{
    // The source runs where the dialog refreshes; record that thread too.
    Worker()->SettingsDialog()->SetPortSource([this, ports] {
        std::lock_guard<std::mutex> guard(stepLock);
        Step step;
        step.what = QStringLiteral("refresh");
        step.thread = QThread::currentThread();
        steps.append(step);
        return ports;
    });
}

bool tst_ComPort::Choose(const ModalCatcher::Answer &answer)
{
    const int before = catcher->count();
    // The catcher's poll timer does not fire again while one of its answers
    // runs, so a box that a click opens at once (the warning, the error box
    // before the move) would stay unanswered: answer from an event of its own.
    catcher->enqueue([answer](QWidget *box) {
        QPointer<QWidget> dialog(box);
        QTimer::singleShot(0, box, [answer, dialog] {
            if (dialog)
                answer(dialog);
        });
    });
    TestProbe::actionConnect(*window)->trigger();
    if (!catcher->waitForCount(before + 1, Patience))
        return false;
    const CaughtBox &dialog = catcher->boxes().at(before);
    return dialog.className == QLatin1String("SettingsDialogComPort") &&
           dialog.title == QStringLiteral("Подключить COM-порт");
}

// Both wait for the window's state and for the report's own record, which a
// queued report can reach the window ahead of.
void tst_ComPort::ConnectTo(PtyLoopback *far)
{
    QVERIFY(far->isValid());
    const int reports = CountSteps(QStringLiteral("opened"));
    Offer({Entry(far->slavePath())});
    QVERIFY(Choose(ModalCatcher::clickButton(QStringLiteral("Выбрать"))));
    QVERIFY(SpinUntil([&] { return Connected() && CountSteps(QStringLiteral("opened")) > reports; },
                      Patience));
}

void tst_ComPort::Disconnect()
{
    const int reports = CountSteps(QStringLiteral("reported-false"));
    TestProbe::actionDisconnect(*window)->trigger();
    QVERIFY(SpinUntil(
        [&] { return !Connected() && CountSteps(QStringLiteral("reported-false")) > reports; },
        Patience));
}

void tst_ComPort::firstOpening()
{
    PtyLoopback *far = NewPty();
    const QString name = Entry(far->slavePath()).portName;

    // Never opened: everything on the GUI thread, the port thread not started.
    QCOMPARE(Worker()->thread(), gui);
    QCOMPARE(Worker()->Port()->thread(), gui);
    QVERIFY(!PortThread()->isRunning());
    QVERIFY(TestProbe::actionConnect(*window)->isEnabled());
    QVERIFY(!TestProbe::actionDisconnect(*window)->isEnabled());
    QVERIFY(!Connected());
    QVERIFY(Status().isEmpty());

    const QTime from = QTime::currentTime();
    ConnectTo(far);
    const QTime to = QTime::currentTime();

    QVERIFY(!TestProbe::actionConnect(*window)->isEnabled());
    QVERIFY(TestProbe::actionDisconnect(*window)->isEnabled());
    const QString status = Status();
    const QString problem =
        StampProblem(status, QStringLiteral("      COM порт ") + name + ConnectedTail, from, to);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(TestProbe::connectTime(*window), status.left(12));

    // The worker and its port moved; the dialog stayed.
    QCOMPARE(Worker()->thread(), PortThread());
    QCOMPARE(Worker()->Port()->thread(), PortThread());
    QVERIFY(PortThread()->isRunning());
    QCOMPARE(PortThread()->priority(), QThread::TimeCriticalPriority);
    QCOMPARE(Worker()->SettingsDialog()->thread(), gui);
    QCOMPARE(Steps(QStringLiteral("opened")).size(), 1);
    QCOMPARE(Steps(QStringLiteral("opened")).first().data, name.toUtf8());
    for (const Step &refresh : Steps(QStringLiteral("refresh")))
        QCOMPARE(refresh.thread, gui);

    // The line as the worker set it up, read where the port lives.
    bool open = false;
    QIODevice::OpenMode mode;
    qint32 inRate = 0, outRate = 0;
    QSerialPort::DataBits dataBits{};
    QSerialPort::Parity parity{};
    QSerialPort::StopBits stopBits{};
    QSerialPort::FlowControl flow{};
    qint64 readBuffer = 0;
    OnPortThread([&](QSerialPort *port) {
        open = port->isOpen();
        mode = port->openMode();
        inRate = port->baudRate(QSerialPort::Input);
        outRate = port->baudRate(QSerialPort::Output);
        dataBits = port->dataBits();
        parity = port->parity();
        stopBits = port->stopBits();
        flow = port->flowControl();
        readBuffer = port->readBufferSize();
    });
    QVERIFY(open);
    QVERIFY((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite);
    QCOMPARE(inRate, 115200);
    QCOMPARE(outRate, 115200);
    QCOMPARE(dataBits, QSerialPort::Data8);
    QCOMPARE(parity, QSerialPort::NoParity);
    QCOMPARE(stopBits, QSerialPort::OneStop);
    QCOMPARE(flow, QSerialPort::NoFlowControl);
    QCOMPARE(readBuffer, qint64(32));

    // The check's blocks go out and come back through the window.
    QVERIFY(WaitForDataPath());
    StartCheck();
    QVERIFY(SpinUntil([this] { return TestProbe::blocksReceived(*window) >= 3; }, Patience));
    StopCheck();
    QCOMPARE(threadStarts.load(), 1);
}

void tst_ComPort::payloadFraming_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");

    // Frames worked out independently: CRC-16/MODBUS over marker, length and
    // payload, high byte first.
    QTest::newRow("test block") << QByteArray::fromHex(
                                       "7755a956a659a55a9a6599669569aa6a9655a956a659a55a9a9955")
                                << QByteArray::fromHex("aa55207755a956a659a55a9a6599669569aa6a96"
                                                       "55a956a659a55a9a995568e7");
    QTest::newRow("command byte only")
        << QByteArray::fromHex("77") << QByteArray::fromHex("aa5506776a72");
    QTest::newRow("marker inside")
        << QByteArray::fromHex("77aa5506aa55") << QByteArray::fromHex("aa550b77aa5506aa5559ae");
    QByteArray counting(1, char(0x77));
    for (int k = 0; k < 31; ++k)
        counting.append(char(k));
    QTest::newRow("longer than one read")
        << counting
        << QByteArray::fromHex(
               "aa552577000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e"
               "384a");
    QByteArray largest(1, char(0x77));
    for (int k = 0; k < 249; ++k)
        largest.append(char((k * 7) & 0xFF));
    QTest::newRow("largest payload")
        << largest << QByteArray::fromHex("aa55ff") + largest + QByteArray::fromHex("e21d");
}

void tst_ComPort::payloadFraming()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);

    PtyLoopback *far = NewPty();
    ConnectTo(far);
    QVERIFY(WaitForDataPath());

    emit window->SendDataToSerialPortSignal(payload);
    QVERIFY(far->waitForFrames(1, Patience));
    QCOMPARE(far->frames().first().toHex(), frame.toHex());
    QVERIFY(far->strayBytes().isEmpty());
    // The echo is cut out of the stream as one frame.
    QVERIFY(SpinUntil([this] { return CountSteps(QStringLiteral("read")) >= 1; }, Patience));
    QCOMPARE(Steps(QStringLiteral("read")).first().data.toHex(), frame.toHex());
    QCOMPARE(Steps(QStringLiteral("write")).first().data.toHex(), frame.toHex());

    // Written and handed on once each.
    SpinFor(200);
    QCOMPARE(far->frameCount(), 1);
    QCOMPARE(CountSteps(QStringLiteral("write")), 1);
    QCOMPARE(CountSteps(QStringLiteral("read")), 1);
}

void tst_ComPort::closeAndReopen()
{
    PtyLoopback *far = NewPty();
    const QString name = Entry(far->slavePath()).portName;
    ConnectTo(far);
    QVERIFY(WaitForDataPath());

    // A short check leaves the progress bar showing a value.
    StartCheck();
    QVERIFY(SpinUntil([this] { return TestProbe::blocksReceived(*window) >= 3; }, Patience));
    StopCheck();
    QProgressBar *progress = TestProbe::progressBar(*window);
    QVERIFY(progress->isVisible());
    QVERIFY(progress->value() > 0);

    QTime from = QTime::currentTime();
    Disconnect();
    QTime to = QTime::currentTime();
    QString problem = StampProblem(
        Status(), QStringLiteral("      COM порт ") + name + QStringLiteral(" отключен."), from,
        to);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(TestProbe::actionConnect(*window)->isEnabled());
    QVERIFY(!TestProbe::actionDisconnect(*window)->isEnabled());
    QVERIFY(progress->isHidden());
    QCOMPARE(progress->value(), progress->minimum() - 1); // reset
    QCOMPARE(TestProbe::progressValue(*window), quint8(0));
    // Closed, nameless, and the thread idles on.
    bool open = true;
    QString portName = QStringLiteral("unread");
    OnPortThread([&](QSerialPort *port) {
        open = port->isOpen();
        portName = port->portName();
    });
    QVERIFY(!open);
    QVERIFY(portName.isEmpty());
    QCOMPARE(Steps(QStringLiteral("reported-false")).last().thread, PortThread());
    QVERIFY(PortThread()->isRunning());
    QCOMPARE(Worker()->thread(), PortThread());

    // Again: a fresh connected text, the same thread, the first data path.
    from = QTime::currentTime();
    ConnectTo(far);
    to = QTime::currentTime();
    problem =
        StampProblem(Status(), QStringLiteral("      COM порт ") + name + ConnectedTail, from, to);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(!TestProbe::actionConnect(*window)->isEnabled());
    QVERIFY(TestProbe::actionDisconnect(*window)->isEnabled());
    SpinFor(100);
    QCOMPARE(threadStarts.load(), 1);
    QCOMPARE(Steps(QStringLiteral("opened")).size(), 2);

    const int framesBefore = far->frameCount();
    const QByteArray payload = QByteArray::fromHex("77010203");
    emit window->SendDataToSerialPortSignal(payload);
    QVERIFY(far->waitForFrames(framesBefore + 1, Patience));
    SpinFor(200);
    QCOMPARE(far->frameCount(), framesBefore + 1); // the data path is connected once

    const quint64 received = TestProbe::blocksReceived(*window);
    StartCheck();
    QVERIFY(
        SpinUntil([&] { return TestProbe::blocksReceived(*window) >= received + 3; }, Patience));
    StopCheck();
}

void tst_ComPort::failingOpening_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("afterMove");
    QTest::addColumn<int>("attempts");

    QTest::newRow("missing device, first attempt") << "missing" << false << 1;
    QTest::newRow("missing device, second attempt") << "missing" << false << 2;
    QTest::newRow("busy pseudo-terminal") << "busy" << false << 1;
    QTest::newRow("missing device after the worker moved") << "missing" << true << 1;
}

void tst_ComPort::failingOpening()
{
    QFETCH(QString, cause);
    QFETCH(bool, afterMove);
    QFETCH(int, attempts);

    if (afterMove) {
        ConnectTo(NewPty());
        Disconnect();
        catcher->clear();
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString location = dir.filePath(QStringLiteral("ttyGone"));
    QSerialPort holder;
    if (cause == QLatin1String("busy")) {
        location = NewPty()->slavePath();
        holder.setPortName(location);
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
    }
    // What Qt itself says about opening this port now.
    QSerialPort probe;
    probe.setPortName(location);
    QVERIFY(!probe.open(QIODevice::ReadWrite));
    const QString errorText = probe.errorString();
    const QString failedName = probe.portName();
    qInfo("%s: \"%s\"", qPrintable(cause), qPrintable(errorText));

    Offer({Entry(location)});
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const int before = catcher->count();
        const int reports = CountSteps(QStringLiteral("reported-false"));
        const QTime from = QTime::currentTime();
        QVERIFY(Choose(ModalCatcher::clickButton(QStringLiteral("Выбрать"))));
        QVERIFY(catcher->waitForCount(before + 2, Patience));
        QVERIFY(SpinUntil([&] { return CountSteps(QStringLiteral("reported-false")) > reports; },
                          Patience));
        SpinFor(50);
        const QTime to = QTime::currentTime();

        const CaughtBox &box = catcher->boxes().at(before + 1);
        QCOMPARE(box.className, QStringLiteral("QMessageBox"));
        QCOMPARE(box.title, QStringLiteral("Ошибка!"));
        QCOMPARE(box.text, errorText);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.standardButtons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(!box.hasParent);
        // The report follows the box, once, and names the port that failed.
        const QList<Step> failed = Steps(QStringLiteral("reported-false"));
        QCOMPARE(failed.size(), reports + 1);
        QCOMPARE(failed.last().boxesSeen, before + 2);
        QCOMPARE(failed.last().data, failedName.toUtf8());

        // The disconnected text names the port of the report before.
        const QString previous = attempt == 1 ? QString() : failedName;
        const QString problem = StampProblem(
            Status(), QStringLiteral("      COM порт ") + previous + QStringLiteral(" отключен."),
            from, to);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(!Connected());
        QVERIFY(TestProbe::actionConnect(*window)->isEnabled());
        QVERIFY(!TestProbe::actionDisconnect(*window)->isEnabled());
    }
    QCOMPARE(CountSteps(QStringLiteral("opened")), afterMove ? 1 : 0);
    QCOMPARE(PortThread()->isRunning(), afterMove);
    QCOMPARE(Worker()->thread(), afterMove ? PortThread() : gui);
    // The failed open itself ran where the port lives.
    const QList<Step> errors = Steps(QStringLiteral("error"));
    QVERIFY(!errors.isEmpty());
    QCOMPARE(errors.last().thread, afterMove ? PortThread() : gui);
}

Q_DECLARE_METATYPE(ModalCatcher::Answer)

void tst_ComPort::nothingOpened_data()
{
    QTest::addColumn<ModalCatcher::Answer>("answer");
    QTest::addColumn<bool>("emptyList");
    QTest::addColumn<bool>("afterMove");

    for (bool afterMove : {false, true}) {
        const char *when = afterMove ? ", after the move" : "";
        QTest::addRow("Отмена%s", when)
            << ModalCatcher::clickButton(QStringLiteral("Отмена")) << false << afterMove;
        QTest::addRow("Esc%s", when) << ModalCatcher::pressEscape() << false << afterMove;
        QTest::addRow("close control%s", when) << ModalCatcher::closeWindow() << false << afterMove;
        QTest::addRow("Выбрать on an empty list%s", when)
            << ModalCatcher::clickButton(QStringLiteral("Выбрать")) << true << afterMove;
    }
}

void tst_ComPort::nothingOpened()
{
    QFETCH(ModalCatcher::Answer, answer);
    QFETCH(bool, emptyList);
    QFETCH(bool, afterMove);

    if (afterMove) {
        ConnectTo(NewPty());
        Disconnect();
    }
    catcher->clear();
    ForgetSteps();
    const QString status = Status();

    // A port that would open, unless the list is empty.
    PtyLoopback *far = NewPty();
    Offer(emptyList ? QVector<PortDetails>() : QVector<PortDetails>{Entry(far->slavePath())});
    QVERIFY(Choose(answer));
    if (emptyList) {
        QVERIFY(catcher->waitForCount(2, Patience));
        const CaughtBox &box = catcher->boxes().at(1);
        QCOMPARE(box.className, QStringLiteral("QMessageBox"));
        QCOMPARE(box.title, QStringLiteral("Предупреждение"));
        QCOMPARE(box.text, QStringLiteral("COM-порт не подключен"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.standardButtons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(!box.hasParent);
    }
    // Let anything the worker might still do arrive.
    if (afterMove)
        QMetaObject::invokeMethod(
            Worker(), [] {}, Qt::BlockingQueuedConnection);
    SpinFor(300);

    QCOMPARE(catcher->count(), emptyList ? 2 : 1);
    const QList<Step> done = Steps();
    QCOMPARE(done.size(), 1); // only the refresh, on the GUI thread
    QCOMPARE(done.first().what, QStringLiteral("refresh"));
    QCOMPARE(done.first().thread, gui);
    QCOMPARE(Status(), status);
    QVERIFY(!Connected());
    QVERIFY(TestProbe::actionConnect(*window)->isEnabled());
    QVERIFY(!TestProbe::actionDisconnect(*window)->isEnabled());
    bool open = true;
    OnPortThread([&](QSerialPort *port) { open = port->isOpen(); });
    QVERIFY(!open);
    QCOMPARE(PortThread()->isRunning(), afterMove);
}

void tst_ComPort::disconnectWhileClosed_data()
{
    QTest::addColumn<bool>("afterMove");
    QTest::newRow("never opened") << false;
    QTest::newRow("opened and closed before") << true;
}

void tst_ComPort::disconnectWhileClosed()
{
    QFETCH(bool, afterMove);

    if (afterMove) {
        ConnectTo(NewPty());
        Disconnect();
    }
    catcher->clear();
    ForgetSteps();
    const QString status = Status();

    // The menu entry is greyed out; its signal still reaches the worker.
    QAction *action = TestProbe::actionDisconnect(*window);
    QVERIFY(!action->isEnabled());
    emit action->triggered(false);
    if (afterMove)
        QMetaObject::invokeMethod(
            Worker(), [] {}, Qt::BlockingQueuedConnection);
    SpinFor(200);

    QCOMPARE(catcher->count(), 0);
    QCOMPARE(Steps().size(), 0);
    QCOMPARE(Status(), status);
    QVERIFY(TestProbe::actionConnect(*window)->isEnabled());
    QVERIFY(!action->isEnabled());
    QCOMPARE(Worker()->thread(), afterMove ? PortThread() : gui);
}

void tst_ComPort::vanishingPort()
{
    PtyLoopback *far = NewPty();
    const QString name = Entry(far->slavePath()).portName;
    // Echo like the jumper until told to keep the replies.
    const auto withhold = std::make_shared<std::atomic<bool>>(false);
    far->setResponder([withhold](int, const QByteArray &frame) {
        return *withhold ? PtyLoopback::Reply() : PtyLoopback::echo(frame);
    });
    ConnectTo(far);
    QVERIFY(WaitForDataPath());
    StartCheck();
    QVERIFY(SpinUntil([this] { return TestProbe::blocksReceived(*window) >= 3; }, Patience));

    // The device goes while the check waits for a reply, so nothing is
    // written to it any more: only the read side can notice.
    *withhold = true;
    const int frames = far->frameCount();
    QVERIFY(far->waitForFrames(frames + 1, Patience));
    const int boxes = catcher->count();
    QElapsedTimer clock;
    clock.start();
    far->closeMaster();

    qint64 closedAfter = -1;
    qint64 reportedAfter = -1;
    SpinUntil(
        [&] {
            if (closedAfter < 0 && !Connected())
                closedAfter = clock.elapsed();
            if (reportedAfter < 0 && catcher->count() > boxes)
                reportedAfter = clock.elapsed();
            return closedAfter >= 0 && reportedAfter >= 0;
        },
        Patience);
    const bool closed = closedAfter >= 0;
    const bool reported = reportedAfter >= 0;
    qInfo("closed after %lld ms, no-reply report after %lld ms (-1: not within %d ms)", closedAfter,
          reportedAfter, Patience);

    // Idle afterwards: nothing left spinning on the dead device.
    SpinFor(300);
    QEventLoop idle;
    QTimer::singleShot(1000, &idle, &QEventLoop::quit);
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = CpuSeconds();
    idle.exec();
    const double share = (CpuSeconds() - cpuBefore) / (wall.elapsed() / 1000.0);
    qInfo("CPU over %lld ms of idle event loop: %.1f %% of one core", wall.elapsed(),
          share * 100.0);

    // Reported closed, as if the operator had disconnected it.
    QVERIFY2(closed, "the vanished port is still reported open");
    QCOMPARE(Status().mid(12),
             QStringLiteral("      COM порт ") + name + QStringLiteral(" отключен."));
    QVERIFY(TestProbe::actionConnect(*window)->isEnabled());
    QVERIFY(!TestProbe::actionDisconnect(*window)->isEnabled());
    // The check ended through its reply time-out.
    QVERIFY(reported);
    const CaughtBox &box = catcher->boxes().at(boxes);
    QCOMPARE(box.title, QStringLiteral("Ошибка!"));
    QCOMPARE(box.text, QStringLiteral("Не приняты данные из COM порта! "));
    QCOMPARE(catcher->count(), boxes + 1);
    QVERIFY2(share < 0.30, qPrintable(QStringLiteral("%1 % of one core").arg(share * 100.0)));

    // A fresh device serves again.
    PtyLoopback *fresh = NewPty();
    ConnectTo(fresh);
    QCOMPARE(Status().mid(12), QStringLiteral("      COM порт ") +
                                   Entry(fresh->slavePath()).portName + ConnectedTail);
    const quint64 received = TestProbe::blocksReceived(*window);
    StartCheck();
    QVERIFY(
        SpinUntil([&] { return TestProbe::blocksReceived(*window) >= received + 3; }, Patience));
    QVERIFY(fresh->frameCount() >= 3);
    StopCheck();
}

void tst_ComPort::exitWithStuckLine()
{
    // The far end takes one frame and then reads nothing more until released.
    std::atomic<bool> release{false};
    PtyLoopback far;
    struct Releaser
    {
        std::atomic<bool> &flag;
        ~Releaser() { flag = true; }
    } releaser{release};
    far.setResponder([&release](int, const QByteArray &) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return PtyLoopback::Reply();
    });
    ConnectTo(&far);
    QVERIFY(WaitForDataPath());

    // Write until the line takes no more: the port keeps bytes it could not pass on.
    QByteArray payload(250, 'x');
    payload[0] = char(0x77);
    qint64 pending = 0;
    for (int k = 0; k < 2000 && pending == 0; ++k) {
        const int writes = CountSteps(QStringLiteral("write"));
        emit window->SendDataToSerialPortSignal(payload);
        QVERIFY2(SpinUntil([&] { return CountSteps(QStringLiteral("write")) > writes; }, Patience),
                 "a write to the filling line did not return");
        OnPortThread([&](QSerialPort *port) { pending = port->bytesToWrite(); });
    }
    QVERIFY2(pending > 0, "the line never filled up");

    // One more write now waits on the full line while the window goes.
    emit window->SendDataToSerialPortSignal(payload);
    SpinFor(50);
    const QStringList problems = PlacementProblems();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
    QElapsedTimer clock;
    clock.start();
    {
        Watchdog watchdog(60, "destroying the window with a stuck line");
        for (const QMetaObject::Connection &c : recorders)
            disconnect(c);
        delete window;
        window = nullptr;
    }
    const qint64 took = clock.elapsed();
    qInfo("window destroyed in %lld ms", took);
    QVERIFY2(took < 5000, qPrintable(QStringLiteral("took %1 ms").arg(took)));
}

QTEST_MAIN(tst_ComPort)
#include "tst_ComPort.moc"
