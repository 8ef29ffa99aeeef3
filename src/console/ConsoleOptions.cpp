#include "ConsoleOptions.h"

#include <QRegularExpression>

#include <limits>

namespace {

// Longer runs than this are no check any more; the cap keeps every derived
// millisecond figure within 64 bits.
constexpr qint64 MaxSeconds = 100LL * 366 * 24 * 3600;

// A positive whole number written in plain decimal digits.
bool ParseCount(const QString &text, qint64 max, qint64 *value)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,19}$"));
    if (!digits.match(text).hasMatch())
        return false;
    bool ok = false;
    const qulonglong n = text.toULongLong(&ok);
    if (!ok || n == 0 || n > static_cast<qulonglong>(max))
        return false;
    *value = static_cast<qint64>(n);
    return true;
}

} // namespace

QString ConsoleOptions::Usage()
{
    return QStringLiteral(
        "usage: comport-check --list\n"
        "       comport-check --port PORT [--blocks N | --seconds S] [--keep-going] "
        "[--report FILE]\n"
        "       comport-check --help | --version\n");
}

QString ConsoleOptions::Help()
{
    return QStringLiteral(
               "comport-check: checks an RS-232 port through a loopback jumper (pins 3 TxD and\n"
               "2 RxD joined). Without arguments it opens the window; with them it runs the\n"
               "same check in the terminal.\n\n") +
           Usage() +
           QStringLiteral(
               "\n"
               "  --list           list the serial ports, one per line, with their details\n"
               "  --port PORT      check PORT: a name as listed (ttyUSB0) or a path\n"
               "                   (/dev/ttyUSB0, /dev/serial/by-id/...)\n"
               "  --blocks N       end after N blocks\n"
               "  --seconds S      end after S seconds\n"
               "  --keep-going     count faults and go on instead of ending at the first\n"
               "  --report FILE    also write the result as JSON to FILE (- for stdout; the\n"
               "                   summary and fault lines then go to stderr)\n"
               "  -h, --help       this text\n"
               "  --version        the program's version\n"
               "\n"
               "Without --blocks or --seconds the check runs until the first fault (or, with\n"
               "--keep-going, until Ctrl+C). Ctrl+C or SIGTERM ends a run with its summary.\n"
               "\n"
               "Exit status: 0 every block came back verified; 1 a fault was seen; 2 the run\n"
               "could not be made (bad options, a report that cannot be written, a port\n"
               "missing, busy or not permitted, or no block checked at all).\n");
}

ConsoleOptions ConsoleOptions::Parse(const QStringList &args)
{
    ConsoleOptions options;
    if (args.isEmpty())
        return options;

    const auto fail = [&options](const QString &reason) {
        options.mode = Mode::Error;
        options.error = reason;
        return options;
    };

    bool help = false;
    bool version = false;
    bool list = false;
    QStringList seen;
    for (int k = 0; k < args.size(); ++k) {
        QString name = args.at(k);
        QString value;
        bool hasValue = false;
        const int equals = name.indexOf(QLatin1Char('='));
        if (name.startsWith(QLatin1String("--")) && equals > 2) {
            value = name.mid(equals + 1);
            name = name.left(equals);
            hasValue = true;
        }
        const bool takesValue =
            name == QLatin1String("--port") || name == QLatin1String("--blocks") ||
            name == QLatin1String("--seconds") || name == QLatin1String("--report");
        const bool isFlag = name == QLatin1String("--help") || name == QLatin1String("-h") ||
                            name == QLatin1String("--version") || name == QLatin1String("--list") ||
                            name == QLatin1String("--keep-going");
        if (!takesValue && !isFlag) {
            if (name.startsWith(QLatin1Char('-')))
                return fail(QStringLiteral("unknown option: %1").arg(name));
            return fail(QStringLiteral("unexpected argument: %1").arg(name));
        }
        if (isFlag && hasValue)
            return fail(QStringLiteral("%1 takes no value").arg(name));
        if (seen.contains(name))
            return fail(QStringLiteral("%1 is given twice").arg(name));
        seen.append(name);
        if (takesValue && !hasValue) {
            if (k + 1 >= args.size())
                return fail(QStringLiteral("%1 needs a value").arg(name));
            value = args.at(++k);
        }
        if (takesValue && value.isEmpty())
            return fail(QStringLiteral("%1 needs a value").arg(name));

        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            help = true;
        } else if (name == QLatin1String("--version")) {
            version = true;
        } else if (name == QLatin1String("--list")) {
            list = true;
        } else if (name == QLatin1String("--keep-going")) {
            options.keepGoing = true;
        } else if (name == QLatin1String("--port")) {
            options.port = value;
        } else if (name == QLatin1String("--report")) {
            options.reportPath = value;
        } else if (name == QLatin1String("--blocks")) {
            if (!ParseCount(value, std::numeric_limits<qint64>::max(), &options.blocks))
                return fail(
                    QStringLiteral("--blocks needs a positive whole number, not '%1'").arg(value));
        } else if (name == QLatin1String("--seconds")) {
            if (!ParseCount(value, MaxSeconds, &options.seconds))
                return fail(QStringLiteral("--seconds needs a positive whole number of at most "
                                           "%1, not '%2'")
                                .arg(MaxSeconds)
                                .arg(value));
        }
    }

    if (help) {
        options.mode = Mode::Help;
        return options;
    }
    if (version) {
        options.mode = Mode::Version;
        return options;
    }
    if (options.blocks > 0 && options.seconds > 0)
        return fail(QStringLiteral("--blocks and --seconds cannot be combined"));
    if (list) {
        if (seen.size() > 1)
            return fail(QStringLiteral("--list takes no other option"));
        options.mode = Mode::List;
        return options;
    }
    if (options.port.isEmpty())
        return fail(QStringLiteral("%1 needs --port").arg(seen.first()));
    options.mode = Mode::Run;
    return options;
}
