// Hostile far ends, through the real window, state machine, worker and port
// thread: the far end of a pseudo-terminal sends noise, a stray byte, lengths
// that cannot be, a stale copy of a reply, a reply too late, or vanishes in the
// middle of a check. Each check must end with the report the program's rules
// give (or go on), leave no core busy once the machine has stopped, and leave
// nothing behind: the next check, on the same opening or after a reconnection,
// runs good blocks. Bytes the far end sent while the port was closed are never
// taken for a reply.

#include "Frame.h"
#include "ModalCatcher.h"
#include "ProcessStats.h"
#include "ProgramStart.h"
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
// How the operator goes on after the hostile check.
enum class Recovery { StartAgain, Reconnect };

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

    // Starts a check on the open port and stops it after blocks good replies.
    // Empty when that happened with no box, else what went wrong.
    QString GoodBlocks(int blocks)
    {
        catcher.clear();
        if (!TestProbe::buttonStart(w())->isEnabled())
            return QStringLiteral("the Start button is disabled");
        const qint64 before = received();
        Start();
        // A box ends the wait at once: no need to sit out the patience.
        SpinUntil([&] { return received() >= before + blocks || catcher.count() > 0; }, Patience);
        const qint64 good = received() - before;
        const bool wasRunning = running();
        Stop();
        // The reply in flight at the stop lands before anything else happens.
        SpinFor(200);
        if (catcher.count() > 0)
            return QStringLiteral("box \"%1\" after %2 good blocks")
                .arg(catcher.boxes().first().text)
                .arg(good);
        if (good < blocks || !wasRunning)
            return QStringLiteral("%1 good blocks of %2, machine running: %3")
                .arg(good)
                .arg(blocks)
                .arg(wasRunning);
        return QString();
    }

    // Bytes the reader holds that no frame has taken yet, its own and the
    // port's, read on the port thread.
    int ReaderHolds()
    {
        ComPort *port = TestProbe::comPort(w());
        int held = -1;
        QMetaObject::invokeMethod(
            port,
            [&] {
                held = TestProbe::receiveBuffer(*port).size() +
                       static_cast<int>(port->Port()->bytesAvailable());
            },
            Qt::BlockingQueuedConnection);
        return held;
    }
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
Q_DECLARE_METATYPE(Recovery)

class tst_Hostile : public QObject
{
    Q_OBJECT

public:
    // The program's own event loop, as its main() chooses it.
    static void initMain() { ProgramStart::ChooseEventLoop(); }

private slots:
    void hostileFarEnd_data();
    void hostileFarEnd();
    void staleInputBeforeOpening_data();
    void staleInputBeforeOpening();
};

void tst_Hostile::hostileFarEnd_data()
{
    QTest::addColumn<Hostile>("hostile");
    QTest::addColumn<int>("length");        // Length only: the reply's length byte
    QTest::addColumn<QString>("report");    // the box that ends the check; empty: goes on
    QTest::addColumn<Recovery>("recovery"); // how the next check is reached

    const auto again = Recovery::StartAgain;
    const auto reconnect = Recovery::Reconnect;
    // Noise in pairs is dropped ahead of the marker: every reply is judged good.
    QTest::newRow("noise ahead of every reply") << Hostile::Noise << 0 << QString() << again;
    // Bytes go in pairs, so the marker behind one stray byte is never found, and
    // the reader keeps an odd count of bytes: a next check must not inherit it.
    QTest::newRow("one stray byte ahead of a reply") << Hostile::StrayByte << 0 << NoReply << again;
    QTest::newRow("one stray byte ahead of a reply, then reconnect")
        << Hostile::StrayByte << 0 << NoReply << reconnect;
    // A marker whose length cannot be a frame is dropped like noise, and the
    // rest of the reply after it: nothing is judged.
    QTest::newRow("length byte 0") << Hostile::Length << 0 << NoReply << again;
    QTest::newRow("length byte 5") << Hostile::Length << 5 << NoReply << again;
    // The reader waits for 255 bytes and would count the next check's replies
    // into them.
    QTest::newRow("length byte 0xFF") << Hostile::Length << 0xFF << NoReply << again;
    QTest::newRow("length byte 0xFF, then reconnect")
        << Hostile::Length << 0xFF << NoReply << reconnect;
    // A good frame whose data are the block before: the content verdict.
    QTest::newRow("previous reply echoed again")
        << Hostile::StaleCopy << 0 << ContentFault << again;
    // The reply timer runs out at 2000 ms; the reply at 2600 ms finds the
    // machine stopped outside its waiting state and posts nothing.
    QTest::newRow("reply 2.6 s late") << Hostile::Late << 0 << NoReply << again;
    // No reply can come any more: the reply timer ends the check, and only a
    // new device can serve.
    QTest::newRow("far end closed mid-check") << Hostile::Vanishes << 0 << NoReply << reconnect;
}

