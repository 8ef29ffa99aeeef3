#include "ConsoleOptions.h"

#include "PortList.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QHash>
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

// The terminal check's own options; the help text is written out in Help().
struct Option
{
    const char *name;
    bool takesValue;
    bool repeats = false; // may be given more than once
};

constexpr Option Options[] = {
    {"list", false},   {"port", true, true},  {"echo", true, true}, {"blocks", true},
    {"seconds", true}, {"keep-going", false}, {"report", true},     {"junit", true},
    {"help", false},   {"h", false},          {"version", false},
};

const Option *Find(const QString &name)
{
    for (const Option &option : Options) {
        if (name == QLatin1String(option.name))
            return &option;
    }
    return nullptr;
}

// An option's name as the user writes it.
QString Dashed(const QString &name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The option an argument names, without dashes and value; empty for an
// argument that is no option.
QString NameOf(const QString &argument)
{
    if (argument.startsWith(QLatin1String("--")))
        return argument.mid(2).section(QLatin1Char('='), 0, 0);
    if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1)
        return argument.mid(1);
    return QString();
}

} // namespace

QStringList ConsoleOptions::WithoutQtOptions(const QStringList &args)
{
    // The application options that Qt documents for its GUI and widget
    // applications, in both the single- and the double-dash form.
    static const QStringList withValue{
        QStringLiteral("display"),         QStringLiteral("geometry"),
        QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
        QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"),    QStringLiteral("session"),
        QStringLiteral("style"),           QStringLiteral("stylesheet")};
    static const QStringList flags{QStringLiteral("reverse"),       QStringLiteral("widgetcount"),
                                   QStringLiteral("qmljsdebugger"), QStringLiteral("sync"),
                                   QStringLiteral("nograb"),        QStringLiteral("dograb")};
    QStringList rest;
    for (int k = 0; k < args.size(); ++k) {
        const QString &argument = args.at(k);
        const QString name = NameOf(argument);
        const bool inline_ = argument.contains(QLatin1Char('='));
        if (withValue.contains(name)) {
            if (!inline_)
                ++k; // its value
            continue;
        }
        if (!flags.contains(name))
            rest << argument;
    }
    return rest;
}

bool ConsoleOptions::NamesOwnOption(const QStringList &args)
{
    for (const QString &argument : args) {
        const QString name = NameOf(argument);
        // Single-dash words belong to Qt (-style, -session); only -h is ours.
        const bool dashed = argument.startsWith(QLatin1String("--")) || name == QLatin1String("h");
        if (dashed && Find(name))
            return true;
    }
    return false;
}

QString ConsoleOptions::Usage()
{
    return QStringLiteral(
        "usage: comport-check --list\n"
        "       comport-check --port PORT [--port PORT ...] [--echo PORT ...]\n"
        "                     [--blocks N | --seconds S] [--keep-going] [--report FILE]\n"
        "                     [--junit FILE]\n"
        "       comport-check --echo PORT [--echo PORT ...]\n"
        "       comport-check --help | --version\n");
}

