// The serial link on its own: how read errors close a port, and the parity
// it leaves on a port that ran another before.

#include "PtyLoopback.h"
#include "SerialLink.h"
#include "Spin.h"

#include <QSignalSpy>
#include <QtTest>

#include <termios.h>

class tst_SerialLink : public QObject
{
    Q_OBJECT

private slots:
    void readErrors_data();
    void readErrors();
    void stickParity_data();
    void stickParity();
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

void tst_SerialLink::stickParity_data()
{
    QTest::addColumn<int>("parity"); // LineSettings::Parity
    QTest::addColumn<bool>("stick"); // CMSPAR set after the settings

    QTest::newRow("even") << static_cast<int>(LineSettings::Parity::Even) << false;
    QTest::newRow("odd") << static_cast<int>(LineSettings::Parity::Odd) << false;
    QTest::newRow("mark") << static_cast<int>(LineSettings::Parity::Mark) << true;
    QTest::newRow("space") << static_cast<int>(LineSettings::Parity::Space) << true;
}

void tst_SerialLink::stickParity()
{
    QFETCH(int, parity);
    QFETCH(bool, stick);

    // The port ran mark parity before: its termios keeps CMSPAR (a
    // pseudo-terminal clears PARENB only).
    PtyLoopback far;
    QVERIFY(far.isValid());
    QSerialPort port(far.slavePath());
    QVERIFY(port.open(QIODevice::ReadWrite));
    const int fd = static_cast<int>(port.handle());
    termios t{};
    QCOMPARE(::tcgetattr(fd, &t), 0);
    t.c_cflag |= CMSPAR | PARODD;
    QCOMPARE(::tcsetattr(fd, TCSANOW, &t), 0);
    QCOMPARE(::tcgetattr(fd, &t), 0);
    QVERIFY(t.c_cflag & CMSPAR);

    LineSettings settings;
    settings.parity = static_cast<LineSettings::Parity>(parity);
    SerialLink::ApplyLineSettings(&port, settings);
    QCOMPARE(::tcgetattr(fd, &t), 0);
    QCOMPARE((t.c_cflag & CMSPAR) != 0, stick);
}

QTEST_GUILESS_MAIN(tst_SerialLink)
#include "tst_SerialLink.moc"
