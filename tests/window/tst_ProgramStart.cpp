/*
 * Checks two start-up steps. The event loop choice made before the application exists must leave
 * neither the main thread nor a new thread on a Glib dispatcher, and WindowLook::Set must apply
 * the font, the fusion style and an icon.
 */
#include "ProgramStart.h"
#include "WindowLook.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QScopeGuard>
#include <QStyle>
#include <QTest>
#include <QThread>

class tst_ProgramStart : public QObject
{
    Q_OBJECT

public:
    // As the program's main() does, before the application object exists.
    static void initMain() { ProgramStart::ChooseEventLoop(); }

private slots:
    void everyThreadRunsQtsOwnLoop();
    void look();
};

void tst_ProgramStart::everyThreadRunsQtsOwnLoop()
{
    QThread worker;
    worker.start();
    // The guard quits and joins the thread on every exit path, including a failed QVERIFY.
    const auto stop = qScopeGuard([&worker] {
        worker.quit();
        worker.wait();
    });
    QAbstractEventDispatcher *workerLoop = nullptr;
    // A thread's dispatcher exists only once it runs, so this polls until it is set.
    QTRY_VERIFY((workerLoop = worker.eventDispatcher()) != nullptr);
    const QAbstractEventDispatcher *loops[] = {QCoreApplication::eventDispatcher(), workerLoop};
    for (const QAbstractEventDispatcher *loop : loops) {
        const QByteArray name = loop->metaObject()->className();
        QVERIFY2(!name.contains("Glib"), name.constData());
    }
}

void tst_ProgramStart::look()
{
    WindowLook::Set();
    QCOMPARE(QApplication::font().family(), QStringLiteral("Sans"));
    QCOMPARE(QApplication::font().pointSize(), 10);
    QCOMPARE(QApplication::style()->objectName(), QStringLiteral("fusion"));
    QVERIFY(!QApplication::windowIcon().isNull());
}

QTEST_MAIN(tst_ProgramStart)
#include "tst_ProgramStart.moc"
