// The window's side of one test block: sending and logging a block, judging a
// reply, logging a good reply, and the hex dump of the log.
//
// The position of the next pattern byte to raise is one variable for the whole
// process. Every WriteBlock of this executable therefore goes to one shared
// window, created with the first block in initTestCase: its blocksSent counts
// every block the process has sent, so the block numbered n raised byte
// (n - 1) mod 26. Tests that need no block use windows of their own.

#include "Frame.h"
#include "ModalCatcher.h"
#include "ProgramStart.h"
#include "Spin.h"
#include "TestProbe.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTime>
#include <QtTest>

#include <memory>

namespace {

// The 26-byte pattern a fresh window starts from. patternProgression raises each byte 256 times
// over one full cycle, so it expects this exact value back at the end.
const QByteArray InitialPattern =
    QByteArray::fromHex("55A956A659A55A9A6599669569AA6A9655A956A659A55A9A9955");

// The log colours the rows check against: green for block and reply numbers, brown for a sent
// pattern, blue for reply data, red for the no-reply report.
const QColor Green(0, 128, 0);
const QColor Brown(165, 42, 42);
const QColor Blue(0, 0, 255);
const QColor Red(255, 0, 0);

// The text that follows the 12-character time stamp on a number line, before the block number. For
// example, the first sent block's line is the stamp, then SentTail, then "1".
const QString SentTail = QStringLiteral("   Номер переданного блока  ");
const QString ReceivedTail = QStringLiteral("   Номер принятого блока      ");

struct LogLine
{
    QString text;
    QList<QColor> colours; // one per run of text with its own format
};

// Each QTextBlock is one line appended to the log. Every fragment with its own format adds one
// colour. A line with no fragments yields an empty colour list, which is why callers check that
// the list is not empty before looping over it.
QList<LogLine> LogLines(QTextBrowser *log)
{
    QList<LogLine> lines;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        LogLine line;
        line.text = block.text();
        for (auto it = block.begin(); !it.atEnd(); ++it)
            line.colours << it.fragment().charFormat().foreground().color();
        lines << line;
    }
    return lines;
}

// "HH:mm:ss:zzz", zero-padded, a real time of day.
bool IsTimeStamp(const QString &text)
{
    // The pattern fixes the width of each field. QTime::fromString then rejects shapes that are
    // right but hold impossible values, such as 25:00:00:000.
    static const QRegularExpression shape(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d$"));
    return shape.match(text).hasMatch() &&
           QTime::fromString(text, QStringLiteral("HH:mm:ss:zzz")).isValid();
}

// The payload is one leading byte, 0x77, followed by the pattern. A 26-byte pattern gives 27
// bytes, which is the layout firstPayload has.
QByteArray Payload(const QByteArray &pattern)
{
    return QByteArray(1, '\x77') + pattern;
}

} // namespace

// The test slots run in the order they are declared. Those using the shared window depend on what
// initTestCase and the earlier tests left behind: its block count, its pattern and its spy.
class tst_BlockExchange : public QObject
{
    Q_OBJECT

public:
    // The program's own event loop, as its main() chooses it.
    static void initMain() { ProgramStart::ChooseEventLoop(); }

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void logLines_data();
    void logLines();
    void firstBlockPayloadAndProgress();
    void hexDump_data();
    void hexDump();
    void patternProgression();
    void progressWraps();
    void statusTextEveryBlock();
    void replyTimerArmed();
    void decodeVerdict_data();
    void decodeVerdict();
    void logClearing_data();
    void logClearing();

private:
    std::unique_ptr<MainWindow> FreshWindow();

    // The catcher must exist before any window is built, and must outlive all of them, so that
    // every constructor's warning box gets an answer.
    std::unique_ptr<ModalCatcher> catcher;
    std::unique_ptr<MainWindow> shared;
    // The spy records each SendDataToSerialPortSignal of the shared window. Tests take or clear
    // the entries so that each block's payload is counted on its own.
    std::unique_ptr<QSignalSpy> payloads;
    // The log, payload and progress are captured right after the first blocks, because the tests
    // that follow change all of them on the shared window.
    QList<LogLine> firstLog;
    QByteArray firstPayload;
    int firstProgress = -1;
    int firstBar = -1;
};

