// End to end: the real window, state machine, worker and port thread check a
// pseudo-terminal whose far end plays the loopback jumper or a faulty line.

#include "Frame.h"
#include "ModalCatcher.h"
#include "PaintCount.h"
#include "ProgramStart.h"
#include "PtyLoopback.h"
#include "Spin.h"
#include "TestProbe.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// Generous: two cores, shared with other builds and tests.
constexpr int Patience = 20000;

// One pseudo-terminal, the window that checks it and the catcher of its boxes.
struct Rig
{
    PtyLoopback far;
    ModalCatcher catcher; // before the window: its constructor shows a box
    std::unique_ptr<MainWindow> window;

    Rig()
    {
        window = std::make_unique<MainWindow>();
        TestProbe::comPort(*window)->SettingsDialog()->SetPortSource(far.portSource());
    }

    MainWindow &w() { return *window; }
    int sent() { return static_cast<int>(TestProbe::blocksSent(w())); }
    int received() { return static_cast<int>(TestProbe::blocksReceived(w())); }
    void Start() { QTest::mousePress(TestProbe::buttonStart(w()), Qt::LeftButton); }
    void Stop() { QTest::mousePress(TestProbe::buttonStop(w()), Qt::LeftButton); }

    bool Connect()
    {
        catcher.enqueue(ModalCatcher::clickButton(QStringLiteral("Выбрать")));
        TestProbe::actionConnect(w())->trigger();
        if (!SpinUntil([this] { return TestProbe::portConnected(w()); }, Patience))
            return false;
        return TestProbe::portThread(w())->isRunning() && RoundTrip();
    }

    // A call through the port thread and back. The window connects its data path
    // on a call that the port thread queued as it started, so once this one is
    // back, that one has run.
    bool RoundTrip()
    {
        auto back = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(TestProbe::comPort(w()), [back] {
            QMetaObject::invokeMethod(qApp, [back] { *back = true; });
        });
        return SpinUntil([back] { return *back; }, Patience);
    }

    bool Disconnect()
    {
        TestProbe::actionDisconnect(w())->trigger();
        return SpinUntil([this] { return !TestProbe::portConnected(w()); }, Patience);
    }

    // Every block that was sent has reached the far end.
    bool Settled()
    {
        return SpinUntil([this] { return far.frameCount() == sent(); }, Patience);
    }
};

QByteArray PayloadOf(const QByteArray &frame)
{
    return frame.mid(3, frame.size() - 5);
}

// Position of the one pattern byte that rose by one from before to after; -1 if
// the two frames differ otherwise.
int RaisedPosition(const QByteArray &before, const QByteArray &after)
{
    const QByteArray a = PayloadOf(before).mid(1);
    const QByteArray b = PayloadOf(after).mid(1);
    if (a.size() != 26 || b.size() != 26)
        return -1;
    int position = -1;
    for (int k = 0; k < 26; ++k) {
        if (a.at(k) == b.at(k))
            continue;
        if (position >= 0 ||
            static_cast<quint8>(static_cast<quint8>(a.at(k)) + 1) != static_cast<quint8>(b.at(k)))
            return -1;
        position = k;
    }
    return position;
}

QList<qint64> SentNumbersInLog(QTextBrowser *log)
{
    static const QRegularExpression line(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d   Номер переданного блока  (\\d+)$"));
    QList<qint64> numbers;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        const QRegularExpressionMatch m = line.match(block.text());
        if (m.hasMatch())
            numbers << m.captured(1).toLongLong();
    }
    return numbers;
}

QStringList RedLines(QTextBrowser *log)
{
    QStringList lines;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().foreground().color() == QColor(255, 0, 0)) {
                lines << block.text();
                break;
            }
        }
    }
    return lines;
}

enum Fault { BadCrc, ChangedData, ChangedCommand, Withheld };

} // namespace

Q_DECLARE_METATYPE(Fault)

