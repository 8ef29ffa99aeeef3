// The main window as the constructor leaves it, the start-up warning, the
// clear-log button, and the two ways of ending the program.

#include "ModalCatcher.h"
#include "ProgramStart.h"
#include "Spin.h"
#include "TestProbe.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QGroupBox>
#include <QScopedPointer>
#include <QStatusBar>
#include <QtTest>

namespace {

// The whole message is compared in startupWarning with the text the caught box carried, so the
// <br> breaks are part of the expected string and moving one fails the test.
const QString WarningText = QStringLiteral("Для проверки обмена данными по RS-232<br>"
                                           "необходимо установить перемычку<br>"
                                           "между контактами разъема COM порта<br>"
                                           "DB9(m) 3 TxD и 2 RxD.");

// The block the window must hold as its test pattern once the constructor has run;
// startupWarningAnswers compares TestProbe::testBlock against it byte for byte, whichever way the
// warning was dismissed.
QByteArray InitialPattern()
{
    return QByteArray::fromHex("55A956A659A55A9A6599669569AA6A9655A956A659A55A9A9955");
}

// Widgets addressed by name in the data tables.
QWidget *Widget(MainWindow &w, const QString &name)
{
    // Each data-table name maps to one widget of the window. An unknown name gives nullptr:
    // indexOf then returns -1 in gridPlacement, and QVERIFY(target) fails in shadows.
    if (name == QLatin1String("menuBar"))
        return TestProbe::menuBar(w);
    if (name == QLatin1String("buttonStart"))
        return TestProbe::buttonStart(w);
    if (name == QLatin1String("buttonStop"))
        return TestProbe::buttonStop(w);
    if (name == QLatin1String("buttonClear"))
        return TestProbe::buttonClear(w);
    if (name == QLatin1String("logView"))
        return TestProbe::logView(w);
    if (name == QLatin1String("progressBar"))
        return TestProbe::progressBar(w);
    if (name == QLatin1String("group"))
        return w.centralWidget();
    // findChild only looks for an existing bar, where statusBar() would create one, so a window
    // built without a status bar yields nullptr here.
    if (name == QLatin1String("statusBar"))
        return w.findChild<QStatusBar *>();
    return nullptr;
}

} // namespace

// Registers the answer type so startupWarningAnswers_data can use it as a QTest column and
// startupWarningAnswers can QFETCH it.
Q_DECLARE_METATYPE(ModalCatcher::Answer)

class tst_MainWindow : public QObject
{
    Q_OBJECT

public:
    // The program's own event loop, as its main() chooses it.
    static void initMain() { ProgramStart::ChooseEventLoop(); }

private slots:
    void cleanup();

    void windowIsFixed();
    void menuBarLivesInTheGrid();
    void texts();
    void gridPlacement_data();
    void gridPlacement();
    void shadows_data();
    void shadows();
    void initialStates();

    void startupWarning();
    void startupWarningAnswers_data();
    void startupWarningAnswers();

    void buttonsActOnPress_data();
    void buttonsActOnPress();
    void clearLogTouchesNothingElse();

    void exitEndsEventLoop_data();
    void exitEndsEventLoop();

private:
    // Builds the window; the start-up warning gets the given answer.
    MainWindow &Build(const ModalCatcher::Answer &answer = ModalCatcher::pressEscape());

    // Made before the window in Build, so it is already in place when the constructor shows its
    // modal warning.
    QScopedPointer<ModalCatcher> catcher;
    QScopedPointer<MainWindow> window;
};

// The catcher must exist with an answer queued before MainWindow's constructor runs, because that
// constructor shows the start-up warning as a modal box; without a queued answer the box would
// wait for a real operator. reset() also drops any objects a previous test left behind.
MainWindow &tst_MainWindow::Build(const ModalCatcher::Answer &answer)
{
    catcher.reset(new ModalCatcher);
    catcher->enqueue(answer);
    window.reset(new MainWindow);
    return *window;
}

// Runs after every test function and every data row. The window is destroyed first, so the catcher
// still exists while the window is torn down.
void tst_MainWindow::cleanup()
{
    window.reset();
    catcher.reset();
}

