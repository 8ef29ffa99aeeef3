/*
 * Builds the check window and drives a loopback check of a serial port through a state machine.
 * CheckProcedure binds the state machine to this class's works. WriteBlock logs the next test
 * block, hands it to the port worker on portThread and arms the reply timer. Replies return
 * through DecodeReadData, and ReadBlockEnd or one of the fault reports follows. Log lines are only
 * appended to LogAppender. LogPaintPacer pauses painting before each change, and its BlockOnWire
 * call after each write brings the lines in and repaints while a reply travels.
 * PortConnectStateSlot moves the worker and its port to portThread at the first successful opening
 * and starts that thread.
 */
#include "MainWindow.h"

#include "CachedDropShadowEffect.h"
#include "CheckProcedure.h"
#include "ComPort.h"
#include "LogAppender.h"
#include "LogPaintPacer.h"
#include "StateMachine.h"
#include "TimeStamp.h"

#include <QAction>
#include <QColor>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>

namespace {

// Every 5000th received block empties the log before its own lines go in, so after blocks 5000,
// 10000 and so on the log starts again with that block.
constexpr int LogClearEvery = 5000;

// The log's colours, parsed once.
struct LogColours
{
    const QColor green{QStringLiteral("green")};
    const QColor brown{QStringLiteral("brown")};
    const QColor blue{QStringLiteral("blue")};
    const QColor red{QStringLiteral("red")};
};

const LogColours &Colours()
{
    // A function-local static is built on the first call and then reused, so each colour name is
    // parsed once per process.
    static const LogColours colours;
    return colours;
}

// The blur radius and both offsets take the same size, so the shadow spreads about size pixels and
// sits size pixels down and to the right.
CachedDropShadowEffect *MakeShadow(QWidget *owner, const QColor &colour, qreal size)
{
    auto *shadow = new CachedDropShadowEffect(owner);
    shadow->setColor(colour);
    shadow->setBlurRadius(size);
    shadow->setXOffset(size);
    shadow->setYOffset(size);
    return shadow;
}

} // namespace

