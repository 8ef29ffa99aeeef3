#ifndef SETTINGSDIALOGCOMPORT_H
#define SETTINGSDIALOGCOMPORT_H

#include <QDialog>
#include <QString>
#include <QVector>

#include <functional>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// Modal dialog in which the operator picks the port; it remembers the choice
// between showings and opens nothing itself.
class SettingsDialogComPort : public QDialog
{
    Q_OBJECT

public:
    // What the dialog needs to know of one port; filled from QSerialPortInfo, or
    // by a caller that wants to show a list of its own.
    struct PortDetails
    {
        QString portName;
        QString description;
        QString manufacturer;
        QString systemLocation;
        QString serialNumber;
        quint16 vendorIdentifier = 0;
        quint16 productIdentifier = 0;
    };

    using PortSource = std::function<QVector<PortDetails>()>;

    explicit SettingsDialogComPort(QDialog *parent = nullptr);
    ~SettingsDialogComPort() override;

    void FillPortsInfo();
    void FillPortsInfo(const QVector<PortDetails> &ports);
    void ApplySettings();
    void ClearSettings();
    QString GetPortName() const;
    quint16 GetSelectedIndex() const { return selectedIndex; }

    // Where the refresh takes its ports from: the system's list unless a
    // caller (a test with its own pseudo-terminals) names another source.
    void SetPortSource(const PortSource &source) { portSource = source; }
    // The same for every dialog that has no source of its own.
    static void SetDefaultPortSource(const PortSource &source);
    static QVector<PortDetails> SystemPorts();
    // A port's detail as the list shows it: "N/A" where the system has none;
    // identifiers in lower-case hexadecimal.
    static QString OrBlank(const QString &text);
    static QString IdText(quint16 id);

    QPushButton *buttonSelect;

private:
    friend class TestProbe;

    QLabel *labelInfo;
    QPushButton *buttonCancel;
    QHBoxLayout *layoutButtons;
    QWidget *widgetButtons;
    QLabel *labelPorts;
    QVBoxLayout *layoutMain;
    QString selectedPortName;
    quint16 selectedIndex;
    QComboBox *comboPorts;
    PortSource portSource;
};

#endif // SETTINGSDIALOGCOMPORT_H