// The minimum and maximum sizes are equal, so a resize to a larger size (1200x800) or a smaller
// one (400x300) is clamped back to 1055x630.
void tst_MainWindow::windowIsFixed()
{
    MainWindow &w = Build();
    QCOMPARE(w.minimumSize(), QSize(1055, 630));
    QCOMPARE(w.maximumSize(), QSize(1055, 630));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.size(), QSize(1055, 630));
    w.resize(1200, 800);
    QCOMPARE(w.size(), QSize(1055, 630));
    w.resize(400, 300);
    QCOMPARE(w.size(), QSize(1055, 630));
}

// The bar is a child of the central group box rather than the window's own menu bar. Its only
// action opens the connection menu, which holds Connect, Disconnect and Exit in that order, each
// parented to the window.
void tst_MainWindow::menuBarLivesInTheGrid()
{
    MainWindow &w = Build();
    QMenuBar *bar = TestProbe::menuBar(w);
    // menuWidget(), unlike menuBar(), does not create a bar when there is none.
    QCOMPARE(w.menuWidget(), nullptr);
    QCOMPARE(bar->parentWidget(), w.centralWidget());
    QCOMPARE(bar->styleSheet(), QStringLiteral("background-color: rgb(225, 225, 225)"));

    QMenu *menu = TestProbe::menuConnection(w);
    QCOMPARE(bar->actions(), QList<QAction *>{menu->menuAction()});
    const QList<QAction *> entries{TestProbe::actionConnect(w), TestProbe::actionDisconnect(w),
                                   TestProbe::actionExit(w)};
    QCOMPARE(menu->actions(), entries);
    for (QAction *entry : entries)
        QCOMPARE(entry->parent(), &w);

    // qobject_cast yields null unless the central widget really is a QGroupBox; its title must be
    // empty.
    auto *group = qobject_cast<QGroupBox *>(w.centralWidget());
    QVERIFY(group);
    QVERIFY(group->title().isEmpty());
}

void tst_MainWindow::texts()
{
    MainWindow &w = Build();
    QCOMPARE(w.windowTitle(), QStringLiteral("Проверка COM портов. Версия 00.04"));
    QCOMPARE(TestProbe::menuConnection(w)->title(), QStringLiteral("Подключение"));
    QCOMPARE(TestProbe::actionConnect(w)->text(), QStringLiteral("Подключить COM порт"));
    QCOMPARE(TestProbe::actionDisconnect(w)->text(), QStringLiteral("Отключить COM порт"));
    QCOMPARE(TestProbe::actionExit(w)->text(), QStringLiteral("Выход из программы"));
    QCOMPARE(TestProbe::buttonStart(w)->text(), QStringLiteral("Старт проверки"));
    QCOMPARE(TestProbe::buttonStop(w)->text(), QStringLiteral("Останов проверки"));
    QCOMPARE(TestProbe::buttonClear(w)->text(), QStringLiteral("Стереть записи лога"));
}

// Each row gives a cell and a span in the central grid. Row 0 holds the menu bar in columns 0–1
// and the three buttons in 3–7, 9–13 and 15–19, leaving columns 2, 8 and 14 empty. The log and the
// progress bar span all 20 columns in rows 1 and 2.
void tst_MainWindow::gridPlacement_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("rowSpan");
    QTest::addColumn<int>("columnSpan");

    QTest::newRow("menuBar") << "menuBar" << 0 << 0 << 1 << 2;
    QTest::newRow("buttonStart") << "buttonStart" << 0 << 3 << 1 << 5;
    QTest::newRow("buttonStop") << "buttonStop" << 0 << 9 << 1 << 5;
    QTest::newRow("buttonClear") << "buttonClear" << 0 << 15 << 1 << 5;
    QTest::newRow("logView") << "logView" << 1 << 0 << 1 << 20;
    QTest::newRow("progressBar") << "progressBar" << 2 << 0 << 1 << 20;
}

