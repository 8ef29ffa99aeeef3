// Destroying the main window ends every thread it started and releases the
// worker, its port and its dialog, whichever way the program got there.

#include "ModalCatcher.h"
#include "ProcessStats.h"
#include "ProgramStart.h"
#include "PtyLoopback.h"
#include "Spin.h"
#include "TestProbe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QSerialPort>
#include <QtTest>

namespace {

enum class Ending { NeverConnected, Open, OpenedAndClosed, CheckRunning };

// A joined QThread may still be leaving the kernel for a moment; wait for it
// without running the event loop, which could release objects on our behalf.
bool ThreadsBackTo(int baseline, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (ThreadCount() != baseline) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// Far beyond any wait the destructor has, but a hang still fails here rather
// than at the suite's time-out. Also holds under valgrind.
constexpr int DestroyLimitMs = 30000;
constexpr int WaitMs = 30000;

} // namespace

Q_DECLARE_METATYPE(Ending)

class tst_Shutdown : public QObject
{
    Q_OBJECT

public:
    // The program's own event loop, as its main() chooses it.
    static void initMain() { ProgramStart::ChooseEventLoop(); }

private slots:
    void destruction_data();
    void destruction();

private:
    bool Connect(MainWindow &w, ModalCatcher &catcher, const PtyLoopback &far);
};

// Chooses the pseudo-terminal in the port dialog, the way the operator does.
bool tst_Shutdown::Connect(MainWindow &w, ModalCatcher &catcher, const PtyLoopback &far)
{
    ComPort *worker = TestProbe::comPort(w);
    worker->SettingsDialog()->SetPortSource(far.portSource());
    catcher.enqueue(ModalCatcher::clickButton(QStringLiteral("Выбрать")));
    TestProbe::actionConnect(w)->trigger();
    QThread *portThread = TestProbe::portThread(w);
    if (!SpinUntil([&] { return TestProbe::portConnected(w) && portThread->isRunning(); }, WaitMs))
        return false;
    if (worker->thread() != portThread || worker->Port()->thread() != portThread)
        return false;
    // The worker's loop runs only after the thread announced its start, so once
    // this call returns the window's data-path hook is queued here.
    QMetaObject::invokeMethod(
        worker, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents(&w, QEvent::MetaCall);
    return worker->Port()->isOpen();
}

void tst_Shutdown::destruction_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("workerEndsOnPortThread");

    QTest::newRow("never connected") << Ending::NeverConnected << false;
    QTest::newRow("port open") << Ending::Open << true;
    QTest::newRow("port opened and closed") << Ending::OpenedAndClosed << true;
    QTest::newRow("check running") << Ending::CheckRunning << true;
}

void tst_Shutdown::destruction()
{
    QFETCH(Ending, ending);
    QFETCH(bool, workerEndsOnPortThread);

    PtyLoopback far;
    QVERIFY(far.isValid());
    QThread *const guiThread = QThread::currentThread();
    const int baseline = ThreadCount();

    ModalCatcher catcher;
    auto *w = new MainWindow;

    QPointer<ComPort> worker = TestProbe::comPort(*w);
    QPointer<SettingsDialogComPort> dialog = worker->SettingsDialog();
    QPointer<QSerialPort> port = worker->Port();
    QPointer<QThread> portThread = TestProbe::portThread(*w);
    QPointer<QThread> machineThread = TestProbe::stateMachine(*w)->WorkThread();
    QThread *const portThreadRaw = portThread.data();

    QThread *dialogGoneOn = nullptr;
    QThread *finishedOn = nullptr;
    connect(
        dialog.data(), &QObject::destroyed, dialog.data(),
        [&dialogGoneOn] { dialogGoneOn = QThread::currentThread(); }, Qt::DirectConnection);
    connect(
        worker.data(), &ComPort::finishedPort, worker.data(),
        [&finishedOn] { finishedOn = QThread::currentThread(); }, Qt::DirectConnection);

    if (ending != Ending::NeverConnected)
        QVERIFY(Connect(*w, catcher, far));
    if (ending == Ending::OpenedAndClosed) {
        TestProbe::actionDisconnect(*w)->trigger();
        QVERIFY(SpinUntil([&] { return !TestProbe::portConnected(*w); }, WaitMs));
        QVERIFY(SpinUntil([&] { return !port->isOpen(); }, WaitMs));
    }
    if (ending == Ending::CheckRunning) {
        QTest::mousePress(TestProbe::buttonStart(*w), Qt::LeftButton);
        QVERIFY(SpinUntil([&] { return TestProbe::blocksReceived(*w) >= 3; }, WaitMs));
        QVERIFY(TestProbe::stateMachine(*w)->IsRunning());
    }
    // The start-up warning only, plus the port dialog when connecting: no error.
    QCOMPARE(catcher.count(), ending == Ending::NeverConnected ? 1 : 2);

    QElapsedTimer clock;
    clock.start();
    delete w;
    const qint64 took = clock.elapsed();
    QVERIFY2(took < DestroyLimitMs, qPrintable(QString::number(took)));

    // Checked before the event loop runs again: main has no loop left to run.
    QVERIFY(worker.isNull());
    QVERIFY(port.isNull());
    QVERIFY(dialog.isNull());
    QVERIFY(portThread.isNull());
    QVERIFY(machineThread.isNull());
    QCOMPARE(dialogGoneOn, guiThread);
    QCOMPARE(finishedOn, workerEndsOnPortThread ? portThreadRaw : guiThread);
    QVERIFY2(
        ThreadsBackTo(baseline, WaitMs),
        qPrintable(
            QStringLiteral("%1 threads, %2 before the window").arg(ThreadCount()).arg(baseline)));
}

QTEST_MAIN(tst_Shutdown)
#include "tst_Shutdown.moc"
