#ifndef COMPORT_H
#define COMPORT_H

#include "SerialLink.h"

#include <QByteArray>
#include <QString>

class SettingsDialogComPort;

// The window's serial port worker: the serial link with the port dialog and
// the operator's boxes around the opening.
//
// Threads: the worker and its port start on the GUI thread and move to the
// port thread at the first opening. Widgets never follow them. The dialog, its
// buttons and the message boxes always run on the dialog's (GUI) thread, and
// only the port work runs on the worker's thread:
//   OpenSettingsDialogComPort  -> hops to the dialog's thread, refreshes, exec()
//   "Выбрать" -> OpenPort      -> runs on the dialog's thread, reads the name,
//                                 warns on a null name, else hands the name by
//                                 value to OpenNamedPort on the worker's thread
//   OpenNamedPort (worker)     -> names, opens and sets up the port; on failure
//                                 hands the error text by value back to the
//                                 dialog's thread, which shows the box and then
//                                 reports false
// Before the move both threads are the same one and every hop is a direct call.
// State reports carry the port's name, so the window never reads the port.
class ComPort : public SerialLink
{
    Q_OBJECT

public:
    explicit ComPort(QObject *parent = nullptr);
    ~ComPort() override;

    void OpenSettingsDialogComPort();
    void OpenPort();

    // The frame arithmetic, kept under the worker's name.
    static quint16 CalcCRC16(const QByteArray *data, quint16 start);

    SettingsDialogComPort *SettingsDialog() const { return settingsDialog; }

protected:
    void ReportOpenFailure(const QString &error, const QString &failedName) override;

private:
    SettingsDialogComPort *settingsDialog;
};

#endif // COMPORT_H
