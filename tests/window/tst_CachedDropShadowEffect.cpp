// The window's cached drop shadow on the status bar: the shadow follows the
// message the bar shows, as the stock effect's does, and it is blurred once per
// message, not once per paint or per block.

#include "CachedDropShadowEffect.h"
#include "CheckProcedure.h"
#include "Frame.h"
#include "ModalCatcher.h"
#include "Spin.h"
#include "TestProbe.h"

#include <QGraphicsDropShadowEffect>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QtTest>

#include <cmath>

namespace {

// What the window gives its status bar: gray, blur radius and both offsets 3.
constexpr qreal ShadowSize = 3.0;
// The cached shadow is made by the stock effect's own steps and blur, so the
// two pictures agree but for rounding; a shadow of another text, or none, is
// off by tens of grey levels.
constexpr int PixelTolerance = 2;
// Grey levels summed: fewer than ten pixels of full shadow.
constexpr double NoShadow = 1000;

const QString Connected = QStringLiteral(
    "10:20:30:405      COM порт ttyS0 подключен.Скорость обмена данными 115200 бит/сек.");
const QString Disconnected = QStringLiteral("10:21:00:000      COM порт ttyS0 отключен.");

enum class Shadow { None, Stock, Renewed, NeverRenewed };

template <typename Effect> Effect *Configure(Effect *effect)
{
    effect->setColor(QColor(QStringLiteral("gray")));
    effect->setBlurRadius(ShadowSize);
    effect->setXOffset(ShadowSize);
    effect->setYOffset(ShadowSize);
    return effect;
}

// A status bar in a plain window with one kind of shadow, painted once with
// the first message.
struct ShadowedBar
{
    QWidget window;
    QStatusBar *bar = new QStatusBar(&window);

    ShadowedBar(Shadow kind, const QString &first)
    {
        window.setFixedSize(560, 40);
        bar->setSizeGripEnabled(false);
        bar->setGeometry(0, 4, 540, 26);
        if (kind == Shadow::Stock)
            bar->setGraphicsEffect(Configure(new QGraphicsDropShadowEffect(bar)));
        if (kind == Shadow::Renewed || kind == Shadow::NeverRenewed) {
            auto *effect = Configure(new CachedDropShadowEffect(bar));
            bar->setGraphicsEffect(effect);
            // As the window wires it.
            if (kind == Shadow::Renewed)
                QObject::connect(bar, &QStatusBar::messageChanged, effect,
                                 &CachedDropShadowEffect::Renew);
        }
        bar->showMessage(first);
        window.show();
    }

