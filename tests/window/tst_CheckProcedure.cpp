// The check table run through the real window and machine, one tick at a time.
//
// No port is opened: portConnected stands in for an open port and the payloads
// are observed on SendDataToSerialPortSignal. Ticks are driven by calling
// StateMachineWork directly and verdicts are posted with EventSet, as
// DecodeReadData and the reply timer do. The machine's own 1 ms clock is held
// back, so that neither a modal box's loop nor a wait for the real reply timer
// can add ticks of its own.

#include "CheckProcedure.h"
#include "Frame.h"
#include "MainWindow.h"
#include "ModalCatcher.h"
#include "Spin.h"
#include "TestProbe.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

namespace {

const QString CrcText =
    QStringLiteral("Неверна контрольная сумма<br>принятых из COM порта данных! ");
const QString DataText =
    QStringLiteral("Принятые из COM порта данные<br>не соответствуют переданным! ");
const QString CommandText = QStringLiteral("Код команды принят с искажениями! ");
const QString NoReplyText = QStringLiteral("Не приняты данные из COM порта! ");
const QString NoReplyLine = QStringLiteral("Ошибка! Не приняты данные из COM порта! ");
const QString FatalText = QStringLiteral("Фатальная ошибка! ");
const QString QuestionText = QStringLiteral("COM порт не подключен в меню \"Подключение\".<br>"
                                            "Если хотите подключить - нажмите \"Да\".<br>"
                                            "Если нет, нажмите \"Нет\".");

// The controls as the operator sees them, in one comparable line.
const QString Idle = QStringLiteral("menu on, start on, stop off, bar hidden");
const QString Running = QStringLiteral("menu off, start off, stop on, bar shown");
const QString GivenBack = QStringLiteral("menu on, start on, stop off, bar shown");

QString Controls(MainWindow &w)
{
    const auto onOff = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
    return QStringLiteral("menu %1, start %2, stop %3, bar %4")
        .arg(onOff(TestProbe::menuBar(w)->isEnabled()),
             onOff(TestProbe::buttonStart(w)->isEnabled()),
             onOff(TestProbe::buttonStop(w)->isEnabled()),
             TestProbe::progressBar(w)->isHidden() ? QStringLiteral("hidden")
                                                   : QStringLiteral("shown"));
}

QString At(int row, int state)
{
    return QStringLiteral("row %1 state %2").arg(row).arg(state);
}

QString At(const StateMachine *machine)
{
    return At(machine->TablePointerGet(), machine->CurrentStateGet());
}

QString LastLogLine(MainWindow &w)
{
    return TestProbe::logView(w)->document()->lastBlock().text();
}

// True when every character of the last log line is drawn in red.
bool LastLogLineRed(MainWindow &w)
{
    const QTextBlock block = TestProbe::logView(w)->document()->lastBlock();
    int fragments = 0;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        ++fragments;
        if (it.fragment().charFormat().foreground().color() != QColor(Qt::red))
            return false;
    }
    return fragments > 0;
}

// What held at the moment a fault box appeared.
struct AtBox
{
    bool seen = false;
    bool machineRunning = true;
    QString lastLogLine;
    bool lastLogLineRed = false;
};

// Swallows the queued calls by which the machine's 1 ms clock delivers its ticks.
class ClockHold : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        return event->type() == QEvent::MetaCall;
    }
};

// A reply frame as the far end might send it back.
// Timeout: the reply timer runs out instead of a frame coming.
enum class Reply { Good, Crc, Command, Data, Timeout };

// One window with its catcher; the catcher exists first, so the start-up
// warning is answered, and its record is then cleared.
struct Rig
{
    ModalCatcher catcher;
    MainWindow w;
    StateMachine *machine;
    QTimer *replyTimer;
    QSignalSpy sent;
    ClockHold clockHold;

    Rig()
        : machine(TestProbe::stateMachine(w)), replyTimer(TestProbe::timerReadSerialPort(w)),
          sent(&w, &MainWindow::SendDataToSerialPortSignal)
    {
        catcher.clear();
        machine->installEventFilter(&clockHold);
    }

    void Tick() { machine->StateMachineWork(); }

