/*
 * Works out line timing and labels from a LineSettings. Wire time comes from bits per character
 * and the rate, and the reply time-out comes from that. Text forms go through the Parities table,
 * and a driver's read-back is compared against what was asked.
 */
#include "LineSettings.h"

#include "CheckProcedure.h"

namespace {

constexpr int BaseTimeoutMs = CheckProcedure::ReplyTimeoutMs;
constexpr int SlowLineMarginMs = 1000;

struct ParityEntry
{
    LineSettings::Parity parity;
    const char *name;
    char letter;
};

constexpr ParityEntry Parities[] = {
    {LineSettings::Parity::None, "none", 'N'},   {LineSettings::Parity::Even, "even", 'E'},
    {LineSettings::Parity::Odd, "odd", 'O'},     {LineSettings::Parity::Mark, "mark", 'M'},
    {LineSettings::Parity::Space, "space", 'S'},
};

const ParityEntry &EntryOf(LineSettings::Parity parity)
{
    for (const ParityEntry &entry : Parities) {
        if (entry.parity == parity)
            return entry;
    }
    // A parity value that is not in the table reads as the first entry, none.
    return Parities[0];
}

} // namespace

int LineSettings::BitsPerCharacter() const
{
    // 8N1 gives 1 + 8 + 0 + 1 = 10 bits.
    return 1 + dataBits + (parity == Parity::None ? 0 : 1) + stopBits;
}

qint64 LineSettings::WireNs(int bytes) const
{
    if (baud <= 0)
        return 0;
    // Multiplying before dividing keeps nanosecond precision: 32 bytes at 110 bit/s with 8N1 take
    // 32 * 10 * 1e9 / 110 = 2'909'090'909 ns.
    return static_cast<qint64>(bytes) * BitsPerCharacter() * 1'000'000'000LL / baud;
}

int LineSettings::ReplyTimeoutMs(int frameBytes) const
{
    // For that block this gives 2 * 2909 + 1000 = 6818 ms, which is used wherever it is longer
    // than the base time-out.
    const qint64 slowLine = 2 * WireNs(frameBytes) / 1'000'000 + SlowLineMarginMs;
    return static_cast<int>(qMax<qint64>(BaseTimeoutMs, slowLine));
}

QString LineSettings::Text() const
{
    QString text = QStringLiteral("%1 %2%3%4")
                       .arg(baud)
                       .arg(dataBits)
                       .arg(QLatin1Char(EntryOf(parity).letter))
                       .arg(stopBits);
    if (flow == Flow::RtsCts)
        text += QStringLiteral(" rts-cts");
    return text;
}

bool LineSettings::RateTaken(qint64 readBack) const
{
    // The comparison multiplies rather than divides, so no integer rounding creeps in. At 115200
    // the tolerance is 115200 * 20 / 1000 = 2304 bit/s, so a read-back of 113000 (off by 2200) is
    // taken.
    return qAbs(readBack - baud) * 1000 <= static_cast<qint64>(baud) * RateToleranceMille;
}

QStringList LineSettings::FormatNotTaken(const LineSettings &held) const
{
    QStringList missing;
    const auto differs = [&missing](const char *what, const QString &asked, const QString &kept) {
        if (asked != kept)
            missing << QStringLiteral("%1 %2: it stays %3").arg(QLatin1String(what), asked, kept);
    };
    differs("data bits", QString::number(dataBits), QString::number(held.dataBits));
    differs("parity", ParityName(parity), ParityName(held.parity));
    differs("stop bits", QString::number(stopBits), QString::number(held.stopBits));
    differs("flow", FlowName(flow), FlowName(held.flow));
    return missing;
}

QString LineSettings::ParityName(Parity parity)
{
    return QLatin1String(EntryOf(parity).name);
}

QString LineSettings::FlowName(Flow flow)
{
    return flow == Flow::RtsCts ? QStringLiteral("rts-cts") : QStringLiteral("none");
}

// Only an exact match of a lowercase table name counts; when nothing matches, parity is left
// untouched.
bool LineSettings::ParseParity(const QString &text, Parity *parity)
{
    for (const ParityEntry &entry : Parities) {
        if (text == QLatin1String(entry.name)) {
            *parity = entry.parity;
            return true;
        }
    }
    return false;
}

bool LineSettings::operator==(const LineSettings &other) const
{
    return baud == other.baud && dataBits == other.dataBits && parity == other.parity &&
           stopBits == other.stopBits && flow == other.flow;
}
