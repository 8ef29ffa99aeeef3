#include "PosixPort.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <linux/serial.h>
#include <linux/serial_core.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

// The kernel's generic value, which glibc's headers leave out.
#ifndef TIOCM_LOOP
#define TIOCM_LOOP 0x8000
#endif

namespace {

// The kernel's struct termios2, which <asm/termbits.h> declares but cannot
// share a unit with glibc's <termios.h>. This layout, and TCGETS2 with it,
// holds on the architectures that use the generic termbits; the others read
// the rate through tcgetattr only.
#if defined(__linux__) && !defined(__powerpc__) && !defined(__alpha__) && !defined(__mips__) &&    \
    !defined(__sparc__)
#define POSIXPORT_HAS_TERMIOS2 1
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

} // namespace

bool PosixPort::ReadInterruptCounts(int fd, InterruptCounts *counts)
{
    serial_icounter_struct c{};
    if (::ioctl(fd, TIOCGICOUNT, &c) != 0)
        return false;
    counts->frame = static_cast<quint32>(c.frame);
    counts->overrun = static_cast<quint32>(c.overrun);
    counts->parity = static_cast<quint32>(c.parity);
    counts->brk = static_cast<quint32>(c.brk);
    counts->bufferOverrun = static_cast<quint32>(c.buf_overrun);
    counts->rx = static_cast<quint32>(c.rx);
    counts->tx = static_cast<quint32>(c.tx);
    counts->cts = static_cast<quint32>(c.cts);
    counts->dsr = static_cast<quint32>(c.dsr);
    counts->dcd = static_cast<quint32>(c.dcd);
    counts->ri = static_cast<quint32>(c.rng);
    return true;
}

qint64 PosixPort::OutputRate(int fd)
{
#ifdef POSIXPORT_HAS_TERMIOS2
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

bool PosixPort::ReadFormat(int fd, Format *format)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    const tcflag_t size = t.c_cflag & CSIZE;
    format->dataBits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    format->parity = (t.c_cflag & PARENB) != 0;
    format->oddParity = (t.c_cflag & PARODD) != 0;
#ifdef CMSPAR
    format->stickParity = (t.c_cflag & CMSPAR) != 0;
#else
    format->stickParity = false;
#endif
    format->stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    format->rtsCts = (t.c_cflag & CRTSCTS) != 0;
    return true;
}

bool PosixPort::ClearStickParity(int fd)
{
#ifdef CMSPAR
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    if (!(t.c_cflag & CMSPAR))
        return true;
    t.c_cflag &= ~CMSPAR;
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
#else
    Q_UNUSED(fd)
    return true;
#endif
}

bool PosixPort::ReadDivisorInfo(int fd, DivisorInfo *info)
{
    serial_struct serial{};
    // SMSC's magic multiplier runs rates above the base on divisors of its
    // own: not this arithmetic either.
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0 || !IsDivisorUart(serial.type) ||
        serial.baud_base <= 0 || (serial.flags & ASYNC_MAGIC_MULTIPLIER) || OnUsb(fd))
        return false;
    info->divisorUart = true;
    info->baseRate = serial.baud_base;
    const bool custom =
        (serial.flags & ASYNC_SPD_MASK) == ASYNC_SPD_CUST && serial.custom_divisor > 0;
    info->customDivisor = custom ? serial.custom_divisor : 0;
    return true;
}

bool PosixPort::SetLoopback(int fd, bool on, QString *why)
{
    // TIOCMBIS and TIOCMBIC touch the loop bit alone: TIOCMSET would also set
    // RTS, DTR, OUT1 and OUT2, and OUT2 gates a PC UART's interrupt.
    int bit = TIOCM_LOOP;
    if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0)
        return true;
    if (why)
        *why = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool PosixPort::LoopbackSet(int fd)
{
    int bits = 0;
    return ::ioctl(fd, TIOCMGET, &bits) == 0 && (bits & TIOCM_LOOP) != 0;
}
