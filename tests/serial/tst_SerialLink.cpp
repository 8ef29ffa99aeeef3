// The serial link on its own: how read errors close a port.

#include "PtyLoopback.h"
#include "SerialLink.h"
#include "Spin.h"

#include <QSignalSpy>
#include <QtTest>

class tst_SerialLink : public QObject
{
    Q_OBJECT

private slots:
    void readErrors_data();
    void readErrors();
};

void tst_SerialLink::readErrors_data()
{
    // Steps: E a read error reported by the port, B bytes read from the line,
    // R the port closed and opened again, D the input dropped.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("open");

    QTest::newRow("one error") << "E" << true;
    QTest::newRow("two errors in a row") << "EE" << false;
    QTest::newRow("bytes between two errors") << "EBE" << true;
    QTest::newRow("an error of the earlier connection") << "ERE" << true;
    QTest::newRow("an error before the input was dropped") << "EDE" << true;
    QTest::newRow("two errors after reopening") << "EREE" << false;
}

void tst_SerialLink::readErrors()
{
    QFETCH(QString, steps);
    QFETCH(bool, open);

    PtyLoopback far;
    QVERIFY(far.isValid());
    SerialLink link;
    QSignalSpy states(&link, &SerialLink::PortConnectStateSignal);
    link.OpenNamedPort(far.slavePath());
    QVERIFY(link.Port()->isOpen());

    for (const QChar step : steps) {
        switch (step.toLatin1()) {
        case 'E':
            // What Qt's notifier reports for a failed read of the device.
            emit link.Port()->errorOccurred(QSerialPort::ReadError);
            break;
        case 'B': {
            QSignalSpy read(link.Port(), &QIODevice::readyRead);
            far.writeRaw(QByteArray("\x01\x02", 2));
            QVERIFY(SpinUntil([&] { return read.count() > 0; }, 5000));
            break;
        }
        case 'R':
            link.ClosePort();
            link.OpenNamedPort(far.slavePath());
            QVERIFY(link.Port()->isOpen());
            break;
        case 'D':
            link.DropInput();
            break;
        }
    }
    QCOMPARE(link.Port()->isOpen(), open);
    // A port closed by its errors says so, as the menu's close does.
    QCOMPARE(states.last().at(0).toBool(), open);
}

QTEST_GUILESS_MAIN(tst_SerialLink)
#include "tst_SerialLink.moc"