    void PressStart() { QTest::mousePress(TestProbe::buttonStart(w), Qt::LeftButton); }
    void PressStop() { QTest::mousePress(TestProbe::buttonStop(w), Qt::LeftButton); }

    // A good reply as DecodeReadData settles it: timer off, event 1.
    void GoodReply()
    {
        replyTimer->stop();
        machine->EventSet(1);
    }

    // Records the situation when the box opens, then presses its Ok button.
    ModalCatcher::Answer RecordAndOk(AtBox &record)
    {
        return [this, &record](QWidget *box) {
            record.seen = true;
            record.machineRunning = machine->IsRunning();
            record.lastLogLine = LastLogLine(w);
            record.lastLogLineRed = LastLogLineRed(w);
            auto *message = qobject_cast<QMessageBox *>(box);
            if (message && message->button(QMessageBox::Ok))
                message->button(QMessageBox::Ok)->click();
            else
                ModalCatcher::pressEscape()(box);
        };
    }
};

} // namespace

Q_DECLARE_METATYPE(Reply)

class tst_CheckProcedure : public QObject
{
    Q_OBJECT

private slots:
    void startAndGoodRoad();
    void faultReports_data();
    void faultReports();
    void stopButton_data();
    void stopButton();
    void replyTimerArming();
    void replyTimerRunsOut_data();
    void replyTimerRunsOut();
    void startWithoutPort_data();
    void startWithoutPort();
    void firstFaultDecides_data();
    void firstFaultDecides();
    void verdictDue_data();
    void verdictDue();
};

void tst_CheckProcedure::startAndGoodRoad()
{
    Rig r;
    QCOMPARE(Controls(r.w), Idle);
    QVERIFY(!r.machine->IsRunning());

    TestProbe::portConnected(r.w) = true;
    r.PressStart();
    QCOMPARE(Controls(r.w), Running);
    QVERIFY(r.machine->IsRunning());
    QCOMPARE(At(r.machine), At(0, 0));
    QCOMPARE(r.sent.count(), 0);

    r.Tick();
    QCOMPARE(At(r.machine), At(1, 1));
    QCOMPARE(r.sent.count(), 0);

    // The second tick sends the first block and arms the reply timer.
    r.Tick();
    QCOMPARE(At(r.machine), At(2, 2));
    QCOMPARE(r.sent.count(), 1);
    const QByteArray payload = r.sent.at(0).at(0).toByteArray();
    QCOMPARE(payload, QByteArray(1, 'w') + TestProbe::testBlock(r.w));
    QVERIFY(r.replyTimer->isActive());
    QVERIFY(r.replyTimer->isSingleShot());
    QCOMPARE(r.replyTimer->interval(), 2000);

    // Without a verdict the machine waits on row 2.
    r.Tick();
    r.Tick();
    QCOMPARE(At(r.machine), At(2, 2));
    QCOMPARE(r.sent.count(), 1);

    for (int block = 1; block <= 3; ++block) {
        r.GoodReply();
        r.Tick();
        QCOMPARE(At(r.machine), At(3, 3));
        r.Tick();
        QCOMPARE(At(r.machine), At(1, 1));
        QCOMPARE(TestProbe::blocksReceived(r.w), quint64(block));
        r.Tick();
        QCOMPARE(At(r.machine), At(2, 2));
        QCOMPARE(r.sent.count(), block + 1);
        QCOMPARE(TestProbe::blocksSent(r.w), qint64(block + 1));
        QVERIFY(r.replyTimer->isActive());
        QCOMPARE(Controls(r.w), Running);
    }
    QCOMPARE(r.catcher.count(), 0);
}

