#ifndef SETTINGSDIALOGCOMPORT_H
#define SETTINGSDIALOGCOMPORT_H

#include "PortList.h"

#include <QDialog>
#include <QString>
#include <QVector>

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
    using PortSource = PortList::Source;

    explicit SettingsDialogComPort(QDialog *parent = nullptr);
    ~SettingsDialogComPort() override;

    void FillPortsInfo();
    void FillPortsInfo(const QVector<PortList::Port> &ports);
    void ApplySettings();
    void ClearSettings();
    QString GetPortName() const;
    quint16 GetSelectedIndex() const { return selectedIndex; }

    // Where the refresh takes its ports from: the port list unless a caller
    // (a test with its own pseudo-terminals) names another source.
    void SetPortSource(const PortSource &source) { portSource = source; }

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
