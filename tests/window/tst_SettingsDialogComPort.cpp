// The port selection dialog on its own: what it lists, what it shows of the
// remembered port, and what it remembers when it is closed in each way.

#include "ModalCatcher.h"
#include "SettingsDialogComPort.h"
#include "TestProbe.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using PortDetails = PortList::Port;
using Ports = QVector<PortDetails>;

// Lets a port record be a QTest data column in entryData_data.
Q_DECLARE_METATYPE(PortDetails)

namespace {

PortDetails Port(const QString &name, const QString &description, const QString &manufacturer,
                 const QString &location, quint16 vendor, quint16 product)
{
    PortDetails port;
    port.portName = name;
    port.description = description;
    port.manufacturer = manufacturer;
    port.systemLocation = location;
    port.vendorIdentifier = vendor;
    port.productIdentifier = product;
    return port;
}

// ttyT0, ttyT1, ... each with a description and a manufacturer of its own.
Ports Numbered(int count)
{
    Ports ports;
    for (int k = 0; k < count; ++k) {
        const QString n = QString::number(k);
        ports << Port(QStringLiteral("ttyT") + n, QStringLiteral("Description ") + n,
                      QStringLiteral("Maker ") + n, QStringLiteral("/dev/ttyT") + n,
                      static_cast<quint16>(k + 1), 0);
    }
    return ports;
}

// Makes the dialog remember index the way the operator does: "Выбрать" with
// that entry current (65535 is what "Выбрать" stores on an empty list).
void Remember(SettingsDialogComPort &dialog, quint16 index)
{
    if (index == 65535) {
        dialog.FillPortsInfo(Ports());
    } else {
        // A list of index+1 ports makes index its last entry. For example, Remember(dialog, 2)
        // lists ttyT0..ttyT2 and selects ttyT2, which selectOnEmptyList reads back as the port
        // name.
        dialog.FillPortsInfo(Numbered(index + 1));
        TestProbe::comboPorts(dialog)->setCurrentIndex(index);
    }
    dialog.buttonSelect->click();
}

} // namespace

class tst_SettingsDialogComPort : public QObject
{
    Q_OBJECT

private slots:
    void appearance();
    void entryData_data();
    void entryData();
    void rememberedEntry_data();
    void rememberedEntry();
    void selectOnEmptyList();
    void closing_data();
    void closing();
};

// The dialog has a fixed size of 250x170, no context-help button and no parent. Before any
// Выбрать, the port name is null and the index is 0.
void tst_SettingsDialogComPort::appearance()
{
    SettingsDialogComPort dialog;
    QCOMPARE(dialog.size(), QSize(250, 170));
    QCOMPARE(dialog.minimumSize(), QSize(250, 170));
    QCOMPARE(dialog.maximumSize(), QSize(250, 170));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Подключить COM-порт"));
    QCOMPARE(TestProbe::labelPorts(dialog)->text(), QStringLiteral("Доступные COM-порты:"));
    QCOMPARE(dialog.buttonSelect->text(), QStringLiteral("Выбрать"));
    QCOMPARE(TestProbe::buttonCancel(dialog)->text(), QStringLiteral("Отмена"));
    QVERIFY(dialog.parent() == nullptr);
    // Nothing chosen yet.
    QVERIFY(dialog.GetPortName().isNull());
    QCOMPARE(dialog.GetSelectedIndex(), quint16(0));
    // The constructor's refresh already replaced the placeholder.
    QVERIFY(TestProbe::labelInfo(dialog)->text() != QStringLiteral("info"));
}