class tst_Loopback : public QObject
{
    Q_OBJECT

public:
    // The program's own event loop, as its main() chooses it.
    static void initMain() { ProgramStart::ChooseEventLoop(); }

private slots:
    void healthyLoopback();
    void secondStartContinues();
    void faultStopsCheck_data();
    void faultStopsCheck();
    void replyShapes_data();
    void replyShapes();

private:
    void StartRig(Rig &rig);
    void OperatorCarriesOn(Rig &rig);
};

void tst_Loopback::StartRig(Rig &rig)
{
    QVERIFY(rig.far.isValid());
    QCOMPARE(rig.catcher.count(), 1); // the start-up warning
    QVERIFY(rig.Connect());
    QCOMPARE(rig.catcher.count(), 2); // and the port dialog
    rig.catcher.clear();
}

// After a case the operator stops, disconnects, reconnects and checks again.
void tst_Loopback::OperatorCarriesOn(Rig &rig)
{
    if (TestProbe::buttonStop(rig.w())->isEnabled())
        rig.Stop();
    QVERIFY(!TestProbe::stateMachine(rig.w())->IsRunning());
    // The rest of a reply in flight (sent in pieces) lands before the port is
    // closed, as it would on a line; bytes still coming after the next start
    // would be a line fault of the next check.
    SpinFor(200);
    QVERIFY(rig.Disconnect());
    QVERIFY(rig.Connect());
    rig.catcher.clear();
    rig.far.setResponder([](int, const QByteArray &frame) { return PtyLoopback::echo(frame); });

    const int before = rig.far.frameCount();
    QVERIFY(TestProbe::buttonStart(rig.w())->isEnabled());
    rig.Start();
    QVERIFY(rig.far.waitForFrames(before + 20, Patience));
    rig.Stop();
    QVERIFY(rig.Settled());
    QCOMPARE(rig.catcher.count(), 0);
    QCOMPARE(rig.received(), rig.sent());
}

void tst_Loopback::healthyLoopback()
{
    Rig rig;
    StartRig(rig);
    if (QTest::currentTestFailed())
        return;

    rig.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.w()));
    PaintCount logPaints;
    TestProbe::logView(rig.w())->viewport()->installEventFilter(&logPaints);

    QElapsedTimer run;
    run.start();
    rig.Start();
    QVERIFY(rig.far.waitForFrames(100, Patience));
    SpinUntil([&run] { return run.elapsed() >= 5000; }, 6000);
    const int sentBefore = rig.sent();
    const int receivedBefore = rig.received();
    const int paintsWhileRunning = logPaints.paints;
    rig.Stop();
    const qint64 ms = run.elapsed();
    qInfo("healthy run: %d blocks sent, %d received in %lld ms: %.1f blocks/s, %d paints of the "
          "log",
          sentBefore, receivedBefore, ms, sentBefore * 1000.0 / ms, paintsWhileRunning);
    // Every reply but the one in flight was judged good and counted.
    QVERIFY2(receivedBefore >= sentBefore - 1, qPrintable(QString::number(receivedBefore)));
    // The log scrolls while blocks flow: it is painted at the end of every
    // paint pause (a few times a second), not only now and then.
    QVERIFY2(paintsWhileRunning >= ms / 500, qPrintable(QString::number(paintsWhileRunning)));

    QVERIFY(rig.Settled());
    QCOMPARE(rig.catcher.count(), 0);
    QCOMPARE(rig.received(), rig.sent());
    QVERIFY(!TestProbe::stateMachine(rig.w())->IsRunning());

    // What went over the line: whole, sound frames, the last one the current pattern.
    const QList<QByteArray> frames = rig.far.frames();
    for (const QByteArray &frame : frames) {
        QCOMPARE(frame.size(), 32);
        QCOMPARE(static_cast<quint8>(frame.at(2)), quint8(0x20));
        QCOMPARE(static_cast<quint8>(frame.at(3)), quint8(0x77));
        const QByteArray covered = frame.left(30);
        const quint16 crc = ComPort::CalcCRC16(&covered, 0);
        QCOMPARE(static_cast<quint8>(frame.at(30)), quint8(crc >> 8));
        QCOMPARE(static_cast<quint8>(frame.at(31)), quint8(crc & 0xFF));
    }
    QCOMPARE(PayloadOf(frames.last()), QByteArray(1, '\x77') + TestProbe::testBlock(rig.w()));
    QVERIFY(rig.far.strayBytes().isEmpty());

    // Stopped means stopped: nothing more goes out.
    SpinFor(500);
    QCOMPARE(rig.far.frameCount(), rig.sent());

    OperatorCarriesOn(rig);
}