void tst_CheckProcedure::faultReports_data()
{
    QTest::addColumn<int>("postOnRow"); // row the verdict is posted on, before its tick
    QTest::addColumn<int>("verdict");
    QTest::addColumn<int>("late");     // second verdict, posted on the control-reset row
    QTest::addColumn<int>("resetRow"); // -1: the report is reached without one
    QTest::addColumn<int>("reportRow");
    QTest::addColumn<int>("state"); // state code of the report (and reset) row
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<QString>("redLine");  // empty: the report writes no log line
    QTest::addColumn<QString>("controls"); // after the report
    QTest::addColumn<int>("behind");       // blocksSent - blocksReceived afterwards

    const QString none;
    QTest::newRow("wrong CRC") << 2 << 2 << 0 << 4 << 5 << 5 << CrcText << none << GivenBack << 1;
    QTest::newRow("data differ") << 2 << 4 << 0 << 6 << 7 << 6 << DataText << none << GivenBack
                                 << 1;
    QTest::newRow("wrong command code")
        << 2 << 6 << 0 << 8 << 9 << 7 << CommandText << none << GivenBack << 1;
    QTest::newRow("no reply") << 2 << 8 << 0 << 10 << 11 << 8 << NoReplyText << NoReplyLine
                              << GivenBack << 1;
    QTest::newRow("fatal through its control reset")
        << 2 << 10 << 0 << 12 << 13 << 9 << FatalText << FatalText << GivenBack << 1;

    // Landings by sum: the report row is reached without its control reset.
    QTest::newRow("reply timer out on row 3")
        << 3 << 10 << 0 << -1 << 13 << 9 << FatalText << FatalText << Running << 0;
    QTest::newRow("reply timer out on row 1")
        << 1 << 10 << 0 << -1 << 11 << 8 << NoReplyText << NoReplyLine << Running << 1;

    // A second verdict while on a control-reset row is withdrawn by the reset:
    // the first fault is the one reported, and the machine stays on the table.
    QTest::newRow("CRC, then timer out")
        << 2 << 2 << 10 << 4 << 5 << 5 << CrcText << none << GivenBack << 1;
    QTest::newRow("CRC, then command code")
        << 2 << 2 << 6 << 4 << 5 << 5 << CrcText << none << GivenBack << 1;
    QTest::newRow("data, then CRC")
        << 2 << 4 << 2 << 6 << 7 << 6 << DataText << none << GivenBack << 1;
    QTest::newRow("command code, then CRC")
        << 2 << 6 << 2 << 8 << 9 << 7 << CommandText << none << GivenBack << 1;
    QTest::newRow("no reply, then CRC")
        << 2 << 8 << 2 << 10 << 11 << 8 << NoReplyText << NoReplyLine << GivenBack << 1;
    QTest::newRow("no reply, then command code")
        << 2 << 8 << 6 << 10 << 11 << 8 << NoReplyText << NoReplyLine << GivenBack << 1;
    QTest::newRow("fatal, then CRC")
        << 2 << 10 << 2 << 12 << 13 << 9 << FatalText << FatalText << GivenBack << 1;
}