std::unique_ptr<MainWindow> tst_BlockExchange::FreshWindow()
{
    // The constructor's start-up warning is answered by the catcher.
    return std::make_unique<MainWindow>();
}

void tst_BlockExchange::initTestCase()
{
    catcher = std::make_unique<ModalCatcher>();
    shared = FreshWindow();
    // Building the window produces exactly one box, the start-up warning.
    QCOMPARE(catcher->count(), 1);
    // The spy is attached after construction, so only payloads from written blocks are counted.
    payloads = std::make_unique<QSignalSpy>(shared.get(), &MainWindow::SendDataToSerialPortSignal);
    MainWindow &w = *shared;

    // Block 1 of the process, its good reply, then block 2 left without a reply
    // until the real check table reports it: the log then holds every colour.
    TestProbe::WriteBlock(w);
    QCOMPARE(payloads->count(), 1);
    firstPayload = payloads->takeFirst().at(0).toByteArray();
    firstProgress = TestProbe::progressValue(w);
    firstBar = TestProbe::progressBar(w)->value();

    StateMachine *machine = TestProbe::stateMachine(w);
    // State 2 is the only state in decodeVerdict's rows where a good frame posts event 1 and is
    // stored. The reply is framed from the payload that was just sent, so its data matches the
    // block.
    machine->CurrentStateSet(2);
    TestProbe::DecodeReadData(w, Frame::Build(firstPayload));
    QCOMPARE(machine->EventGet(), quint8(1));
    // This writes the reply's green number line and its blue data line.
    TestProbe::ReadBlockEnd(w);

    // With the port marked connected, the start button sends block 2. Nothing answers it, so the
    // reply timer's report becomes the catcher's second box.
    TestProbe::portConnected(w) = true; // nothing is on the line: block 2 gets no reply
    QTest::mousePress(TestProbe::buttonStart(w), Qt::LeftButton);
    QVERIFY(catcher->waitForCount(2, 15000));
    QCOMPARE(catcher->boxes().at(1).text, QStringLiteral("Не приняты данные из COM порта! "));
    QCOMPARE(TestProbe::blocksSent(w), qint64(2));
    // The spy is cleared so that later tests start counting from zero.
    payloads->clear();
    firstLog = LogLines(TestProbe::logView(w));
}

// This runs after every test, including those on fresh windows. It only touches the shared window.
void tst_BlockExchange::cleanup()
{
    // A reply timer left armed must not post into a later test.
    if (shared) {
        TestProbe::timerReadSerialPort(*shared)->stop();
        // Event 0 means nothing posted, so a verdict left over from one test cannot reach the
        // next.
        TestProbe::stateMachine(*shared)->EventSet(0);
        payloads->clear();
    }
}

void tst_BlockExchange::cleanupTestCase()
{
    // The spy is released before the window it watches, and the window before the catcher that
    // answers its boxes.
    payloads.reset();
    shared.reset();
    catcher.reset();
}

void tst_BlockExchange::logLines_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<bool>("stamped");
    QTest::addColumn<QString>("text"); // after the time stamp, if any
    QTest::addColumn<QColor>("colour");

    QTest::newRow("block 1 number") << 0 << true << SentTail + "1" << Green;
    QTest::newRow("block 1 pattern")
        << 1 << false
        << QStringLiteral("0x56:0xA9:0x56:0xA6:0x59:0xA5:0x5A:0x9A:0x65:0x99:0x66:0x95:0x69:"
                          "0xAA:0x6A:0x96:0x55:0xA9:0x56:0xA6:0x59:0xA5:0x5A:0x9A:0x99:0x55")
        << Brown;
    QTest::newRow("reply 1 number") << 2 << true << ReceivedTail + "1" << Green;
    QTest::newRow("reply 1 data")
        << 3 << false
        << QStringLiteral("0x56:0xA9:0x56:0xA6:0x59:0xA5:0x5A:0x9A:0x65:0x99:0x66:0x95:0x69:"
                          "0xAA:0x6A:0x96:0x55:0xA9:0x56:0xA6:0x59:0xA5:0x5A:0x9A:0x99:0x55")
        << Blue;
    QTest::newRow("block 2 number") << 4 << true << SentTail + "2" << Green;
    // Block n raises byte (n - 1) mod 26, so block 2 raised byte 1. Its dump differs from block
    // 1's only in the second byte, 0xA9 becoming 0xAA.
    QTest::newRow("block 2 pattern")
        << 5 << false
        << QStringLiteral("0x56:0xAA:0x56:0xA6:0x59:0xA5:0x5A:0x9A:0x65:0x99:0x66:0x95:0x69:"
                          "0xAA:0x6A:0x96:0x55:0xA9:0x56:0xA6:0x59:0xA5:0x5A:0x9A:0x99:0x55")
        << Brown;
    // The report carries no time stamp, so the whole line is compared.
    QTest::newRow("no-reply report")
        << 6 << false << QStringLiteral("Ошибка! Не приняты данные из COM порта! ") << Red;
}

