/*
 * Builds the window and runs a loopback check of a COM port. The constructor lays out the menu
 * bar, buttons, log and progress bar in a shadowed group box, creates the state machine, the
 * serial worker, its thread and the reply timer, and wires them together. Start loads a transition
 * table into the state machine; the signals it emits call WriteBlock, ReadBlockEnd, WriteStop and
 * the fault reports. WriteBlock changes one byte of testBlock and sends it through the worker, and
 * DecodeReadData checks each reply frame and sets the next event. The first successful opening
 * moves the worker to portThread, whose start connects the send and receive links once.
 */
#include "MainWindow.h"

#include "ComPort.h"
#include "StateMachine.h"

#include <QAction>
#include <QColor>
#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBrowser>
#include <QThread>
#include <QTime>
#include <QTimer>

namespace {

// Leads every payload; DecodeReadData sets event 6 for a reply whose command byte differs.
constexpr quint8 CommandByte = 0x77;
// DecodeReadData accepts data only in this state, and a timeout here sets event 8 instead of 10.
constexpr quint8 WaitingState = 2;
constexpr quint16 ReplyTimeoutMs = 2000;
// When the received count reaches a multiple of this, ReadBlockEnd empties the log before writing
// its line.
constexpr int LogClearEvery = 5000;
constexpr int PaintEveryMs = 40;

// Wall-clock time with milliseconds, such as 09:05:03:007, used to prefix log and status lines.
QString TimeStamp()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss:zzz"));
}

// A drop shadow that blurs its widget's outline once and then reuses it. The
// stock effect renders the whole widget into a pixmap and blurs it again on
// every update of any child, which on the central group box costs tens of
// milliseconds per log line. The outline only changes when the widget or one
// of its children moves, resizes, shows or hides, so that is what renews it.
class CachedDropShadowEffect : public QGraphicsDropShadowEffect
{
public:
    // The widget that is rendered and shadowed; it is not owned by the effect.
    explicit CachedDropShadowEffect(QWidget *owner) : owner(owner) {}

protected:
    void draw(QPainter *painter) override
    {
        // Building the outline is cheap next to a blur, so it is compared on every paint and the
        // blur is redone only when it differs.
        const QVector<QRect> outline = Outline();
        if (shadow.isNull() || outline != shadowOutline) {
            shadowOutline = outline;
            BuildShadow();
        }
        if (!shadow.isNull()) {
            const QTransform restore = painter->worldTransform();
            // The shadow and its position are in device coordinates, so the owner's transform must
            // not move them a second time.
            painter->setWorldTransform(QTransform());
            painter->drawImage(shadowPosition, shadow);
            painter->setWorldTransform(restore);
        }
        // Render through this painter: drawSource() would let a nested effect
        // (the menu bar's) open a second painter on the same device.
        owner->render(painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }

private:
    // The owner's rect followed by one entry per direct child: its geometry, or an empty rect when
    // hidden, so hiding a child changes the list even though its geometry stays the same.
    QVector<QRect> Outline() const
    {
        QVector<QRect> outline{owner->rect()};
        const auto children = owner->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        for (const QWidget *child : children)
            outline.append(child->isVisible() ? child->geometry() : QRect());
        return outline;
    }

    void BuildShadow()
    {
        QPoint position;
        // Padding leaves room for the blur to spread past the widget; position receives the
        // pixmap's top-left in device coordinates.
        const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &position,
                                            QGraphicsEffect::PadToEffectiveBoundingRect);
        if (source.isNull()) {
            shadow = QImage();
            return;
        }
        // Only coverage is kept, one byte per pixel, which is the layout BoxBlur walks.
        QImage alpha = source.toImage().convertToFormat(QImage::Format_Alpha8);
        // Half the blur radius, at least 1: a blur radius of 5.0 gives qRound(2.5) = 3, a window
        // of 7 pixels; 3.0 gives 2.
        const int radius = qMax(1, qRound(blurRadius() / 2.0));
        // Three box passes each way approximate a gaussian blur.
        for (int pass = 0; pass < 3; ++pass) {
            BoxBlur(alpha, radius, true);
            BoxBlur(alpha, radius, false);
        }
        const QColor tint = color();
        // Premultiplied, so every colour channel below is scaled by the same alpha.
        shadow = QImage(alpha.size(), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < alpha.height(); ++y) {
            const uchar *in = alpha.constScanLine(y);
            auto *out = reinterpret_cast<QRgb *>(shadow.scanLine(y));
            for (int x = 0; x < alpha.width(); ++x) {
                // Coverage times the tint's alpha: gray (128,128,128,255) at coverage 200 gives a
                // = 200 and each channel 128 * 200 / 255 = 100.
                const int a = in[x] * tint.alpha() / 255;
                out[x] =
                    qRgba(tint.red() * a / 255, tint.green() * a / 255, tint.blue() * a / 255, a);
            }
        }
        // Moves the shadow by the x and y offsets that MakeShadow sets to its size.
        shadowPosition = position + offset().toPoint();
    }