void tst_CheckProcedure::faultReports()
{
    QFETCH(int, postOnRow);
    QFETCH(int, verdict);
    QFETCH(int, late);
    QFETCH(int, resetRow);
    QFETCH(int, reportRow);
    QFETCH(int, state);
    QFETCH(QString, boxText);
    QFETCH(QString, redLine);
    QFETCH(QString, controls);
    QFETCH(int, behind);

    Rig r;
    TestProbe::portConnected(r.w) = true;
    r.PressStart();
    r.Tick();
    if (postOnRow >= 2)
        r.Tick();
    if (postOnRow == 3) {
        r.GoodReply();
        r.Tick();
    }
    QCOMPARE(At(r.machine), At(postOnRow, postOnRow));

    r.machine->EventSet(static_cast<quint8>(verdict));
    r.Tick();
    if (resetRow >= 0) {
        QCOMPARE(At(r.machine), At(resetRow, state));
        QCOMPARE(Controls(r.w), Running);
        if (late)
            r.machine->EventSet(static_cast<quint8>(late));
        r.Tick();
        QVERIFY(!r.replyTimer->isActive());
        QCOMPARE(Controls(r.w), GivenBack);
        QCOMPARE(r.machine->EventGet(), quint8(0));
    }
    QCOMPARE(At(r.machine), At(reportRow, state));
    QVERIFY(r.machine->IsRunning());
    QCOMPARE(r.catcher.count(), 0);

    const int logBlocks = TestProbe::logView(r.w)->document()->blockCount();
    AtBox atBox;
    r.catcher.enqueue(r.RecordAndOk(atBox));
    r.Tick();

    QCOMPARE(r.catcher.count(), 1);
    QVERIFY(atBox.seen);
    QVERIFY2(!atBox.machineRunning, "the machine must be stopped before the box opens");
    const CaughtBox &box = r.catcher.boxes().at(0);
    QCOMPARE(box.className, QStringLiteral("QMessageBox"));
    QCOMPARE(box.title, QStringLiteral("Ошибка!"));
    QCOMPARE(box.text, boxText);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.standardButtons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.buttons.size(), 1);
    QVERIFY(!box.hasParent);

    if (redLine.isEmpty()) {
        QCOMPARE(TestProbe::logView(r.w)->document()->blockCount(), logBlocks);
    } else {
        QCOMPARE(TestProbe::logView(r.w)->document()->blockCount(), logBlocks + 1);
        QCOMPARE(atBox.lastLogLine, redLine);
        QVERIFY(atBox.lastLogLineRed);
        QCOMPARE(LastLogLine(r.w), redLine);
        QVERIFY(LastLogLineRed(r.w));
    }

    QVERIFY(!r.machine->IsRunning());
    QCOMPARE(At(r.machine), At(reportRow, state));
    QCOMPARE(Controls(r.w), controls);
    QCOMPARE(TestProbe::blocksSent(r.w) - qint64(TestProbe::blocksReceived(r.w)), qint64(behind));

    // The stopped machine stays where the report left it.
    const int sentBefore = r.sent.count();
    r.Tick();
    r.Tick();
    QCOMPARE(At(r.machine), At(reportRow, state));
    QCOMPARE(r.sent.count(), sentBefore);
    QCOMPARE(r.catcher.count(), 1);
}

void tst_CheckProcedure::stopButton_data()
{
    QTest::addColumn<int>("stopOnRow");
    QTest::addColumn<int>("pending"); // verdict posted just before the stop, 0 for none

    QTest::newRow("before the block is sent") << 1 << 0;
    QTest::newRow("waiting for the reply") << 2 << 0;
    QTest::newRow("good reply pending") << 2 << 1;
    QTest::newRow("wrong CRC pending") << 2 << 2;
    QTest::newRow("after a good reply") << 3 << 0;
    QTest::newRow("reply timer out pending on row 3") << 3 << 10;
}

void tst_CheckProcedure::stopButton()
{
    QFETCH(int, stopOnRow);
    QFETCH(int, pending);

    Rig r;
    // Counters carried over from earlier checks that ended in faults.
    TestProbe::blocksSent(r.w) = 7;
    TestProbe::blocksReceived(r.w) = 5;
    TestProbe::portConnected(r.w) = true;
    r.PressStart();
    r.Tick();
    if (stopOnRow >= 2)
        r.Tick();
    if (stopOnRow == 3) {
        r.GoodReply();
        r.Tick();
    }
    QCOMPARE(At(r.machine), At(stopOnRow, stopOnRow));
    if (stopOnRow == 2)
        QVERIFY(r.replyTimer->isActive());
    if (pending)
        r.machine->EventSet(static_cast<quint8>(pending));

    r.PressStop();
    QVERIFY(!r.machine->IsRunning());
    QCOMPARE(At(r.machine), At(stopOnRow, stopOnRow));
    QVERIFY(!r.replyTimer->isActive());
    QCOMPARE(Controls(r.w), GivenBack);
    QCOMPARE(qint64(TestProbe::blocksReceived(r.w)), TestProbe::blocksSent(r.w));
    QCOMPARE(r.machine->EventGet(), quint8(0));

    const int sentBefore = r.sent.count();
    r.Tick();
    QCOMPARE(At(r.machine), At(stopOnRow, stopOnRow));
    QCOMPARE(r.sent.count(), sentBefore);

    // A new start begins at row 0 and sends on its second tick.
    r.PressStart();
    QCOMPARE(Controls(r.w), Running);
    QCOMPARE(At(r.machine), At(0, 0));
    r.Tick();
    r.Tick();
    QCOMPARE(At(r.machine), At(2, 2));
    QCOMPARE(r.sent.count(), sentBefore + 1);
    QCOMPARE(r.catcher.count(), 0);
}