// Each byte as "0x" and two upper-case hex digits, separated by ':'. Two
// such lines go into the log with every block: built in place, without a
// string per byte.
static QByteArray CharToHex(QByteArray data)
{
    static const char digits[] = "0123456789ABCDEF";
    QByteArray text;
    if (data.isEmpty())
        return text;
    // Each byte takes four characters and the n-1 separators one each, so n*5-1: the two bytes
    // 0x12, 0xAB become "0x12:0xAB", nine characters. The empty check above keeps the size from
    // becoming -1.
    text.resize(data.size() * 5 - 1);
    char *out = text.data();
    for (int k = 0; k < data.size(); ++k) {
        const quint8 value = static_cast<quint8>(data.at(k));
        if (k > 0)
            *out++ = ':';
        *out++ = '0';
        *out++ = 'x';
        *out++ = digits[value >> 4];
        *out++ = digits[value & 0x0F];
    }
    return text;
}

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    auto *grid = new QGridLayout();
    grid->setSizeConstraint(QLayout::SetMinimumSize);

    menuBar = new QMenuBar();
    menuBar->setStyleSheet(QStringLiteral("background-color: rgb(225, 225, 225)"));
    const QColor shadowColour(QStringLiteral("gray"));
    // Without SetPartialRepaints the menu bar's effect draws the whole widget at each paint.
    menuBar->setGraphicsEffect(MakeShadow(menuBar, shadowColour, 5.0));

    actionConnect = new QAction(QStringLiteral("Подключить COM порт"), this);
    actionDisconnect = new QAction(QStringLiteral("Отключить COM порт"), this);
    actionExit = new QAction(QStringLiteral("Выход из программы"), this);

    menuConnection = menuBar->addMenu(QStringLiteral("Подключение"));
    menuConnection->addAction(actionConnect);
    menuConnection->addAction(actionDisconnect);
    menuConnection->addAction(actionExit);
    grid->addWidget(menuBar, 0, 0, 1, 2);

    buttonStart = new QPushButton(QStringLiteral("Старт проверки"));
    buttonStop = new QPushButton(QStringLiteral("Останов проверки"));
    buttonClear = new QPushButton(QStringLiteral("Стереть записи лога"));
    grid->addWidget(buttonStart, 0, 3, 1, 5);
    grid->addWidget(buttonStop, 0, 9, 1, 5);
    grid->addWidget(buttonClear, 0, 15, 1, 5);

    logView = new QTextBrowser();
    grid->addWidget(logView, 1, 0, 1, 20);
    logAppender = new LogAppender(logView);

    auto *group = new QGroupBox();
    CachedDropShadowEffect *groupShadow = MakeShadow(group, shadowColour, 5.0);
    // The central widget alone covers the window's background.
    groupShadow->SetPartialRepaints(true);
    group->setGraphicsEffect(groupShadow);

    progressBar = new QProgressBar();
    progressBar->hide();
    // The pacer turns updates of logView and progressBar off and on; nothing else here touches
    // their updatesEnabled.
    paintPacer = new LogPaintPacer(logAppender, logView, progressBar, this);
    grid->addWidget(progressBar, 2, 0, 1, 20);

    group->setLayout(grid);
    setCentralWidget(group);

    setWindowTitle(tr("Проверка COM портов. Версия %1.%2")
                       .arg(COMPORT_CHECK_VERSION_MAJOR, 2, 10, QLatin1Char('0'))
                       .arg(COMPORT_CHECK_VERSION_MINOR, 2, 10, QLatin1Char('0')));
    setFixedSize(1055, 630);

    // The status bar paints its message itself: a new text needs a new shadow.
    CachedDropShadowEffect *statusShadow = MakeShadow(statusBar(), shadowColour, 3.0);
    statusBar()->setGraphicsEffect(statusShadow);
    // A new message leaves the status bar's outline unchanged, so without this link its shadow
    // would keep the old text's blur.
    connect(statusBar(), &QStatusBar::messageChanged, statusShadow, &CachedDropShadowEffect::Renew);

    // These three get no parent: moveToThread refuses an object that has one, and the destructor
    // deletes them itself.
    stateMachine = new StateMachine();
    comPort = new ComPort();
    portThread = new QThread(this);
    timerReadSerialPort = new QTimer();
    // A coarse timer may fire up to 5 % late; the no-reply verdict is due at 2000 ms.
    timerReadSerialPort->setTimerType(Qt::PreciseTimer);

    actionConnect->setEnabled(true);
    actionDisconnect->setEnabled(false);
    buttonStart->setEnabled(true);
    buttonStop->setEnabled(false);

    // Modal and shown before the window: the constructor waits here until the operator presses Ok.
    QMessageBox::warning(nullptr, QStringLiteral("Внимание!"),
                         QStringLiteral("Для проверки обмена данными по RS-232<br>"
                                        "необходимо установить перемычку<br>"
                                        "между контактами разъема COM порта<br>"
                                        "DB9(m) 3 TxD и 2 RxD."),
                         QMessageBox::Ok, QMessageBox::NoButton);

    testBlock = CheckProcedure::InitialPattern();

    connect(timerReadSerialPort, &QTimer::timeout, this, &MainWindow::TimerReadSerialPortTimeout);
    // Once the worker lives on portThread this call is queued there, and OpenSettingsDialogComPort
    // then hops to the dialog's thread.
    connect(actionConnect, &QAction::triggered, comPort, &ComPort::OpenSettingsDialogComPort);
    connect(actionDisconnect, &QAction::triggered, comPort, &ComPort::ClosePort);
    connect(actionExit, &QAction::triggered, this, &QWidget::close);
    connect(buttonStart, &QPushButton::pressed, this, &MainWindow::StartButtonSlot);
    connect(buttonStop, &QPushButton::pressed, this, &MainWindow::StopButtonSlot);
    connect(buttonClear, &QPushButton::pressed, this, &MainWindow::ClearButtonSlot);
    connect(this, &MainWindow::OpenSettingsDialogComPortSignal, comPort,
            &ComPort::OpenSettingsDialogComPort);
    connect(comPort, &ComPort::PortConnectStateSignal, this, &MainWindow::PortConnectStateSlot);

    // Runs once; LoadProcess, in contrast, runs again at each start.
    ConnectFunc();
}