void tst_Loopback::secondStartContinues()
{
    Rig rig;
    StartRig(rig);
    if (QTest::currentTestFailed())
        return;

    rig.Start();
    QVERIFY(rig.far.waitForFrames(50, Patience));
    rig.Stop();
    QVERIFY(rig.Settled());
    const int firstRun = rig.far.frameCount();

    rig.Start();
    QVERIFY(rig.far.waitForFrames(firstRun + 50, Patience));
    rig.Stop();
    QVERIFY(rig.Settled());
    QCOMPARE(rig.catcher.count(), 0);
    QCOMPARE(rig.received(), rig.sent());

    const QList<QByteArray> frames = rig.far.frames();
    const int lastRaised = RaisedPosition(frames.at(firstRun - 2), frames.at(firstRun - 1));
    QVERIFY(lastRaised >= 0);
    QCOMPARE(RaisedPosition(frames.at(firstRun - 1), frames.at(firstRun)), (lastRaised + 1) % 26);

    QList<qint64> expected;
    for (qint64 n = 1; n <= rig.sent(); ++n)
        expected << n;
    QCOMPARE(SentNumbersInLog(TestProbe::logView(rig.w())), expected);
}

void tst_Loopback::faultStopsCheck_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<QString>("redLine"); // empty: none

    QTest::newRow("CRC corrupted")
        << BadCrc << QStringLiteral("Неверна контрольная сумма<br>принятых из COM порта данных! ")
        << QString();
    QTest::newRow("data byte changed")
        << ChangedData
        << QStringLiteral("Принятые из COM порта данные<br>не соответствуют переданным! ")
        << QString();
    QTest::newRow("command byte changed")
        << ChangedCommand << QStringLiteral("Код команды принят с искажениями! ") << QString();
    QTest::newRow("reply withheld")
        << Withheld << QStringLiteral("Не приняты данные из COM порта! ")
        << QStringLiteral("Ошибка! Не приняты данные из COM порта! ");
}