    // Blurs in place, one row or column at a time, with a running window sum. Each line is copied
    // first so written pixels do not feed later sums; pixels past the ends count as zero and the
    // sum is always divided by the full span, so edges fade out.
    static void BoxBlur(QImage &image, int radius, bool horizontal)
    {
        uchar *bits = image.bits();
        const int stride = image.bytesPerLine();
        const int lines = horizontal ? image.height() : image.width();
        const int length = horizontal ? image.width() : image.height();
        // Rows step by the stride between lines and by one byte between pixels; columns swap the
        // two.
        const int lineStep = horizontal ? stride : 1;
        const int pixelStep = horizontal ? 1 : stride;
        const int span = 2 * radius + 1;
        QVector<uchar> line(length);
        for (int l = 0; l < lines; ++l) {
            uchar *first = bits + l * lineStep;
            for (int k = 0; k < length; ++k)
                line[k] = first[k * pixelStep];
            int sum = 0;
            // The window for pixel 0 covers pixels 0 to radius; with radius 3 that is 4 pixels, so
            // pixel 0 gets their sum / 7.
            for (int k = 0; k <= radius && k < length; ++k)
                sum += line[k];
            for (int k = 0; k < length; ++k) {
                first[k * pixelStep] = static_cast<uchar>(sum / span);
                // After writing pixel k the window moves on to k + 1: pixel k - radius leaves it
                // and k + radius + 1 enters.
                const int leaving = k - radius;
                const int entering = k + radius + 1;
                sum -= (leaving >= 0) ? line[leaving] : 0;
                sum += (entering < length) ? line[entering] : 0;
            }
        }
    }

    QWidget *owner;
    QImage shadow;
    QPoint shadowPosition;
    QVector<QRect> shadowOutline;
};

// One size sets both the blur radius and the two offsets, so the shadow falls size pixels down and
// to the right.
QGraphicsDropShadowEffect *MakeShadow(QWidget *owner, const QColor &colour, qreal size)
{
    auto *shadow = new CachedDropShadowEffect(owner);
    shadow->setColor(colour);
    shadow->setBlurRadius(size);
    shadow->setXOffset(size);
    shadow->setYOffset(size);
    return shadow;
}

} // namespace