MainWindow::~MainWindow()
{
    timerReadSerialPort->stop();
    delete timerReadSerialPort;

    // A running thread owns the worker: it may not be deleted from here, so it goes with
    // deleteLater once the thread has finished.
    if (portThread->isRunning()) {
        // The worker is released on its own thread as that thread ends, also
        // when the port was closed before (the close removed this link).
        connect(portThread, &QThread::finished, comPort, &QObject::deleteLater,
                Qt::UniqueConnection);
        portThread->quit();
        portThread->wait();
        // The worker handed its dialog back to this thread on its way out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } else {
        // Not yet moved: the worker lives on this thread and is closed and deleted directly.
        comPort->ClosePort();
        delete comPort;
    }
    delete portThread;

    delete stateMachine;

    delete buttonStart;
    delete buttonStop;
    delete buttonClear;
    delete actionConnect;
    delete actionDisconnect;
    delete logView;
    delete progressBar;
    delete menuConnection;
    delete menuBar;
}

// ---- Check procedure ----

void MainWindow::LoadProcess()
{
    CheckProcedure::Load(stateMachine);
}

void MainWindow::ConnectFunc()
{
    // These eight members become the works the state machine calls; each runs on this object's
    // thread.
    CheckProcedure::ConnectWorks<MainWindow>(
        stateMachine, this,
        {&MainWindow::WriteBlock, &MainWindow::ReadBlockEnd, &MainWindow::WriteStop,
         &MainWindow::MessageErrorCRC, &MainWindow::MessageErrorData,
         &MainWindow::MessageErrorCommand, &MainWindow::ReadBlockError, &MainWindow::FatalError});
}

void MainWindow::StartButtonSlot()
{
    // Without a port the operator is asked; "Да" opens the port dialog, and the check itself does
    // not start.
    if (portConnected) {
        // The menu stays off while a check runs, so the port cannot be connected or disconnected
        // under it.
        menuBar->setEnabled(false);
        buttonStart->setEnabled(false);
        buttonStop->setEnabled(true);
        progressBar->show();
        // Queued ahead of the first block: whatever an earlier check or the line
        // left in the reader must not be taken for this check's first reply.
        QMetaObject::invokeMethod(comPort, &ComPort::DropInput);
        // The procedure is loaded again at each start, before the machine starts.
        LoadProcess();
        stateMachine->StateMachineStart();
        return;
    }
    if (MessageNoConnectComPort() == 0)
        emit OpenSettingsDialogComPortSignal();
}

void MainWindow::StopButtonSlot()
{
    // The machine stops before WriteStop, so no tick runs another work in between.
    stateMachine->StateMachineStop();
    WriteStop();
    // The received count catches up with the sent one: stopped after 120 sent and 119 received,
    // both stand at 120 and the next check counts on from there.
    blocksReceived = static_cast<quint64>(blocksSent);
}

void MainWindow::WriteStop()
{
    timerReadSerialPort->stop();
    menuBar->setEnabled(true);
    buttonStart->setEnabled(true);
    buttonStop->setEnabled(false);
    // A stop is read at once, so every waiting line goes into the document now.
    logAppender->Flush();
    // The first fault decides the report: a second verdict that arrives before
    // this row's tick must not divert the machine to another report or off the table.
    stateMachine->EventSet(CheckProcedure::EventNone);
}

