#include "ComPort.h"

#include "Frame.h"
#include "SettingsDialogComPort.h"

#include <QMessageBox>
#include <QPushButton>
#include <QThread>

ComPort::ComPort(QObject *parent) : SerialLink(parent)
{
    settingsDialog = new SettingsDialogComPort();
    // OpenPort must run where the dialog lives, so the dialog is its context.
    connect(settingsDialog->buttonSelect, &QPushButton::clicked, settingsDialog,
            [this] { OpenPort(); });
}

ComPort::~ComPort()
{
    // The dialog is a widget of the GUI thread. When the worker ends on its own
    // thread, the dialog is handed back to be released there.
    if (settingsDialog->thread() == QThread::currentThread())
        delete settingsDialog;
    else
        settingsDialog->deleteLater();
}

void ComPort::OpenSettingsDialogComPort()
{
    QMetaObject::invokeMethod(settingsDialog, [dialog = settingsDialog] {
        dialog->FillPortsInfo();
        dialog->exec();
    });
}

void ComPort::OpenPort()
{
    const QString name = settingsDialog->GetPortName();
    if (name.isNull()) {
        QMessageBox::warning(nullptr, QStringLiteral("Предупреждение"),
                             QStringLiteral("COM-порт не подключен"), QMessageBox::Ok);
        return;
    }
    QMetaObject::invokeMethod(this, [this, name] { OpenNamedPort(name); });
}

void ComPort::ReportOpenFailure(const QString &error, const QString &failedName)
{
    QMetaObject::invokeMethod(settingsDialog, [this, error, failedName] {
        QMessageBox::critical(nullptr, QStringLiteral("Ошибка!"), error, QMessageBox::Ok);
        emit PortConnectStateSignal(false, failedName);
    });
}

quint16 ComPort::CalcCRC16(const QByteArray *data, quint16 start)
{
    return Frame::Crc16(*data, start);
}
