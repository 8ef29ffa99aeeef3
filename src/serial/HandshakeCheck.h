#ifndef HANDSHAKECHECK_H
#define HANDSHAKECHECK_H

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QTimer>

// The modem lines and the break of a port with a full loopback plug on it
// (DB9: RTS-CTS 7-8, DTR-DSR-DCD 4-6-1, RI on DTR or RTS or on nothing).
// It drives RTS and DTR through all four levels, reads the inputs after a
// settle time, then holds a break and watches for it to come back.
//
// It works on an open port it does not own, on the port's thread, and never
// blocks: every wait is a timer, so one thread checks many ports at once.
// While it runs it reads the port's incoming bytes itself (the caller pauses
// its own reading; bytes already waiting are dropped) and the port must not
// be written to. At the end RTS and DTR are as it found them.
//
// On the UART's internal loop (UartLoopback) the wiring is the chip's own:
// RTS to CTS and DTR to DSR, while DCD and RI hang on OUT2 and OUT1. OUT2
// gates a PC UART's interrupt, so those two are reported as not driven rather
// than toggled.
class HandshakeCheck : public QObject
{
    Q_OBJECT

public:
    // A USB bridge reports a change of its inputs only with its next status
    // packet (an FTDI every 16 ms by default); 50 ms covers that three times
    // over, and a UART with its line drivers settles within microseconds.
    static constexpr int SettleMs = 50;
    // Longer than two characters at 300 bit/s with parity and two stop bits
    // (12 bits, 40 ms each), so a receiver at any rate sees a break.
    static constexpr int BreakMs = 100;
    // After the break ends, time for the NUL byte to pass a USB bridge.
    static constexpr int BreakReturnMs = 100;

    enum class Outcome {
        Pass,    // every input follows its output, the break comes back
        Fail,    // some input does not follow, or the break does not come back
        NoLoop,  // no input follows any output: a plug with TxD-RxD only
        NoLines, // the driver has no modem lines (a pseudo-terminal, some bridges)
    };
    // Where the plug wires RI; Unknown when the lines cannot be read or RI
    // follows neither output in the way a wire would.
    enum class Ri { None, Dtr, Rts, Unknown };
    // Whether the break came back; Unseen when neither a NUL byte nor a break
    // counter could show it, NotSent when the driver refused to send one.
    enum class Break { Back, Lost, Unseen, NotSent };
    // What loops the lines: a plug on the connector, or the UART itself.
    enum class Wiring { Plug, Uart };

    struct Result
    {
        Outcome outcome = Outcome::NoLines;
        QStringList problems; // "CTS (pin 8) does not follow RTS (pin 7): stays low"
        Ri ri = Ri::Unknown;
        Break breakBack = Break::Unseen;
        QString linesReason; // NoLines: why the lines cannot be read
        QString breakReason; // Break::Unseen or NotSent: why
        QString text;        // one line for a summary
        Wiring wiring = Wiring::Plug;

        // {"outcome": "pass"|"fail"|"no_loop"|"no_lines", "problems": [...],
        //  "ri": "dtr"|"rts"|"none"|null, "break": true|false|null, "text": ...},
        //  and on the UART's loop "not_driven": ["dcd", "ri"].
        QJsonObject Json() const;
    };

    explicit HandshakeCheck(QSerialPort *port, QObject *parent = nullptr);
    // Plug unless set; for the next Start().
    void SetWiring(Wiring wiring) { this->wiring = wiring; }
    ~HandshakeCheck() override;

    // Starts a run; Finished follows once, later, from the event loop. A
    // second call while a run is under way does nothing.
    void Start();
    bool IsRunning() const { return running; }

signals:
    void Finished(const HandshakeCheck::Result &result);

private:
    enum class Step { Begin, Read, BreakOff, BreakWait };

    void Next();
    void Begin();
    void DriveOutputs();
    void ReadInputs();
    void StartBreak();
    void EndBreak();
    void JudgeBreak();
    void JudgeLines();
    void Finish();
    void LinesMissing(const QString &why);
    void Restore();
    void ReadBytes();
    // The driver's count of breaks received, or -1 where it keeps none.
    int BreakCount() const;

    QPointer<QSerialPort> port;
    QTimer timer;
    Step step = Step::Begin;
    bool running = false;
    bool linesReadable = false;
    bool breakOn = false;
    bool watchingBreak = false;
    int level = 0; // which of the four output levels: bit 0 RTS, bit 1 DTR
    bool foundRts = true;
    bool foundDtr = true;
    QSerialPort::PinoutSignals seen[4];
    int breaksBefore = -1;
    bool nulSeen = false;
    QMetaObject::Connection reading;
    Wiring wiring = Wiring::Plug;
    Result result;
};

Q_DECLARE_METATYPE(HandshakeCheck::Result)

#endif // HANDSHAKECHECK_H