void MainWindow::TimerReadSerialPortStart(quint16 interval)
{
    CheckProcedure::ArmReplyTimer(timerReadSerialPort, interval);
}

void MainWindow::TimerReadSerialPortTimeout()
{
    CheckProcedure::PostTimeout(stateMachine);
}

void MainWindow::ReportFault(const QString &boxText, const QString &redLogLine)
{
    // Stop first: ticks delivered inside the box's loop must do nothing.
    stateMachine->StateMachineStop();
    // A null line logs nothing: the CRC, data and command faults are reported by the box alone.
    if (!redLogLine.isNull())
        logAppender->Append(Colours().red, redLogLine);
    // The log is complete when the box opens over it.
    logAppender->Flush();
    // The box runs its own event loop; the machine was stopped above, so ticks delivered there do
    // nothing.
    QMessageBox::critical(nullptr, QStringLiteral("Ошибка!"), boxText, QMessageBox::Ok,
                          QMessageBox::NoButton);
}

void MainWindow::MessageErrorCRC()
{
    ReportFault(QStringLiteral("Неверна контрольная сумма<br>принятых из COM порта данных! "));
}

void MainWindow::MessageErrorData()
{
    ReportFault(QStringLiteral("Принятые из COM порта данные<br>не соответствуют переданным! "));
}

void MainWindow::MessageErrorCommand()
{
    ReportFault(QStringLiteral("Код команды принят с искажениями! "));
}

void MainWindow::ReadBlockError()
{
    ReportFault(QStringLiteral("Не приняты данные из COM порта! "),
                QStringLiteral("Ошибка! Не приняты данные из COM порта! "));
}

void MainWindow::FatalError()
{
    ReportFault(QStringLiteral("Фатальная ошибка! "), QStringLiteral("Фатальная ошибка! "));
}

int MainWindow::MessageNoConnectComPort()
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Сделайте выбор"),
                    QStringLiteral("COM порт не подключен в меню \"Подключение\".<br>"
                                   "Если хотите подключить - нажмите \"Да\".<br>"
                                   "Если нет, нажмите \"Нет\"."),
                    QMessageBox::NoButton, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    QPushButton *yes = box.addButton(tr("Да"), QMessageBox::YesRole);
    box.addButton(tr("Нет"), QMessageBox::NoRole);
    box.exec();
    // Position in the order of adding; Esc and the close control give "Нет".
    return box.clickedButton() == yes ? 0 : 1;
}

// ---- Block exchange ----

QString MainWindow::ConnectedStatusText() const
{
    // The time is the one taken at connection, so every block's status shows the same connection
    // time.
    return connectTime + QStringLiteral("      COM порт ") + portName +
           QStringLiteral(" подключен.Скорость обмена данными ") + QString::number(115200) +
           QStringLiteral(" бит/сек.");
}

void MainWindow::WriteBlock()
{
    // One position for the whole process: checks and reconnections carry on from it.
    static quint8 i = 0;

    // Painting pauses before the progress bar and the log change, so neither change starts a paint
    // of its own.
    paintPacer->DeferPaint();
    // The bar cycles 0 to 99 and back: after 99 comes 0.
    progressValue = progressValue == 99 ? 0 : progressValue + 1;
    CheckProcedure::AdvancePattern(testBlock, i);
    ++blocksSent;

    logAppender->Append(Colours().green, TimeStamp::Now() +
                                             QStringLiteral("   Номер переданного блока  ") +
                                             QString::number(blocksSent));
    logAppender->Append(Colours().brown, QString::fromUtf8(CharToHex(testBlock)));
    progressBar->setValue(progressValue);
    statusBar()->showMessage(ConnectedStatusText(), 1000000);

    // Queued to WriteData on portThread; the payload travels by value.
    emit SendDataToSerialPortSignal(CheckProcedure::Payload(testBlock));

    // The reply timer is armed after the write has been handed on; its timeout posts the no-reply
    // event to the machine.
    TimerReadSerialPortStart(CheckProcedure::ReplyTimeoutMs);
    // Called after the write and the timer, so a flush or paint here overlaps the block's round
    // trip.
    paintPacer->BlockOnWire();
}

