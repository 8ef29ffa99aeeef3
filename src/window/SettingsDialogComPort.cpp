/*
 * Fills a combo box with the ports from a settable source, or from the port list when none is set,
 * and shows the chosen port's details beneath it. Select stores the current index and name, and
 * Cancel stores an empty name; both close the dialog. The index survives between showings, so each
 * refill puts the combo back on the last choice. The owner reads the result through GetPortName
 * after the dialog closes.
 */
#include "SettingsDialogComPort.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <QVariant>

SettingsDialogComPort::SettingsDialogComPort(QDialog *parent) : QDialog(parent)
{
    selectedPortName = QString();
    selectedIndex = 0;
    labelInfo = new QLabel(QStringLiteral("info"), this);
    comboPorts = new QComboBox(this);
    FillPortsInfo();

    buttonCancel = new QPushButton(QStringLiteral("Отмена"), this);
    // Both slots run on one click in the order connected: the dialog closes first, then the name
    // is cleared; selectedIndex is left as it was.
    connect(buttonCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(buttonCancel, &QPushButton::clicked, this, &SettingsDialogComPort::ClearSettings);

    buttonSelect = new QPushButton(QStringLiteral("Выбрать"), this);
    connect(buttonSelect, &QPushButton::clicked, this, &SettingsDialogComPort::ApplySettings);

    widgetButtons = new QWidget(this);
    layoutButtons = new QHBoxLayout();
    layoutButtons->addWidget(buttonSelect);
    layoutButtons->addStretch(0);
    layoutButtons->addWidget(buttonCancel);
    layoutButtons->setContentsMargins(0, 0, 0, 0);
    widgetButtons->setLayout(layoutButtons);

    labelPorts = new QLabel(QStringLiteral("Доступные COM-порты:"));

    layoutMain = new QVBoxLayout();
    layoutMain->addWidget(labelPorts);
    layoutMain->addWidget(comboPorts);
    layoutMain->addWidget(labelInfo);
    layoutMain->addWidget(widgetButtons);
    setLayout(layoutMain);

    setFixedSize(250, 170);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(QStringLiteral("Подключить COM-порт"));
}

SettingsDialogComPort::~SettingsDialogComPort()
{
    delete labelInfo;
    delete comboPorts;
    delete buttonCancel;
    delete buttonSelect;
    delete layoutButtons;
    delete widgetButtons;
    delete labelPorts;
    delete layoutMain;
}

void SettingsDialogComPort::FillPortsInfo()
{
    // A source set through SetPortSource takes precedence over the system list.
    FillPortsInfo(portSource ? portSource() : PortList::Available());
}

void SettingsDialogComPort::FillPortsInfo(const QVector<PortList::Port> &ports)
{
    // Entry k + 1 belongs to list entry k; entry 0 stays null. The tables grow
    // with the list, so any number of ports fits.
    QVector<QString> descriptions(ports.size() + 1);
    QVector<QString> manufacturers(ports.size() + 1);
    QVector<QString> portNames(ports.size() + 1);

    comboPorts->clear();
    int counter = 0;
    for (const PortList::Port &port : ports) {
        ++counter;
        descriptions[counter] = port.description;
        manufacturers[counter] = port.manufacturer;
        portNames[counter] = port.portName;

        // The item's data holds seven strings: name, description, manufacturer, name again,
        // location and both IDs. Its visible text is the port name.
        const QStringList list{port.portName,
                               PortList::OrBlank(port.description),
                               PortList::OrBlank(port.manufacturer),
                               PortList::OrBlank(portNames[counter]),
                               port.systemLocation,
                               PortList::IdText(port.vendorIdentifier),
                               PortList::IdText(port.productIdentifier)};
        comboPorts->addItem(list.first(), list);
    }

    comboPorts->setCurrentIndex(selectedIndex);

    // A remembered index that names no port of this list shows no details.
    const int row = selectedIndex + 1;
    // With three ports the tables hold four entries. selectedIndex 2 gives row 3, which is below
    // 4, so the third port's details show. selectedIndex 5 gives row 6, which fails the check, so
    // only the two line breaks and the combo text appear.
    const bool known = row < descriptions.size();
    labelInfo->setText((known ? descriptions[row] : QString()) + QStringLiteral("\n") +
                       (known ? manufacturers[row] : QString()) + QStringLiteral("\n") +
                       comboPorts->currentText());
}

void SettingsDialogComPort::ApplySettings()
{
    // An empty combo reports -1, which becomes 65535 here. On the next fill, row 65536 lies past
    // any table, so no details are shown.
    selectedIndex = static_cast<quint16>(comboPorts->currentIndex());
    // No current entry yields a null name, which the owner reports.
    selectedPortName = comboPorts->currentIndex() < 0 ? QString() : comboPorts->currentText();
    close();
}

void SettingsDialogComPort::ClearSettings()
{
    selectedPortName = QString::fromLatin1(""); // empty, not null
    close();
}

QString SettingsDialogComPort::GetPortName() const
{
    return selectedPortName;
}
