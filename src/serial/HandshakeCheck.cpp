/*
 * Checks a serial port's handshake lines and its break through a loopback, as a chain of
 * single-shot timer steps. Start resets the result and schedules Next, which dispatches on step.
 * Begin records RTS and DTR as found; DriveOutputs and ReadInputs then walk the four RTS/DTR
 * combinations, sampling the inputs SettleMs after each. JudgeLines classifies every input, and
 * StartBreak, EndBreak and JudgeBreak send a break and look for a NUL byte or a rise in the
 * driver's break counter. Finish restores the line, builds the text and emits Finished.
 */
#include "HandshakeCheck.h"

#include "PortDriver.h"

#include <QJsonArray>

namespace {

// The level of an input at each of the four output levels (bit 0 RTS, bit 1
// DTR), and what that says of its wire.
enum class Follows { Rts, Dtr, Low, High, Other };

constexpr QSerialPort::PinoutSignal RtsPin = QSerialPort::RequestToSendSignal;
constexpr QSerialPort::PinoutSignal DtrPin = QSerialPort::DataTerminalReadySignal;

// An input pin with the label the reports give it.
struct Input
{
    QSerialPort::PinoutSignal pin;
    const char *name;
};
const Input kCts{QSerialPort::ClearToSendSignal, "CTS (pin 8)"};
const Input kDsr{QSerialPort::DataSetReadySignal, "DSR (pin 6)"};
const Input kDcd{QSerialPort::DataCarrierDetectSignal, "DCD (pin 1)"};
const Input kRi{QSerialPort::RingIndicatorSignal, "RI (pin 9)"};
const char *const kRtsName = "RTS (pin 7)";
const char *const kDtrName = "DTR (pin 4)";

// Compares the pin's level in each of the four samples with RTS (bit 0 of the index) and DTR (bit
// 1). Example: on only at levels 1 and 3 matches RTS; on at 2 and 3 matches DTR; on at 1 and 2
// matches nothing and gives Other.
Follows Classify(const QSerialPort::PinoutSignals (&seen)[4], QSerialPort::PinoutSignal pin)
{
    bool rts = true, dtr = true, low = true, high = true;
    for (int level = 0; level < 4; ++level) {
        const bool on = (seen[level] & pin) != 0;
        rts = rts && on == ((level & 1) != 0);
        dtr = dtr && on == ((level & 2) != 0);
        low = low && !on;
        high = high && on;
    }
    return rts    ? Follows::Rts
           : dtr  ? Follows::Dtr
           : low  ? Follows::Low
           : high ? Follows::High
                  : Follows::Other;
}

// "CTS (pin 8) does not follow RTS (pin 7): stays low", or nothing when the
// input follows the output it should.
QString Problem(const Input &input, Follows follows, Follows expected)
{
    if (follows == expected)
        return QString();
    // Callers pass Rts or Dtr as expected, so this one flag picks the expected output's name and,
    // for an input on the wrong output, the other one's.
    const bool rts = expected == Follows::Rts;
    QString how;
    switch (follows) {
    case Follows::Low:
        how = QStringLiteral("stays low");
        break;
    case Follows::High:
        how = QStringLiteral("stays high");
        break;
    case Follows::Rts:
    case Follows::Dtr:
        // follows differs from expected here, so it is the output not expected.
        how = QStringLiteral("follows %1 instead").arg(QLatin1String(rts ? kDtrName : kRtsName));
        break;
    case Follows::Other:
        how = QStringLiteral("changes, but not with it");
        break;
    }
    return QStringLiteral("%1 does not follow %2: %3")
        .arg(QLatin1String(input.name), QLatin1String(rts ? kRtsName : kDtrName), how);
}

// The reason appears only for Unseen and NotSent.
QString BreakText(HandshakeCheck::Break b, const QString &reason)
{
    switch (b) {
    case HandshakeCheck::Break::Back:
        return QStringLiteral("break comes back");
    case HandshakeCheck::Break::Lost:
        return QStringLiteral("break does not come back");
    case HandshakeCheck::Break::Unseen:
        return QStringLiteral("break not seen either way (%1)").arg(reason);
    case HandshakeCheck::Break::NotSent:
        return QStringLiteral("break not sent (%1)").arg(reason);
    }
    return QString();
}

QString RiText(HandshakeCheck::Ri ri)
{
    switch (ri) {
    case HandshakeCheck::Ri::Dtr:
        return QStringLiteral("RI on DTR (pins 4-9)");
    case HandshakeCheck::Ri::Rts:
        return QStringLiteral("RI on RTS (pins 7-9)");
    case HandshakeCheck::Ri::None:
        return QStringLiteral("RI not wired");
    case HandshakeCheck::Ri::Unknown:
        break;
    }
    return QString();
}

} // namespace