void tst_BlockExchange::logLines()
{
    QFETCH(int, line);
    QFETCH(bool, stamped);
    QFETCH(QString, text);
    QFETCH(QColor, colour);

    // Seven lines: the two lines of block 1, the two of its reply, the two of block 2, and the
    // report.
    QCOMPARE(firstLog.size(), 7);
    const LogLine &got = firstLog.at(line);
    if (stamped) {
        // "HH:mm:ss:zzz" is exactly 12 characters, so the tail starts at index 12.
        QVERIFY2(IsTimeStamp(got.text.left(12)), qPrintable(got.text));
        QCOMPARE(got.text.mid(12), text);
    } else {
        QCOMPARE(got.text, text);
    }
    // Without this check, a line with no fragments would pass the colour loop with nothing tested.
    QVERIFY(!got.colours.isEmpty());
    for (const QColor &c : got.colours)
        QCOMPARE(c, colour);
}

void tst_BlockExchange::firstBlockPayloadAndProgress()
{
    QCOMPARE(firstPayload,
             QByteArray::fromHex("7756A956A659A55A9A6599669569AA6A9655A956A659A55A9A9955"));
    // Both the counter and the bar read 1 after the first block.
    QCOMPARE(firstProgress, 1);
    QCOMPARE(firstBar, 1);
}

void tst_BlockExchange::hexDump_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text");

    // Each byte is written as "0x" plus two upper-case digits, joined by ':'. No data gives an
    // empty line.
    QTest::newRow("digit edges") << QByteArray::fromHex("000F10FF")
                                 << QStringLiteral("0x00:0x0F:0x10:0xFF");
    QTest::newRow("upper-case letters")
        << QByteArray::fromHex("0AA0BC") << QStringLiteral("0x0A:0xA0:0xBC");
    QTest::newRow("one byte") << QByteArray::fromHex("80") << QStringLiteral("0x80");
    QTest::newRow("empty") << QByteArray() << QString();
}

void tst_BlockExchange::hexDump()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, text);

    // A fresh window keeps the shared window's log and counters out of this test.
    std::unique_ptr<MainWindow> w = FreshWindow();
    TestProbe::receivedBlock(*w) = data;
    TestProbe::ReadBlockEnd(*w);

    const QList<LogLine> lines = LogLines(TestProbe::logView(*w));
    // The log holds two lines: the reply number line and the dump.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(1).text, text);
    for (const QColor &c : lines.at(1).colours)
        QCOMPARE(c, Blue);
}