    QImage Paint() { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// The grey a shadow adds to the plain picture: its sum and its centre.
struct Darkening
{
    double mass = 0;
    QPointF centre;
};

Darkening Measure(const QImage &shadowed, const QImage &plain)
{
    Darkening d;
    if (shadowed.size() != plain.size())
        return d;
    double sx = 0, sy = 0;
    for (int y = 0; y < plain.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(shadowed.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(plain.constScanLine(y));
        for (int x = 0; x < plain.width(); ++x) {
            const int dark = qGray(b[x]) - qGray(a[x]);
            if (dark <= 0)
                continue;
            d.mass += dark;
            sx += double(dark) * x;
            sy += double(dark) * y;
        }
    }
    if (d.mass > 0)
        d.centre = QPointF(sx / d.mass, sy / d.mass);
    return d;
}

// Empty when image carries the stock shadow: every pixel within rounding of it.
QString ShadowProblem(const QImage &image, const QImage &stock)
{
    if (image.size() != stock.size())
        return QStringLiteral("size %1x%2").arg(image.width()).arg(image.height());
    int worst = 0;
    QPoint where;
    for (int y = 0; y < stock.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(stock.constScanLine(y));
        for (int x = 0; x < stock.width(); ++x) {
            const int diff =
                qMax(qAbs(qRed(a[x]) - qRed(b[x])),
                     qMax(qAbs(qGreen(a[x]) - qGreen(b[x])), qAbs(qBlue(a[x]) - qBlue(b[x]))));
            if (diff > worst) {
                worst = diff;
                where = QPoint(x, y);
            }
        }
    }
    if (worst <= PixelTolerance)
        return QString();
    return QStringLiteral("%1 grey levels off at (%2, %3)")
        .arg(worst)
        .arg(where.x())
        .arg(where.y());
}

} // namespace

class tst_CachedDropShadowEffect : public QObject
{
    Q_OBJECT

private slots:
    void shadowFollowsMessage_data();
    void shadowFollowsMessage();
    void windowStatusShadow();
    void blursOncePerText();
    void screenMatchesFreshPicture();
    void shadowUnderChildren_data();
    void shadowUnderChildren();
};

void tst_CachedDropShadowEffect::shadowFollowsMessage_data()
{
    QTest::addColumn<QString>("first"); // shown at the first paint; empty: an empty bar
    QTest::addColumn<QString>("then");  // shown at the compared paint

    // The window paints its bar empty at start; the text comes with the port.
    QTest::newRow("connected text after an empty bar") << QString() << Connected;
    QTest::newRow("disconnected text after an empty bar") << QString() << Disconnected;
    QTest::newRow("a short word after an empty bar") << QString() << QStringLiteral("Ошибка");
    QTest::newRow("connected text changed to disconnected") << Connected << Disconnected;
    QTest::newRow("disconnected text changed to connected") << Disconnected << Connected;
    // No text, no shadow: none left over from the text before.
    QTest::newRow("text cleared") << Connected << QString();
}

void tst_CachedDropShadowEffect::shadowFollowsMessage()
{
    QFETCH(QString, first);
    QFETCH(QString, then);

    QImage images[4];
    for (Shadow kind : {Shadow::None, Shadow::Stock, Shadow::Renewed, Shadow::NeverRenewed}) {
        ShadowedBar bar(kind, first);
        QVERIFY(QTest::qWaitForWindowExposed(&bar.window));
        bar.Paint();
        bar.bar->showMessage(then);
        images[static_cast<int>(kind)] = bar.Paint();
    }
    const QImage &plain = images[static_cast<int>(Shadow::None)];
    const QImage &stock = images[static_cast<int>(Shadow::Stock)];

    // The comparison tells shadows apart: one kept from the first paint fails it.
    // A shadow at all, where there is text to cast one.
    QCOMPARE(Measure(stock, plain).mass >= NoShadow, !then.isEmpty());
    const QString renewed = ShadowProblem(images[static_cast<int>(Shadow::Renewed)], stock);
    const QString stale = ShadowProblem(images[static_cast<int>(Shadow::NeverRenewed)], stock);
    qInfo("never renewed: %s", qPrintable(stale));
    QVERIFY2(renewed.isEmpty(), qPrintable(renewed));
    QVERIFY(!stale.isEmpty());
}

void tst_CachedDropShadowEffect::windowStatusShadow()
{
    ModalCatcher catcher; // answers the window's start-up warning
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QStatusBar *bar = w.statusBar();
    QVERIFY(qobject_cast<CachedDropShadowEffect *>(bar->graphicsEffect()));
    w.grab(); // painted with the empty bar, as at start

    TestProbe::PortConnectStateSlot(w, true, QStringLiteral("ttyS0"));
    const QRect area = bar->geometry();
    const QImage cached = w.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    bar->setGraphicsEffect(Configure(new QGraphicsDropShadowEffect(bar)));
    const QImage stock = w.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    bar->setGraphicsEffect(nullptr);
    const QImage plain = w.grab(area).toImage().convertToFormat(QImage::Format_RGB32);

    QVERIFY(Measure(stock, plain).mass >= NoShadow);
    const QString problem = ShadowProblem(cached, stock);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void tst_CachedDropShadowEffect::blursOncePerText()
{
    ModalCatcher catcher;
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QStatusBar *bar = w.statusBar();
    auto *shadow = qobject_cast<CachedDropShadowEffect *>(bar->graphicsEffect());
    QVERIFY(shadow);
    // Through the event loop as on screen, and through the effect for sure.
    const auto paint = [bar] {
        QCoreApplication::processEvents();
        bar->grab();
    };
    paint();
    const int atStart = shadow->BlurCount();
    QVERIFY(atStart >= 1);

    TestProbe::PortConnectStateSlot(w, true, QStringLiteral("ttyS0"));
    paint();
    QCOMPARE(shadow->BlurCount(), atStart + 1);

    // Every block sets the status text again, unchanged.
    const QString connected = bar->currentMessage();
    for (int block = 0; block < 200; ++block) {
        TestProbe::WriteBlock(w);
        paint();
    }
    QCOMPARE(TestProbe::blocksSent(w), qint64(200));
    QCOMPARE(bar->currentMessage(), connected);
    QCOMPARE(shadow->BlurCount(), atStart + 1);

    TestProbe::PortConnectStateSlot(w, false, QStringLiteral("ttyS0"));
    paint();
    paint();
    QCOMPARE(shadow->BlurCount(), atStart + 2);
}

// What the window leaves on screen (its backing store) after a stretch of
// blocks and the steps around a check must be what a fresh rendering of it
// shows: a shadow drawn again over a background that was not painted again
// darkens, and a region left out keeps stale content.
void tst_CachedDropShadowEffect::screenMatchesFreshPicture()
{
    ModalCatcher catcher;
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    TestProbe::connectTime(w) = QStringLiteral("12:00:00:000");
    TestProbe::portName(w) = QStringLiteral("ttyS9");
    TestProbe::progressBar(w)->show();
    StateMachine *machine = TestProbe::stateMachine(w);

    // Blocks at about the pace of a check, with their replies, so that the
    // window paints while they flow.
    const auto blocks = [&](int n) {
        for (int k = 0; k < n; ++k) {
            TestProbe::WriteBlock(w);
            machine->CurrentStateSet(CheckProcedure::WaitingState);
            TestProbe::DecodeReadData(
                w, Frame::Build(CheckProcedure::Payload(TestProbe::testBlock(w))));
            machine->EventSet(CheckProcedure::EventNone);
            TestProbe::ReadBlockEnd(w);
            SpinFor(3);
        }
        TestProbe::timerReadSerialPort(w)->stop();
    };
    const auto screenProblem = [&] {
        // Past the paint pause, which ends in a paint.
        SpinUntil([&] { return TestProbe::logView(w)->updatesEnabled(); }, 5000);
        SpinFor(50);
        const QImage screen =
            w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (screen.size() != fresh.size())
            return QStringLiteral("screen %1x%2").arg(screen.width()).arg(screen.height());
        QRect differs;
        for (int y = 0; y < fresh.height(); ++y) {
            for (int x = 0; x < fresh.width(); ++x) {
                if (screen.pixel(x, y) != fresh.pixel(x, y))
                    differs |= QRect(x, y, 1, 1);
            }
        }
        return differs.isNull() ? QString()
                                : QStringLiteral("differs in (%1, %2) %3x%4")
                                      .arg(differs.x())
                                      .arg(differs.y())
                                      .arg(differs.width())
                                      .arg(differs.height());
    };
    const auto setRunning = [&](bool running) {
        TestProbe::buttonStart(w)->setEnabled(!running);
        TestProbe::buttonStop(w)->setEnabled(running);
        TestProbe::menuBar(w)->setEnabled(!running);
    };

    QString problem;
    setRunning(true);
    blocks(150);
    problem = screenProblem();
    QVERIFY2(problem.isEmpty(), qPrintable("after blocks: " + problem));
    setRunning(false);
    problem = screenProblem();
    QVERIFY2(problem.isEmpty(), qPrintable("after a stop: " + problem));
    QTest::mousePress(TestProbe::buttonClear(w), Qt::LeftButton);
    problem = screenProblem();
    QVERIFY2(problem.isEmpty(), qPrintable("after clearing the log: " + problem));
    TestProbe::progressBar(w)->hide();
    problem = screenProblem();
    QVERIFY2(problem.isEmpty(), qPrintable("with the progress bar hidden: " + problem));
    TestProbe::progressBar(w)->show();
    setRunning(true);
    blocks(60);
    setRunning(false);
    problem = screenProblem();
    QVERIFY2(problem.isEmpty(), qPrintable("after a second check: " + problem));
}

// The shadow is left out only under children that paint an opaque background
// over it; wherever it shows through in the stock picture it is drawn.
void tst_CachedDropShadowEffect::shadowUnderChildren_data()
{
    QTest::addColumn<QString>("page");

    QTest::newRow("opaque page") << QStringLiteral("opaque");
    QTest::newRow("translucent page") << QStringLiteral("translucent");
    QTest::newRow("hidden opaque page") << QStringLiteral("hidden");
    QTest::newRow("opaque page cut by its smaller parent") << QStringLiteral("cut");
}

void tst_CachedDropShadowEffect::shadowUnderChildren()
{
    QFETCH(QString, page);

    QImage images[2];
    for (const bool stock : {true, false}) {
        QWidget window;
        window.setFixedSize(260, 160);
        auto *group = new QWidget(&window);
        group->setGeometry(10, 10, 220, 120);
        // The page lies over the button's shadow, in part beyond its parent.
        auto *parent = new QWidget(group);
        parent->setGeometry(page == QLatin1String("cut") ? QRect(40, 20, 60, 40)
                                                         : QRect(40, 20, 150, 80));
        auto *pageWidget = new QWidget(parent);
        pageWidget->setGeometry(0, 0, 150, 80);
        pageWidget->setAutoFillBackground(true);
        QPalette palette = pageWidget->palette();
        palette.setColor(QPalette::Window, page == QLatin1String("translucent")
                                               ? QColor(255, 255, 255, 120)
                                               : QColor(Qt::white));
        pageWidget->setPalette(palette);
        pageWidget->setVisible(page != QLatin1String("hidden"));
        auto *button = new QPushButton(QStringLiteral("Старт"), group);
        button->setGeometry(10, 10, 90, 30);
        button->lower();
        if (stock)
            group->setGraphicsEffect(Configure(new QGraphicsDropShadowEffect(group)));
        else
            group->setGraphicsEffect(Configure(new CachedDropShadowEffect(group)));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        images[stock ? 0 : 1] = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    const QString problem = ShadowProblem(images[1], images[0]);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

QTEST_MAIN(tst_CachedDropShadowEffect)
#include "tst_CachedDropShadowEffect.moc"
