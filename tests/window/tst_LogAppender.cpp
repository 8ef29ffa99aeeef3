// The window's log takes its lines in batches: they wait in LogAppender while
// the window pauses the log's painting, and enter the document in one edit
// when the pause ends or something reads the log. Whatever the batching, the
// document must end up as one setTextColor + append per line would have made
// it, and the operator must never see a stale log.

#include "LogAppender.h"
#include "ModalCatcher.h"
#include "Spin.h"
#include "TestProbe.h"

#include <QApplication>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QtTest>

#include <functional>

namespace {

const QColor Green(QStringLiteral("green"));
const QColor Brown(QStringLiteral("brown"));
const QColor Blue(QStringLiteral("blue"));
const QColor Red(QStringLiteral("red"));

// One thing done to the log: a line through LogAppender (or, for the reference,
// setTextColor + append), a line appended on the widget itself, bold chosen on
// the widget, a flush (of every waiting line, or of a part) or a clear.
struct Step
{
    enum Kind { Logged, Direct, Bold, Flush, FlushPart, Clear } kind;
    QColor colour; // Direct: invalid keeps the view's colour
    QString text;
    int maxLines = 0; // FlushPart
};
using Steps = QVector<Step>;

Step Logged(const QColor &colour, const QString &text)
{
    return Step{Step::Logged, colour, text};
}

// Every property of a format, in a comparable line.
QString Describe(const QTextFormat &format)
{
    QStringList parts;
    const QMap<int, QVariant> properties = format.properties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        const QVariant &value = it.value();
        QString text;
        if (value.userType() == QMetaType::QBrush) {
            const QBrush brush = value.value<QBrush>();
            text = brush.color().name(QColor::HexArgb) + QLatin1Char('/') +
                   QString::number(brush.style());
        } else if (value.canConvert<QString>()) {
            text = value.toString();
        } else {
            text = QString::fromLatin1(value.typeName());
        }
        parts << QString::number(it.key(), 16) + QLatin1Char('=') + text;
    }
    return parts.join(QLatin1Char(','));
}

// The document paragraph by paragraph: text, block and block char format, and
// each fragment with its char format.
QStringList Paragraphs(const QTextBrowser &view)
{
    QStringList out;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        QString line = block.text() + QStringLiteral(" | block ") + Describe(block.blockFormat()) +
                       QStringLiteral(" | char ") + Describe(block.charFormat());
        for (auto it = block.begin(); !it.atEnd(); ++it)
            line += QStringLiteral(" | [") + it.fragment().text() + QStringLiteral("] ") +
                    Describe(it.fragment().charFormat());
        out << line;
    }
    return out;
}

// What the view is about to write in: its colour and whole char format.
QString Pen(const QTextBrowser &view)
{
    return view.textColor().name(QColor::HexArgb) + QStringLiteral(" | ") +
           Describe(view.currentCharFormat());
}

void FeedReference(QTextBrowser &view, const Steps &steps)
{
    for (const Step &step : steps) {
        switch (step.kind) {
        case Step::Logged:
        case Step::Direct:
            if (step.colour.isValid())
                view.setTextColor(step.colour);
            view.append(step.text);
            break;
        case Step::Bold:
            view.setFontWeight(QFont::Bold);
            break;
        case Step::Flush:
        case Step::FlushPart:
            break;
        case Step::Clear:
            view.clear();
            break;
        }
    }
}

void FeedAppender(QTextBrowser &view, LogAppender &appender, const Steps &steps)
{
    for (const Step &step : steps) {
        switch (step.kind) {
        case Step::Logged:
            appender.Append(step.colour, step.text);
            break;
        case Step::Direct:
            if (step.colour.isValid())
                view.setTextColor(step.colour);
            view.append(step.text);
            break;
        case Step::Bold:
            view.setFontWeight(QFont::Bold);
            break;
        case Step::Flush:
            appender.Flush();
            break;
        case Step::FlushPart:
            appender.Flush(step.maxLines);
            break;
        case Step::Clear:
            appender.Clear();
            break;
        }
    }
    appender.Flush();
}