void tst_BlockExchange::patternProgression()
{
    MainWindow &w = *shared;
    const qint64 cycle = 26 * 256;
    // The test counts 26 wraps, so none may have happened yet. The shared window has sent only the
    // handful of blocks from the earlier tests.
    QVERIFY(TestProbe::blocksSent(w) < 26 * 80); // every byte's wrap is still ahead
    int wraps = 0;

    // The loop stops at 26 * 256 = 6656 blocks in total. At that point each byte has been raised
    // 256 times.
    for (qint64 n = TestProbe::blocksSent(w) + 1; n <= cycle; ++n) {
        const QByteArray before = TestProbe::testBlock(w);
        // Keeps the log small; the block writes its two lines afresh.
        TestProbe::logView(w)->clear();
        TestProbe::WriteBlock(w);
        const QByteArray after = TestProbe::testBlock(w);
        // For example, block 27 gives 26 mod 26 = 0, so byte 0 is raised again, which the n == 27
        // check relies on.
        const int position = static_cast<int>((n - 1) % 26);

        QCOMPARE(TestProbe::blocksSent(w), n);
        QCOMPARE(after.size(), 26);
        for (int k = 0; k < 26; ++k) {
            // The sum is an int. Storing it in a quint8 takes it modulo 256, so 0xFF + 1 = 256
            // becomes 0x00, which is the wrap expected.
            const quint8 expected = static_cast<quint8>(before.at(k)) + (k == position ? 1 : 0);
            // QFAIL names the block and the byte that went wrong, where a bare comparison would
            // not.
            if (static_cast<quint8>(after.at(k)) != expected)
                QFAIL(qPrintable(QStringLiteral("block %1: byte %2 is %3, expected %4")
                                     .arg(n)
                                     .arg(k)
                                     .arg(static_cast<quint8>(after.at(k)))
                                     .arg(expected)));
        }
        QCOMPARE(payloads->count(), 1);
        // Each write emits exactly one payload. takeFirst leaves the spy empty for the next block.
        QCOMPARE(payloads->takeFirst().at(0).toByteArray(), Payload(after));

        // Byte 0 has by then been raised twice, by blocks 1 and 27.
        if (n == 27)
            QCOMPARE(static_cast<quint8>(after.at(0)), quint8(0x57));
        // Of a byte's 256 raises in one cycle, exactly one starts from 0xFF. That makes one wrap
        // per byte and 26 in all.
        if (static_cast<quint8>(before.at(position)) == 0xFF) {
            ++wraps;
            QCOMPARE(static_cast<quint8>(after.at(position)), quint8(0x00));
            const QString dump = LogLines(TestProbe::logView(w)).last().text;
            // Each byte takes five characters, "0xHH:", so byte k starts at k * 5. For example,
            // byte 3 starts at 15.
            QCOMPARE(dump.mid(position * 5, 4), QStringLiteral("0x00"));
        }
    }
    QCOMPARE(wraps, 26);
    // 256 raises of each byte, taken modulo 256, bring the pattern back to where it began.
    QCOMPARE(TestProbe::testBlock(w), InitialPattern);
}

void tst_BlockExchange::progressWraps()
{
    MainWindow &w = *shared;
    // The counter runs 98, 99, 0, 1, wrapping after 99, and the bar shows the same value each
    // time.
    TestProbe::progressValue(w) = 98;
    TestProbe::WriteBlock(w);
    QCOMPARE(TestProbe::progressValue(w), quint8(99));
    QCOMPARE(TestProbe::progressBar(w)->value(), 99);
    TestProbe::WriteBlock(w);
    QCOMPARE(TestProbe::progressValue(w), quint8(0));
    QCOMPARE(TestProbe::progressBar(w)->value(), 0);
    TestProbe::WriteBlock(w);
    QCOMPARE(TestProbe::progressValue(w), quint8(1));
    QCOMPARE(TestProbe::progressBar(w)->value(), 1);
}

void tst_BlockExchange::statusTextEveryBlock()
{
    MainWindow &w = *shared;
    QStatusBar *status = w.statusBar();

    TestProbe::connectTime(w) = QStringLiteral("10:20:30:405");
    TestProbe::portName(w) = QStringLiteral("ttyUSB7");
    // A message set by someone else must be replaced by the next block.
    status->showMessage(QStringLiteral("something else"));
    TestProbe::WriteBlock(w);
    QCOMPARE(status->currentMessage(),
             QStringLiteral("10:20:30:405      COM порт ttyUSB7 подключен.Скорость обмена данными "
                            "115200 бит/сек."));

    // Built afresh each time, not kept from the first block.
    TestProbe::connectTime(w) = QStringLiteral("23:59:59:999");
    TestProbe::portName(w) = QStringLiteral("pts/3");
    status->clearMessage();
    TestProbe::WriteBlock(w);
    QCOMPARE(status->currentMessage(),
             QStringLiteral("23:59:59:999      COM порт pts/3 подключен.Скорость обмена данными "
                            "115200 бит/сек."));
}