void MainWindow::ReadBlockEnd()
{
    paintPacer->DeferPaint();
    ++blocksReceived;
    // The clear comes before the append, so block 5000's own lines open the fresh log.
    if (blocksReceived % LogClearEvery == 0)
        logAppender->Clear();
    logAppender->Append(Colours().green, TimeStamp::Now() +
                                             QStringLiteral("   Номер принятого блока      ") +
                                             QString::number(blocksReceived));
    logAppender->Append(Colours().blue, QString::fromUtf8(CharToHex(receivedBlock)));
}

void MainWindow::DecodeReadData(QByteArray frame)
{
    // receivedBlock is handed over by pointer; ReadBlockEnd later logs it in blue.
    CheckProcedure::Decode(stateMachine, timerReadSerialPort, frame, testBlock, &receivedBlock);
}

// ---- Port connection ----

void MainWindow::PortConnectStateSlot(bool state, const QString &name)
{
    // The disconnected text below uses lastPortName, the name from the previous report;
    // lastPortName takes this report's name at the end.
    portName = name;
    if (state) {
        actionConnect->setEnabled(false);
        actionDisconnect->setEnabled(true);
        connectTime = TimeStamp::Now();
        statusBar()->showMessage(ConnectedStatusText(), 0);
        portConnected = true;
        // Only the first opening moves the worker; later reports arrive from portThread.
        if (comPort->thread() != portThread) {
            comPort->moveToThread(portThread);
            // Worker and port both move before the thread starts, so the worker's slots run on
            // portThread from then on.
            comPort->Port()->moveToThread(portThread);
        }
        // UniqueConnection keeps repeated openings from stacking duplicate links.
        connect(portThread, &QThread::started, this, &MainWindow::ConnnectProcessPortSlot,
                Qt::UniqueConnection);
        connect(comPort, &ComPort::finishedPort, portThread, &QThread::quit, Qt::UniqueConnection);
        // When the thread ends, the worker is deleted on that thread, which hands its dialog back
        // as it goes.
        connect(portThread, &QThread::finished, comPort, &QObject::deleteLater,
                Qt::UniqueConnection);
        // start() does nothing on a thread that already runs, so started, and
        // ConnnectProcessPortSlot with it, comes only when the thread is not running.
        portThread->start(QThread::TimeCriticalPriority);
    } else {
        actionConnect->setEnabled(true);
        actionDisconnect->setEnabled(false);
        statusBar()->showMessage(TimeStamp::Now() + QStringLiteral("      COM порт ") +
                                     lastPortName + QStringLiteral(" отключен."),
                                 0);
        portConnected = false;
        progressValue = 0;
        progressBar->reset();
        progressBar->hide();
        // After a disconnection, the worker's finishedPort no longer ends the thread and the
        // thread's end no longer deletes the worker; the next opening links both again.
        disconnect(comPort, &ComPort::finishedPort, portThread, &QThread::quit);
        disconnect(portThread, &QThread::finished, comPort, &QObject::deleteLater);
    }
    lastPortName = portName;
}

void MainWindow::ConnnectProcessPortSlot()
{
    // Across threads both links are queued, so blocks and replies pass between the two threads by
    // value.
    connect(this, &MainWindow::SendDataToSerialPortSignal, comPort, &ComPort::WriteData);
    connect(comPort, &ComPort::RecivePacketSignal, this, &MainWindow::DecodeReadData);
}

// ---- Log ----

void MainWindow::ClearButtonSlot()
{
    // Waiting lines go too, and the view's colour stays that of the last line.
    logAppender->Clear();
}