QString ConsoleOptions::Help()
{
    return QStringLiteral(
               "comport-check: checks an RS-232 port through a loopback jumper (pins 3 TxD and\n"
               "2 RxD joined). Without options of its own it opens the window (Qt's options,\n"
               "such as -style or -platform, go to the window); with them it runs the same\n"
               "check in the terminal.\n\n") +
           Usage() +
           QStringLiteral(
               "\n"
               "  --list           list the serial ports, one per line, with their details\n"
               "  --port PORT      check PORT: a name as listed (ttyUSB0) or a path\n"
               "                   (/dev/ttyUSB0, /dev/serial/by-id/...); repeat it to check\n"
               "                   several ports at once, each on its own\n"
               "  --echo PORT      send back every byte that arrives on PORT, as a jumper\n"
               "                   would: the far end of a null-modem cable to a --port of\n"
               "                   this run or of another machine; alone, until Ctrl+C\n"
               "  --blocks N       end each port's check after N blocks\n"
               "  --seconds S      end each port's check after S seconds\n"
               "  --keep-going     count faults and go on instead of ending at the first\n"
               "  --report FILE    also write the result as JSON to FILE (- for stdout; the\n"
               "                   summary and fault lines then go to stderr); with several\n"
               "                   ports, {\"ports\": [one object per port], \"verdict\": ...}\n"
               "  --junit FILE     also write a JUnit XML report to FILE: one test case per\n"
               "                   port, for a CI server\n"
               "  -h, --help       this text\n"
               "  --version        the program's version\n"
               "\n"
               "Without --blocks or --seconds a port's check runs until its first fault (or,\n"
               "with --keep-going, until Ctrl+C); a fault ends that port's check and the\n"
               "others go on. Ctrl+C or SIGTERM ends every check with its summary. With\n"
               "several ports a table of all ports and an overall verdict follow the\n"
               "summaries. A port named twice, also through a link (/dev/serial/by-id/...),\n"
               "is a usage error.\n"
               "\n"
               "Exit status: 0 every block of every port came back verified; 1 a fault was\n"
               "seen on a port, or a port could not be opened while others were checked;\n"
               "2 the run could not be made (bad options, a report that cannot be written,\n"
               "no port could be checked: missing, busy or not permitted, or no block\n"
               "checked at all). --echo alone ends with 0 once stopped, 2 when its ports\n"
               "could not be opened.\n");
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

    QCommandLineParser parser;
    for (const Option &option : Options) {
        const QString name = QLatin1String(option.name);
        parser.addOption(option.takesValue ? QCommandLineOption(name, QString(), name)
                                           : QCommandLineOption(name));
    }
    const bool parsed = parser.parse(QStringList{QStringLiteral("comport-check")} + args);

    // The parser's own messages, in the words the check has always used.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        for (const QString &argument : args) {
            const QString name = NameOf(argument);
            if (!name.isEmpty() && !Find(name) &&
                (name == unknown.first() || name.startsWith(unknown.first())))
                return fail(QStringLiteral("unknown option: %1").arg(argument.section('=', 0, 0)));
        }
        return fail(QStringLiteral("unknown option: %1").arg(Dashed(unknown.first())));
    }
    if (!parsed) {
        // A flag written with a value, or a value option with nothing after it.
        for (const QString &argument : args) {
            const Option *option = Find(NameOf(argument));
            if (option && !option->takesValue && argument.contains(QLatin1Char('=')))
                return fail(QStringLiteral("%1 takes no value").arg(Dashed(option->name)));
        }
        const Option *last = Find(NameOf(args.last()));
        if (last && last->takesValue)
            return fail(QStringLiteral("%1 needs a value").arg(Dashed(last->name)));
        return fail(parser.errorText());
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()));

    const QStringList seen = parser.optionNames();
    if (seen.isEmpty()) // nothing but "--"
        return fail(QStringLiteral("unexpected argument: %1").arg(args.first()));
    for (const QString &name : seen) {
        const Option *option = Find(name);
        if (seen.count(name) > 1 && !option->repeats)
            return fail(QStringLiteral("%1 is given twice").arg(Dashed(name)));
        if (option->takesValue && parser.values(name).contains(QString()))
            return fail(QStringLiteral("%1 needs a value").arg(Dashed(name)));
    }

    options.keepGoing = parser.isSet(QStringLiteral("keep-going"));
    options.ports = parser.values(QStringLiteral("port"));
    options.echoPorts = parser.values(QStringLiteral("echo"));
    options.reportPath = parser.value(QStringLiteral("report"));
    options.junitPath = parser.value(QStringLiteral("junit"));
    // Two names of one device would check it against itself.
    QHash<QString, QString> devices;
    for (const QString &option : {QStringLiteral("port"), QStringLiteral("echo")}) {
        for (const QString &name : parser.values(option)) {
            const QString given = Dashed(option) + QLatin1Char(' ') + name;
            const QString device = PortList::DevicePath(name);
            if (devices.contains(device)) {
                const QString earlier = devices.value(device);
                return fail(earlier == given ? QStringLiteral("%1 is given twice").arg(given)
                                             : QStringLiteral("%1 and %2 name the same device %3")
                                                   .arg(earlier, given, device));
            }
            devices.insert(device, given);
        }
    }
    const QString blocks = parser.value(QStringLiteral("blocks"));
    if (parser.isSet(QStringLiteral("blocks")) &&
        !ParseCount(blocks, std::numeric_limits<qint64>::max(), &options.blocks))
        return fail(QStringLiteral("--blocks needs a positive whole number, not '%1'").arg(blocks));
    const QString seconds = parser.value(QStringLiteral("seconds"));
    if (parser.isSet(QStringLiteral("seconds")) &&
        !ParseCount(seconds, MaxSeconds, &options.seconds))
        return fail(
            QStringLiteral("--seconds needs a positive whole number of at most %1, not '%2'")
                .arg(MaxSeconds)
                .arg(seconds));

    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("h"))) {
        options.mode = Mode::Help;
        return options;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        options.mode = Mode::Version;
        return options;
    }
    if (options.blocks > 0 && options.seconds > 0)
        return fail(QStringLiteral("--blocks and --seconds cannot be combined"));
    if (parser.isSet(QStringLiteral("list"))) {
        if (seen.size() > 1)
            return fail(QStringLiteral("--list takes no other option"));
        options.mode = Mode::List;
        return options;
    }
    if (options.ports.isEmpty()) {
        // Playing the jumper alone is a run of its own.
        const bool echoOnly = !options.echoPorts.isEmpty() && options.blocks == 0 &&
                              options.seconds == 0 && !options.keepGoing;
        if (!echoOnly) {
            for (const QString &name : seen) {
                if (name != QLatin1String("echo"))
                    return fail(QStringLiteral("%1 needs --port").arg(Dashed(name)));
            }
        }
    }
    options.mode = Mode::Run;
    return options;
}

ConsoleOptions ConsoleOptions::Rejected(const QStringList &args)
{
    ConsoleOptions options = Parse(args);
    if (options.mode != Mode::Error) {
        options.mode = Mode::Error;
        options.error = QStringLiteral("unexpected argument: %1").arg(args.first());
    }
    return options;
}
