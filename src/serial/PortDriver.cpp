#include "PortDriver.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <linux/serial.h>
#include <linux/serial_core.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

namespace {

// The kernel's struct termios2, which <asm/termbits.h> declares but cannot
// share a unit with glibc's <termios.h>. This layout, and TCGETS2 with it,
// holds on the architectures that use the generic termbits; the others read
// the rate through tcgetattr only.
#if defined(__linux__) && !defined(__powerpc__) && !defined(__alpha__) && !defined(__mips__) &&    \
    !defined(__sparc__)
#define PORTDRIVER_HAS_TERMIOS2 1
struct KernelTermios2
{
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
static_assert(sizeof(KernelTermios2) == 44, "layout of the kernel's termios2");
constexpr unsigned long GetTermios2 = _IOR('T', 0x2A, KernelTermios2);
#endif

struct RateCode
{
    speed_t code;
    qint64 rate;
};
constexpr RateCode RateCodes[] = {
    {B0, 0},
    {B50, 50},
    {B75, 75},
    {B110, 110},
    {B134, 134},
    {B150, 150},
    {B200, 200},
    {B300, 300},
    {B600, 600},
    {B1200, 1200},
    {B1800, 1800},
    {B2400, 2400},
    {B4800, 4800},
    {B9600, 9600},
    {B19200, 19200},
    {B38400, 38400},
    {B57600, 57600},
    {B115200, 115200},
    {B230400, 230400},
    {B460800, 460800},
    {B500000, 500000},
    {B576000, 576000},
    {B921600, 921600},
    {B1000000, 1000000},
    {B1152000, 1152000},
    {B1500000, 1500000},
    {B2000000, 2000000},
    {B2500000, 2500000},
    {B3000000, 3000000},
    {B3500000, 3500000},
    {B4000000, 4000000},
};

qint64 RateOfCode(speed_t code)
{
    for (const RateCode &c : RateCodes) {
        if (c.code == code)
            return c.rate;
    }
    return -1;
}

// One counter: its name in reports, its words in a line, where it is kept.
struct Field
{
    const char *name;
    const char *label;
    qint64 PortDriver::Counters::*member;
    bool error;
    const char *meaning;
    bool line = false; // a modem input's changes
};
const Field kFields[] = {
    {"frame", "frame", &PortDriver::Counters::frame, true,
     "a character arrived without its stop bit (wrong rate or line settings on one end, noise, "
     "a bad ground)"},
    {"overrun", "overrun", &PortDriver::Counters::overrun, true,
     "the UART's receive FIFO overran before the driver read it (interrupt latency, a slow "
     "machine, too high a rate)"},
    {"parity", "parity", &PortDriver::Counters::parity, true,
     "a character's parity bit was wrong (noise, mismatched parity settings)"},
    {"break", "break", &PortDriver::Counters::brk, true,
     "a break condition was received (a line held low: a disconnected or shorted TxD, or a "
     "break sent on purpose)"},
    {"buffer_overrun", "buffer overrun", &PortDriver::Counters::bufferOverrun, true,
     "the driver's tty buffer overflowed (the program did not read fast enough)"},
    {"rx", "rx", &PortDriver::Counters::rx, false, "characters the UART received"},
    {"tx", "tx", &PortDriver::Counters::tx, false, "characters the UART sent"},
    {"cts", "cts", &PortDriver::Counters::cts, false,
     "changes of CTS (pin 8): the RTS looped to it, or a loose wire or contact", true},
    {"dsr", "dsr", &PortDriver::Counters::dsr, false,
     "changes of DSR (pin 6): the DTR looped to it, or a loose wire or contact", true},
    {"dcd", "dcd", &PortDriver::Counters::dcd, false,
     "changes of DCD (pin 1): the DTR looped to it, or a loose wire or contact", true},
    {"ri", "ri", &PortDriver::Counters::ri, false,
     "trailing edges of RI (pin 9): the output looped to it, or a loose wire or contact", true},
};

// The UART types whose rate is their base rate over an integer divisor, as
// the 8250 driver programs it. The 16C950's prescaler and the fractional
// dividers of the Exar and other SoC parts fall outside this arithmetic.
constexpr int DivisorUarts[] = {
    PORT_8250,
    PORT_16450,
    PORT_16550,
    PORT_16550A,
    PORT_16650,
    PORT_16650V2,
    PORT_16750,
    PORT_16654,
    PORT_16850,
    PORT_NS16550A,
    PORT_ALTR_16550_F32,
    PORT_ALTR_16550_F64,
    PORT_ALTR_16550_F128,
    PORT_16550A_FSL64,
};

bool IsDivisorUart(int type)
{
    for (int t : DivisorUarts) {
        if (t == type)
            return true;
    }
    return false;
}

// Some USB serial drivers (mos7840, io_edgeport, ti_usb_3410_5052) tell a
// 16550 with a base rate of their own that no 8250 divisor follows.
bool OnUsb(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const QString device =
        QFileInfo(
            QStringLiteral("/sys/dev/char/%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev)))
            .canonicalFilePath();
    static const QRegularExpression usb(QStringLiteral("/usb\\d+/"));
    return device.contains(usb);
}

const Field *FieldNamed(const QString &name)
{
    for (const Field &field : kFields) {
        if (name == QLatin1String(field.name))
            return &field;
    }
    return nullptr;
}

// The kernel's counters are 32-bit and wrap; the step between two readings
// is what counts.
qint64 Delta(const PortDriver::Counters &before, const PortDriver::Counters &after,
             const Field &field)
{
    return static_cast<quint32>(after.*field.member - before.*field.member);
}

} // namespace

qint64 PortDriver::ActualBaud(int fd)
{
#ifdef PORTDRIVER_HAS_TERMIOS2
    // c_ospeed holds the rate the driver set, also when it rounded a rate or
    // ran one that has no B code.
    KernelTermios2 t2{};
    if (::ioctl(fd, GetTermios2, &t2) == 0 && (t2.c_ospeed != 0 || (t2.c_cflag & CBAUD) == B0))
        return t2.c_ospeed;
#endif
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return -1;
    return RateOfCode(::cfgetospeed(&t));
}

bool PortDriver::ReadSettings(int fd, LineSettings *held)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    const tcflag_t size = t.c_cflag & CSIZE;
    held->dataBits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    using Parity = LineSettings::Parity;
    const bool odd = (t.c_cflag & PARODD) != 0;
    if (!(t.c_cflag & PARENB))
        held->parity = Parity::None;
#ifdef CMSPAR
    else if (t.c_cflag & CMSPAR)
        held->parity = odd ? Parity::Mark : Parity::Space;
#endif
    else
        held->parity = odd ? Parity::Odd : Parity::Even;
    held->stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    held->flow = (t.c_cflag & CRTSCTS) ? LineSettings::Flow::RtsCts : LineSettings::Flow::None;
    const qint64 rate = ActualBaud(fd);
    if (rate > 0)
        held->baud = static_cast<qint32>(rate);
    return true;
}

PortDriver::Counters PortDriver::ReadCounters(int fd)
{
    Counters counters;
    serial_icounter_struct c{};
    if (::ioctl(fd, TIOCGICOUNT, &c) != 0)
        return counters;
    counters.available = true;
    counters.frame = static_cast<quint32>(c.frame);
    counters.overrun = static_cast<quint32>(c.overrun);
    counters.parity = static_cast<quint32>(c.parity);
    counters.brk = static_cast<quint32>(c.brk);
    counters.bufferOverrun = static_cast<quint32>(c.buf_overrun);
    counters.rx = static_cast<quint32>(c.rx);
    counters.tx = static_cast<quint32>(c.tx);
    counters.cts = static_cast<quint32>(c.cts);
    counters.dsr = static_cast<quint32>(c.dsr);
    counters.dcd = static_cast<quint32>(c.dcd);
    counters.ri = static_cast<quint32>(c.rng);
    return counters;
}

DivisorRate PortDriver::WireRate(int fd, qint64 asked, qint64 readBack)
{
    serial_struct info{};
    // SMSC's magic multiplier runs rates above the base on divisors of its
    // own: not this arithmetic either.
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0 || !IsDivisorUart(info.type) || info.baud_base <= 0 ||
        (info.flags & ASYNC_MAGIC_MULTIPLIER) || OnUsb(fd))
        return DivisorRate::Unverified(asked, readBack);
    const bool custom = (info.flags & ASYNC_SPD_MASK) == ASYNC_SPD_CUST && info.custom_divisor > 0;
    return DivisorRate::Verified(info.baud_base, asked, readBack, custom ? info.custom_divisor : 0);
}

QList<PortDriver::Change> PortDriver::ErrorChanges(const Counters &before, const Counters &after)
{
    QList<Change> changes;
    if (!before.available || !after.available)
        return changes;
    for (const Field &field : kFields) {
        const qint64 delta = Delta(before, after, field);
        if (field.error && delta != 0)
            changes.append({QString::fromLatin1(field.name), delta});
    }
    return changes;
}

QString PortDriver::Describe(const QList<Change> &changes)
{
    QStringList parts;
    for (const Change &change : changes) {
        const Field *field = FieldNamed(change.name);
        const QString label = field ? QString::fromLatin1(field->label) : change.name;
        QString part =
            QStringLiteral("%1 %2%3").arg(label, change.delta >= 0 ? "+" : "").arg(change.delta);
        const QString meaning = Meaning(change.name);
        if (!meaning.isEmpty())
            part += QStringLiteral(": ") + meaning;
        parts << part;
    }
    return parts.join(QStringLiteral("; "));
}

QString PortDriver::Meaning(const QString &name)
{
    const Field *field = FieldNamed(name);
    return field ? QString::fromLatin1(field->meaning) : QString();
}

QJsonObject PortDriver::Json(const Counters &before, const Counters &after)
{
    QJsonObject object;
    const bool available = before.available && after.available;
    object.insert(QStringLiteral("available"), available);
    if (!available)
        return object;
    for (const Field &field : kFields)
        object.insert(QString::fromLatin1(field.name), Delta(before, after, field));
    return object;
}

QString PortDriver::SummaryLine(const Counters &before, const Counters &after)
{
    if (!before.available || !after.available)
        return QStringLiteral("driver counters: not available");
    QStringList parts[2];
    for (const Field &field : kFields)
        parts[field.line] << QStringLiteral("%1 %2")
                                 .arg(QLatin1String(field.label))
                                 .arg(Delta(before, after, field));
    return QStringLiteral("driver counters: ") + parts[0].join(QStringLiteral(", ")) +
           QStringLiteral("; line changes: ") + parts[1].join(QStringLiteral(", "));
}