// The lines of one block as the window logs them.
Steps BlockLines(int n)
{
    const QString dump =
        QStringLiteral("0x56:0xA9:0x56:0xA6:0x59:0xA5:0x5A:0x9A:0x65:0x99:0x66:0x95:"
                       "0x69:0xAA:0x6A:0x96:0x55:0xA9:0x56:0xA6:0x59:0xA5:0x5A:"
                       "0x9A:0x99:0x55");
    return Steps{
        Logged(Green,
               QStringLiteral("02:17:05:305   Номер переданного блока  ") + QString::number(n)),
        Logged(Brown, dump),
        Logged(Green,
               QStringLiteral("02:17:05:306   Номер принятого блока      ") + QString::number(n)),
        Logged(Blue, dump),
    };
}

// Swallows the queued calls by which the machine's 1 ms clock delivers its ticks,
// so that only the test ticks the machine.
class ClockHold : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        return event->type() == QEvent::MetaCall;
    }
};

// Runs once when the first message box is shown, before its loop runs.
class BoxShown : public QObject
{
public:
    std::function<void()> action;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (action && event->type() == QEvent::Show && qobject_cast<QMessageBox *>(watched)) {
            action();
            action = nullptr;
        }
        return false;
    }
};

// Stops a flush that keeps calling itself: after Limit input-method queries the
// view gets no more, so a test sees the repeated lines instead of hanging.
class QueryBrake : public QObject
{
public:
    static constexpr int Limit = 50;
    int queries = 0;

    bool Engaged() const { return queries > Limit; }
    bool eventFilter(QObject *, QEvent *event) override
    {
        return event->type() == QEvent::InputMethodQuery && ++queries > Limit;
    }
};

// Records the widgets painted while lines still wait, and counts the paints
// with none waiting.
class PaintedWhileWaiting : public QObject
{
public:
    explicit PaintedWhileWaiting(const LogAppender *appender) : appender(appender) {}

    QStringList painted;
    int paintedComplete = 0;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        if (appender->HasPending())
            painted << QString::fromLatin1(watched->metaObject()->className());
        else
            ++paintedComplete;
        return false;
    }

private:
    const LogAppender *appender;
};

} // namespace

Q_DECLARE_METATYPE(Step)

class tst_LogAppender : public QObject
{
    Q_OBJECT

private slots:
    void sameAsAppend_data();
    void sameAsAppend();
    void linesWaitForOneEdit();
    void scrollPosition_data();
    void scrollPosition();
    void flushWhileShown_data();
    void flushWhileShown();
    void keptGlyphsStayFew_data();
    void keptGlyphsStayFew();
    void flushInParts();

    void windowPaintShowsNewLines_data();
    void windowPaintShowsNewLines();
    void windowFlushPoints_data();
    void windowFlushPoints();
    void deferredPaintFlushes();
};