void tst_Loopback::faultStopsCheck()
{
    QFETCH(Fault, fault);
    QFETCH(QString, boxText);
    QFETCH(QString, redLine);

    const int faulty = 4; // the fifth reply
    Rig rig;
    StartRig(rig);
    if (QTest::currentTestFailed())
        return;

    QElapsedTimer clock;
    clock.start();
    auto unansweredAt = std::make_shared<std::atomic<qint64>>(-1);
    rig.far.setResponder([=](int index, const QByteArray &frame) {
        if (index != faulty)
            return PtyLoopback::echo(frame);
        PtyLoopback::Reply reply;
        QByteArray payload = PayloadOf(frame);
        switch (fault) {
        case BadCrc: {
            QByteArray bad = frame;
            bad[bad.size() - 1] = static_cast<char>(bad.at(bad.size() - 1) ^ 0xFF);
            reply.chunks << bad;
            break;
        }
        case ChangedData:
            payload[10] = static_cast<char>(payload.at(10) ^ 0x01);
            reply.chunks << Frame::Build(payload);
            break;
        case ChangedCommand:
            payload[0] = 'W';
            reply.chunks << Frame::Build(payload);
            break;
        case Withheld:
            *unansweredAt = clock.elapsed();
            break;
        }
        return reply;
    });

    rig.Start();
    if (fault == Withheld) {
        // While the check waits for the reply, the log already shows the
        // unanswered block, though no further block is written.
        QVERIFY(SpinUntil([&] { return unansweredAt->load() >= 0; }, Patience));
        SpinUntil([&] { return clock.elapsed() - unansweredAt->load() >= 1000; }, Patience);
        QCOMPARE(rig.catcher.count(), 0);
        QTextBrowser *shown = TestProbe::logViewAsIs(rig.w());
        QVERIFY(shown->updatesEnabled());
        const QList<qint64> numbers = SentNumbersInLog(shown);
        QVERIFY(!numbers.isEmpty());
        QCOMPARE(numbers.last(), qint64(faulty + 1));
    }
    qint64 boxAt = -1;
    QVERIFY(SpinUntil(
        [&] {
            if (rig.catcher.count() > 0 && boxAt < 0)
                boxAt = clock.elapsed();
            return boxAt >= 0;
        },
        Patience));

    const CaughtBox box = rig.catcher.boxes().first();
    QCOMPARE(box.className, QStringLiteral("QMessageBox"));
    QCOMPARE(box.title, QStringLiteral("Ошибка!"));
    QCOMPARE(box.text, boxText);

    // The check stays stopped: no further frame, no further box.
    SpinFor(1000);
    QCOMPARE(rig.catcher.count(), 1);
    QCOMPARE(rig.far.frameCount(), faulty + 1);
    QCOMPARE(rig.sent(), faulty + 1);
    QCOMPARE(rig.received(), faulty);
    QVERIFY(!TestProbe::stateMachine(rig.w())->IsRunning());
    QVERIFY(TestProbe::buttonStart(rig.w())->isEnabled());
    QVERIFY(!TestProbe::buttonStop(rig.w())->isEnabled());
    QVERIFY(TestProbe::menuBar(rig.w())->isEnabled());

    const QStringList red = RedLines(TestProbe::logView(rig.w()));
    if (redLine.isEmpty()) {
        QCOMPARE(red, QStringList());
    } else {
        QCOMPARE(red, QStringList{redLine});
        QCOMPARE(TestProbe::logView(rig.w())->document()->lastBlock().text(), redLine);
        const qint64 delay = boxAt - unansweredAt->load();
        qInfo("no-reply box %lld ms after the unanswered block reached the line", delay);
        QVERIFY2(delay >= 1900 && delay <= 4000, qPrintable(QString::number(delay)));
    }

    OperatorCarriesOn(rig);
}

void tst_Loopback::replyShapes_data()
{
    QTest::addColumn<bool>("split");
    QTest::addColumn<QByteArray>("ahead"); // bytes written in front of one reply

    QTest::newRow("every reply in three pieces") << true << QByteArray();
    QTest::newRow("two stray bytes ahead of a reply") << false << QByteArray::fromHex("1337");
}

void tst_Loopback::replyShapes()
{
    QFETCH(bool, split);
    QFETCH(QByteArray, ahead);

    Rig rig;
    StartRig(rig);
    if (QTest::currentTestFailed())
        return;

    rig.far.setResponder([=](int index, const QByteArray &frame) {
        PtyLoopback::Reply reply;
        if (split) {
            // The first piece alone is too short to be cut; the second still lacks the CRC.
            reply.chunks << frame.left(5) << frame.mid(5, 20) << frame.mid(25);
            reply.gapMs = 3;
        } else {
            reply.chunks << (index == 3 ? ahead + frame : frame);
        }
        return reply;
    });

    rig.Start();
    QVERIFY(rig.far.waitForFrames(30, Patience));
    QVERIFY(rig.received() >= 29); // judged good, not just sent
    rig.Stop();
    QVERIFY(rig.Settled());
    QCOMPARE(rig.catcher.count(), 0);
    QCOMPARE(rig.received(), rig.sent());

    OperatorCarriesOn(rig);
}

QTEST_MAIN(tst_Loopback)
#include "tst_Loopback.moc"
