/*
 * Declares the main window: menu actions to connect, disconnect and exit, Start, Stop and Clear
 * buttons, a log view with its appender and paint pacer, and a progress bar. A ComPort with its
 * own QThread, a StateMachine and a timer for serial reads sit behind the window, which emits
 * signals to open the port dialog and to hand bytes to the port. Counters, the test block, the
 * received block and the port names hold one session's state.
 */
#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QByteArray>
#include <QMainWindow>
#include <QString>

class ComPort;
class LogAppender;
class LogPaintPacer;
class QAction;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QThread;
class QTimer;
class StateMachine;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

signals:
    void OpenSettingsDialogComPortSignal();
    void SendDataToSerialPortSignal(QByteArray data);

private slots:
    void TimerReadSerialPortTimeout();
    void StartButtonSlot();
    void StopButtonSlot();
    void ClearButtonSlot();
    void ConnnectProcessPortSlot();
    void PortConnectStateSlot(bool state, const QString &name);

private:
    // Tests reach the private slots, steps and fields through this friend.
    friend class TestProbe;

    void WriteBlock();
    void ReadBlockEnd();
    void DecodeReadData(QByteArray frame);
    void WriteStop();
    void MessageErrorCRC();
    void MessageErrorData();
    void MessageErrorCommand();
    void ReadBlockError();
    void FatalError();
    // The interval is a quint16, so at most 65535.
    void TimerReadSerialPortStart(quint16 interval);
    void LoadProcess();
    void ConnectFunc();
    int MessageNoConnectComPort();

    // With no second argument the red log line is a null QString.
    void ReportFault(const QString &boxText, const QString &redLogLine = QString());
    QString ConnectedStatusText() const;

    QMenu *menuConnection;
    QMenuBar *menuBar;
    QAction *actionConnect;
    QAction *actionDisconnect;
    QAction *actionExit;
    QPushButton *buttonStart;
    QPushButton *buttonStop;
    QPushButton *buttonClear;
    QTextBrowser *logView;
    LogAppender *logAppender;
    LogPaintPacer *paintPacer;
    QProgressBar *progressBar;
    StateMachine *stateMachine;
    ComPort *comPort;
    QThread *portThread;
    QTimer *timerReadSerialPort;
    qint64 blocksSent = 0;
    quint64 blocksReceived = 0;
    QByteArray testBlock;
    bool portConnected = false;
    QByteArray receivedBlock;
    quint8 progressValue = 0;
    QString connectTime;
    QString portName;
    QString lastPortName;
};

#endif // MAINWINDOW_H