void tst_LogAppender::sameAsAppend_data()
{
    QTest::addColumn<Steps>("steps");

    const Step flush{Step::Flush, QColor(), QString()};
    QTest::newRow("empty log") << Steps{};
    QTest::newRow("one line") << Steps{Logged(Red, QStringLiteral("Фатальная ошибка! "))};
    QTest::newRow("window lines") << BlockLines(1) + BlockLines(2) +
                                         Steps{
                                             Logged(Red, QStringLiteral("Ошибка! Не приняты "
                                                                        "данные из COM порта! "))};
    QTest::newRow("empty lines") << Steps{
        Logged(Green, QString()), Logged(Blue, QStringLiteral("x")), Logged(Red, QString()),
        Logged(Brown, QStringLiteral("y")), Logged(Green, QString())};
    QTest::newRow("one colour, odd spaces")
        << Steps{Logged(Blue, QStringLiteral("  leading")),
                 Logged(Blue, QStringLiteral("trailing  ")), Logged(Blue, QStringLiteral("\ttab"))};

    Steps many;
    for (int n = 1; n <= 150; ++n)
        many += BlockLines(n);
    QTest::newRow("600 lines in one batch") << many;
    const Step part{Step::FlushPart, QColor(), QString(), 64};
    QTest::newRow("600 lines in parts, more logged between them")
        << many + Steps{part, part} + BlockLines(151) + Steps{part, part} + BlockLines(152) +
               Steps{part, part, part, part, part, part, part, part, part, part};

    QTest::newRow("batches with direct appends between them")
        << BlockLines(1) + Steps{flush, {Step::Direct, Red, QStringLiteral("direct red")}} +
               BlockLines(2) + Steps{flush, {Step::Direct, QColor(), QStringLiteral("direct")}} +
               Steps{Logged(Brown, QStringLiteral("last"))};
    QTest::newRow("direct append on an empty log first")
        << Steps{{Step::Direct, Red, QStringLiteral("direct")}} + BlockLines(1);

    // Lines take on whatever else the view writes with, as append would.
    QTest::newRow("bold chosen on the view") << Steps{{Step::Bold, {}, {}}} + BlockLines(1);

    QTest::newRow("clear drops waiting lines")
        << BlockLines(1) +
               Steps{flush, Logged(Red, QStringLiteral("dropped")), {Step::Clear, {}, {}}} +
               BlockLines(2);
}

void tst_LogAppender::sameAsAppend()
{
    QFETCH(Steps, steps);

    QTextBrowser reference;
    reference.resize(520, 240);
    FeedReference(reference, steps);

    QTextBrowser view;
    view.resize(reference.size());
    LogAppender appender(&view);
    FeedAppender(view, appender, steps);

    QCOMPARE(Paragraphs(view), Paragraphs(reference));
    QCOMPARE(Pen(view), Pen(reference));
    QCOMPARE(view.toHtml(), reference.toHtml());
    // What the operator sees: the same lines laid out and drawn alike (long
    // lines wrap at this width).
    QCOMPARE(view.grab().toImage(), reference.grab().toImage());
}

void tst_LogAppender::linesWaitForOneEdit()
{
    QTextBrowser view;
    LogAppender appender(&view);
    QSignalSpy edits(view.document(), &QTextDocument::contentsChange);

    const Steps lines = BlockLines(1) + BlockLines(2);
    for (const Step &step : lines)
        appender.Append(step.colour, step.text);
    QVERIFY(appender.HasPending());
    QCOMPARE(edits.count(), 0);
    QVERIFY(view.document()->isEmpty());

    appender.Flush();
    QVERIFY(!appender.HasPending());
    QCOMPARE(edits.count(), 1);
    QCOMPARE(view.document()->blockCount(), lines.size());

    // Nothing waiting: a flush leaves the log, and the colour a direct append
    // chose, alone.
    view.setTextColor(Red);
    view.append(QStringLiteral("direct"));
    const QStringList before = Paragraphs(view);
    edits.clear();
    appender.Flush();
    QCOMPARE(edits.count(), 0);
    QCOMPARE(Paragraphs(view), before);
    QCOMPARE(view.textColor(), Red);
}

void tst_LogAppender::scrollPosition_data()
{
    QTest::addColumn<int>("scrolledTo"); // -1: left at the bottom

    QTest::newRow("at the bottom") << -1;
    QTest::newRow("scrolled up a little") << 10;
    QTest::newRow("scrolled to the top") << 0;
}