void tst_Hostile::hostileFarEnd()
{
    QFETCH(Hostile, hostile);
    QFETCH(int, length);
    QFETCH(QString, report);
    QFETCH(Recovery, recovery);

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

    // The line is healthy again; the operator carries on.
    rig.far->setResponder([](int, const QByteArray &frame) { return PtyLoopback::echo(frame); });
    QString problem;
    if (recovery == Recovery::StartAgain) {
        QVERIFY(rig.connected());
        problem = rig.GoodBlocks(20);
        QVERIFY2(problem.isEmpty(), qPrintable("Start alone: " + problem));
    }
    if (rig.connected())
        QVERIFY(rig.Disconnect());
    if (hostile == Hostile::Vanishes)
        rig.NewFarEnd();
    QVERIFY(rig.Connect());
    problem = rig.GoodBlocks(20);
    QVERIFY2(problem.isEmpty(), qPrintable("after reconnecting: " + problem));
}

void tst_Hostile::staleInputBeforeOpening_data()
{
    QTest::addColumn<QByteArray>("stale");
    QTest::addColumn<bool>("reconnect"); // else before the first opening

    // A reply to a block of some earlier run, whole and intact.
    const QByteArray frame = Frame::Build(QByteArray::fromHex("77") + QByteArray(26, 'x'));
    const struct
    {
        const char *name;
        QByteArray bytes;
    } stale[] = {
        // Unaligned: the reader would stay an odd byte out of step.
        {"stray byte and a stale frame", QByteArray(1, '\0') + frame},
        // Aligned: the reader would cut it and hand it to the judge.
        {"stale frame", frame},
        // A cut-off reply: the reader would complete it with the first real reply.
        {"first half of a frame", frame.left(frame.size() / 2)},
    };
    for (const auto &row : stale) {
        QTest::addRow("%s, before the first opening", row.name) << row.bytes << false;
        QTest::addRow("%s, between a disconnect and a reconnect", row.name) << row.bytes << true;
    }
}

void tst_Hostile::staleInputBeforeOpening()
{
    QFETCH(QByteArray, stale);
    QFETCH(bool, reconnect);

    Rig rig;
    QVERIFY(rig.far->isValid());
    if (reconnect) {
        QVERIFY(rig.Connect());
        const QString problem = rig.GoodBlocks(5);
        QVERIFY2(problem.isEmpty(), qPrintable("first opening: " + problem));
        QVERIFY(rig.Disconnect());
    }
    // Every frame the reader cuts goes to the judge.
    auto cut = std::make_shared<std::atomic<int>>(0);
    connect(
        TestProbe::comPort(rig.w()), &ComPort::RecivePacketSignal, TestProbe::comPort(rig.w()),
        [cut](const QByteArray &) { ++*cut; }, Qt::DirectConnection);

    // The far end talks while the program has the port closed.
    rig.far->writeRaw(stale);
    SpinFor(100);
    QVERIFY(rig.Connect());
    SpinFor(300);
    QCOMPARE(cut->load(), 0);
    QCOMPARE(rig.ReaderHolds(), 0);

    const QString problem = rig.GoodBlocks(20);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

QTEST_MAIN(tst_Hostile)
#include "tst_Hostile.moc"
