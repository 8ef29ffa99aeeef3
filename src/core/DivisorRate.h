#ifndef DIVISORRATE_H
#define DIVISORRATE_H

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

// The rate a UART with an integer divisor of its base rate (the 8250 family)
// really runs at. Its Linux driver writes the rate asked for back into
// termios, whatever divisor it programmed: the read-back proves nothing, the
// divisor does. The driver takes DIV_ROUND_CLOSEST(uartclk, 16 * rate), with
// uartclk = 16 * baud_base, or the port's custom divisor where setserial's
// spd_cust is set and the rate is 38400.
class DivisorRate
{
public:
    // The divisor the driver programs for rate on a UART of base; 0 where the
    // rate is above any divisor's (the driver then keeps the rate it had).
    static qint64 Divisor(qint64 base, qint64 rate);

    // The rate on the wire for the rate asked for, where the driver took the
    // rate driverRate (its termios read-back; <= 0: unknown, taken as asked)
    // and customDivisor is the port's custom divisor under spd_cust, else 0.
    static DivisorRate Verified(qint64 base, qint64 asked, qint64 driverRate,
                                qint64 customDivisor = 0);
    // A rate that no divisor arithmetic can check: only what the driver says.
    static DivisorRate Unverified(qint64 asked, qint64 driverRate);

    bool IsVerified() const { return verified; }
    qint64 Asked() const { return asked; }
    qint64 DivisorUsed() const { return divisor; }
    qint64 Base() const { return base; }
    // The rate on the wire, verified or as the driver reports it; 0 when
    // neither is known.
    double BitsPerSecond() const;
    // Whether the rate on the wire is within toleranceMille of the rate asked
    // for; true when not verified (LineSettings::RateTaken judges the
    // read-back).
    bool Within(int toleranceMille) const;

    // "divisor 1 of base 115200: 115200 bit/s, 44 % above the 80000 asked for",
    // "the driver reports the rate asked for; not verified", ...
    QString Text() const;
    // {"verified": true, "divisor": 1, "custom_divisor": false, "baud_base":
    // 115200, "bits_per_second": 115200, "off_percent": 44, "text": ...}; not
    // verified: {"verified": false, "text": ...}.
    QJsonObject Json() const;

private:
    bool verified = false;
    bool custom = false;
    qint64 asked = 0;
    qint64 driverRate = -1;
    qint64 base = 0;
    qint64 divisor = 0;
};

#endif // DIVISORRATE_H
