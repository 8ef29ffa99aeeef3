// Hostile far ends, through the real window, state machine, worker and port
// thread: the far end of a pseudo-terminal sends noise, a stray byte, lengths
// that cannot be, a stale copy of a reply, a reply too late, or vanishes in the
// middle of a check. Each check must end with the report the program's rules
// give (or go on), leave no core busy once the machine has stopped, and let the
// operator stop, disconnect, reconnect and check again.

#include "ModalCatcher.h"
#include "ProcessStats.h"
#include "PtyLoopback.h"
#include "Spin.h"
#include "TestProbe.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QtTest>

#include <atomic>
#include <memory>
#include <random>

namespace {

// Generous: two cores, shared with other builds and tests.
constexpr int Patience = 20000;
// The fourth block meets the hostile far end; three good ones go first.
constexpr int HostileIndex = 3;
// Idle, with the machine's clock parked, the program takes 1 to 3 % of a core
// (the test's own pollers included, sanitizers too); a spinning thread takes a
// whole core, and still over 8 % of one with a dozen processes on two cores.
constexpr double IdleCpuShare = 0.05;

const QString NoReply = QStringLiteral("Не приняты данные из COM порта! ");
const QString ContentFault =
    QStringLiteral("Принятые из COM порта данные<br>не соответствуют переданным! ");

enum class Hostile { Noise, StrayByte, Length, StaleCopy, Late, Vanishes };

// One pseudo-terminal far end, the window that checks it and the catcher of
// the window's boxes.
struct Rig
{
    std::unique_ptr<PtyLoopback> far = std::make_unique<PtyLoopback>();
    ModalCatcher catcher; // before the window: its constructor shows a box
    std::unique_ptr<MainWindow> window;

    Rig()
    {
        window = std::make_unique<MainWindow>();
        TestProbe::comPort(w())->SettingsDialog()->SetPortSource(far->portSource());
    }

    MainWindow &w() { return *window; }
    qint64 sent() { return TestProbe::blocksSent(w()); }
    qint64 received() { return static_cast<qint64>(TestProbe::blocksReceived(w())); }
    bool connected() { return TestProbe::portConnected(w()); }
    bool running() { return TestProbe::stateMachine(w())->IsRunning(); }
    void Start() { QTest::mousePress(TestProbe::buttonStart(w()), Qt::LeftButton); }
    void Stop() { QTest::mousePress(TestProbe::buttonStop(w()), Qt::LeftButton); }

    // A new device in place of one that vanished.
    void NewFarEnd()
    {
        far = std::make_unique<PtyLoopback>();
        TestProbe::comPort(w())->SettingsDialog()->SetPortSource(far->portSource());
    }

    bool Connect()
    {
        catcher.enqueue(ModalCatcher::clickButton(QStringLiteral("Выбрать")));
        TestProbe::actionConnect(w())->trigger();
        QThread *portThread = TestProbe::portThread(w());
        if (!SpinUntil([&] { return connected() && portThread->isRunning(); }, Patience))
            return false;
        // Once the port thread has run a call, its start has been announced and
        // the window's data-path hook waits in this thread's queue.
        QMetaObject::invokeMethod(
            TestProbe::comPort(w()), [] {}, Qt::BlockingQueuedConnection);
        SpinFor(50);
        return true;
    }

    bool Disconnect()
    {
        TestProbe::actionDisconnect(w())->trigger();
        return SpinUntil([this] { return !connected(); }, Patience);
    }