// Each byte as "0x" and two upper-case hex digits, separated by ':'.
static QByteArray CharToHex(QByteArray data)
{
    QByteArray text;
    if (data.isEmpty())
        return text;
    text.reserve(data.size() * 5);
    for (int k = 0; k < data.size(); ++k) {
        const quint8 value = static_cast<quint8>(data.at(k));
        // QByteArray::number writes no leading zero, so values below 16 get it from the prefix.
        text.append(value < 16 ? "0x0" : "0x");
        text.append(QByteArray::number(value, 16).toUpper());
        if (k + 1 < data.size())
            text.append(':');
    }
    return text;
}

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    auto *grid = new QGridLayout();
    // The layout's minimum size limits how small the group box may become inside the fixed-size
    // window.
    grid->setSizeConstraint(QLayout::SetMinimumSize);

    menuBar = new QMenuBar();
    menuBar->setStyleSheet(QStringLiteral("background-color: rgb(225, 225, 225)"));
    const QColor shadowColour(QStringLiteral("gray"));
    menuBar->setGraphicsEffect(MakeShadow(menuBar, shadowColour, 5.0));

    actionConnect = new QAction(QStringLiteral("Подключить COM порт"), this);
    actionDisconnect = new QAction(QStringLiteral("Отключить COM порт"), this);
    actionExit = new QAction(QStringLiteral("Выход из программы"), this);

    menuConnection = menuBar->addMenu(QStringLiteral("Подключение"));
    menuConnection->addAction(actionConnect);
    menuConnection->addAction(actionDisconnect);
    menuConnection->addAction(actionExit);
    // Row 0: menu bar in columns 0 to 1, buttons spanning five columns at 3, 9 and 15; the log and
    // progress bar below span all 20 columns.
    grid->addWidget(menuBar, 0, 0, 1, 2);

    buttonStart = new QPushButton(QStringLiteral("Старт проверки"));
    buttonStop = new QPushButton(QStringLiteral("Останов проверки"));
    buttonClear = new QPushButton(QStringLiteral("Стереть записи лога"));
    grid->addWidget(buttonStart, 0, 3, 1, 5);
    grid->addWidget(buttonStop, 0, 9, 1, 5);
    grid->addWidget(buttonClear, 0, 15, 1, 5);

    logView = new QTextBrowser();
    grid->addWidget(logView, 1, 0, 1, 20);

    auto *group = new QGroupBox();
    group->setGraphicsEffect(MakeShadow(group, shadowColour, 5.0));

    progressBar = new QProgressBar();
    // Shown only while a check runs; hiding it changes the group's shadow outline.
    progressBar->hide();
    grid->addWidget(progressBar, 2, 0, 1, 20);

    group->setLayout(grid);
    setCentralWidget(group);

    setWindowTitle(tr("Проверка COM портов. Версия 00.04"));
    setFixedSize(1055, 630);

    statusBar()->setGraphicsEffect(MakeShadow(statusBar(), shadowColour, 3.0));

    stateMachine = new StateMachine();
    // Made without a parent, since Qt moves only parentless objects to another thread, as
    // PortConnectStateSlot does later.
    comPort = new ComPort();
    portThread = new QThread(this);
    timerReadSerialPort = new QTimer();
    // A coarse timer may fire up to 5 % late; the no-reply verdict is due at 2000 ms.
    timerReadSerialPort->setTimerType(Qt::PreciseTimer);

    actionConnect->setEnabled(true);
    actionDisconnect->setEnabled(false);
    buttonStart->setEnabled(true);
    buttonStop->setEnabled(false);

    // Shown modally from the constructor, before the window appears: the check needs TxD looped to
    // RxD so every sent frame comes back.
    QMessageBox::warning(nullptr, QStringLiteral("Внимание!"),
                         QStringLiteral("Для проверки обмена данными по RS-232<br>"
                                        "необходимо установить перемычку<br>"
                                        "между контактами разъема COM порта<br>"
                                        "DB9(m) 3 TxD и 2 RxD."),
                         QMessageBox::Ok, QMessageBox::NoButton);

    // 26 bytes; WriteBlock changes one of them before each send, so consecutive blocks differ.
    static const quint8 data[26] = {0x55, 0xA9, 0x56, 0xA6, 0x59, 0xA5, 0x5A, 0x9A, 0x65,
                                    0x99, 0x66, 0x95, 0x69, 0xAA, 0x6A, 0x96, 0x55, 0xA9,
                                    0x56, 0xA6, 0x59, 0xA5, 0x5A, 0x9A, 0x99, 0x55};
    testBlock.clear();
    testBlock.append(reinterpret_cast<const char *>(data), sizeof(data));

    connect(timerReadSerialPort, &QTimer::timeout, this, &MainWindow::TimerReadSerialPortTimeout);
    // Once the worker lives on portThread these calls are queued there; the worker itself hops to
    // the dialog's thread.
    connect(actionConnect, &QAction::triggered, comPort, &ComPort::OpenSettingsDialogComPort);
    connect(actionDisconnect, &QAction::triggered, comPort, &ComPort::ClosePort);
    connect(actionExit, &QAction::triggered, this, &QWidget::close);
    connect(buttonStart, &QPushButton::pressed, this, &MainWindow::StartButtonSlot);
    connect(buttonStop, &QPushButton::pressed, this, &MainWindow::StopButtonSlot);
    connect(buttonClear, &QPushButton::pressed, this, &MainWindow::ClearButtonSlot);
    connect(this, &MainWindow::OpenSettingsDialogComPortSignal, comPort,
            &ComPort::OpenSettingsDialogComPort);
    connect(comPort, &ComPort::PortConnectStateSignal, this, &MainWindow::PortConnectStateSlot);

    ConnectFunc();
}