void tst_BlockExchange::replyTimerArmed()
{
    MainWindow &w = *shared;
    QTimer *timer = TestProbe::timerReadSerialPort(w);
    // cleanup stopped the timer after the previous test.
    QVERIFY(!timer->isActive());
    TestProbe::WriteBlock(w);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 2000);
    QVERIFY(timer->isSingleShot());
}

void tst_BlockExchange::decodeVerdict_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("event"); // 0: nothing posted
    QTest::addColumn<bool>("timerRuns");
    QTest::addColumn<QByteArray>("received");

    // This filler lets a row tell whether the frame's data was stored over it.
    const QByteArray prior(26, '\x01'); // receivedBlock before the frame
    const QByteArray good = Frame::Build(Payload(InitialPattern));
    // The same data with another leading byte, framed with a valid CRC.
    const QByteArray badCommand = Frame::Build(QByteArray(1, '\x78') + InitialPattern);
    // Flipping the lowest bit of the last byte, a CRC byte, spoils only the CRC.
    auto flipLast = [](QByteArray frame) {
        frame[frame.size() - 1] = static_cast<char>(frame.at(frame.size() - 1) ^ 0x01);
        return frame;
    };
    // One data byte is changed by xor 0x10 and the frame is rebuilt, so its CRC is valid and only
    // the data differs.
    auto changed = [](int position) {
        QByteArray pattern = InitialPattern;
        pattern[position] = static_cast<char>(pattern.at(position) ^ 0x10);
        return Frame::Build(Payload(pattern));
    };

    // Across the rows, event 1 means a match in state 2: the timer stops and 26 bytes are stored.
    // Event 2 is a bad CRC, 4 is a data mismatch and 6 is a bad command. In states 1 and 3 a good
    // frame posts nothing and the timer keeps running.
    QTest::newRow("good, waiting") << good << 2 << 1 << false << InitialPattern;
    QTest::newRow("good, sending") << good << 1 << 0 << true << prior;
    QTest::newRow("good, logging") << good << 3 << 0 << true << prior;

    QTest::newRow("bad CRC") << flipLast(good) << 2 << 2 << true << prior;
    // Low byte first, as MODBUS sends it, is not this line's order.
    const QByteArray swapped = good.left(30) + good.mid(31, 1) + good.mid(30, 1);
    QTest::newRow("CRC low byte first") << swapped << 2 << 2 << true << prior;
    // When both the CRC and the command are bad, the verdict is the CRC's, 2.
    QTest::newRow("bad CRC, bad command") << flipLast(badCommand) << 2 << 2 << true << prior;
    QTest::newRow("bad CRC, idle") << flipLast(good) << 0 << 2 << true << prior;

    // A bad command is reported even in state 0, while a good frame in states 1 and 3 posts
    // nothing.
    QTest::newRow("bad command, matching data") << badCommand << 2 << 6 << true << prior;
    QTest::newRow("bad command, idle") << badCommand << 0 << 6 << true << prior;

    QTest::newRow("data one short")
        << Frame::Build(Payload(InitialPattern.left(25))) << 2 << 4 << false << prior;
    QTest::newRow("no data") << Frame::Build(Payload(QByteArray())) << 2 << 4 << false << prior;
    // Extra bytes past the 26 do not matter. Only the first 26 are stored.
    QTest::newRow("longer data, first 26 match")
        << Frame::Build(Payload(InitialPattern + QByteArray::fromHex("0102"))) << 2 << 1 << false
        << InitialPattern;
    QTest::newRow("first byte changed") << changed(0) << 2 << 4 << false << prior;
    QTest::newRow("last byte changed") << changed(25) << 2 << 4 << false << prior;

    // Frames that cannot be verified count as damaged, and nothing beyond their
    // end is read: where a careless reader would find a good frame in the
    // memory that follows, the verdict must still be 2.
    static const QByteArray memory = good;
    QByteArray shortFive = QByteArray::fromHex("AA5505");
    const quint16 crc = ComPort::CalcCRC16(&shortFive, 0);
    // The CRC is appended high byte first, the order the swapped row shows is expected. Only its
    // length makes this frame unverifiable.
    shortFive.append(static_cast<char>(crc >> 8)).append(static_cast<char>(crc & 0xFF));
    QTest::newRow("0 bytes") << QByteArray() << 2 << 2 << true << prior;
    QTest::newRow("3 bytes") << QByteArray::fromHex("AA5503") << 2 << 2 << true << prior;
    QTest::newRow("5 bytes, own CRC") << shortFive << 2 << 2 << true << prior;
    // This is one byte short of good and only views memory. The length byte claims more bytes than
    // are present, and the real next byte lies just past the view.
    QTest::newRow("length byte above size")
        << QByteArray::fromRawData(memory.constData(), 31) << 2 << 2 << true << prior;
    // One byte more than the length byte accounts for.
    QTest::newRow("length byte below size")
        << good + QByteArray(1, '\0') << 2 << 2 << true << prior;
}