void tst_CheckProcedure::replyTimerArming()
{
    Rig r;
    QVERIFY(!r.replyTimer->isActive());

    TestProbe::TimerReadSerialPortStart(r.w, 2000);
    QVERIFY(r.replyTimer->isActive());
    QVERIFY(r.replyTimer->isSingleShot());
    QCOMPARE(r.replyTimer->interval(), 2000);

    // Let time pass without running the event loop, then arm again: an active
    // timer keeps its interval and its remaining time.
    QThread::msleep(400);
    const int remaining = r.replyTimer->remainingTime();
    QVERIFY2(remaining <= 1700, qPrintable(QString::number(remaining)));
    TestProbe::TimerReadSerialPortStart(r.w, 2000);
    QVERIFY(r.replyTimer->remainingTime() <= remaining);
    TestProbe::TimerReadSerialPortStart(r.w, 5000);
    QCOMPARE(r.replyTimer->interval(), 2000);
    QVERIFY(r.replyTimer->remainingTime() <= remaining);

    // Once stopped, the next arming takes its own interval.
    r.replyTimer->stop();
    TestProbe::TimerReadSerialPortStart(r.w, 500);
    QVERIFY(r.replyTimer->isActive());
    QCOMPARE(r.replyTimer->interval(), 500);
    QVERIFY(r.replyTimer->isSingleShot());
}

void tst_CheckProcedure::replyTimerRunsOut_data()
{
    QTest::addColumn<int>("waitOnRow");
    QTest::addColumn<int>("event");
    QTest::addColumn<int>("landing");

    QTest::newRow("waiting for the reply") << 2 << 8 << 10;
    QTest::newRow("not waiting") << 3 << 10 << 13;
}

void tst_CheckProcedure::replyTimerRunsOut()
{
    QFETCH(int, waitOnRow);
    QFETCH(int, event);
    QFETCH(int, landing);

    Rig r;
    TestProbe::portConnected(r.w) = true;
    r.PressStart();
    r.Tick();
    r.Tick(); // sends the block and arms the reply timer
    if (waitOnRow == 3) {
        r.machine->EventSet(1); // the timer is left running this time
        r.Tick();
    }
    QCOMPARE(At(r.machine), At(waitOnRow, waitOnRow));
    QVERIFY(r.replyTimer->isActive());

    // The machine runs on, but only the test ticks it: the event stays pending.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(SpinUntil([&r] { return r.machine->EventGet() != 0; }, 10000));
    // Coarse timers may fire up to 5 % early; a far earlier expiry is a fault.
    QVERIFY2(clock.elapsed() >= 1800, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(r.machine->EventGet(), quint8(event));
    QVERIFY(!r.replyTimer->isActive());
    QCOMPARE(At(r.machine), At(waitOnRow, waitOnRow));

    r.Tick();
    QCOMPARE(r.machine->TablePointerGet(), quint8(landing));
}

void tst_CheckProcedure::startWithoutPort_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("asksForDialog");

    QTest::newRow("Да") << QStringLiteral("yes") << true;
    QTest::newRow("Нет") << QStringLiteral("no") << false;
    QTest::newRow("Esc") << QStringLiteral("escape") << false;
    QTest::newRow("close control") << QStringLiteral("close") << false;
}