// Each entry's data holds seven strings: name, description, manufacturer, name again, location,
// vendor and product. An empty text becomes N/A, except the location, which stays empty. Zero
// identifiers become N/A, and the others are lowercase hex without leading zeros, so 0x0403 gives
// 403 and 0x0ABC gives abc. The label joins description, manufacturer and name with newlines and
// leaves empty values empty.
void tst_SettingsDialogComPort::entryData_data()
{
    QTest::addColumn<PortDetails>("port");
    QTest::addColumn<QStringList>("data");
    QTest::addColumn<QString>("label");

    QTest::newRow("full details") << Port("ttyUSB0", "FT232R USB UART", "FTDI", "/dev/ttyUSB0",
                                          0x0403, 0x6001)
                                  << QStringList{"ttyUSB0", "FT232R USB UART", "FTDI",
                                                 "ttyUSB0", "/dev/ttyUSB0",    "403",
                                                 "6001"}
                                  << QStringLiteral("FT232R USB UART\nFTDI\nttyUSB0");
    QTest::newRow("hex letters in lower case")
        << Port("ttyACM0", "Modem", "Maker", "/dev/ttyACM0", 0x0ABC, 0xFFFF)
        << QStringList{"ttyACM0", "Modem", "Maker", "ttyACM0", "/dev/ttyACM0", "abc", "ffff"}
        << QStringLiteral("Modem\nMaker\nttyACM0");
    QTest::newRow("single-digit identifiers")
        << Port("ttyACM1", "Modem", "Maker", "/dev/ttyACM1", 0x0001, 0x0010)
        << QStringList{"ttyACM1", "Modem", "Maker", "ttyACM1", "/dev/ttyACM1", "1", "10"}
        << QStringLiteral("Modem\nMaker\nttyACM1");
    QTest::newRow("no description")
        << Port("ttyS1", "", "Maker", "/dev/ttyS1", 0x0403, 0x6001)
        << QStringList{"ttyS1", "N/A", "Maker", "ttyS1", "/dev/ttyS1", "403", "6001"}
        << QStringLiteral("\nMaker\nttyS1");
    QTest::newRow("no manufacturer")
        << Port("ttyS2", "Modem", "", "/dev/ttyS2", 0x0403, 0x6001)
        << QStringList{"ttyS2", "Modem", "N/A", "ttyS2", "/dev/ttyS2", "403", "6001"}
        << QStringLiteral("Modem\n\nttyS2");
    QTest::newRow("no identifiers")
        << Port("ttyS3", "Modem", "Maker", "/dev/ttyS3", 0, 0)
        << QStringList{"ttyS3", "Modem", "Maker", "ttyS3", "/dev/ttyS3", "N/A", "N/A"}
        << QStringLiteral("Modem\nMaker\nttyS3");
    QTest::newRow("nothing known but the name")
        << Port("ttyS4", "", "", "", 0, 0)
        << QStringList{"ttyS4", "N/A", "N/A", "ttyS4", "", "N/A", "N/A"}
        << QStringLiteral("\n\nttyS4");
    QTest::newRow("no name") << Port("", "Modem", "Maker", "/dev/odd", 0x0403, 0)
                             << QStringList{"", "Modem", "Maker", "N/A", "/dev/odd", "403", "N/A"}
                             << QStringLiteral("Modem\nMaker\n");
}

void tst_SettingsDialogComPort::entryData()
{
    QFETCH(PortDetails, port);
    QFETCH(QStringList, data);
    QFETCH(QString, label);

    SettingsDialogComPort dialog;
    // A neighbour in front, so the entry under test is not the first one.
    dialog.FillPortsInfo(Ports{Port("ttyN0", "Other", "Other maker", "/dev/ttyN0", 1, 2), port});
    QComboBox *combo = TestProbe::comboPorts(dialog);
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(1), port.portName);
    QVERIFY(combo->itemIcon(1).isNull());
    QCOMPARE(combo->itemData(1).toStringList(), data);

    // This remembers index 1, so the refill below makes the entry under test current and the label
    // shows its details.
    Remember(dialog, 1);
    dialog.FillPortsInfo(Ports{Port("ttyN0", "Other", "Other maker", "/dev/ttyN0", 1, 2), port});
    QCOMPARE(combo->currentIndex(), 1);
    QCOMPARE(TestProbe::labelInfo(dialog)->text(), label);
}

// When the remembered index is not below the list's size, no entry is current (-1) and the label
// shows two empty lines. For example, with Numbered(5) and index 5 the last valid index is 4. The
// 65535 that Выбрать stores on an empty list matches no list of these sizes.
void tst_SettingsDialogComPort::rememberedEntry_data()
{
    QTest::addColumn<Ports>("ports");
    QTest::addColumn<int>("remembered");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("label");

    const QString nothing = QStringLiteral("\n\n");
    QTest::newRow("first of two") << Numbered(2) << 0 << 0
                                  << QStringLiteral("Description 0\nMaker 0\nttyT0");
    QTest::newRow("second of two")
        << Numbered(2) << 1 << 1 << QStringLiteral("Description 1\nMaker 1\nttyT1");
    QTest::newRow("empty list") << Ports() << 0 << -1 << nothing;
    QTest::newRow("list shorter than the index") << Numbered(2) << 5 << -1 << nothing;
    QTest::newRow("list as long as the index") << Numbered(5) << 5 << -1 << nothing;
    QTest::newRow("20 ports, the last")
        << Numbered(20) << 19 << 19 << QStringLiteral("Description 19\nMaker 19\nttyT19");
    QTest::newRow("40 ports, entry 30")
        << Numbered(40) << 30 << 30 << QStringLiteral("Description 30\nMaker 30\nttyT30");
    QTest::newRow("40 ports, the last")
        << Numbered(40) << 39 << 39 << QStringLiteral("Description 39\nMaker 39\nttyT39");
    QTest::newRow("65535 then three ports") << Numbered(3) << 65535 << -1 << nothing;
    QTest::newRow("65535 then 40 ports") << Numbered(40) << 65535 << -1 << nothing;
}

void tst_SettingsDialogComPort::rememberedEntry()
{
    QFETCH(Ports, ports);
    QFETCH(int, remembered);
    QFETCH(int, current);
    QFETCH(QString, label);

    SettingsDialogComPort dialog;
    // The cast keeps 65535, the largest quint16, unchanged; the other indexes here are small.
    Remember(dialog, static_cast<quint16>(remembered));
    QCOMPARE(int(dialog.GetSelectedIndex()), remembered);

    dialog.FillPortsInfo(ports);
    QComboBox *combo = TestProbe::comboPorts(dialog);
    // Every port is listed, in the list's order, however many there are.
    QCOMPARE(combo->count(), ports.size());
    for (int k = 0; k < ports.size(); ++k)
        QCOMPARE(combo->itemText(k), ports[k].portName);
    QCOMPARE(combo->currentIndex(), current);
    QCOMPARE(TestProbe::labelInfo(dialog)->text(), label);
    // A refresh does not touch the remembered choice.
    QCOMPARE(int(dialog.GetSelectedIndex()), remembered);
}