void tst_MainWindow::gridPlacement()
{
    QFETCH(QString, widget);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, rowSpan);
    QFETCH(int, columnSpan);

    MainWindow &w = Build();
    auto *grid = qobject_cast<QGridLayout *>(w.centralWidget()->layout());
    QVERIFY(grid);
    QCOMPARE(grid->sizeConstraint(), QLayout::SetMinimumSize);
    // Twenty columns follow from the full-width rows, which end at column 19.
    QCOMPARE(grid->columnCount(), 20);
    QCOMPARE(grid->count(), 6); // the six widgets and nothing else

    const int index = grid->indexOf(Widget(w, widget));
    QVERIFY(index >= 0);
    int r = -1, c = -1, rs = -1, cs = -1;
    grid->getItemPosition(index, &r, &c, &rs, &cs);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    QCOMPARE(rs, rowSpan);
    QCOMPARE(cs, columnSpan);
    // A default alignment lets each widget fill its whole cell instead of sitting at one edge.
    QCOMPARE(grid->itemAt(index)->alignment(), Qt::Alignment());
}

void tst_MainWindow::shadows_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<qreal>("size"); // blur radius and both offsets

    // The menu bar and the group box take 5 and the status bar 3.
    QTest::newRow("menuBar") << "menuBar" << 5.0;
    QTest::newRow("central group box") << "group" << 5.0;
    QTest::newRow("status bar") << "statusBar" << 3.0;
}

void tst_MainWindow::shadows()
{
    QFETCH(QString, widget);
    QFETCH(qreal, size);

    MainWindow &w = Build();
    QWidget *target = Widget(w, widget);
    QVERIFY(target);
    // The cast yields null when there is no effect or it is another kind, and the QVERIFY catches
    // that.
    auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(target->graphicsEffect());
    QVERIFY(shadow);
    QCOMPARE(shadow->color(), QColor(QStringLiteral("gray")));
    QCOMPARE(shadow->blurRadius(), size);
    QCOMPARE(shadow->xOffset(), size);
    QCOMPARE(shadow->yOffset(), size);
}

// Before any connection, only Disconnect and Stop are disabled. The progress bar is hidden with a
// range of 0..100, the log and the status message are empty, and both block counters are zero.
void tst_MainWindow::initialStates()
{
    MainWindow &w = Build();
    QVERIFY(TestProbe::menuBar(w)->isEnabled());
    QVERIFY(TestProbe::menuConnection(w)->isEnabled());
    QVERIFY(TestProbe::actionConnect(w)->isEnabled());
    QVERIFY(!TestProbe::actionDisconnect(w)->isEnabled());
    QVERIFY(TestProbe::actionExit(w)->isEnabled());
    QVERIFY(TestProbe::buttonStart(w)->isEnabled());
    QVERIFY(!TestProbe::buttonStop(w)->isEnabled());
    QVERIFY(TestProbe::buttonClear(w)->isEnabled());

    QProgressBar *progress = TestProbe::progressBar(w);
    QVERIFY(progress->isHidden());
    QCOMPARE(progress->minimum(), 0);
    QCOMPARE(progress->maximum(), 100);

    QVERIFY(TestProbe::logView(w)->document()->isEmpty());
    QVERIFY(w.statusBar()->currentMessage().isEmpty());
    QVERIFY(!TestProbe::portConnected(w));
    QCOMPARE(TestProbe::blocksSent(w), qint64(0));
    QCOMPARE(TestProbe::blocksReceived(w), quint64(0));

    // Still hidden and unchanged once shown.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // isVisible() stays false after show() because the bar was explicitly hidden.
    QVERIFY(!progress->isVisible());
    QVERIFY(TestProbe::buttonStart(w)->isEnabled());
    QVERIFY(!TestProbe::buttonStop(w)->isEnabled());
}

