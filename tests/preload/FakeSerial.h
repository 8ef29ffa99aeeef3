#ifndef FAKESERIAL_H
#define FAKESERIAL_H

// The fakeserial preload library, and what it shares with the tests' far ends.
//
// With LD_PRELOAD=libfakeserial.so, the pseudo-terminal slaves a program opens
// act as a serial port with a loopback plug; every other descriptor is left
// to the real calls. It reads these variables when it loads:
//   FAKESERIAL_LINES       wires, default "rts-cts,dtr-dsr,dtr-dcd"; "rts-ri"
//                          or "dtr-ri" wires RI; an input in no wire is low
//   FAKESERIAL_BROKEN      inputs stuck low ("cts") or high ("dcd:high")
//   FAKESERIAL_NOLINES=1   TIOCM* fail as a pty's do (the driver has no lines)
//   FAKESERIAL_NOCOUNTERS=1  TIOCGICOUNT fails as a pty's does
//   FAKESERIAL_REFUSE_BAUD "3000000,...": the port keeps the rate it had
//   FAKESERIAL_ROUND_BAUD  "250000:250312,...": the port runs at the second
//   FAKESERIAL_REFUSE      "parity,stop-bits,flow,data-bits": the port keeps
//                          what it had of each (what it reads back included)
//   FAKESERIAL_BREAK_BYTE=0  a break comes back as a count only
//   FAKESERIAL_NOBREAK=1   a break does not come back at all (the driver
//                          sends none, or the plug misses TxD-RxD)
//   FAKESERIAL_SERIAL      "16550a:115200[:cust=N]": TIOCGSERIAL tells a UART of
//                          that type (a name or the kernel's number) and
//                          baud_base, with spd_cust and divisor N; TIOCSSERIAL
//                          takes spd_cust and the divisor. A 16550-type UART
//                          refuses the rates its divisors cannot reach, as the
//                          8250 driver does. Unset: both fail as a pty's do.
//   FAKESERIAL_LOOP        how TIOCM_LOOP is taken: "on" (default: the inputs
//                          follow RTS-CTS, DTR-DSR, OUT2-DCD, OUT1-RI, and
//                          what is written comes back, none of it reaching
//                          the far end), "ignored" (the bit is dropped without
//                          an error, as USB bridges do), "no-data" (bit and
//                          lines, but the data still goes out)
//   FAKESERIAL_LOOP_SET=1  ports start in loopback mode, as a killed run
//                          leaves an 8250; closing a port in that mode prints
//                          "fakeserial: closed in loopback mode: <path>"
//   FAKESERIAL_CONTROL     a file it reads on each call on a faked port; each
//                          whole line appended is applied once:
//                          "FAKESERIAL_x=value" replaces that setting;
//                          "[/dev/pts/N] overrun +1" (or -n, or n to set)
//                          moves a counter of that port, or of every port.
//
// The library keeps the rate a port really runs at (after any rounding or
// refusal) in the pseudo-terminal's own termios. Termios ioctls on a pty
// master act on its slave, and every open of the slave shares one termios, so
// a far end reads the program's rate from any descriptor of the same pty.
// A pty forces CS8 without parity into its termios, so a far end counts 8
// data bits and no parity bit whatever the program set; stop bits it keeps.
// The program itself reads back the data bits and parity it set (or kept,
// under FAKESERIAL_REFUSE): the library records them for each port.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace FakeSerial {

// The kernel's struct termios2: <asm/termbits.h> cannot be included beside
// glibc's <termios.h>. The old struct termios is its first 36 bytes.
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

constexpr unsigned long kGetTermios2 = _IOR('T', 0x2A, KernelTermios2);
constexpr unsigned long kSetTermios2 = _IOW('T', 0x2B, KernelTermios2);
constexpr unsigned long kSetTermios2Drain = _IOW('T', 0x2C, KernelTermios2);
constexpr unsigned long kSetTermios2Flush = _IOW('T', 0x2D, KernelTermios2);
constexpr tcflag_t kBother = 0010000; // c_ospeed holds the rate itself
constexpr tcflag_t kInputBaudMask = CBAUD << 16;

struct RateCode
{
    tcflag_t code;
    int rate;
};
constexpr RateCode kRateCodes[] = {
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

// The rate of a B constant, or -1 for none.
inline int RateOfCode(tcflag_t code)
{
    for (const RateCode &c : kRateCodes) {
        if (c.code == code)
            return c.rate;
    }
    return -1;
}

// The B constant of a rate, or kBother for a rate that has none.
inline tcflag_t CodeOfRate(int rate)
{
    for (const RateCode &c : kRateCodes) {
        if (c.rate == rate)
            return c.code;
    }
    return kBother;
}

// The output rate a termios2 asks for, as the kernel reads it.
inline int OutputRate(const KernelTermios2 &t)
{
    const tcflag_t code = t.c_cflag & CBAUD;
    return code == kBother ? static_cast<int>(t.c_ospeed) : RateOfCode(code);
}

struct LineFormat
{
    int rate = -1;       // bits per second; -1 when unknown
    int bitsPerChar = 0; // start, data, parity and stop bits
};

// The rate and character frame set on the pseudo-terminal fd belongs to.
inline LineFormat FormatOf(int fd)
{
    LineFormat format;
    KernelTermios2 t{};
    if (::ioctl(fd, kGetTermios2, &t) != 0)
        return format;
    const tcflag_t size = t.c_cflag & CSIZE;
    const int data = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    format.rate = OutputRate(t);
    format.bitsPerChar = 1 + data + ((t.c_cflag & PARENB) ? 1 : 0) + ((t.c_cflag & CSTOPB) ? 2 : 1);
    return format;
}

// Microseconds that bytes take on the wire in format; 0 for an unknown rate.
inline long long WireTimeUs(int bytes, const LineFormat &format)
{
    if (format.rate <= 0)
        return 0;
    return (static_cast<long long>(bytes) * format.bitsPerChar * 1000000 + format.rate - 1) /
           format.rate;
}

// A far end's view of the rate on a pseudo-terminal slave. It opens the slave
// at construction, before the program opens it with TIOCEXCL, and asks it
// afresh on every call, so it follows each change the program makes.
class LineWatch
{
public:
    explicit LineWatch(const char *slavePath)
        : fd(::open(slavePath, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~LineWatch()
    {
        if (fd >= 0)
            ::close(fd);
    }
    LineWatch(const LineWatch &) = delete;
    LineWatch &operator=(const LineWatch &) = delete;

    bool isValid() const { return fd >= 0; }
    LineFormat format() const { return FormatOf(fd); }
    // The delay before an echo of bytes, rounded up to whole milliseconds.
    int echoDelayMs(int bytes) const
    {
        return static_cast<int>((WireTimeUs(bytes, format()) + 999) / 1000);
    }

private:
    int fd;
};

} // namespace FakeSerial

#endif // FAKESERIAL_H