void tst_BlockExchange::decodeVerdict()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, state);
    QFETCH(int, event);
    QFETCH(bool, timerRuns);
    QFETCH(QByteArray, received);

    std::unique_ptr<MainWindow> w = FreshWindow();
    StateMachine *machine = TestProbe::stateMachine(*w);
    QTimer *timer = TestProbe::timerReadSerialPort(*w);
    TestProbe::receivedBlock(*w) = QByteArray(26, '\x01');
    machine->CurrentStateSet(static_cast<quint8>(state));
    machine->EventSet(0);
    // The timer is armed so that each row can check whether decoding stopped it.
    TestProbe::TimerReadSerialPortStart(*w, 2000);

    TestProbe::DecodeReadData(*w, frame);

    QCOMPARE(int(machine->EventGet()), event);
    QCOMPARE(timer->isActive(), timerRuns);
    QCOMPARE(TestProbe::receivedBlock(*w), received);
    // Stopping the timer keeps it from posting after the window is gone.
    timer->stop();
}

void tst_BlockExchange::logClearing_data()
{
    // This is the count before the reply, which becomes number receivedBefore + 1. In the rows,
    // the log is cleared when that number is 5000 or 10000, and kept at 4999 and 5001.
    QTest::addColumn<quint64>("receivedBefore");
    QTest::addColumn<bool>("cleared");

    QTest::newRow("4999th") << quint64(4998) << false;
    QTest::newRow("5000th") << quint64(4999) << true;
    QTest::newRow("5001st") << quint64(5000) << false;
    QTest::newRow("10000th") << quint64(9999) << true;
}

void tst_BlockExchange::logClearing()
{
    QFETCH(quint64, receivedBefore);
    QFETCH(bool, cleared);

    std::unique_ptr<MainWindow> w = FreshWindow();
    QTextBrowser *log = TestProbe::logView(*w);
    TestProbe::blocksReceived(*w) = receivedBefore;
    TestProbe::receivedBlock(*w) = QByteArray::fromHex("0A0B");
    log->setTextColor(Brown);
    log->append(QStringLiteral("older line 1"));
    log->setTextColor(Red);
    log->append(QStringLiteral("older line 2"));

    TestProbe::ReadBlockEnd(*w);

    const QList<LogLine> lines = LogLines(TestProbe::logView(*w));
    // A cleared log holds only the reply's number and dump lines. A kept log adds the two older
    // lines before them.
    QCOMPARE(lines.size(), cleared ? 2 : 4);
    const LogLine &number = lines.at(lines.size() - 2);
    const LogLine &dump = lines.last();
    QVERIFY2(IsTimeStamp(number.text.left(12)), qPrintable(number.text));
    QCOMPARE(number.text.mid(12), ReceivedTail + QString::number(receivedBefore + 1));
    QVERIFY(!number.colours.isEmpty());
    for (const QColor &c : number.colours)
        QCOMPARE(c, Green);
    QCOMPARE(dump.text, QStringLiteral("0x0A:0x0B"));
    for (const QColor &c : dump.colours)
        QCOMPARE(c, Blue);
    // The older lines stay in front, in their order.
    if (!cleared)
        QCOMPARE(lines.first().text, QStringLiteral("older line 1"));
}

QTEST_MAIN(tst_BlockExchange)
#include "tst_BlockExchange.moc"