QJsonObject HandshakeCheck::Result::Json() const
{
    // Indexed by the enums' values, so these arrays must keep their enums' order; Ri::Unknown
    // becomes null before ris is indexed.
    static const char *const outcomes[] = {"pass", "fail", "no_loop", "no_lines"};
    static const char *const ris[] = {"none", "dtr", "rts"};
    QJsonObject json;
    json["outcome"] = QLatin1String(outcomes[static_cast<int>(outcome)]);
    json["problems"] = QJsonArray::fromStringList(problems);
    json["ri"] = ri == Ri::Unknown ? QJsonValue() : QJsonValue(ris[static_cast<int>(ri)]);
    // True or false only when the break was seen or lost; Unseen and NotSent give null.
    json["break"] = breakBack == Break::Back   ? QJsonValue(true)
                    : breakBack == Break::Lost ? QJsonValue(false)
                                               : QJsonValue();
    json["text"] = text;
    // On a UART's internal loop DCD and RI are not judged, and the JSON says so.
    if (wiring == Wiring::Uart)
        json["not_driven"] = QJsonArray{QStringLiteral("dcd"), QStringLiteral("ri")};
    return json;
}

HandshakeCheck::HandshakeCheck(QSerialPort *port, QObject *parent) : QObject(parent), port(port)
{
    // Lets Result travel through queued signal connections.
    qRegisterMetaType<HandshakeCheck::Result>();
    // Each step arms the timer for the next one itself.
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &HandshakeCheck::Next);
}

HandshakeCheck::~HandshakeCheck()
{
    // A run cut short still leaves the line as it was found.
    if (running) {
        // A break left on would hold TxD in the break state after this object is gone.
        if (breakOn && port && port->isOpen())
            port->setBreakEnabled(false);
        Restore();
    }
}

void HandshakeCheck::Start()
{
    if (running)
        return;
    running = true;
    result = Result();
    result.wiring = wiring;
    linesReadable = false;
    watchingBreak = false;
    level = 0;
    step = Step::Begin;
    // Even a port with no lines answers from the event loop, never from here.
    timer.start(0);
}

void HandshakeCheck::Next()
{
    if (!port || !port->isOpen()) {
        const QString closed = QStringLiteral("the port closed");
        // Only a closing before the lines are judged marks them missing; a closing during the
        // break keeps their verdict.
        if (step == Step::Begin || step == Step::Read)
            LinesMissing(closed);
        result.breakBack = Break::Unseen;
        result.breakReason = closed;
        Finish();
        return;
    }
    switch (step) {
    case Step::Begin:
        Begin();
        break;
    case Step::Read:
        ReadInputs();
        break;
    case Step::BreakOff:
        EndBreak();
        break;
    case Step::BreakWait:
        JudgeBreak();
        break;
    }
}

void HandshakeCheck::Begin()
{
    // Kept so Finish can disconnect it; bytes read while the break is watched can show a returned
    // break as NUL.
    reading = connect(port.data(), &QIODevice::readyRead, this, &HandshakeCheck::ReadBytes);
    port->readAll();
    // Cleared first so an error seen after pinoutSignals belongs to that call alone.
    port->clearError();
    const QSerialPort::PinoutSignals pins = port->pinoutSignals();
    if (port->error() != QSerialPort::NoError) {
        LinesMissing(port->errorString());
        StartBreak();
        return;
    }
    // The outputs as found, for Restore to put back.
    foundRts = (pins & RtsPin) != 0;
    foundDtr = (pins & DtrPin) != 0;
    // Until this is set, Restore leaves RTS and DTR alone.
    linesReadable = true;
    DriveOutputs();
}