void tst_CheckProcedure::startWithoutPort()
{
    QFETCH(QString, answer);
    QFETCH(bool, asksForDialog);

    Rig r;
    QSignalSpy asked(&r.w, &MainWindow::OpenSettingsDialogComPortSignal);
    // The port dialog that "Да" brings up lists no ports of this machine.
    TestProbe::comPort(r.w)->SettingsDialog()->SetPortSource(
        [] { return QVector<PortList::Port>(); });

    ModalCatcher::Answer reply;
    if (answer == QLatin1String("yes"))
        reply = ModalCatcher::clickButton(QStringLiteral("Да"));
    else if (answer == QLatin1String("no"))
        reply = ModalCatcher::clickButton(QStringLiteral("Нет"));
    else if (answer == QLatin1String("escape"))
        reply = ModalCatcher::pressEscape();
    else
        reply = ModalCatcher::closeWindow();
    Qt::WindowFlags flags;
    r.catcher.enqueue([&flags, reply](QWidget *box) {
        flags = box->windowFlags();
        reply(box);
    });
    r.catcher.enqueue(ModalCatcher::pressEscape()); // the port dialog, if it opens

    r.PressStart();

    QCOMPARE(r.catcher.count(), asksForDialog ? 2 : 1);
    const CaughtBox &box = r.catcher.boxes().at(0);
    QCOMPARE(box.className, QStringLiteral("QMessageBox"));
    QCOMPARE(box.title, QStringLiteral("Сделайте выбор"));
    QCOMPARE(box.text, QuestionText);
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.buttons, (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")}));
    QVERIFY(!box.hasParent);
    QVERIFY(flags.testFlag(Qt::Dialog));
    QVERIFY(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
    if (asksForDialog)
        QCOMPARE(r.catcher.boxes().at(1).className, QStringLiteral("SettingsDialogComPort"));

    QCOMPARE(asked.count(), asksForDialog ? 1 : 0);
    // Nothing else changes: no check starts and the controls stay as they were.
    QCOMPARE(Controls(r.w), Idle);
    QVERIFY(!r.machine->IsRunning());
    QCOMPARE(At(r.machine), At(0, 0));
    QVERIFY(!TestProbe::portConnected(r.w));
    r.Tick();
    QCOMPARE(At(r.machine), At(0, 0));
    QCOMPARE(r.sent.count(), 0);
    QCOMPARE(TestProbe::blocksSent(r.w), qint64(0));
}

void tst_CheckProcedure::firstFaultDecides_data()
{
    QTest::addColumn<Reply>("first"); // frames judged before the next tick
    QTest::addColumn<Reply>("second");
    QTest::addColumn<int>("event"); // pending afterwards
    QTest::addColumn<bool>("timerRuns");
    QTest::addColumn<bool>("replyKept");  // receivedBlock holds the block's data
    QTest::addColumn<QString>("boxText"); // empty: the check goes on

    using R = Reply;
    // A fault already pending stays: the later verdict neither replaces it,
    // nor stops the reply timer, nor keeps its data.
    QTest::newRow("bad CRC, then good") << R::Crc << R::Good << 2 << true << false << CrcText;
    QTest::newRow("foreign command, then good")
        << R::Command << R::Good << 6 << true << false << CommandText;
    QTest::newRow("data fault, then good") << R::Data << R::Good << 4 << false << false << DataText;
    QTest::newRow("bad CRC, then foreign command")
        << R::Crc << R::Command << 2 << true << false << CrcText;
    QTest::newRow("foreign command, then data fault")
        << R::Command << R::Data << 6 << true << false << CommandText;
    // Nor does the reply timer running out in the same tick.
    QTest::newRow("bad CRC, then time-out")
        << R::Crc << R::Timeout << 2 << true << false << CrcText;
    QTest::newRow("foreign command, then time-out")
        << R::Command << R::Timeout << 6 << true << false << CommandText;
    // A pending good verdict gives way to a fault.
    QTest::newRow("good, then bad CRC") << R::Good << R::Crc << 2 << false << true << CrcText;
    QTest::newRow("good, then data fault") << R::Good << R::Data << 4 << false << true << DataText;
    QTest::newRow("good, then foreign command")
        << R::Good << R::Command << 6 << false << true << CommandText;
    QTest::newRow("good, then good") << R::Good << R::Good << 1 << false << true << QString();
}

void tst_CheckProcedure::firstFaultDecides()
{
    QFETCH(Reply, first);
    QFETCH(Reply, second);
    QFETCH(int, event);
    QFETCH(bool, timerRuns);
    QFETCH(bool, replyKept);
    QFETCH(QString, boxText);

    Rig r;
    TestProbe::portConnected(r.w) = true;
    r.PressStart();
    r.Tick();
    r.Tick(); // sends the block and arms the reply timer
    QCOMPARE(At(r.machine), At(2, 2));
    const QByteArray pattern = TestProbe::testBlock(r.w);
    const QByteArray prior(26, '\x01');
    TestProbe::receivedBlock(r.w) = prior;

    const auto frame = [&pattern](Reply kind) {
        QByteArray data = pattern;
        if (kind == Reply::Data)
            data[0] = static_cast<char>(data.at(0) ^ 0x10);
        const char command = kind == Reply::Command ? 'x' : 'w';
        QByteArray built = Frame::Build(QByteArray(1, command) + data);
        if (kind == Reply::Crc)
            built[built.size() - 1] = static_cast<char>(built.at(built.size() - 1) ^ 0x01);
        return built;
    };
    TestProbe::DecodeReadData(r.w, frame(first));
    if (second == Reply::Timeout)
        TestProbe::TimerReadSerialPortTimeout(r.w);
    else
        TestProbe::DecodeReadData(r.w, frame(second));

    QCOMPARE(int(r.machine->EventGet()), event);
    QCOMPARE(r.replyTimer->isActive(), timerRuns);
    QCOMPARE(TestProbe::receivedBlock(r.w), replyKept ? pattern : prior);

    r.Tick(); // jumps by the pending verdict
    r.Tick();
    r.Tick();
    if (boxText.isEmpty()) {
        QCOMPARE(r.catcher.count(), 0);
        QCOMPARE(TestProbe::blocksReceived(r.w), quint64(1));
        QCOMPARE(r.sent.count(), 2);
    } else {
        QCOMPARE(r.catcher.count(), 1);
        QCOMPARE(r.catcher.boxes().at(0).text, boxText);
        QVERIFY(!r.machine->IsRunning());
        QCOMPARE(TestProbe::blocksReceived(r.w), quint64(0));
    }
}

void tst_CheckProcedure::verdictDue_data()
{
    QTest::addColumn<int>("verdict");
    QTest::addColumn<int>("reportRow"); // -1: a good reply, whose row sends the next block

    QTest::newRow("good reply") << int(CheckProcedure::EventGood) << -1;
    QTest::newRow("wrong CRC") << int(CheckProcedure::EventCrc) << 5;
    QTest::newRow("data differ") << int(CheckProcedure::EventData) << 7;
    QTest::newRow("wrong command code") << int(CheckProcedure::EventCommand) << 9;
    QTest::newRow("no reply") << int(CheckProcedure::EventNoReply) << 11;
    QTest::newRow("out of step") << int(CheckProcedure::EventOutOfStep) << 13;
}

// A verdict counts from its posting until its row's work has run, so a check
// ended in between still reports it.
void tst_CheckProcedure::verdictDue()
{
    QFETCH(int, verdict);
    QFETCH(int, reportRow);

    Rig r;
    TestProbe::portConnected(r.w) = true;
    r.PressStart();
    r.Tick();
    QCOMPARE(int(CheckProcedure::VerdictDue(r.machine)), int(CheckProcedure::EventNone));
    r.Tick();
    QCOMPARE(At(r.machine), At(2, 2));
    QCOMPARE(int(CheckProcedure::VerdictDue(r.machine)), int(CheckProcedure::EventNone));

    r.machine->EventSet(static_cast<quint8>(verdict));
    QCOMPARE(int(CheckProcedure::VerdictDue(r.machine)), verdict);
    r.Tick(); // to the good row, or to the fault's control reset
    QCOMPARE(int(r.machine->TablePointerGet()), 2 + verdict);
    QCOMPARE(int(CheckProcedure::VerdictDue(r.machine)), verdict);
    r.Tick();
    if (reportRow < 0) {
        // Counted: the next block goes out and waits with no verdict.
        QCOMPARE(At(r.machine), At(1, 1));
        QCOMPARE(int(CheckProcedure::VerdictDue(r.machine)), int(CheckProcedure::EventNone));
        return;
    }
    QCOMPARE(int(r.machine->TablePointerGet()), reportRow);
    QCOMPARE(int(CheckProcedure::VerdictDue(r.machine)), verdict);
    // Once the report stops the machine nothing is due.
    r.machine->StateMachineStop();
    QCOMPARE(int(CheckProcedure::VerdictDue(r.machine)), int(CheckProcedure::EventNone));
    QCOMPARE(r.catcher.count(), 0);
}

QTEST_MAIN(tst_CheckProcedure)
#include "tst_CheckProcedure.moc"