// Выбрать on an empty list overwrites an earlier choice: the index becomes 65535 and the port name
// becomes null again.
void tst_SettingsDialogComPort::selectOnEmptyList()
{
    SettingsDialogComPort dialog;
    Remember(dialog, 2);
    QCOMPARE(dialog.GetPortName(), QStringLiteral("ttyT2"));

    dialog.FillPortsInfo(Ports());
    QCOMPARE(TestProbe::comboPorts(dialog)->count(), 0);
    QCOMPARE(TestProbe::labelInfo(dialog)->text(), QStringLiteral("\n\n"));
    dialog.buttonSelect->click();
    QCOMPARE(dialog.GetSelectedIndex(), quint16(65535));
    QVERIFY(dialog.GetPortName().isNull());
}

// Only Выбрать stores the new pick, ttyT2 at index 2. Отмена keeps the index but leaves an empty,
// non-null name. Esc and the close control keep both the index and the name, so with nothing
// chosen the name stays null.
void tst_SettingsDialogComPort::closing_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("chosenBefore");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");

    // Before the showing, ttyT1 was chosen (or nothing); in the open dialog the
    // operator picks ttyT2 and then leaves the dialog in the given way.
    QTest::newRow("Выбрать") << "select" << true << 2 << QStringLiteral("ttyT2");
    QTest::newRow("Выбрать, first choice") << "select" << false << 2 << QStringLiteral("ttyT2");
    QTest::newRow("Отмена") << "cancel" << true << 1 << QStringLiteral("");
    QTest::newRow("Отмена, nothing chosen") << "cancel" << false << 0 << QStringLiteral("");
    QTest::newRow("Esc") << "escape" << true << 1 << QStringLiteral("ttyT1");
    QTest::newRow("Esc, nothing chosen") << "escape" << false << 0 << QString();
    QTest::newRow("close control") << "close" << true << 1 << QStringLiteral("ttyT1");
    QTest::newRow("close control, nothing chosen") << "close" << false << 0 << QString();
}

void tst_SettingsDialogComPort::closing()
{
    QFETCH(QString, way);
    QFETCH(bool, chosenBefore);
    QFETCH(int, index);
    QFETCH(QString, name);

    ModalCatcher catcher;
    SettingsDialogComPort dialog;
    if (chosenBefore)
        Remember(dialog, 1);
    dialog.FillPortsInfo(Numbered(3));
    const QString shownLabel = TestProbe::labelInfo(dialog)->text();
    // With no earlier choice the remembered index is 0, so ttyT0 is current and its details are
    // shown.
    QCOMPARE(shownLabel, chosenBefore ? QStringLiteral("Description 1\nMaker 1\nttyT1")
                                      : QStringLiteral("Description 0\nMaker 0\nttyT0"));

    QString labelAfterPick;
    // The answer runs while exec() holds the dialog open. It picks ttyT2, records the label, and
    // then leaves the dialog in the row's way.
    catcher.enqueue([&](QWidget *box) {
        TestProbe::comboPorts(dialog)->setCurrentIndex(2);
        labelAfterPick = TestProbe::labelInfo(dialog)->text();
        if (way == "select")
            ModalCatcher::clickButton(QStringLiteral("Выбрать"))(box);
        else if (way == "cancel")
            ModalCatcher::clickButton(QStringLiteral("Отмена"))(box);
        else if (way == "escape")
            ModalCatcher::pressEscape()(box);
        else
            ModalCatcher::closeWindow()(box);
    });
    // This call returns only after the queued answer has closed the dialog.
    dialog.exec();

    QCOMPARE(catcher.count(), 1);
    QCOMPARE(catcher.boxes().first().className, QStringLiteral("SettingsDialogComPort"));
    QVERIFY(!dialog.isVisible());
    // Picking another entry does not rewrite the details of the remembered one.
    QCOMPARE(labelAfterPick, shownLabel);
    QCOMPARE(int(dialog.GetSelectedIndex()), index);
    QCOMPARE(dialog.GetPortName(), name);
    // This separates a null name from an empty one: Отмена yields an empty name, while Esc or
    // close with nothing chosen keeps it null.
    QCOMPARE(dialog.GetPortName().isNull(), name.isNull());

    // The next showing starts from what is remembered now.
    dialog.FillPortsInfo(Numbered(3));
    // The remembered index decides the current entry after a refill. For example, Отмена after an
    // earlier choice keeps index 1 current.
    QCOMPARE(TestProbe::comboPorts(dialog)->currentIndex(), index);
}

QTEST_MAIN(tst_SettingsDialogComPort)
#include "tst_SettingsDialogComPort.moc"