MainWindow::~MainWindow()
{
    timerReadSerialPort->stop();
    delete timerReadSerialPort;

    // The thread runs only after a successful opening, which also moved the worker to it.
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
        // The worker was never moved, so it is closed and deleted on this thread.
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
    using T = StateMachine::transition;
    // Rows of StateMachine::transition, loaded anew at every start; each signal named here reaches
    // a slot through ConnectFunc.
    const T table[14] = {
        {0, nullptr, 1},
        {1, &StateMachine::StartWork1Signal, 1},
        {2, nullptr, 0},
        {3, &StateMachine::StartWork2Signal, -2},
        {5, &StateMachine::StartWork3Signal, 1},
        {5, &StateMachine::StartWork4Signal, 0},
        {6, &StateMachine::StartWork3Signal, 1},
        {6, &StateMachine::StartWork5Signal, 0},
        {7, &StateMachine::StartWork3Signal, 1},
        {7, &StateMachine::StartWork6Signal, 0},
        {8, &StateMachine::StartWork3Signal, 1},
        {8, &StateMachine::StartWork7Signal, 0},
        {9, &StateMachine::StartWork3Signal, 1},
        {9, &StateMachine::StartWork8Signal, 0},
    };
    // The size passed is the table's size in bytes.
    stateMachine->LoadTableWork(table, sizeof(table));
}

void MainWindow::ConnectFunc()
{
    // Work1 sends a block, Work2 logs a reply, Work3 stops, and Work4 to Work8 report the faults.
    connect(stateMachine, &StateMachine::StartWork1Signal, this, &MainWindow::WriteBlock);
    connect(stateMachine, &StateMachine::StartWork2Signal, this, &MainWindow::ReadBlockEnd);
    connect(stateMachine, &StateMachine::StartWork3Signal, this, &MainWindow::WriteStop);
    connect(stateMachine, &StateMachine::StartWork4Signal, this, &MainWindow::MessageErrorCRC);
    connect(stateMachine, &StateMachine::StartWork5Signal, this, &MainWindow::MessageErrorData);
    connect(stateMachine, &StateMachine::StartWork6Signal, this, &MainWindow::MessageErrorCommand);
    connect(stateMachine, &StateMachine::StartWork7Signal, this, &MainWindow::ReadBlockError);
    connect(stateMachine, &StateMachine::StartWork8Signal, this, &MainWindow::FatalError);
}

void MainWindow::StartButtonSlot()
{
    if (portConnected) {
        // The menu is disabled while a check runs, so the port cannot be closed or changed in
        // between.
        menuBar->setEnabled(false);
        buttonStart->setEnabled(false);
        buttonStop->setEnabled(true);
        progressBar->show();
        LoadProcess();
        stateMachine->StateMachineStart();
        return;
    }
    // Only "Да" returns 0, and that opens the port settings dialog.
    if (MessageNoConnectComPort() == 0)
        emit OpenSettingsDialogComPortSignal();
}

void MainWindow::StopButtonSlot()
{
    stateMachine->StateMachineStop();
    WriteStop();
    // Received numbering then resumes from the sent count, so later sent and received lines carry
    // the same block numbers.
    blocksReceived = static_cast<quint64>(blocksSent);
}

void MainWindow::WriteStop()
{
    timerReadSerialPort->stop();
    menuBar->setEnabled(true);
    buttonStart->setEnabled(true);
    buttonStop->setEnabled(false);
    // The first fault decides the report: a second verdict that arrives before
    // this row's tick must not divert the machine to another report or off the table.
    stateMachine->EventSet(0);
}

void MainWindow::TimerReadSerialPortStart(quint16 interval)
{
    // A running deadline is kept, so a second start does not extend the wait for a reply.
    if (timerReadSerialPort->isActive())
        return;
    timerReadSerialPort->start(interval);
    timerReadSerialPort->setSingleShot(true);
}

void MainWindow::TimerReadSerialPortTimeout()
{
    // No reply in time: event 8 while a reply is awaited, 10 in any other state.
    stateMachine->EventSet(stateMachine->CurrentStateGet() == WaitingState ? 8 : 10);
}