// Exactly one box is caught during construction. It is a plain QMessageBox with a warning icon and
// only an Ok button, it has no parent, and it is created and shown on the GUI thread.
void tst_MainWindow::startupWarning()
{
    MainWindow &w = Build();
    QCOMPARE(catcher->count(), 1);
    const CaughtBox &box = catcher->boxes().first();
    QCOMPARE(box.className, QStringLiteral("QMessageBox"));
    QCOMPARE(box.title, QStringLiteral("Внимание!"));
    QCOMPARE(box.text, WarningText);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.standardButtons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.buttons.size(), 1);
    QVERIFY(!box.hasParent);
    QCOMPARE(box.widgetThread, qApp->thread());
    QCOMPARE(box.seenOnThread, qApp->thread());
    // The box appeared while the main window was not yet a visible top level. On failure, the list
    // of visible top-level windows is printed.
    QVERIFY2(!box.visibleTopLevels.contains(QStringLiteral("MainWindow")),
             qPrintable(box.visibleTopLevels.join(QLatin1Char(','))));
    // Construction does not show the window; main does.
    QVERIFY(!w.isVisible());
}

// The three rows cover each way an operator can dismiss the warning: the Ok button, the Esc key
// and the window's close control.
void tst_MainWindow::startupWarningAnswers_data()
{
    QTest::addColumn<ModalCatcher::Answer>("answer");

    // The only button's text comes from the platform theme; find it in the box.
    const ModalCatcher::Answer pressOk = [](QWidget *box) {
        auto *message = qobject_cast<QMessageBox *>(box);
        QVERIFY(message);
        QAbstractButton *ok = message->button(QMessageBox::Ok);
        QVERIFY(ok);
        ok->click();
    };
    QTest::newRow("Ok") << pressOk;
    QTest::newRow("Esc") << ModalCatcher::pressEscape();
    QTest::newRow("close control") << ModalCatcher::closeWindow();
}

// Whichever answer is given, construction must finish the same way: one box caught and no modal
// widget left active.
void tst_MainWindow::startupWarningAnswers()
{
    QFETCH(ModalCatcher::Answer, answer);

    MainWindow &w = Build(answer);
    QCOMPARE(catcher->count(), 1);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    // The steps after the warning all ran: pattern loaded, widgets and the
    // machine's work signals connected.
    QCOMPARE(TestProbe::testBlock(w), InitialPattern());
    TestProbe::logView(w)->append(QStringLiteral("line"));
    // A press on Clear empties the log, which shows the button was connected after the warning
    // returned.
    QTest::mousePress(TestProbe::buttonClear(w), Qt::LeftButton);
    QVERIFY(TestProbe::logView(w)->document()->isEmpty());
    // Emitting the machine's signal directly sends one block, which proves the signal is wired to
    // the window's write path.
    emit TestProbe::stateMachine(w)->StartWork1Signal();
    QCOMPARE(TestProbe::blocksSent(w), qint64(1));
    // A write leaves this timer active, as clearLogTouchesNothingElse checks, so it is stopped
    // before the window is destroyed.
    TestProbe::timerReadSerialPort(w)->stop();
}

void tst_MainWindow::buttonsActOnPress_data()
{
    QTest::addColumn<QString>("button");

    QTest::newRow("clear") << "buttonClear";
    QTest::newRow("start") << "buttonStart";
    QTest::newRow("stop") << "buttonStop";
}

// Each button must act on the mouse press alone, with no release. For Stop, a full click on Start
// first puts the machine into the running state.
void tst_MainWindow::buttonsActOnPress()
{
    QFETCH(QString, button);

    MainWindow &w = Build();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    StateMachine *machine = TestProbe::stateMachine(w);
    // Start takes the check path only with a port; no serial traffic is needed
    // to see that the press alone acts.
    TestProbe::portConnected(w) = true;

    if (button == QLatin1String("buttonClear")) {
        TestProbe::logView(w)->append(QStringLiteral("line"));
        QTest::mousePress(TestProbe::buttonClear(w), Qt::LeftButton);
        QVERIFY(TestProbe::logView(w)->document()->isEmpty());
    } else if (button == QLatin1String("buttonStart")) {
        QTest::mousePress(TestProbe::buttonStart(w), Qt::LeftButton);
        QVERIFY(machine->IsRunning());
        QVERIFY(TestProbe::buttonStop(w)->isEnabled());
    } else {
        // A full click, because only the Stop press is under test in this row.
        QTest::mouseClick(TestProbe::buttonStart(w), Qt::LeftButton);
        QVERIFY(machine->IsRunning());
        QTest::mousePress(TestProbe::buttonStop(w), Qt::LeftButton);
        QVERIFY(!machine->IsRunning());
        QVERIFY(TestProbe::buttonStart(w)->isEnabled());
    }
    TestProbe::timerReadSerialPort(w)->stop();
    // A press that raised an error box would show up here as a second catch.
    QCOMPARE(catcher->count(), 1); // nothing but the start-up warning
}