void tst_LogAppender::scrollPosition()
{
    QFETCH(int, scrolledTo);

    // A scroll bar that appears during a flush, and a focused log, are cases
    // of their own (flushWhileShown): here the bars are always there and the
    // views never take the focus.
    QWidget host;
    host.resize(820, 200);
    QTextBrowser reference(&host);
    QTextBrowser view(&host);
    LogAppender appender(&view);
    reference.setGeometry(0, 0, 400, 200);
    view.setGeometry(410, 0, 400, 200);
    for (QTextBrowser *v : {&reference, &view}) {
        v->setFocusPolicy(Qt::NoFocus);
        v->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QScrollBar *bar = view.verticalScrollBar();
    QScrollBar *referenceBar = reference.verticalScrollBar();

    Steps lines;
    for (int n = 1; n <= 25; ++n)
        lines += BlockLines(n);
    FeedReference(reference, lines);
    FeedAppender(view, appender, lines);
    QVERIFY(bar->maximum() > 20);
    QCOMPARE(bar->maximum(), referenceBar->maximum());
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(referenceBar->value(), referenceBar->maximum());

    if (scrolledTo >= 0) {
        bar->setValue(scrolledTo);
        referenceBar->setValue(scrolledTo);
    }
    const int oldMaximum = bar->maximum();
    Steps more;
    for (int n = 26; n <= 40; ++n)
        more += BlockLines(n);
    FeedReference(reference, more);
    FeedAppender(view, appender, more);

    QVERIFY(bar->maximum() > oldMaximum);
    QCOMPARE(bar->maximum(), referenceBar->maximum());
    QCOMPARE(bar->value(), scrolledTo >= 0 ? scrolledTo : bar->maximum());
    QCOMPARE(bar->value(), referenceBar->value());
}

void tst_LogAppender::flushWhileShown_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("focused"); // the log has the focus, its cursor at the end

    QTest::newRow("shown, few lines") << 4 << false;
    // The edit shows and lays out the vertical scroll bar, whose Resize reaches
    // the appender while the batch is still waiting.
    QTest::newRow("scroll bar appears") << 40 << false;
    // The edit moves the view's own cursor, and the view answers the input
    // method's query while the batch is still waiting.
    QTest::newRow("focused, few lines") << 4 << true;
}

void tst_LogAppender::flushWhileShown()
{
    QFETCH(int, lines);
    QFETCH(bool, focused);

    QWidget host;
    host.resize(1000, 400);
    QTextBrowser view(&host);
    view.resize(host.size());
    view.setFocusPolicy(focused ? Qt::StrongFocus : Qt::NoFocus);
    LogAppender appender(&view);
    QueryBrake brake;
    view.installEventFilter(&brake);
    host.show();
    QVERIFY(QTest::qWaitForWindowActive(&host));
    if (focused) {
        view.setFocus();
        QVERIFY(view.hasFocus());
    }

    Steps steps;
    for (int n = 1; n <= lines / 4; ++n)
        steps += BlockLines(n);
    QTextBrowser reference;
    FeedReference(reference, steps);
    brake.queries = 0;
    FeedAppender(view, appender, steps);

    QVERIFY2(!brake.Engaged(), "the flush kept calling itself");
    QCOMPARE(view.document()->blockCount(), lines);
    QCOMPARE(Paragraphs(view), Paragraphs(reference));
}

void tst_LogAppender::keptGlyphsStayFew_data()
{
    QTest::addColumn<bool>("scrolledUp");

    QTest::newRow("at the bottom") << false;
    QTest::newRow("scrolled up") << true;
}

void tst_LogAppender::keptGlyphsStayFew()
{
    QFETCH(bool, scrolledUp);

    // Lines that go on screen with their flush keep their shaped glyphs for
    // the paint that follows, until the next flush: a log of thousands of
    // lines must not keep them all.
    QTextBrowser view;
    view.resize(400, 200);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogAppender appender(&view);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const auto kept = [&view] {
        QList<int> numbers;
        for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
            if (b.layout()->cacheEnabled())
                numbers << b.blockNumber();
        return numbers;
    };
    const int onScreen = view.viewport()->height() / view.fontMetrics().lineSpacing() + 1;

    for (int round = 0; round < 6; ++round) {
        if (round == 3 && scrolledUp)
            view.verticalScrollBar()->setValue(0);
        Steps lines;
        for (int n = 1; n <= 13; ++n)
            lines += BlockLines(n);
        FeedAppender(view, appender, lines);
        const QList<int> numbers = kept();
        const int count = view.document()->blockCount();
        if (scrolledUp && round >= 3) {
            QCOMPARE(numbers, QList<int>());
            continue;
        }
        QVERIFY2(!numbers.isEmpty() && numbers.size() <= onScreen + 2,
                 qPrintable(QString::number(numbers.size())));
        // The last lines, one after the other.
        QCOMPARE(numbers.last(), count - 1);
        QCOMPARE(numbers.first(), count - numbers.size());
    }
}