    bool BoxShown(int n) { return catcher.waitForCount(n, Patience); }
};

// Noise of even length that holds no 0xAA, so no start marker can hide in it.
QByteArray Noise(std::mt19937 &random)
{
    std::uniform_int_distribution<int> pairs(1, 20);
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray noise;
    for (int n = 2 * pairs(random); noise.size() < n;) {
        const int value = byte(random);
        if (value != 0xAA)
            noise.append(static_cast<char>(value));
    }
    return noise;
}

PtyLoopback::Responder HostileResponder(Hostile hostile, int length,
                                        std::shared_ptr<std::atomic<bool>> reached)
{
    // The far end copies its responder for every frame, so state lives here.
    auto random = std::make_shared<std::mt19937>(20240531u);
    auto previous = std::make_shared<QByteArray>();
    return [=](int index, const QByteArray &frame) {
        PtyLoopback::Reply reply;
        reply.chunks << frame;
        const QByteArray last = *previous;
        *previous = frame;
        if (hostile == Hostile::Noise) {
            reply.chunks.prepend(Noise(*random));
            reply.gapMs = 2;
            return reply;
        }
        if (index != HostileIndex)
            return reply;
        *reached = true;
        switch (hostile) {
        case Hostile::Noise:
            break;
        case Hostile::StrayByte:
            reply.chunks.prepend(QByteArray(1, '\0'));
            break;
        case Hostile::Length:
            reply.chunks.first()[2] = static_cast<char>(length);
            break;
        case Hostile::StaleCopy:
            // The reply to the block before, once more, well ahead of this one.
            reply.chunks.prepend(last);
            reply.gapMs = 300;
            break;
        case Hostile::Late:
            reply.delayMs = 2600;
            break;
        case Hostile::Vanishes:
            reply.chunks.clear();
            break;
        }
        return reply;
    };
}

} // namespace

Q_DECLARE_METATYPE(Hostile)

class HostileTest : public QObject
{
    Q_OBJECT

private slots:
    void hostileFarEnd_data();
    void hostileFarEnd();
};

void HostileTest::hostileFarEnd_data()
{
    QTest::addColumn<Hostile>("hostile");
    QTest::addColumn<int>("length");         // Length only: the reply's length byte
    QTest::addColumn<QString>("report");     // the box that ends the check; empty: goes on
    QTest::addColumn<bool>("outOfStep");     // the next check misses its reply as well
    QTest::addColumn<QByteArray>("realign"); // what the line must send to end that

    // Noise in pairs is dropped ahead of the marker: every reply is judged good.
    QTest::newRow("noise ahead of every reply")
        << Hostile::Noise << 0 << QString() << false << QByteArray();
    // Bytes go in pairs, so the marker behind one stray byte is never found; the
    // odd count stays in the buffer, across the reconnection, until one more
    // byte comes.
    QTest::newRow("one stray byte ahead of a reply")
        << Hostile::StrayByte << 0 << NoReply << true << QByteArray(1, '\0');
    // A marker whose length cannot be a frame is dropped like noise, and the
    // rest of the reply after it: nothing is judged.
    QTest::newRow("length byte 0") << Hostile::Length << 0 << NoReply << false << QByteArray();
    QTest::newRow("length byte 5") << Hostile::Length << 5 << NoReply << false << QByteArray();
    // The reader waits for 255 bytes and counts the next reply into them; the
    // rest of those 255 bytes completes the bogus frame, judged while stopped.
    QTest::newRow("length byte 0xFF")
        << Hostile::Length << 0xFF << NoReply << true << QByteArray(255 - 2 * 32, '\0');
    // A good frame whose data are the block before: the content verdict.
    QTest::newRow("previous reply echoed again")
        << Hostile::StaleCopy << 0 << ContentFault << false << QByteArray();
    // The reply timer runs out at 2000 ms; the reply at 2600 ms finds the
    // machine stopped outside its waiting state and posts nothing.
    QTest::newRow("reply 2.6 s late") << Hostile::Late << 0 << NoReply << false << QByteArray();
    // No reply can come any more: the reply timer ends the check.
    QTest::newRow("far end closed mid-check")
        << Hostile::Vanishes << 0 << NoReply << false << QByteArray();
}