void HandshakeCheck::DriveOutputs()
{
    // Bit 0 of level drives RTS and bit 1 DTR: level 2 is RTS off, DTR on.
    if (!port->setRequestToSend((level & 1) != 0) ||
        !port->setDataTerminalReady((level & 2) != 0)) {
        LinesMissing(port->errorString());
        // The break still runs after a failed set, since it needs no modem lines.
        Restore();
        StartBreak();
        return;
    }
    step = Step::Read;
    // The inputs are read SettleMs later, giving them time to follow the outputs.
    timer.start(SettleMs);
}

void HandshakeCheck::ReadInputs()
{
    port->clearError();
    seen[level] = port->pinoutSignals();
    if (port->error() != QSerialPort::NoError) {
        LinesMissing(port->errorString());
        Restore();
        StartBreak();
        return;
    }
    if (++level < 4) {
        DriveOutputs();
        return;
    }
    // The outputs go back before judging, which works from seen alone.
    Restore();
    JudgeLines();
    StartBreak();
}

void HandshakeCheck::JudgeLines()
{
    const Follows cts = Classify(seen, kCts.pin);
    const Follows dsr = Classify(seen, kDsr.pin);
    const Follows dcd = Classify(seen, kDcd.pin);
    const Follows ri = Classify(seen, kRi.pin);
    const auto wired = [](Follows f) { return f == Follows::Rts || f == Follows::Dtr; };
    // On the UART's loop RI stays Unknown, so neither RI text nor DCD or RI problems appear.
    if (wiring == Wiring::Uart) {
        // The chip wires these two whatever is fitted: no loop is a fault.
        for (const QString &problem :
             {Problem(kCts, cts, Follows::Rts), Problem(kDsr, dsr, Follows::Dtr)}) {
            if (!problem.isEmpty())
                result.problems << problem;
        }
        result.ri = Ri::Unknown;
        result.outcome = result.problems.isEmpty() ? Outcome::Pass : Outcome::Fail;
        return;
    }
    // Only Rts, Dtr or Low name RI's wiring; High and Other leave it Unknown and become problems
    // below.
    result.ri = ri == Follows::Rts   ? Ri::Rts
                : ri == Follows::Dtr ? Ri::Dtr
                : ri == Follows::Low ? Ri::None
                                     : Ri::Unknown;
    // No input following either output means no loop plug is fitted, not a fault; RI staying low
    // does not count as wired.
    if (!wired(cts) && !wired(dsr) && !wired(dcd) && !wired(ri)) {
        result.outcome = Outcome::NoLoop;
        return;
    }
    const QString problems[] = {
        Problem(kCts, cts, Follows::Rts),
        Problem(kDsr, dsr, Follows::Dtr),
        Problem(kDcd, dcd, Follows::Dtr),
    };
    for (const QString &problem : problems) {
        if (!problem.isEmpty())
            result.problems << problem;
    }
    // RI may sit on either output or on none; anything else is a fault.
    if (ri == Follows::High)
        result.problems << QStringLiteral("RI (pin 9) stays high");
    else if (ri == Follows::Other)
        result.problems << QStringLiteral("RI (pin 9) follows neither RTS (pin 7) nor DTR (pin 4)");
    result.outcome = result.problems.isEmpty() ? Outcome::Pass : Outcome::Fail;
}

void HandshakeCheck::StartBreak()
{
    // Only bytes that arrive from here on can be the break's.
    port->readAll();
    watchingBreak = true;
    // -1 when the driver keeps no counters; JudgeBreak then relies on a NUL byte alone.
    breaksBefore = BreakCount();
    if (!port->setBreakEnabled(true)) {
        result.breakBack = Break::NotSent;
        result.breakReason = port->errorString();
        Finish();
        return;
    }
    breakOn = true;
    step = Step::BreakOff;
    // The break is held for BreakMs before EndBreak clears it.
    timer.start(BreakMs);
}

void HandshakeCheck::EndBreak()
{
    port->setBreakEnabled(false);
    breakOn = false;
    step = Step::BreakWait;
    // Gives the break's NUL byte or count BreakReturnMs to arrive.
    timer.start(BreakReturnMs);
}