void MainWindow::ReportFault(const QString &boxText, const QString &redLogLine)
{
    // Stop first: ticks delivered inside the box's loop must do nothing.
    stateMachine->StateMachineStop();
    // The CRC, data and command reports pass only the box text, so they write no log line.
    if (!redLogLine.isNull())
        AppendLog("red", redLogLine);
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
    // No standard buttons; the two custom ones are added with their roles below.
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

void MainWindow::AppendLog(const char *colour, const QString &line)
{
    // The colour stays on the view, so later appends use it until it is set again.
    logView->setTextColor(QColor(QLatin1String(colour)));
    logView->append(line);
}

QString MainWindow::ConnectedStatusText() const
{
    // The 115200 shown here is the baud rate that ComPort sets when it opens the port.
    return connectTime + QStringLiteral("      COM порт ") + portName +
           QStringLiteral(" подключен.Скорость обмена данными ") + QString::number(115200) +
           QStringLiteral(" бит/сек.");
}

void MainWindow::DeferPaint()
{
    // The log, the progress bar and the status line change with every block, a
    // few hundred times a second. Painting each change through the group's
    // shadow (which also stops the log from scrolling by a blit) costs more
    // than the block itself, so while blocks flow the central area is painted
    // at most every PaintEveryMs; enabling updates again repaints it whole.
    QWidget *central = centralWidget();
    // Already deferred: the pending timer will repaint, so only one timer is ever pending.
    if (!central->updatesEnabled())
        return;
    central->setUpdatesEnabled(false);
    // Tied to the central widget, so the timer is dropped if that widget is destroyed.
    QTimer::singleShot(PaintEveryMs, central, [central] { central->setUpdatesEnabled(true); });
}

void MainWindow::WriteBlock()
{
    // One position for the whole process: checks and reconnections carry on from it.
    static quint8 i = 0;

    DeferPaint();
    // Runs from 0 to 99 and wraps: 99 becomes 0.
    progressValue = progressValue == 99 ? 0 : progressValue + 1;
    // Wraps at the block's size, so bytes 0 to 25 are changed in turn; each byte wraps from 0xFF
    // to 0x00.
    if (i == static_cast<quint8>(testBlock.size()))
        i = 0;
    testBlock[i] = static_cast<char>(static_cast<quint8>(testBlock.at(i)) + 1);
    ++blocksSent;
    ++i;

    AppendLog("green", TimeStamp() + QStringLiteral("   Номер переданного блока  ") +
                           QString::number(blocksSent));
    AppendLog("brown", QString::fromUtf8(CharToHex(testBlock)));
    progressBar->setValue(progressValue);
    // A timeout of 1000000 ms keeps the connected text showing for the whole check.
    statusBar()->showMessage(ConnectedStatusText(), 1000000);

    // One command byte and 26 data bytes make 27; BuildFrame adds five, giving a 32-byte frame,
    // one ReadChunk.
    QByteArray payload;
    payload.reserve(testBlock.size() + 1);
    payload.append(static_cast<char>(CommandByte));
    payload.append(testBlock);
    emit SendDataToSerialPortSignal(payload);

    // Started after the send; a reply checked by DecodeReadData stops it before it fires.
    TimerReadSerialPortStart(ReplyTimeoutMs);
}

void MainWindow::ReadBlockEnd()
{
    DeferPaint();
    // When the count reaches a multiple of LogClearEvery, the log is emptied and restarts with
    // this line.
    ++blocksReceived;
    logView->setTextColor(QColor(QStringLiteral("green")));
    if (blocksReceived % LogClearEvery == 0)
        logView->clear();
    logView->append(TimeStamp() + QStringLiteral("   Номер принятого блока      ") +
                    QString::number(blocksReceived));
    // receivedBlock holds the data part that DecodeReadData found equal to testBlock.
    AppendLog("blue", QString::fromUtf8(CharToHex(receivedBlock)));
}

// A frame is AA 55, a length byte equal to the frame's size, the command, the data, then the CRC
// high byte and low byte.
void MainWindow::DecodeReadData(QByteArray frame)
{
    // A frame too short to hold its fields, or whose length byte disagrees with
    // its size, cannot be verified: it counts as damaged, like a bad CRC.
    if (frame.size() < ComPort::MinFrameSize || static_cast<quint8>(frame.at(2)) != frame.size()) {
        stateMachine->EventSet(2);
        return;
    }
    const int length = static_cast<quint8>(frame.at(2));
    const quint8 command = static_cast<quint8>(frame.at(3));
    // Read high byte first, the order in which BuildFrame appends it.
    const quint16 receivedCrc =
        static_cast<quint16>((static_cast<quint8>(frame.at(length - 2)) << 8) |
                             static_cast<quint8>(frame.at(length - 1)));

    // A view of the frame without its CRC, not a copy.
    const QByteArray covered = QByteArray::fromRawData(frame.constData(), length - 2);
    // Covers every byte before the CRC, markers and length included, as BuildFrame does.
    if (ComPort::CalcCRC16(&covered, 0) != receivedCrc) {
        stateMachine->EventSet(2);
        return;
    }
    if (command != CommandByte) {
        stateMachine->EventSet(6);
        return;
    }
    // A valid reply outside the waiting state is dropped without changing the machine.
    if (stateMachine->CurrentStateGet() != WaitingState)
        return;

    // Stopped here so the no-reply verdict cannot follow a reply that did arrive.
    timerReadSerialPort->stop();
    // From byte 4 up to the CRC: in a 32-byte frame, 26 bytes.
    QByteArray dataPart = frame.mid(4, length - 6);
    // Extra bytes are cut off and do not fail the check; a shorter data part never equals
    // testBlock.
    if (dataPart.size() > testBlock.size())
        dataPart.truncate(testBlock.size());
    if (dataPart == testBlock) {
        receivedBlock = dataPart;
        stateMachine->EventSet(1);
    } else {
        stateMachine->EventSet(4);
    }
}

// ---- Port connection ----

void MainWindow::PortConnectStateSlot(bool state, const QString &name)
{
    // Empty after a close, because ClosePort clears the name before reporting.
    portName = name;
    if (state) {
        actionConnect->setEnabled(false);
        actionDisconnect->setEnabled(true);
        connectTime = TimeStamp();
        statusBar()->showMessage(ConnectedStatusText(), 0);
        portConnected = true;
        // Only the first opening moves the worker; later reports arrive from portThread.
        if (comPort->thread() != portThread) {
            comPort->moveToThread(portThread);
            // The worker's port has no parent, so it must be moved on its own.
            comPort->Port()->moveToThread(portThread);
        }
        // UniqueConnection keeps repeated openings from stacking these links.
        connect(portThread, &QThread::started, this, &MainWindow::ConnnectProcessPortSlot,
                Qt::UniqueConnection);
        connect(comPort, &ComPort::finishedPort, portThread, &QThread::quit, Qt::UniqueConnection);
        connect(portThread, &QThread::finished, comPort, &QObject::deleteLater,
                Qt::UniqueConnection);
        // Starting a running thread does nothing, so started fires only once and
        // ConnnectProcessPortSlot runs once.
        portThread->start(QThread::TimeCriticalPriority);
    } else {
        actionConnect->setEnabled(true);
        actionDisconnect->setEnabled(false);
        // lastPortName still holds the name of the port that was open.
        statusBar()->showMessage(TimeStamp() + QStringLiteral("      COM порт ") + lastPortName +
                                     QStringLiteral(" отключен."),
                                 0);
        portConnected = false;
        progressValue = 0;
        progressBar->reset();
        progressBar->hide();
        // Without these links the thread no longer ends the worker; the destructor connects the
        // release again before it quits the thread.
        disconnect(comPort, &ComPort::finishedPort, portThread, &QThread::quit);
        disconnect(portThread, &QThread::finished, comPort, &QObject::deleteLater);
    }
    lastPortName = portName;
}

void MainWindow::ConnnectProcessPortSlot()
{
    // Made once, at the thread's first start, so each block is sent only once and each reply
    // decoded only once.
    connect(this, &MainWindow::SendDataToSerialPortSignal, comPort, &ComPort::WriteData);
    connect(comPort, &ComPort::RecivePacketSignal, this, &MainWindow::DecodeReadData);
}

// ---- Log ----

void MainWindow::ClearButtonSlot()
{
    // Clears only the log; the block counters keep running.
    logView->clear();
}