void tst_LogAppender::flushInParts()
{
    QTextBrowser view;
    view.resize(400, 200);
    LogAppender appender(&view);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const int onScreen = view.viewport()->height() / view.fontMetrics().lineSpacing() + 1;
    const auto inDocument = [&view] {
        return view.document()->isEmpty() ? 0 : view.document()->blockCount();
    };
    const auto kept = [&view] {
        int count = 0;
        for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
            count += b.layout()->cacheEnabled() ? 1 : 0;
        return count;
    };

    QStringList texts;
    for (int n = 1; n <= 50; ++n) {
        for (const Step &step : BlockLines(n)) {
            appender.Append(step.colour, step.text);
            texts << step.text;
        }
    }
    // Parts of 64 oldest lines; the last part takes what is left once no more
    // than a screenful would remain, so the screen's lines come in with it.
    QList<int> parts;
    while (appender.HasPending()) {
        const int before = inDocument();
        appender.Flush(64);
        parts << inDocument() - before;
        if (appender.HasPending()) {
            QCOMPARE(parts.last(), 64);
            QCOMPARE(kept(), 0); // not painted before the rest comes in
        }
        QVERIFY(parts.size() < 10);
    }
    QVERIFY2(parts.size() >= 2, qPrintable(QString::number(parts.size())));
    QVERIFY2(parts.last() > onScreen && parts.last() <= 64 + onScreen + 2,
             qPrintable(QString::number(parts.last())));
    QVERIFY(kept() > 0);
    QCOMPARE(view.toPlainText(), texts.join(QLatin1Char('\n')));
}

void tst_LogAppender::windowPaintShowsNewLines_data()
{
    QTest::addColumn<int>("blocksBefore"); // already in the log
    QTest::addColumn<bool>("clickBelowText");
    QTest::addColumn<int>("blocks"); // written, then the window is painted

    // The first block also shows the port's status text.
    QTest::newRow("one block") << 0 << false << 1;
    QTest::newRow("the log overflows") << 0 << false << 10;
    // The operator clicks into the empty space below the text: its cursor goes to
    // the end and the log takes the focus.
    QTest::newRow("after a click below the text") << 1 << true << 1;
}

void tst_LogAppender::windowPaintShowsNewLines()
{
    QFETCH(int, blocksBefore);
    QFETCH(bool, clickBelowText);
    QFETCH(int, blocks);

    ModalCatcher catcher;
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTextBrowser *log = TestProbe::logViewAsIs(w);
    QueryBrake brake;
    log->installEventFilter(&brake);
    const auto block = [&w] {
        TestProbe::WriteBlock(w);
        TestProbe::receivedBlock(w) = TestProbe::testBlock(w);
        TestProbe::ReadBlockEnd(w);
    };
    for (int n = 0; n < blocksBefore; ++n)
        block();
    QVERIFY(SpinUntil([log] { return log->updatesEnabled(); }, 5000));
    if (clickBelowText) {
        QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, QPoint(50, 300));
        QVERIFY(log->hasFocus());
        QCOMPARE(log->textCursor().position(), log->document()->characterCount() - 1);
    }
    SpinFor(50);
    const QRect logArea(log->mapTo(&w, QPoint(0, 0)), log->size());
    const QImage before = w.grab(logArea).toImage();

    // No part of the log is painted while lines wait, also when the window
    // around it is (the first block's status text repaints the window).
    PaintedWhileWaiting window(log->findChild<LogAppender *>());
    w.installEventFilter(&window);
    PaintedWhileWaiting logPaints(log->findChild<LogAppender *>());
    for (QWidget *widget : std::initializer_list<QWidget *>{
             log, log->viewport(), log->verticalScrollBar(), log->horizontalScrollBar()})
        widget->installEventFilter(&logPaints);

    brake.queries = 0;
    for (int n = 0; n < blocks; ++n)
        block();
    QVERIFY(log->findChild<LogAppender *>()->HasPending());
    // The pause's end brings the lines in and paints the log with them.
    QVERIFY(SpinUntil([log] { return log->updatesEnabled(); }, 5000));
    QVERIFY(SpinUntil([&logPaints] { return logPaints.paintedComplete > 0; }, 5000));
    QVERIFY(!log->findChild<LogAppender *>()->HasPending());
    const QImage painted = w.grab().toImage();
    QCOMPARE(logPaints.painted, QStringList());
    if (blocksBefore == 0)
        QVERIFY(!window.painted.isEmpty());

    QVERIFY2(!brake.Engaged(), "the flush kept calling itself");
    QCOMPARE(TestProbe::logView(w)->document()->blockCount(), 4 * (blocksBefore + blocks));
    const QImage flushed = w.grab().toImage();
    QVERIFY(painted.copy(logArea) != before);
    QCOMPARE(painted, flushed);
}

