#include "LineSettings.h"

namespace {

constexpr int BaseTimeoutMs = 2000;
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
    return Parities[0];
}

} // namespace

int LineSettings::BitsPerCharacter() const
{
    return 1 + 8 + (parity == Parity::None ? 0 : 1) + stopBits;
}

qint64 LineSettings::WireNs(int bytes) const
{
    if (baud <= 0)
        return 0;
    return static_cast<qint64>(bytes) * BitsPerCharacter() * 1'000'000'000LL / baud;
}

int LineSettings::ReplyTimeoutMs(int frameBytes) const
{
    const qint64 slowLine = 2 * WireNs(frameBytes) / 1'000'000 + SlowLineMarginMs;
    return static_cast<int>(qMax<qint64>(BaseTimeoutMs, slowLine));
}

QString LineSettings::Text() const
{
    QString text =
        QStringLiteral("%1 8%2%3").arg(baud).arg(QLatin1Char(EntryOf(parity).letter)).arg(stopBits);
    if (flow == Flow::RtsCts)
        text += QStringLiteral(" rts-cts");
    return text;
}

QString LineSettings::ParityName(Parity parity)
{
    return QLatin1String(EntryOf(parity).name);
}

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
    return baud == other.baud && parity == other.parity && stopBits == other.stopBits &&
           flow == other.flow;
}