void tst_MainWindow::clearLogTouchesNothingElse()
{
    // Writes, receives and log lines are first given the state a running check would have. A
    // snapshot of that state is taken, then Clear is pressed, and every value except the log must
    // stay as it was.
    MainWindow &w = Build();
    // Two blocks out, one back, as a running check leaves them.
    TestProbe::WriteBlock(w);
    TestProbe::WriteBlock(w);
    // The received buffer is filled with the pattern itself before ReadBlockEnd handles it;
    // blocksReceived becomes 1, as checked below.
    TestProbe::receivedBlock(w) = TestProbe::testBlock(w);
    TestProbe::ReadBlockEnd(w);
    QVERIFY(!TestProbe::logView(w)->document()->isEmpty());

    const QByteArray pattern = TestProbe::testBlock(w);
    const quint8 progress = TestProbe::progressValue(w);
    const int barValue = TestProbe::progressBar(w)->value();
    const QString status = w.statusBar()->currentMessage();
    QVERIFY(TestProbe::timerReadSerialPort(w)->isActive());

    QTest::mousePress(TestProbe::buttonClear(w), Qt::LeftButton);

    QVERIFY(TestProbe::logView(w)->document()->isEmpty());
    QCOMPARE(TestProbe::blocksSent(w), qint64(2));
    QCOMPARE(TestProbe::blocksReceived(w), quint64(1));
    QCOMPARE(TestProbe::testBlock(w), pattern);
    QCOMPARE(TestProbe::progressValue(w), progress);
    QCOMPARE(TestProbe::progressBar(w)->value(), barValue);
    QCOMPARE(w.statusBar()->currentMessage(), status);
    QVERIFY(TestProbe::timerReadSerialPort(w)->isActive());

    // The next block goes on with its number.
    TestProbe::WriteBlock(w);
    const QString text = TestProbe::logView(w)->toPlainText();
    // The number is 3 because Clear left the sent counter at 2. The double space is part of the
    // logged text.
    QVERIFY2(text.contains(QStringLiteral("Номер переданного блока  3")), qPrintable(text));
    TestProbe::timerReadSerialPort(w)->stop();
}

void tst_MainWindow::exitEndsEventLoop_data()
{
    QTest::addColumn<bool>("viaMenu");

    // The row name is the menu entry's own text.
    QTest::newRow("Выход из программы") << true;
    QTest::newRow("close control") << false;
}

// Runs the application's real event loop. The 50 ms single shot fires inside that loop and ends
// the program either through the Exit action or through close(), and exec() must return 0.
void tst_MainWindow::exitEndsEventLoop()
{
    QFETCH(bool, viaMenu);

    MainWindow &w = Build();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QTimer::singleShot(50, &w, [&w, viaMenu] {
        if (viaMenu)
            TestProbe::actionExit(w)->trigger();
        else
            w.close();
    });
    // Ends a loop that the window failed to end, with a code the test rejects.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(30000);

    const int code = QApplication::exec();
    guard.stop();
    QCOMPARE(code, 0);
    QVERIFY(!w.isVisible());

    // The QPointer turns null once its ComPort is deleted, so this checks that destroying the
    // window also deletes the worker.
    QPointer<ComPort> worker = TestProbe::comPort(w);
    window.reset();
    QVERIFY(worker.isNull());
}

// QTEST_MAIN calls initMain() before it constructs the QApplication, so the event loop is chosen
// just as the program's main() chooses it.
QTEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"