void tst_LogAppender::windowFlushPoints_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<int>("lines"); // in the log when the box opens or stop returns

    // Each road ends in a report with the lines of its last tick still waiting.
    QTest::newRow("no reply, reached from the sending row")
        << QStringLiteral("timer on row 1") << 3;
    QTest::newRow("fatal, reached from the logging row") << QStringLiteral("timer on row 3") << 5;
    QTest::newRow("CRC fault through its control reset") << QStringLiteral("crc") << 2;
    QTest::newRow("stop button") << QStringLiteral("stop") << 2;
}

void tst_LogAppender::windowFlushPoints()
{
    QFETCH(QString, road);
    QFETCH(int, lines);

    ModalCatcher catcher;
    MainWindow w;
    catcher.clear();
    StateMachine *machine = TestProbe::stateMachine(w);
    ClockHold clockHold;
    machine->installEventFilter(&clockHold);
    const auto tick = [machine] { machine->StateMachineWork(); };

    QStringList atMoment;
    const auto snapshot = [&w, &atMoment] {
        atMoment = TestProbe::logViewAsIs(w)->toPlainText().split('\n');
    };
    BoxShown boxShown;
    boxShown.action = snapshot;
    qApp->installEventFilter(&boxShown);

    TestProbe::portConnected(w) = true;
    QTest::mousePress(TestProbe::buttonStart(w), Qt::LeftButton);
    tick(); // row 0 -> 1
    if (road == QLatin1String("timer on row 1")) {
        machine->EventSet(10);
        tick(); // sends the block, lands on the no-reply report
        tick();
    } else if (road == QLatin1String("timer on row 3")) {
        tick(); // sends the block
        machine->EventSet(1);
        tick();
        machine->EventSet(10);
        tick(); // logs the reply, lands on the fatal report
        tick();
    } else if (road == QLatin1String("crc")) {
        tick();
        machine->EventSet(2);
        tick(); // control reset row
        tick(); // report row
        tick();
    } else {
        tick();
        QTest::mousePress(TestProbe::buttonStop(w), Qt::LeftButton);
        snapshot();
    }
    qApp->removeEventFilter(&boxShown);
    QCOMPARE(catcher.count(), road == QLatin1String("stop") ? 0 : 1);

    const QStringList complete = TestProbe::logView(w)->toPlainText().split('\n');
    QCOMPARE(complete.size(), lines);
    QCOMPARE(atMoment, complete);
}

void tst_LogAppender::deferredPaintFlushes()
{
    ModalCatcher catcher;
    MainWindow w; // never shown: no paint event can flush
    QTextBrowser *log = TestProbe::logViewAsIs(w);
    TestProbe::WriteBlock(w);
    QVERIFY(!log->updatesEnabled());
    QVERIFY(log->document()->isEmpty());

    QVERIFY(SpinUntil([log] { return log->updatesEnabled(); }, 5000));
    QCOMPARE(TestProbe::logViewAsIs(w)->document()->blockCount(), 2);
}

QTEST_MAIN(tst_LogAppender)
#include "tst_LogAppender.moc"