void HandshakeCheck::JudgeBreak()
{
    // Picks up bytes still buffered that readyRead has not delivered yet.
    ReadBytes();
    const int breaksAfter = BreakCount();
    // The counter is trusted only when it could be read before the break.
    if (nulSeen || (breaksBefore >= 0 && breaksAfter > breaksBefore)) {
        result.breakBack = Break::Back;
    } else if (wiring == Wiring::Uart) {
        // A UART need not loop a break inside itself: no fault of the port.
        result.breakBack = Break::Unseen;
        result.breakReason = QStringLiteral("the UART's internal loop need not carry a break");
    } else if (breaksBefore >= 0 && breaksAfter >= 0) {
        result.breakBack = Break::Lost;
        if (result.outcome == Outcome::Pass)
            result.outcome = Outcome::Fail;
    } else {
        result.breakBack = Break::Unseen;
        result.breakReason =
            QStringLiteral("no NUL byte came back and the driver counts no breaks");
    }
    Finish();
}

// Runs on readyRead and once more from JudgeBreak; outside the break window it only discards
// bytes.
void HandshakeCheck::ReadBytes()
{
    if (!port)
        return;
    const QByteArray bytes = port->readAll();
    // n_tty delivers a received break as \0, or \377 \0 \0 under PARMRK.
    if (watchingBreak && bytes.contains('\0'))
        nulSeen = true;
}

// Overrides any verdict on the lines, clearing the problems found so far.
void HandshakeCheck::LinesMissing(const QString &why)
{
    result.outcome = Outcome::NoLines;
    result.ri = Ri::Unknown;
    result.problems.clear();
    result.linesReason = why;
}

void HandshakeCheck::Restore()
{
    // Without linesReadable the starting levels were never read, so there is nothing to put back.
    if (!port || !port->isOpen() || !linesReadable)
        return;
    port->setRequestToSend(foundRts);
    port->setDataTerminalReady(foundDtr);
}

int HandshakeCheck::BreakCount() const
{
    if (!port)
        return -1;
    const PortDriver::Counters counts = PortDriver::ReadCounters(static_cast<int>(port->handle()));
    // -1 when the counters are unavailable.
    return counts.available ? static_cast<int>(counts.brk) : -1;
}

void HandshakeCheck::Finish()
{
    // Stops a pending step, so nothing runs after Finish.
    timer.stop();
    if (breakOn && port && port->isOpen())
        port->setBreakEnabled(false);
    breakOn = false;
    watchingBreak = false;
    nulSeen = false;
    // Later bytes no longer reach ReadBytes.
    disconnect(reading);
    // The failed calls of a port without lines leave no error behind for the
    // caller to trip over.
    if (port)
        port->clearError();

    QString lines;
    switch (result.outcome) {
    case Outcome::Pass:
    case Outcome::Fail:
        // On the UART's loop only CTS and DSR were judged, and the text says why DCD and RI were
        // not.
        if (wiring == Wiring::Uart) {
            lines = result.problems.isEmpty()
                        ? QStringLiteral("handshake lines pass on the UART's internal loop: CTS "
                                         "follows RTS, DSR follows DTR")
                        : QStringLiteral("handshake lines fail on the UART's internal loop: %1")
                              .arg(result.problems.join("; "));
            lines += QStringLiteral("; DCD and RI not driven (inside the UART they follow OUT2 "
                                    "and OUT1, and OUT2 gates its interrupt)");
            break;
        }
        lines =
            result.problems.isEmpty()
                ? QStringLiteral("handshake lines pass: CTS follows RTS, DSR and DCD follow DTR")
                : QStringLiteral("handshake lines fail: %1").arg(result.problems.join("; "));
        // RI's wiring is named only when JudgeLines could tell it.
        if (result.ri != Ri::Unknown)
            lines += "; " + RiText(result.ri);
        break;
    case Outcome::NoLoop:
        lines = QStringLiteral("no handshake loop found: no input follows RTS or DTR; a plug that "
                               "wires RTS-CTS (pins 7-8) and DTR-DSR-DCD (pins 4-6-1) checks them");
        break;
    case Outcome::NoLines:
        lines = QStringLiteral("handshake lines not checked: the driver has no modem lines (%1)")
                    .arg(result.linesReason);
        break;
    }
    // A lost break is a fault of its own, beside those of the lines.
    if (result.breakBack == Break::Lost)
        result.problems << QStringLiteral(
            "a break on TxD (pin 3) does not come back on RxD (pin 2)");
    // The break's text always follows that of the lines.
    result.text = lines + "; " + BreakText(result.breakBack, result.breakReason);
    running = false;
    // running is false before the emit and the result is a copy, so a slot may Start a new run
    // without changing the Result it was handed.
    const Result done = result;
    emit Finished(done);
}
