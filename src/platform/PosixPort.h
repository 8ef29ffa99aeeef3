#ifndef POSIXPORT_H
#define POSIXPORT_H

#include <QString>
#include <QtGlobal>

// The Linux calls on an open serial port's descriptor: the serial core's
// counters, the termios the driver holds, its serial info, the modem lines'
// loopback bit. Everything above works in these plain values and never
// includes a kernel header.
class PosixPort
{
public:
    // TIOCGICOUNT's counters, as the kernel's unsigned 32-bit values.
    struct InterruptCounts
    {
        quint32 frame = 0;
        quint32 overrun = 0;
        quint32 parity = 0;
        quint32 brk = 0;
        quint32 bufferOverrun = 0;
        quint32 rx = 0;
        quint32 tx = 0;
        quint32 cts = 0;
        quint32 dsr = 0;
        quint32 dcd = 0;
        quint32 ri = 0;
    };

    // The character format in the termios (c_cflag).
    struct Format
    {
        int dataBits = 8;
        bool parity = false;
        bool oddParity = false;
        bool stickParity = false; // CMSPAR: mark (odd) or space (even)
        int stopBits = 1;
        bool rtsCts = false;
    };

    // What TIOCGSERIAL tells of the UART's divisor.
    struct DivisorInfo
    {
        // An 8250-family UART whose rate is its base rate over an integer
        // divisor, as the driver programs it.
        bool divisorUart = false;
        int baseRate = 0;
        int customDivisor = 0; // 0 unless the driver runs a custom divisor
    };

    // False where the driver keeps no counters.
    static bool ReadInterruptCounts(int fd, InterruptCounts *counts);
    // The output rate the driver set, in bits/s; -1 when unknown.
    static qint64 OutputRate(int fd);
    // False when the termios cannot be read.
    static bool ReadFormat(int fd, Format *format);
    // Clears CMSPAR where it is set; false when the termios cannot be
    // read or written.
    static bool ClearStickParity(int fd);
    // False unless the UART's rate follows its divisor (and the driver says
    // which): an unknown type, SMSC's magic multiplier, a USB bridge.
    static bool ReadDivisorInfo(int fd, DivisorInfo *info);
    // Sets or clears the UART's loopback bit (TIOCM_LOOP) alone; false with
    // the reason in why when the driver refuses.
    static bool SetLoopback(int fd, bool on, QString *why);
    // Whether the modem lines show the loopback bit; false where the driver
    // has none.
    static bool LoopbackSet(int fd);
};

#endif // POSIXPORT_H
