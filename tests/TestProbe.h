#ifndef TESTPROBE_H
#define TESTPROBE_H

// Reaches the private members of the program's classes from tests. Tests read
// and drive through it; they never copy the program's logic.

#include "ComPort.h"
#include "LogAppender.h"
#include "LogPaintPacer.h"
#include "MainWindow.h"
#include "SettingsDialogComPort.h"
#include "StateMachine.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>

class TestProbe
{
public:
    // MainWindow members.
    static QMenu *menuConnection(MainWindow &w) { return w.menuConnection; }
    static QMenuBar *menuBar(MainWindow &w) { return w.menuBar; }
    static QAction *actionConnect(MainWindow &w) { return w.actionConnect; }
    static QAction *actionDisconnect(MainWindow &w) { return w.actionDisconnect; }
    static QAction *actionExit(MainWindow &w) { return w.actionExit; }
    static QPushButton *buttonStart(MainWindow &w) { return w.buttonStart; }
    static QPushButton *buttonStop(MainWindow &w) { return w.buttonStop; }
    static QPushButton *buttonClear(MainWindow &w) { return w.buttonClear; }
    // The log as the operator would see it: lines still waiting go in first.
    static QTextBrowser *logView(MainWindow &w)
    {
        w.logAppender->Flush();
        return w.logView;
    }
    // The log as it stands, lines still waiting left out.
    static QTextBrowser *logViewAsIs(MainWindow &w) { return w.logView; }
    static QProgressBar *progressBar(MainWindow &w) { return w.progressBar; }
    // The paint pause's time is over: the next written blocks end it.
    static bool paintPauseOver(MainWindow &w)
    {
        return w.paintPacer->step != LogPaintPacer::Step::Pausing;
    }
    static StateMachine *stateMachine(MainWindow &w) { return w.stateMachine; }
    static ComPort *comPort(MainWindow &w) { return w.comPort; }
    static QThread *portThread(MainWindow &w) { return w.portThread; }
    static QTimer *timerReadSerialPort(MainWindow &w) { return w.timerReadSerialPort; }
    static qint64 &blocksSent(MainWindow &w) { return w.blocksSent; }
    static quint64 &blocksReceived(MainWindow &w) { return w.blocksReceived; }
    static QByteArray &testBlock(MainWindow &w) { return w.testBlock; }
    static bool &portConnected(MainWindow &w) { return w.portConnected; }
    static QByteArray &receivedBlock(MainWindow &w) { return w.receivedBlock; }
    static quint8 &progressValue(MainWindow &w) { return w.progressValue; }
    static QString &connectTime(MainWindow &w) { return w.connectTime; }
    static QString &portName(MainWindow &w) { return w.portName; }
    static QString &lastPortName(MainWindow &w) { return w.lastPortName; }

    // MainWindow operations that are not reachable through a widget.
    static void WriteBlock(MainWindow &w) { w.WriteBlock(); }
    static void ReadBlockEnd(MainWindow &w) { w.ReadBlockEnd(); }
    static void DecodeReadData(MainWindow &w, const QByteArray &frame) { w.DecodeReadData(frame); }
    static void LoadProcess(MainWindow &w) { w.LoadProcess(); }
    static void TimerReadSerialPortStart(MainWindow &w, quint16 ms)
    {
        w.TimerReadSerialPortStart(ms);
    }
    static void TimerReadSerialPortTimeout(MainWindow &w) { w.TimerReadSerialPortTimeout(); }
    static void PortConnectStateSlot(MainWindow &w, bool state, const QString &name)
    {
        w.PortConnectStateSlot(state, name);
    }

    // ComPort members.
    static QByteArray &receiveBuffer(ComPort &c) { return c.receiveBuffer; }

    // SettingsDialogComPort members.
    static QLabel *labelInfo(SettingsDialogComPort &d) { return d.labelInfo; }
    static QComboBox *comboPorts(SettingsDialogComPort &d) { return d.comboPorts; }
    static QPushButton *buttonCancel(SettingsDialogComPort &d) { return d.buttonCancel; }
    static QLabel *labelPorts(SettingsDialogComPort &d) { return d.labelPorts; }
    static QString selectedPortName(SettingsDialogComPort &d) { return d.selectedPortName; }
    static quint16 &selectedIndex(SettingsDialogComPort &d) { return d.selectedIndex; }
};

#endif // TESTPROBE_H