void HostileTest::hostileFarEnd()
{
    QFETCH(Hostile, hostile);
    QFETCH(int, length);
    QFETCH(QString, report);
    QFETCH(bool, outOfStep);
    QFETCH(QByteArray, realign);

    Rig rig;
    QVERIFY(rig.far->isValid());
    QCOMPARE(rig.catcher.count(), 1); // the start-up warning
    QVERIFY(rig.Connect());
    rig.catcher.clear();

    auto reached = std::make_shared<std::atomic<bool>>(false);
    rig.far->setResponder(HostileResponder(hostile, length, reached));
    QElapsedTimer clock;
    clock.start();
    rig.Start();

    if (hostile == Hostile::Vanishes) {
        QVERIFY(SpinUntil([&] { return reached->load(); }, Patience));
        rig.far->closeMaster();
    }

    if (report.isEmpty()) {
        QVERIFY(SpinUntil([&] { return rig.received() >= 40; }, Patience));
        QCOMPARE(rig.catcher.count(), 0);
        QVERIFY(rig.running());
        rig.Stop();
    } else {
        QVERIFY(rig.BoxShown(1));
        QCOMPARE(rig.catcher.boxes().first().text, report);
        if (hostile == Hostile::Late) {
            // Let the late reply arrive and be judged.
            SpinUntil([&] { return clock.elapsed() > 2600 + 1000; }, Patience);
        }
        SpinFor(300);
        // The check stopped at the block that met the far end, and stays stopped.
        QCOMPARE(rig.catcher.count(), 1);
        QCOMPARE(rig.sent(), HostileIndex + 1);
        QCOMPARE(rig.received(), HostileIndex);
        QCOMPARE(rig.far->frameCount(), HostileIndex + 1);
        QVERIFY(!TestProbe::buttonStop(rig.w())->isEnabled());
    }
    QVERIFY(!rig.running());

    // Idle: the machine is stopped, so nothing of the program should run.
    SpinFor(100);
    QEventLoop idle;
    QElapsedTimer wall;
    const double cpuBefore = CpuSeconds();
    wall.start();
    QTimer::singleShot(1000, &idle, &QEventLoop::quit);
    idle.exec();
    const double cpuMs = (CpuSeconds() - cpuBefore) * 1000;
    const qint64 wallMs = wall.elapsed();
    qInfo("idle after the case: %.1f ms CPU in %lld ms", cpuMs, wallMs);
    QVERIFY2(cpuMs < IdleCpuShare * wallMs,
             qPrintable(QStringLiteral("%1 ms CPU in %2 ms").arg(cpuMs).arg(wallMs)));
    QCOMPARE(rig.catcher.count(), report.isEmpty() ? 0 : 1);

    // The operator carries on: disconnect, reconnect, check again.
    if (rig.connected())
        QVERIFY(rig.Disconnect());
    if (hostile == Hostile::Vanishes)
        rig.NewFarEnd();
    QVERIFY(rig.Connect());
    rig.catcher.clear();
    rig.far->setResponder([](int, const QByteArray &frame) { return PtyLoopback::echo(frame); });

    if (outOfStep) {
        const int framesBefore = rig.far->frameCount();
        const qint64 receivedBefore = rig.received();
        rig.Start();
        QVERIFY(rig.BoxShown(1));
        QCOMPARE(rig.catcher.boxes().first().text, NoReply);
        QCOMPARE(rig.far->frameCount(), framesBefore + 1);
        QCOMPARE(rig.received(), receivedBefore);
        rig.catcher.clear();
    }
    if (!realign.isEmpty()) {
        rig.far->writeRaw(realign);
        SpinFor(1000);
    }

    const qint64 receivedBefore = rig.received();
    QVERIFY(TestProbe::buttonStart(rig.w())->isEnabled());
    rig.Start();
    QVERIFY(SpinUntil([&] { return rig.received() >= receivedBefore + 20; }, Patience));
    QVERIFY(rig.running());
    rig.Stop();
    QCOMPARE(rig.catcher.count(), 0);
}

QTEST_MAIN(HostileTest)
#include "tst_Hostile.moc"
