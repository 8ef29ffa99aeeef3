/*
 * Works out the divisor an 8250-style UART driver programs for a rate, and from it the rate
 * actually on the wire. The two factory functions build a result; BitsPerSecond, Within, Text and
 * Json all read it. A result with no known base is treated as unverified throughout, and Json
 * embeds Text.
 */
#include "DivisorRate.h"

#include <QJsonValue>

namespace {

// "44 %", "2.9 %", "0.03 %": as many places as the figure needs to show.
QString Percent(double percent)
{
    const double size = qAbs(percent);
    // The sign is dropped here; Text adds "above" or "below" itself.
    const int places = size >= 10 ? 0 : size >= 1 ? 1 : 2;
    return QStringLiteral("%1 %").arg(size, 0, 'f', places);
}

} // namespace

qint64 DivisorRate::Divisor(qint64 base, qint64 rate)
{
    // Example: base 115200 and rate 80000 give (1843200 + 640000) / 1280000 = 1, so 115200 bit/s.
    // The result is 0 only once rate exceeds twice the base.
    if (base <= 0 || rate <= 0)
        return 0;
    // DIV_ROUND_CLOSEST(16 * base, 16 * rate), as serial_core rounds it.
    return (16 * base + 8 * rate) / (16 * rate);
}

DivisorRate DivisorRate::Verified(qint64 base, qint64 asked, qint64 driverRate,
                                  qint64 customDivisor)
{
    DivisorRate rate;
    // A base of 0 or less leaves the result unverified, even though divisor fields are still
    // filled in below.
    rate.verified = base > 0;
    rate.asked = asked;
    rate.driverRate = driverRate;
    rate.base = base;
    // The custom divisor applies only when the driver took 38400, the rate spd_cust replaces.
    const qint64 taken = driverRate > 0 ? driverRate : asked;
    rate.custom = customDivisor > 0 && taken == 38400;
    rate.divisor = rate.custom ? customDivisor : Divisor(base, taken);
    return rate;
}

DivisorRate DivisorRate::Unverified(qint64 asked, qint64 driverRate)
{
    DivisorRate rate;
    rate.asked = asked;
    rate.driverRate = driverRate;
    return rate;
}

double DivisorRate::BitsPerSecond() const
{
    if (verified)
        return divisor > 0 ? static_cast<double>(base) / divisor : 0.0;
    return driverRate > 0 ? static_cast<double>(driverRate) : 0.0;
}

// Multiplying both sides by divisor * asked keeps the test in integers. Example: base 115200,
// divisor 1, asked 80000, tolerance 30 gives 35200000 > 2400000, so false.
bool DivisorRate::Within(int toleranceMille) const
{
    if (!verified || asked <= 0)
        return true;
    // No divisor runs a rate above the base: no rate at all.
    if (divisor <= 0)
        return false;
    // |base / divisor - asked| <= asked * tolerance, in whole numbers.
    return qAbs(base - divisor * asked) * 1000 <= divisor * asked * toleranceMille;
}

QString DivisorRate::Text() const
{
    if (!verified) {
        if (driverRate <= 0)
            return QStringLiteral("the rate is not read back; not verified");
        if (driverRate == asked)
            return QStringLiteral("the driver reports the rate asked for; not verified");
        return QStringLiteral("the driver reports %1 bit/s; not verified").arg(driverRate);
    }
    if (divisor <= 0)
        return QStringLiteral("no divisor of base %1 gives %2 bit/s: the UART's highest rate is %1")
            .arg(base)
            .arg(asked);
    const double wire = BitsPerSecond();
    QString text = QStringLiteral("%1 %2 of base %3: %4 bit/s, ")
                       .arg(custom ? QStringLiteral("custom divisor") : QStringLiteral("divisor"))
                       .arg(divisor)
                       .arg(base)
                       .arg(qRound64(wire));
    // An exact integer match avoids printing a tiny floating-point percentage.
    if (base == divisor * asked)
        return text + QStringLiteral("as asked for");
    const double percent = (wire - asked) * 100.0 / asked;
    return text + QStringLiteral("%1 %2 the %3 asked for")
                      .arg(Percent(percent),
                           percent > 0 ? QStringLiteral("above") : QStringLiteral("below"))
                      .arg(asked);
}

QJsonObject DivisorRate::Json() const
{
    QJsonObject json;
    json.insert(QStringLiteral("verified"), verified);
    if (verified) {
        json.insert(QStringLiteral("divisor"), divisor);
        json.insert(QStringLiteral("custom_divisor"), custom);
        json.insert(QStringLiteral("baud_base"), base);
        const double wire = BitsPerSecond();
        // A zero divisor gives JSON null rather than a rate of 0.
        json.insert(QStringLiteral("bits_per_second"),
                    divisor > 0 ? QJsonValue(wire) : QJsonValue());
        json.insert(QStringLiteral("off_percent"), divisor > 0 && asked > 0
                                                       ? QJsonValue((wire - asked) * 100.0 / asked)
                                                       : QJsonValue());
    }
    json.insert(QStringLiteral("text"), Text());
    return json;
}
